/*
 * Shows the application's settings as a scrolling form and turns the edited form back into a
 * Settings value. load() fills the widgets and keeps a copy of what it showed; _defaults() refills
 * them through the same _show(). _save() starts from that copy, overlays the widgets' values,
 * checks the result and only then emits save_requested. The page stores nothing itself: saving and
 * clearing the history leave as signals for the owner to act on. Until the first load there is no
 * copy, and both _defaults() and _save() do nothing.
 */
#include "ui/pages/settings_page.hpp"

#include "ui/dialogs/dialogs.hpp"
#include "ui/named_child.hpp"
#include "ui/theme.hpp"
#include "ui/widgets/page_scroll.hpp"

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>
#include <vector>

namespace halvex::ui {

namespace {

const QString INVALID_TITLE = QStringLiteral("Cấu hình chưa hợp lệ");

// The widest the content grows: beyond it a large window only adds empty space at the right.
constexpr int CONTENT_MAX_WIDTH = 920;
// Number fields share one width, at least this one, whatever the texts they show.
constexpr int NUMBER_FIELD_MIN_WIDTH = 150;
// Room for six delays such as "5, 10, 20, 30, 60, 120".
constexpr int DELAYS_FIELD_WIDTH = 300;
// Between the labels and their fields.
constexpr int LABEL_GAP = 24;
// The content's margin at either side, which the button bar keeps too.
constexpr int BAR_SIDE = 24;

} // namespace

// Writes the list in the form parse_delays() reads back: {5, 10, 2.5} becomes "5, 10, 2.5". The
// 'g' format keeps up to six significant digits and drops trailing zeros, so whole seconds show no
// decimal point. An empty list gives an empty text.
QString format_delays(const std::vector<double>& delays) {
    QStringList parts;
    for (const double delay : delays) {
        parts.push_back(QString::number(delay, 'g', 6));
    }
    return parts.join(QStringLiteral(", "));
}

// Commas and semicolons both separate, and empty pieces are skipped, so "5; 10,,20" gives {5, 10,
// 20}. One unreadable piece rejects the whole text with nullopt, whereas an empty text is a valid,
// empty list. Decimals need a point: "2,5" is read as the two delays 2 and 5. Signs and ranges are
// not checked here.
std::optional<std::vector<double>> parse_delays(const QString& text) {
    QString unified = text;
    unified.replace(QLatin1Char(';'), QLatin1Char(','));
    std::vector<double> delays;
    for (const auto& piece : unified.split(QLatin1Char(','))) {
        const QString trimmed = piece.trimmed();
        if (trimmed.isEmpty()) {
            continue;
        }
        bool ok = false;
        const double value = trimmed.toDouble(&ok);
        // An infinite or NaN delay is no delay: refuse it here rather than retry never.
        if (!ok || !std::isfinite(value)) {
            return std::nullopt;
        }
        delays.push_back(value);
    }
    return delays;
}

SettingsPage::SettingsPage(QWidget* parent) : QWidget(parent) {
    // The settings scroll; their buttons stay in a bar of their own below, in view at any size.
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    scroll_ = new PageScroll(this);
    auto* body = new QWidget(scroll_->viewport());
    set_style_role(*body, u"Page");
    scroll_->set_page(body);
    root->addWidget(scroll_, 1);

    // One column of settings, as wide as a narrow page and no wider than reads well on a large one.
    auto* outer = new QHBoxLayout(body);
    outer->setContentsMargins(24, 20, 24, 20);
    outer->setSpacing(0);
    auto* content = new QWidget(body);
    content->setMaximumWidth(CONTENT_MAX_WIDTH);
    // The content takes the width first; once it reaches its maximum, the spacer after it takes
    // the rest and the column stays at the left. In a body 1200 wide, the margins leave 1152, of
    // which the content gets 920 and the spacer 232.
    outer->addWidget(content, 1);
    outer->addStretch(0);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    auto* title = new QLabel(QStringLiteral("Cài đặt"), content);
    set_style_role(*title, u"PageTitle");
    layout->addWidget(title);

    std::vector<QLabel*> labels;
    std::vector<QAbstractSpinBox*> numbers;
    // Each label is remembered as well as added, since the common label width can only be worked
    // out once both groups are filled. A row added to the form directly, like the check boxes,
    // stays out of that measurement.
    const auto add_row = [&labels](QFormLayout* form, const QString& text, QWidget* field) {
        auto* label = new QLabel(text, field->parentWidget());
        labels.push_back(label);
        form->addRow(label, field);
    };
    // Number fields go into a second list for their common width. The delays field uses add_row
    // instead and so keeps its own, larger minimum.
    const auto add_number = [&](QFormLayout* form, const QString& text, QAbstractSpinBox* field) {
        numbers.push_back(field);
        add_row(form, text, field);
    };

    auto* watch = new QGroupBox(QStringLiteral("Giám sát và khôi phục"), content);
    auto* form = _form(watch);
    auto_reconnect_ = new QCheckBox(QStringLiteral("Tự động kết nối lại"), watch);
    form->addRow(auto_reconnect_);
    health_check_ = _spin(watch, 5, 300);
    add_number(form, QStringLiteral("Chu kỳ kiểm tra máy chủ"), health_check_);
    native_grace_ = _spin(watch, 0, 600);
    add_number(form, QStringLiteral("Chờ Windows tự kết nối lại"), native_grace_);
    native_max_wait_ = _spin(watch, 30, 1800);
    add_number(form, QStringLiteral("Chờ Windows tối đa"), native_max_wait_);
    verify_timeout_ = _spin(watch, 10, 600);
    add_number(form, QStringLiteral("Chờ đăng nhập sau khi mở lại"), verify_timeout_);
    network_probe_ = _spin(watch, 3, 300);
    add_number(form, QStringLiteral("Chu kỳ kiểm tra lại mạng"), network_probe_);
    retry_delays_ = new QLineEdit(watch);
    retry_delays_->setMinimumWidth(DELAYS_FIELD_WIDTH);
    add_row(form, QStringLiteral("Thời gian thử lại (giây)"), retry_delays_);
    retry_max_delay_ = _spin(watch, 1, 3600);
    add_number(form, QStringLiteral("Thời gian chờ thử lại tối đa"), retry_max_delay_);
    // Shown as a percentage but kept as a fraction in the settings; _show() and _save() convert
    // between the two.
    retry_jitter_ = _spin(watch, 0, 50, QStringLiteral(" %"));
    add_number(form, QStringLiteral("Độ lệch ngẫu nhiên"), retry_jitter_);
    max_attempts_ = new QSpinBox(watch);
    max_attempts_->setRange(0, 1000);
    // The special text replaces the number at the minimum of the range. The value behind it is
    // still 0, and that is what _save() reads, so raising the minimum would attach this text to
    // another value.
    max_attempts_->setSpecialValueText(QStringLiteral("không giới hạn"));
    add_number(form, QStringLiteral("Số lần thử tối đa mỗi sự cố"), max_attempts_);
    close_stale_ = new QCheckBox(
        QStringLiteral("Đóng cửa sổ Remote Desktop bị lỗi của máy chủ này trước khi mở lại"),
        watch);
    form->addRow(close_stale_);
    recover_on_exit_ = new QCheckBox(
        QStringLiteral("Kết nối lại khi Remote Desktop bị tắt đột ngột (crash / bị kill)"), watch);
    form->addRow(recover_on_exit_);
    layout->addWidget(watch);

    auto* app = new QGroupBox(QStringLiteral("Ứng dụng"), content);
    auto* app_form = _form(app);
    autostart_ = new QCheckBox(QStringLiteral("Tự khởi động Halvex khi đăng nhập Windows"), app);
    app_form->addRow(autostart_);
    minimize_to_tray_ =
        new QCheckBox(QStringLiteral("Thu nhỏ xuống khay hệ thống khi bấm nút đóng (X)"), app);
    app_form->addRow(minimize_to_tray_);
    notifications_ =
        new QCheckBox(QStringLiteral("Hiện thông báo khi mất kết nối và khi kết nối lại"), app);
    app_form->addRow(notifications_);
    safe_mode_ = new QCheckBox(
        QStringLiteral("Chế độ an toàn: chỉ ghi log, không tự mở/đóng Remote Desktop"), app);
    app_form->addRow(safe_mode_);
    retention_ = new QSpinBox(app);
    retention_->setRange(1, 3650);
    retention_->setSuffix(QStringLiteral(" ngày"));
    add_number(app_form, QStringLiteral("Giữ lịch sử trong"), retention_);
    layout->addWidget(app);

    // The two forms are separate groups: one label width lines their fields up, and the number
    // fields share the width that the widest of their texts needs.
    int label_width = 0;
    // Polishing applies the style's font and padding first; without it the size hint could be
    // taken from an unstyled label. The widths are set in a second loop because the widest is
    // known only after the last label.
    for (QLabel* label : labels) {
        label->ensurePolished();
        label_width = std::max(label_width, label->sizeHint().width());
    }
    for (QLabel* label : labels) {
        label->setMinimumWidth(label_width);
    }
    // A spin box's size hint allows for both ends of its range, its suffix and its special text,
    // so the common width fits later values too, not just the one now shown. This has to run after
    // the ranges and suffixes are set and before any value matters.
    int number_width = NUMBER_FIELD_MIN_WIDTH;
    for (QAbstractSpinBox* number : numbers) {
        number->ensurePolished();
        number_width = std::max(number_width, number->sizeHint().width());
    }
    for (QAbstractSpinBox* number : numbers) {
        number->setFixedWidth(number_width);
    }

    auto* data = new QGroupBox(QStringLiteral("Dữ liệu"), content);
    auto* data_row = new QHBoxLayout(data);
    auto* note = new QLabel(
        QStringLiteral("Xóa toàn bộ nhật ký, lịch sử khôi phục và thống kê (ví dụ trước khi bắt "
                       "đầu một đợt test mới). Cấu hình máy chủ được giữ nguyên."),
        data);
    set_style_role(*note, u"Muted");
    note->setWordWrap(true);
    data_row->addWidget(note, 1);
    clear_button_ = new QPushButton(QStringLiteral("Xóa lịch sử và thống kê"), data);
    set_style_role(*clear_button_, u"Danger");
    data_row->addWidget(clear_button_);
    layout->addWidget(data);

    layout->addStretch(1);

    // The bar lines its buttons up with the column above: same margins, same widest width, and
    // the scroll bar's width more at the right while the settings scroll.
    bar_ = new QFrame(this);
    set_style_role(*bar_, u"ButtonBar");
    bar_layout_ = new QHBoxLayout(bar_);
    bar_layout_->setContentsMargins(BAR_SIDE, 10, BAR_SIDE, 12);
    bar_layout_->setSpacing(0);
    auto* bar_column = new QWidget(bar_);
    bar_column->setMaximumWidth(CONTENT_MAX_WIDTH);
    bar_layout_->addWidget(bar_column, 1);
    bar_layout_->addStretch(0);
    auto* buttons = new QHBoxLayout(bar_column);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->addStretch(1);
    defaults_button_ = new QPushButton(QStringLiteral("Khôi phục mặc định"), bar_column);
    buttons->addWidget(defaults_button_);
    save_button_ = new QPushButton(QStringLiteral("Lưu"), bar_column);
    set_style_role(*save_button_, u"Primary");
    buttons->addWidget(save_button_);
    root->addWidget(bar_);
    // Installed only now because eventFilter() uses bar_layout_, which has to exist before the
    // viewport's first resize is seen.
    scroll_->viewport()->installEventFilter(this);

    set_object_names({
        {title, "settings-title"},
        {auto_reconnect_, "auto-reconnect"},
        {health_check_, "health-check"},
        {native_grace_, "native-grace"},
        {native_max_wait_, "native-max-wait"},
        {verify_timeout_, "verify-timeout"},
        {network_probe_, "network-probe"},
        {retry_delays_, "retry-delays"},
        {retry_max_delay_, "retry-max-delay"},
        {retry_jitter_, "retry-jitter"},
        {max_attempts_, "max-attempts"},
        {close_stale_, "close-stale"},
        {recover_on_exit_, "recover-on-exit"},
        {autostart_, "autostart"},
        {minimize_to_tray_, "minimize-to-tray"},
        {notifications_, "notifications"},
        {safe_mode_, "safe-mode"},
        {retention_, "retention"},
        {clear_button_, "clear-history"},
        {defaults_button_, "restore-defaults"},
        {save_button_, "save-settings"},
        {scroll_, "settings-scroll"},
        {bar_, "settings-buttons"},
    });

    connect(defaults_button_, &QPushButton::clicked, this, &SettingsPage::_defaults);
    connect(clear_button_, &QPushButton::clicked, this, &SettingsPage::_clear_history);
    connect(save_button_, &QPushButton::clicked, this, &SettingsPage::_save);
}

// Keeps the button bar's right margin in step with the scroll bar. With a scroll area 900 wide and
// a viewport of 886, the margin becomes 24 + 14 = 38; with no scroll bar it falls back to 24. The
// event is only observed: the base class's answer is returned, so the viewport still handles its
// own resize.
bool SettingsPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == scroll_->viewport() && event->type() == QEvent::Resize) {
        // Whatever the viewport gives up at the right (the scroll bar) the bar gives up too.
        const int right = BAR_SIDE + std::max(0, scroll_->width() - scroll_->viewport()->width());
        // Setting margins triggers a new layout, so resizes that leave the margin as it was, such
        // as a change of height alone, skip it.
        if (bar_layout_->contentsMargins().right() != right) {
            bar_layout_->setContentsMargins(BAR_SIDE, 10, right, 12);
            bar_layout_->activate(); // in the same pass, not a frame later
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Passing the group to the constructor installs the form as the group's layout, so the caller only
// adds rows. Both groups use the same policies and spacing, without which equal label widths would
// not line their fields up.
QFormLayout* SettingsPage::_form(QGroupBox* group) {
    auto* form = new QFormLayout(group);
    // Fields keep the width they are given instead of stretching across the group.
    form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    // A field always stays beside its label, even when space is short; a wrapped row would break
    // the shared field column.
    form->setRowWrapPolicy(QFormLayout::DontWrapRows);
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    form->setFormAlignment(Qt::AlignLeft | Qt::AlignTop);
    form->setHorizontalSpacing(LABEL_GAP);
    form->setVerticalSpacing(8);
    return form;
}

// Makes a number field for the given inclusive range. Later setValue() calls are clamped to it:
// with a range of 5 to 300, a loaded 2 is shown as 5, and _save() then reads 5. Limits here and
// the checks made on saving should therefore be changed together.
QDoubleSpinBox* SettingsPage::_spin(QWidget* parent, double low, double high,
                                    const QString& suffix) {
    auto* spin = new QDoubleSpinBox(parent);
    spin->setDecimals(0); // whole numbers: a fraction is rounded when set
    spin->setRange(low, high);
    spin->setSingleStep(1);
    spin->setSuffix(suffix);
    return spin;
}

// Refills the form only when something it shows has changed since the last fill. Otherwise a
// configuration announced for another reason would wipe out edits not saved yet. The comparison is
// with the copy last shown, not with the widgets, so edits alone do not cause a refill. The first
// call finds no copy and fills the form.
void SettingsPage::load(const AppConfig& config) {
    if (shown_settings_ == config.settings &&
        shown_auto_reconnect_ == config.profile.auto_reconnect) {
        return; // the profile's other fields changed
    }
    _show(config.settings, config.profile.auto_reconnect);
}

// The autostart state is not part of Settings, so it arrives separately. It is remembered because
// _defaults() has to put the box back to it.
void SettingsPage::show_autostart(bool enabled) {
    announced_autostart_ = enabled;
    autostart_->setChecked(enabled);
}

// Common to load() and _defaults(). The copy is replaced along with the widgets, so after
// restoring defaults a load() of the stored settings counts as a change if they differ, and shows
// them again. The autostart box is left alone.
void SettingsPage::_show(const Settings& settings, bool auto_reconnect) {
    shown_settings_ = settings;
    shown_auto_reconnect_ = auto_reconnect;
    const Settings& s = settings;
    auto_reconnect_->setChecked(auto_reconnect);
    health_check_->setValue(s.health_check_interval_s);
    native_grace_->setValue(s.native_grace_s);
    native_max_wait_->setValue(s.native_max_wait_s);
    verify_timeout_->setValue(s.verify_timeout_s);
    network_probe_->setValue(s.network_probe_interval_s);
    retry_delays_->setText(format_delays(s.retry_delays_s));
    retry_max_delay_->setValue(s.retry_max_delay_s);
    // A stored 0.2 shows as 20 %; _save() divides by 100 again.
    retry_jitter_->setValue(s.retry_jitter * 100);
    max_attempts_->setValue(s.max_attempts);
    close_stale_->setChecked(s.close_stale_client);
    recover_on_exit_->setChecked(s.recover_on_client_exit);
    minimize_to_tray_->setChecked(s.minimize_to_tray);
    notifications_->setChecked(s.notifications);
    safe_mode_->setChecked(s.safe_mode);
    retention_->setValue(s.log_retention_days);
}

// Changes the form only: nothing is emitted until the user presses save. Automatic reconnection
// belongs to the profile, not to Settings, so its default is given here as true.
void SettingsPage::_defaults() {
    if (!shown_settings_) {
        return;
    }
    _show(Settings{}, true);
    autostart_->setChecked(announced_autostart_); // the entry as it is, not a default
}

// Asks first and emits the request only when the user confirms. The form and any unsaved edits in
// it are not touched.
void SettingsPage::_clear_history() {
    DialogOptions options;
    options.message = QStringLiteral("Nhật ký hoạt động, lịch sử khôi phục và thống kê sẽ bị xóa. "
                                     "Cấu hình máy chủ được giữ nguyên.");
    options.note = QStringLiteral("Thao tác này không hoàn tác được.");
    options.ok_text = QStringLiteral("Xóa");
    options.cancel_text = QStringLiteral("Hủy");
    options.kind = DialogKind::DANGER;
    if (confirm(this, QStringLiteral("Xóa lịch sử"),
                QStringLiteral("Xóa toàn bộ lịch sử và thống kê?"), options)) {
        Q_EMIT clear_history_requested();
    }
}

// Runs from the cheapest check to the full one and leaves the form as typed on failure, so the
// user can correct it. The delays are parsed first because they are the one free-text field; the
// spin boxes already hold their values within range.
void SettingsPage::_save() {
    if (!shown_settings_) {
        return;
    }
    const auto delays = parse_delays(retry_delays_->text());
    if (!delays) {
        notify(this, INVALID_TITLE, QStringLiteral("Thời gian thử lại chưa đúng"),
               QStringLiteral("Hãy nhập các số cách nhau bởi dấu phẩy, ví dụ 5, 10, 20, 30, 60"));
        return;
    }

    AppConfig config; // only its settings: the profile is the owner's
    // Starting from the copy last shown means that a setting without a control here keeps its
    // value instead of falling back to its default. A new control needs a line both here and in
    // _show().
    config.settings = *shown_settings_;
    Settings& s = config.settings;
    s.health_check_interval_s = health_check_->value();
    s.native_grace_s = native_grace_->value();
    s.native_max_wait_s = native_max_wait_->value();
    s.verify_timeout_s = verify_timeout_->value();
    s.network_probe_interval_s = network_probe_->value();
    s.retry_delays_s = *delays;
    s.retry_max_delay_s = retry_max_delay_->value();
    s.retry_jitter = retry_jitter_->value() / 100;
    s.max_attempts = max_attempts_->value();
    s.close_stale_client = close_stale_->isChecked();
    s.recover_on_client_exit = recover_on_exit_->isChecked();
    s.minimize_to_tray = minimize_to_tray_->isChecked();
    s.notifications = notifications_->isChecked();
    s.safe_mode = safe_mode_->isChecked();
    s.log_retention_days = retention_->value();

    // The policy is built only for the exceptions it may throw; its result is dropped. Because s
    // refers into config, it is built from the values just read. An exception's text is shown to
    // the user as the reason, and nothing is emitted.
    try {
        s.validate();
        (void)config.retry_policy();
    } catch (const std::exception& error) {
        notify(this, INVALID_TITLE, QStringLiteral("Chưa lưu được cài đặt"),
               QString::fromUtf8(error.what()));
        return;
    }

    // The two check boxes travel beside the settings because neither value is a member of them.
    // The copy last shown is not updated here, so when the owner loads changed settings back,
    // load() sees the difference and refills the form.
    Q_EMIT save_requested(s, auto_reconnect_->isChecked(), autostart_->isChecked());
}

} // namespace halvex::ui
