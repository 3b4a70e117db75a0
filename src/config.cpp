/*
 * Reads the configuration from JSON, checks it, writes it back and turns it into the settings the
 * engine runs on. Loading fills default-constructed structs member by member, so whatever the file
 * leaves out keeps its default. It checks types but not ranges; those are checked by validate,
 * which engine_settings calls before it builds anything. Saving composes the whole text in memory
 * first and then replaces the file in one step.
 */
#include "config.hpp"

#include "platform/path_text.hpp"
#include "platform/system_info.hpp"

#include <QSaveFile>
#include <QString>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace halvex {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// Folder named by an environment variable; absent when unset or empty.
std::optional<fs::path> env_folder(const char* name) {
    const auto value = platform::environment_variable(name);
    if (!value) {
        return std::nullopt;
    }
    return platform::path_from_utf8(*value);
}

// Throws when no home folder is known, rather than falling back to a path relative to the current
// folder.
fs::path default_data_base() {
#ifdef _WIN32
    const auto home = env_folder("USERPROFILE");
    if (!home) {
        throw std::runtime_error("the user's home folder is not known");
    }
    return *home / "AppData" / "Local";
#else
    const auto home = env_folder("HOME");
    if (!home) {
        throw std::runtime_error("the user's home folder is not known");
    }
    return *home / ".local" / "share";
#endif
}

// Works byte by byte. The lambda takes an unsigned char because std::tolower is undefined for
// negative values, which the bytes of non-ASCII text can be where char is signed.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string trimmed(const std::string& text) {
    const auto is_space = [](unsigned char c) { return std::isspace(c) != 0; };
    const auto begin = std::find_if_not(text.begin(), text.end(), is_space);
    // The backward search stops at `begin`, so a text of blanks only gives an empty result and not
    // a reversed range. For " ab " begin is at index 1 and end.base() at index 3, which leaves
    // "ab".
    const auto end = std::find_if_not(text.rbegin(), std::make_reverse_iterator(begin), is_space);
    return std::string(begin, end.base());
}

bool ends_with_rdp(const std::string& path) {
    constexpr std::string_view suffix = ".rdp";
    // The size test comes first, since the subtraction would wrap around for a path shorter than
    // four characters. "Work.RDP" passes, as the case is ignored.
    return path.size() >= suffix.size() &&
           lower(path.substr(path.size() - suffix.size())) == suffix;
}

// A FreeRDP password option ("/p:…", "/gp:…", old style "-p …") among the words of `options`.
bool holds_password_option(const std::string& options) {
    // Each round skips blanks, cuts out one word and compares it in lower case without its quotes.
    // In `/u:ann "/P:abc"` the second word becomes "/p:abc", which starts with "/p:" and is longer
    // than it, so the answer is true.
    std::size_t at = 0;
    while (at < options.size()) {
        // Blanks at the end of the text leave an empty word, which matches nothing, and the loop
        // ends.
        while (at < options.size() && std::isspace(static_cast<unsigned char>(options[at]))) {
            ++at;
        }
        std::size_t end = at;
        while (end < options.size() && !std::isspace(static_cast<unsigned char>(options[end]))) {
            ++end;
        }
        std::string word = lower(options.substr(at, end - at));
        // Quotes around the whole word or its value do not hide it.
        word.erase(std::remove_if(word.begin(), word.end(),
                                  [](char c) { return c == '"' || c == '\'' || c == '\\'; }),
                   word.end());
        for (const std::string_view name : {"/p:", "/gp:", "-p:", "-gp:"}) {
            // An empty password ("/p:") is no secret.
            if (word.starts_with(name) && word.size() > name.size()) {
                return true;
            }
        }
        // In this form the password is the word after the option, so the bare option is enough to
        // answer true.
        if (word == "-p" || word == "--password") {
            return true;
        }
        at = end;
    }
    return false;
}

// Readers of one section's members: each names the member in its error.
class Section {
public:
    // Keeps a reference to the object, which must therefore outlive the Section; the prefix starts
    // each error message.
    Section(const Json& object, std::string prefix) : object_(object), prefix_(std::move(prefix)) {}

    // The type of the field picks the overload. In each of them a missing key leaves the field as
    // it was, so the struct's default stands, while a key that is present with the wrong type
    // throws; null counts as a wrong type.
    void read(const char* key, std::string& field) const {
        if (const Json* value = find(key)) {
            if (!value->is_string()) {
                fail(key, "must be text");
            }
            field = value->get<std::string>();
        }
    }

