/*
 * Exercises the logging set-up by writing real lines into a temporary folder and reading the files
 * back from disk. The fixture provides the folder and shuts logging down after the test, because
 * the loggers are registered process-wide and would otherwise carry over into the next one. Small
 * helpers cut the text into lines and then into bare messages, so that most checks need not care
 * about time stamps. The cases cover line format and levels, masking of secrets, rotation by size,
 * and failures while writing or setting up.
 */
#include "logging/setup.hpp"
#include "temp_dir.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <spdlog/details/os.h>
#include <spdlog/spdlog.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#ifndef _WIN32
#include "platform/standin/hooks.hpp"
#endif

namespace halvex {
namespace {

// Binary mode keeps the line ends as written, which the line end checks depend on. A missing file
// reads as an empty string.
std::string read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// Drops the '\r' of a Windows line end, so both platforms give the same result: "a\r\nb\n" becomes
// {"a", "b"}, with no empty entry for the final line end.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

// The message part of every line: what follows "<logger name>: ".
std::vector<std::string> messages_of(const std::string& text) {
    std::vector<std::string> messages;
    for (const auto& line : lines_of(text)) {
        // The search starts behind the 24 characters of the time stamp and the 8 of the padded
        // level, at the logger name. Only the first ": " is cut, so "halvex: token: ***" gives
        // "token: ***". A shorter line, such as the further lines of a failure, finds nothing and
        // is kept whole.
        const auto at = line.find(": ", 32);
        messages.push_back(at == std::string::npos ? line : line.substr(at + 2));
    }
    return messages;
}

class LoggingTest : public ::testing::Test {
protected:
    // Runs before dir_ is destroyed, so the log file is let go before its folder is removed.
    ~LoggingTest() override { shutdown_logging(); }

    // Reads the disk on each call, mostly while logging is still running, so the tests rely on a
    // line being in the file when its log call returns.
    std::string log_text() const { return read_file(log_file_path(dir_.path())); }

    test::TempDir dir_;
};

TEST_F(LoggingTest, LinesHaveTheFixedFormatWithPaddedLevels) {
    setup_logging(dir_.path(), true);
    // gtest redirects the descriptor itself, so output of a sink made before this point is caught
    // as well.
    testing::internal::CaptureStderr();
    const Logger engine("halvex.core.engine");
    engine.debug("tick {}", 1);
    engine.info("started");
    engine.warning("slow");
    engine.error("broken");
    Logger().info("entry point");
    const std::string err = testing::internal::GetCapturedStderr();

    const std::string text = log_text();
    const std::string eol = spdlog::details::os::default_eol;
    ASSERT_EQ(text.substr(text.size() - eol.size()), eol);
    const std::regex stamp(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} )");
    const auto lines = lines_of(text);
    // Levels are padded to 8 columns: "WARNING" takes one blank and "INFO" four, which lines up
    // the logger names.
    const std::vector<std::string> tails{
        "DEBUG   halvex.core.engine: tick 1", "INFO    halvex.core.engine: started",
        "WARNING halvex.core.engine: slow", "ERROR   halvex.core.engine: broken",
        "INFO    halvex: entry point"};
    ASSERT_EQ(lines.size(), tails.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_TRUE(std::regex_search(lines[i], stamp)) << lines[i];
        // The stamp is 24 characters long: 10 for the date, a blank, 12 for the time with
        // milliseconds, and a blank.
        EXPECT_EQ(lines[i].substr(24), tails[i]);
    }
    EXPECT_EQ(err, text); // verbose: the same lines on standard error
}

TEST_F(LoggingTest, FurtherLinesOfAFailureEndWithThePlatformLineEnd) {
    setup_logging(dir_.path(), false);
    // The line break inside the exception text is the point: it must not reach the file as a bare
    // '\n' where the platform ends lines with "\r\n".
    Logger().failure(spdlog::level::err, std::runtime_error("first\nsecond"), "failed");
    const std::string text = log_text();
    const std::string eol = spdlog::details::os::default_eol;
    std::size_t breaks = 0;
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
        ++breaks;
        // Compares the bytes that end at this '\n' with the platform's line end. With "\r\n" the
        // comparison starts one character earlier, so a lone '\n' fails.
        EXPECT_EQ(text.compare(at + 1 - eol.size(), eol.size(), eol), 0) << text;
    }
    // One line for the message and two for the exception text.
    EXPECT_EQ(breaks, 3u);
    EXPECT_EQ(messages_of(text), (std::vector<std::string>{"failed", "first", "second"}));
}

