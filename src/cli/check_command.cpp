#include "cli/check_command.hpp"

#include "adapters/network_probe.hpp"
#include "adapters/process_monitor.hpp"
#include "adapters/saved_credential.hpp"
#include "adapters/windows_events.hpp"
#include "cli/render.hpp"
#include "client_family.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace halvex::cli {
namespace {

// The lookup and the probe of the server together; the rest asks only this machine.
constexpr double CHECK_LIMIT_S = 5.0;
// The least a probe is given after a lookup that used up the limit.
constexpr double MIN_PROBE_S = 0.5;

void print(CliContext& ctx, const std::string& text) {
    ctx.out << text << '\n' << std::flush;
}

// An error of one step of the report, named after it.
class StepFailed : public std::runtime_error {
public:
    StepFailed(const std::string& step, const std::exception& error)
        : std::runtime_error("check failed while " + step + ": " + error.what()) {}
};

// Runs one step; its failure says which step it was.
template <typename Step> auto step(const std::string& what, Step&& run) {
    try {
        return run();
    } catch (const std::exception& error) {
        throw StepFailed(what, error);
    }
}

} // namespace

int run_check(const CheckOptions& options, CliContext& ctx) {
    try {
        const AppConfig config = build_config(options.overrides);
        const std::string& host = config.profile.host;
        const int port = config.profile.port;
        const auto started = std::chrono::steady_clock::now();
        NetworkProbe network;
        const bool freerdp = config.profile.uses_freerdp();
        const auto family = client_adapters(config, true);
        Processes& processes = *family.processes;
        const std::string client = freerdp ? "FreeRDP" : "mstsc";
        const std::set<std::string> addresses =
            step("resolving " + host, [&] { return network.resolve(host); });
        // The probe resolves the name again: with a name server that never answers it gets what
        // the lookup left of the check's limit, not a limit of its own on top.
        const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - started;
        NetworkProbe probe(std::clamp(CHECK_LIMIT_S - spent.count(), MIN_PROBE_S,
                                      NetworkProbe::DEFAULT_TIMEOUT_S));
        std::vector<std::int64_t> pids;
        for (const auto& [pid, created] : step("listing the " + client + " processes",
                                               [&] { return processes.list_clients(); })) {
            pids.push_back(pid);
        }
        std::sort(pids.begin(), pids.end());

        // Each value is asked for when its line is printed, so a slow probe shows where it is.
        print(ctx, "local network up      : " + render(step("reading the network interfaces", [&] {
                       return network.local_network_up();
                   })));
        print(ctx, "resolved " + pad_right(host, 14) + ": " +
                       (addresses.empty() ? "failed"
                                          : render(std::vector<std::string>(addresses.begin(),
                                                                            addresses.end()))));
        print(ctx, "TCP " + std::to_string(port) + " reachable     : " +
                       render(step("probing TCP port " + std::to_string(port),
                                   [&] { return probe.tcp_reachable(host, port); })));
        print(ctx,
              pad_right(client + " processes", 22) + ": " + (pids.empty() ? "none" : render(pids)));
        print(ctx, pad_right(client + " with TCP to srv", 22) + ": " +
                       render(step("reading the TCP connection table", [&] {
                           return processes.pids_with_established_tcp(
                               std::set<std::int64_t>(pids.begin(), pids.end()), addresses, port);
                       })));
        if (freerdp) {
            // The install check: the program the launcher would start.
            print(ctx, "FreeRDP client        : " +
                           (family.client_name.empty() ? "not installed" : family.client_name));
        } else {
            print(ctx, "RDP client log newest : record " +
                           std::to_string(step("reading the RDP client event log", [] {
                               return WindowsRdpEventSource().newest_record_id();
                           })));
        }
        // The Windows client's entry in the Credential Manager, or FreeRDP's password in the
        // desktop's keyring.
        print(ctx, "saved credential      : " + render(step("reading the saved credential", [&] {
                       return has_saved_credential(config.profile);
                   })));
        return 0;
    } catch (const std::exception& error) {
        ctx.err << error.what() << std::endl;
        return 1;
    }
}

} // namespace halvex::cli
