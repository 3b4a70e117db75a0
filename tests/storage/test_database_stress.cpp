/*
 * Runs a writer thread against readers, and in the second test also against a loop of compactions,
 * on a history file in a temporary folder, then compares the stored rows with a count the writer
 * kept. The writer works for a fixed time and clears the writing flag as it ends, which is what
 * stops the other threads. Exceptions are carried out of the threads through one pointer per
 * thread, read after the joins. The tick counter goes up after a full round of writes, so expected
 * row counts follow from it however fast the machine is.
 */
#include "storage/database.hpp"
#include "temp_dir.hpp"

#include <atomic>
#include <chrono>
#include <exception>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace halvex {
namespace {

// The engine thread writes ticks while the GUI thread (shared object) and another process
// (own connection) query; a few seconds of this must lose no row and raise no error.
TEST(DatabaseStress, WritesAndQueriesFromSeveralThreadsLoseNothing) {
    test::TempDir dir;
    const auto file = dir.path() / "history.db";
    Database shared(file);
    Database other_process(file);

    constexpr int EVENTS_PER_TICK = 5;
    std::atomic<bool> writing{true};
    std::atomic<long> ticks{0};
    // An exception that leaves a thread function ends the whole program, so it is parked here
    // instead. One thread writes each pointer and the main thread reads it after join, so no lock
    // is needed.
    std::exception_ptr writer_error;
    std::exception_ptr reader_error;
    std::exception_ptr other_error;

    std::thread writer([&] {
        try {
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
            std::int64_t record = 0;
            while (std::chrono::steady_clock::now() < end) {
                // Event time is the tick number, not the wall clock: 0, 1, 2 and so on. Queries
                // since 0.0 therefore cover everything written.
                const double now = static_cast<double>(ticks.load());
                std::vector<RdpEvent> events;
                for (int i = 0; i < EVENTS_PER_TICK; ++i) {
                    RdpEvent e;
                    // Ids run on across ticks: 1 to 5 in the first, 6 to 10 in the second. An id
                    // that came back would look like a repeated offer and spoil the count.
                    e.record_id = ++record;
                    e.event_id = 1027;
                    e.time = now;
                    e.pid = 1;
                    e.data = {{"Value", std::to_string(record)}};
                    events.push_back(e);
                }
                shared.add_events("home", events);
                shared.add_events("home", events); // offered again: ignored
                shared.add_transition("home",
                                      Transition{now, Phase::MONITORING, Phase::CHECKING, "x"},
                                      "RECOVERING", std::nullopt, std::nullopt);
                shared.add_action("home", "CLOSE_CLIENT", 1, std::nullopt, "ok", "");
                ++ticks;
            }
        } catch (...) {
            writer_error = std::current_exception();
        }
        // Stands after the catch so that a failed writer also stops the readers; otherwise their
        // loops would run on and the joins below would never return.
        writing = false;
    });
    const auto reader = [&](Database& db, std::exception_ptr& error) {
        try {
            while (writing) {
                db.query_activity("close", 0.0, 50);
                db.day_stats(0.0);
                db.recovery_history(20);
                db.recent_transitions(20);
            }
        } catch (...) {
            error = std::current_exception();
        }
    };
    // std::thread copies its arguments, so std::ref is needed to hand over the database and the
    // error slot themselves.
    std::thread gui(reader, std::ref(shared), std::ref(reader_error));
    std::thread cli(reader, std::ref(other_process), std::ref(other_error));
    writer.join();
    gui.join();
    cli.join();

    // Errors come before the counts: a thread's own exception explains more than the row mismatch
    // it would cause.
    for (const auto& error : {writer_error, reader_error, other_error}) {
        if (error) {
            std::rethrow_exception(error);
        }
    }
    ASSERT_GT(ticks.load(), 0);
    const DayStats stats = other_process.day_stats(0.0);
    // Read through the second connection, so it also shows that this one sees the first one's
    // writes. With 40 ticks, 400 events were offered and 200 must count, since the second offer of
    // a batch adds nothing.
    EXPECT_EQ(stats.sessions, ticks.load() * EVENTS_PER_TICK);
    EXPECT_EQ(stats.failures, 0);
    // The limit has to stay above the tick count, or the size would be cut to the limit and the
    // comparison would fail.
    EXPECT_EQ(shared.recent_transitions(1'000'000).size(), static_cast<size_t>(ticks.load()));
    EXPECT_EQ(shared.recovery_history(1'000'000).size(), static_cast<size_t>(ticks.load()));
}

// Real compactions one after another while the engine writes and the window reads: every row of
// every tick is stored, in order, and no call fails.
TEST(DatabaseStress, WritesDuringCompactionsLoseNothing) {
    test::TempDir dir;
    Database db(dir.path() / "history.db");
    std::atomic<bool> writing{true};
    std::atomic<long> ticks{0};
    std::atomic<long> compactions{0};
    std::exception_ptr writer_error;
    std::exception_ptr compactor_error;
    std::exception_ptr reader_error;

    std::thread writer([&] {
        try {
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(2000);
            while (std::chrono::steady_clock::now() < end) {
                // The same number serves as record id, event time and action pid, so a stored row
                // tells which round wrote it. The writer alone changes the counter, so it holds
                // still during a round.
                const long tick = ticks.load();
                RdpEvent e;
                e.record_id = tick;
                e.event_id = 1027;
                e.time = static_cast<double>(tick);
                e.data = {{"Value", std::string(500, 'x')}};
                db.add_events("home", {e});
                db.add_transition("home",
                                  Transition{e.time, Phase::MONITORING, Phase::CHECKING, "x"},
                                  "RECOVERING", std::nullopt, std::nullopt);
                db.add_action("home", "LAUNCH_CLIENT", tick, std::nullopt, "launched", "");
                ++ticks;
            }
        } catch (...) {
            writer_error = std::current_exception();
        }
        writing = false;
    });
    std::thread compactor([&] {
        try {
            while (writing) {
                db.compact();
                ++compactions;
            }
        } catch (...) {
            compactor_error = std::current_exception();
        }
    });
    std::thread gui([&] {
        try {
            while (writing) {
                db.day_stats(0.0);
                db.query_activity({}, 0.0, 20);
            }
        } catch (...) {
            reader_error = std::current_exception();
        }
    });
    writer.join();
    compactor.join();
    gui.join();

    for (const auto& error : {writer_error, compactor_error, reader_error}) {
        if (error) {
            std::rethrow_exception(error);
        }
    }
    // At least two compactions must have finished, or the test would say little about writing
    // during them.
    ASSERT_GT(compactions.load(), 1);
    EXPECT_EQ(db.day_stats(0.0).sessions, ticks.load());
    const auto actions = db.recovery_history(1'000'000);
    ASSERT_EQ(actions.size(), static_cast<size_t>(ticks.load()));
    for (std::size_t i = 0; i < actions.size(); ++i) {
        // Rows come back newest first: after 100 ticks, index 0 holds pid 99 and index 99 holds
        // pid 0. A swapped row, or one lost while another is doubled, breaks this even when the
        // size is right.
        EXPECT_EQ(actions[i].pid, ticks.load() - 1 - static_cast<long>(i));
    }
}

} // namespace
} // namespace halvex