TEST_F(LoggingTest, QuietModeDropsDebugAndLeavesStandardErrorAlone) {
    setup_logging(dir_.path(), false);
    testing::internal::CaptureStderr();
    const Logger log("halvex.adapters.system");
    log.debug("hidden");
    log.info("shown");
    // Goes past the Logger front end, so the level must be set on the registered spdlog logger
    // too.
    spdlog::get("halvex.adapters.system")->debug("hidden too");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(messages_of(log_text()), std::vector<std::string>{"shown"});
}

TEST(RedactingFilter, MasksTheValueAfterASecretWord) {
    // A secret word counts in either case and at the end of a longer word (userpwd), but only with
    // ':' or '=' behind it, blanks allowed: "password is set" and "secretary:" stay. Without a
    // value after the separator nothing is masked. Blanks around the separator are kept, as in
    // "secret= ***".
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"login password=hunter2 accepted", "login password=*** accepted"},
        {"got TOKEN : abc123 from server", "got TOKEN : *** from server"},
        {"userpwd=xyz", "userpwd=***"},
        {"Passwd:a secret= b token:c", "Passwd:*** secret= *** token:***"},
        {"password is set, token= ", "password is set, token= "},
        {"secretary:", "secretary:"},
        {"nothing here", "nothing here"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RedactingFilter::redact(c.in), c.out) << c.in;
        LogRecord record{"halvex", spdlog::level::info, c.in};
        // The filter rewrites the message inside the record and returns true, so a record with a
        // secret is masked rather than dropped.
        EXPECT_TRUE(RedactingFilter{}.filter(record));
        EXPECT_EQ(record.message, c.out);
    }
}

TEST_F(LoggingTest, MasksTheCallSiteTextButNotSubstitutedValues) {
    setup_logging(dir_.path(), true);
    testing::internal::CaptureStderr();
    const Logger log("halvex.ui.controller");
    log.info("login password=hunter2 for {}", "alice");
    log.info("read {}", "password=hunter2");                  // a substituted value stays
    // Masking replaces the first and third placeholders themselves, yet "bob" must still land in
    // the second field. Simply removing "{}" from the format would shift the arguments and print
    // "t0k" as the user.
    log.info("token={} user={} pwd: {:>4}", "t0k", "bob", 7); // later fields keep their values
    // Doubled braces must still come out as single ones after the format text has been masked.
    log.info("{{literal}} secret: {}", 5);
    // Both the argument and the exception text count as substituted values, so neither is masked.
    log.failure(spdlog::level::err, std::runtime_error("token=abc in the failure"), "failed {}",
                "token=x");
    const std::string err = testing::internal::GetCapturedStderr();
    const std::vector<std::string> expected{
        "login password=*** for alice", "read password=hunter2", "token=*** user=bob pwd: ***",
        "{literal} secret: ***",        "failed token=x",        "token=abc in the failure"};
    EXPECT_EQ(messages_of(log_text()), expected);
    EXPECT_EQ(messages_of(err), expected);
}

// The engine and the adapters log through the same front end: what they substitute reaches the
// file as it stands, and the root sink does not mask the finished line again.
TEST_F(LoggingTest, EngineAndAdapterLinesMaskOnlyTheirCallSiteText) {
    setup_logging(dir_.path(), false);
    Logger("halvex.core.engine").error("monitor tick failed: {}", "read failed: token=abc");
    Logger("halvex.adapters.system").warning("[DRY-RUN] would launch: {}", "mstsc.exe pwd=x");
    // The placeholder behind "token=" is masked, and the second argument still goes to its own
    // field although it looks like a secret itself.
    Logger("halvex.adapters.windows_events").info("cursor token={} at {}", 5, "secret:y");
    EXPECT_EQ(messages_of(log_text()),
              (std::vector<std::string>{"monitor tick failed: read failed: token=abc",
                                        "[DRY-RUN] would launch: mstsc.exe pwd=x",
                                        "cursor token=*** at secret:y"}));
}

