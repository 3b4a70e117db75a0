/*
 * Drives a real settings page through its controls, found by object name, and checks what it
 * shows, what it emits and which dialogs it opens. The fixture builds a fresh page for each test
 * and records every save request in two lists, one with the full values and one as text. Data goes
 * in through load() or show_autostart(), is edited in the fields and comes out when a button is
 * clicked. A page must be loaded before its buttons do anything. The delay text is also tested
 * alone, through its parse and format functions.
 */
#include "support/gui_environment.hpp"
#include "support/history_support.hpp"
#include "ui/named_child.hpp"
#include "ui/pages/settings_page.hpp"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace halvex::ui {
namespace {

// Set up during static initialisation, ahead of the fixture's page, since Qt needs its application
// object before a widget is constructed.
const auto* const qt_environment = test::gui_environment();

// Settings and auto_reconnect stay at their defaults. The tests lean on that: a retention of 30
// days and a native grace of 60 seconds are expected without being set.
AppConfig configured() {
    AppConfig config;
    config.profile.host = "rdp.example.vn";
    config.profile.name = "Văn phòng";
    return config;
}

// What one press of "Lưu" sent out.
struct Saved {
    // The slot fills this by position, so the order must match the signal's arguments. Swapping
    // the two bools would still compile.
    Settings settings;
    bool auto_reconnect = true;
    bool autostart = false;
};

class SettingsPageTest : public ::testing::Test {
protected:
    SettingsPageTest() {
        // With the page as both sender and context the slot runs directly inside click(), so a
        // test can read the lists on the next line.
        QObject::connect(&page, &SettingsPage::save_requested, &page,
                         [this](const Settings& settings, bool auto_reconnect, bool autostart) {
                             saved.push_back({settings, auto_reconnect, autostart});
                             sent.emplace_back(autostart ? "settings, autostart on"
                                                         : "settings, autostart off");
                         });
    }

    // A control of the page by its object name.
    template <class T> T* part(const char* name) const {
        // A missing or repeated name throws, which fails the test, so callers use the result
        // without a null check.
        return named_child<T>(page, QString::fromLatin1(name));
    }
    QDoubleSpinBox* spin(const char* name) const { return part<QDoubleSpinBox>(name); }
    QCheckBox* box(const char* name) const { return part<QCheckBox>(name); }
    QPushButton* button(const char* name) const { return part<QPushButton>(name); }

