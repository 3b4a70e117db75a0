#pragma once

#include <string>
#include <vector>

namespace halvex {

// The servers the Remote Desktop client connected to lately, most recent first, read from its
// own event history: no repeats (ignoring case, spelled as in the newest event), no bare GUIDs,
// at most `limit`. Empty when the history cannot be read. Reads the whole channel, so callers
// on a GUI thread run it on a worker.
std::vector<std::string> detect_recent_servers(int limit = 5);

} // namespace halvex