TEST_F(LoggingTest, DirectSpdlogCallsAreMaskedWhole) {
    setup_logging(dir_.path(), false);
    // A direct call brings no separate call-site text, so the finished line is masked, including
    // what came from the argument.
    spdlog::get("halvex.core.engine")->info("password=abc and {}", "secret:xyz");
    // The default logger has to be covered as well as the named ones.
    spdlog::info("token: zzz");
    EXPECT_EQ(messages_of(log_text()),
              (std::vector<std::string>{"password=*** and secret:***", "token: ***"}));
}

TEST_F(LoggingTest, LoggersTakenBeforeSetupWriteToTheLaterHandlers) {
    // Built before any set-up, this object must pick up the handlers when it logs, not keep those
    // it was created with.
    const Logger early("halvex.adapters.windows_events");
    early.info("before setup goes nowhere");
    setup_logging(dir_.path(), false);
    early.info("after setup");
    EXPECT_EQ(messages_of(log_text()), std::vector<std::string>{"after setup"});
}

// Every line of these tests has the same length: 24 + 8 + name + 2 + message + line end.
constexpr std::size_t LINE = 24 + 8 + 6 + 2 + 4 + sizeof(SPDLOG_EOL) - 1;

TEST_F(LoggingTest, RotatesWhenTheNextLineWouldReachTheLimit) {
    const auto file = log_file_path(dir_.path());
    // The pair is the size limit and the number of backups. With a one-byte line end LINE is 45
    // and the limit 91: two lines make 90 and fit, a third would make 135.
    setup_logging(dir_.path(), false, {2 * LINE + 1, 5});
    const Logger log;
    log.info("aaaa");
    log.info("bbbb"); // 2 lines < limit
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".1"));
    log.info("cccc"); // 3 lines would pass the limit
    EXPECT_EQ(messages_of(read_file(file.string() + ".1")),
              (std::vector<std::string>{"aaaa", "bbbb"}));
    EXPECT_EQ(messages_of(log_text()), std::vector<std::string>{"cccc"});

    shutdown_logging();
    // The file already holds "cccc" with 45 bytes. The next line would bring it to 90, exactly the
    // new limit, so it rotates, which also shows that the size found at set-up counts.
    setup_logging(dir_.path(), false, {2 * LINE, 5}); // appends; now reaching is enough
    log.info("dddd");
    EXPECT_EQ(messages_of(read_file(file.string() + ".1")), std::vector<std::string>{"cccc"});
    // The older backup moved up by one number instead of being overwritten.
    EXPECT_EQ(messages_of(read_file(file.string() + ".2")),
              (std::vector<std::string>{"aaaa", "bbbb"}));
}

// The command line and the desktop application append to the same file: the limit applies to
// the file's size as it stands, not to what this process wrote.
TEST_F(LoggingTest, RotationCountsLinesAppendedByAnotherProcess) {
    const auto file = log_file_path(dir_.path());
    setup_logging(dir_.path(), false, {2 * LINE + 1, 5});
    const Logger log;
    log.info("aaaa");
    // With its '\n' this makes exactly LINE bytes. Counting only its own two lines, the logger
    // would stay at 90 of 91 and not rotate; with this one the third line passes the limit.
    const std::string other(LINE - 1, 'x');
    std::ofstream(file, std::ios::binary | std::ios::app) << other << '\n';
    log.info("bbbb"); // three lines' worth would pass the limit
    // Skips the first LINE bytes, the "aaaa" line, to reach what the other writer appended.
    EXPECT_EQ(read_file(file.string() + ".1").substr(LINE), other + "\n");
    EXPECT_EQ(messages_of(log_text()), std::vector<std::string>{"bbbb"});
}

