#pragma once
// The desktop shell's look in one place: palette, Vietnamese state and phase names, the icon-font
// glyphs, brand images, the application icon and the application style sheet. Every operation
// needs a running QGuiApplication (fonts, painting).

#include "core/models.hpp"
#include "ui/fonts.hpp"

#include <QChar>
#include <QIcon>
#include <QMap>
#include <QPixmap>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

class QFont;
class QWidget;

namespace halvex::ui {

// Palette: "#rrggbb" strings. Pages name these, never the values.
inline const QString NAVY = QStringLiteral("#0f2a5f");
inline const QString NAVY_2 = QStringLiteral("#16397a");
inline const QString BLUE = QStringLiteral("#2563eb");
inline const QString GREEN = QStringLiteral("#16a34a");
inline const QString AMBER = QStringLiteral("#d97706");
inline const QString RED = QStringLiteral("#dc2626");
inline const QString PURPLE = QStringLiteral("#7c3aed");
inline const QString GRAY = QStringLiteral("#6b7280");
inline const QString BG = QStringLiteral("#eef2f8");
inline const QString BORDER = QStringLiteral("#dbe3ef");

// Every HealthState has a colour (its name is in texts: STATE_LABELS).
inline const QMap<HealthState, QString> STATE_COLORS{
    {HealthState::CONNECTED, GREEN},
    {HealthState::CONNECTING, AMBER},
    {HealthState::RECOVERING, AMBER},
    {HealthState::DISCONNECTED, RED},
    {HealthState::NETWORK_UNAVAILABLE, RED},
    {HealthState::SERVER_UNREACHABLE, RED},
    {HealthState::AUTHENTICATION_REQUIRED, PURPLE},
    {HealthState::RECOVERY_FAILED, RED},
    {HealthState::PAUSED, GRAY},
    {HealthState::STOPPED, GRAY},
    {HealthState::UNKNOWN, GRAY},
};

// Glyph name -> private-use character of the Windows icon fonts (the stand-in icon font built
// for other systems has a symbol at the same code points).
inline const QMap<QString, QChar> GLYPHS{
    {QStringLiteral("home"), QChar(0xE80F)},     {QStringLiteral("monitor"), QChar(0xE7F4)},
    {QStringLiteral("list"), QChar(0xE8FD)},     {QStringLiteral("history"), QChar(0xE81C)},
    {QStringLiteral("settings"), QChar(0xE713)}, {QStringLiteral("info"), QChar(0xE946)},
    {QStringLiteral("wifi"), QChar(0xE701)},     {QStringLiteral("server"), QChar(0xE968)},
    {QStringLiteral("sync"), QChar(0xE895)},     {QStringLiteral("refresh"), QChar(0xE72C)},
    {QStringLiteral("stop"), QChar(0xE71A)},     {QStringLiteral("pause"), QChar(0xE769)},
    {QStringLiteral("play"), QChar(0xE768)},     {QStringLiteral("open"), QChar(0xE8A7)},
    {QStringLiteral("download"), QChar(0xE896)}, {QStringLiteral("delete"), QChar(0xE74D)},
    {QStringLiteral("check"), QChar(0xE73E)},    {QStringLiteral("cancel"), QChar(0xE711)},
    {QStringLiteral("warning"), QChar(0xE7BA)},  {QStringLiteral("lock"), QChar(0xE72E)},
    {QStringLiteral("shield"), QChar(0xEA18)},   {QStringLiteral("lightning"), QChar(0xE945)},
    {QStringLiteral("cert"), QChar(0xEB95)},     {QStringLiteral("save"), QChar(0xE74E)},
    {QStringLiteral("clock"), QChar(0xE823)},    {QStringLiteral("tower"), QChar(0xEC05)},
    {QStringLiteral("stat"), QChar(0xE9F9)},     {QStringLiteral("health"), QChar(0xE95E)},
    {QStringLiteral("flow"), QChar(0xE8B1)},     {QStringLiteral("connect"), QChar(0xE703)},
};

// The glyph character for a name of GLYPHS; any other name is a programming error and throws
// std::out_of_range.
QChar glyph(const QString& name);

// Icon font families in the order they are tried: the three Windows families, then the stand-in
// built for other systems.
inline const QStringList ICON_FAMILY_CHOICES{
    QStringLiteral("Segoe Fluent Icons"),
    QStringLiteral("Segoe MDL2 Assets"),
    QStringLiteral("Segoe UI Symbol"),
    STANDIN_ICON_FAMILY,
};

// The first of ICON_FAMILY_CHOICES present in installed; "Segoe UI Symbol" when none is.
QString choose_icon_family(const QStringList& installed);

// The icon font family, chosen once from the font database and cached for the process.
QString icon_family();

// A font of the icon family with the given pixel size.
QFont icon_font(int px);

// The glyph drawn in color, centred in a transparent 2*px square, at a font size of px*1.6.
QIcon glyph_icon(const QString& name, const QString& color = QStringLiteral("#ffffff"),
                 int px = 20);

// Where the brand images live: a resource folder built into the program.
inline const QString ASSETS = QStringLiteral(":/halvex/assets");

// "<name>.png" from the folder (ASSETS unless given); null when missing or unreadable.
QPixmap brand_pixmap(const QString& name, const QString& folder = ASSETS);

// The status dot of a size x size application symbol: its centre, radius and outline width.
struct IconDot {
    QPointF centre;
    double radius = 0.0;
    double outline = 0.0;
};
IconDot icon_dot(int size);

// The application symbol (the brand mark from the folder, or a drawn shield), with a status dot
// of the given colour in the bottom-right corner.
QPixmap _draw_icon(int size, const std::optional<QString>& dot = std::nullopt,
                   const QString& folder = ASSETS);

// Sizes 16..256 of the symbol in one icon; with a state every size carries its colour dot.
QIcon app_icon(std::optional<HealthState> state = std::nullopt);
// The same with a dot of that colour.
QIcon app_icon_dot(const QString& color);

inline const std::vector<int> ICO_SIZES{16, 24, 32, 48, 64, 128, 256};

// Writes a Windows ICO file of PNG images, one per size, replacing any file at path. Throws
// std::runtime_error when the file cannot be created or written.
void write_ico(const QString& path, const std::vector<int>& sizes = ICO_SIZES);

// The application style sheet. It keys on a widget's style role (its "role" property, matched
// as [role="Card"]), so that object names stay free to name each part.
extern const QString STYLESHEET;

// Gives the widget a style role of the sheet ("Card", "Muted", "Primary", …). A widget already
// polished is polished again when its role changes, so that the new rules apply at once.
void set_style_role(QWidget& widget, QStringView role);
// The widget's style role; empty without one.
QString style_role(const QWidget& widget);

} // namespace halvex::ui