    SettingsPage page;
    std::vector<Saved> saved;
    std::vector<std::string> sent; // every request, in order
};

// Commas and semicolons separate, and empty pieces are dropped. A space does not separate, so "5
// 10" is one piece that is no number. Nothing but separators gives an empty list, while one bad
// piece gives nullopt for the whole text; saving reports these two differently.
TEST(DelayText, IsReadAsTheNumbersAloneInTheirOrder) {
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
    // Numbers are written with at most six significant digits, so 1234567 loses its last digit and
    // turns to exponent form.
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

    // The setting is a fraction and the field a percentage: 0.1 is shown as 10, and 25 is saved as
    // 0.25.
    EXPECT_EQ(spin("retry-jitter")->value(), 10);
    EXPECT_EQ(spin("retry-jitter")->text(), QStringLiteral("10 %"));
    EXPECT_EQ(spin("health-check")->text(), QStringLiteral("5 s"));
    EXPECT_EQ(spin("native-grace")->value(), 8);
    // Zero is the lowest value of this field and is shown as words instead of a number.
    EXPECT_EQ(part<QSpinBox>("max-attempts")->text(), QStringLiteral("không giới hạn"));
    EXPECT_EQ(part<QLineEdit>("retry-delays")->text(), QStringLiteral("5, 7.5, 30"));
    EXPECT_EQ(part<QSpinBox>("retention")->text(), QStringLiteral("30 ngày"));

    // The value saved is the one shown; the jitter goes back divided by 100.
    spin("retry-jitter")->setValue(25);
    button("save-settings")->click();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_DOUBLE_EQ(saved[0].settings.retry_jitter, 0.25);
    // The page does not keep the loaded originals: 2 was raised to the minimum of 5 and 7.6
    // rounded to 8, and a save sends those.
    EXPECT_DOUBLE_EQ(saved[0].settings.health_check_interval_s, 5);
    EXPECT_DOUBLE_EQ(saved[0].settings.native_grace_s, 8);
    EXPECT_EQ(saved[0].settings.retry_delays_s, (std::vector<double>{5, 7.5, 30}));
    EXPECT_TRUE(saved[0].auto_reconnect);
}

TEST_F(SettingsPageTest, NumberFieldsHaveTheirRangesAndUnits) {
    const struct {
        // The common base of both spin box types, so one table can hold fields with and without
        // decimals.
        QAbstractSpinBox* field;
        double low;
        double high;
        const char* suffix;
    } cases[] = {
        {spin("health-check"), 5, 300, " s"},
        {spin("native-grace"), 0, 600, " s"},
        {spin("native-max-wait"), 30, 1800, " s"},
        {spin("verify-timeout"), 10, 600, " s"},
        {spin("network-probe"), 3, 300, " s"},
        {spin("retry-max-delay"), 1, 3600, " s"},
        {spin("retry-jitter"), 0, 50, " %"},
        {part<QSpinBox>("max-attempts"), 0, 1000, ""},
        {part<QSpinBox>("retention"), 1, 3650, " ngày"},
    };
    for (const auto& c : cases) {
        // In both branches this local name hides the fixture's spin().
        if (auto* spin = qobject_cast<QDoubleSpinBox*>(c.field)) {
            EXPECT_EQ(spin->decimals(), 0) << c.suffix;
            EXPECT_EQ(spin->singleStep(), 1);
            EXPECT_EQ(spin->minimum(), c.low);
            EXPECT_EQ(spin->maximum(), c.high);
            EXPECT_EQ(spin->suffix(), QString::fromUtf8(c.suffix));
        } else {
            auto* whole = qobject_cast<QSpinBox*>(c.field);
            // ASSERT leaves the test here, before a null pointer would be used below.
            ASSERT_NE(whole, nullptr);
            EXPECT_EQ(whole->singleStep(), 1);
            EXPECT_EQ(whole->minimum(), c.low);
            EXPECT_EQ(whole->maximum(), c.high);
            EXPECT_EQ(whole->suffix(), QString::fromUtf8(c.suffix));
        }
    }
}

// The first case fails while the text is parsed and has its own heading. The others parse but
// break a rule of the settings: an empty list, a delay of zero, and a grace of 600 above a maximum
// wait of 300. Those last two numbers are each within their field's range, so only a check across
// fields can refuse them.
TEST_F(SettingsPageTest, InvalidInputSavesNothing) {
    page.load(configured());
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
    // The page is loaded once, so each round sets all three fields; otherwise a bad value from one
    // case would leak into the next.
    for (const auto& c : cases) {
        part<QLineEdit>("retry-delays")->setText(QString::fromUtf8(c.delays));
        spin("native-grace")->setValue(c.grace);
        spin("native-max-wait")->setValue(c.max_wait);
        // Created before the click, because the dialog opens during it, and anew in each round so
        // that seen() counts one case only.
        test::DialogAnswerer answerer(true);
        button("save-settings")->click();
        ASSERT_EQ(answerer.seen().size(), 1u) << c.delays;
        EXPECT_EQ(answerer.seen()[0].title, QStringLiteral("Cấu hình chưa hợp lệ"));
        EXPECT_EQ(answerer.seen()[0].heading, QString::fromUtf8(c.heading));
        EXPECT_EQ(answerer.seen()[0].message, QString::fromUtf8(c.message));
        EXPECT_EQ(answerer.seen()[0].cancel_text, QString()); // a notice: one button
    }
    EXPECT_TRUE(sent.empty()) << "neither the settings nor the auto-start choice";
}

// Restoring defaults changes only the form; nothing is sent until the save. Comparing with a whole
// Settings{} also covers the values that have no control here, such as the tick interval of 5.
// Auto-reconnect belongs to the profile, so it is checked separately.
TEST_F(SettingsPageTest, DefaultsThenSaveResetEverySettingButKeepTheServer) {
    AppConfig config = configured();
    config.profile.auto_reconnect = false;
    config.settings.tick_interval_s = 5; // no control on this page
    config.settings.native_idle_s = 40;  // no control on this page
    config.settings.retry_delays_s = {3};
    config.settings.safe_mode = true;
    page.load(config);

    button("restore-defaults")->click();
    EXPECT_TRUE(saved.empty());
    EXPECT_TRUE(box("auto-reconnect")->isChecked());
    EXPECT_EQ(part<QLineEdit>("retry-delays")->text(), QStringLiteral("5, 10, 20, 30, 60"));

    button("save-settings")->click();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].settings, Settings{});
    EXPECT_TRUE(saved[0].auto_reconnect);
}

