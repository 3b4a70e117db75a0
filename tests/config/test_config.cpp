#include "config.hpp"
#include "temp_dir.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace halvex {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream stream(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::string& text) {
    std::ofstream stream(path, std::ios::binary);
    stream << text;
}

std::vector<std::string> folder_entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Lines joined with the platform's line end.
std::string lines(const std::vector<std::string>& parts) {
#ifdef _WIN32
    const std::string eol = "\r\n";
#else
    const std::string eol = "\n";
#endif
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        text += (i == 0 ? "" : eol) + parts[i];
    }
    return text;
}

// Sets an environment variable for one test and restores it afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

class ConfigFile : public ::testing::Test {
protected:
    test::TempDir dir;
    fs::path path = dir.path() / "config.json";

    std::string load_error(const std::string& text) {
        write_file(path, text);
        try {
            AppConfig::load(path);
        } catch (const std::runtime_error& error) {
            return error.what();
        }
        return "loaded";
    }
};

TEST_F(ConfigFile, DefaultFileText) {
    EXPECT_EQ(AppConfig{}.save(path), path);
    EXPECT_EQ(read_file(path), lines({
                                   "{",
                                   "  \"profile\": {",
                                   "    \"name\": \"Default\",",
                                   "    \"host\": \"\",",
                                   "    \"port\": 3389,",
                                   "    \"username\": \"\",",
                                   "    \"rdp_file\": \"\",",
                                   "    \"client\": \"mstsc\",",
                                   "    \"freerdp_options\": \"\",",
                                   "    \"aliases\": [],",
                                   "    \"monitoring_enabled\": true,",
                                   "    \"auto_reconnect\": true",
                                   "  },",
                                   "  \"settings\": {",
                                   "    \"tick_interval_s\": 2.0,",
                                   "    \"health_check_interval_s\": 15.0,",
                                   "    \"heartbeat_interval_s\": 30.0,",
                                   "    \"native_grace_s\": 60.0,",
                                   "    \"native_idle_s\": 75.0,",
                                   "    \"native_max_wait_s\": 300.0,",
                                   "    \"verify_timeout_s\": 60.0,",
                                   "    \"network_probe_interval_s\": 10.0,",
                                   "    \"retry_delays_s\": [",
                                   "      5.0,",
                                   "      10.0,",
                                   "      20.0,",
                                   "      30.0,",
                                   "      60.0",
                                   "    ],",
                                   "    \"retry_max_delay_s\": 60.0,",
                                   "    \"retry_jitter\": 0.1,",
                                   "    \"max_attempts\": 0,",
                                   "    \"close_stale_client\": true,",
                                   "    \"recover_on_client_exit\": true,",
                                   "    \"log_retention_days\": 30,",
                                   "    \"safe_mode\": false,",
                                   "    \"minimize_to_tray\": true,",
                                   "    \"notifications\": true",
                                   "  }",
                                   "}",
                               }));
    EXPECT_EQ(AppConfig::load(path), AppConfig{});
}

TEST_F(ConfigFile, ArraysOneElementPerLineAndShortestNumbers) {
    AppConfig config;
    config.profile.aliases = {"srv01.corp.local", "10.0.0.5"};
    config.settings.retry_delays_s = {0.3, 7.0, 1234.5678};
    config.settings.tick_interval_s = 0.5;
    config.settings.max_attempts = 3;
    config.save(path);
    const std::string text = read_file(path);
    EXPECT_NE(text.find(lines({"    \"aliases\": [", "      \"srv01.corp.local\",",
                               "      \"10.0.0.5\"", "    ],"})),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(lines({"    \"retry_delays_s\": [", "      0.3,", "      7.0,",
                               "      1234.5678", "    ],"})),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\"tick_interval_s\": 0.5,"), std::string::npos);
    EXPECT_NE(text.find("\"max_attempts\": 3,"), std::string::npos);
    EXPECT_EQ(AppConfig::load(path), config);
}

