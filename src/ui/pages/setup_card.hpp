#pragma once

#include <QFrame>
#include <QString>
#include <QStringList>
#include <memory>
#include <utility>

class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QThread;

namespace halvex::ui {

// What the set-up card submits for a typed host text and the port box's value: one colon splits
// "host:port" (the digits after it replace the port); any other text, an IPv6 address among
// them, is the host as typed (trimmed) with the port box's value.
std::pair<QString, int> split_host_port(const QString& text, int port);

// The inline quick set-up shown while no server is configured: a host (with the servers the
// Remote Desktop client used lately as choices), a port and one button. The parts are named
// "setup-host", "setup-port", "setup-submit" and "setup-hint".
class SetupCard : public QFrame {
    Q_OBJECT
public:
    explicit SetupCard(QWidget* parent = nullptr);
    // Waits for a detection still running (a quick registry read), so that none outlives the
    // card, nor the application.
    ~SetupCard() override;

    // Looks for recently used servers on a one-shot thread owned by the card; the list arrives
    // through `_detected` on this card's thread. While one detection runs, another is not
    // started: its answer is on its way.
    void detect();
    // Detects once control is back in the event loop, unless the card has been hidden by then:
    // a page built unconfigured and told at once that a server is configured looks for nothing.
    void detect_soon();

Q_SIGNALS:
    void submitted(const QString& host, int port);
    // The detection's result (server texts, most recent first).
    void _detected(const QStringList& servers);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _on_detected(const QStringList& servers);
    void _submit();

    QComboBox* host_ = nullptr;
    QSpinBox* port_ = nullptr;
    QPushButton* submit_ = nullptr;
    QLabel* hint_ = nullptr;
    std::unique_ptr<QThread> detector_;
};

} // namespace halvex::ui
