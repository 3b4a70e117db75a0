// Draws the chevrons of the spin box buttons and the combo box drop-down ("chevron_up",
// "chevron_down", each with a "_disabled" variant), at 1x and at 2x ("@2x", which Qt picks on
// high-density screens). Run through scripts/draw-brand-arrows; the PNGs are committed.
#include <QColor>
#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPixmap>
#include <cstdio>

namespace {

// The style sheet's colours: NAVY of the palette, and the grey of disabled text.
const QColor NORMAL("#0f2a5f");
const QColor DISABLED("#94a3b8");

// The 1x canvas; the style sheet gives the arrows this size.
constexpr int WIDTH = 10;
constexpr int HEIGHT = 6;

bool chevron(const QDir& out, const QString& name, bool up, const QColor& color, int scale) {
    QPixmap pixmap(WIDTH * scale, HEIGHT * scale);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(scale, scale);
    QPen pen(color, 1.5);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    // Laid out pointing down; flipped about the middle row for up.
    const double top = 1.25;
    const double bottom = HEIGHT - 1.25;
    QPainterPath path;
    path.moveTo(1.25, up ? bottom : top);
    path.lineTo(WIDTH / 2.0, up ? top : bottom);
    path.lineTo(WIDTH - 1.25, up ? bottom : top);
    painter.drawPath(path);
    painter.end();
    const QString suffix = scale == 1 ? QString() : QStringLiteral("@%1x").arg(scale);
    return pixmap.save(out.filePath(name + suffix + QStringLiteral(".png")), "PNG");
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: draw_arrows OUT_DIR\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    bool ok = true;
    for (const int scale : {1, 2}) {
        for (const bool up : {true, false}) {
            const QString name = up ? QStringLiteral("chevron_up") : QStringLiteral("chevron_down");
            ok = chevron(out, name, up, NORMAL, scale) && ok;
            ok = chevron(out, name + QStringLiteral("_disabled"), up, DISABLED, scale) && ok;
        }
    }
    return ok ? 0 : 1;
}
