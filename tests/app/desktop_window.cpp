/*
 * Builds a controller and a window over it for a test, and reads back what a user would see: icon
 * pixels, dialog and balloon texts, table cells. SetUp points the environment at the fixture's own
 * folders before make constructs anything, and TearDown destroys the window before the controller.
 * The readers inspect live widgets and keep no copy between calls, so each answer holds only for
 * the moment of the call.
 */
#include "desktop_window.hpp"

#include "logging/setup.hpp"
#include "ui/pages/dashboard_page.hpp"
#include "ui/theme.hpp"
#include "ui/tray_icon.hpp"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QTableWidget>
#include <QTimer>
#include <cstdlib>

namespace halvex::test {

QColor dot_color(const QIcon& icon) {
    // One size serves both the drawing and icon_dot; with two different sizes the sampled pixel
    // could miss the dot.
    constexpr int size = 64;
    const QImage image = icon.pixmap(size, size).toImage();
    return image.pixelColor(ui::icon_dot(size).centre.toPoint());
}

// A dialog run with exec() blocks `action` in a nested event loop, which still fires this timer.
// The tick reads the dialog and rejects it, so `action` can go on; a second dialog is met by a
// later tick and adds a second entry.
std::vector<SeenDialog> closing_dialogs(const std::function<void()>& action) {
    std::vector<SeenDialog> seen;
    QTimer timer;
    timer.setInterval(20);
    QObject::connect(&timer, &QTimer::timeout, [&seen] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || !dialog->isVisible()) {
            return;
        }
        SeenDialog entry{dialog->windowTitle(), {}};
        for (const QLabel* label : dialog->findChildren<QLabel*>()) {
            if (!label->text().isEmpty()) {
                entry.labels << label->text();
            }
        }
        seen.push_back(entry);
        dialog->reject();
    });
    timer.start();
    action();
    timer.stop();
    return seen;
}

namespace {
std::vector<QWidget*> balloons() {
    std::vector<QWidget*> found;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        // QBalloonTip is private to Qt, so it is recognised by its class name instead of a cast.
        if (widget->isVisible() && QByteArray(widget->metaObject()->className()) == "QBalloonTip") {
            found.push_back(widget);
        }
    }
    return found;
}
} // namespace

QStringList balloon_texts() {
    QStringList texts;
    for (QWidget* balloon : balloons()) {
        QStringList parts;
        for (const QLabel* label : balloon->findChildren<QLabel*>()) {
            if (!label->text().isEmpty()) {
                parts << label->text();
            }
        }
        // A balloon with the labels "A" and "B" gives the single text "A|B".
        texts << parts.join(QLatin1Char('|'));
    }
    return texts;
}

void close_balloons() {
    for (QWidget* balloon : balloons()) {
        balloon->close();
    }
}

void DesktopWindowTest::SetUp() {
    ::setenv("LOCALAPPDATA", data_.path().c_str(), 1);
    ::setenv("SystemRoot", root_.path().c_str(), 1);
}

// The window holds a reference to the controller and must go first. The controller is null when a
// test never called make. Logging ends last, after the objects that might still write to it.
void DesktopWindowTest::TearDown() {
    close_balloons();
    window.reset();
    if (controller) {
        controller->shutdown();
    }
    controller.reset();
    shutdown_logging();
}

// Meant for one call per test: a second would destroy the controller while the earlier window
// still refers to it.
void DesktopWindowTest::make(const AppConfig& config) {
    controller = std::make_unique<ui::EngineController>(config);
    window = std::make_unique<ui::MainWindow>(*controller);
}

void DesktopWindowTest::make(const AppConfig& config, ui::AdapterFactory adapters) {
    controller = std::make_unique<ui::EngineController>(config, std::move(adapters));
    window = std::make_unique<ui::MainWindow>(*controller);
}

AppConfig DesktopWindowTest::configured(const std::string& name) {
    AppConfig config;
    config.profile.name = name;
    config.profile.host = "127.0.0.1";
    config.profile.port = 3390;
    return config;
}

std::vector<std::pair<QString, QString>> DesktopWindowTest::log_rows() const {
    if (!window->isVisible()) {
        window->show_window();
    }
    QApplication::processEvents(); // the first lines of a burst
    return drawn_rows();
}

// Answers null when the menu has no action of that name.
QAction* DesktopWindowTest::tray_action(const char* name) const {
    return tray()->contextMenu()->findChild<QAction*>(QString::fromLatin1(name));
}

std::vector<std::pair<QString, QString>> DesktopWindowTest::drawn_rows() const {
    std::vector<std::pair<QString, QString>> rows;
    const QTableWidget* table = part<QTableWidget>("log-table");
    for (int row = 0; row < table->rowCount(); ++row) {
        // Columns 2 and 3 hold title and detail; both cells need an item, since item() gives null
        // for an unset one.
        rows.emplace_back(table->item(row, 2)->text(), table->item(row, 3)->text());
    }
    return rows;
}

} // namespace halvex::test
