// The Windows Event Log functions that Halvex imports, over the event_log table of a SQLite
// file named by HALVEX_TEST_EVENT_LOG, with their documented contracts: a channel path and a
// direction, the filter forms the event table runs (anything else is ERROR_EVT_INVALID_QUERY),
// batches ending in ERROR_NO_MORE_ITEMS, and EvtRender's buffer protocol (BufferUsed in bytes,
// ERROR_INSUFFICIENT_BUFFER with the size needed) for the event XML as UTF-16 and the system
// properties as EVT_VARIANT values.
//
// Like Windows' log, a channel has a maximum size (the event_channels table, which the tests
// set; unlimited by default) past which a write overwrites the oldest records, and a result set
// whose channel was cleared or rolled over since it was made fails EvtNext with
// ERROR_EVT_QUERY_RESULT_STALE, as Windows documents.
//
// Test knobs, read by each EvtQuery:
//   HALVEX_TEST_EVENT_LOG_END_INVALID_OPERATION=1  end a result set with ERROR_INVALID_OPERATION
//                                                  and nothing returned, as Windows sometimes does
//   HALVEX_TEST_EVENT_LOG_INVALID_OPERATION_AFTER=N  fail with it part-way, once the result set
//                                                  handed out N events
//   HALVEX_TEST_EVENT_LOG_MAX_BATCH=N              refuse an EvtNext above N events with
//                                                  RPC_S_INVALID_BOUND
//   HALVEX_TEST_EVENT_LOG_NEXT_DELAY_MS=N          take N ms for each EvtNext, as a call to a
//                                                  busy log service does: the longer a result
//                                                  set is open, the likelier it goes stale
#include "event_table/event_table.hpp"
#include "event_table/read_faults.hpp"
#include "sqlite/connection.hpp"

#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sqlite3.h>
#include <string>
#include <vector>
#include <windows.h>
#include <winevt.h>

namespace {

namespace table = halvex::event_table;

constexpr const char* CLIENT_CHANNEL = "Microsoft-Windows-TerminalServices-RDPClient/Operational";
constexpr int BUSY_TIMEOUT_MS = 5000;

// What an EVT_HANDLE of this log stands for.
struct Object {
    virtual ~Object() = default;
};

struct Query final : Object {
    std::unique_ptr<halvex::sqlite::Connection> db;
    std::string channel;
    table::EventFilter filter;
    bool forward = true;
    // The last record number handed out; the next batch continues past it.
    std::int64_t position = 0;
    std::size_t handed_out = 0;
    table::ChannelState made;
    table::ReadFaults faults;
    DWORD next_delay_ms = 0;
};

struct Record final : Object {
    std::int64_t record_id = 0;
    std::int64_t event_id = 0;
    std::wstring channel;
    std::wstring xml;
};

struct RenderContext final : Object {};

// Every open handle; EvtClose ends it. Handles are the objects' addresses.
class Handles {
public:
    EVT_HANDLE add(std::unique_ptr<Object> object) {
        std::lock_guard lock(mutex_);
        const auto handle = static_cast<EVT_HANDLE>(object.get());
        objects_.emplace(handle, std::move(object));
        return handle;
    }

    template <class T> T* find(EVT_HANDLE handle) {
        std::lock_guard lock(mutex_);
        const auto found = objects_.find(handle);
        return found == objects_.end() ? nullptr : dynamic_cast<T*>(found->second.get());
    }

    bool close(EVT_HANDLE handle) {
        std::unique_ptr<Object> closing;
        std::lock_guard lock(mutex_);
        const auto found = objects_.find(handle);
        if (found == objects_.end()) {
            return false;
        }
        closing = std::move(found->second);
        objects_.erase(found);
        return true;
    }

private:
    std::mutex mutex_;
    std::map<EVT_HANDLE, std::unique_ptr<Object>> objects_;
};

Handles& handles() {
    static Handles kept;
    return kept;
}

template <class T> T fail(DWORD error, T result) {
    ::SetLastError(error);
    return result;
}

std::string utf8(const wchar_t* text) {
    if (text == nullptr || *text == L'\0') {
        return {};
    }
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size : 1), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    out.resize(std::strlen(out.c_str()));
    return out;
}

std::wstring wide(const std::string& text) {
    if (text.empty()) {
        return {};
    }
    const int size =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

std::optional<std::string> environment(const wchar_t* name) {
    const DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) {
        return std::nullopt;
    }
    std::wstring value(size, L'\0');
    const DWORD length = ::GetEnvironmentVariableW(name, value.data(), size);
    value.resize(length);
    return utf8(value.c_str());
}

