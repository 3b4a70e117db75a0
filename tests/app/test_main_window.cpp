// The main window and its tray icon on a real display with a tray host.
#include "core/rdp_events.hpp"
#include "desktop_window.hpp"
#include "engine_fakes.hpp"
#include "platform/standin/hooks.hpp"
#include "storage/database.hpp"
#include "ui/live_log.hpp"
#include "ui/pages/connections_page.hpp"
#include "ui/pages/dashboard_page.hpp"
#include "ui/pages/settings_page.hpp"
#include "ui/pages/setup_card.hpp"
#include "ui/texts.hpp"
#include "ui/theme.hpp"
#include "ui/tray_icon.hpp"
#include "ui/widgets/flow_diagram.hpp"
#include "ui/widgets/pill.hpp"
#include "ui/widgets/stat_box.hpp"
#include "ui/widgets/status_tile.hpp"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <unistd.h>

namespace halvex::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::Pair;

// Builds a status by hand, so that a test can emit it through the controller's signals without
// running an engine. Whatever is not set here keeps its default, and the expected texts rely on
// that: a check without a result reads "?", and without a client the state DISCONNECTED counts as
// idle. The fixed time and port 3390 come back in the clock, the tooltip and the log lines.
EngineStatus status_of(HealthState state, Phase phase = Phase::MONITORING) {
    EngineStatus status;
    status.time = 1'700'000'000.0;
    status.server = "127.0.0.1:3390";
    status.phase = phase;
    status.health.state = state;
    return status;
}

using MainWindowTest = DesktopWindowTest;

// Two windows are looked at in turn, one with a server and one without. The TearDown() between
// them ends the first; gtest calls it once more after the body, so the fixture's TearDown() has to
// bear being called repeatedly. Other tests here that make several windows need the same.
TEST_F(MainWindowTest, TrayIsDockedWithItsFourEntries) {
    ASSERT_TRUE(wait_until([] { return QSystemTrayIcon::isSystemTrayAvailable(); }));
    // Lists what a user would see in the menu: hidden actions are left out, and a separator reads
    // "---". It asks tray() anew on each call, so the same lambda serves the second window after
    // the first has gone.
    const auto entries = [this] {
        QStringList shown;
        for (const QAction* action : tray()->contextMenu()->actions()) {
            if (action->isVisible()) {
                shown << (action->isSeparator() ? QStringLiteral("---") : action->text());
            }
        }
        return shown;
    };
    make(configured());
    ASSERT_TRUE(tray()->isVisible());
    // isVisible() above only says that the icon was asked to show. A valid geometry comes later,
    // once the tray host has given it a place, hence the wait.
    EXPECT_TRUE(wait_until([&] { return tray()->geometry().isValid(); }))
        << "the tray host docked the icon";
    EXPECT_EQ(tray()->toolTip(), "Halvex");
    EXPECT_EQ(dot_color(tray()->icon()), QColor(ui::GRAY));
    EXPECT_EQ(entries(), QStringList({"Mở bảng điều khiển", "Kết nối lại ngay", "Tạm dừng giám sát",
                                      "---", "Thoát Halvex"}));
    TearDown();

    // A first run, with no server: what to do, and only what can be done.
    make();
    EXPECT_EQ(tray()->toolTip(), "Halvex\nChưa có máy chủ: mở Halvex để thiết lập");
    EXPECT_EQ(entries(), QStringList({"Mở bảng điều khiển", "---", "Thoát Halvex"}));

    // "Open" brings the hidden window up.
    EXPECT_FALSE(window->isVisible());
    // The window was made but not shown until here, so its becoming visible can only come from
    // this entry.
    tray_action("tray-open")->trigger();
    EXPECT_TRUE(wait_until([&] { return window->isVisible(); }));
}

// What a first run shows in the tray (pictured with its menu and tooltip), and the window in
// its first moments with a server set, before the engine's first status.
TEST_F(MainWindowTest, AFirstRunAndAFirstSecondAsTheUserSeesThem) {
    ASSERT_TRUE(wait_until([] { return QSystemTrayIcon::isSystemTrayAvailable(); }));
    make();
    ASSERT_TRUE(wait_until([&] { return tray()->geometry().isValid(); }));
    const QRect icon = tray()->geometry();
    QMenu* menu = tray()->contextMenu();
    // popup() returns at once; exec() would keep the test inside the menu's own event loop until
    // the menu closed, and no picture could be taken.
    menu->popup(icon.bottomLeft());
    ASSERT_TRUE(wait_until([&] { return menu->isVisible(); }));
    // Visible does not yet mean painted: the loop runs a little longer so that the picture holds
    // the drawn menu.
    pump(std::chrono::milliseconds(200));
    save_shot(*menu, "tray_first_run_menu");
    menu->hide();
    // No mouse pointer rests on the icon here, so the tooltip is put up by hand with the text the
    // tray icon carries.
    QToolTip::showText(icon.center(), tray()->toolTip());
    ASSERT_TRUE(wait_until([] { return QToolTip::isVisible(); }));
    EXPECT_EQ(QToolTip::text(), "Halvex\nChưa có máy chủ: mở Halvex để thiết lập");
    // The tray's corner of the screen with the icon and its tooltip.
    QScreen* screen = QGuiApplication::primaryScreen();
    // The rectangle has the icon in its middle across, with 80 pixels above its centre and 120
    // below, and is then cut to the screen. With the icon's centre at (1900, 1060) on a 1920x1080
    // screen it starts at (1580, 980), and 340x100 pixels of the 640x200 remain.
    const QRect corner =
        QRect(icon.center() - QPoint(320, 80), QSize(640, 200)).intersected(screen->geometry());
    // The menu's shot is wanted for the path it returns; the grab below writes over that file. The
    // icon and its tooltip are windows of their own, so a picture of a single widget could not
    // hold both, and the screen itself is grabbed.
    const auto path = save_shot(*menu, "tray_first_run_tooltip"); // the place, then the picture
    pump(std::chrono::milliseconds(100));                         // the tooltip drawn
    screen->grabWindow(0, corner.x(), corner.y(), corner.width(), corner.height())
        .save(QString::fromStdString(path.string()));
    QToolTip::hideText();
    TearDown();

    make(configured());
    // No engine is started in this half, so no status arrives and the window stays in its starting
    // state for as long as the checks need.
    window->show_initial();
    ASSERT_TRUE(wait_until([&] { return window->isVisible(); }));
    pump(std::chrono::milliseconds(100));
    save_shot(*window, "main_window_first_second");
    EXPECT_EQ(part<QLabel>("explanation-label")->text(), "Đang khởi động giám sát…");
    EXPECT_EQ(side_monitor()->text(), "●  Giám sát: Khởi động…");
    // findChildren() goes down through all levels of the page, so a button inside a card counts
    // too. Labels are trimmed first because some begin with a space, as " Bắt đầu giám sát" does,
    // and a label of nothing but spaces would be empty to the user.
    for (const QPushButton* button : part("dashboard-page")->findChildren<QPushButton*>()) {
        if (button->isVisible()) {
            EXPECT_FALSE(button->text().trimmed().isEmpty()) << button->objectName().toStdString();
        }
    }
}