TEST_F(ConfigFile, VietnameseNameIsEscapedAndRoundTrips) {
    AppConfig config;
    config.profile.name = "Máy chủ Hà Nội 😀";
    config.profile.host = "srv01";
    config.save(path);
    const std::string text = read_file(path);
    EXPECT_NE(text.find(R"("name": "M\u00e1y ch\u1ee7 H\u00e0 N\u1ed9i \ud83d\ude00")"),
              std::string::npos)
        << text;
    EXPECT_TRUE(std::all_of(text.begin(), text.end(),
                            [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
    EXPECT_EQ(AppConfig::load(path).profile.name, config.profile.name);
}

TEST_F(ConfigFile, UnescapedTextIsReadToo) {
    write_file(path, "{\"profile\": {\"name\": \"Máy chủ\", \"host\": \"srv01\"}}");
    EXPECT_EQ(AppConfig::load(path).profile.name, "Máy chủ");
}

TEST_F(ConfigFile, MissingFileGivesDefaultsAndCreatesNothing) {
    const fs::path missing = dir.path() / "sub" / "config.json";
    EXPECT_EQ(AppConfig::load(missing), AppConfig{});
    EXPECT_TRUE(folder_entries(dir.path()).empty());
}

TEST_F(ConfigFile, PartialFileKeepsDefaultsForMissingMembers) {
    write_file(path, R"({"profile": {"host": "srv01"}})");
    AppConfig expected;
    expected.profile.host = "srv01";
    EXPECT_EQ(AppConfig::load(path), expected);
}

TEST_F(ConfigFile, FreeRdpProfileRoundTripsAndAnOlderFileIsTheWindowsClient) {
    AppConfig config;
    config.profile.host = "srv01";
    config.profile.client = "freerdp";
    config.profile.freerdp_options = "/u:anna /sec:tls +auto-reconnect /title:\"Văn phòng\"";
    config.save(path);
    EXPECT_EQ(AppConfig::load(path), config);

    write_file(path, R"({"profile": {"host": "srv01", "rdp_file": "", "auto_reconnect": true}})");
    const AppConfig old = AppConfig::load(path);
    EXPECT_EQ(old.profile.client, "mstsc");
    EXPECT_FALSE(old.profile.uses_freerdp());
    EXPECT_EQ(old.profile.freerdp_options, "");
}

TEST_F(ConfigFile, IntegersAreAcceptedForFloatingPointMembers) {
    write_file(path, R"({"settings": {"retry_delays_s": [5, 10, 20], "tick_interval_s": 3}})");
    const auto settings = AppConfig::load(path).settings;
    EXPECT_EQ(settings.retry_delays_s, (std::vector<double>{5, 10, 20}));
    EXPECT_EQ(settings.tick_interval_s, 3.0);
}

TEST_F(ConfigFile, ExtrasAreDroppedAndNotWrittenBack) {
    write_file(path, R"({"version": 2, "profile": {"host": "srv01", "password": "secret"},
                         "settings": {"theme": "dark", "max_attempts": 4}})");
    const AppConfig config = AppConfig::load(path);
    EXPECT_EQ(config.profile.host, "srv01");
    EXPECT_EQ(config.settings.max_attempts, 4);
    config.save(path);
    const std::string text = read_file(path);
    for (const char* gone : {"version", "password", "secret", "theme"}) {
        EXPECT_EQ(text.find(gone), std::string::npos) << gone;
    }
}

struct BadFile {
    std::string text;
    std::string message;
};

TEST_F(ConfigFile, WrongTypesAreRejectedNamingTheMember) {
    const std::vector<BadFile> cases{
        {R"({"profile": {"port": "3389"}})", "profile.port must be an integer"},
        {R"({"profile": {"port": 3389.5}})", "profile.port must be an integer"},
        {R"({"profile": {"port": 10000000000}})", "profile.port must be an integer"},
        {R"({"profile": {"host": null}})", "profile.host must be text"},
        {R"({"profile": {"aliases": "srv02"}})", "profile.aliases must be a list of text"},
        {R"({"profile": {"aliases": ["srv02", 3]}})", "profile.aliases must be a list of text"},
        {R"({"profile": {"auto_reconnect": 1}})", "profile.auto_reconnect must be true or false"},
        {R"({"profile": {"client": 1}})", "profile.client must be text"},
        {R"({"profile": {"freerdp_options": ["/u:anna"]}})",
         "profile.freerdp_options must be text"},
        {R"({"settings": {"tick_interval_s": null}})", "settings.tick_interval_s must be a number"},
        {R"({"settings": {"retry_delays_s": [5, "10"]}})",
         "settings.retry_delays_s must be a list of numbers"},
        {R"({"settings": {"safe_mode": "false"}})", "settings.safe_mode must be true or false"},
        {R"({"settings": {"log_retention_days": 7.5}})",
         "settings.log_retention_days must be an integer"},
        {R"({"profile": []})", "profile must be a JSON object"},
        {R"({"settings": null})", "settings must be a JSON object"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(load_error(c.text), c.message) << c.text;
    }
}

TEST_F(ConfigFile, WholeNumberWithAPointIsAnInteger) {
    write_file(path, R"({"profile": {"port": 3390.0}})");
    EXPECT_EQ(AppConfig::load(path).profile.port, 3390);
}

TEST_F(ConfigFile, UnreadableFilesFailToLoad) {
    for (const std::string text :
         {"[1, 2]", "{\"profile\": ", "", "{\"profile\": {\"name\": \"\xc3\x28\"}}"}) {
        const std::string error = load_error(text);
        EXPECT_NE(error, "loaded") << text;
        EXPECT_NE(error.find(path.string()), std::string::npos) << error;
    }
    fs::remove(path);
    fs::create_directory(path);
    EXPECT_THROW(AppConfig::load(path), std::runtime_error);
}

TEST_F(ConfigFile, SavingTwiceLeavesOneFileAndNoTemporary) {
    const fs::path nested = dir.path() / "a" / "b" / "config.json";
    AppConfig config;
    config.save(nested);
    config.profile.host = "srv01";
    config.save(nested);
    EXPECT_EQ(folder_entries(nested.parent_path()), std::vector<std::string>{"config.json"});
    EXPECT_EQ(AppConfig::load(nested).profile.host, "srv01");
}

TEST_F(ConfigFile, StaleTemporaryOfAnEarlierSaveDoesNotDisturbTheNext) {
    // What an earlier version left after a crash; the temporary's name is now unique.
    write_file(dir.path() / "config.tmp", "half-written garbage that is longer than nothing");
    AppConfig config;
    config.profile.host = "srv01";
    config.save(path);
    EXPECT_EQ(AppConfig::load(path), config);
}

// Lowers the largest file this process may write, so that the next write past it fails
// halfway as on a disk that fills up; restores the limit afterwards.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        // Without this the signal for the oversized write would end the test.
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit old_{};
    void (*old_handler_)(int) = SIG_DFL;
};

TEST_F(ConfigFile, InterruptedSaveLeavesTheOldFileByteForByte) {
    AppConfig config;
    config.profile.host = "old";
    config.save(path);
    const std::string before = read_file(path);
    const auto modified = fs::last_write_time(path);

    // The write stops after 64 bytes of the new text.
    config.profile.host = "new";
    config.profile.aliases = {std::string(4096, 'a')};
    {
        const FileSizeLimit limit(64);
        EXPECT_THROW(config.save(path), std::runtime_error);
    }
    EXPECT_EQ(read_file(path), before);
    EXPECT_EQ(fs::last_write_time(path), modified);
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"config.json"})
        << "no temporary is left behind";

    // Text that cannot be encoded fails before anything is written.
    config.profile.name = "bad \xff byte";
    EXPECT_THROW(config.save(path), std::runtime_error);
    EXPECT_EQ(read_file(path), before);
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"config.json"});

    // The same configuration saves once the disk has room again.
    config.profile.name = "Default";
    config.save(path);
    EXPECT_EQ(AppConfig::load(path), config);
}

