// Widget and dialog scenes: every dashboard building block in its states, and the question and
// notice dialogs in each kind.
#include "gallery.hpp"
#include "ui/dialogs/confirm_dialog.hpp"
#include "ui/pages/dashboard_parts.hpp"
#include "ui/texts.hpp"
#include "ui/theme.hpp"
#include "ui/widgets/flow_diagram.hpp"
#include "ui/widgets/glyph_label.hpp"
#include "ui/widgets/key_value_list.hpp"
#include "ui/widgets/panel.hpp"
#include "ui/widgets/pill.hpp"
#include "ui/widgets/stat_box.hpp"
#include "ui/widgets/status_tile.hpp"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <optional>

namespace halvex::gallery {
namespace {

using namespace halvex::ui;

// A page-coloured ground for widgets that are drawn on a page in the application.
class Ground : public QWidget {
public:
    Ground() {
        set_style_role(*this, u"Page");
        setAttribute(Qt::WA_StyledBackground, true);
        layout_ = new QVBoxLayout(this);
        layout_->setContentsMargins(16, 16, 16, 16);
        layout_->setSpacing(10);
    }
    QVBoxLayout* column() const { return layout_; }

private:
    QVBoxLayout* layout_;
};

QLabel* caption(const QString& text) {
    auto* label = new QLabel(text);
    set_style_role(*label, u"Muted");
    return label;
}

void glyph_scene(Shooter& shooter) {
    Ground ground;
    auto* row = new QHBoxLayout();
    // names and colors are read with the same index, so both need at least as many entries as the
    // loop below has steps.
    const QString names[] = {QStringLiteral("monitor"), QStringLiteral("wifi"),
                             QStringLiteral("server"),  QStringLiteral("shield"),
                             QStringLiteral("warning"), QStringLiteral("check")};
    const QString colors[] = {BLUE, GREEN, AMBER, PURPLE, RED, GRAY};
    for (int i = 0; i < 6; ++i) {
        // Sizes grow in steps of six: i = 0 gives 16, i = 1 gives 22 and i = 5 gives 46, the range
        // the caption names.
        row->addWidget(glyph_label(names[i], 16 + 6 * i, colors[i]));
    }
    ground.column()->addWidget(caption(QStringLiteral("glyph_label 16…46 px")));
    // Only here do the glyph labels get a parent: row was built without one, and adding it to the
    // ground's layout hands its widgets to the ground.
    ground.column()->addLayout(row);
    shooter.shoot(ground, QStringLiteral("widgets_glyph_label"), QSize(420, 110));
}

void pill_scene(Shooter& shooter) {
    Ground ground;
    // The glyph is optional so that a call can pass std::nullopt and show a pill without an icon.
    // The ground owns the pill once it is added.
    const auto add = [&](const QString& text, const QString& color,
                         const std::optional<QString>& glyph) {
        auto* pill = new Pill();
        pill->set(text, color, glyph);
        ground.column()->addWidget(pill);
    };
    add(STATE_LABELS.value(HealthState::CONNECTED) + QStringLiteral(" (suy luận)"), GREEN,
        QStringLiteral("check"));
    add(STATE_LABELS.value(HealthState::RECOVERING), AMBER, QStringLiteral("sync"));
    add(STATE_LABELS.value(HealthState::SERVER_UNREACHABLE), RED, QStringLiteral("warning"));
    add(STATE_LABELS.value(HealthState::AUTHENTICATION_REQUIRED), PURPLE, QStringLiteral("lock"));
    add(STATE_LABELS.value(HealthState::PAUSED), GRAY, QStringLiteral("pause"));
    add(QStringLiteral("Chưa kết nối"), GRAY, QStringLiteral("monitor"));
    // Two cases in one pill: no glyph, and text holding markup. The tags are meant to appear
    // literally; bold letters in the picture would mean that the pill reads its text as rich text.
    add(QStringLiteral("Không có biểu tượng <b>văn bản thô</b>"), BLUE, std::nullopt);
    ground.column()->addStretch(1);
    shooter.shoot(ground, QStringLiteral("widgets_pill"), QSize(360, 330));
}

void tile_scene(Shooter& shooter) {
    Ground ground;
    // One grid, so the fresh tile below is as wide as the ones above it.
    auto* grid = new QGridLayout();
    grid->setSpacing(10);
    int column = 0;
    const auto add = [&](StatusTile* tile, const QString& value, const QString& sub,
                         TileLevel level) {
        tile->set(value, sub, level);
        grid->addWidget(tile, 0, column++);
    };
    const StatusTiles tiles = make_status_tiles();
    add(tiles.network, QStringLiteral("Có mạng"), QString(), TileLevel::OK);
    add(tiles.service, QStringLiteral("Không truy cập được"), QStringLiteral("Cổng 3389"),
        TileLevel::BAD);
    add(tiles.client, QStringLiteral("Đang chạy"),
        QStringLiteral("PID 4120, 5532, 9876 · hộp thoại lỗi"), TileLevel::WARN);
    add(tiles.session, QStringLiteral("Không có phiên"), QString(), TileLevel::NONE);
    grid->addWidget(new StatusTile(QStringLiteral("Chưa gọi set"), QStringLiteral("info")), 1, 0);
    for (int i = 0; i < column; ++i) {
        grid->setColumnStretch(i, 1);
    }
    ground.column()->addLayout(grid);
    // Long values are cut on purpose: a tile never widens; its tooltip holds the whole text.
    ground.column()->addWidget(
        caption(QStringLiteral("Văn bản dài bị cắt, ô không nới rộng; tooltip có đủ nội dung")));
    shooter.shoot(ground, QStringLiteral("widgets_status_tile"), QSize(900, 215));
}

void panel_scene(Shooter& shooter) {
    Ground ground;
    auto* details = new Panel(QStringLiteral("Chi tiết kết nối"), QStringLiteral("info"));
    auto* list = make_connection_details();
    list->set(QStringLiteral("state"), STATE_LABELS.value(HealthState::DISCONNECTED), RED);
    list->set(QStringLiteral("phase"), PHASE_LABELS.value(Phase::NATIVE_RECONNECT_WAIT));
    list->set(QStringLiteral("last_ok"), QStringLiteral("3 phút trước"));
    list->set(QStringLiteral("recovered"), QStringLiteral("4 lần"));
    list->set(QStringLiteral("auto"), QStringLiteral("Bật"), GREEN);
    list->set(QStringLiteral("mode"),
              QStringLiteral("<b>An toàn</b> – chỉ theo dõi, không thao tác"), AMBER);
    details->body()->addWidget(list);

    auto* stats = new Panel(QStringLiteral("Thống kê hôm nay"), QStringLiteral("stat"));
    auto* boxes = new QHBoxLayout();
    boxes->setSpacing(6);
    const TodayBoxes today = make_today_boxes();
    today.sessions->number()->setText(QStringLiteral("12"));
    today.launches->number()->setText(QStringLiteral("3"));
    for (StatBox* box : {today.sessions, today.launches, today.failures}) {
        boxes->addWidget(box);
    }
    stats->body()->addLayout(boxes);

    auto* log = new Panel(QStringLiteral("Hoạt động gần đây (Live Log)"), QStringLiteral("list"));
    for (const auto& [text, glyph] :
         {std::pair{QStringLiteral(" Tạm dừng"), QStringLiteral("pause")},
          std::pair{QStringLiteral(" Xóa"), QStringLiteral("delete")},
          std::pair{QStringLiteral(" Xuất file"), QStringLiteral("download")}}) {
        log->add_header_widget(small_button(text, glyph_icon(glyph, NAVY, 14)));
    }
    log->body()->addWidget(caption(QStringLiteral("(nội dung của chủ trang)")));

    auto* grid = new QGridLayout();
    grid->setSpacing(10);
    grid->addWidget(details, 0, 0, 2, 1);
    grid->addWidget(stats, 0, 1);
    grid->addWidget(log, 1, 1);
    ground.column()->addLayout(grid);
    shooter.shoot(ground, QStringLiteral("widgets_panel"), QSize(900, 420));
}

void flow_scene(Shooter& shooter) {
    Ground ground;
    const int indices[] = {0, 1, 2, 3, 4, -1};
    for (const int index : indices) {
        ground.column()->addWidget(caption(index < 0
                                               ? QStringLiteral("ngoài 0…4: không ô nào")
                                               : QStringLiteral("set_active(%1)").arg(index)));
        auto* flow = new FlowDiagram();
        flow->set_active(index);
        ground.column()->addWidget(flow);
    }
    // The height allows for six entries, 6 * 92 + 20 = 572, so the 6 has to follow the length of
    // indices. The width leaves 632 - 32 = 600 for a diagram between the margins.
    shooter.shoot(ground, QStringLiteral("widgets_flow"), QSize(632, 6 * 92 + 20));

    // Shot without a Ground, so there are no margins and the diagram itself has to fit into 420,
    // against 600 above.
    FlowDiagram narrow;
    narrow.set_active(2);
    shooter.shoot(narrow, QStringLiteral("widgets_flow_narrow"), QSize(420, 66));
}

void dialog_scene(Shooter& shooter) {
    const auto shoot = [&](const QString& name, const QString& title, const QString& heading,
                           const DialogOptions& options) {
        ConfirmDialog dialog(nullptr, title, heading, options);
        shooter.shoot(dialog, name);
    };
    shoot(QStringLiteral("dialogs_question_certificate"),
          QStringLiteral("Tin cậy chứng chỉ máy chủ"),
          QStringLiteral("Tin cậy chứng chỉ của máy chủ này?"),
          {.message = QStringLiteral("Remote Desktop sẽ không hỏi lại về chứng chỉ khi kết nối tới "
                                     "máy chủ này, nhờ vậy việc tự kết nối lại không bị dừng "
                                     "giữa chừng."),
           .details = {{QStringLiteral("Máy chủ"), QStringLiteral("srv-ke-toan.noi-bo.vn")},
                       {QStringLiteral("Cấp cho"), QStringLiteral("CN=srv-ke-toan")},
                       {QStringLiteral("Cấp bởi"), QStringLiteral("CN=srv-ke-toan")},
                       {QStringLiteral("Hết hạn"), QStringLiteral("2027-06-30 08:00")},
                       {QStringLiteral("Mã SHA-256"),
                        QStringLiteral("9F86D081884C7D659A2FEAA0C55AD015\n"
                                       "A3BF4F1B2B0B822CD15D6C15B0F00A08")},
                       {QStringLiteral("Mã SHA-1 ghi vào Windows"),
                        QStringLiteral("A94A8FE5CCB19BA61C4C\n"
                                       "0873D391E987982FBBD3")}},
           .ok_text = QStringLiteral("Tin cậy")});
    shoot(QStringLiteral("dialogs_danger_clear_history"), QStringLiteral("Xóa lịch sử"),
          QStringLiteral("Xóa toàn bộ lịch sử và thống kê?"),
          {.message = QStringLiteral("Nhật ký hoạt động, lịch sử khôi phục và thống kê sẽ bị xóa. "
                                     "Cấu hình máy chủ được giữ nguyên."),
           .note = QStringLiteral("Thao tác này không hoàn tác được."),
           .ok_text = QStringLiteral("Xóa"),
           .kind = DialogKind::DANGER});
    // What notify shows: one "Đóng" button, the warning look unless named otherwise.
    const auto notice = [](const QString& message, DialogKind kind) {
        return DialogOptions{.message = message,
                             .ok_text = QStringLiteral("Đóng"),
                             .cancel_text = std::nullopt,
                             .kind = kind};
    };
    shoot(QStringLiteral("dialogs_notify_warning"), QStringLiteral("Cấu hình chưa hợp lệ"),
          QStringLiteral("Chưa lưu được cấu hình"),
          notice(QStringLiteral("tick_interval_s must be 0.5..30"), DialogKind::WARNING));
    shoot(QStringLiteral("dialogs_notify_info"), QStringLiteral("Remote Desktop"),
          QStringLiteral("Đã lưu cấu hình"), notice(QString(), DialogKind::INFO));
    shoot(QStringLiteral("dialogs_notify_ok"), QStringLiteral("Chứng chỉ"),
          QStringLiteral("Đã tin cậy chứng chỉ của máy chủ"),
          notice(QStringLiteral("Ồ, ủa, ữ, ặ, ỷ, Ỹ: dấu tiếng Việt đầy đủ."), DialogKind::OK));
}

// The constructor receives the group's name and function during static initialization; nothing
// else here refers to the scenes. The lambda captures nothing and runs them one after the other
// with the same shooter.
const Registrar widgets{"widgets", [](Shooter& shooter) {
                            glyph_scene(shooter);
                            pill_scene(shooter);
                            tile_scene(shooter);
                            panel_scene(shooter);
                            flow_scene(shooter);
                            dialog_scene(shooter);
                        }};

} // namespace
} // namespace halvex::gallery