table::ReadFaults faults_from_environment() {
    table::ReadFaults faults;
    faults.end_with_invalid_operation =
        environment(L"HALVEX_TEST_EVENT_LOG_END_INVALID_OPERATION").value_or("") == "1";
    const auto count = [](const wchar_t* name) -> std::optional<std::size_t> {
        if (const auto text = environment(name)) {
            try {
                return static_cast<std::size_t>(std::stoul(*text));
            } catch (const std::exception&) {
                // A malformed knob sets nothing.
            }
        }
        return std::nullopt;
    };
    faults.max_batch = count(L"HALVEX_TEST_EVENT_LOG_MAX_BATCH");
    faults.invalid_operation_after = count(L"HALVEX_TEST_EVENT_LOG_INVALID_OPERATION_AFTER");
    return faults;
}

DWORD error_for(const halvex::sqlite::Error& error) {
    switch (error.code() & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return ERROR_LOCK_VIOLATION;
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_AUTH:
    case SQLITE_CANTOPEN:
        return ERROR_ACCESS_DENIED;
    default:
        return ERROR_FILE_CORRUPT;
    }
}

bool same_channel(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           ::CompareStringOrdinal(wide(a).c_str(), -1, wide(b).c_str(), -1, TRUE) == CSTR_EQUAL;
}

// Whether the log has the channel: the client's own, or one with records.
bool channel_exists(halvex::sqlite::Connection& db, const std::string& channel) {
    if (same_channel(channel, CLIENT_CHANNEL)) {
        return true;
    }
    auto any = db.prepare("SELECT 1 FROM event_log WHERE channel = ?1 LIMIT 1");
    any.bind(1, channel);
    return any.step();
}

} // namespace

