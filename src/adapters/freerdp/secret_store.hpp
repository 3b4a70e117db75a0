#pragma once

#include <optional>
#include <string>

namespace halvex::freerdp {

// Where the FreeRDP launcher finds the password of a server's account. The launcher hands it
// to the client on its standard input and keeps no copy; nothing of it is logged or stored.
class SecretStore {
public:
    virtual ~SecretStore() = default;
    // The password saved for `user` at host:port; absent when none is saved or the store
    // cannot be reached.
    virtual std::optional<std::string> password(const std::string& host, int port,
                                                const std::string& user) const = 0;
};

} // namespace halvex::freerdp