    // The numbers 0 and 1 are not accepted in place of false and true.
    void read(const char* key, bool& field) const {
        if (const Json* value = find(key)) {
            if (!value->is_boolean()) {
                fail(key, "must be true or false");
            }
            field = value->get<bool>();
        }
    }

    void read(const char* key, int& field) const {
        if (const Json* value = find(key)) {
            field = as_int(key, *value);
        }
    }

    void read(const char* key, double& field) const {
        if (const Json* value = find(key)) {
            // Integers are accepted wherever a floating-point value is expected.
            if (!value->is_number()) {
                fail(key, "must be a number");
            }
            field = value->get<double>();
        }
    }

    // The items are checked before the conversion, so that the error names the member instead of
    // being the JSON library's own. An empty list passes and replaces the default.
    void read(const char* key, std::vector<std::string>& field) const {
        if (const Json* value = find(key)) {
            if (!value->is_array() ||
                !std::all_of(value->begin(), value->end(),
                             [](const Json& item) { return item.is_string(); })) {
                fail(key, "must be a list of text");
            }
            field = value->get<std::vector<std::string>>();
        }
    }

    // An empty list passes here too; for the retry delays it is Settings::validate that refuses
    // it.
    void read(const char* key, std::vector<double>& field) const {
        if (const Json* value = find(key)) {
            if (!value->is_array() ||
                !std::all_of(value->begin(), value->end(),
                             [](const Json& item) { return item.is_number(); })) {
                fail(key, "must be a list of numbers");
            }
            field = value->get<std::vector<double>>();
        }
    }

private:
    const Json* find(const char* key) const {
        const auto it = object_.find(key);
        return it == object_.end() ? nullptr : &*it;
    }

    // The library's own conversion to int would narrow silently. Here 3000000000 is above the
    // largest int, 2147483647 where int has 32 bits, so no branch returns and the call ends in
    // fail.
    int as_int(const char* key, const Json& value) const {
        if (value.is_number_integer()) {
            // Signed and unsigned both read back as a 64-bit value first, to check the range.
            if (value.is_number_unsigned()) {
                // The parser stores integers without a minus sign as unsigned, so this is the
                // branch an ordinary 3389 takes; -1 goes through the signed one.
                const auto number = value.get<std::uint64_t>();
                if (number <= static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
                    return static_cast<int>(number);
                }
            } else {
                const auto number = value.get<std::int64_t>();
                if (number >= std::numeric_limits<int>::min() &&
                    number <= std::numeric_limits<int>::max()) {
                    return static_cast<int>(number);
                }
            }
        } else if (value.is_number_float()) {
            // A whole number written with a point (3389.0) is still that integer.
            const double number = value.get<double>();
            // The range is tested before the cast, because converting a double that does not fit
            // an int is undefined. 3389.5 differs from its truncation and is refused.
            if (std::trunc(number) == number && number >= std::numeric_limits<int>::min() &&
                number <= std::numeric_limits<int>::max()) {
                return static_cast<int>(number);
            }
        }
        fail(key, "must be an integer");
    }

    // Never returns, which is why as_int can end in it without a value. A bad port reads
    // "profile.port must be an integer".
    [[noreturn]] void fail(const char* key, const char* rule) const {
        throw std::runtime_error(prefix_ + "." + key + " " + rule);
    }

    const Json& object_;
    std::string prefix_;
};

// The top-level member `key` as an object; an empty one when missing.
const Json& section_of(const Json& root, const char* key) {
    // Static because a reference to it is returned; a local object would be gone by the time the
    // caller reads it.
    static const Json empty = Json::object();
    const auto it = root.find(key);
    if (it == root.end()) {
        return empty;
    }
    // A section that is present but null or a list is an error, and does not fall back to the
    // defaults as a missing one does.
    if (!it->is_object()) {
        throw std::runtime_error(std::string(key) + " must be a JSON object");
    }
    return *it;
}

// The keys must match those in to_json: a member written under another name would silently return
// to its default at the next load.
ConnectionProfile profile_from(const Json& object) {
    ConnectionProfile profile;
    const Section section(object, "profile");
    section.read("name", profile.name);
    section.read("host", profile.host);
    section.read("port", profile.port);
    section.read("username", profile.username);
    section.read("rdp_file", profile.rdp_file);
    section.read("client", profile.client);
    section.read("freerdp_options", profile.freerdp_options);
    section.read("aliases", profile.aliases);
    section.read("monitoring_enabled", profile.monitoring_enabled);
    section.read("auto_reconnect", profile.auto_reconnect);
    return profile;
}

