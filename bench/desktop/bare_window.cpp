// The yardstick of the desktop's start: a Qt window of the main window's size and nothing else,
// started and timed by measure-desktop.sh the same way as Halvex.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("bare-window"));
    window.resize(1560, 960);
    window.show();
    return QApplication::exec();
}
