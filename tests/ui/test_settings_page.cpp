/*
 * Drives the settings page through its own controls and checks what it hands out, what it refuses
 * and which dialogs it raises. load() fills the controls from a configuration, and the save button
 * reads them back, checks the result, writes the auto-start entry and emits save_requested, which
 * the fixture collects in `saved`. Nothing happens before the first load(). Dialogs are answered
 * by a DialogAnswerer that has to exist before the click, and the registry is redirected to a
 * temporary folder through the SystemRoot variable.
 */
#include "adapters/autostart.hpp"
#include "platform/registry.hpp"
#include "support/history_app.hpp"
#include "support/history_support.hpp"
#include "ui/pages/settings_page.hpp"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <cstdlib>
#include <gtest/gtest.h>

namespace halvex::ui {
namespace {

const auto* const qt_environment =
    ::testing::AddGlobalTestEnvironment(new test::HistoryQtEnvironment);

// Fills in the server and leaves everything else at its default, so a test states just the
// settings it cares about.
AppConfig configured() {
    AppConfig config;
    config.profile.host = "rdp.example.vn";
    config.profile.name = "Văn phòng";
    return config;
}

// Gives each test a page, a registry folder of its own and a record of the saves.
class SettingsPageTest : public ::testing::Test {
protected:
    SettingsPageTest() {
        // The auto-start entry lives in this test's own stand-in registry.
        ::setenv("SystemRoot", root_.path().c_str(), 1);
        // The page is a member and so already built at this point; the connection is in place
        // before a test can press anything.
        QObject::connect(&page, &SettingsPage::save_requested, &page,
                         [this](const AppConfig& config) { saved.push_back(config); });
    }
    // Runs before the members are destroyed, so the variable never points to a folder that has
    // already been removed.
    ~SettingsPageTest() override { ::unsetenv("SystemRoot"); }