// No server is configured here: hiding to the tray depends on the setting alone, whose default is
// on. The database still being there afterwards shows that closing the window did not shut the
// controller down.
TEST_F(MainWindowTest, ClosingHidesToTheTrayWithTheHintOnlyOnce) {
    make();
    window->show_initial();
    ASSERT_TRUE(wait_until([&] { return window->isVisible(); }));

    window->close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(tray()->isVisible());
    EXPECT_TRUE(controller->db()) << "still running in the background";
    // The balloon is looked at as something the tray host shows, so it appears some time after
    // close() returns. Each text reads "title|body".
    EXPECT_TRUE(wait_until([] { return !balloon_texts().isEmpty(); }));
    EXPECT_THAT(balloon_texts(),
                ElementsAre("Halvex|Vẫn đang giám sát ở chế độ nền. Chuột phải biểu tượng ở khay "
                            "để thoát."));
    // The first balloon is taken away so that one found after the second close could only be a new
    // one.
    close_balloons();

    window->show_window();
    ASSERT_TRUE(wait_until([&] { return window->isVisible(); }));
    window->close();
    EXPECT_FALSE(window->isVisible());
    // That something does not appear cannot be waited for, so the loop runs for a fixed time in
    // which a second balloon would have come up.
    pump(300ms);
    EXPECT_TRUE(balloon_texts().isEmpty()) << "the hint shows once per run";
}

TEST_F(MainWindowTest, ClosingQuitsWhenMinimisingToTheTrayIsOff) {
    // The other half of the rule above: with the setting off, the same close() ends the
    // application. The tray icon goes, the hint about running on is not given, and the history is
    // closed.
    AppConfig config;
    config.settings.minimize_to_tray = false;
    make(config);
    window->show_initial();
    ASSERT_TRUE(wait_until([&] { return window->isVisible(); }));
    window->close();
    EXPECT_FALSE(tray()->isVisible());
    EXPECT_FALSE(window->tray_hint_shown());
    // The controller still hands out its database object after the shutdown, but that object is
    // closed, so a query throws instead of giving figures.
    EXPECT_THROW(controller->db()->day_stats(0.0), std::exception) << "the history is closed";
}

TEST_F(MainWindowTest, QuittingFromTheTrayEndsTheEventLoop) {
    make(configured());
    controller->start_engine(false);
    ASSERT_TRUE(controller->running());
    // Quitting has effect only while the event loop runs, so the click is queued here and
    // delivered on the first turn of exec(). Triggered directly before exec(), it would be lost
    // and the test would hang. The window as context drops the call should the window be gone by
    // then.
    QTimer::singleShot(0, window.get(), [&] { tray_action("tray-quit")->trigger(); });
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_FALSE(tray()->isVisible());
    EXPECT_FALSE(controller->running());
    EXPECT_THROW(controller->db()->day_stats(0.0), std::exception) << "the history is closed";
}

TEST_F(MainWindowTest, SidebarIsCompactBelow1440Pixels) {
    make();
    window->show_initial();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_GE(area.width(), 1600) << "the fixture's screen is large";
    // The preferred size is 1560x960, with the height held 60 pixels below what the screen offers.
    // An available height of 1080 gives min(960, 1020) = 960; one of 900 would give 840. The width
    // needs no such limit here, as the assertion above demands at least 1600.
    EXPECT_TRUE(wait_until([&] {
        return window->size() == QSize(1560, std::min(960, area.height() - 60));
    })) << "first shown at its preferred size";
    EXPECT_FALSE(window->isMaximized());
    struct Case {
        int width;
        bool compact;
    };
    // 1439 and 1440 are the two sides of the limit. The return to 1439 checks that the wide
    // sidebar folds up again, which a single pass from narrow to wide would leave untested.
    for (const Case c : {Case{1439, true}, Case{1440, false}, Case{1439, true}}) {
        window->resize(c.width, 800);
        ASSERT_TRUE(wait_until([&] { return window->width() == c.width; })) << c.width;
        EXPECT_EQ(window->compact(), c.compact) << c.width;
        EXPECT_EQ(part<QFrame>("sidebar")->width(),
                  c.compact ? ui::SIDEBAR_COMPACT : ui::SIDEBAR_WIDE);
        EXPECT_EQ(part<QLabel>("brand-mark")->isVisible(), c.compact);
        EXPECT_EQ(part<QLabel>("brand-card")->isVisible(), !c.compact);
        EXPECT_EQ(part("brand-text")->isVisible(), !c.compact);
        EXPECT_EQ(side_autostart()->isVisible(), !c.compact);
        // In the compact form the words leave the label and are left to the tooltip. The
        // navigation keeps its tooltip in both forms, while the monitoring pill has one only when
        // its text has shrunk to the dot.
        EXPECT_EQ(part<QListWidget>("nav")->item(1)->text(), c.compact ? "" : "  Kết nối");
        EXPECT_EQ(part<QListWidget>("nav")->item(1)->toolTip(), "Kết nối");
        EXPECT_EQ(side_monitor()->text(), c.compact ? "●" : "●  Giám sát: Đã dừng");
        EXPECT_EQ(side_monitor()->toolTip(), c.compact ? "Giám sát: Đã dừng" : "");
        save_shot(*window, c.compact ? "main_window_1439" : "main_window_1440");
    }
    EXPECT_EQ(side_autostart()->text(), "Tự khởi động cùng Windows: Tắt");
}

TEST_F(MainWindowTest, CommandsWhileUnconfiguredOnlySelectTheDashboard) {
    // A host made of blanks counts as no server, just like an empty one.
    for (const std::string host : {"", "   "}) {
        AppConfig config;
        config.profile.host = host;
        make(config);
        // The window is never shown in this test, so isVisible() would be false for the card in
        // any case. isVisibleTo() asks whether the card would be seen if the window were.
        EXPECT_TRUE(part<ui::SetupCard>("setup-card")->isVisibleTo(window.get()))
            << "'" << host << "'";
        for (const auto& send :
             std::vector<std::function<void()>>{[&] {
                                                    Q_EMIT part<ui::DashboardPage>("dashboard-page")
                                                        ->command(EngineCommand::START);
                                                },
                                                [&] { tray_action("tray-reconnect")->trigger(); },
                                                [&] { tray_action("tray-pause")->trigger(); }}) {
            // Another page is selected before each command, since a jump to the dashboard could
            // not be noticed from the dashboard itself.
            part<QListWidget>("nav")->setCurrentRow(3);
            send();
            EXPECT_EQ(part<QListWidget>("nav")->currentRow(), 0);
            EXPECT_EQ(part<QStackedWidget>("page-stack")->currentIndex(), 0);
        }
        EXPECT_TRUE(log_rows().empty()) << "nothing logged";
        EXPECT_FALSE(controller->has_engine()) << "nothing sent";
        TearDown();
    }
}

// No engine exists when the entry is clicked: the command has to create one. Rows are listed
// newest first, so the command's own line, the oldest, is at the back.
TEST_F(MainWindowTest, TrayPauseBeforeAnyStatusSendsPause) {
    make(configured());
    EXPECT_EQ(tray_action("tray-pause")->text(), "Tạm dừng giám sát");
    tray_action("tray-pause")->trigger();
    EXPECT_TRUE(controller->has_engine());
    // The engine's first lines may follow it.
    const auto rows = log_rows();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back(), std::make_pair(QStringLiteral("Tạm dừng giám sát"),
                                          QStringLiteral("Thao tác của bạn")));
}

