/*
 * Resolves the host and lists the running clients once, then runs the remaining probes one by one
 * as their lines are printed. Addresses and pids meet in the established-TCP line, which asks for
 * those processes' connections to those addresses on the configured port. Each line is flushed, so
 * a probe that throws leaves the earlier lines visible, adds its message on ctx.err and gives exit
 * code 1. A bad finding is only text in the report: the exit code stays 0.
 */
#include "cli/check_command.hpp"

#include "adapters/network_probe.hpp"
#include "adapters/process_monitor.hpp"
#include "adapters/saved_credential.hpp"
#include "adapters/windows_events.hpp"
#include "cli/render.hpp"

#include <algorithm>
#include <exception>
#include <set>
#include <vector>

namespace halvex::cli {
namespace {

void print(CliContext& ctx, const std::string& text) {
    ctx.out << text << '\n' << std::flush;
}

} // namespace

int run_check(const CheckOptions& options, CliContext& ctx) {
    try {
        const AppConfig config = build_config(options.overrides);
        const std::string& host = config.profile.host;
        const int port = config.profile.port;
        NetworkProbe network;
        ProcessMonitor processes;
        // Both snapshots are taken before the first line because two lines each depend on them,
        // and those lines must agree.
        const std::set<std::string> addresses = network.resolve(host);
        std::vector<std::int64_t> pids;
        for (const auto& [pid, created] : processes.list_clients()) {
            pids.push_back(pid);
        }
        // Gives the printed list an ascending order, whatever order list_clients yields.
        std::sort(pids.begin(), pids.end());

        // Each value is asked for when its line is printed, so a slow probe shows where it is.
        print(ctx, "local network up      : " + render(network.local_network_up()));
        print(ctx, "resolved " + pad_right(host, 14) + ": " +
                       (addresses.empty() ? "failed"
                                          : render(std::vector<std::string>(addresses.begin(),
                                                                            addresses.end()))));
        print(ctx, "TCP " + std::to_string(port) +
                       " reachable     : " + render(network.tcp_reachable(host, port)));
        print(ctx, "mstsc processes       : " + (pids.empty() ? "none" : render(pids)));
        print(ctx, "mstsc with TCP to srv : " +
                       render(processes.pids_with_established_tcp(
                           std::set<std::int64_t>(pids.begin(), pids.end()), addresses, port)));
        print(ctx, "RDP client log newest : record " +
                       std::to_string(WindowsRdpEventSource().newest_record_id()));
        print(ctx, "saved credential      : " + render(has_saved_rdp_credential(host)));
        return 0;
    } catch (const std::exception& error) {
        ctx.err << error.what() << std::endl;
        return 1;
    }
}

} // namespace halvex::cli