    test::TempDir root_;
    SettingsPage page;
    // One copy for every save_requested signal, in order; its size tells how often the page has
    // saved.
    std::vector<AppConfig> saved;
};

TEST(DelayText, IsReadAsTheNumbersAloneInTheirOrder) {
    // Commas and semicolons separate and empty pieces are skipped, but a space inside a piece is
    // no separator, so "5 10" is refused. One bad piece rejects the whole text, and so do inf and
    // nan. Text without any number is a valid empty list here; the check on saving turns that
    // down.
    const struct {
        const char* text;
        std::optional<std::vector<double>> delays;
    } cases[] = {
        {"5; 10 ,, 20 ,30", std::vector<double>{5, 10, 20, 30}},
        {" 7.5 ;", std::vector<double>{7.5}},
        {"", std::vector<double>{}},
        {" , ; ", std::vector<double>{}},
        {"5, 10, mười", std::nullopt},
        {"5 10", std::nullopt},
        {"inf", std::nullopt},
        {"nan", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_delays(QString::fromUtf8(c.text)), c.delays) << c.text;
    }
    // Numbers are written with up to six significant digits, so 1234567 becomes 1.23457e+06 and
    // loses its last digits.
    EXPECT_EQ(format_delays({5.0, 7.5, 10.0, 1234567.0}),
              QStringLiteral("5, 7.5, 10, 1.23457e+06"));
}

TEST_F(SettingsPageTest, LoadShowsTheConfigurationClampedAndRounded) {
    AppConfig config = configured();
    config.settings.retry_jitter = 0.1;
    config.settings.health_check_interval_s = 2; // below its range
    config.settings.native_grace_s = 7.6;        // a fraction
    config.settings.max_attempts = 0;
    config.settings.retry_delays_s = {5, 7.5, 30};
    page.load(config);

    // The control works in whole percent, so the stored 0.1 appears as 10.
    EXPECT_EQ(page.retry_jitter()->value(), 10);
    EXPECT_EQ(page.retry_jitter()->text(), QStringLiteral("10 %"));
    EXPECT_EQ(page.health_check()->text(), QStringLiteral("5 s"));
    EXPECT_EQ(page.native_grace()->value(), 8);
    // Zero attempts means no limit and is shown as words instead of a number.
    EXPECT_EQ(page.max_attempts()->text(), QStringLiteral("không giới hạn"));
    EXPECT_EQ(page.retry_delays()->text(), QStringLiteral("5, 7.5, 30"));
    EXPECT_EQ(page.retention()->text(), QStringLiteral("30 ngày"));

    // The value saved is the one shown; the jitter goes back divided by 100.
    page.retry_jitter()->setValue(25);
    page.save_button()->click();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_DOUBLE_EQ(saved[0].settings.retry_jitter, 0.25);
    // The 2 that was loaded has been raised to 5 by the control's range, and 7.6 was rounded to 8.
    // Loading and saving therefore changes such values, while the delays keep their fraction.
    EXPECT_DOUBLE_EQ(saved[0].settings.health_check_interval_s, 5);
    EXPECT_DOUBLE_EQ(saved[0].settings.native_grace_s, 8);
    EXPECT_EQ(saved[0].settings.retry_delays_s, (std::vector<double>{5, 7.5, 30}));
    EXPECT_EQ(saved[0].profile, config.profile);
}

TEST_F(SettingsPageTest, InvalidInputSavesNothing) {
    page.load(configured());
    // Two stages can refuse. Text that does not parse gets a hint on how to write the delays;
    // values that parse but break a rule get the text of that rule. " ; " parses to an empty list
    // and so reaches the second stage, as does a wait of 300 below a grace of 600.
    const struct {
        const char* delays;
        double grace;
        double max_wait;
        const char* heading;
        const char* message;
    } cases[] = {
        {"5, 10, abc", 60, 300, "Thời gian thử lại chưa đúng",
         "Hãy nhập các số cách nhau bởi dấu phẩy, ví dụ 5, 10, 20, 30, 60"},
        {" ; ", 60, 300, "Chưa lưu được cài đặt", "retry delays must be positive numbers"},
        {"5, 0", 60, 300, "Chưa lưu được cài đặt", "retry delays must be positive numbers"},
        {"5", 600, 300, "Chưa lưu được cài đặt",
         "native_max_wait_s must be >= native_grace_s >= 0"},
    };
    for (const auto& c : cases) {
        // Every row sets all three controls, so nothing left over from the row before can
        // influence it.
        page.retry_delays()->setText(QString::fromUtf8(c.delays));
        page.native_grace()->setValue(c.grace);
        page.native_max_wait()->setValue(c.max_wait);
        // A new one for each row, so that exactly one dialog is expected each time.
        test::DialogAnswerer answerer(true);
        page.save_button()->click();
        ASSERT_EQ(answerer.shown.size(), 1) << c.delays;
        EXPECT_EQ(answerer.shown[0].title, QStringLiteral("Cấu hình chưa hợp lệ"));
        EXPECT_EQ(answerer.shown[0].heading, QString::fromUtf8(c.heading));
        EXPECT_EQ(answerer.shown[0].message, QString::fromUtf8(c.message));
        EXPECT_EQ(answerer.shown[0].cancel_text, QString()); // a notice: one button
    }
    EXPECT_TRUE(saved.empty());
    // A refused save must not touch the auto-start entry either.
    EXPECT_FALSE(autostart::is_enabled());
}

TEST_F(SettingsPageTest, DefaultsThenSaveResetEverySettingButKeepTheServer) {
    AppConfig config = configured();
    config.profile.auto_reconnect = false;
    config.settings.tick_interval_s = 5; // no control on this page
    config.settings.native_idle_s = 40;  // no control on this page
    config.settings.retry_delays_s = {3};
    config.settings.safe_mode = true;
    page.load(config);

    page.defaults_button()->click();
    // The defaults button only fills the controls; nothing goes out until the user saves.
    EXPECT_TRUE(saved.empty());
    EXPECT_TRUE(page.auto_reconnect()->isChecked());
    EXPECT_EQ(page.retry_delays()->text(), QStringLiteral("5, 10, 20, 30, 60"));

    page.save_button()->click();
    ASSERT_EQ(saved.size(), 1u);
    // Covers the two settings without a control as well: they too must be back at their defaults,
    // not at the loaded 5 and 40.
    EXPECT_EQ(saved[0].settings, Settings{});
    AppConfig expected = config;
    // Reconnecting is the one part of the profile that the defaults change; host and name stay as
    // loaded.
    expected.profile.auto_reconnect = true;
    EXPECT_EQ(saved[0].profile, expected.profile);
}

TEST_F(SettingsPageTest, NothingHappensBeforeTheFirstLoad) {
    // Would record any dialog, so the test also shows that the two clicks raise no message.
    test::DialogAnswerer answerer(true);
    page.defaults_button()->click();
    page.save_button()->click();
    EXPECT_TRUE(saved.empty());
    EXPECT_TRUE(answerer.shown.empty());
}

TEST_F(SettingsPageTest, EverySaveWritesTheAutoStartEntry) {
    page.load(configured());
    EXPECT_FALSE(page.autostart()->isChecked());

    page.autostart()->setChecked(true);
    page.save_button()->click();
    EXPECT_TRUE(autostart::is_enabled());

    // Saving again rewrites the entry even though it exists (here with stale data).
    autostart::set_enabled(true, "/old/place/Halvex");
    page.save_button()->click();
    const auto key =
        platform::reg_open_key(std::string(autostart::RUN_KEY), platform::RegAccess::READ);
    ASSERT_TRUE(key);
    // Reads the registry value itself, since is_enabled() alone says nothing about the command
    // that is stored.
    EXPECT_EQ(platform::reg_query_value(key.value(), std::string(autostart::VALUE_NAME))
                  .value()
                  .as_text(),
              autostart::launch_command());

    page.load(saved.back());
    EXPECT_TRUE(page.autostart()->isChecked());
    page.autostart()->setChecked(false);
    page.save_button()->click();
    EXPECT_FALSE(autostart::is_enabled());
    // Three clicks on save, three signals: rewriting or removing the entry does not replace the
    // normal save.
    EXPECT_EQ(saved.size(), 3u);
}

TEST_F(SettingsPageTest, AnAutoStartFailureIsReportedAndTheSettingsStillGoOut) {
    page.load(configured());
    // A registry that cannot be created: its folder would have to live inside a file.
    const auto blocker = root_.path() / "file";
    // An empty regular file is enough: a path that leads through it cannot be created as a folder.
    // The variable is switched only after load(), so the failure belongs to the save.
    std::FILE* f = std::fopen(blocker.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    ::setenv("SystemRoot", (blocker / "Windows").c_str(), 1);

    page.autostart()->setChecked(true);
    test::DialogAnswerer answerer(true);
    page.save_button()->click();
    ASSERT_EQ(answerer.shown.size(), 1);
    EXPECT_EQ(answerer.shown[0].title, QStringLiteral("Khởi động cùng Windows"));
    EXPECT_EQ(answerer.shown[0].heading, QStringLiteral("Không thay đổi được mục khởi động"));
    EXPECT_FALSE(answerer.shown[0].message.isEmpty());
    // The failed entry is reported, but the configuration is still emitted, exactly once.
    EXPECT_EQ(saved.size(), 1u);
}

TEST_F(SettingsPageTest, ClearingTheHistoryAsksFirst) {
    test::HistoryFile history;
    history.phase_change(100, Phase::STOPPED, Phase::MONITORING);
    // Counts the signals separately from the deletion, so that a refused question can be told from
    // a deletion that had no effect.
    int requests = 0;
    // What the main window does with the request.
    QObject::connect(&page, &SettingsPage::clear_history_requested, &page, [&] {
        ++requests;
        history.db().clear_history();
    });

    {
        // The inner block ends this answerer before the accepting one is created, so the two never
        // compete for a dialog.
        test::DialogAnswerer refuse(false);
        page.clear_button()->click();
        ASSERT_EQ(refuse.shown.size(), 1);
        const auto& shown = refuse.shown[0];
        EXPECT_EQ(shown.title, QStringLiteral("Xóa lịch sử"));
        EXPECT_EQ(shown.heading, QStringLiteral("Xóa toàn bộ lịch sử và thống kê?"));
        EXPECT_EQ(shown.message, QStringLiteral("Nhật ký hoạt động, lịch sử khôi phục và thống kê "
                                                "sẽ bị xóa. Cấu hình máy chủ được giữ nguyên."));
        EXPECT_EQ(shown.note, QStringLiteral("Thao tác này không hoàn tác được."));
        EXPECT_EQ(shown.ok_text, QStringLiteral("Xóa"));
        EXPECT_EQ(shown.cancel_text, QStringLiteral("Hủy"));
    }
    // Refusing leaves no trace: no signal was sent and the single row is still there.
    EXPECT_EQ(requests, 0);
    EXPECT_EQ(history.db().recent_transitions().size(), 1u);

    test::DialogAnswerer accept(true);
    page.clear_button()->click();
    // The page itself deletes nothing; the rows disappear because the handler above acts on the
    // one request.
    EXPECT_EQ(requests, 1);
    EXPECT_TRUE(history.db().recent_transitions().empty());
}

} // namespace
} // namespace halvex::ui
