/*
 * Draws the desktop shell's icons and supplies its style sheet. An application icon starts in
 * app_icon or app_icon_dot, which wrap an AppIconEngine; the engine calls _draw_icon only when a
 * size is wanted, and that paints the brand mark or a shield and places the dot where icon_dot
 * puts it. write_ico takes the same drawing through PNG encoding into a file. Glyph icons go
 * another way, from a name to a character drawn in the chosen icon font. The font family and the
 * built-in mark are kept for the whole process, so their first use fixes them.
 */
#include "ui/theme.hpp"

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QSaveFile>
#include <QStyle>
#include <QVariant>
#include <QWidget>
#include <QtEndian>
#include <algorithm>
#include <map>
#include <stdexcept>
#include <utility>

namespace halvex::ui {

namespace {

// The dynamic property the style sheet's role selectors match.
constexpr char ROLE_PROPERTY[] = "role";

// Chosen once per process; the font database does not change under a running shell.
std::optional<QString> _icon_family;

// The symbol's geometry is laid out on a 64 x 64 grid and scaled to the requested size.
constexpr double DESIGN_GRID = 64.0;

// Must stay in ascending order: AppIconEngine searches it with std::lower_bound and takes the last
// entry as the largest size it draws.
const std::vector<int> APP_ICON_SIZES{16, 20, 24, 32, 48, 64, 128, 256};

// The null check comes first so that an image that was never created is reported like a failed
// encoding, instead of yielding empty bytes that write_ico would list as an image.
QByteArray png_bytes(const QPixmap& pixmap) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (pixmap.isNull() || !pixmap.save(&buffer, "PNG")) {
        throw std::runtime_error("cannot encode icon image as PNG");
    }
    return bytes;
}

// ICO fields are little-endian whatever the host's byte order, so the value is converted into a
// byte array instead of being copied from memory.
void append_le16(QByteArray& out, quint16 value) {
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

void append_le32(QByteArray& out, quint32 value) {
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

} // namespace

// Looked up with constFind because value() would turn an unknown name into a null character and
// the icon would silently come out blank.
QChar glyph(const QString& name) {
    const auto found = GLYPHS.constFind(name);
    if (found == GLYPHS.constEnd()) {
        throw std::out_of_range("unknown glyph: " + name.toStdString());
    }
    return found.value();
}

// The order of ICON_FAMILY_CHOICES decides, not that of `installed`: with "Segoe UI Symbol" and
// "Segoe MDL2 Assets" both present, the result is "Segoe MDL2 Assets".
QString choose_icon_family(const QStringList& installed) {
    for (const QString& family : ICON_FAMILY_CHOICES) {
        if (installed.contains(family)) {
            return family;
        }
    }
    return QStringLiteral("Segoe UI Symbol");
}

QString icon_family() {
    // The font database is read on the first call only, so a font the application registers itself
    // has to be registered before any glyph is drawn; a later one is not noticed.
    if (!_icon_family) {
        _icon_family = choose_icon_family(QFontDatabase::families());
    }
    return *_icon_family;
}

QFont icon_font(int px) {
    QFont font(icon_family());
    // QFont accepts only pixel sizes above zero, and glyph_icon's truncated product can be 0, so
    // the size is raised to at least 1.
    font.setPixelSize(std::max(1, px));
    return font;
}

QIcon glyph_icon(const QString& name, const QString& color, int px) {
    // Resolved before any painting, so an unknown name throws with no painter open.
    const QChar character = glyph(name);
    // Drawn at twice the nominal size to stay sharp when scaled. With px = 20 the square is 40 x
    // 40 and the font 32 pixels; with px = 16 it is 32 x 32 and 25.6 is cut to 25.
    QPixmap pixmap(2 * px, 2 * px);
    // A new pixmap's content is undefined, so it has to be cleared before anything is drawn over
    // it.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(icon_font(static_cast<int>(px * 1.6)));
    painter.setPen(QColor(color));
    painter.drawText(pixmap.rect(), Qt::AlignCenter, QString(character));
    painter.end();
    return QIcon(pixmap);
}

QPixmap brand_pixmap(const QString& name, const QString& folder) {
    // The format comes from the content: only a missing or undecodable file gives a null pixmap.
    // Read through QImage, not QPixmap::load, whose process-wide cache would keep serving a file
    // replaced within the same second.
    return QPixmap::fromImage(QImage(QDir(folder).filePath(name + QStringLiteral(".png"))));
}

IconDot icon_dot(int size) {
    const double s = size / DESIGN_GRID;
    const double r = 12.0 * s;
    // DESIGN_GRID * s is just `size`, so the dot's edge stays one pixel from the right and bottom
    // borders at every size. For 16: s = 0.25, r = 3 and the centre is at 12, so the dot ends at
    // 15. The outline would be 0.625 wide there and is raised to 1 to remain visible.
    const double c = DESIGN_GRID * s - r - 1.0;
    return {QPointF(c, c), r, std::max(1.0, 2.5 * s)};
}

namespace {

// Tries two file names in turn. When neither can be read the result is a null image, which
// _draw_icon takes as the signal to draw the shield.
QImage load_mark(const QString& folder) {
    const QDir dir(folder);
    QImage mark(dir.filePath(QStringLiteral("logo_icon.png")));
    if (mark.isNull()) {
        mark = QImage(dir.filePath(QStringLiteral("logo_mark.png")));
    }
    return mark;
}

// The brand mark of the icon: the built-in one is decoded once per process (resources do not
// change); a folder of the caller's is read every time.
QImage icon_mark(const QString& folder) {
    if (folder != ASSETS) {
        return load_mark(folder);
    }
    // A function-local static is initialised on first use, and a null result is kept as well.
    // Returning it by value is cheap because QImage shares its data until one copy is modified.
    static const QImage built_in = load_mark(ASSETS);
    return built_in;
}

} // namespace

// Paints in layers: a transparent ground, then the mark or the shield, then the dot on top. `size`
// has to be positive, since a painter cannot work on an empty pixmap; write_ico checks this and
// AppIconEngine passes only table sizes.
QPixmap _draw_icon(int size, const std::optional<QString>& dot, const QString& folder) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);