TEST_F(MainWindowTest, TrayPauseEntryFollowsThePhaseAndResumesAStoppedEngine) {
    AppConfig config = configured();
    // A short tick lets the engine report its phase soon; the entry's text changes only when such
    // a status arrives.
    config.settings.tick_interval_s = 0.5;
    make(config);
    controller->start_engine(false);
    ASSERT_TRUE(wait_until([&] {
        return tray_action("tray-pause")->text() == "Tiếp tục giám sát";
    })) << "stopped";
    // The same entry sends a different command by phase: here, with the engine stopped, its click
    // is logged as a start and not as a pause. Read right after the click, that line is still the
    // newest, so it is looked for at the front.
    tray_action("tray-pause")->trigger();
    EXPECT_THAT(log_rows().front(), Pair("Bắt đầu giám sát", "Thao tác của bạn"));
    EXPECT_TRUE(wait_until([&] {
        return tray_action("tray-pause")->text() == "Tạm dừng giám sát";
    })) << "monitoring";
}

TEST_F(MainWindowTest, TrayClickOrDoubleClickShowsTheWindow) {
    make();
    // A right click opens the menu and a middle click means nothing, so neither may bring up the
    // window. The pause gives a wrongly shown window time to appear.
    Q_EMIT tray()->activated(QSystemTrayIcon::Context);
    Q_EMIT tray()->activated(QSystemTrayIcon::MiddleClick);
    pump(200ms);
    EXPECT_FALSE(window->isVisible());
    for (const auto reason : {QSystemTrayIcon::Trigger, QSystemTrayIcon::DoubleClick}) {
        Q_EMIT tray()->activated(reason);
        EXPECT_TRUE(wait_until([&] { return window->isVisible(); })) << reason;
        // Hidden again so that the second reason also starts from an invisible window and has
        // something to prove.
        window->hide();
    }
}

TEST_F(MainWindowTest, SavingAndClearingHistoryConfirmInTheStatusBar) {
    make(configured());
    AppConfig changed = configured();
    changed.settings.native_grace_s = 90;
    Q_EMIT part<ui::SettingsPage>("settings-page")->save_requested(changed.settings, true, false);
    // The whole configuration is compared, so the save must also have left the profile as it was.
    // The signal is handled before Q_EMIT returns, which is why nothing is waited for.
    EXPECT_EQ(controller->config(), changed);
    EXPECT_EQ(window->statusBar()->currentMessage(), "Đã lưu cài đặt");

    // Puts at least one line into the log, so that the empty table after the clearing means
    // something. An unknown text will do, as only its presence is checked.
    Q_EMIT controller->notify("Something else");
    ASSERT_FALSE(log_rows().empty());
    Q_EMIT part<ui::SettingsPage>("settings-page")->clear_history_requested();
    EXPECT_TRUE(drawn_rows().empty()) << "the engine's next lines may come later";
    EXPECT_EQ(window->statusBar()->currentMessage(), "Đã xóa lịch sử và thống kê");
}

// Engines over fakes: nothing but the connections page's certificate check reaches the network.
ui::AdapterFactory fake_adapters() {
    return [](const AppConfig&) {
        // Each call makes new fakes, so an engine started later shares no state with the one
        // before it. The last member is left at its default.
        return ui::EngineAdapters{std::make_shared<FakeEventSource>(),
                                  std::make_shared<FakeProcesses>(),
                                  std::make_shared<FakeNetwork>(),
                                  std::make_shared<FakeLauncher>(),
                                  {}};
    };
}

// A save fetches the server's certificate once, and only when the host or port changed; the
// first showing of the configuration fetches it once.
TEST_F(MainWindowTest, ASaveFetchesTheCertificateOnlyForAnotherServer) {
    // Counts the connections each fetch opens ("address:port"), and ends each at once.
    QStringList fetches;
    // Declared after `fetches` and therefore destroyed before it: the handlers below keep a
    // reference to the list and must not outlive it.
    std::vector<std::unique_ptr<QTcpServer>> servers;
    for (int i = 0; i < 2; ++i) {
        auto server = std::make_unique<QTcpServer>();
        ASSERT_TRUE(server->listen(QHostAddress::AnyIPv4));
        QTcpServer* const s = server.get();
        QObject::connect(s, &QTcpServer::newConnection, s, [s, &fetches] {
            while (QTcpSocket* socket = s->nextPendingConnection()) {
                fetches << QStringLiteral("%1:%2")
                               .arg(QHostAddress(socket->localAddress().toIPv4Address()).toString())
                               .arg(socket->localPort());
                // Ending the connection at once makes the fetch fail quickly, without a
                // certificate. The number of fetches matters here, not their result.
                socket->close();
                socket->deleteLater();
            }
        });
        servers.push_back(std::move(server));
    }
    const int a = servers[0]->serverPort();
    const int b = servers[1]->serverPort();
    AppConfig config = configured();
    config.profile.port = a;
    make(config, fake_adapters());
    ui::ConnectionsPage* page = part<ui::ConnectionsPage>("connections-page");
    // Waits for the running checks to end and then a little longer, so that a fetch too many,
    // started late, is still counted. It returns a copy of the list as it stands.
    const auto settled = [&] {
        EXPECT_TRUE(wait_until([&] { return page->checks_running() == 0; }));
        pump(300ms);
        return fetches;
    };
    const auto at = [](const char* host, int port) {
        return QStringLiteral("%1:%2").arg(QLatin1String(host)).arg(port);
    };
    ASSERT_EQ(settled().join(' ').toStdString(), at("127.0.0.1", a).toStdString())
        << "the first showing";

    // The cases run in this order on one window, each on top of the configuration the one before
    // it saved. That is why the host case expects port b: the port case has already moved there.
    // An empty `added` means the save must open no connection.
    const struct {
        const char* what;
        std::function<void()> edit;
        QStringList added;
    } cases[] = {
        {"profile name", [&] { part<QLineEdit>("profile-name")->setText("Nhà"); }, {}},
        {"nothing", [] {}, {}},
        {"settings",
         [&] {
             part<QDoubleSpinBox>("native-grace")->setValue(90);
             part<QPushButton>("save-settings")->click();
         },
         {}},
        {"port", [&] { part<QSpinBox>("profile-port")->setValue(b); }, {at("127.0.0.1", b)}},
        {"host",
         [&] { part<QLineEdit>("profile-host")->setText("127.0.0.2"); },
         {at("127.0.0.2", b)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QStringList before = fetches;
        c.edit();
        // The settings case has already saved once through its own button, so with this click it
        // covers two saves without a fetch.
        part<QPushButton>("save-profile")->click();
        EXPECT_EQ(settled().mid(before.size()).join(' ').toStdString(),
                  c.added.join(' ').toStdString());
    }
    EXPECT_EQ(controller->config().profile.name, "Nhà");
    EXPECT_EQ(controller->config().profile.host, "127.0.0.2");
    EXPECT_EQ(controller->config().profile.port, b);
    EXPECT_EQ(controller->config().settings.native_grace_s, 90);
    EXPECT_EQ(page->certificate_server(), QStringLiteral("127.0.0.2:%1").arg(b));
}

// The set-up card is for a window without a server: with one configured it looks for nothing.
TEST_F(MainWindowTest, AConfiguredServerDetectsNoRecentServers) {
    platform::standin::write_event({.channel = std::string(CHANNEL),
                                    .event_id = EVT_CONNECTING,
                                    .time = 1'700'000'000.0,
                                    .pid = 4120,
                                    .activity_id = std::nullopt,
                                    .data = {{"Value", "recent.example.vn"}}});
    make(configured());
    const ui::SetupCard* configured_card = part<ui::SetupCard>("setup-card");
    const QString initial = ui::named_child<QLabel>(*configured_card, "setup-hint")->text();
    // The search takes place in the background. This page finding the one server proves that the
    // event can be read, and by then a search by the configured window would have had about the
    // same time to show its result.
    ui::DashboardPage unconfigured; // the control: this one looks
    EXPECT_TRUE(wait_until(
        [&] { return ui::named_child<QComboBox>(unconfigured, "setup-host")->count() == 1; }));
    pump(300ms);
    EXPECT_EQ(ui::named_child<QComboBox>(*configured_card, "setup-host")->count(), 0);
    EXPECT_EQ(ui::named_child<QLabel>(*configured_card, "setup-hint")->text(), initial);
}

// The auto-start entry cannot be written: the window says so, the settings are saved all the
// same, and the box shows the entry as it really is.
TEST_F(MainWindowTest, AnAutoStartFailureIsShownAndTheSettingsStillSaved) {
    make(configured());
    ASSERT_FALSE(part<QCheckBox>("autostart")->isChecked());
    // A registry that cannot be created: its folder would have to live inside a file.
    const auto blocker = root() / "file";
    // A path below a regular file cannot be created by any account. Taking away permissions
    // instead would not stop root, and the failure would not happen.
    std::ofstream(blocker) << "x";
    ::setenv("SystemRoot", (blocker / "Windows").c_str(), 1);
    part<QCheckBox>("autostart")->setChecked(true);
    part<QDoubleSpinBox>("native-grace")->setValue(90);
    // A message box keeps click() from returning until it is closed. closing_dialogs() runs the
    // action, closes what opens and reports the titles and labels it saw.
    const auto dialogs = closing_dialogs([&] { part<QPushButton>("save-settings")->click(); });
    ::setenv("SystemRoot", root().c_str(), 1);

    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].title, "Khởi động cùng Windows");
    EXPECT_TRUE(dialogs[0].labels.contains("Không thay đổi được mục khởi động"));
    EXPECT_EQ(controller->config().settings.native_grace_s, 90);
    EXPECT_EQ(AppConfig::load(), controller->config()) << "saved";
    // The tick set above is taken back, since the box has to follow the entry and not the wish.
    EXPECT_FALSE(part<QCheckBox>("autostart")->isChecked());
}

