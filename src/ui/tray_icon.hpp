#pragma once
// The system-tray icon: the application symbol with a status dot, its tooltip, its menu and
// balloons. It sets a value only when it changed, and says what the user asked through signals.

#include "ui/status_view.hpp"

#include <QString>
#include <QSystemTrayIcon>
#include <cstddef>
#include <memory>

class QAction;
class QMenu;

namespace halvex::ui {

class TrayIcon : public QSystemTrayIcon {
    Q_OBJECT

public:
    // Grey dot, tooltip "Halvex", the menu built; not shown yet. The menu entries' object names
    // are "tray-open", "tray-reconnect", "tray-pause" and "tray-quit".
    explicit TrayIcon(QObject* parent = nullptr);
    ~TrayIcon() override;

    // Tooltip, dot and pause entry, each set only when it differs from what is shown.
    void apply(const TrayView& view);
    // Without a server nothing is watched: the tooltip says what to do and the menu offers only
    // opening the window and quitting. With one, the status's tooltip and every entry.
    void set_configured(bool configured);
    // True when a tray host shows the icon: only then can the window hide behind it.
    [[nodiscard]] bool docked() const;
    // A balloon with title "Halvex", only when docked; answers whether it was shown.
    bool balloon(const QString& text, int ms);
    // How many times a tooltip, icon or entry text was set since construction.
    [[nodiscard]] std::size_t updates() const { return updates_; }

Q_SIGNALS:
    void open_requested();
    void reconnect_requested();
    void pause_toggled();
    void quit_requested();

private:
    std::unique_ptr<QMenu> menu_; // a widget: it cannot be a child of this object
    QAction* reconnect_ = nullptr;
    QAction* pause_ = nullptr;
    TrayView shown_;
    bool configured_ = true;
    std::size_t updates_ = 0;
};

} // namespace halvex::ui
