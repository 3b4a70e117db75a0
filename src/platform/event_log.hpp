#pragma once

#include "platform/result.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Reading an event channel, shaped like EvtQuery / EvtNext / EvtRender(EvtRenderEventXml).
namespace halvex::platform {

enum class EvtDirection { FORWARD, REVERSE };
std::string_view to_text(EvtDirection value);

// The result set of one query (the EVT_HANDLE of EvtQuery); closed on destruction.
class EventQuery {
public:
    struct Impl;
    explicit EventQuery(std::unique_ptr<Impl> impl);
    EventQuery(EventQuery&&) noexcept;
    EventQuery& operator=(EventQuery&&) noexcept;
    ~EventQuery();

    Impl& impl() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

// One event of a result set (an EVT_HANDLE of EvtNext); closed on destruction.
class EventRecord {
public:
    struct Impl;
    explicit EventRecord(std::unique_ptr<Impl> impl);
    EventRecord(EventRecord&&) noexcept;
    EventRecord& operator=(EventRecord&&) noexcept;
    ~EventRecord();

    const Impl& impl() const { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

// The session that queries run in (EvtQuery's first argument: the local computer). A reader
// that queries every tick keeps one, so that what opening the log costs is paid once: the
// stand-in keeps its database open in it. Not safe for concurrent use.
class EventSession {
public:
    struct Impl;
    EventSession();
    EventSession(EventSession&&) noexcept;
    EventSession& operator=(EventSession&&) noexcept;
    ~EventSession();

    Impl& impl() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

// EvtQuery(NULL, channel, xpath, EvtQueryChannelPath | direction) on the local computer.
// Fails with EVT_INVALID_QUERY for a filter the log cannot run, EVT_CHANNEL_NOT_FOUND for an
// unknown channel, or another code when the log cannot be read.
Result<EventQuery> evt_query(const std::string& channel, const std::string& xpath,
                             EvtDirection direction);

// The same in a kept session.
Result<EventQuery> evt_query(EventSession& session, const std::string& channel,
                             const std::string& xpath, EvtDirection direction);

// EvtNext asking for up to `count` events (at least 1). An empty list means no more items
// (ERROR_NO_MORE_ITEMS); any other failure is an error.
Result<std::vector<EventRecord>> evt_next(EventQuery& query, std::size_t count);

// EvtRender with EvtRenderEventValues in the session's system-property context (made once and
// kept): the record's EventRecordID alone, without rendering or parsing its XML.
Result<std::int64_t> evt_record_id(EventSession& session, const EventRecord& record);

// EvtRender with EvtRenderEventXml: the record's XML text, UTF-8.
Result<std::string> evt_render_xml(const EventRecord& record);

} // namespace halvex::platform
