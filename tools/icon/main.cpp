// halvex-icon OUT.ico: draws the application symbol at every ICO size into OUT.ico. Run by the
// build to give the desktop executable its icon.
#include "ui/theme.hpp"

#include <QGuiApplication>
#include <exception>
#include <iostream>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::cerr << "usage: halvex-icon OUT.ico\n";
        return 2;
    }
    try {
        halvex::ui::write_ico(QString::fromLocal8Bit(argv[1]));
    } catch (const std::exception& error) {
        std::cerr << "halvex-icon: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
