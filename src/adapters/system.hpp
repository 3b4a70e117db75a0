#pragma once

// The system adapters in one include: client processes, the network, the client launcher,
// recent servers and the saved-credential check.
#include "adapters/launcher.hpp"
#include "adapters/network_probe.hpp"
#include "adapters/process_monitor.hpp"
#include "adapters/recent_servers.hpp"
#include "adapters/saved_credential.hpp"
