/*
 * Changes and inspects the database that the platform calls read, so that a test can play the part
 * of other programs. Each function opens its own connection and keeps nothing in memory
 * afterwards; the effects live in the tables, where other processes see them too. Work that takes
 * several statements here runs in one transaction. SQLite errors are not caught but reach the
 * caller.
 */
#include "platform/standin/hooks.hpp"

#include "event_table/event_table.hpp"
#include "platform/standin/database.hpp"

namespace halvex::platform::standin {
namespace {

// Reading and deleting share a transaction, so a message posted by another process between the two
// is never deleted without being returned.
std::vector<std::uint32_t> messages(WindowHandle window, bool remove) {
    auto db = open_database();
    sqlite::Transaction transaction(db);
    std::vector<std::uint32_t> result;
    auto select = db.prepare("SELECT msg FROM window_messages WHERE hwnd = ?1 ORDER BY id");
    select.bind(1, static_cast<std::int64_t>(window));
    while (select.step()) {
        result.push_back(static_cast<std::uint32_t>(select.column_int64(0)));
    }
    if (remove) {
        db.prepare("DELETE FROM window_messages WHERE hwnd = ?1")
            .bind(1, static_cast<std::int64_t>(window))
            .run();
    }
    transaction.commit();
    return result;
}

} // namespace

std::uint64_t write_event(const EventToWrite& event) {
    auto db = open_database();
    return event_table::append_event(db, event);
}

std::uint64_t write_raw_event(const std::string& channel, int event_id, const std::string& xml) {
    auto db = open_database();
    // The callback ignores the record number it is offered, so the text is stored unchanged even
    // if it names another number.
    return event_table::append_record(db, channel, event_id, [&xml](std::uint64_t) { return xml; });
}

void clear_channel(const std::string& channel) {
    auto db = open_database();
    db.prepare("DELETE FROM event_log WHERE channel = ?1").bind(1, channel).run();
}

void set_channel_max_records(const std::string& channel, std::optional<std::int64_t> max_records) {
    auto db = open_database();
    event_table::set_max_records(db, channel, max_records);
}

WindowHandle create_window(std::uint32_t pid, const std::string& window_class,
                           const std::string& title, bool visible) {
    auto db = open_database();
    // The handle is chosen and inserted in one transaction, so two processes cannot both take the
    // same number.
    sqlite::Transaction transaction(db);
    // Handles grow past every handle still named anywhere, like Windows' handles, which are not
    // handed out again at once; a message left for an old window never reaches a new one.
    auto next = db.prepare("SELECT MAX(COALESCE((SELECT MAX(hwnd) FROM windows), 0), "
                           "COALESCE((SELECT MAX(hwnd) FROM window_messages), 0)) + 1");
    // An empty table's MAX is NULL, and the outer MAX would be NULL with it, hence the zeros.
    // Highest window 7 and highest message handle 9 give 10; two empty tables give 1.
    next.step();
    const auto hwnd = next.column_int64(0);
    db.prepare("DELETE FROM window_messages WHERE hwnd = ?1").bind(1, hwnd).run();
    db.prepare("INSERT INTO windows(hwnd, pid, class, title, visible) VALUES(?1, ?2, ?3, ?4, ?5)")
        .bind(1, hwnd)
        .bind(2, static_cast<std::int64_t>(pid))
        .bind(3, window_class)
        .bind(4, title)
        .bind(5, visible ? 1 : 0)
        .run();
    transaction.commit();
    return static_cast<WindowHandle>(hwnd);
}

void set_window_visible(WindowHandle window, bool visible) {
    auto db = open_database();
    // An unknown handle matches no row and is silently ignored.
    db.prepare("UPDATE windows SET visible = ?2 WHERE hwnd = ?1")
        .bind(1, static_cast<std::int64_t>(window))
        .bind(2, visible ? 1 : 0)
        .run();
}

void destroy_window(WindowHandle window) {
    auto db = open_database();
    sqlite::Transaction transaction(db);
    db.prepare("DELETE FROM windows WHERE hwnd = ?1")
        .bind(1, static_cast<std::int64_t>(window))
        .run();
    db.prepare("DELETE FROM window_messages WHERE hwnd = ?1")
        .bind(1, static_cast<std::int64_t>(window))
        .run();
    transaction.commit();
}

std::vector<std::uint32_t> posted_messages(WindowHandle window) {
    return messages(window, false);
}

std::vector<std::uint32_t> take_posted_messages(WindowHandle window) {
    return messages(window, true);
}

void add_credential(const std::string& target, std::uint32_t type) {
    auto db = open_database();
    // The key is target and type, with the target compared without regard to ASCII case: adding
    // "Mail" and then "mail" with the same type keeps the first row.
    db.prepare("INSERT OR IGNORE INTO credentials(target, type) VALUES(?1, ?2)")
        .bind(1, target)
        .bind(2, static_cast<std::int64_t>(type))
        .run();
}

void remove_credential(const std::string& target, std::uint32_t type) {
    auto db = open_database();
    db.prepare("DELETE FROM credentials WHERE target = ?1 AND type = ?2")
        .bind(1, target)
        .bind(2, static_cast<std::int64_t>(type))
        .run();
}

} // namespace halvex::platform::standin
