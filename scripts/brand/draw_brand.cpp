// Draws the brand images: the square mark ("logo_icon", "logo_mark") and the wide logo for dark
// backgrounds ("logo_full_dark"). Run through scripts/draw-brand; the PNGs are committed.
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPixmap>
#include <cstdio>

namespace {

// The shield of the application symbol on a 64 x 64 grid, scaled and moved into place.
QPainterPath shield(double s, QPointF at) {
    QPainterPath path;
    // All points lie on the 64-unit grid and mirror about x = 32; the outline spans 8 to 56 across
    // and 4 to 60 down, which the gradient in draw_mark relies on.
    path.moveTo(32, 4);
    path.lineTo(56, 13);
    path.cubicTo(56, 38, 46, 52, 32, 60);
    path.cubicTo(18, 52, 8, 38, 8, 13);
    path.closeSubpath();
    QTransform transform;
    // QTransform applies the call made last first, so a point is scaled and then moved, and `at`
    // stays in canvas pixels. With s = 2.9 and at = (6, 12), the tip (32, 4) lands on (98.8,
    // 23.6).
    transform.translate(at.x(), at.y());
    transform.scale(s, s);
    return transform.map(path);
}

// A heartbeat line across the shield: the session kept alive.
QPainterPath pulse(double s, QPointF at) {
    QPainterPath path;
    path.moveTo(15, 33);
    path.lineTo(24, 33);
    path.lineTo(28, 24);
    path.lineTo(34, 43);
    path.lineTo(39, 29);
    path.lineTo(42, 33);
    path.lineTo(49, 33);
    QTransform transform;
    transform.translate(at.x(), at.y());
    transform.scale(s, s);
    return transform.map(path);
}

void draw_mark(QPainter& painter, double s, QPointF at, bool gradient) {
    const QPainterPath outline = shield(s, at);
    if (gradient) {
        // The outline is already in canvas pixels, so the gradient's ends are scaled by hand to
        // match its top and bottom: 16 and 240 for s = 4.
        QLinearGradient fill(at + QPointF(0, 4 * s), at + QPointF(0, 60 * s));
        fill.setColorAt(0.0, QColor("#3b82f6"));
        fill.setColorAt(1.0, QColor("#1e40af"));
        painter.fillPath(outline, fill);
    } else {
        painter.fillPath(outline, QColor("#2563eb"));
    }
    // The painter itself is not scaled, so the pen width must be: 20 pixels at s = 4.
    QPen line(Qt::white, 5.0 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.strokePath(pulse(s, at), line);
}

QPixmap canvas(int width, int height) {
    QPixmap pixmap(width, height);
    // A new QPixmap has undefined contents until it is filled.
    pixmap.fill(Qt::transparent);
    return pixmap;
}

bool square(const QDir& out, const char* name, bool gradient) {
    QPixmap pixmap = canvas(256, 256);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // 64 grid units times 4 fill the 256-pixel canvas exactly.
    draw_mark(painter, 4.0, QPointF(0, 0), gradient);
    painter.end();
    return pixmap.save(out.filePath(QString::fromLatin1(name) + ".png"), "PNG");
}

bool wide(const QDir& out) {
    QPixmap pixmap = canvas(540, 210);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // The mark's grid ends at x = 6 + 64 * 2.9 = 191.6, just left of the text box at 196.
    draw_mark(painter, 2.9, QPointF(6, 12), true);
    QFont font(QStringLiteral("Noto Sans"));
    font.setPixelSize(104);
    font.setWeight(QFont::Bold);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRectF(196, 0, 344, 210), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("Halvex"));
    painter.end();
    return pixmap.save(out.filePath("logo_full_dark.png"), "PNG");
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: draw_brand OUT_DIR\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    // The chain stops at the first image that cannot be saved, and the later ones are then not
    // drawn.
    const bool ok = square(out, "logo_icon", true) && square(out, "logo_mark", false) && wide(out);
    return ok ? 0 : 1;
}