    const QImage mark = icon_mark(folder);
    if (!mark.isNull()) {
        // Stretched to the whole square, never letter-boxed; scaled apart first because the
        // painter's bilinear filter drops whole rows when shrinking 256 px art to 16 px.
        painter.drawImage(0, 0,
                          mark.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    } else {
        // Fallback without any image file, in grid units times s. The outline runs from the top
        // middle (32, 4) down the right side to the tip (32, 60) and up the left; closing the path
        // adds the last edge, from (8, 13) to the top. At size 32, s is 0.5 and the tip lies at
        // (16, 30).
        const double s = size / DESIGN_GRID;
        QPainterPath shield;
        shield.moveTo(32 * s, 4 * s);
        shield.lineTo(56 * s, 13 * s);
        shield.cubicTo(56 * s, 38 * s, 46 * s, 52 * s, 32 * s, 60 * s);
        shield.cubicTo(18 * s, 52 * s, 8 * s, 38 * s, 8 * s, 13 * s);
        shield.closeSubpath();
        painter.fillPath(shield, QColor(BLUE));
    }

    if (dot) {
        const IconDot geometry = icon_dot(size);
        // The white outline keeps the dot distinct from a mark of a similar colour.
        painter.setPen(QPen(QColor(Qt::white), geometry.outline));
        painter.setBrush(QColor(*dot));
        painter.drawEllipse(geometry.centre, geometry.radius, geometry.radius);
    }
    painter.end();
    return pixmap;
}

namespace {
// Draws a size the first time it is asked for: a start shows two or three of the eight.
class AppIconEngine final : public QIconEngine {
public:
    explicit AppIconEngine(std::optional<QString> dot) : dot_(std::move(dot)) {}

    // Finds the smallest table size that is not below the requested side and scales it down, which
    // looks better than enlarging. A side of 20 is returned as drawn, 40 is drawn at 48 and
    // reduced, and 300 exceeds the table, so the 256 image is enlarged. Mode and state are
    // ignored: a disabled icon looks like an enabled one.
    QPixmap pixmap(const QSize& size, QIcon::Mode /*mode*/, QIcon::State /*state*/) override {
        // The shorter edge decides because the symbol is square; at least 1 keeps an empty request
        // from producing an empty pixmap.
        const int side = std::max(1, std::min(size.width(), size.height()));
        const auto larger = std::lower_bound(APP_ICON_SIZES.begin(), APP_ICON_SIZES.end(), side);
        const int drawn = larger == APP_ICON_SIZES.end() ? APP_ICON_SIZES.back() : *larger;
        // operator[] inserts a null pixmap for a size not seen before, and that null is what marks
        // it as still to be drawn.
        QPixmap& cached = drawn_[drawn];
        if (cached.isNull()) {
            cached = _draw_icon(drawn, dot_);
        }
        return drawn == side
                   ? cached
                   : cached.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }

