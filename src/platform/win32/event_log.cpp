#include "platform/event_log.hpp"

#include "platform/win32/wide_text.hpp"
#include "platform/win32/windows_api.hpp"

#include <algorithm>
#include <limits>
#include <utility>
#include <winevt.h>

namespace halvex::platform {
namespace {

// Owns an EVT_HANDLE; EvtClose releases it.
class EvtHandle {
public:
    explicit EvtHandle(EVT_HANDLE handle = nullptr) : handle_(handle) {}
    // The source is left null, so its destructor closes nothing and the handle is closed once.
    EvtHandle(EvtHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    EvtHandle& operator=(EvtHandle&& other) noexcept {
        // Without this check a self-move would close the handle and then keep nothing.
        if (this != &other) {
            close();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    EvtHandle(const EvtHandle&) = delete;
    EvtHandle& operator=(const EvtHandle&) = delete;
    ~EvtHandle() { close(); }

    EVT_HANDLE get() const { return handle_; }

private:
    void close() {
        if (handle_ != nullptr) {
            ::EvtClose(handle_);
            handle_ = nullptr;
        }
    }

    EVT_HANDLE handle_ = nullptr;
};

} // namespace

// Queries run on the local computer (a NULL session); what is kept is the render context of
// the system properties, made at the first record number asked for.
struct EventSession::Impl {
    EvtHandle system_context;
};

struct EventQuery::Impl {
    EvtHandle handle;
};

struct EventRecord::Impl {
    EvtHandle handle;
};

// These members are defined after both Impl structs because unique_ptr can delete only a complete
// type.
EventQuery::EventQuery(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
EventQuery::EventQuery(EventQuery&&) noexcept = default;
EventQuery& EventQuery::operator=(EventQuery&&) noexcept = default;
EventQuery::~EventQuery() = default;

EventSession::EventSession() : impl_(std::make_unique<Impl>()) {}
EventSession::EventSession(EventSession&&) noexcept = default;
EventSession& EventSession::operator=(EventSession&&) noexcept = default;
EventSession::~EventSession() = default;

EventRecord::EventRecord(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
EventRecord::EventRecord(EventRecord&&) noexcept = default;
EventRecord& EventRecord::operator=(EventRecord&&) noexcept = default;
EventRecord::~EventRecord() = default;

Result<EventQuery> evt_query(const std::string& channel, const std::string& xpath,
                             EvtDirection direction) {
    const std::wstring wide_channel = win32::to_wide(channel);
    const std::wstring wide_xpath = win32::to_wide(xpath);
    const DWORD flags =
        EvtQueryChannelPath |
        (direction == EvtDirection::REVERSE ? EvtQueryReverseDirection : EvtQueryForwardDirection);
    // A stub of the API (Wine has one) fails without setting an error; the caller should then
    // read that the facility is missing, not an older call's error.
    ::SetLastError(ERROR_SUCCESS);
    EVT_HANDLE handle = ::EvtQuery(nullptr, wide_channel.c_str(), wide_xpath.c_str(), flags);
    if (handle == nullptr) {
        const DWORD error = ::GetLastError();
        return Failure{error == ERROR_SUCCESS ? ERROR_CALL_NOT_IMPLEMENTED : error};
    }
    auto impl = std::make_unique<EventQuery::Impl>();
    impl->handle = EvtHandle(handle);
    return EventQuery(std::move(impl));
}

Result<EventQuery> evt_query(EventSession&, const std::string& channel, const std::string& xpath,
                             EvtDirection direction) {
    return evt_query(channel, xpath, direction);
}

Result<std::vector<EventRecord>> evt_next(EventQuery& query, std::size_t count) {
    // EvtNext takes at least one and at most a DWORD's worth.
    if (count == 0 || count > std::numeric_limits<DWORD>::max()) {
        return Failure{win_error::INVALID_PARAMETER};
    }
    std::vector<EVT_HANDLE> handles(count, nullptr);
    DWORD returned = 0;
    // INFINITE makes the call wait for results rather than time out. It may return fewer than
    // count, and returned tells how many handles were filled in.
    if (!::EvtNext(query.impl().handle.get(), static_cast<DWORD>(count), handles.data(), INFINITE,
                   0, &returned)) {
        const DWORD error = ::GetLastError();
        // The end of the results is a success with no records, so a caller can loop until a batch
        // is empty and still tell the end from a real failure.
        if (error == ERROR_NO_MORE_ITEMS) {
            return std::vector<EventRecord>{};
        }
        return Failure{error};
    }
    std::vector<EventRecord> records;
    records.reserve(returned);
    for (DWORD i = 0; i < returned && i < count; ++i) {
        // Owned at once, so that a failure further on still closes every handle.
        auto impl = std::make_unique<EventRecord::Impl>();
        impl->handle = EvtHandle(handles[i]);
        records.emplace_back(std::move(impl));
    }
    return records;
}

Result<std::int64_t> evt_record_id(EventSession& session, const EventRecord& record) {
    auto& context = session.impl().system_context;
    if (context.get() == nullptr) {
        EVT_HANDLE made = ::EvtCreateRenderContext(0, nullptr, EvtRenderContextSystem);
        if (made == nullptr) {
            return Failure{::GetLastError()};
        }
        context = EvtHandle(made);
    }
    // The values, then the texts they point to; the first call usually fits.
    std::vector<EVT_VARIANT> values(64);
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD used = 0;
        DWORD count = 0;
        const DWORD bytes = static_cast<DWORD>(values.size() * sizeof(EVT_VARIANT));
        if (::EvtRender(context.get(), record.impl().handle.get(), EvtRenderEventValues, bytes,
                        values.data(), &used, &count)) {
            if (count <= EvtSystemEventRecordId ||
                values[EvtSystemEventRecordId].Type != EvtVarTypeUInt64) {
                return Failure{ERROR_INVALID_DATA};
            }
            return static_cast<std::int64_t>(values[EvtSystemEventRecordId].UInt64Val);
        }
        const DWORD error = ::GetLastError();
        if (error != ERROR_INSUFFICIENT_BUFFER) {
            return Failure{error};
        }
        values.resize(used / sizeof(EVT_VARIANT) + 1);
    }
    return Failure{win_error::MORE_DATA};
}

Result<std::string> evt_render_xml(const EventRecord& record) {
    std::vector<wchar_t> buffer(4096);
    // The first call usually fits; otherwise it tells the size needed in bytes.
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD used = 0;
        DWORD properties = 0;
        // EvtRender measures in bytes while the vector counts wchar_t: 4096 elements are offered
        // as 8192 bytes.
        const DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
        if (::EvtRender(nullptr, record.impl().handle.get(), EvtRenderEventXml, bytes,
                        buffer.data(), &used, &properties)) {
            // The used size includes the terminating null, which the loop below strips so that it
            // does not end up in the string.
            std::size_t length = std::min<std::size_t>(used / sizeof(wchar_t), buffer.size());
            while (length > 0 && buffer[length - 1] == L'\0') {
                --length;
            }
            return win32::to_utf8(std::wstring_view(buffer.data(), length));
        }
        const DWORD error = ::GetLastError();
        if (error != ERROR_INSUFFICIENT_BUFFER) {
            return Failure{error};
        }
        // The division rounds down, so one element is added to cover an odd byte count: 10000
        // bytes needed give 5001 elements, or 10002 bytes.
        buffer.assign(used / sizeof(wchar_t) + 1, L'\0');
    }
    // Reached when four attempts in a row found the buffer too small.
    return Failure{win_error::MORE_DATA};
}

} // namespace halvex::platform
