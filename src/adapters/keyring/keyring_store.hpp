#pragma once

#include "adapters/freerdp/secret_store.hpp"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace halvex::freerdp {

// A keyring operation failed: no Secret Service, a locked keyring the user did not open, a
// refused write. The message is a fixed English text followed by the service's own words.
class KeyringError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Passwords of FreeRDP servers in the desktop's keyring (the Secret Service, through libsecret),
// one item per host, port and user under Halvex's own schema. The host is matched without
// regard to ASCII case, as server names are. Nothing of a password is logged or kept: each call
// asks the service afresh. Safe to use from any thread.
class KeyringStore final : public SecretStore {
public:
    // The saved password; absent when none is saved or the keyring cannot be reached or opened
    // (a locked keyring may ask the user to open it first).
    [[nodiscard]] std::optional<std::string> password(const std::string& host, int port,
                                                      const std::string& user) const override;

    // Whether a password is saved, without opening a locked keyring and without reading the
    // secret; absent when the keyring cannot be reached.
    [[nodiscard]] std::optional<bool> has_password(const std::string& host, int port,
                                                   const std::string& user) const;

    // Saves the password, replacing one saved before for the same key. Throws KeyringError.
    void store(const std::string& host, int port, const std::string& user,
               std::string_view password) const;

    // Removes the saved password; true when there was one. Throws KeyringError.
    bool forget(const std::string& host, int port, const std::string& user) const;
};

// The schema's name, which the keyring shows beside each item.
inline constexpr std::string_view KEYRING_SCHEMA = "com.morvane.Halvex.FreeRdpPassword";

} // namespace halvex::freerdp
