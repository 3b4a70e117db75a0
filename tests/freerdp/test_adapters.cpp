// The FreeRDP family's adapters on their own: option lists, targets, the launcher's command
// line and its hand-over of the password, and the event source over log files.
#include "adapters/freerdp/client_processes.hpp"
#include "adapters/freerdp/event_source.hpp"
#include "adapters/freerdp/launcher.hpp"
#include "core/rdp_events.hpp"
#include "eventually.hpp"
#include "temp_dir.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sys/stat.h>

namespace halvex::freerdp {
namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison in the test and not as an exception.
std::string read(const fs::path& path) {
    std::ifstream stream(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

// Creates the file when it is missing. The temporary stream closes at the end of the statement, so
// the text can be read back at once. No newline is added, which lets a test leave a log line half
// written.
void append(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

TEST(FreeRdpOptions, SplitLikeAShell) {
    EXPECT_EQ(split_options(""), Words{});
    EXPECT_EQ(split_options("  /u:anna   +auto-reconnect "), (Words{"/u:anna", "+auto-reconnect"}));
    // Three ways to keep a space inside a word: double quotes that open in the middle of a word,
    // single quotes around the whole word, and a backslash before the space. The quotes and the
    // backslash themselves are dropped.
    EXPECT_EQ(split_options("/title:\"Văn phòng 1\" '/d:A B' x\\ y"),
              (Words{"/title:Văn phòng 1", "/d:A B", "x y"}));
    EXPECT_EQ(split_options("\"\""), Words{""});
    EXPECT_THROW(split_options("/title:\"open"), std::invalid_argument);
}

TEST(FreeRdpOptions, TargetOfACommandLine) {
    EXPECT_EQ(target_of({"/v:srv01", "/u:anna"}), "srv01");
    EXPECT_EQ(target_of({"/u:anna", "/v:srv01:3390"}), "srv01:3390");
    // A port given as its own option is joined to the host, giving the same host:port form as a
    // port written inside /v.
    EXPECT_EQ(target_of({"/v:srv01", "/port:3391"}), "srv01:3391");
    EXPECT_EQ(target_of({"/u:anna"}), std::nullopt);
    test::TempDir dir;
    const auto file = dir.path() / "work.rdp";
    append(file, "screen mode id:i:2\r\nfull address:s:srv02:3392\r\n");
    // With no /v option the target comes from the connection file, which is read from disk. Its
    // lines end in CRLF, and the carriage return must not end up in the target.
    EXPECT_EQ(target_of({file.string(), "/cert:tofu"}), "srv02:3392");
}

TEST(FreeRdpLauncher, CommandLine) {
    // Port 3389 is the RDP default and is left out of /v; the next case shows that 3390 is written
    // out.
    EXPECT_EQ(FreeRdpLauncher::build_arguments("srv01", 3389, std::nullopt, {"+auto-reconnect"}, "",
                                               false),
              (Words{"/v:srv01", "+auto-reconnect"}));
    EXPECT_EQ(FreeRdpLauncher::build_arguments("srv01", 3390, std::nullopt, {}, "anna", true),
              (Words{"/v:srv01:3390", "/u:anna", "/from-stdin:force"}));
    // The options' user stands; the profile's is only the fallback.
    EXPECT_EQ(
        FreeRdpLauncher::build_arguments("::1", 3390, std::nullopt, {"/u:bob"}, "anna", false),
        (Words{"/v:[::1]:3390", "/u:bob"}));
    // A connection file takes the place of /v, so the host and port passed alongside it do not
    // appear in the arguments.
    EXPECT_EQ(FreeRdpLauncher::build_arguments("srv01", 3389, "/home/a/w.rdp", {"/f"}, "", false),
              (Words{"/home/a/w.rdp", "/f"}));
}

// Keeps the last lookup as "host:port user", so a test can check which key the launcher asked for.
class FixedSecret final : public SecretStore {
public:
    std::optional<std::string> password(const std::string& host, int port,
                                        const std::string& user) const override {
        asked = host + ":" + std::to_string(port) + " " + user;
        // The space and the double quote would show any splitting or quoting of the password on
        // its way to the client.
        return std::string("pa ss\"word");
    }
    // Mutable because password() is const in the interface yet has to record its arguments.
    mutable std::string asked;
};

// A stand-in client program that writes what it got: its arguments, its standard input and
// the log settings of its environment, then ends with status 12.
fs::path fake_client(const fs::path& folder) {
    const auto program = folder / "xfreerdp";
    // The script finds its log through the two WLOG_FILEAPPENDER variables, so it writes nothing
    // useful unless the launcher sets them. $(cat) reads until end of input, so the launcher must
    // also close its end of the pipe or the script hangs before "exit 12".
    append(program,
           "#!/bin/sh\n"
           "out=\"$WLOG_FILEAPPENDER_OUTPUT_FILE_PATH/$WLOG_FILEAPPENDER_OUTPUT_FILE_NAME\"\n"
           "echo \"args: $*\" >>\"$out\"\n"
           "echo \"stdin: $(cat)\" >>\"$out\"\n"
           "echo \"env: $WLOG_APPENDER $WLOG_FILTER\" >>\"$out\"\n"
           "exit 12\n");
    // A file made through a stream has no execute permission, and without it the launcher could
    // not start the script.
    fs::permissions(program, fs::perms::owner_all);
    return program;
}

TEST(FreeRdpLauncher, HandsThePasswordOnStandardInputAndRecordsTheEnd) {
    test::TempDir dir;
    const auto secrets = std::make_shared<FixedSecret>();
    const auto logs = dir.path() / "data" / "freerdp";
    FreeRdpLauncher launcher(LaunchSettings{.log_folder = logs,
                                            .options = "/sec:tls",
                                            .username = "anna",
                                            .program = fake_client(dir.path()).string(),
                                            .secrets = secrets,
                                            .dry_run = false});
    const auto result = launcher.launch("srv01", 3390, std::nullopt);
    // Stops the test here on failure, because the pid is dereferenced below.
    ASSERT_TRUE(result.pid) << result.error.value_or("");
    EXPECT_EQ(secrets->asked, "srv01:3390 anna");
    struct stat info {};
    ASSERT_EQ(::stat(logs.c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: the folder, which the launcher
    // had to create, is open to its owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    fs::path log;
    // The exit record appears some time after launch() returns, so the folder is polled. Waiting
    // for it also means the script has ended and its log lines are complete before they are read.
    ASSERT_TRUE(test::eventually([&] {
        for (const auto& entry : fs::directory_iterator(logs)) {
            if (entry.path().extension() == ".exit") {
                log = entry.path();
                // Strips the last extension, so "name.log.exit" becomes "name.log".
                log.replace_extension();
                return true;
            }
        }
        return false;
    }));
    fs::path exit_record = log;
    exit_record += ".exit";
    EXPECT_EQ(read(exit_record), std::to_string(*result.pid) + " exit 12\n");
    const std::string text = read(log);
    // The launcher's header comes before the client's own lines. The password shows up under stdin
    // and not among the arguments, where /from-stdin:force stands in its place.
    EXPECT_EQ(text, "# halvex target=srv01:3390\n"
                    "args: /v:srv01:3390 /sec:tls /u:anna /from-stdin:force\n"
                    "stdin: pa ss\"word\n"
                    "env: file " +
                        std::string(FreeRdpLauncher::LOG_FILTER) + "\n");
}

TEST(FreeRdpLauncher, WithoutAPasswordTheInputIsEmptyAndDryRunStartsNothing) {
    test::TempDir dir;
    const auto logs = dir.path() / "logs";
    FreeRdpLauncher dry(LaunchSettings{.log_folder = logs,
                                       .options = "",
                                       .username = "",
                                       .program = fake_client(dir.path()).string(),
                                       .secrets = nullptr,
                                       .dry_run = true});
    EXPECT_EQ(dry.launch("srv01", 3389, std::nullopt), LaunchResult{});
    // Checked before the live launcher below uses the same folder: a dry run does not even create
    // it.
    EXPECT_FALSE(fs::exists(logs));
    FreeRdpLauncher live(LaunchSettings{.log_folder = logs,
                                        .options = "/t:\"unclosed",
                                        .username = "",
                                        .program = fake_client(dir.path()).string(),
                                        .secrets = nullptr,
                                        .dry_run = false});
    // split_options throws on an open quote, but launch() hands the problem back as an error text
    // in its result.
    EXPECT_EQ(live.launch("srv01", 3389, std::nullopt).error,
              "profile.freerdp_options has a quote left open");
}

class EventSourceFiles : public ::testing::Test {
protected:
    test::TempDir dir;
    double now = 5000.0;
    std::vector<ClientProcess> live;
    // Declared last because its initializer uses dir, and members are built in declaration order.
    // Both lambdas read the fixture when called, so a test changes now or live and then reads
    // again.
    FreeRdpEventSource source{dir.path(), [this] { return now; }, 30.0, [this] { return live; }};

    // Writes each event as "id:pid:value " with "-" for no value, so an empty result means no
    // events.
    static std::string ids(const std::vector<RdpEvent>& events) {
        std::string text;
        for (const auto& e : events) {
            text += std::to_string(e.event_id) + ":" + std::to_string(e.pid) + ":" +
                    e.value().value_or("-") + " ";
        }
        return text;
    }
};

TEST_F(EventSourceFiles, LinesAsTheyArriveThenTheEnd) {
    const auto log = dir.path() / "a.log";
    append(log, "# halvex target=srv01:3389\n");
    EXPECT_EQ(ids(source.read_all()), "");
    // The second line stops in the middle of a state name with no newline, so the read below must
    // hold it back and report the first line alone.
    append(log, "[12:00:00:000] [4242:4243] [DEBUG][com.freerdp.core] - connecting to peer\n"
                "[12:00:00:100] [4242:4243] [DEBUG][com.freerdp.channels.rdpdr.client] - [RDPDR] "
                "transition from RDPDR_CHANNEL_STATE_CLIENTID_CONFIRM to RDPDR_CHANNEL_STATE_RE");
    now = 5001.0;
    const auto first = source.read_new();
    // The pid comes from the log line and the target from the header read earlier, so the source
    // has to remember the header between reads.
    EXPECT_EQ(ids(first), "1024:4242:srv01:3389 ");
    EXPECT_EQ(first.at(0).time, 5001.0); // on arrival
    append(log, "ADY\n");
    // The completed line is now parsed as a whole, and this one line yields two events.
    EXPECT_EQ(ids(source.read_new()), "1025:4242:- 1027:4242:- ");
    append(log, "[12:00:09:000] [4242:4243] [ERROR][com.freerdp.core] - rdp_set_error_info:"
                "freerdp_set_last_error_ex ERRINFO_LOGOFF_BY_USER [0x0001000C]\n");
    append(dir.path() / "a.log.exit", "4242 exit 12\n");
    const auto last = source.read_new();
    // The error line and the exit record arrive in the same read but give a single disconnect
    // event.
    EXPECT_EQ(ids(last), "1026:4242:3 ");
    // Record ids run on across reads: 1024, 1025 and 1027 came before, so this event is the
    // fourth.
    EXPECT_EQ(last.at(0).record_id, 4);
    EXPECT_EQ(ids(source.read_new()), "");
}

TEST_F(EventSourceFiles, AClientOfSomeoneElseIsAnnouncedOnceFromItsCommandLine) {
    // These processes have no log in the folder. The second has no /v, hence no target, and is not
    // announced.
    live = {{77, 4990.0, "xfreerdp", {"/v:srv02", "/u:x"}}, {78, 4991.0, "xfreerdp3", {"/u:y"}}};
    EXPECT_EQ(ids(source.read_all()), "1024:77:srv02 ");
    EXPECT_EQ(ids(source.read_new()), "");
    live.clear();
    // A client that disappears from the process list without a log produces no event.
    EXPECT_EQ(ids(source.read_new()), "");
}

} // namespace
} // namespace halvex::freerdp