    QSize actualSize(const QSize& size, QIcon::Mode /*mode*/, QIcon::State /*state*/) override {
        // The table's largest size is the cap, so a request for 300 x 300 is answered with 256 x
        // 256, and one for 300 x 40 with 40 x 40.
        const int side = std::min({size.width(), size.height(), APP_ICON_SIZES.back()});
        return {side, side};
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State state) override {
        painter->drawPixmap(rect, pixmap(rect.size(), mode, state));
    }

    // Lists the whole table although little of it may be drawn yet, so that a caller can choose a
    // size without causing any drawing.
    QList<QSize> availableSizes(QIcon::Mode /*mode*/, QIcon::State /*state*/) override {
        QList<QSize> sizes;
        for (const int size : APP_ICON_SIZES) {
            sizes.append(QSize(size, size));
        }
        return sizes;
    }

    // Copies the dot and the sizes drawn so far; the pixmaps share their data, so a clone neither
    // redraws nor duplicates them.
    QIconEngine* clone() const override { return new AppIconEngine(*this); }
    QString key() const override { return QStringLiteral("halvex-app-icon"); }

private:
    std::optional<QString> dot_;
    std::map<int, QPixmap> drawn_;
};

QIcon draw_app_icon(const std::optional<QString>& dot) {
    return QIcon(new AppIconEngine(dot)); // the icon owns its engine
}
} // namespace

QIcon app_icon(std::optional<HealthState> state) {
    // A state absent from STATE_COLORS gets a grey dot; no state at all gives the plain symbol
    // without a dot.
    return draw_app_icon(state ? std::optional<QString>(STATE_COLORS.value(*state, GRAY))
                               : std::nullopt);
}

QIcon app_icon_dot(const QString& color) {
    return draw_app_icon(color);
}

// Everything is validated, drawn and encoded in memory before the file is opened, so a bad size or
// a failed encoding leaves an existing file untouched. An empty list gives a file with a header
// and no images.
void write_ico(const QString& path, const std::vector<int>& sizes) {
    // The image count is a 16-bit field in the ICO header; a longer list would be cut by the cast
    // below.
    if (sizes.size() > 0xFFFF) {
        throw std::invalid_argument("write_ico: too many sizes");
    }
    std::vector<QByteArray> images;
    images.reserve(sizes.size());
    for (const int size : sizes) {
        if (size < 1) {
            throw std::invalid_argument("write_ico: sizes must be positive");
        }
        images.push_back(png_bytes(_draw_icon(size)));
    }

    QByteArray out;
    append_le16(out, 0);
    // Type 1 marks the file as an icon; the same layout with 2 is a cursor.
    append_le16(out, 1);
    append_le16(out, static_cast<quint16>(sizes.size()));
    // Image data starts after the 6-byte header and one 16-byte entry per size. With the seven
    // default sizes the first image lies at 6 + 16 * 7 = 118, and each later one follows the end
    // of the one before.
    quint32 offset = 6 + 16 * static_cast<quint32>(sizes.size());
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        // Width and height are one byte each, so 256 does not fit and the format writes it as 0.
        // Sizes from 128 to 255 may turn negative as char, but the stored byte is the same.
        const char side = sizes[i] >= 256 ? 0 : static_cast<char>(sizes[i]);
        out.append(side);
        out.append(side);
        out.append(char(0)); // colour count
        out.append(char(0)); // reserved
        append_le16(out, 1); // colour planes
        // Bits per pixel: colour with an alpha channel.
        append_le16(out, 32);
        append_le32(out, static_cast<quint32>(images[i].size()));
        append_le32(out, offset);
        offset += static_cast<quint32>(images[i].size());
    }
    // Must follow the order of the entries above, because their offsets were added up in that
    // order.
    for (const QByteArray& image : images) {
        out.append(image);
    }

    QSaveFile file(path);
    // QSaveFile writes to a temporary file and puts it in place only on commit(). If opening,
    // writing or committing fails, the chain stops there and the previous file at `path` remains.
    if (!file.open(QIODevice::WriteOnly) || file.write(out) != out.size() || !file.commit()) {
        throw std::runtime_error("cannot write icon file " + path.toStdString() + ": " +
                                 file.errorString().toStdString());
    }
}