// The engine was running; a new one cannot read the client's event log for its replay. The
// header, the pill, the sidebar and the tray all say that monitoring could not start, which
// facility failed and what to try, never that the user stopped it; the live log says why, and
// the dashboard's button starts it again.
TEST_F(MainWindowTest, AFailedStartSaysSoWhereTheUserLooks) {
    // Only the reading of the whole history fails; everything else behaves like the ordinary fake.
    // The exception's text is followed through the window below, to the explanation and the log
    // line.
    struct BrokenHistory : FakeEventSource {
        std::vector<RdpEvent> read_all() override {
            throw std::runtime_error("event channel cannot be opened");
        }
    };
    int built = 0;
    auto adapters = [&built](const AppConfig&) {
        // The first engine built gets the broken history, later ones a working one:
        // start_engine(true) below makes number 1 and fails, and the click on the button at the
        // end makes number 2 and succeeds.
        std::shared_ptr<FakeEventSource> events =
            ++built == 1 ? std::make_shared<BrokenHistory>() : std::make_shared<FakeEventSource>();
        return ui::EngineAdapters{events,
                                  std::make_shared<FakeProcesses>(),
                                  std::make_shared<FakeNetwork>(),
                                  std::make_shared<FakeLauncher>(),
                                  {}};
    };
    AppConfig config = configured();
    config.settings.tick_interval_s = 0.5;
    make(config, adapters);
    window->show_initial();
    ASSERT_TRUE(wait_until([&] { return window->isVisible(); }));
    // No engine has been built so far. This status, emitted by hand, brings the window to look as
    // it does while monitoring runs, so that the change to the error can be seen everywhere.
    Q_EMIT controller->status_changed(status_of(HealthState::CONNECTED));
    ASSERT_EQ(side_monitor()->text(), "●  Giám sát: Đang chạy");
    ASSERT_EQ(tray_action("tray-pause")->text(), "Tạm dừng giám sát");

    controller->start_engine(true);
    // start_engine() itself returns normally: the history is read after that, and the failure
    // reaches the window through the event loop. Both the end of the engine and the changed texts
    // therefore need a wait.
    ASSERT_TRUE(wait_until([&] { return !controller->running(); }));
    ASSERT_TRUE(wait_until([&] { return side_monitor()->text() == "●  Giám sát: Lỗi khởi động"; }));
    EXPECT_TRUE(side_monitor()->styleSheet().contains(ui::RED));
    EXPECT_EQ(tray()->toolTip(), "Halvex — Không giám sát được\nKhông đọc được nhật ký sự kiện "
                                 "của Remote Desktop");
    // Both colours are read from icons in the same way, so the test does not depend on the exact
    // shade the drawn dot ends up with.
    EXPECT_EQ(dot_color(tray()->icon()), dot_color(ui::app_icon(HealthState::RECOVERY_FAILED)));
    EXPECT_EQ(tray_action("tray-pause")->text(), "Tiếp tục giám sát");
    const auto* pill = part<ui::Pill>("status-pill");
    EXPECT_TRUE(pill->text().endsWith("Không giám sát được"));
    EXPECT_TRUE(pill->styleSheet().contains(ui::RED));
    EXPECT_TRUE(part<QLabel>("monitoring-label")->text().contains("Giám sát: Lỗi khởi động"));
    const QString explanation = part<QLabel>("explanation-label")->text();
    EXPECT_TRUE(explanation.startsWith("Không bắt đầu được giám sát: Halvex không đọc được nhật "
                                       "ký sự kiện của Remote Desktop"))
        << explanation.toStdString();
    EXPECT_TRUE(explanation.contains("bấm “Bắt đầu giám sát” để thử lại"));
    EXPECT_TRUE(explanation.contains("(Lỗi: event channel cannot be opened)"));
    const auto* service = part<ui::StatusTile>("service-tile");
    EXPECT_EQ(service->value_text(), "—") << "nothing is being checked";
    EXPECT_EQ(part<ui::FlowDiagram>("flow-diagram")->active(), -1);
    EXPECT_EQ(part<QPushButton>("start-stop")->text(), " Bắt đầu giám sát");
    ASSERT_FALSE(log_rows().empty());
    EXPECT_EQ(log_rows().front(), std::make_pair(QStringLiteral("Không bắt đầu được giám sát"),
                                                 QStringLiteral("event channel cannot be opened")));

    // The error must not outlast its cause: the same button starts again, and the first status of
    // the working engine replaces the error in the sidebar and the tray.
    part<QPushButton>("start-stop")->click();
    EXPECT_TRUE(controller->running());
    EXPECT_TRUE(wait_until([&] { return side_monitor()->text() == "●  Giám sát: Đang chạy"; }));
    EXPECT_FALSE(tray()->toolTip().contains("Không giám sát được"));
}

