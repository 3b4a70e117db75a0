// The desktop application with the FreeRDP family through one outage of a real xrdp server
// (freerdp-desktop-outage.sh runs it in the server's network namespace, with a keyring): the
// password goes into the keyring through the connections page, Halvex opens FreeRDP, the server
// stops and comes back, Halvex relaunches FreeRDP and confirms the new session. The window and
// the whole screen (FreeRDP's window too) are pictured at each step.
#include "adapters/freerdp/client_processes.hpp"
#include "client_family.hpp"
#include "desktop_window.hpp"
#include "ui/pages/connections_page.hpp"
#include "ui/pages/dashboard_page.hpp"

#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTableWidget>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

namespace halvex::test {
namespace {

using namespace std::chrono_literals;

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::string first_line(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// One of the fixture's outages or mends.
void server(const std::string& command) {
    const std::string line = "bash '" + env("HALVEX_XRDP_SERVER") + "' " + command + " '" +
                             env("HALVEX_XRDP_STATE") + "'";
    ASSERT_EQ(std::system(line.c_str()), 0) << line;
}

// The window, and the whole screen with FreeRDP's window on it ("<name>_screen").
void save_screen(QWidget& window, const QString& name) {
    save_shot(window, name);
    const auto path = save_shot(window, name + QStringLiteral("_screen"));
    QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromStdString(path.string()));
}

std::vector<pid_t> freerdp_clients() {
    std::vector<pid_t> pids;
    for (const auto& client : freerdp::list_client_processes()) {
        pids.push_back(static_cast<pid_t>(client.pid));
    }
    return pids;
}

class FreeRdpDesktopOutage : public DesktopWindowTest {
protected:
    void TearDown() override {
        // The clients Halvex opened in this namespace end with the test.
        const auto family = client_adapters(controller->config(), false);
        for (const auto& client : freerdp::list_client_processes()) {
            family.launcher->close(client.pid, client.create_time, 0.0);
        }
        DesktopWindowTest::TearDown();
    }

    std::optional<EngineStatus> status() const {
        const auto s = controller->last_status();
        return s ? std::optional<EngineStatus>(*s) : std::nullopt;
    }
    bool connected() const {
        const auto s = status();
        return s && s->health.state == HealthState::CONNECTED && s->phase == Phase::MONITORING;
    }
};

TEST_F(FreeRdpDesktopOutage, TheKeyringsPasswordLogsOnAgainAfterTheServerCameBack) {
    const std::string state = env("HALVEX_XRDP_STATE");
    ASSERT_FALSE(state.empty()) << "run through freerdp-desktop-outage.sh";
    clear_shots("freerdp_desktop_");
    AppConfig config;
    config.profile.name = "Máy chủ xrdp";
    config.profile.host = "127.0.0.1";
    config.profile.port = 3389;
    config.profile.username = first_line(std::filesystem::path(state) / "user");
    config.profile.client = std::string(CLIENT_FREERDP);
    // The certificate of the first connection is trusted, as the page's hint advises.
    config.profile.freerdp_options = "/cert:tofu";
    config.save();
    make(AppConfig::load());
    window->resize(1240, 780);
    window->show_initial();
    ASSERT_TRUE(wait_until([&] { return window->isVisible(); }));

    // The password, typed into the connections page, goes into the keyring.
    part<QListWidget>("nav")->setCurrentRow(1);
    auto* page = part<ui::ConnectionsPage>("connections-page");
    ui::named_child<QLineEdit>(*page, QStringLiteral("keyring-password"))
        ->setText(QString::fromStdString(env("HALVEX_XRDP_PASSWORD")));
    ui::named_child<QPushButton>(*page, QStringLiteral("store-password"))->click();
    const auto* credential = ui::named_child<QLabel>(*page, QStringLiteral("credential-line"));
    ASSERT_TRUE(credential->text().startsWith(QStringLiteral("✔")))
        << credential->text().toStdString();
    // Scrolled to the password, as the user sees it after the click.
    for (QWidget* up = page->parentWidget(); up != nullptr; up = up->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(up)) {
            area->ensureWidgetVisible(
                ui::named_child<QLabel>(*page, QStringLiteral("password-where")));
            break;
        }
    }
    pump(300ms);
    save_shot(*window, "freerdp_desktop_1_password_saved");

    // Halvex opens FreeRDP, which logs on with the keyring's password.
    part<QListWidget>("nav")->setCurrentRow(0);
    controller->start_engine(true);
    Q_EMIT part<ui::DashboardPage>("dashboard-page")->open_rdp();
    ASSERT_TRUE(wait_until([&] { return connected(); }, 60s)) << "never logged on";
    const auto first = freerdp_clients();
    ASSERT_EQ(first.size(), 1u);
    pump(1s);
    save_screen(*window, "freerdp_desktop_2_connected");

    // Asked again, it raises the running client instead of opening a second session.
    Q_EMIT part<ui::DashboardPage>("dashboard-page")->open_rdp();
    pump(500ms);
    EXPECT_EQ(freerdp_clients(), first);

    // The server stops (its session ends with it) and comes back a little later.
    server("server-stop");
    ASSERT_TRUE(wait_until([&] { return !connected(); }, 30s));
    pump(2s);
    save_screen(*window, "freerdp_desktop_3_outage");
    server("server-start");
    ASSERT_TRUE(wait_until([&] { return connected() && freerdp_clients() != first; }, 120s))
        << "not relaunched and confirmed";
    EXPECT_EQ(freerdp_clients().size(), 1u);
    pump(1s);
    save_screen(*window, "freerdp_desktop_4_restored");

    // Nothing Halvex keeps holds the password: its configuration, its log, FreeRDP's logs.
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(data_dir())) {
        if (entry.is_regular_file()) {
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string text{std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>()};
            EXPECT_EQ(text.find(env("HALVEX_XRDP_PASSWORD")), std::string::npos) << entry.path();
            ++files;
        }
    }
    EXPECT_GE(files, 3u) << "the configuration, the history and a FreeRDP log at least";

    // The user read it in the live log, in Vietnamese.
    const auto* table = part<QTableWidget>("log-table");
    QStringList details;
    for (int row = 0; row < table->rowCount(); ++row) {
        details << table->item(row, 3)->text();
    }
    EXPECT_TRUE(details.contains("Đã kết nối lại Remote Desktop (Halvex tự mở lại)."))
        << details.join(QLatin1Char('\n')).toStdString();
}

} // namespace
} // namespace halvex::test