// Ranges are not looked at here, so a loaded value such as a zero retry delay stays until validate
// refuses it. A new setting needs a line here and one in to_json.
Settings settings_from(const Json& object) {
    Settings settings;
    const Section section(object, "settings");
    section.read("tick_interval_s", settings.tick_interval_s);
    section.read("health_check_interval_s", settings.health_check_interval_s);
    section.read("heartbeat_interval_s", settings.heartbeat_interval_s);
    section.read("native_grace_s", settings.native_grace_s);
    section.read("native_idle_s", settings.native_idle_s);
    section.read("native_max_wait_s", settings.native_max_wait_s);
    section.read("verify_timeout_s", settings.verify_timeout_s);
    section.read("network_probe_interval_s", settings.network_probe_interval_s);
    section.read("retry_delays_s", settings.retry_delays_s);
    section.read("retry_max_delay_s", settings.retry_max_delay_s);
    section.read("retry_jitter", settings.retry_jitter);
    section.read("max_attempts", settings.max_attempts);
    section.read("close_stale_client", settings.close_stale_client);
    section.read("recover_on_client_exit", settings.recover_on_client_exit);
    section.read("log_retention_days", settings.log_retention_days);
    section.read("safe_mode", settings.safe_mode);
    section.read("minimize_to_tray", settings.minimize_to_tray);
    section.read("notifications", settings.notifications);
    return settings;
}

// Members in the order the file lists them. Doubles stay doubles, so they are written with a
// point (2.0), integers without (3389).
Json to_json(const AppConfig& config) {
    // The document is built afresh from the structs, so members of an existing file that the
    // structs do not know are gone after a save.
    const ConnectionProfile& p = config.profile;
    Json profile = Json::object();
    profile["name"] = p.name;
    profile["host"] = p.host;
    profile["port"] = p.port;
    profile["username"] = p.username;
    profile["rdp_file"] = p.rdp_file;
    profile["client"] = p.client;
    profile["freerdp_options"] = p.freerdp_options;
    profile["aliases"] = p.aliases;
    profile["monitoring_enabled"] = p.monitoring_enabled;
    profile["auto_reconnect"] = p.auto_reconnect;

    const Settings& s = config.settings;
    // The ordered JSON type keeps the order of insertion, so moving a line here moves the member
    // in the file.
    Json settings = Json::object();
    settings["tick_interval_s"] = s.tick_interval_s;
    settings["health_check_interval_s"] = s.health_check_interval_s;
    settings["heartbeat_interval_s"] = s.heartbeat_interval_s;
    settings["native_grace_s"] = s.native_grace_s;
    settings["native_idle_s"] = s.native_idle_s;
    settings["native_max_wait_s"] = s.native_max_wait_s;
    settings["verify_timeout_s"] = s.verify_timeout_s;
    settings["network_probe_interval_s"] = s.network_probe_interval_s;
    settings["retry_delays_s"] = s.retry_delays_s;
    settings["retry_max_delay_s"] = s.retry_max_delay_s;
    settings["retry_jitter"] = s.retry_jitter;
    settings["max_attempts"] = s.max_attempts;
    settings["close_stale_client"] = s.close_stale_client;
    settings["recover_on_client_exit"] = s.recover_on_client_exit;
    settings["log_retention_days"] = s.log_retention_days;
    settings["safe_mode"] = s.safe_mode;
    settings["minimize_to_tray"] = s.minimize_to_tray;
    settings["notifications"] = s.notifications;

    Json root = Json::object();
    root["profile"] = std::move(profile);
    root["settings"] = std::move(settings);
    return root;
}

std::string file_text(const AppConfig& config) {
    std::string text;
    // Text that is not valid UTF-8 is first noticed by dump, which throws; it becomes a
    // runtime_error, like the other failures to read or write the configuration.
    try {
        // Two-space indentation, non-ASCII as lower-case \u escapes, no final newline.
        text = to_json(config).dump(2, ' ', true);
    } catch (const Json::type_error& error) {
        throw std::runtime_error(std::string("configuration text is not valid UTF-8: ") +
                                 error.what());
    }
#ifdef _WIN32
    // Raw line breaks only occur between members; those inside texts are escaped.
    std::string crlf;
    // A guess at the number of lines, a sixteenth more than the text: 1600 characters reserve
    // 1700. It only saves reallocations, as the string grows when there are more.
    crlf.reserve(text.size() + text.size() / 16);
    for (const char c : text) {
        if (c == '\n') {
            crlf += '\r';
        }
        crlf += c;
    }
    text = std::move(crlf);
#endif
    return text;
}

} // namespace

// LOCALAPPDATA comes first on every platform, so setting it moves the folder off Windows as well.
// The home folder is needed, and its absence an error, only when that variable gives nothing.
fs::path data_dir() {
    const auto local = env_folder("LOCALAPPDATA");
    return (local ? *local : default_data_base()) / APP_DIR_NAME;
}