// Settings that cannot start an engine: the header names them and says where to mend them.
TEST_F(MainWindowTest, SettingsThatCannotStartNameThePageToMendThem) {
    AppConfig config = configured();
    // make() accepts the value; it is refused when an engine is to be built from it. Unlike a
    // history that cannot be read, this is known before anything runs, so start_engine() throws to
    // its caller, and the texts already stand when it does.
    config.settings.retry_jitter = 1.5;
    make(config, fake_adapters());
    window->show_initial();
    ASSERT_TRUE(wait_until([&] { return window->isVisible(); }));
    EXPECT_THROW(controller->start_engine(true), std::invalid_argument);
    EXPECT_EQ(side_monitor()->text(), "●  Giám sát: Lỗi khởi động");
    EXPECT_EQ(tray()->toolTip(), "Halvex — Không giám sát được\nCài đặt chưa hợp lệ");
    const QString explanation = part<QLabel>("explanation-label")->text();
    EXPECT_TRUE(explanation.startsWith("Không bắt đầu được giám sát: cài đặt chưa hợp lệ ("))
        << explanation.toStdString();
    EXPECT_TRUE(explanation.endsWith("Hãy sửa trong trang “Cài đặt” rồi bấm “Lưu”."));
}

// The rows are gone once the delete committed; the compaction after it runs off the GUI thread
// and its failure (a full disk) is only logged: the window stays responsive meanwhile, the
// counters and day figures restart, and the user is told the history was cleared.
TEST_F(MainWindowTest, ClearingHistoryWithAFailingCompactionTellsTheTruth) {
    AppConfig config = configured();
    config.settings.tick_interval_s = 0.5;
    config.settings.safe_mode = true;
    make(config);
    controller->command(EngineCommand::START);
    controller->command(EngineCommand::RECONNECT);
    // An incident has to be counted first: the counters going back to zero would prove nothing if
    // they had never left it.
    ASSERT_TRUE(wait_until([&] {
        const auto last = controller->last_status();
        return last && last->stats.incidents == 1;
    }));
    ASSERT_FALSE(controller->db()->recent_transitions().empty());

    // Shared ownership, because the hook runs on another thread and may still use the flags when a
    // failed assertion has already ended this scope.
    auto entered = std::make_shared<StopFlag>();
    auto release = std::make_shared<StopFlag>();
    controller->db()->set_compaction_hook([entered, release] {
        entered->set();
        // Holds the compaction until the test lets it go, then makes it fail. The limit of 30
        // seconds ends the wait even if the test stops early and never sets the flag.
        release->wait_for(30.0);
        throw std::runtime_error("database or disk is full");
    });
    std::vector<SeenDialog> dialogs = closing_dialogs(
        [&] { Q_EMIT part<ui::SettingsPage>("settings-page")->clear_history_requested(); });
    // Nothing here waits for the compaction, which the hook is still holding back: the rows are
    // gone, the figures are at zero and the message stands as soon as the request returns. No
    // dialog opens, since what the user asked for was done.
    EXPECT_TRUE(dialogs.empty());
    EXPECT_EQ(window->statusBar()->currentMessage(), "Đã xóa lịch sử và thống kê");
    EXPECT_TRUE(controller->db()->recent_transitions().empty());
    EXPECT_TRUE(controller->db()->query_activity().empty());
    for (const ui::StatBox* box :
         {part<ui::StatBox>("sessions-today"), part<ui::StatBox>("launches-today"),
          part<ui::StatBox>("failures-today")}) {
        EXPECT_EQ(box->number()->text(), "0");
    }

    // While the compaction hangs, the event loop runs and the counters restart.
    ASSERT_TRUE(entered->wait_for(10.0));
    int ticks = 0;
    QTimer timer;
    // Counts how often the event loop gets its turn. A loop blocked by the compaction would
    // deliver next to none of these 20 ms ticks.
    QObject::connect(&timer, &QTimer::timeout, &timer, [&] { ++ticks; });
    timer.start(20);
    const double cleared_at = QDateTime::currentMSecsSinceEpoch() / 1000.0;
    EXPECT_TRUE(wait_until([&] {
        const auto last = controller->last_status();
        // The engine ticks every 0.5 s, so a status stamped more than 0.6 s after the clearing
        // comes from a later tick and not from one already on its way. Waiting that long also
        // leaves room for some 30 timer ticks, well over the 10 asked for below.
        return last && last->time > cleared_at + 0.6 && last->stats == Stats{};
    }));
    EXPECT_GT(ticks, 10);
    // Must come before shutdown(), which waits for the compaction: the other way round it would
    // sit there until the hook's 30 seconds were over.
    release->set();
    controller->shutdown(); // waits for the compaction
    EXPECT_FALSE(controller->running());
}

TEST_F(MainWindowTest, QuickSetUpNamesADefaultProfileAndStarts) {
    struct Case {
        std::string name;
        std::string expected;
    };
    // "Default" and an empty name are both replaced by a name that can be shown; one the user
    // chose is kept.
    for (const Case& c : {Case{"Default", "Máy chủ Remote Desktop"},
                          Case{"", "Máy chủ Remote Desktop"}, Case{"Văn phòng", "Văn phòng"}}) {
        AppConfig config;
        config.profile.name = c.name;
        // Off at first, so that finding it on afterwards shows that submitting the card turns it
        // on.
        config.profile.monitoring_enabled = false;
        make(config);
        ui::SetupCard* card = part<ui::SetupCard>("setup-card");
        ASSERT_TRUE(card->isVisibleTo(window.get()));
        // Host and port are typed as one text; the card splits it, and 3391 ends up in the
        // profile's port.
        ui::named_child<QComboBox>(*card, "setup-host")->setEditText("127.0.0.1:3391");
        ui::named_child<QPushButton>(*card, "setup-submit")->click();

        EXPECT_TRUE(controller->configured()) << c.name;
        EXPECT_EQ(controller->config().profile.name, c.expected);
        EXPECT_EQ(controller->config().profile.port, 3391);
        EXPECT_TRUE(controller->config().profile.monitoring_enabled);
        EXPECT_EQ(AppConfig::load(), controller->config()) << "saved";
        EXPECT_TRUE(controller->running());
        EXPECT_FALSE(card->isVisibleTo(window.get()));
        const auto rows = log_rows();
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows.back(), std::make_pair(QString("Đã cấu hình"),
                                              QString("Bắt đầu giám sát 127.0.0.1:3391")));
        TearDown();
        // The next round must not find this round's file: its "saved" check would otherwise
        // compare with a configuration it did not write.
        std::filesystem::remove(config_path());
    }
}

