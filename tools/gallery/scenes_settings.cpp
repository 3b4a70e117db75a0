// Settings scenes: the page on its own at the smallest usual window and at a large screen's,
// and the whole window showing it at the smallest, the default and a large screen's size, where
// a wide window must not stretch the fields across the screen and the buttons must be in view.
// Run with QT_SCALE_FACTOR=1.5 for the pictures at 150 % (named "…@150").
#include "config.hpp"
#include "gallery.hpp"
#include "ui/controller.hpp"
#include "ui/main_window.hpp"
#include "ui/named_child.hpp"
#include "ui/pages/settings_page.hpp"

#include <QApplication>
#include <QListWidget>
#include <QTemporaryDir>
#include <stdexcept>

namespace halvex::gallery {
namespace {

using namespace halvex::ui;

const QSize SMALL(1100, 650);
const QSize DEFAULT(1560, 960);
const QSize LARGE(1920, 1080);

// "1100x650", with "@150" at a scale of 150 %.
QString size_name(QSize size) {
    const double scale = qApp->devicePixelRatio();
    const QString suffix =
        scale != 1.0 ? QStringLiteral("@%1").arg(qRound(scale * 100.0)) : QString();
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height()) + suffix;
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

        // As a page of the window: at the stack's size, scrolling its settings itself.
        for (const QSize size : {SMALL, LARGE}) {
            shooter.shoot(page, QStringLiteral("settings_page_%1").arg(size_name(size)), size);
        }
    }
    {
        EngineController controller(config);
        MainWindow window(controller);
        named_child<QListWidget>(window, QStringLiteral("nav"))->setCurrentRow(4);
        for (const QSize size : {SMALL, DEFAULT, LARGE}) {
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