TEST_F(ConfigFile, SavesAtTheSameMomentNeverMeetHalfwayFiles) {
    // The command line's --save and the desktop may write the same file at once.
    AppConfig first;
    first.profile.host = "first";
    AppConfig second;
    second.profile.host = "second";
    second.profile.aliases = {"alias-one", "alias-two", "alias-three"};
    first.save(path);

    constexpr int SAVES = 40;
    std::atomic<int> writers_done{0};
    std::atomic<int> failures{0};
    const auto writer = [&](const AppConfig& config) {
        for (int i = 0; i < SAVES; ++i) {
            try {
                config.save(path);
            } catch (const std::exception&) {
                ++failures;
            }
        }
        ++writers_done;
    };
    std::thread a(writer, std::cref(first));
    std::thread b(writer, std::cref(second));
    int reads = 0;
    int torn = 0;
    while (writers_done < 2) {
        try {
            const AppConfig seen = AppConfig::load(path);
            torn += (seen == first || seen == second) ? 0 : 1;
        } catch (const std::exception&) {
            ++torn;
        }
        ++reads;
    }
    a.join();
    b.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
    const AppConfig last = AppConfig::load(path);
    EXPECT_TRUE(last == first || last == second);
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"config.json"});
}

TEST_F(ConfigFile, FolderThatCannotBeCreatedFailsTheSave) {
    write_file(dir.path() / "blocker", "x");
    EXPECT_ANY_THROW(AppConfig{}.save(dir.path() / "blocker" / "config.json"));
}