namespace {

// Palette names in braces are replaced by their values, so the sheet names colours like the pages.
QString build_stylesheet() {
    // A token has no space inside its braces, which keeps it apart from the braces of the rules
    // themselves. Only names listed in `palette` below are replaced; another one used here would
    // stay in the sheet as text.
    QString sheet = QStringLiteral(R"(
QWidget { font-family: "Segoe UI"; font-size: 10pt; color: #0f172a; }
QMainWindow, [role="Content"], [role="Page"] { background: {BG}; }
[role="ButtonBar"] { background: {BG}; border-top: 1px solid {BORDER}; }
QScrollArea { border: none; background: {BG}; }
[role="HeaderTitle"] { color: white; font-size: 14pt; font-weight: 700; }
[role="HeaderSub"] { color: #c7d2fe; font-size: 8.5pt; }
[role="Sidebar"] { background: {NAVY}; }
[role="Sidebar"] QListWidget { background: transparent; border: none; color: #dbe4ff; outline: none; font-size: 11pt; }
[role="Sidebar"] QListWidget::item { padding: 9px 10px; border-radius: 8px; margin: 2px 10px; }
[role="Sidebar"] QListWidget::item:selected { background: {BLUE}; color: white; }
[role="Sidebar"] QListWidget::item:hover:!selected { background: rgba(255, 255, 255, 0.08); }
[role="SidePill"] { border-radius: 8px; padding: 8px 10px; color: white; font-weight: 600; }
[role="SideNote"] { color: #c7d2fe; padding: 2px 14px; }
[role="PageTitle"] { font-size: 18pt; font-weight: 700; color: {NAVY}; }
[role="PageSub"] { color: #475569; }
[role="Card"], [role="Panel"] { background: white; border: 1px solid {BORDER}; border-radius: 12px; }
[role="PanelHeader"] { background: {NAVY_2}; border-top-left-radius: 11px; border-top-right-radius: 11px; }
[role="PanelTitle"] { color: white; font-size: 11pt; font-weight: 600; }
[role="TileValue"] { font-size: 11pt; font-weight: 700; }
[role="Muted"] { color: #64748b; }
[role="Big"] { font-size: 15pt; font-weight: 700; color: #0f172a; }
[role="Pill"] { border-radius: 14px; padding: 4px 14px; font-weight: 700; font-size: 11pt; }
[role="KeyLabel"] { color: #334155; }
[role="KeyValue"] { font-weight: 600; color: #0f172a; }
[role="StatNumber"] { font-size: 15pt; font-weight: 700; }
QPushButton { background: white; border: 1px solid #cbd5e1; border-radius: 8px; padding: 6px 12px; font-weight: 600; }
QPushButton:hover { background: #f1f5f9; }
QPushButton:disabled { color: #94a3b8; background: #f8fafc; }
QPushButton[role="Primary"] { background: {BLUE}; border: 1px solid {BLUE}; color: white; }
QPushButton[role="Primary"]:hover { background: #1d4ed8; }
QPushButton[role="Primary"]:disabled { background: #93c5fd; border: 1px solid #93c5fd; }
QPushButton[role="Danger"] { background: #fee2e2; color: #b91c1c; border: 1px solid #fca5a5; }
QPushButton[role="Danger"]:hover { background: #fecaca; }
QPushButton[role="Success"] { background: #dcfce7; color: #15803d; border: 1px solid #86efac; }
QPushButton[role="Success"]:hover { background: #bbf7d0; }
QPushButton[role="Soft"] { background: #dbeafe; color: #1d4ed8; border: 1px solid #93c5fd; }
QPushButton[role="Soft"]:hover { background: #bfdbfe; }
QPushButton[role="Small"] { padding: 4px 10px; font-weight: 500; }
QGroupBox { background: white; border: 1px solid {BORDER}; border-radius: 12px; margin-top: 16px; padding: 16px 14px 12px 14px; font-weight: 700; color: {NAVY}; }
QGroupBox::title { subcontrol-origin: margin; left: 14px; padding: 0 4px; }
QLineEdit, QSpinBox, QDoubleSpinBox, QComboBox { background: white; border: 1px solid #cbd5e1; border-radius: 8px; padding: 6px 9px; }
QLineEdit:focus, QSpinBox:focus, QDoubleSpinBox:focus, QComboBox:focus { border: 1px solid {BLUE}; }
QCheckBox { spacing: 8px; }
QTableWidget { background: white; border: none; gridline-color: #f1f5f9; selection-background-color: #dbeafe; selection-color: #0f172a; }
QHeaderView::section { background: #f8fafc; border: none; border-bottom: 1px solid {BORDER}; padding: 6px; font-weight: 600; color: #334155; }
QStatusBar { background: white; border-top: 1px solid {BORDER}; color: #475569; }
QDialog, QMessageBox { background: white; }
QMessageBox QLabel { color: #0f172a; }
QMenu { background: white; color: #0f172a; border: 1px solid {BORDER}; }
QMenu::item:selected { background: #dbeafe; }
QToolTip { background: #0f172a; color: white; border: none; padding: 6px; }
/* Once the fields above have a border of their own, the native spin buttons and drop-down arrow
   are no longer drawn (a stray line and a dark block); these give them a flat look that fits. */
QSpinBox::up-button, QDoubleSpinBox::up-button, QSpinBox::down-button, QDoubleSpinBox::down-button { subcontrol-origin: padding; width: 22px; background: #f8fafc; border: none; border-left: 1px solid {BORDER}; }
QSpinBox::up-button, QDoubleSpinBox::up-button { subcontrol-position: top right; border-top-right-radius: 7px; }
QSpinBox::down-button, QDoubleSpinBox::down-button { subcontrol-position: bottom right; border-bottom-right-radius: 7px; border-top: 1px solid {BORDER}; }
QSpinBox::up-button:hover, QDoubleSpinBox::up-button:hover, QSpinBox::down-button:hover, QDoubleSpinBox::down-button:hover { background: {BG}; }
QSpinBox::up-button:pressed, QDoubleSpinBox::up-button:pressed, QSpinBox::down-button:pressed, QDoubleSpinBox::down-button:pressed { background: #dbeafe; }
QSpinBox::up-arrow, QDoubleSpinBox::up-arrow { image: url(:/halvex/assets/chevron_up.png); width: 10px; height: 6px; }
QSpinBox::down-arrow, QDoubleSpinBox::down-arrow { image: url(:/halvex/assets/chevron_down.png); width: 10px; height: 6px; }
QSpinBox::up-arrow:disabled, QSpinBox::up-arrow:off, QDoubleSpinBox::up-arrow:disabled, QDoubleSpinBox::up-arrow:off { image: url(:/halvex/assets/chevron_up_disabled.png); }
QSpinBox::down-arrow:disabled, QSpinBox::down-arrow:off, QDoubleSpinBox::down-arrow:disabled, QDoubleSpinBox::down-arrow:off { image: url(:/halvex/assets/chevron_down_disabled.png); }
QSpinBox:disabled, QDoubleSpinBox:disabled, QComboBox:disabled { color: #94a3b8; background: #f8fafc; }
QComboBox::drop-down { subcontrol-origin: padding; subcontrol-position: top right; width: 26px; background: #f8fafc; border: none; border-left: 1px solid {BORDER}; border-top-right-radius: 7px; border-bottom-right-radius: 7px; }
QComboBox::drop-down:hover { background: {BG}; }
QComboBox::down-arrow { image: url(:/halvex/assets/chevron_down.png); width: 10px; height: 6px; }
QComboBox::down-arrow:disabled { image: url(:/halvex/assets/chevron_down_disabled.png); }
)");
    // The order of the pairs does not matter: the closing brace is part of each token, so "{NAVY}"
    // cannot match inside "{NAVY_2}".
    const std::pair<const char*, const QString*> palette[] = {
        {"{NAVY_2}", &NAVY_2}, {"{NAVY}", &NAVY}, {"{BLUE}", &BLUE},
        {"{BORDER}", &BORDER}, {"{BG}", &BG},
    };
    for (const auto& [token, value] : palette) {
        sheet.replace(QLatin1String(token), *value);
    }
    return sheet;
}

} // namespace

// Built during static initialisation. The palette strings it reads are inline variables defined in
// the included header, ahead of this line, so they are ready by then.
const QString STYLESHEET = build_stylesheet();

void set_style_role(QWidget& widget, QStringView role) {
    const QVariant current = widget.property(ROLE_PROPERTY);
    // isValid() separates a widget that has no role yet from one whose role is empty. Returning
    // early when nothing changes spares the costly polishing, so callers may set the same role
    // repeatedly.
    if (current.isValid() && current.toString() == role) {
        return;
    }
    widget.setProperty(ROLE_PROPERTY, role.toString());
    // Property selectors are matched when a widget is polished: a widget polished under its old
    // role keeps that look until it is polished again.
    if (widget.testAttribute(Qt::WA_WState_Polished)) {
        widget.style()->unpolish(&widget);
        widget.style()->polish(&widget);
    }
}

QString style_role(const QWidget& widget) {
    return widget.property(ROLE_PROPERTY).toString();
}

} // namespace halvex::ui