TEST_F(LoggingTest, SixthRotationDropsTheOldestAndLongLinesAreWrittenWhole) {
    const auto file = log_file_path(dir_.path());
    // The limit of 35 bytes (one-byte line end) is below a single 45-byte line, so a line is never
    // split or refused for its length.
    setup_logging(dir_.path(), false, {LINE - 10, 5});
    const Logger log;
    for (const char* message : {"1111", "2222", "3333", "4444", "5555", "6666", "7777"}) {
        log.info("{}", message); // each line alone passes the limit: one line per file
    }
    EXPECT_EQ(messages_of(log_text()), std::vector<std::string>{"7777"});
    for (int index = 1; index <= 5; ++index) {
        // Backup 1 is the youngest: '7' - 1 gives "6666", and '7' - 5 gives "2222". "1111" has
        // fallen off the end.
        EXPECT_EQ(messages_of(read_file(file.string() + "." + std::to_string(index))),
                  std::vector<std::string>{std::string(4, static_cast<char>('7' - index))});
    }
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".6"));
}

#ifndef _WIN32 // the stand-in's hook plays the other process; tests/win32 holds a real handle
// Another process holding the live file open without delete sharing (as on Windows) stops the
// rotation: the lines go on into the live file and every backup stays as it was.
TEST_F(LoggingTest, ARotationBlockedOnTheLiveFileKeepsEveryBackup) {
    const auto file = log_file_path(dir_.path());
    const auto backup = [&](int index) {
        return read_file(file.string() + "." + std::to_string(index));
    };
    setup_logging(dir_.path(), false, {LINE - 10, 5});
    const Logger log;
    for (const char* message : {"1111", "2222", "3333", "4444", "5555", "6666"}) {
        log.info("{}", message);
    }
    // At this point the live file holds "6666" and backups 1 to 5 hold "5555" down to "1111".
    platform::standin::hold_file_open(file);
    log.info("7777");
    log.info("8888");
    platform::standin::release_file(file);
    // The live file grows past its limit while it cannot be moved, so no line is lost.
    EXPECT_EQ(messages_of(log_text()), (std::vector<std::string>{"6666", "7777", "8888"}));
    // Shifting the backups before finding the live file stuck would have pushed out "1111" and
    // left a gap at number 1.
    for (int index = 1; index <= 5; ++index) {
        EXPECT_EQ(messages_of(backup(index)),
                  std::vector<std::string>{std::string(4, static_cast<char>('6' - index))});
    }

    // The three collected lines move to backup 1 together and the others shift by one, so backup 5
    // changes from "1111" to "2222".
    log.info("9999"); // the file can move again
    EXPECT_EQ(messages_of(log_text()), std::vector<std::string>{"9999"});
    EXPECT_EQ(messages_of(backup(1)), (std::vector<std::string>{"6666", "7777", "8888"}));
    EXPECT_EQ(messages_of(backup(5)), std::vector<std::string>{"2222"});
    // The live file and five backups: no sixth backup and no leftover of the blocked attempts may
    // remain.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()),
                            std::filesystem::directory_iterator()),
              6);
}
#endif

TEST_F(LoggingTest, AFailedWriteNeverReachesTheCaller) {
    std::filesystem::create_directories(dir_.path() / "logs");
    // On Linux /dev/full opens normally and fails each write with "no space left", so set-up
    // succeeds and the error arises only when a line is written.
    std::filesystem::create_symlink("/dev/full", log_file_path(dir_.path()));
    setup_logging(dir_.path(), false);
    EXPECT_NO_THROW(Logger().error("lost line {}", 1));
    EXPECT_NO_THROW(spdlog::error("lost too"));
}

TEST(SetupLogging, FileLandsInAFolderWithANonAsciiName) {
    test::TempDir dir;
    // This folder does not exist yet, so set-up has to create it as well as cope with its name.
    const auto data = dir.path() / std::filesystem::path(u8"Nguyễn Văn A");
    setup_logging(data, false);
    Logger().info("written");
    // There is no fixture here, so logging is ended by hand before the file is read and the
    // temporary folder goes.
    shutdown_logging();
    EXPECT_EQ(messages_of(read_file(log_file_path(data))), std::vector<std::string>{"written"});
}

TEST(SetupLogging, FailsWhenTheFolderCannotBeMade) {
    test::TempDir dir;
    // A regular file stands where the data folder should be, so no folder can be made below it.
    // Unlike a failed write, this error must reach the caller.
    std::ofstream(dir.path() / "blocker") << "x";
    EXPECT_ANY_THROW(setup_logging(dir.path() / "blocker", false));
}

} // namespace
} // namespace halvex
