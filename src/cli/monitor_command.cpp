/*
 * Runs the monitoring engine on a worker thread while the calling thread waits, and turns what the
 * engine reports into printed lines. The engine's callbacks write through one shared LinePrinter,
 * and the state both threads need sits in a MonitorRun that each of them holds. Startup has a
 * fixed order: open the history, build the engine, replay past events, submit START, then start
 * the thread. The wind-down sets the stop flag, cancels the probe, waits a limited time for the
 * thread, closes the history and prints "stopped" last.
 */
#include "cli/monitor_command.hpp"

#include "adapters/launcher.hpp"
#include "adapters/network_probe.hpp"
#include "adapters/process_monitor.hpp"
#include "adapters/saved_credential.hpp"
#include "adapters/windows_events.hpp"
#include "cli/app.hpp"
#include "cli/interrupt.hpp"
#include "cli/line_printer.hpp"
#include "cli/render.hpp"
#include "client_family.hpp"
#include "core/rdp_events.hpp"
#include "logging/setup.hpp"
#include "platform/path_text.hpp"
#include "storage/database.hpp"

#include <exception>
#include <optional>
#include <thread>

namespace halvex::cli {
namespace {

// "[hh:mm:ss]": appended piece by piece, since GCC 12 misreads "[" + std::string as an
// overlapping copy (-Wrestrict inside libstdc++).
std::string stamp(double time) {
    std::string text(1, '[');
    text += clock_time(time);
    text += ']';
    return text;
}

// An absent value shows as "?" rather than "down", so a check that has no answer yet does not read
// as an outage.
std::string up_down(const std::optional<bool>& value) {
    return value ? (*value ? "up" : "down") : "?";
}

// What the monitor thread shares with the command; kept alive by the thread itself, so that a
// thread abandoned after the stop time-out never reaches freed memory.
struct MonitorRun {
    std::shared_ptr<Database> database;
    std::unique_ptr<MonitorEngine> engine;
    // May be the caller's own flag, so either side can end the loop through it.
    std::shared_ptr<StopFlag> stop;
    // Set by the worker once the engine loop has returned or thrown; the command waits on it
    // because a std::thread cannot be joined with a time limit.
    StopFlag finished;
};

} // namespace

// The callbacks hold the printer by shared pointer and not by reference, since an abandoned
// monitor thread can still call them after run_monitor has let go of its own.
Listener monitor_listener(std::shared_ptr<LinePrinter> printer, std::function<double()> now) {
    Listener listener;
    listener.on_event = [printer](const RdpEvent& event) {
        // For an event 40 with record 88 of process 4120 the line begins "[14:03:07]   event 40
        // rec=88 pid=4120".
        std::string text = stamp(event.time) + "   event " + std::to_string(event.event_id) +
                           " rec=" + std::to_string(event.record_id) +
                           " pid=" + std::to_string(event.pid);
        // The reason goes with disconnect events alone; other events name a server only when they
        // carry a non-empty address.
        if (event.event_id == EVT_DISCONNECTED) {
            text += " reason=" + describe_reason(event.disconnect_reason());
        } else if (const auto server = event.server_address(); server && !server->empty()) {
            text += " server=" + *server;
        }
        printer->line(text);
    };
    listener.on_transition = [printer](const Transition& t, const EngineStatus&) {
        printer->line(stamp(t.time) + " STATE " + std::string(to_text(t.old_phase)) + " -> " +
                      std::string(to_text(t.new_phase)) + ": " + t.reason);
    };
    listener.on_status = [printer](const EngineStatus& s) {
        printer->line(stamp(s.time) + " HEALTH " + std::string(to_text(s.health.state)) + " (" +
                      std::string(to_text(s.health.confidence)) + ") - " + s.health.detail +
                      " | clients: " + describe_clients(s.clients));
    };
    // A notification brings only its text, so its time comes from the clock passed in; the other
    // callbacks take theirs from the event, transition or status.
    listener.on_notify = [printer, now = std::move(now)](const std::string& message) {
        printer->line(stamp(now()) + " NOTIFY " + message);
    };
    listener.on_heartbeat = [printer](const EngineStatus& s) {
        printer->line(
            stamp(s.time) + " heartbeat (monitor loop alive - not a session health signal) phase=" +
            std::string(to_text(s.phase)) + " health=" + std::string(to_text(s.health.state)) +
            " net=" + up_down(s.network_up) + " server=" + up_down(s.server_reachable) +
            " attempts=" + std::to_string(s.stats.reconnect_attempts));
        // The stamp takes 10 characters and a blank follows it, so 11 blanks put the arrow right
        // under the word "heartbeat".
        if (s.phase != Phase::MONITORING) {
            printer->line(std::string(11, ' ') + "-> " + s.health.detail);
        }
    };
    return listener;
}

// A failure before the thread exists returns 1; from then on every failure is logged, the normal
// wind-down still runs and the exit code is EXIT_OK.
int run_monitor(const MonitorOptions& options, CliContext& ctx) {
    const Logger log("halvex");
    auto printer = std::make_shared<LinePrinter>(ctx.out);
    auto run = std::make_shared<MonitorRun>();
    run->stop = ctx.stop ? ctx.stop : std::make_shared<StopFlag>();
    std::optional<std::thread> worker;
    // Cancelled at the stop, so that a probe or a lookup in progress ends the tick at once.
    std::shared_ptr<NetworkProbe> network;
    // Declared out here so that Ctrl+C stays caught until the history is closed and "stopped"
    // printed: a second Ctrl+C while a tick finishes must not end the process halfway.
    std::optional<InterruptWatch> interrupt;
    try {
        const AppConfig config = build_config(options.overrides);
        if (options.save) {
            const auto path = config.save();
            printer->line("config saved to " + platform::path_to_utf8(path));
        }
        const auto folder = data_dir();
        run->database = std::make_shared<Database>(folder / "history.db");
        run->database->purge_older_than(config.settings.log_retention_days);

        network = std::make_shared<NetworkProbe>();
        // The adapters take a dry-run flag, the inverse of `live`. Three of the family's members
        // are moved into the engine below; client_name stays behind for the banner.
        auto family = client_adapters(config, !options.live, desktop_secret_store());
        // family_engine_settings validates the configuration, so a bad setting throws here and
        // ends the command as a startup error.
        run->engine = std::make_unique<MonitorEngine>(
            family_engine_settings(config), std::move(family.events), std::move(family.processes),
            network, std::move(family.launcher), run->database,
            monitor_listener(printer, EngineClock::system().wall));

        const auto& profile = config.profile;
        printer->line(std::string("Halvex ") + HALVEX_VERSION + " - monitoring " + profile.host +
                      ":" + std::to_string(profile.port) + " - " +
                      (options.live
                           ? "LIVE (will launch/close " +
                                 (family.client_name.empty() ? std::string("FreeRDP, not installed")
                                                             : family.client_name) +
                                 ")"
                           : std::string(profile.uses_freerdp() ? "DRY-RUN (no FreeRDP actions)"
                                                                : "DRY-RUN (no mstsc actions)")));
        // Three answers are possible: yes, no, and absent when the check could not tell, which
        // prints "unknown".
        const auto saved = has_saved_credential(profile);
        if (profile.uses_freerdp()) {
            printer->line("saved password in the keyring for " +
                          (profile.username.empty() ? std::string() : profile.username + "@") +
                          profile.host + ":" + std::to_string(profile.port) + ": " +
                          (saved ? (*saved ? "yes" : "no (FreeRDP gets none)") : "unknown"));
        } else {
            printer->line("saved credential TERMSRV/" + profile.host + ": " +
                          (saved ? (*saved ? "yes" : "no (mstsc will prompt)") : "unknown"));
        }
        printer->line("logs: " + platform::path_to_utf8(log_file_path(folder).parent_path()) +
                      "   history: " + platform::path_to_utf8(folder / "history.db"));
        // Done on this thread before the worker exists; once the worker runs, only that thread
        // touches the engine.
        const int replayed = run->engine->bootstrap();
        printer->line("replayed " + std::to_string(replayed) +
                      " historical events silently (not treated as new failures)");
        run->engine->submit(EngineCommand::START);

        // Stays empty when the caller supplied a stop flag, because then nothing sleeps in an
        // InterruptWatch; the worker tests it before calling.
        std::function<void()> wake_main;
        if (!ctx.stop) {
            interrupt.emplace();
            wake_main = interrupt->waker();
        }
        // Captured by value, so that the thread depends on nothing in this stack frame if it has
        // to be abandoned.
        worker.emplace([run, log, wake_main] {
            set_current_thread_name("monitor");
            // An exception leaving a thread function would terminate the process; caught here, it
            // still leads to `finished` being set.
            try {
                run->engine->run(*run->stop);
            } catch (const std::exception& error) {
                log.failure(spdlog::level::err, error, "monitor thread failed");
            }
            // Must come before the wake-up: otherwise the main thread could wake, find the loop
            // unfinished and go back to sleep.
            run->finished.set();
            if (wake_main) {
                wake_main();
            }
        });
        // At the console the main thread sleeps until Ctrl+C or the loop's end; a caller's stop
        // flag is waited on in slices, to notice the end of a loop it did not stop.
        while (!run->finished.is_set() && !run->stop->is_set()) {
            if (interrupt) {
                // True means Ctrl+C; after a wake-up from the worker the loop condition sees
                // `finished` instead.
                if (interrupt->wait()) {
                    run->stop->set();
                }
            } else {
                run->stop->wait_for(0.5);
            }
        }
    } catch (const std::exception& error) {
        // Also taken when creating the thread itself throws, since the optional then stays empty.
        if (!worker) {
            printer->close();
            ctx.err << error.what() << std::endl;
            if (run->database) {
                run->database->close();
            }
            return 1;
        }
        // The worker is still joinable, and destroying it in that state would terminate the
        // process, so control goes on to the wind-down instead of returning.
        log.failure(spdlog::level::err, error, "monitor wait failed");
    }
    run->stop->set();
    if (network) {
        network->cancel();
    }
    bool abandoned = false;
    // After `finished` only the wake-up call is left to the thread, so the join is short.
    if (run->finished.wait_for(10.0)) {
        worker->join();
    } else {
        log.warning("monitor thread still busy after 10 s; abandoning it");
        worker->detach();
        abandoned = true;
    }
    // A failure to close is only logged, so that "stopped" is still printed.
    try {
        run->database->close();
    } catch (const std::exception& error) {
        log.failure(spdlog::level::err, error, "closing the history failed");
    }
    log.info("monitor stopped");
    printer->close_with("stopped");
    if (abandoned && ctx.leave_abandoned) {
        // The abandoned thread still uses the logger, the adapters and what the program's
        // static objects hold: end here without destroying any of them.
        ctx.leave_abandoned(EXIT_OK);
    }
    return EXIT_OK;
}

} // namespace halvex::cli
