// halvex-gallery OUT_DIR: renders every registered scene to OUT_DIR/<name>.png, offscreen, with
// the application's fonts and style sheet, and prints how many pictures it wrote.
#include "gallery.hpp"
#include "ui/fonts.hpp"
#include "ui/theme.hpp"

#include <QApplication>
#include <QDir>
#include <exception>
#include <iostream>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc != 2) {
        std::cerr << "usage: halvex-gallery OUT_DIR\n";
        return 2;
    }
    halvex::ui::install_fonts();
    app.setStyleSheet(halvex::ui::STYLESHEET);

    const QString folder = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(folder)) {
        std::cerr << "halvex-gallery: cannot create " << argv[1] << '\n';
        return 1;
    }
    halvex::gallery::Shooter shooter{QDir(folder)};
    int failed = 0;
    for (const auto& [area, scene] : halvex::gallery::scenes()) {
        try {
            scene(shooter);
        } catch (const std::exception& error) {
            std::cerr << "halvex-gallery: scene of " << area << " failed: " << error.what() << '\n';
            ++failed;
        }
    }
    std::cout << shooter.written() << " pictures in " << argv[1] << '\n';
    return failed == 0 ? 0 : 1;
}
