#pragma once

#include "platform/result.hpp"
#include "platform/win32/windows_api.hpp"

#include <string>
#include <vector>

// The processes of one logon session as the system lists them, each with its session as the
// system pairs it with the process: no process is opened, so that one this process may not open
// (a client the user started "as administrator") is listed like any other.
namespace halvex::platform::win32 {

struct SessionProcess {
    DWORD pid = 0;
    DWORD session = 0;
    std::string image_name; // the file name, e.g. "mstsc.exe"
};

// WTSEnumerateProcessesExW at level 0 for `session` on this machine, freed with
// WTSFreeMemoryExW; only entries of that session are kept. Where the call is not offered
// (wtsapi32 without it), Toolhelp's snapshot with ProcessIdToSessionId for each process instead,
// which leaves out the processes that may not be queried. Fails when the listing is refused.
Result<std::vector<SessionProcess>> session_processes(DWORD session);

// ProcessIdToSessionId of this process.
Result<DWORD> current_session();

} // namespace halvex::platform::win32
