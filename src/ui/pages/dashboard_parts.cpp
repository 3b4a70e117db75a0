/*
 * Builds widgets with fixed Vietnamese captions, glyph names and colours for the caller to lay
 * out. Each function works alone, keeps no state and hands the given parent on to what it creates,
 * returning plain pointers. Values are left to be filled in later by whoever holds those pointers.
 */
#include "ui/pages/dashboard_parts.hpp"

#include "ui/theme.hpp"
#include "ui/widgets/key_value_list.hpp"
#include "ui/widgets/stat_box.hpp"
#include "ui/widgets/status_tile.hpp"

#include <QPushButton>

namespace halvex::ui {

StatusTiles make_status_tiles(QWidget* parent) {
    // C++ wants designated initialisers in the order the members are declared, so a member moved
    // within the struct has to move here as well.
    return {
        .network = new StatusTile(QStringLiteral("Mạng"), QStringLiteral("wifi"), parent),
        .service = new StatusTile(QStringLiteral("Dịch vụ RDP"), QStringLiteral("server"), parent),
        .client =
            new StatusTile(QStringLiteral("RDP Client (mstsc)"), QStringLiteral("monitor"), parent),
        .session = new StatusTile(QStringLiteral("Phiên RDP"), QStringLiteral("connect"), parent),
    };
}

KeyValueList* make_connection_details(QWidget* parent) {
    // In each pair the key comes first, then the caption on screen. A caption can be reworded
    // alone, but a key has to change together with the code that fills its row.
    return new KeyValueList(
        {
            {QStringLiteral("state"), QStringLiteral("Trạng thái")},
            {QStringLiteral("phase"), QStringLiteral("Đang thực hiện")},
            {QStringLiteral("last_ok"), QStringLiteral("Kết nối gần nhất")},
            {QStringLiteral("last_drop"), QStringLiteral("Mất kết nối gần nhất")},
            {QStringLiteral("recovered"), QStringLiteral("Khôi phục thành công")},
            {QStringLiteral("downtime"), QStringLiteral("Mất kết nối hôm nay")},
            {QStringLiteral("auto"), QStringLiteral("Tự động kết nối lại")},
            {QStringLiteral("next"), QStringLiteral("Lần thử tiếp theo")},
            {QStringLiteral("mode"), QStringLiteral("Chế độ")},
        },
        parent);
}

TodayBoxes make_today_boxes(QWidget* parent) {
    return {
        .sessions =
            new StatBox(QStringLiteral("Lần kết nối"), QStringLiteral("check"), GREEN, parent),
        .launches = new StatBox(QStringLiteral("Tự mở lại"), QStringLiteral("sync"), BLUE, parent),
        .failures = new StatBox(QStringLiteral("Thất bại"), QStringLiteral("cancel"), RED, parent),
    };
}

QPushButton* small_button(const QString& text, const QIcon& icon, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    set_style_role(*button, u"Small");
    button->setIcon(icon);
    return button;
}

} // namespace halvex::ui
