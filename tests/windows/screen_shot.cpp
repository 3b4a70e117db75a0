// windows_screen_shot WINDOW-ID OUT.png: saves what the X display shows of one window (a Windows
// program's window under Wine), for a person to look at. DISPLAY names the display.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <cstdio>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    if (argc != 3) {
        std::fputs("usage: windows_screen_shot WINDOW-ID OUT.png\n", stderr);
        return 2;
    }
    bool ok = false;
    const WId window = QByteArray(argv[1]).toULongLong(&ok, 0);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!ok || screen == nullptr) {
        std::fputs("windows_screen_shot: no window id or no screen\n", stderr);
        return 2;
    }
    const QPixmap picture = screen->grabWindow(window);
    if (picture.isNull() || !picture.save(QString::fromLocal8Bit(argv[2]))) {
        std::fputs("windows_screen_shot: could not grab or save the window\n", stderr);
        return 1;
    }
    return 0;
}
