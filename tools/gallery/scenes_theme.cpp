// Theme scenes: the application symbol at every size with each state's dot, the drawn shield,
// every glyph, the brand images, the palette with the state and phase names, and the style sheet
// on sample widgets.
#include "gallery.hpp"
#include "ui/texts.hpp"
#include "ui/theme.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <optional>
#include <utility>

namespace halvex::gallery {
namespace {

using namespace halvex::ui;

// The states come from the colour map's own keys, so a state added there gets a column in the icon
// sheet and a row in the palette without a change here.
const QList<HealthState> ALL_STATES = STATE_COLORS.keys();
// icon_sheet draws one row per size, and its canvas height and column width are fixed numbers that
// fit these seven. A longer list, or a size above 256, means checking both again.
const QList<int> SIZES{16, 24, 32, 48, 64, 128, 256};

// The size is in pixels rather than points, so the text does not grow with the screen's DPI and
// keeps fitting the fixed rectangles the sheets draw it in.
QFont text_font(int px, int weight = QFont::Normal) {
    QFont font(QStringLiteral("Segoe UI"));
    font.setPixelSize(px);
    font.setWeight(QFont::Weight(weight));
    return font;
}

// A new QPixmap has undefined content, and the sheets paint only parts of it, so the fill is what
// makes the rest a plain background.
QPixmap canvas(int width, int height, const QString& background) {
    QPixmap pixmap(width, height);
    pixmap.fill(QColor(background));
    return pixmap;
}

// Rows of sizes, columns of dots: none, then every state's colour.
QPixmap icon_sheet(const QString& folder) {
    // The largest icon, 256 pixels, plus 16 pixels of room between columns.
    const int cell = 272;
    const int header = 40;
    // The width is 120 pixels for the size captions plus one column per state and one for no dot.
    // The height is only an upper bound, 1370 pixels here, and is cut down at the end.
    QPixmap pixmap = canvas(120 + cell * (ALL_STATES.size() + 1), header + 7 * 40 + 1050, BG);
    QPainter painter(&pixmap);
    painter.setFont(text_font(15, QFont::DemiBold));
    painter.setPen(QColor(NAVY));
    painter.drawText(QRect(120, 0, cell, header), Qt::AlignCenter, QStringLiteral("không chấm"));
    for (int c = 0; c < ALL_STATES.size(); ++c) {
        painter.drawText(QRect(120 + cell * (c + 1), 0, cell, header), Qt::AlignCenter,
                         STATE_LABELS.value(ALL_STATES[c]));
    }
    int y = header;
    for (const int size : SIZES) {
        painter.setPen(QColor(NAVY));
        painter.drawText(QRect(0, y, 110, size), Qt::AlignRight | Qt::AlignVCenter,
                         QStringLiteral("%1 px").arg(size));
        // Centres the icon in its column: a 16 pixel icon starts 128 pixels in, a 256 pixel one 8
        // pixels in.
        painter.drawPixmap(120 + (cell - size) / 2, y, _draw_icon(size, std::nullopt, folder));
        for (int c = 0; c < ALL_STATES.size(); ++c) {
            // Columns are shifted by one because the first holds the icon without a dot; the
            // headings above use the same shift.
            painter.drawPixmap(120 + cell * (c + 1) + (cell - size) / 2, y,
                               _draw_icon(size, STATE_COLORS.value(ALL_STATES[c]), folder));
        }
        y += size + 24;
    }
    painter.end();
    // Cuts off the unused height. The sizes add up to 568 and the seven gaps to 168, so y ends at
    // 776 below the 40 pixel header and the picture is 784 high. The painter has to be finished
    // before the pixmap is copied.
    return pixmap.copy(0, 0, pixmap.width(), y + 8);
}

// The small sizes enlarged pixel for pixel, brand mark and drawn shield, without and with a dot.
QPixmap zoom_sheet() {
    const int scale = 8;
    const QList<int> small{16, 24, 32};
    // Room for four columns, two folders times two dot choices, and three rows. Each cell is 32 *
    // 8 + 16 = 272 pixels, which makes 1104 by 832 with the outer margin.
    QPixmap pixmap = canvas(4 * (32 * scale + 16) + 16, 3 * (32 * scale + 16) + 16, BG);
    QPainter painter(&pixmap);
    int y = 16;
    for (const int size : small) {
        int x = 16;
        // The second folder does not exist, which makes _draw_icon fall back to the drawn shield.
        // Each row therefore reads brand mark, brand mark with red dot, shield, shield with red
        // dot.
        for (const QString& folder : {ASSETS, QStringLiteral(":/no-such-folder")}) {
            for (const std::optional<QString>& dot :
                 {std::optional<QString>(), std::optional(RED)}) {
                // The fast transformation repeats pixels without blending, so each source pixel
                // becomes a hard 8 by 8 square. A smooth one would blur the very edges this sheet
                // is meant to show.
                painter.drawPixmap(x, y,
                                   _draw_icon(size, dot, folder)
                                       .scaled(size * scale, size * scale, Qt::IgnoreAspectRatio,
                                               Qt::FastTransformation));
                // The step is that of the largest icon whatever the size, which keeps the columns
                // in line: a 16 pixel icon fills 128 of the 256 pixels.
                x += 32 * scale + 16;
            }
        }
        y += 32 * scale + 16;
    }
    painter.end();
    return pixmap;
}

// Every glyph at the sizes the shell uses, on white and on the sidebar's navy.
QPixmap glyph_sheet() {
    const int cell_w = 190;
    const int cell_h = 150;
    const int columns = 6;
    const auto names = GLYPHS.keys();
    // Rounds up so that a last, partly filled row still gets its space: 13 glyphs give (13 + 5) /
    // 6 = 3 rows.
    const int rows = (names.size() + columns - 1) / columns;
    QPixmap pixmap = canvas(cell_w * columns, cell_h * rows, QStringLiteral("#ffffff"));
    QPainter painter(&pixmap);
    for (int i = 0; i < names.size(); ++i) {
        // The glyphs run left to right, then down: index 7 lands in column 1 of row 1, at x 190
        // and y 150.
        const int x = (i % columns) * cell_w;
        const int y = (i / columns) * cell_h;
        painter.fillRect(QRect(x + 110, y + 10, 70, 70), QColor(NAVY));
        // Each pixmap is requested at twice the size given to glyph_icon: 40 as 80, 20 as 40 and
        // 14 as 28. The positions below count with the doubled sizes, so the 40 pixel one sits 15
        // pixels inside the 70 pixel navy square.
        painter.drawPixmap(x + 10, y + 10, glyph_icon(names[i], BLUE, 40).pixmap(80, 80));
        painter.drawPixmap(x + 125, y + 25, glyph_icon(names[i], "#dbe4ff", 20).pixmap(40, 40));
        painter.drawPixmap(x + 95, y + 90, glyph_icon(names[i], NAVY, 14).pixmap(28, 28));
        painter.setPen(QColor("#0f172a"));
        painter.setFont(text_font(14, QFont::DemiBold));
        painter.drawText(QRect(x + 10, y + 92, 90, 22), Qt::AlignLeft, names[i]);
        painter.setFont(text_font(12));
        painter.setPen(QColor(GRAY));
        // The code point is printed in hexadecimal without padding, so 0xe80f reads U+E80F but
        // 0x41 would read U+41.
        painter.drawText(QRect(x + 10, y + 114, 90, 22), Qt::AlignLeft,
                         QStringLiteral("U+") +
                             QString::number(GLYPHS.value(names[i]).unicode(), 16).toUpper());
    }
    painter.end();
    return pixmap;
}

QPixmap brand_sheet() {
    QPixmap pixmap = canvas(900, 300, NAVY);
    QPainter painter(&pixmap);
    // Most pictures here are scaled by the painter to fit their rectangle; without this hint it
    // would pick nearest pixels and leave jagged edges.
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QPixmap wide = brand_pixmap(QStringLiteral("logo_full_dark"));
    painter.drawPixmap(QRect(20, 20, 180, 70),
                       wide.scaled(180, 70, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    painter.drawPixmap(QRect(20, 110, 38, 38), brand_pixmap(QStringLiteral("logo_icon")));
    // A picture drawn into a rectangle is stretched to fill it, so the rectangle sets the
    // proportions. This one is three times the small logo's 180 by 70.
    painter.drawPixmap(QRect(240, 20, 540, 210), wide);
    // A white panel under the next two pictures, to show them on a light ground as well as on
    // navy.
    painter.fillRect(QRect(20, 170, 200, 110), QColor("#ffffff"));
    painter.drawPixmap(QRect(30, 180, 90, 90), brand_pixmap(QStringLiteral("logo_icon")));
    painter.drawPixmap(QRect(125, 180, 90, 90), brand_pixmap(QStringLiteral("logo_mark")));
    painter.end();
    return pixmap;
}

QLabel* label(const QString& text, QStringView role = {}) {
    auto* result = new QLabel(text);
    result->setTextFormat(Qt::PlainText);
    if (!role.isEmpty()) {
        set_style_role(*result, role);
    }
    return result;
}

QLabel* chip(const QString& text, const QString& color) {
    QLabel* result = label(text, u"Pill");
    result->setStyleSheet(QStringLiteral("background: %1; color: white;").arg(color));
    return result;
}

// Palette swatches, then every health state's colour and name, then every phase's name.
void palette_scene(Shooter& shooter) {
    QWidget page;
    set_style_role(page, u"Page");
    auto* layout = new QVBoxLayout(&page);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->addWidget(label(QStringLiteral("Bảng màu, trạng thái và giai đoạn"), u"PageTitle"));

    auto* swatches = new QGridLayout;
    const std::pair<const char*, QString> palette[] = {
        {"NAVY", NAVY}, {"NAVY_2", NAVY_2}, {"BLUE", BLUE}, {"GREEN", GREEN}, {"AMBER", AMBER},
        {"RED", RED},   {"PURPLE", PURPLE}, {"GRAY", GRAY}, {"BG", BG},       {"BORDER", BORDER},
    };
    int column = 0;
    for (const auto& [name, value] : palette) {
        auto* swatch = new QLabel;
        swatch->setFixedSize(96, 48);
        swatch->setStyleSheet(
            QStringLiteral("background: %1; border: 1px solid #94a3b8; border-radius: 6px;")
                .arg(value));
        swatches->addWidget(swatch, 0, column);
        swatches->addWidget(label(QString::fromLatin1(name), u"KeyValue"), 1, column);
        swatches->addWidget(label(value, u"Muted"), 2, column);
        ++column;
    }
    layout->addLayout(swatches);

    auto* tables = new QHBoxLayout;
    auto* states = new QGroupBox(QStringLiteral("Trạng thái kết nối"));
    auto* state_grid = new QGridLayout(states);
    int row = 0;
    for (const HealthState state : ALL_STATES) {
        state_grid->addWidget(label(QString::fromUtf8(to_text(state)), u"KeyLabel"), row, 0);
        state_grid->addWidget(chip(STATE_LABELS.value(state), STATE_COLORS.value(state)), row, 1);
        state_grid->addWidget(label(STATE_COLORS.value(state), u"Muted"), row, 2);
        ++row;
    }
    tables->addWidget(states);

    auto* phases = new QGroupBox(QStringLiteral("Giai đoạn khôi phục"));
    auto* phase_grid = new QGridLayout(phases);
    row = 0;
    for (auto it = PHASE_LABELS.constBegin(); it != PHASE_LABELS.constEnd(); ++it, ++row) {
        phase_grid->addWidget(label(QString::fromUtf8(to_text(it.key())), u"KeyLabel"), row, 0);
        phase_grid->addWidget(label(it.value(), u"KeyValue"), row, 1);
    }
    phase_grid->setRowStretch(row, 1);
    tables->addWidget(phases);
    layout->addLayout(tables);
    shooter.shoot(page, QStringLiteral("theme_palette"), QSize(1180, 780));
}

// The style sheet's hooks on sample widgets: sidebar, titles, card, buttons, fields, table.
void stylesheet_scene(Shooter& shooter) {
    QWidget window;
    set_style_role(window, u"Content");
    auto* row = new QHBoxLayout(&window);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto* side = new QFrame;
    set_style_role(*side, u"Sidebar");
    side->setFixedWidth(220);
    auto* side_layout = new QVBoxLayout(side);
    side_layout->setContentsMargins(0, 12, 0, 12);
    auto* logo = new QLabel;
    logo->setAlignment(Qt::AlignCenter);
    logo->setStyleSheet(QStringLiteral("background: transparent; padding: 4px 0;"));
    logo->setPixmap(brand_pixmap(QStringLiteral("logo_full_dark"))
                        .scaled(180, 70, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    auto* brand = new QVBoxLayout;
    brand->setContentsMargins(12, 0, 12, 12);
    brand->setSpacing(0);
    brand->addWidget(logo);
    brand->addWidget(label(QStringLiteral("Halvex"), u"HeaderTitle"));
    brand->addWidget(label(QStringLiteral("Tự động kết nối lại Remote Desktop"), u"HeaderSub"));
    side_layout->addLayout(brand);
    auto* nav = new QListWidget;
    nav->setIconSize(QSize(22, 22));
    const std::pair<const char*, QString> entries[] = {
        {"home", QStringLiteral("Tổng quan")},   {"server", QStringLiteral("Kết nối")},
        {"list", QStringLiteral("Nhật ký")},     {"history", QStringLiteral("Lịch sử khôi phục")},
        {"settings", QStringLiteral("Cài đặt")},
    };
    for (const auto& [glyph_name, text] : entries) {
        nav->addItem(new QListWidgetItem(
            glyph_icon(QString::fromLatin1(glyph_name), QStringLiteral("#dbe4ff"), 22),
            QStringLiteral("  ") + text));
    }
    nav->setCurrentRow(0);
    side_layout->addWidget(nav, 1);
    QLabel* pill = label(QStringLiteral("●  Giám sát: Đang chạy"), u"SidePill");
    pill->setStyleSheet(QStringLiteral("background: %1;").arg(GREEN));
    side_layout->addWidget(pill);
    side_layout->addWidget(label(QStringLiteral("Khởi động cùng Windows: Bật"), u"SideNote"));
    row->addWidget(side);

    auto* page = new QWidget;
    set_style_role(*page, u"Page");
    auto* content = new QVBoxLayout(page);
    content->setContentsMargins(24, 20, 24, 20);
    content->setSpacing(12);
    content->addWidget(label(QStringLiteral("Tổng quan"), u"PageTitle"));
    content->addWidget(label(
        QStringLiteral("Theo dõi và tự khôi phục phiên Remote Desktop của bạn."), u"PageSub"));

    auto* card = new QFrame;
    set_style_role(*card, u"Card");
    auto* card_layout = new QGridLayout(card);
    card_layout->setContentsMargins(16, 14, 16, 14);
    card_layout->addWidget(label(QStringLiteral("Máy chủ công ty — rdp.example.vn"), u"Big"), 0, 0,
                           1, 2);
    card_layout->addWidget(chip(STATE_LABELS.value(HealthState::SERVER_UNREACHABLE), RED), 0, 2);
    card_layout->addWidget(label(QStringLiteral("Giai đoạn"), u"KeyLabel"), 1, 0);
    card_layout->addWidget(label(PHASE_LABELS.value(Phase::NATIVE_RECONNECT_WAIT), u"KeyValue"), 1,
                           1);
    card_layout->addWidget(label(QStringLiteral("Lần thử"), u"KeyLabel"), 2, 0);
    card_layout->addWidget(label(QStringLiteral("3"), u"StatNumber"), 2, 1);
    card_layout->addWidget(label(QStringLiteral("Cập nhật 5 giây trước"), u"Muted"), 3, 0, 1, 3);
    content->addWidget(card);

    auto* buttons = new QHBoxLayout;
    const std::pair<const char*, const char*> kinds[] = {
        {"", "Mặc định"},       {"Primary", "Lưu cấu hình"}, {"Danger", "Dừng giám sát"},
        {"Success", "Bắt đầu"}, {"Soft", "Kiểm tra"},        {"Small", "Xuất file"},
    };
    for (const auto& [role, text] : kinds) {
        auto* button = new QPushButton(QString::fromUtf8(text));
        set_style_role(*button, QString::fromLatin1(role));
        buttons->addWidget(button);
    }
    auto* disabled = new QPushButton(QStringLiteral("Không dùng được"));
    disabled->setEnabled(false);
    buttons->addWidget(disabled);
    auto* disabled_primary = new QPushButton(QStringLiteral("Đang lưu…"));
    set_style_role(*disabled_primary, u"Primary");
    disabled_primary->setEnabled(false);
    buttons->addWidget(disabled_primary);
    buttons->addStretch(1);
    content->addLayout(buttons);

    auto* group = new QGroupBox(QStringLiteral("Cấu hình kết nối"));
    auto* form = new QGridLayout(group);
    form->addWidget(label(QStringLiteral("Địa chỉ máy chủ")), 0, 0);
    auto* host = new QLineEdit(QStringLiteral("rdp.công-ty.vn"));
    form->addWidget(host, 0, 1);
    form->addWidget(label(QStringLiteral("Chế độ")), 1, 0);
    auto* mode = new QComboBox;
    mode->addItem(QStringLiteral("An toàn (chỉ ghi log)"));
    form->addWidget(mode, 1, 1);
    auto* check = new QCheckBox(QStringLiteral("Tự động kết nối lại khi mất kết nối"));
    check->setChecked(true);
    form->addWidget(check, 2, 1);
    content->addWidget(group);

    auto* table = new QTableWidget(3, 3);
    table->setHorizontalHeaderLabels(
        {QStringLiteral("Thời gian"), QStringLiteral("Sự kiện"), QStringLiteral("Chi tiết")});
    const QString cells[3][3] = {
        {QStringLiteral("08:15:02"), QStringLiteral("Mất kết nối"),
         QStringLiteral("Máy chủ ngắt phiên (mã 264)")},
        {QStringLiteral("08:15:40"), QStringLiteral("Chờ Windows tự kết nối lại"),
         QStringLiteral("Ước tính còn 20 giây")},
        {QStringLiteral("08:16:05"), QStringLiteral("Đã kết nối"),
         QStringLiteral("Windows đã tự nối lại được")},
    };
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            table->setItem(r, c, new QTableWidgetItem(cells[r][c]));
        }
    }
    table->horizontalHeader()->setStretchLastSection(true);
    table->selectRow(1);
    content->addWidget(table, 1);
    row->addWidget(page, 1);

    shooter.shoot(window, QStringLiteral("theme_stylesheet"), QSize(1200, 820));
}

// The sheets are drawn inside the function, not when this object is built: a QPixmap needs a
// running QGuiApplication, which does not exist yet during static initialisation. Finished pixmaps
// go to save(), while scenes made of widgets go to shoot().
const Registrar icons{"theme", [](Shooter& shooter) {
                          shooter.save(icon_sheet(ASSETS), QStringLiteral("theme_app_icon"));
                          // No brand images: the drawn shield.
                          shooter.save(icon_sheet(QStringLiteral(":/no-such-folder")),
                                       QStringLiteral("theme_app_icon_shield"));
                          shooter.save(zoom_sheet(), QStringLiteral("theme_app_icon_zoom"));
                      }};
const Registrar glyphs{
    "theme", [](Shooter& shooter) { shooter.save(glyph_sheet(), QStringLiteral("theme_glyphs")); }};
const Registrar brand{
    "theme", [](Shooter& shooter) { shooter.save(brand_sheet(), QStringLiteral("theme_brand")); }};
// These two need no lambda, since they already take the Shooter and build their own widgets.
const Registrar palette{"theme", palette_scene};
const Registrar stylesheet{"theme", stylesheet_scene};

} // namespace
} // namespace halvex::gallery
