// Appends client events to the event log file that the Windows tests' wevtapi.dll reads, through
// the event table's one writer.
//
//   windows_event_writer FILE EVENT_ID COUNT
#include "core/rdp_events.hpp"
#include "event_table/event_table.hpp"

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: windows_event_writer FILE EVENT_ID COUNT\n", stderr);
        return 2;
    }
    try {
        halvex::sqlite::Connection db(std::string(argv[1]), 5000);
        db.use_wal_journal();
        db.exec(halvex::event_table::SCHEMA);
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