TEST(DataDir, FollowsLocalAppDataElseTheHomeFolder) {
    test::TempDir dir;
    {
        ScopedEnv local("LOCALAPPDATA", dir.path().string());
        EXPECT_EQ(data_dir(), dir.path() / "Halvex");
        EXPECT_EQ(config_path(), dir.path() / "Halvex" / "config.json");

        // The default path is used by load and save.
        AppConfig config;
        config.profile.host = "srv01";
        EXPECT_EQ(config.save(), dir.path() / "Halvex" / "config.json");
        EXPECT_EQ(AppConfig::load(), config);
    }
    ScopedEnv local("LOCALAPPDATA", "");
    ScopedEnv home("HOME", (dir.path() / "home").string());
    EXPECT_EQ(data_dir(), dir.path() / "home" / ".local" / "share" / "Halvex");
}

TEST(DataDir, WithoutAnyFolderFailsButAnExplicitPathStillWorks) {
    test::TempDir dir;
    ScopedEnv local("LOCALAPPDATA", "");
    ScopedEnv home("HOME", "");
    EXPECT_THROW(data_dir(), std::runtime_error);
    EXPECT_EQ(AppConfig{}.save(dir.path() / "c.json"), dir.path() / "c.json");
    EXPECT_EQ(AppConfig::load(dir.path() / "c.json"), AppConfig{});
}

struct Rule {
    const char* what;
    void (*change)(AppConfig&);
    const char* message; // nullptr: valid
};

AppConfig valid_config() {
    AppConfig config;
    config.profile.host = "srv01";
    return config;
}

TEST(ConfigValidation, RulesAndMessages){const std::vector<Rule> rules{
    {"defaults with a host", [](AppConfig&) {}, nullptr},
    {"empty host", [](AppConfig& c) { c.profile.host = ""; }, "profile.host is required"},
    {"blank host", [](AppConfig& c) { c.profile.host = " \t "; }, "profile.host is required"},
    {"port 0", [](AppConfig& c) { c.profile.port = 0; }, "profile.port must be 1..65535"},
    {"port 65536", [](AppConfig& c) { c.profile.port = 65536; }, "profile.port must be 1..65535"},
    {"port 1", [](AppConfig& c) { c.profile.port = 1; }, nullptr},
    {"port 65535", [](AppConfig& c) { c.profile.port = 65535; }, nullptr},
    {"rdp upper case", [](AppConfig& c) { c.profile.rdp_file = "C:\\x\\Work.RDP"; }, nullptr},
    {"rdp other extension", [](AppConfig& c) { c.profile.rdp_file = "C:\\x\\work.txt"; },
     "profile.rdp_file must be a .rdp file"},
    {"rdp without extension", [](AppConfig& c) { c.profile.rdp_file = "rdp"; },
     "profile.rdp_file must be a .rdp file"},
    {"other client", [](AppConfig& c) { c.profile.client = "rdesktop"; },
#ifdef _WIN32
     "profile.client must be mstsc on Windows"},
#else
     "profile.client must be mstsc or freerdp"},
#endif
    {"client in capitals", [](AppConfig& c) { c.profile.client = "FreeRDP"; },
#ifdef _WIN32
     "profile.client must be mstsc on Windows"},
#else
     "profile.client must be mstsc or freerdp"},
#endif
#ifdef _WIN32
    {"freerdp on Windows", [](AppConfig& c) { c.profile.client = "freerdp"; },
     "profile.client must be mstsc on Windows"},
#else
    {"freerdp", [](AppConfig& c) { c.profile.client = "freerdp"; }, nullptr},
