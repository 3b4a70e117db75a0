#pragma once

#include "event_table/event_xml.hpp"
#include "event_table/read_faults.hpp"
#include "platform/process.hpp"
#include "platform/window.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Inspection hooks of the stand-in backend: what Windows' own programs would do to the
// per-user state (a client writing its events, opening windows, reading its messages, a user
// saving a credential). Tests and the simulators use them; product code never does.
// Every hook fails with std::runtime_error when the stand-in database cannot be used.
namespace halvex::platform::standin {

// The Windows folder of the stand-in: $SystemRoot, else $HOME/.halvex/Windows.
std::filesystem::path root();
// <root>/standin.db
std::filesystem::path database_path();

using event_table::EventToWrite;

// Appends the event with the channel's next record number, in one transaction, rendered as
// Windows renders it. Returns the record number.
std::uint64_t write_event(const EventToWrite& event);

// Appends a record whose stored XML is `xml` exactly (for damaged records). Returns its number.
std::uint64_t write_raw_event(const std::string& channel, int event_id, const std::string& xml);

// Makes this process's event-log reads answer as Windows' log sometimes does
// (ERROR_INVALID_OPERATION at the end of a result set, RPC_S_INVALID_BOUND for a large batch); a
// default value ends it.
void set_event_read_faults(const event_table::ReadFaults& faults);

// Calls `hook` at the start of every event-log read (EvtNext) of this process, with a number
// that tells the result sets apart (each query gets the next), so that a test can write or
// clear the log between a reader's calls; an empty function ends it.
void set_event_next_hook(std::function<void(std::uint64_t query)> hook);

// Deletes every record of the channel; numbering starts again at 1.
void clear_channel(const std::string& channel);

// The channel's maximum size in records (absent: unlimited, the default): a write past it
// deletes the oldest records, as Windows overwrites them.
void set_channel_max_records(const std::string& channel, std::optional<std::int64_t> max_records);

// The XML the stand-in stores for an event with the given record number.
using event_table::render_event_xml;

// Opens a top-level window owned by `pid`.
WindowHandle create_window(std::uint32_t pid, const std::string& window_class,
                           const std::string& title, bool visible = true);
void set_window_visible(WindowHandle window, bool visible);

// How a window is shown. Kept in this process only (the window table has no such column): a
// test sets it and reads back what the product did to it.
enum class WindowShowState { NORMAL, MINIMIZED, MAXIMIZED };
void set_window_show_state(WindowHandle window, WindowShowState state);
WindowShowState window_show_state(WindowHandle window);
void destroy_window(WindowHandle window);

// Messages posted to the window, oldest first; `take_posted_messages` also removes them.
std::vector<std::uint32_t> posted_messages(WindowHandle window);
std::vector<std::uint32_t> take_posted_messages(WindowHandle window);

// Saves / removes a Credential Manager entry (existence only; no secret is kept).
void add_credential(const std::string& target, std::uint32_t type);
void remove_credential(const std::string& target, std::uint32_t type);

// Makes this process's move_file and delete_file of the file fail with SHARING_VIOLATION, as on
// Windows while another program holds it open without delete sharing; release_file ends it.
void hold_file_open(const std::filesystem::path& file);
void release_file(const std::filesystem::path& file);

} // namespace halvex::platform::standin