fs::path config_path() {
    return data_dir() / "config.json";
}

// The host always comes first, followed by the aliases in their own order; duplicates are kept.
std::vector<std::string> ConnectionProfile::server_names() const {
    std::vector<std::string> names{host};
    names.insert(names.end(), aliases.begin(), aliases.end());
    return names;
}

// Stops at the first broken rule, so a profile with several mistakes reports them one at a time.
void ConnectionProfile::validate() const {
    // Trimmed only for the test: a host of blanks is refused, but blanks around a real name stay
    // in the stored value.
    if (trimmed(host).empty()) {
        throw std::invalid_argument("profile.host is required");
    }
    if (port < 1 || port > 65535) {
        throw std::invalid_argument("profile.port must be 1..65535");
    }
    // An empty path is allowed and means that no file is set. Only the name is checked, not
    // whether the file exists.
    if (!rdp_file.empty() && !ends_with_rdp(rdp_file)) {
        throw std::invalid_argument("profile.rdp_file must be a .rdp file");
    }
#ifdef _WIN32
    if (client != CLIENT_MSTSC) {
        throw std::invalid_argument("profile.client must be mstsc on Windows");
    }
#else
    if (client != CLIENT_MSTSC && client != CLIENT_FREERDP) {
        throw std::invalid_argument("profile.client must be mstsc or freerdp");
    }
#endif
    if (holds_password_option(freerdp_options)) {
        // The configuration is a plain file; the password belongs in the keyring.
        throw std::invalid_argument("profile.freerdp_options must not hold a password");
    }
}

void Settings::validate() const {
    // Negated comparisons, so that a NaN fails every rule it takes part in.
    if (!(tick_interval_s >= 0.5 && tick_interval_s <= 30)) {
        throw std::invalid_argument("tick_interval_s must be 0.5..30");
    }
    if (!(verify_timeout_s >= 10)) {
        throw std::invalid_argument("verify_timeout_s must be >= 10");
    }
    // Checks two fields at once: a grace of 20 with a maximum of 10 fails, while 0 for both
    // passes.
    if (!(native_grace_s >= 0 && native_max_wait_s >= native_grace_s)) {
        throw std::invalid_argument("native_max_wait_s must be >= native_grace_s >= 0");
    }
    if (max_attempts < 0) {
        throw std::invalid_argument("max_attempts must be >= 0");
    }
    if (log_retention_days < 1) {
        throw std::invalid_argument("log_retention_days must be >= 1");
    }
    // The list needs at least one entry, and a single zero, negative or NaN delay refuses all of
    // it.
    if (retry_delays_s.empty() || std::any_of(retry_delays_s.begin(), retry_delays_s.end(),
                                              [](double delay) { return !(delay > 0); })) {
        throw std::invalid_argument("retry delays must be positive numbers");
    }
    // The remaining fields the engine and its policies read, so that a configuration that
    // validates always builds an engine: the retry policy checks its maximum and its jitter
    // the same way when it is built.
    const auto at_least_zero = [](double value, const char* message) {
        // Zero passes, unlike in the rules for the retry delays and their maximum. The message is
        // given whole by the caller, so it has to name the field itself.
        if (!(value >= 0)) {
            throw std::invalid_argument(message);
        }
    };
    at_least_zero(health_check_interval_s, "health_check_interval_s must be >= 0");
    at_least_zero(heartbeat_interval_s, "heartbeat_interval_s must be >= 0");
    at_least_zero(native_idle_s, "native_idle_s must be >= 0");
    at_least_zero(network_probe_interval_s, "network_probe_interval_s must be >= 0");
    if (!(retry_max_delay_s > 0)) {
        throw std::invalid_argument("retry_max_delay_s must be > 0");
    }
    // Half open: 0 is allowed, 1 is not.
    if (!(retry_jitter >= 0 && retry_jitter < 1)) {
        throw std::invalid_argument("retry_jitter must be in [0, 1)");
    }
}

// The profile goes first, so its errors hide those of the settings until they are corrected.
void AppConfig::validate() const {
    profile.validate();
    settings.validate();
}