#endif
    {"freerdp options",
     [](AppConfig& c) { c.profile.freerdp_options = "/u:anna /sec:tls /port:3390 -grab"; },
     nullptr},
    {"password option", [](AppConfig& c) { c.profile.freerdp_options = "/u:anna /p:Secret1"; },
     "profile.freerdp_options must not hold a password"},
    {"quoted password option",
     [](AppConfig& c) { c.profile.freerdp_options = "/u:anna \"/P:Sec ret\""; },
     "profile.freerdp_options must not hold a password"},
    {"gateway password option", [](AppConfig& c) { c.profile.freerdp_options = "/gp:Secret1"; },
     "profile.freerdp_options must not hold a password"},
    {"old style password", [](AppConfig& c) { c.profile.freerdp_options = "-u anna -p x"; },
     "profile.freerdp_options must not hold a password"},
    {"word starting with p", [](AppConfig& c) { c.profile.freerdp_options = "/pcb:x /port:1"; },
     nullptr},
    {"tick 0.5", [](AppConfig& c) { c.settings.tick_interval_s = 0.5; }, nullptr},
    {"tick 30", [](AppConfig& c) { c.settings.tick_interval_s = 30; }, nullptr},
    {"tick 0.4", [](AppConfig& c) { c.settings.tick_interval_s = 0.4; },
     "tick_interval_s must be 0.5..30"},
    {"tick 30.1", [](AppConfig& c) { c.settings.tick_interval_s = 30.1; },
     "tick_interval_s must be 0.5..30"},
    {"tick NaN", [](AppConfig& c) { c.settings.tick_interval_s = std::nan(""); },
     "tick_interval_s must be 0.5..30"},
    {"verify 9.9", [](AppConfig& c) { c.settings.verify_timeout_s = 9.9; },
     "verify_timeout_s must be >= 10"},
    {"verify 10", [](AppConfig& c) { c.settings.verify_timeout_s = 10; }, nullptr},
    {"grace above max wait",
     [](AppConfig& c) {
         c.settings.native_grace_s = 400;
         c.settings.native_max_wait_s = 300;
     },
     "native_max_wait_s must be >= native_grace_s >= 0"},
    {"grace equal to max wait",
     [](AppConfig& c) {
         c.settings.native_grace_s = 300;
         c.settings.native_max_wait_s = 300;
     },
     nullptr},
    {"negative grace", [](AppConfig& c) { c.settings.native_grace_s = -1; },
     "native_max_wait_s must be >= native_grace_s >= 0"},
    {"max attempts -1", [](AppConfig& c) { c.settings.max_attempts = -1; },
     "max_attempts must be >= 0"},
    {"retention 0", [](AppConfig& c) { c.settings.log_retention_days = 0; },
     "log_retention_days must be >= 1"},
    {"no delays", [](AppConfig& c) { c.settings.retry_delays_s.clear(); },
     "retry delays must be positive numbers"},
    {"zero delay",
     [](AppConfig& c) {
         c.settings.retry_delays_s = {5, 0};
     },
     "retry delays must be positive numbers"},
    // The other fields the engine reads: validation and the engine's construction agree.
    {"health check 0", [](AppConfig& c) { c.settings.health_check_interval_s = 0; }, nullptr},
    {"health check -1", [](AppConfig& c) { c.settings.health_check_interval_s = -1; },
     "health_check_interval_s must be >= 0"},
    {"heartbeat 0", [](AppConfig& c) { c.settings.heartbeat_interval_s = 0; }, nullptr},
    {"heartbeat NaN", [](AppConfig& c) { c.settings.heartbeat_interval_s = std::nan(""); },
     "heartbeat_interval_s must be >= 0"},
    {"native idle -0.5", [](AppConfig& c) { c.settings.native_idle_s = -0.5; },
     "native_idle_s must be >= 0"},
    {"probe interval -1", [](AppConfig& c) { c.settings.network_probe_interval_s = -1; },
     "network_probe_interval_s must be >= 0"},
    {"probe interval NaN", [](AppConfig& c) { c.settings.network_probe_interval_s = std::nan(""); },
     "network_probe_interval_s must be >= 0"},
    {"max delay 0.5", [](AppConfig& c) { c.settings.retry_max_delay_s = 0.5; }, nullptr},
    {"max delay 0", [](AppConfig& c) { c.settings.retry_max_delay_s = 0; },
     "retry_max_delay_s must be > 0"},
    {"max delay -5", [](AppConfig& c) { c.settings.retry_max_delay_s = -5; },
     "retry_max_delay_s must be > 0"},
    {"max delay NaN", [](AppConfig& c) { c.settings.retry_max_delay_s = std::nan(""); },
     "retry_max_delay_s must be > 0"},
    {"jitter 0", [](AppConfig& c) { c.settings.retry_jitter = 0; }, nullptr},
    {"jitter 0.99", [](AppConfig& c) { c.settings.retry_jitter = 0.99; }, nullptr},
    {"jitter 1.0", [](AppConfig& c) { c.settings.retry_jitter = 1.0; },
     "retry_jitter must be in [0, 1)"},
    {"jitter -0.1", [](AppConfig& c) { c.settings.retry_jitter = -0.1; },
     "retry_jitter must be in [0, 1)"},
    {"jitter NaN", [](AppConfig& c) { c.settings.retry_jitter = std::nan(""); },
     "retry_jitter must be in [0, 1)"},
    {"first new rule after the old ones",
     [](AppConfig& c) {
         c.settings.retry_jitter = 2;
         c.settings.log_retention_days = 0;
     },
     "log_retention_days must be >= 1"},
    {"first failing rule wins",
     [](AppConfig& c) {
         c.profile.port = 0;
         c.settings.tick_interval_s = 0;
     },
     "profile.port must be 1..65535"},
};
for (const auto& rule : rules) {
    AppConfig config = valid_config();
    rule.change(config);
    if (rule.message == nullptr) {
        EXPECT_NO_THROW(config.validate()) << rule.what;
        // What validates builds the engine's settings, retry policy included.
        EXPECT_NO_THROW(config.engine_settings()) << rule.what;
        continue;
    }
    try {
        config.validate();
        ADD_FAILURE() << rule.what << ": accepted";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), rule.message) << rule.what;
    }
}
} // namespace

