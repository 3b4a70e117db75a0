/*
 * Maps each operation on a saved password to one synchronous libsecret call, with the lower-cased
 * host, the port and the user as the lookup attributes. The four methods must build that key
 * alike, or an item saved by one would not be found by another. Reads turn a service error into an
 * absent result and log it, while writes throw. No state is held between calls beyond the constant
 * schema and the logger; the guard types here release what the library allocates on each path out.
 */
#include "adapters/keyring/keyring_store.hpp"

#include "core/log.hpp"

#include <libsecret/secret.h>
#include <memory>

namespace halvex::freerdp {

namespace {

const Logger& log() {
    static const Logger logger("halvex.adapters.keyring");
    return logger;
}

// The attribute names and types must agree with the name and value pairs the calls pass as
// variadic arguments, which the compiler does not check; the null name ends the list.
const SecretSchema& schema() {
    // The schema name is stored with each item and matched on lookup (no
    // SECRET_SCHEMA_DONT_MATCH_NAME).
    static const SecretSchema halvex_schema = {KEYRING_SCHEMA.data(),
                                               SECRET_SCHEMA_NONE,
                                               {
                                                   {"host", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                                   {"port", SECRET_SCHEMA_ATTRIBUTE_INTEGER},
                                                   {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                                   {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                               },
                                               0,
                                               nullptr,
                                               nullptr,
                                               nullptr,
                                               nullptr,
                                               nullptr,
                                               nullptr,
                                               nullptr};
    return halvex_schema;
}

// Fills a GError slot and owns what was put there.
class ErrorSlot {
public:
    // GLib expects the slot to be null on entry, so each call gets a fresh one. Copying is barred
    // because two owners would free the same error.
    ErrorSlot() = default;
    ErrorSlot(const ErrorSlot&) = delete;
    ErrorSlot& operator=(const ErrorSlot&) = delete;
    ~ErrorSlot() {
        if (error_ != nullptr) {
            g_error_free(error_);
        }
    }
    GError** out() { return &error_; }
    [[nodiscard]] bool failed() const { return error_ != nullptr; }
    // The fallback text also serves a store that returns FALSE without setting an error.
    [[nodiscard]] std::string message() const {
        return error_ != nullptr && error_->message != nullptr ? std::string(error_->message)
                                                               : std::string("unknown error");
    }

private:
    GError* error_ = nullptr;
};

struct PasswordFree {
    void operator()(gchar* password) const { secret_password_free(password); }
};

// Drops the reference held on each found item as well as the list's own nodes.
struct ListFree {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};

// Only A to Z change, whatever the locale: "SRV-01.Local" becomes "srv-01.local", and other bytes
// stay as they are.
std::string key_host(const std::string& host) {
    std::string lowered = host;
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lowered;
}

// Display text, not part of the key, so the host keeps its given case: user "anna" on "Srv" and
// 3389 gives "Halvex: anna @ Srv:3389", and an empty user gives "Halvex: Srv:3389".
std::string label(const std::string& host, int port, const std::string& user) {
    std::string text = "Halvex: ";
    if (!user.empty()) {
        text += user + " @ ";
    }
    return text + host + ":" + std::to_string(port);
}

} // namespace

std::optional<std::string> KeyringStore::password(const std::string& host, int port,
                                                  const std::string& user) const {
    ErrorSlot error;
    const std::unique_ptr<gchar, PasswordFree> found(secret_password_lookup_nonpageable_sync(
        &schema(), nullptr, error.out(), "host", key_host(host).c_str(), "port", port, "user",
        user.c_str(), nullptr));
    // A null result alone cannot tell a failure from no saved password, so the error is checked
    // first and only a failure is logged.
    if (error.failed()) {
        log().warning("keyring lookup failed: {}", error.message());
        return std::nullopt;
    }
    if (!found) {
        return std::nullopt;
    }
    return std::string(found.get());
}

std::optional<bool> KeyringStore::has_password(const std::string& host, int port,
                                               const std::string& user) const {
    ErrorSlot error;
    // No unlocking and no secrets: a locked item still counts, and nothing asks the user.
    const std::unique_ptr<GList, ListFree> items(secret_password_search_sync(
        &schema(), SECRET_SEARCH_NONE, nullptr, error.out(), "host", key_host(host).c_str(), "port",
        port, "user", user.c_str(), nullptr));
    if (error.failed()) {
        log().debug("keyring search failed: {}", error.message());
        return std::nullopt;
    }
    // GLib represents an empty list as null, so null without an error means that nothing is saved.
    return items != nullptr;
}

void KeyringStore::store(const std::string& host, int port, const std::string& user,
                         std::string_view password) const {
    // A string_view need not end in a null character, which the C call relies on, hence the copy.
    const std::string secret(password);
    ErrorSlot error;
    const gboolean stored = secret_password_store_sync(
        &schema(), SECRET_COLLECTION_DEFAULT, label(host, port, user).c_str(), secret.c_str(),
        nullptr, error.out(), "host", key_host(host).c_str(), "port", port, "user", user.c_str(),
        nullptr);
    if (error.failed() || stored == FALSE) {
        throw KeyringError("keyring store failed: " + error.message());
    }
    log().info("password saved in the keyring for {}", label(host, port, user));
}

bool KeyringStore::forget(const std::string& host, int port, const std::string& user) const {
    ErrorSlot error;
    const gboolean removed =
        secret_password_clear_sync(&schema(), nullptr, error.out(), "host", key_host(host).c_str(),
                                   "port", port, "user", user.c_str(), nullptr);
    // FALSE is returned both on failure and when nothing matched; only the first throws, so
    // forgetting an absent password just gives false.
    if (error.failed()) {
        throw KeyringError("keyring clear failed: " + error.message());
    }
    if (removed != FALSE) {
        log().info("password removed from the keyring for {}", label(host, port, user));
    }
    return removed != FALSE;
}

} // namespace halvex::freerdp