// The user's way: a click into the server field of the shown window, the address typed, Enter
// (or the keypad's) pressed on whatever widget then has the focus.
TEST_F(MainWindowTest, EnterInTheQuickSetUpSavesAsTheButtonDoes) {
    struct Case {
        const char* name;
        Qt::KeyboardModifiers modifiers;
    };
    for (const Case c : {Case{"Enter", Qt::NoModifier}, Case{"keypad Enter", Qt::KeypadModifier}}) {
        SCOPED_TRACE(c.name);
        make();
        window->show_initial();
        window->activateWindow();
        // Qt gives the keyboard focus to widgets of the active window only. Without this wait the
        // click could leave focusWidget() null or the typing could go astray.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        auto* host = ui::named_child<QComboBox>(*part<ui::SetupCard>("setup-card"), "setup-host");
        // The click goes to the line edit inside the editable combo box, since a click on the box
        // itself could hit its arrow and open the list.
        QTest::mouseClick(host->lineEdit(), Qt::LeftButton);
        ASSERT_TRUE(wait_until([] { return QApplication::focusWidget() != nullptr; }));
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("127.0.0.1:3391"));
        ASSERT_EQ(host->currentText(), "127.0.0.1:3391") << "the typing reached the field";
        // The two keys have different codes in Qt: the main one is Key_Return, the one on the
        // keypad Key_Enter with the keypad modifier. A handler that knows only one of them would
        // fail one of the cases.
        const Qt::Key key = c.modifiers == Qt::KeypadModifier ? Qt::Key_Enter : Qt::Key_Return;
        QTest::keyClick(QApplication::focusWidget(), key, c.modifiers);

        EXPECT_TRUE(wait_until([&] { return controller->configured(); }));
        EXPECT_EQ(controller->config().profile.port, 3391);
        EXPECT_EQ(AppConfig::load(), controller->config()) << "saved";
        EXPECT_FALSE(part<ui::SetupCard>("setup-card")->isVisibleTo(window.get()));
        TearDown();
        std::filesystem::remove(config_path());
    }
}

TEST_F(MainWindowTest, QuickSetUpWithAnInvalidPortShowsTheNotice) {
    make();
    ui::SetupCard* card = part<ui::SetupCard>("setup-card");
    // Ports end at 65535, so 70000 is a number that can be read but not used.
    ui::named_child<QComboBox>(*card, "setup-host")->setEditText("127.0.0.1:70000");
    const auto dialogs =
        closing_dialogs([&] { ui::named_child<QPushButton>(*card, "setup-submit")->click(); });

    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].title, "Cấu hình chưa hợp lệ");
    EXPECT_TRUE(dialogs[0].labels.contains("Chưa lưu được cấu hình"));
    // filter() keeps the labels that contain "port": exactly one of them has to name what is
    // wrong.
    EXPECT_TRUE(dialogs[0].labels.filter("port").size() == 1)
        << dialogs[0].labels.join(" / ").toStdString();
    EXPECT_FALSE(controller->configured());
    EXPECT_FALSE(std::filesystem::exists(config_path()));
    EXPECT_TRUE(card->isVisibleTo(window.get())) << "the set-up card stays";
}

TEST_F(MainWindowTest, StatusDrivesTheTrayTheSidebarAndTheStatusBar) {
    make(configured());
    window->show_initial();
    ASSERT_TRUE(wait_until([&] { return window->isVisible(); }));
    // The cache key changes when another icon is set, which makes it a cheap way to tell whether
    // the tray icon was touched.
    const qint64 first_icon = tray()->icon().cacheKey();

    Q_EMIT controller->status_changed(status_of(HealthState::CONNECTED));
    EXPECT_EQ(dot_color(tray()->icon()), QColor(ui::GREEN));
    EXPECT_EQ(tray()->toolTip(), "Halvex — Đã kết nối\n127.0.0.1:3390");
    EXPECT_EQ(tray_action("tray-pause")->text(), "Tạm dừng giám sát");
    EXPECT_EQ(side_monitor()->text(), "●  Giám sát: Đang chạy");
    EXPECT_EQ(part<QLabel>("status-profile")->text(),
              QStringLiteral("  Halvex v") + HALVEX_VERSION +
                  "   |   Hồ sơ: Văn phòng   |   Máy chủ: 127.0.0.1:3390");
    // Formatted here with the same local time zone as the window uses, so the expected text holds
    // wherever the test runs.
    const QString time =
        QDateTime::fromSecsSinceEpoch(1'700'000'000).toString(QStringLiteral("HH:mm:ss"));
    EXPECT_EQ(part<QLabel>("status-figures")->text(),
              "Dữ liệu: 0.0 MB   |   Log: 0 KB   |   Cập nhật: " + time + "  ");

    const qint64 green_icon = tray()->icon().cacheKey();
    EXPECT_NE(green_icon, first_icon);
    Q_EMIT controller->status_changed(status_of(HealthState::CONNECTED));
    EXPECT_EQ(tray()->icon().cacheKey(), green_icon) << "same state, same icon";

    Q_EMIT controller->status_changed(
        status_of(HealthState::RECOVERY_FAILED, Phase::RECOVERY_FAILED));
    EXPECT_EQ(dot_color(tray()->icon()), dot_color(ui::app_icon(HealthState::RECOVERY_FAILED)));

    Q_EMIT controller->status_changed(status_of(HealthState::PAUSED, Phase::PAUSED));
    EXPECT_EQ(tray_action("tray-pause")->text(), "Tiếp tục giám sát");
    EXPECT_EQ(side_monitor()->text(), "●  Giám sát: Tạm dừng");

    // A server name that looks like markup, with a control character, stays literal text.
    EngineStatus odd = status_of(HealthState::CONNECTED);
    // The hex escape ends before "[", which is no hex digit, so the name holds the single control
    // character 0x1B. The tooltip has to show it as the four visible characters \x1B.
    odd.server = "<b>x</b>\x1b[2J:3390";
    Q_EMIT controller->status_changed(odd);
    EXPECT_EQ(tray()->toolTip(), "Halvex — Đã kết nối\n<b>x</b>\\x1B[2J:3390");
    // Qt judges by a tag before the first line break, and the server's name stands on the second
    // line. So the tooltip is shown as plain text and <b> stays readable.
    EXPECT_FALSE(Qt::mightBeRichText(tray()->toolTip()));
}

// Disconnected with no client and no incident is not a loss: the dashboard's pill, the tray's
// dot and tooltip say so alike, and the sidebar says what the dashboard says about monitoring.
TEST_F(MainWindowTest, TheIdleCaseReadsTheSameEverywhere) {
    make(configured());
    window->show_initial();
    ASSERT_TRUE(wait_until([&] { return window->isVisible(); }));
    // The clients list is empty and no incident is open, so this is the idle case and everything
    // about the connection turns grey. Monitoring itself goes on, hence the green pill in the
    // sidebar below.
    Q_EMIT controller->status_changed(status_of(HealthState::DISCONNECTED));

    const ui::Pill* pill = part<ui::Pill>("status-pill");
    EXPECT_TRUE(pill->text().endsWith("Chưa kết nối"));
    EXPECT_TRUE(pill->styleSheet().contains(ui::GRAY));
    EXPECT_EQ(dot_color(tray()->icon()), QColor(ui::GRAY));
    EXPECT_EQ(tray()->toolTip(), "Halvex — Chưa kết nối\n127.0.0.1:3390");
    EXPECT_EQ(side_monitor()->text(), "●  Giám sát: Đang chạy");
    EXPECT_EQ(side_monitor()->styleSheet(), "background: " + ui::GREEN + ";");
    EXPECT_TRUE(
        part<QLabel>("monitoring-label")
            ->text()
            .contains(
                QStringLiteral("color:%1; font-weight:700'>● Giám sát: Đang chạy").arg(ui::GREEN)));

    // With a client listed it is a loss, red in both.
    EngineStatus lost = status_of(HealthState::DISCONNECTED);
    // One listed client that has lost its session is all that differs from the status above, and
    // it turns the same health state from grey to red.
    lost.clients.resize(1);
    lost.clients.front().pid = 4120;
    lost.clients.front().phase = ClientPhase::DISCONNECTED;
    Q_EMIT controller->status_changed(lost);
    EXPECT_TRUE(pill->styleSheet().contains(ui::RED));
    EXPECT_EQ(dot_color(tray()->icon()), dot_color(ui::app_icon(HealthState::RECOVERY_FAILED)));
}

TEST_F(MainWindowTest, AnUnchangedStatusSetsNothingOnTheTrayOrTheSidebar) {
    make(configured());
    window->show_initial();
    ASSERT_TRUE(wait_until([&] { return window->isVisible(); }));
    EngineStatus status = status_of(HealthState::DISCONNECTED);
    Q_EMIT controller->status_changed(status);
    // The baseline for the comparisons below: updates() counts the changes made to the tray icon
    // since it was created, and the first status accounts for one.
    const std::size_t updates = tray()->updates();
    EXPECT_EQ(updates, 1u) << "the tooltip; the dot was grey and the pause entry the same";

    // The same status two seconds later: only the status bar's clock moves.
    int sidebar_changes = 0;
    struct Counter : QObject {
        int& count;
        explicit Counter(int& c) : count(c) {}
        // Counts new style sheets and new tooltips on the watched labels, since setting either
        // costs a redraw even if the value is equal. Handing on to the base class lets the events
        // reach the labels as usual.
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::StyleChange || event->type() == QEvent::ToolTipChange) {
                ++count;
            }
            return QObject::eventFilter(watched, event);
        }
    } counter(sidebar_changes);
    side_monitor()->installEventFilter(&counter);
    side_autostart()->installEventFilter(&counter);
    const QString pill_style = part<ui::Pill>("status-pill")->styleSheet();
    // Only the time differs from the status before: 1'700'000'000 becomes 1'700'000'002, which is
    // what the status bar has to show at the end.
    status.time += 2.0;
    Q_EMIT controller->status_changed(status);
    EXPECT_EQ(tray()->updates(), updates);
    EXPECT_EQ(sidebar_changes, 0);
    EXPECT_EQ(part<ui::Pill>("status-pill")->styleSheet(), pill_style);
    const QString time =
        QDateTime::fromSecsSinceEpoch(1'700'000'002).toString(QStringLiteral("HH:mm:ss"));
    EXPECT_TRUE(part<QLabel>("status-figures")->text().endsWith("Cập nhật: " + time + "  "));

    Q_EMIT controller->status_changed(status_of(HealthState::CONNECTED));
    // The counter does move for a real change, from 1 to 3, so the equality above was not due to a
    // counter that stands still.
    EXPECT_EQ(tray()->updates(), updates + 2) << "a new tooltip and dot";
}

