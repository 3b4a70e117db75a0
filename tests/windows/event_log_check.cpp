// Checks the tests' own wevtapi.dll against the Event Log API's documented contracts, under Wine,
// over a channel of 150 records where every record numbered 3k+1 has id 1029 and the others 1028
// (test_event_log.sh writes it). Prints one line per failed check; exits 1 if any failed.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>
#include <windows.h>
#include <winevt.h>

namespace {

constexpr const wchar_t* CHANNEL = L"Microsoft-Windows-TerminalServices-RDPClient/Operational";
// Both flag sets name the log by channel path and differ only in direction, so the same query text
// can be read oldest first or newest first.
constexpr DWORD FORWARD = EvtQueryChannelPath | EvtQueryForwardDirection;
constexpr DWORD REVERSE = EvtQueryChannelPath | EvtQueryReverseDirection;

// Raised only by check() and read by main() for the last line and the exit code. A failed check
// doesn't stop the run, so one run can report several failures.
int failures = 0;

// The printed error is the thread's last error at the time of the report. It explains the failure
// only when the checked condition came straight from an API call; for a plain comparison it may be
// left over from an earlier call.
void check(bool ok, const char* what) {
    if (!ok) {
        std::printf("FAILED: %s (last error %lu)\n", what, ::GetLastError());
        ++failures;
    }
}

// Every handle of one query, read in batches of `batch`; `end_error` is what the last call said.
std::vector<EVT_HANDLE> read_all(EVT_HANDLE query, DWORD batch, DWORD& end_error) {
    // The caller owns the collected handles; record_ids() closes them.
    std::vector<EVT_HANDLE> all;
    while (true) {
        std::vector<EVT_HANDLE> handles(batch);
        // 99 is a marker: the failing call must overwrite it with 0, and it is above every batch
        // size used here, so a successful call that left it alone would fail the range check too.
        DWORD returned = 99;
        if (!::EvtNext(query, batch, handles.data(), INFINITE, 0, &returned)) {
            // Saved before check(), whose printing could change the last error. Any error ends the
            // loop, so the caller has to compare `end_error` to know that the results really ran
            // out.
            end_error = ::GetLastError();
            check(returned == 0, "a failed EvtNext returns nothing");
            return all;
        }
        check(returned > 0 && returned <= batch, "EvtNext returns 1..batch handles");
        // Only the first `returned` slots hold events. With 150 records and full batches of 64,
        // the calls give 64, 64 and 22, and a fourth one fails.
        all.insert(all.end(), handles.begin(), handles.begin() + returned);
    }
}

// Renders in three calls: no buffer to learn the size, a buffer just too small, then the exact
// size. The event stays open and remains the caller's to close.
std::wstring render_xml(EVT_HANDLE event) {
    DWORD used = 0;
    DWORD properties = 99;
    check(!::EvtRender(nullptr, event, EvtRenderEventXml, 0, nullptr, &used, &properties) &&
              ::GetLastError() == ERROR_INSUFFICIENT_BUFFER,
          "EvtRender without a buffer asks for one");
    check(used > 0 && used % sizeof(wchar_t) == 0 && properties == 0,
          "BufferUsed is the size in bytes of UTF-16 text");
    std::vector<wchar_t> text(used / sizeof(wchar_t));
    DWORD small = used - sizeof(wchar_t);
    // This failing call also writes `used`, and the next call passes that value as its buffer
    // size, so it must report the full size again and not the short one.
    check(!::EvtRender(nullptr, event, EvtRenderEventXml, small, text.data(), &used, &properties) &&
              ::GetLastError() == ERROR_INSUFFICIENT_BUFFER,
          "a buffer one character short is too small");
    check(::EvtRender(nullptr, event, EvtRenderEventXml, used, text.data(), &used, &properties),
          "EvtRender fills a buffer of the size it asked for");
    check(!text.empty() && text.back() == L'\0', "the XML ends with a null character");
    // Building from the pointer stops at the first null character, so the terminator is not part
    // of the returned string.
    return std::wstring(text.data());
}

std::int64_t record_id_in(const std::wstring& xml) {
    const auto at = xml.find(L"<EventRecordID>");
    // 15 is the length of `<EventRecordID>`; stoll then reads digits up to the closing tag. The -1
    // for a missing tag matches no expected id, as those start at 1.
    return at == std::wstring::npos ? -1 : std::stoll(xml.substr(at + 15));
}

// Closes each event once it is rendered, so the handles in `events` can't be used afterwards. The
// ids keep the reading order, which makes the callers' comparisons check order as well as content.
std::vector<std::int64_t> record_ids(const std::vector<EVT_HANDLE>& events) {
    std::vector<std::int64_t> ids;
    for (const auto event : events) {
        ids.push_back(record_id_in(render_xml(event)));
        ::EvtClose(event);
    }
    return ids;
}

// `above` itself is excluded. For (140, true) the result is 141, 143, 144, 146, 147, 149, 150:
// 142, 145 and 148 leave remainder 1 and carry id 1029.
std::vector<std::int64_t> expected_ids(std::int64_t above, bool only_1028) {
    std::vector<std::int64_t> ids;
    for (std::int64_t id = above + 1; id <= 150; ++id) {
        if (!only_1028 || id % 3 != 1) {
            ids.push_back(id);
        }
    }
    return ids;
}

void forward_reads() {
    const EVT_HANDLE all = ::EvtQuery(nullptr, CHANNEL, L"*", FORWARD);
    check(all != nullptr, "EvtQuery * forward");
    DWORD end = 0;
    check(record_ids(read_all(all, 64, end)) == expected_ids(0, false), "* reads 1..150");
    check(end == ERROR_NO_MORE_ITEMS, "the results end with ERROR_NO_MORE_ITEMS");
    check(::EvtClose(all), "EvtClose of a query");
    check(!::EvtClose(all) && ::GetLastError() == ERROR_INVALID_HANDLE,
          "a closed handle is invalid");

    const EVT_HANDLE ids =
        ::EvtQuery(nullptr, CHANNEL, L"*[System[(EventID=1028 or EventID=1027)]]", FORWARD);
    check(ids != nullptr, "EvtQuery of the id clause");
    // No record has id 1027, so the clause must yield just the 100 records with 1028. Full batches
    // of 7 leave a short last one: 14 * 7 + 2.
    check(record_ids(read_all(ids, 7, end)) == expected_ids(0, true), "the id clause filters");
    ::EvtClose(ids);

    const EVT_HANDLE above =
        ::EvtQuery(nullptr, CHANNEL, L"*[System[(EventID=1028) and EventRecordID > 140]]", FORWARD);
    check(above != nullptr, "EvtQuery of the id clause above a record");
    check(record_ids(read_all(above, 64, end)) == expected_ids(140, true),
          "EventRecordID > N reads past N");
    ::EvtClose(above);
}

void reverse_read_and_values() {
    const EVT_HANDLE newest = ::EvtQuery(nullptr, CHANNEL, L"*", REVERSE);
    check(newest != nullptr, "EvtQuery * reverse");
    EVT_HANDLE event = nullptr;
    DWORD returned = 0;
    check(::EvtNext(newest, 1, &event, INFINITE, 0, &returned) && returned == 1,
          "EvtNext of the newest record");
    check(record_id_in(render_xml(event)) == 150, "reverse reads the newest first");

    const EVT_HANDLE context = ::EvtCreateRenderContext(0, nullptr, EvtRenderContextSystem);
    check(context != nullptr, "EvtCreateRenderContext of the system properties");
    DWORD used = 0;
    DWORD count = 0;
    check(!::EvtRender(context, event, EvtRenderEventValues, 0, nullptr, &used, &count) &&
              ::GetLastError() == ERROR_INSUFFICIENT_BUFFER,
          "EvtRender of the values without a buffer asks for one");
    // The size may exceed the array of variants because string values such as the channel name are
    // stored in the same buffer, behind the array.
    check(count == EvtSystemPropertyIdEND && used >= count * sizeof(EVT_VARIANT),
          "one value per system property, in bytes");
    std::vector<unsigned char> buffer(used);
    check(::EvtRender(context, event, EvtRenderEventValues, used, buffer.data(), &used, &count),
          "EvtRender of the values");
    // The string values point into `buffer`, so it has to outlive every use of `values`.
    const auto* values = reinterpret_cast<const EVT_VARIANT*>(buffer.data());
    check(values[EvtSystemEventRecordId].Type == EvtVarTypeUInt64 &&
              values[EvtSystemEventRecordId].UInt64Val == 150,
          "EventRecordId is a UInt64 at EvtSystemEventRecordId");
    // Record 150 is divisible by 3, hence 1028 and not 1029.
    check(values[EvtSystemEventID].Type == EvtVarTypeUInt16 &&
              values[EvtSystemEventID].UInt16Val == 1028,
          "EventID is a UInt16 at EvtSystemEventID");
    check(values[EvtSystemChannel].Type == EvtVarTypeString &&
              std::wstring(values[EvtSystemChannel].StringVal) == CHANNEL,
          "Channel is a string at EvtSystemChannel");
    ::EvtClose(context);
    ::EvtClose(event);
    ::EvtClose(newest);
}

// Each query here must return null, so there is no handle to close. The last error is read only
// after the call has failed, thanks to the order of the && operands.
void refusals() {
    check(::EvtQuery(nullptr, CHANNEL, L"*[System[Level=2]]", FORWARD) == nullptr &&
              ::GetLastError() == ERROR_EVT_INVALID_QUERY,
          "another filter form is ERROR_EVT_INVALID_QUERY");
    check(::EvtQuery(nullptr, L"Nobody/Operational", L"*", FORWARD) == nullptr &&
              ::GetLastError() == ERROR_EVT_CHANNEL_NOT_FOUND,
          "an unknown channel is ERROR_EVT_CHANNEL_NOT_FOUND");
    // FORWARD already holds the forward flag, so adding the reverse one sets both.
    check(::EvtQuery(nullptr, CHANNEL, L"*", FORWARD | EvtQueryReverseDirection) == nullptr &&
              ::GetLastError() == ERROR_INVALID_PARAMETER,
          "both directions are an invalid parameter");
}

void knobs() {
    ::SetEnvironmentVariableW(L"HALVEX_TEST_EVENT_LOG_END_INVALID_OPERATION", L"1");
    ::SetEnvironmentVariableW(L"HALVEX_TEST_EVENT_LOG_MAX_BATCH", L"10");
    // The variables are set before the query opens and cleared only after it closes, so they cover
    // every call made on it and don't reach later queries.
    const EVT_HANDLE query = ::EvtQuery(nullptr, CHANNEL, L"*", FORWARD);
    check(query != nullptr, "EvtQuery with the knobs");
    EVT_HANDLE handles[64] = {};
    DWORD returned = 99;
    check(!::EvtNext(query, 64, handles, INFINITE, 0, &returned) &&
              ::GetLastError() == RPC_S_INVALID_BOUND && returned == 0,
          "a batch above the bound is RPC_S_INVALID_BOUND");
    DWORD end = 0;
    // Reads on from the query whose oversized batch of 64 was just refused. Getting all of 1..150
    // shows that the refusal consumed no records.
    check(record_ids(read_all(query, 10, end)) == expected_ids(0, false),
          "batches within the bound read everything");
    check(end == ERROR_INVALID_OPERATION, "the results end with ERROR_INVALID_OPERATION");
    ::EvtClose(query);
    ::SetEnvironmentVariableW(L"HALVEX_TEST_EVENT_LOG_END_INVALID_OPERATION", nullptr);
    ::SetEnvironmentVariableW(L"HALVEX_TEST_EVENT_LOG_MAX_BATCH", nullptr);
}

} // namespace

int main() {
    forward_reads();
    reverse_read_and_values();
    refusals();
    knobs();
    std::printf("%s\n", failures == 0 ? "event log checks passed" : "event log checks failed");
    return failures == 0 ? 0 : 1;
}