// Gathers the recovery rules from both sections: auto_reconnect belongs to the profile, the rest
// to the settings. Fields not assigned here keep the policy's defaults, among them
// needs_user_reasons, which family_engine_settings extends. Nothing is validated at this point.
RecoveryPolicy AppConfig::recovery_policy() const {
    RecoveryPolicy policy;
    policy.auto_reconnect = profile.auto_reconnect;
    policy.native_grace_s = settings.native_grace_s;
    policy.native_idle_s = settings.native_idle_s;
    policy.native_max_wait_s = settings.native_max_wait_s;
    policy.verify_timeout_s = settings.verify_timeout_s;
    policy.network_probe_interval_s = settings.network_probe_interval_s;
    policy.close_stale_client = settings.close_stale_client;
    policy.recover_on_client_exit = settings.recover_on_client_exit;
    policy.max_attempts = settings.max_attempts;
    return policy;
}

// The constructor checks its arguments itself, so calling this on settings that were not validated
// can throw.
RetryPolicy AppConfig::retry_policy() const {
    return RetryPolicy(settings.retry_delays_s, settings.retry_max_delay_s, settings.retry_jitter);
}

EngineSettings AppConfig::engine_settings() const {
    // Must precede the initialiser below, which builds the retry policy: a bad value is then
    // reported under the setting's own name.
    validate();
    // Designated initialisers have to follow the order in which EngineSettings declares its
    // fields, so a field moved there must be moved here as well.
    return EngineSettings{.profile_name = profile.name,
                          .host = profile.host,
                          .port = profile.port,
                          .rdp_file = profile.rdp_file,
                          .server_names = profile.server_names(),
                          .tick_interval_s = settings.tick_interval_s,
                          .health_check_interval_s = settings.health_check_interval_s,
                          .heartbeat_interval_s = settings.heartbeat_interval_s,
                          .recovery = recovery_policy(),
                          .retry = retry_policy()};
}

// Without a file the result is the plain defaults, whose empty or missing values have not been
// validated; neither has a configuration read from disk.
AppConfig AppConfig::load(const std::optional<fs::path>& path) {
    const fs::path file = path ? *path : config_path();
    if (!fs::exists(file)) {
        return AppConfig{};
    }
    // Binary mode hands the bytes over unchanged; the carriage returns that a save on Windows
    // writes are plain white space to the parser.
    std::ifstream stream(file, std::ios::binary);
    // Opening alone does not settle it, as some platforms let a stream open a folder.
    if (!fs::is_regular_file(file) || !stream.is_open()) {
        throw std::runtime_error("could not read " + platform::path_to_utf8(file));
    }
    const std::string text{std::istreambuf_iterator<char>(stream),
                           std::istreambuf_iterator<char>()};
    if (stream.bad()) {
        throw std::runtime_error("could not read " + platform::path_to_utf8(file));
    }
    Json root;
    try {
        // Rejects text that is not valid UTF-8 as well as malformed JSON.
        root = Json::parse(text);
    } catch (const Json::exception& error) {
        throw std::runtime_error(platform::path_to_utf8(file) +
                                 " is not valid JSON: " + error.what());
    }
    // A list or a bare number is valid JSON too. Without this test the section lookups would find
    // nothing in it and the file would pass for one full of defaults.
    if (!root.is_object()) {
        throw std::runtime_error(platform::path_to_utf8(file) + " does not hold a JSON object");
    }
    AppConfig config;
    config.profile = profile_from(section_of(root, "profile"));
    config.settings = settings_from(section_of(root, "settings"));
    return config;
}

// Does not validate, so callers that need a valid file must check first. Returns the path actually
// used, which run_monitor prints.
fs::path AppConfig::save(const std::optional<fs::path>& path) const {
    const fs::path target = path ? *path : config_path();
    // Composed first: a configuration that cannot be written leaves no trace on disk.
    const std::string text = file_text(*this);
    // A bare file name has no parent, and create_directories would be given an empty path. Folders
    // that already exist are left as they are.
    if (target.has_parent_path()) {
        fs::create_directories(target.parent_path());
    }
    // QSaveFile writes a uniquely named temporary file beside the target, syncs it to the disk
    // and renames it over the target only on commit; any failure removes the temporary file.
    // Unbuffered, so that a short write (a full disk) shows in what write answers: a buffered
    // one that comes up short while commit flushes is not always reported, and would be
    // committed cut off.
    QSaveFile file(QString::fromStdString(platform::path_to_utf8(target)));
    // The order of the conditions matters: commit is reached only when the file opened and write
    // took every byte, so a partial text never replaces the old configuration.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) ||
        file.write(text.data(), static_cast<qint64>(text.size())) !=
            static_cast<qint64>(text.size()) ||
        !file.commit()) {
        // The destructor discards the temporary file; the target is untouched.
        throw std::runtime_error("could not write " + platform::path_to_utf8(target) + ": " +
                                 file.errorString().toStdString());
    }
    return target;
}

} // namespace halvex