extern "C" {

EVT_HANDLE WINAPI EvtQuery(EVT_HANDLE Session, LPCWSTR Path, LPCWSTR Query, DWORD Flags) {
    // The local computer only; a channel path, not a log file; one direction.
    if (Session != nullptr) {
        return fail<EVT_HANDLE>(ERROR_NOT_SUPPORTED, nullptr);
    }
    const DWORD direction = Flags & (EvtQueryForwardDirection | EvtQueryReverseDirection);
    if (Path == nullptr || (Flags & EvtQueryFilePath) != 0 ||
        direction == (EvtQueryForwardDirection | EvtQueryReverseDirection)) {
        return fail<EVT_HANDLE>(ERROR_INVALID_PARAMETER, nullptr);
    }
    const auto filter = table::parse_event_filter(Query == nullptr ? "*" : utf8(Query));
    if (!filter) {
        return fail<EVT_HANDLE>(ERROR_EVT_INVALID_QUERY, nullptr);
    }
    const auto file = environment(L"HALVEX_TEST_EVENT_LOG");
    if (!file || file->empty()) {
        return fail<EVT_HANDLE>(ERROR_EVT_CHANNEL_NOT_FOUND, nullptr);
    }
    // The error is set once the connection of a failed query is closed: closing the file sets
    // the thread's last error of its own.
    DWORD error = ERROR_SUCCESS;
    {
        auto query = std::make_unique<::Query>();
        query->channel = utf8(Path);
        query->filter = *filter;
        query->forward = direction != EvtQueryReverseDirection;
        query->position = query->forward ? 0 : std::numeric_limits<std::int64_t>::max();
        query->faults = faults_from_environment();
        try {
            query->next_delay_ms = static_cast<DWORD>(
                std::stoul(environment(L"HALVEX_TEST_EVENT_LOG_NEXT_DELAY_MS").value_or("0")));
        } catch (const std::exception&) {
            // A malformed knob sets nothing.
        }
        try {
            query->db = std::make_unique<halvex::sqlite::Connection>(*file, BUSY_TIMEOUT_MS);
            query->db->use_wal_journal();
            query->db->exec(table::SCHEMA);
            if (channel_exists(*query->db, query->channel)) {
                query->made = table::channel_state(*query->db, query->channel);
                return handles().add(std::move(query));
            }
            error = ERROR_EVT_CHANNEL_NOT_FOUND;
        } catch (const halvex::sqlite::Error& e) {
            error = error_for(e);
        }
    }
    return fail<EVT_HANDLE>(error, nullptr);
}

BOOL WINAPI EvtNext(EVT_HANDLE ResultSet, DWORD EventsSize, EVT_HANDLE* Events, DWORD Timeout,
                    DWORD Flags, PDWORD Returned) {
    (void)Timeout; // the table answers at once
    auto* query = handles().find<::Query>(ResultSet);
    if (query == nullptr) {
        return fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    }
    if (Events == nullptr || Returned == nullptr || EventsSize == 0 || Flags != 0) {
        return fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    }
    *Returned = 0;
    if (const auto refused = table::refusal(query->faults, EventsSize)) {
        return fail<BOOL>(*refused, FALSE);
    }
    const std::size_t allowed = table::allowed(query->faults, query->handed_out, EventsSize);
    if (allowed == 0) {
        return fail<BOOL>(ERROR_INVALID_OPERATION, FALSE);
    }
    if (query->next_delay_ms > 0) {
        ::Sleep(query->next_delay_ms);
    }
    std::vector<table::StoredRecord> rows;
    try {
        rows = table::select_records(*query->db, query->channel, query->filter, query->forward,
                                     query->position, allowed);
        // Judged after the read, so that a roll-over while it ran is not missed either.
        if (table::result_set_stale(query->made,
                                    table::channel_state(*query->db, query->channel))) {
            return fail<BOOL>(ERROR_EVT_QUERY_RESULT_STALE, FALSE);
        }
    } catch (const halvex::sqlite::Error& e) {
        return fail<BOOL>(error_for(e), FALSE);
    }
    query->handed_out += rows.size();
    if (rows.empty()) {
        return fail<BOOL>(table::end_of_results(query->faults), FALSE);
    }
    const std::wstring channel = wide(query->channel);
    for (const auto& row : rows) {
        auto record = std::make_unique<Record>();
        record->record_id = row.record_id;
        record->event_id = row.event_id;
        record->channel = channel;
        record->xml = wide(row.xml);
        Events[(*Returned)++] = handles().add(std::move(record));
        query->position = row.record_id;
    }
    return TRUE;
}

EVT_HANDLE WINAPI EvtCreateRenderContext(DWORD ValuePathsCount, LPCWSTR* ValuePaths, DWORD Flags) {
    (void)ValuePaths;
    // The system properties only: what the reader asks for.
    if (Flags != EvtRenderContextSystem) {
        return fail<EVT_HANDLE>(ERROR_NOT_SUPPORTED, nullptr);
    }
    if (ValuePathsCount != 0) {
        return fail<EVT_HANDLE>(ERROR_INVALID_PARAMETER, nullptr);
    }
    return handles().add(std::make_unique<RenderContext>());
}

BOOL WINAPI EvtRender(EVT_HANDLE Context, EVT_HANDLE Fragment, DWORD Flags, DWORD BufferSize,
                      PVOID Buffer, PDWORD BufferUsed, PDWORD PropertyCount) {
    if (BufferUsed == nullptr || PropertyCount == nullptr) {
        return fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    }
    const auto* record = handles().find<Record>(Fragment);
    if (record == nullptr) {
        return fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    }
    if (Flags == EvtRenderEventXml) {
        if (Context != nullptr) {
            return fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
        }
        const DWORD needed = static_cast<DWORD>((record->xml.size() + 1) * sizeof(wchar_t));
        *BufferUsed = needed;
        *PropertyCount = 0;
        if (Buffer == nullptr || BufferSize < needed) {
            return fail<BOOL>(ERROR_INSUFFICIENT_BUFFER, FALSE);
        }
        std::memcpy(Buffer, record->xml.c_str(), needed);
        return TRUE;
    }
    if (Flags != EvtRenderEventValues) {
        return fail<BOOL>(ERROR_NOT_SUPPORTED, FALSE);
    }
    if (handles().find<RenderContext>(Context) == nullptr) {
        return fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    }
    // One value per system property, then the channel's text that its value points to.
    constexpr DWORD count = EvtSystemPropertyIdEND;
    const DWORD values_size = count * sizeof(EVT_VARIANT);
    const DWORD needed =
        values_size + static_cast<DWORD>((record->channel.size() + 1) * sizeof(wchar_t));
    *BufferUsed = needed;
    *PropertyCount = count;
    if (Buffer == nullptr || BufferSize < needed) {
        return fail<BOOL>(ERROR_INSUFFICIENT_BUFFER, FALSE);
    }
    auto* values = static_cast<EVT_VARIANT*>(Buffer);
    for (DWORD i = 0; i < count; ++i) {
        values[i] = EVT_VARIANT{};
        values[i].Type = EvtVarTypeNull;
    }
    values[EvtSystemEventID].UInt16Val = static_cast<UINT16>(record->event_id);
    values[EvtSystemEventID].Type = EvtVarTypeUInt16;
    values[EvtSystemEventRecordId].UInt64Val = static_cast<UINT64>(record->record_id);
    values[EvtSystemEventRecordId].Type = EvtVarTypeUInt64;
    auto* text = reinterpret_cast<wchar_t*>(static_cast<char*>(Buffer) + values_size);
    std::memcpy(text, record->channel.c_str(), (record->channel.size() + 1) * sizeof(wchar_t));
    values[EvtSystemChannel].StringVal = text;
    values[EvtSystemChannel].Type = EvtVarTypeString;
    return TRUE;
}

BOOL WINAPI EvtClose(EVT_HANDLE Object) {
    if (!handles().close(Object)) {
        return fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    }
    return TRUE;
}

} // extern "C"