TEST(ConfigPolicies, RecoveryPolicyTakesTheSettings) {
    AppConfig config = valid_config();
    config.profile.auto_reconnect = false;
    config.settings.native_grace_s = 11;
    config.settings.native_idle_s = 12;
    config.settings.native_max_wait_s = 13;
    config.settings.verify_timeout_s = 14;
    config.settings.network_probe_interval_s = 15;
    config.settings.close_stale_client = false;
    config.settings.recover_on_client_exit = false;
    config.settings.max_attempts = 4;

    RecoveryPolicy expected;
    expected.auto_reconnect = false;
    expected.native_grace_s = 11;
    expected.native_idle_s = 12;
    expected.native_max_wait_s = 13;
    expected.verify_timeout_s = 14;
    expected.network_probe_interval_s = 15;
    expected.close_stale_client = false;
    expected.recover_on_client_exit = false;
    expected.max_attempts = 4;
    EXPECT_EQ(config.recovery_policy(), expected);
    EXPECT_EQ(AppConfig{}.recovery_policy(), RecoveryPolicy{});
}

TEST(ConfigPolicies, RetryPolicyTakesTheSettings) {
    AppConfig config = valid_config();
    config.settings.retry_delays_s = {3, 7};
    config.settings.retry_max_delay_s = 5;
    config.settings.retry_jitter = 0;
    RetryPolicy policy = config.retry_policy();
    EXPECT_EQ(policy.delay(0), 3.0);
    EXPECT_EQ(policy.delay(1), 5.0);
    EXPECT_EQ(AppConfig{}.retry_policy(), RetryPolicy{});

    // The policy keeps its own check and message for callers that build it directly.
    config.settings.retry_jitter = 1.0;
    EXPECT_THROW(config.validate(), std::invalid_argument);
    try {
        config.retry_policy();
        FAIL() << "accepted";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "jitter must be in [0, 1)");
    }
}

TEST(ConfigProfile, ServerNamesAreTheHostThenTheAliasesAsStored) {
    ConnectionProfile profile;
    profile.host = "Srv01";
    profile.aliases = {"srv01.corp.local:3389", "10.0.0.5"};
    EXPECT_EQ(profile.server_names(),
              (std::vector<std::string>{"Srv01", "srv01.corp.local:3389", "10.0.0.5"}));
}

} // namespace halvex
} // namespace halvex
