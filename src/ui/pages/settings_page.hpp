#pragma once

#include "config.hpp"

#include <QString>
#include <QWidget>
#include <optional>
#include <vector>

class QCheckBox;
class QDoubleSpinBox;
class QFormLayout;
class QFrame;
class QHBoxLayout;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace halvex::ui {

// The retry delays as the line edit shows them: "5, 10, 7.5" (six significant digits at most).
QString format_delays(const std::vector<double>& delays);
// Reads "5; 10 ,, 20" as 5, 10, 20: ";" counts as ",", blank pieces are skipped. Absent when a
// piece is not a finite decimal number.
std::optional<std::vector<double>> parse_delays(const QString& text);

// "Cài đặt": the tunable settings, the profile's automatic reconnection, the auto-start entry
// and clearing the history. It keeps only the settings it shows and writes nothing itself:
// validated settings go out with the auto-start choice through save_requested, one request that
// the owner applies whole or not at all, and the page shows what the owner then announces. The
// controls carry object names (listed in the constructor), by which the tests find them.
class PageScroll;

class SettingsPage : public QWidget {
    Q_OBJECT
public:
    explicit SettingsPage(QWidget* parent = nullptr);

    // Shows the configuration's settings and the profile's automatic reconnection; the settings
    // become the base onto which the controls are saved (those without a control are carried
    // over). When both equal what is shown nothing changes, so edits not yet saved stay.
    void load(const AppConfig& config);
    // Shows whether the auto-start entry exists.
    void show_autostart(bool enabled);

Q_SIGNALS:
    // On "Lưu", once the settings validated (with their retry policy): the settings, the
    // automatic reconnection and the auto-start choice (to be written every time, once the
    // settings are saved).
    void save_requested(const halvex::Settings& settings, bool auto_reconnect, bool autostart);
    void clear_history_requested();

protected:
    // Keeps the button bar lined up with the settings while their scroll bar comes and goes.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // A form whose labels keep their distance and whose fields keep their width.
    static QFormLayout* _form(QGroupBox* group);
    // A whole-number spin box over [low, high] with step 1 and the suffix.
    static QDoubleSpinBox* _spin(QWidget* parent, double low, double high,
                                 const QString& suffix = QStringLiteral(" s"));
    void _show(const Settings& settings, bool auto_reconnect);
    void _defaults();
    void _clear_history();
    void _save();

    std::optional<Settings> shown_settings_;
    bool shown_auto_reconnect_ = true;
    bool announced_autostart_ = false; // as last announced

    PageScroll* scroll_ = nullptr;
    QFrame* bar_ = nullptr;
    QHBoxLayout* bar_layout_ = nullptr;
    QCheckBox* auto_reconnect_ = nullptr;
    QDoubleSpinBox* health_check_ = nullptr;
    QDoubleSpinBox* native_grace_ = nullptr;
    QDoubleSpinBox* native_max_wait_ = nullptr;
    QDoubleSpinBox* verify_timeout_ = nullptr;
    QDoubleSpinBox* network_probe_ = nullptr;
    QLineEdit* retry_delays_ = nullptr;
    QDoubleSpinBox* retry_max_delay_ = nullptr;
    QDoubleSpinBox* retry_jitter_ = nullptr;
    QSpinBox* max_attempts_ = nullptr;
    QCheckBox* close_stale_ = nullptr;
    QCheckBox* recover_on_exit_ = nullptr;
    QCheckBox* autostart_ = nullptr;
    QCheckBox* minimize_to_tray_ = nullptr;
    QCheckBox* notifications_ = nullptr;
    QCheckBox* safe_mode_ = nullptr;
    QSpinBox* retention_ = nullptr;
    QPushButton* clear_button_ = nullptr;
    QPushButton* defaults_button_ = nullptr;
    QPushButton* save_button_ = nullptr;
};

} // namespace halvex::ui