// Without a loaded configuration both buttons are silent: no request and no error dialog.
TEST_F(SettingsPageTest, NothingHappensBeforeTheFirstLoad) {
    test::DialogAnswerer answerer(true);
    button("restore-defaults")->click();
    button("save-settings")->click();
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(answerer.seen().empty());
}

// The box shows what the owner announces; every save carries the box's state with the
// settings, even when it already holds.
TEST_F(SettingsPageTest, EverySaveCarriesTheAutoStartChoice) {
    page.load(configured());
    EXPECT_FALSE(box("autostart")->isChecked());
    // An announcement only moves the box. It must not emit a save, or the list compared below
    // would hold a fourth entry.
    page.show_autostart(true);
    EXPECT_TRUE(box("autostart")->isChecked());

    button("save-settings")->click();
    button("save-settings")->click();
    box("autostart")->setChecked(false);
    button("save-settings")->click();
    EXPECT_EQ(sent, (std::vector<std::string>{"settings, autostart on", "settings, autostart on",
                                              "settings, autostart off"}));

    // Defaults reset the settings, not the entry: the box goes back to what was announced.
    button("restore-defaults")->click();
    // Still on, although the last save carried off: a save does not count as an announcement, only
    // show_autostart() does.
    EXPECT_TRUE(box("autostart")->isChecked());
}

// Loading what is already shown keeps edits not yet saved; other settings replace them.
TEST_F(SettingsPageTest, LoadingTheSettingsOnShowKeepsUnsavedEdits) {
    AppConfig config = configured();
    page.load(config);
    // An edit that exists only in the form, as nothing is saved in this test.
    spin("native-grace")->setValue(90);

    config.profile.name = "Nhà"; // another half of the configuration
    page.load(config);
    EXPECT_EQ(spin("native-grace")->value(), 90);

    config.settings.verify_timeout_s = 120;
    page.load(config);
    // One changed setting reloads the whole form, so the edit of 90 gives way to the
    // configuration's 60.
    EXPECT_EQ(spin("native-grace")->value(), 60);
    EXPECT_EQ(spin("verify-timeout")->value(), 120);
}

// The page itself deletes nothing. It asks, and emits the request only on a yes; the connected
// slot does the clearing.
TEST_F(SettingsPageTest, ClearingTheHistoryAsksFirst) {
    test::HistoryFile history;
    // One stored transition, so that the history can be seen to survive the refusal and vanish
    // after the consent.
    history.phase_change(100, Phase::STOPPED, Phase::MONITORING);
    int requests = 0;
    // What the main window does with the request.
    QObject::connect(&page, &SettingsPage::clear_history_requested, &page, [&] {
        ++requests;
        history.db().clear_history();
    });

    {
        // The block ends this answerer's life before the accepting one is created, so the two
        // never overlap.
        test::DialogAnswerer refuse(false);
        button("clear-history")->click();
        ASSERT_EQ(refuse.seen().size(), 1u);
        const auto& shown = refuse.seen()[0];
        EXPECT_EQ(shown.title, QStringLiteral("Xóa lịch sử"));
        EXPECT_EQ(shown.heading, QStringLiteral("Xóa toàn bộ lịch sử và thống kê?"));
        EXPECT_EQ(shown.message, QStringLiteral("Nhật ký hoạt động, lịch sử khôi phục và thống kê "
                                                "sẽ bị xóa. Cấu hình máy chủ được giữ nguyên."));
        EXPECT_EQ(shown.note, QStringLiteral("Thao tác này không hoàn tác được."));
        EXPECT_EQ(shown.ok_text, QStringLiteral("Xóa"));
        EXPECT_EQ(shown.cancel_text, QStringLiteral("Hủy"));
    }
    EXPECT_EQ(requests, 0);
    EXPECT_EQ(history.db().recent_transitions().size(), 1u);

    test::DialogAnswerer accept(true);
    button("clear-history")->click();
    EXPECT_EQ(requests, 1);
    EXPECT_TRUE(history.db().recent_transitions().empty());
}

} // namespace
} // namespace halvex::ui