// A hidden window sets nothing but the tray; shown, it catches up with the latest status, the
// live log's lines in their order, the auto-start note and the day figures, whose timer runs
// only while it is shown.
TEST_F(MainWindowTest, AHiddenWindowIsBroughtUpToDateWhenShown) {
    make(configured());
    auto* stats_timer = part<QTimer>("day-stats-timer");
    ASSERT_NE(stats_timer, nullptr);
    EXPECT_FALSE(stats_timer->isActive());

    Transition transition;
    transition.time = 1'700'000'000.0;
    transition.new_phase = Phase::MONITORING;
    transition.reason = "monitoring started";
    // One of each kind of report reaches the hidden window. The tray follows at once, as it can be
    // seen without the window; the rest has to wait.
    Q_EMIT controller->transition(transition, status_of(HealthState::CONNECTED));
    Q_EMIT controller->status_changed(status_of(HealthState::CONNECTED));
    Q_EMIT controller->heartbeat(status_of(HealthState::CONNECTED));
    pump(std::chrono::milliseconds(100));
    EXPECT_EQ(tray()->toolTip(), "Halvex — Đã kết nối\n127.0.0.1:3390");
    // Not yet: still what was shown before the first status.
    EXPECT_EQ(side_monitor()->text(), "●  Giám sát: Khởi động…");
    EXPECT_TRUE(part<ui::Pill>("status-pill")->text().endsWith("Đang khởi động…"));
    EXPECT_TRUE(part<QLabel>("status-profile")->text().isEmpty());
    EXPECT_TRUE(drawn_rows().empty());
    EXPECT_TRUE(side_autostart()->text().isEmpty());

    window->show_initial();
    ASSERT_TRUE(wait_until([&] { return window->isVisible(); }));
    EXPECT_EQ(side_monitor()->text(), "●  Giám sát: Đang chạy");
    EXPECT_TRUE(part<ui::Pill>("status-pill")->text().endsWith("Đã kết nối"));
    EXPECT_TRUE(part<QLabel>("status-profile")->text().endsWith("Máy chủ: 127.0.0.1:3390"));
    EXPECT_EQ(side_autostart()->text(), "Tự khởi động cùng Windows: Tắt");
    EXPECT_TRUE(stats_timer->isActive());
    // Newest first: the heartbeat was emitted after the transition and stands above it. The
    // network and the port read "?" because the status carries no result for either.
    EXPECT_THAT(drawn_rows(),
                ElementsAre(Pair("Kiểm tra định kỳ", "Mạng: ? · Cổng 3390: ? · mstsc: không chạy"),
                            Pair("Đang giám sát", ui::reason_text(transition.reason))));

    window->hide();
    EXPECT_FALSE(stats_timer->isActive());
}

// The sidebar's note reads the entry when the window comes up, then follows what the controller
// announces; it asks the system nothing on a status.
// A save that fails applies nothing: on a fresh install (no server yet) ticking auto-start and
// saving shows why, and neither writes the entry nor changes the sidebar.
TEST_F(MainWindowTest, AFailingSaveAppliesNothing) {
    // Without a host the configuration is refused as a whole, although only a setting was touched.
    // The auto-start entry therefore has to wait until the configuration has been accepted;
    // written before the check, it would remain after a save that failed.
    make();
    window->show_initial();
    ASSERT_TRUE(wait_until([&] { return window->isVisible(); }));
    ASSERT_EQ(side_autostart()->text(), "Tự khởi động cùng Windows: Tắt");
    part<QCheckBox>("autostart")->setChecked(true);
    const auto dialogs = closing_dialogs([&] { part<QPushButton>("save-settings")->click(); });
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].title, "Cấu hình chưa hợp lệ");
    EXPECT_TRUE(dialogs[0].labels.contains("profile.host is required"));
    EXPECT_FALSE(controller->autostart()) << "no Run value";
    EXPECT_EQ(side_autostart()->text(), "Tự khởi động cùng Windows: Tắt");
    EXPECT_FALSE(std::filesystem::exists(config_path()));
}

// A save that comes after "Thoát Halvex" (out of a dialog that was open meanwhile) is not
// accepted: no config.json, no engine on the closed history, no auto-start entry.
TEST_F(MainWindowTest, NoSaveIsAcceptedAfterQuitting) {
    make(configured());
    // Quitting closes the history but leaves the window's widgets in place, so the button can
    // still be clicked. The save is passed over without a dialog, since the user has already left.
    tray_action("tray-quit")->trigger();
    part<QCheckBox>("autostart")->setChecked(true);
    part<QDoubleSpinBox>("native-grace")->setValue(90);
    const auto dialogs = closing_dialogs([&] { part<QPushButton>("save-settings")->click(); });
    EXPECT_TRUE(dialogs.empty());
    EXPECT_FALSE(std::filesystem::exists(config_path()));
    EXPECT_FALSE(controller->has_engine());
    EXPECT_FALSE(controller->autostart());
}

