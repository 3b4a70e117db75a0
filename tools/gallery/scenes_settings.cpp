// Settings scenes: the page on its own, hosted the way the main window hosts it at the smallest
// usual window and at a large screen's, and the whole window showing it at both sizes, where a
// wide window must not stretch the fields or the content across the screen.
#include "config.hpp"
#include "gallery.hpp"
#include "ui/controller.hpp"
#include "ui/main_window.hpp"
#include "ui/named_child.hpp"
#include "ui/pages/settings_page.hpp"

#include <QApplication>
#include <QFrame>
#include <QListWidget>
#include <QScrollArea>
#include <QTemporaryDir>
#include <stdexcept>

namespace halvex::gallery {
namespace {

using namespace halvex::ui;

const QSize SMALL(1100, 650);
const QSize LARGE(1920, 1080);

QString size_name(QSize size) {
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

AppConfig sample_config() {
    AppConfig config;
    config.profile.name = "Văn phòng";
    config.profile.host = "rdp.congty.vn";
    config.settings.retry_delays_s = {5, 10, 20, 30, 60, 120};
    config.settings.retry_max_delay_s = 120;
    return config;
}

void settings_scenes(Shooter& shooter) {
    // The auto-start entry and the controller's history: a scratch stand-in root and data folder.
    QTemporaryDir scratch;
    if (!scratch.isValid()) {
        throw std::runtime_error("no scratch folder");
    }
    const QByteArray saved_data = qgetenv("LOCALAPPDATA");
    const QByteArray saved_root = qgetenv("SystemRoot");
    qputenv("LOCALAPPDATA", scratch.filePath("data").toUtf8());
    qputenv("SystemRoot", scratch.filePath("Windows").toUtf8());
    const AppConfig config = sample_config();
    {
        SettingsPage page;
        page.load(config);
        shooter.shoot(page, QStringLiteral("settings_page"), QSize(900, 960));

        // As a page of the window: in a frameless scroll area that resizes it.
        QScrollArea area;
        area.setFrameShape(QFrame::NoFrame);
        area.setWidgetResizable(true);
        area.setWidget(&page);
        for (const QSize size : {SMALL, LARGE}) {
            shooter.shoot(area, QStringLiteral("settings_page_%1").arg(size_name(size)), size);
        }
        area.takeWidget();
    }
    {
        EngineController controller(config);
        MainWindow window(controller);
        named_child<QListWidget>(window, QStringLiteral("nav"))->setCurrentRow(4);
        for (const QSize size : {SMALL, LARGE}) {
            shooter.shoot(window, QStringLiteral("settings_window_%1").arg(size_name(size)), size);
        }
        controller.shutdown();
    }
    qputenv("LOCALAPPDATA", saved_data);
    qputenv("SystemRoot", saved_root);
}

const Registrar settings_registrar("settings", settings_scenes);

} // namespace
} // namespace halvex::gallery
