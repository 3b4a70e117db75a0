#pragma once

#include <QObject>
#include <memory>

namespace halvex::app {

// Turns the system's request to end the program (SIGINT or SIGTERM off Windows) into a Qt signal
// on the GUI thread, so the application quits as if from its tray menu: the engine stops and the
// history is closed. On Windows the session's end reaches Qt as window messages; this does
// nothing there.
class QuitSignal : public QObject {
    Q_OBJECT
public:
    explicit QuitSignal(QObject* parent = nullptr);
    ~QuitSignal() override;

Q_SIGNALS:
    void requested();

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace halvex::app