TEST_F(MainWindowTest, TheSidebarNoteFollowsTheAutoStartEntry) {
    make(configured());
    window->show_initial();
    ASSERT_TRUE(wait_until([&] { return window->isVisible(); }));
    EXPECT_EQ(side_autostart()->text(), "Tự khởi động cùng Windows: Tắt");
    // Set at the controller and not through the settings page, so the label can only have learned
    // of it from the controller's announcement.
    controller->set_autostart(true);
    EXPECT_EQ(side_autostart()->text(), "Tự khởi động cùng Windows: Bật");
    controller->set_autostart(false);
    EXPECT_EQ(side_autostart()->text(), "Tự khởi động cùng Windows: Tắt");
}

// While hidden the lines wait, bounded to what the log can hold; shown, the newest are drawn.
TEST_F(MainWindowTest, LinesWaitingWhileHiddenAreBounded) {
    make(configured());
    const auto* live_log = part<ui::LiveLog>("live-log");
    ASSERT_NE(live_log, nullptr);
    // Three times what the table can hold, so that the lines waiting must be cut down at least
    // once. Each heartbeat carries its number as the port, by which the lines kept can be told
    // apart.
    const int lines = 3 * ui::MAX_LOG_ROWS;
    for (int i = 1; i <= lines; ++i) {
        EngineStatus beat = status_of(HealthState::CONNECTED);
        beat.time += i;
        beat.server = "127.0.0.1:" + std::to_string(i);
        Q_EMIT controller->heartbeat(beat);
    }
    // The waiting lines may grow to twice the table's size, which leaves room to drop old ones in
    // batches; beyond that, a window hidden for days would use more and more memory.
    EXPECT_LE(live_log->waiting(), static_cast<std::size_t>(2 * ui::MAX_LOG_ROWS));
    EXPECT_TRUE(drawn_rows().empty());

    window->show_initial();
    ASSERT_TRUE(wait_until([&] { return live_log->waiting() == 0; }));
    const auto rows = drawn_rows();
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(ui::MAX_LOG_ROWS));
    // The newest line is on top and exactly the last MAX_LOG_ROWS are left. Were that number 100,
    // 300 lines would be sent, the first row would show 300 and the last 300 - 100 + 1 = 201.
    EXPECT_TRUE(rows.front().second.contains(QStringLiteral("Cổng %1:").arg(lines)));
    EXPECT_TRUE(
        rows.back().second.contains(QStringLiteral("Cổng %1:").arg(lines - ui::MAX_LOG_ROWS + 1)));
}

TEST_F(MainWindowTest, EngineReportsBecomeLiveLogLines) {
    make(configured());
    Transition transition;
    transition.time = 1'700'000'000.0;
    transition.new_phase = Phase::NATIVE_RECONNECT_WAIT;
    transition.reason = "disconnect detected; allowing native reconnect";
    Q_EMIT controller->transition(transition, status_of(HealthState::DISCONNECTED));
    Q_EMIT controller->action("LAUNCH_CLIENT", std::nullopt, "launched", "ignored");
    // A process id of 0 stands for no process: its line has no "PID" part, while the one for 4120
    // does. The last argument does not appear in either line.
    Q_EMIT controller->action("CLOSE_CLIENT", std::int64_t{0}, "ok", "ignored");
    Q_EMIT controller->action("CLOSE_CLIENT", std::int64_t{4120}, "failed", "ignored");
    EngineStatus beat = status_of(HealthState::CONNECTED);
    // Turns the port's "?" into "OK" in the heartbeat's line; the network was not set and stays
    // "?".
    beat.server_reachable = true;
    Q_EMIT controller->heartbeat(beat);

    // Five reports went in and five lines come out in reverse order, with the last one emitted on
    // top.
    EXPECT_THAT(
        log_rows(),
        ElementsAre(Pair("Kiểm tra định kỳ", "Mạng: ? · Cổng 3390: OK · mstsc: không chạy"),
                    Pair(ui::action_vi("CLOSE_CLIENT"), ui::result_vi("failed") + " · PID 4120"),
                    Pair(ui::action_vi("CLOSE_CLIENT"), ui::result_vi("ok")),
                    Pair(ui::action_vi("LAUNCH_CLIENT"), ui::result_vi("launched")),
                    Pair("Chờ Windows tự kết nối lại", ui::reason_text(transition.reason))));
}

TEST_F(MainWindowTest, ABurstOfUnshownClientEventsKeepsTheLinesBeforeIt) {
    make(configured());
    RdpEvent logon;
    logon.event_id = EVT_SESSION_CONNECTED;
    logon.time = 1'700'000'000.0;
    logon.pid = 4120;
    Q_EMIT controller->rdp_event(logon);
    // More events than the live log holds, none of which has a line of its own.
    RdpEvent quiet = logon;
    quiet.event_id = EVT_SSL_SUPPORT;
    // Runs from 0 up to and including MAX_LOG_ROWS, one event more than the table has rows. If
    // events without a text took up places, the logon line before them would be pushed out.
    for (int i = 0; i <= ui::MAX_LOG_ROWS; ++i) {
        Q_EMIT controller->rdp_event(quiet);
    }
    const auto line = ui::describe_event(logon);
    ASSERT_TRUE(line);
    // Client events are not drawn the moment they come in, so the line gets up to two seconds to
    // appear.
    EXPECT_TRUE(wait_until([&] { return !log_rows().empty(); }, 2s));
    EXPECT_THAT(log_rows(), ElementsAre(Pair(line->title, line->detail)));
}

TEST_F(MainWindowTest, OpeningRemoteDesktopThatCannotStartShowsTheNotice) {
    make(configured()); // the stand-in root has no client program
    const auto dialogs =
        closing_dialogs([&] { Q_EMIT part<ui::DashboardPage>("dashboard-page")->open_rdp(); });
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].title, "Remote Desktop");
    EXPECT_TRUE(dialogs[0].labels.contains("Không mở được Remote Desktop"));
    EXPECT_TRUE(log_rows().empty()) << "a failed launch adds no line";
}

TEST_F(MainWindowTest, NotificationsLogAlwaysAndShowABalloonOnlyWhenEnabled) {
    for (const bool enabled : {false, true}) {
        AppConfig config = configured();
        config.settings.notifications = enabled;
        make(config);
        // The controller sends the plain English text; log and balloon both have to show its
        // Vietnamese wording.
        Q_EMIT controller->notify("Remote Desktop disconnected: connection lost (2308)");
        const QString shown = "Mất kết nối Remote Desktop. Halvex đang theo dõi để kết nối lại.";
        EXPECT_THAT(log_rows(), ElementsAre(Pair("Thông báo", shown)));
        if (enabled) {
            EXPECT_TRUE(wait_until([] { return !balloon_texts().isEmpty(); }));
            EXPECT_THAT(balloon_texts(), ElementsAre("Halvex|" + shown));
        } else {
            // With notifications off the log line is still there, and the balloon has to stay away
            // for the whole pause.
            pump(300ms);
            EXPECT_TRUE(balloon_texts().isEmpty());
        }
        TearDown();
    }
}

} // namespace
} // namespace halvex::test
