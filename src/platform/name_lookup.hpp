#pragma once

#include "platform/result.hpp"

#include <string>
#include <vector>

// Name resolution by the system's resolver, shaped like GetAddrInfoW(name, NULL, hints) with
// any address family and protocol TCP.
namespace halvex::platform {

// The host's addresses as text in the resolver's order, duplicates removed; an IPv6 address
// with a scope carries "%" and the zone index. Fails with win_error::NAME_NOT_FOUND when the
// name does not exist, NAME_TRY_AGAIN when no name server could be asked, and otherwise with
// the resolver's own code (NAME_NO_RECOVERY where it has none of the Windows kind). Blocks for
// as long as the resolver takes, which a name server that never answers makes long: a caller
// with a time limit runs it where nobody waits for it.
Result<std::vector<std::string>> lookup_host(const std::string& name);

} // namespace halvex::platform
