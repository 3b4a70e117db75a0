/*
 * Turns an argument list into one call of a subcommand's function and an exit code. CLI11 writes
 * parsed values straight into local option structs, so these have to live until the parse is over.
 * Then logging is opened and the subcommand that was parsed decides which struct is handed on.
 * Help, version and usage errors return before logging starts. An exception that reaches the end
 * of the dispatch is printed to ctx.err and becomes EXIT_FAILED.
 */
#include "cli/app.hpp"

#include "cli/cert_command.hpp"
#include "cli/check_command.hpp"
#include "cli/events_command.hpp"
#include "cli/monitor_command.hpp"
#include "config.hpp"
#include "logging/setup.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <exception>
#include <sstream>

namespace halvex::cli {
namespace {

constexpr const char* HOST_HELP = "RDP server host/IP (overrides config)";
constexpr const char* PORT_HELP = "RDP port (default 3389)";
constexpr const char* RDP_FILE_HELP = "existing .rdp file used for fallback launch";

// The "Usage: …" line of the help of the command being parsed (or of the program).
std::string usage_line(const CLI::App& app) {
    std::istringstream help(app.help());
    std::string line;
    while (std::getline(help, line)) {
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test.
        if (line.rfind("Usage:", 0) == 0) {
            return line;
        }
    }
    return "Usage: halvex [OPTIONS] SUBCOMMAND";
}

// Ends logging when the command is done, so that in-process callers leave no file open.
struct LoggingSession {
    // If setup_logging throws, the object was never constructed and the destructor does not run.
    LoggingSession(bool verbose) { setup_logging(data_dir(), verbose); }
    ~LoggingSession() { shutdown_logging(); }
    LoggingSession(const LoggingSession&) = delete;
    LoggingSession& operator=(const LoggingSession&) = delete;
};

} // namespace

int run_cli(const std::vector<std::string>& args, CliContext& ctx) {
    CLI::App app{"Halvex - RDP health monitor & auto recovery", "halvex"};
    app.set_version_flag("--version", HALVEX_VERSION);
    bool verbose = false;
    app.add_flag("-v,--verbose", verbose, "verbose logging (DEBUG, also on standard error)");
    // Exactly one subcommand must be given: a bare `halvex` is a usage error, and the dispatch
    // below relies on one of the four having been parsed.
    app.require_subcommand(1);

    MonitorOptions monitor;
    double grace = 0.0;
    auto* monitor_cmd = app.add_subcommand("monitor", "run the monitoring/recovery loop");
    monitor_cmd->add_option("--host", monitor.overrides.host, HOST_HELP);
    monitor_cmd->add_option("--port", monitor.overrides.port, PORT_HELP);
    monitor_cmd->add_option("--rdp-file", monitor.overrides.rdp_file, RDP_FILE_HELP);
    monitor_cmd->add_flag("--live", monitor.live,
                          "really launch/close mstsc.exe (default is dry-run)");
    auto* grace_opt = monitor_cmd->add_option(
        "--grace", grace, "seconds to wait for native reconnect before fallback");
    monitor_cmd->add_flag("--no-auto", monitor.overrides.no_auto, "never reconnect automatically");
    monitor_cmd->add_flag("--save", monitor.save, "save host/port/rdp-file to the config file");

    EventsOptions events;
    auto* events_cmd = app.add_subcommand("events", "dump recent correlated RDP client events");
    events_cmd->add_option("--last", events.last);
    events_cmd->add_option("--host", events.host);

    CheckOptions check;
    auto* check_cmd = app.add_subcommand("check", "one-shot environment check");
    check_cmd->add_option("--host", check.overrides.host, HOST_HELP);
    check_cmd->add_option("--port", check.overrides.port, PORT_HELP);
    check_cmd->add_option("--rdp-file", check.overrides.rdp_file, RDP_FILE_HELP);

    CertOptions cert;
    bool trust = false;
    bool untrust = false;
    auto* cert_cmd = app.add_subcommand(
        "cert", "show the server's TLS certificate; pin or unpin it for the RDP client");
    cert_cmd->add_option("--host", cert.host, HOST_HELP);
    cert_cmd->add_option("--port", cert.port, PORT_HELP);
    auto* trust_opt =
        cert_cmd->add_flag("--trust", trust, "pin the certificate the server presents now");
    auto* untrust_opt = cert_cmd->add_flag("--untrust", untrust, "remove the pinned certificate");
    // Giving both flags is a parse error, so at most one of the two is true afterwards.
    trust_opt->excludes(untrust_opt);

    // CLI11 consumes its argument vector from the back.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        // For `check --port 3390` the vector holds "3390", "--port", "check", and "check" is taken
        // first.
        app.parse(reversed);
    } catch (const CLI::CallForHelp& e) {
        app.exit(e, ctx.out, ctx.err);
        return EXIT_OK;
    } catch (const CLI::CallForAllHelp& e) {
        app.exit(e, ctx.out, ctx.err);
        return EXIT_OK;
    } catch (const CLI::CallForVersion& e) {
        ctx.out << e.what() << std::endl;
        return EXIT_OK;
    } catch (const CLI::ParseError& e) {
        // This handler has to come last: the help and version exceptions derive from ParseError
        // and would otherwise end here with EXIT_USAGE.
        ctx.err << usage_line(app) << "\nhalvex: error: " << e.what() << std::endl;
        return EXIT_USAGE;
    }

    try {
        // Inside the try block, so a failing setup is reported like a failing command, and logging
        // is shut down before the handler prints.
        LoggingSession logging(verbose);
        if (monitor_cmd->parsed()) {
            // The count tells a typed `--grace 0` from no option at all; without the option the
            // override stays untouched.
            if (grace_opt->count() > 0) {
                monitor.overrides.grace = grace;
            }
            return run_monitor(monitor, ctx);
        }
        if (events_cmd->parsed()) {
            return run_events(events, ctx);
        }
        if (check_cmd->parsed()) {
            return run_check(check, ctx);
        }
        // The other three subcommands have returned by now, so this one is `cert`; with neither
        // flag the certificate is only shown.
        cert.change = trust ? CertChange::TRUST : untrust ? CertChange::UNTRUST : CertChange::NONE;
        return run_cert(cert, ctx);
    } catch (const std::exception& error) {
        ctx.err << error.what() << std::endl;
        return EXIT_FAILED;
    }
}

} // namespace halvex::cli
