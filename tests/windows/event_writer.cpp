// Appends client events to the event log file that the Windows tests' wevtapi.dll reads, through
// the event table's one writer.
//
//   windows_event_writer FILE EVENT_ID COUNT
//   windows_event_writer FILE --max-records N   the channel's maximum size (0: unlimited)
//   windows_event_writer FILE --clear           deletes the channel's records, as a user would
#include "core/rdp_events.hpp"
#include "event_table/event_table.hpp"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>

int main(int argc, char** argv) {
    const std::string mode = argc > 2 ? argv[2] : "";
    if (argc != (mode == "--clear" ? 3 : 4)) {
        std::fputs(
            "usage: windows_event_writer FILE (EVENT_ID COUNT | --max-records N | --clear)\n",
            stderr);
        return 2;
    }
    try {
        halvex::sqlite::Connection db(std::string(argv[1]), 5000);
        db.use_wal_journal();
        db.exec(halvex::event_table::SCHEMA);
        const std::string channel(halvex::CHANNEL);
        if (mode == "--clear") {
            db.prepare("DELETE FROM event_log WHERE channel = ?1").bind(1, channel).run();
            return 0;
        }
        if (mode == "--max-records") {
            const long long max = std::stoll(argv[3]);
            halvex::event_table::set_max_records(
                db, channel, max > 0 ? std::optional<std::int64_t>(max) : std::nullopt);
            return 0;
        }
        const int event_id = std::stoi(argv[2]);
        const int count = std::stoi(argv[3]);
        const double now =
            std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        for (int i = 0; i < count; ++i) {
            halvex::event_table::append_event(
                db, {std::string(halvex::CHANNEL), event_id, now, 4242, std::nullopt, {}});
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "windows_event_writer: %s\n", e.what());
        return 1;
    }
    return 0;
}
