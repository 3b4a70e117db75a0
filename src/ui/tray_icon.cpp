#include "ui/tray_icon.hpp"

#include "ui/theme.hpp"

#include <QAction>
#include <QMenu>

namespace halvex::ui {

namespace {
const QString FIRST_RUN_TOOLTIP = QStringLiteral("Halvex\nChưa có máy chủ: mở Halvex để thiết lập");
} // namespace

TrayIcon::TrayIcon(QObject* parent)
    : QSystemTrayIcon(parent), menu_(std::make_unique<QMenu>()), shown_(initial_tray()) {
    setIcon(app_icon_dot(shown_.dot));
    setToolTip(shown_.tooltip);
    // Without a parent window the menu has no title of its own; the window list (and Windows'
    // task switching) should still name it after the application.
    menu_->setWindowTitle(QStringLiteral("Halvex"));

    const auto add = [this](const QString& text, const char* name, auto signal) {
        auto* action = new QAction(text, menu_.get());
        action->setObjectName(QString::fromLatin1(name));
        connect(action, &QAction::triggered, this, signal);
        menu_->addAction(action);
        return action;
    };
    add(QStringLiteral("Mở bảng điều khiển"), "tray-open", &TrayIcon::open_requested);
    reconnect_ =
        add(QStringLiteral("Kết nối lại ngay"), "tray-reconnect", &TrayIcon::reconnect_requested);
    pause_ = add(shown_.pause_text, "tray-pause", &TrayIcon::pause_toggled);
    menu_->addSeparator();
    add(QStringLiteral("Thoát Halvex"), "tray-quit", &TrayIcon::quit_requested);
    setContextMenu(menu_.get());

    connect(this, &QSystemTrayIcon::activated, this, [this](ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
            Q_EMIT open_requested();
        }
    });
}

TrayIcon::~TrayIcon() {
    setContextMenu(nullptr);
}

void TrayIcon::set_configured(bool configured) {
    if (configured == configured_) {
        return;
    }
    configured_ = configured;
    reconnect_->setVisible(configured);
    pause_->setVisible(configured);
    setToolTip(configured ? shown_.tooltip : FIRST_RUN_TOOLTIP);
    ++updates_;
}

void TrayIcon::apply(const TrayView& view) {
    if (view.tooltip != shown_.tooltip && configured_) {
        setToolTip(view.tooltip);
        ++updates_;
    }
    if (view.dot != shown_.dot) {
        // Eight pixmaps: drawn only when the colour changes.
        setIcon(app_icon_dot(view.dot));
        ++updates_;
    }
    if (view.pause_text != shown_.pause_text) {
        pause_->setText(view.pause_text);
        ++updates_;
    }
    shown_ = view;
}

bool TrayIcon::docked() const {
    // isVisible() alone is true on a desktop without a tray, where nothing shows the icon.
    return isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
}

bool TrayIcon::balloon(const QString& text, int ms) {
    if (!docked()) {
        return false;
    }
    showMessage(QStringLiteral("Halvex"), text, app_icon(), ms);
    return true;
}

} // namespace halvex::ui
