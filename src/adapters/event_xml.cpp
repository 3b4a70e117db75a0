/*
 * Turns the XML of one event record into an RdpEvent in a single forward pass. The main loop
 * tracks element depth and the current section, and hands the children of System to one helper and
 * the named Data values to another. Time stamps are first normalised as text, then read by a
 * cursor into whole microseconds, and become floating-point seconds only at the end. The time
 * helpers report bad input with an empty optional, which the callers above them turn into an
 * EventParseError. Reading an element's text also consumes its end tag, so the depth has to be
 * lowered by hand after it.
 */
#include "adapters/event_xml.hpp"

#include "adapters/text.hpp"

#include <QByteArray>
#include <QString>
#include <QXmlStreamReader>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>

namespace halvex {

namespace {

// Being noreturn, it lets a caller use an optional right after the check that calls this, with no
// return in between.
[[noreturn]] void fail(const std::string& message) {
    throw EventParseError(message);
}

// A decimal integer, blanks around it and a sign allowed, as the record's numbers are written.
std::int64_t parse_integer(std::string_view raw, std::int64_t low, std::int64_t high) {
    std::string_view text = adapters::trim(raw);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // The sign is taken off by hand because from_chars accepts no "+", and the unsigned target
    // makes it refuse a second sign, as in "+-5". The end check refuses trailing text such as
    // "12x".
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    const bool parsed = !text.empty() && error == std::errc() && end == text.data() + text.size();
    constexpr auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // Magnitudes above 2^63 - 1 stop here, so the cast and the negation below cannot overflow.
    if (!parsed || magnitude > limit) {
        fail("not a decimal integer: '" + std::string(raw) + "'");
    }
    const auto value =
        negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
    if (value < low || value > high) {
        fail("number out of range: '" + std::string(raw) + "'");
    }
    return value;
}

std::int64_t parse_int64(std::string_view text) {
    return parse_integer(text, std::numeric_limits<std::int64_t>::min(),
                         std::numeric_limits<std::int64_t>::max());
}

int parse_int(std::string_view text) {
    // The range is checked on the 64-bit value before the cast: 4294967297 is refused rather than
    // wrapped to 1.
    return static_cast<int>(
        parse_integer(text, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// ---- time ------------------------------------------------------------------------------------

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so that a leap day falls at the end of its year; January and
    // February belong to the year before. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306
    // and doe 135080, and 4 * 146097 + 135080 - 719468 is 0.
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // The month counts from March as 0, and (153 * month + 2) / 5 is the number of days before it:
    // April is month 1, and 155 / 5 gives March's 31. The -3 is added in unsigned arithmetic,
    // whose wrap-around still yields m - 3.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years have 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool is_leap(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in_month(int year, int month) {
    // The month indexes the table unchecked, so callers must have confirmed 1 to 12 first.
    static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap(year) ? 29 : DAYS[month - 1];
}

// Reads ISO 8601 pieces left to right; any deviation makes the whole text invalid.
class IsoCursor {
public:
    // Only a view is kept: the text must outlive the cursor.
    explicit IsoCursor(std::string_view text) : text_(text) {}

    bool at_end() const { return pos_ == text_.size(); }
    bool peek(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
    bool take(char c) {
        if (peek(c)) {
            ++pos_;
            return true;
        }
        return false;
    }
    std::optional<char> take_any(std::string_view choices) {
        if (pos_ < text_.size() && choices.find(text_[pos_]) != std::string_view::npos) {
            return text_[pos_++];
        }
        return std::nullopt;
    }
    // Exactly `count` digits.
    std::optional<int> digits(std::size_t count) {
        if (pos_ + count > text_.size()) {
            return std::nullopt;
        }
        int value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const char c = text_[pos_ + i];
            if (c < '0' || c > '9') {
                return std::nullopt;
            }
            value = value * 10 + (c - '0');
        }
        // Moves only once all the digits have been read, so a failed call leaves the position as
        // it was.
        pos_ += count;
        return value;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

struct Clock {
    // Serves both as a time of day and as the size of a UTC offset; parts left out of the text
    // stay zero.
    int hour = 0;
    int minute = 0;
    int second = 0;
    int micro = 0;
};

// HH:MM[:SS[.ffffff]]
std::optional<Clock> read_clock(IsoCursor& in) {
    Clock c;
    const auto h = in.digits(2);
    if (!h || !in.take(':')) {
        return std::nullopt;
    }
    const auto m = in.digits(2);
    if (!m) {
        return std::nullopt;
    }
    c.hour = *h;
    c.minute = *m;
    if (in.take(':')) {
        const auto s = in.digits(2);
        if (!s) {
            return std::nullopt;
        }
        c.second = *s;
        if (in.take('.')) {
            // Exactly six digits are accepted, which is why parse_system_time pads or cuts the
            // fraction beforehand.
            const auto us = in.digits(6);
            if (!us) {
                return std::nullopt;
            }
            c.micro = *us;
        }
    }
    // Applies to offsets too, so "+24:00" is malformed, and a leap second written as 60 is
    // refused. The microseconds need no check, since six digits cannot exceed 999999.
    if (c.hour > 23 || c.minute > 59 || c.second > 59) {
        return std::nullopt;
    }
    return c;
}

// Seconds east of UTC plus microseconds, from "+HH:MM[:SS[.ffffff]]"; absent when malformed.
std::optional<std::int64_t> read_offset_micros(IsoCursor& in, char sign) {
    const auto clock = read_clock(in);
    if (!clock) {
        return std::nullopt;
    }
    // The result is one count of microseconds: "+07:00" gives 25,200,000,000. The cast of the hour
    // makes the sum 64-bit, as this would not fit an int.
    const std::int64_t micros =
        (static_cast<std::int64_t>(clock->hour) * 3600 + clock->minute * 60 + clock->second) *
            1'000'000 +
        clock->micro;
    return sign == '-' ? -micros : micros;
}

std::optional<std::int64_t> iso_to_epoch_micros(std::string_view text) {
    IsoCursor in(text);
    const auto year = in.digits(4);
    if (!year || !in.take('-')) {
        return std::nullopt;
    }
    const auto month = in.digits(2);
    if (!month || !in.take('-')) {
        return std::nullopt;
    }
    const auto day = in.digits(2);
    // The month's range is tested before days_in_month is called, because the || stops at the
    // first failure.
    if (!day || *year < 1 || *month < 1 || *month > 12 || *day < 1 ||
        *day > days_in_month(*year, *month)) {
        return std::nullopt;
    }
    Clock clock;
    std::int64_t offset = 0;
    // A date alone is accepted and means midnight UTC. After a date, a separator must be followed
    // by a full clock.
    if (!in.at_end()) {
        if (!in.take_any("T ")) {
            return std::nullopt;
        }
        const auto read = read_clock(in);
        if (!read) {
            return std::nullopt;
        }
        clock = *read;
        // Without a sign the offset stays zero, so a time that names no zone is read as UTC.
        if (const auto sign = in.take_any("+-")) {
            const auto parsed = read_offset_micros(in, *sign);
            if (!parsed || *parsed <= -86'400'000'000LL || *parsed >= 86'400'000'000LL) {
                return std::nullopt;
            }
            offset = *parsed;
        }
        if (!in.at_end()) {
            return std::nullopt;
        }
    }
    const std::int64_t days =
        days_from_civil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
    const std::int64_t seconds = days * 86'400 + static_cast<std::int64_t>(clock.hour) * 3600 +
                                 clock.minute * 60 + clock.second;
    // The offset is subtracted because local time runs ahead of UTC in the east: 07:00+07:00 is
    // 00:00 UTC. With years of four digits the product stays well inside 64 bits.
    return seconds * 1'000'000 + clock.micro - offset;
}

// ---- XML -------------------------------------------------------------------------------------

const QString& event_namespace() {
    static const QString ns =
        QString::fromLatin1(EVENT_NAMESPACE.data(), static_cast<qsizetype>(EVENT_NAMESPACE.size()));
    return ns;
}

// An attribute without a namespace, as the record's attributes are written.
std::optional<std::string> attribute(const QXmlStreamReader& reader, QLatin1String name) {
    for (const auto& a : reader.attributes()) {
        // name() leaves out any prefix, so the namespace test is what keeps a prefixed attribute
        // from matching. An attribute present but empty gives an empty string, not an absent one.
        if (a.namespaceUri().isEmpty() && a.name() == name) {
            return a.value().toString().toStdString();
        }
    }
    return std::nullopt;
}

// The element's own text; leaves the reader on its end tag.
std::string element_text(QXmlStreamReader& reader) {
    // Text inside nested elements is left out. The main loop never sees the end tag consumed here,
    // so its depth must be corrected by the caller.
    return reader.readElementText(QXmlStreamReader::SkipChildElements).toStdString();
}

std::string strip_braces(std::string text) {
    // Braces go from both ends only, any number of them; text made of nothing else becomes empty.
    const auto first = text.find_first_not_of("{}");
    if (first == std::string::npos) {
        return {};
    }
    const auto last = text.find_last_not_of("{}");
    return text.substr(first, last - first + 1);
}

void put_data(EventData& data, std::string name, std::string value) {
    // A linear search keeps the items in the order of the record; for a repeated name the last
    // value wins.
    const auto found = std::find_if(data.begin(), data.end(),
                                    [&](const auto& item) { return item.first == name; });
    if (found != data.end()) {
        found->second = std::move(value); // a repeated name keeps its first place
    } else {
        data.emplace_back(std::move(name), std::move(value));
    }
}

// What the record's System element holds; each item is taken from its first occurrence.
struct SystemFields {
    bool record_id = false;
    bool event_id = false;
    bool time = false;
    bool execution = false;
    bool correlation = false;
};

void read_system_child(QXmlStreamReader& reader, SystemFields& seen, RdpEvent& event,
                       bool& consumed_end) {
    // The branches that read text set consumed_end; those that read attributes leave the reader on
    // the start tag, and the end tag then reaches the main loop. A repeated element matches no
    // branch and is passed over in the same way.
    const auto name = reader.name();
    if (name == QLatin1String("EventRecordID") && !seen.record_id) {
        seen.record_id = true;
        event.record_id = parse_int64(element_text(reader));
        consumed_end = true;
    } else if (name == QLatin1String("EventID") && !seen.event_id) {
        seen.event_id = true;
        event.event_id = parse_int(element_text(reader));
        consumed_end = true;
    } else if (name == QLatin1String("TimeCreated") && !seen.time) {
        seen.time = true;
        const auto stamp = attribute(reader, QLatin1String("SystemTime"));
        // A TimeCreated without its stamp is an error, while a missing ProcessID or ActivityID
        // merely leaves the field at its default.
        if (!stamp) {
            fail("TimeCreated has no SystemTime attribute");
        }
        event.time = parse_system_time(*stamp);
    } else if (name == QLatin1String("Execution") && !seen.execution) {
        seen.execution = true;
        if (const auto pid = attribute(reader, QLatin1String("ProcessID"))) {
            event.pid = parse_int64(*pid);
        }
    } else if (name == QLatin1String("Correlation") && !seen.correlation) {
        seen.correlation = true;
        if (auto activity = attribute(reader, QLatin1String("ActivityID"))) {
            // Braces and letter case are removed so that one activity gives the same id however it
            // is written: "{AB-1F}" becomes "ab-1f".
            const QString lowered =
                QString::fromStdString(strip_braces(std::move(*activity))).toLower();
            event.activity_id = lowered.toStdString();
        }
    }
}

} // namespace

double parse_system_time(std::string_view text) {
    std::string zoned;
    zoned.reserve(text.size() + 8);
    // The cursor knows only numeric offsets, so "Z" is spelled out as one:
    // "2025-06-15T12:34:56.1234567Z" ends up as "2025-06-15T12:34:56.123456+00:00".
    for (const char c : text) {
        if (c == 'Z') {
            zoned += "+00:00";
        } else {
            zoned.push_back(c);
        }
    }
    // Every run of digits after a "." becomes exactly six: Windows writes seven (100 ns).
    std::string fixed;
    fixed.reserve(zoned.size());
    for (std::size_t i = 0; i < zoned.size();) {
        if (zoned[i] != '.') {
            fixed.push_back(zoned[i++]);
            continue;
        }
        fixed.push_back('.');
        ++i;
        std::size_t end = i;
        while (end < zoned.size() && std::isdigit(static_cast<unsigned char>(zoned[end]))) {
            ++end;
        }
        // A "." without digits stays bare, and read_clock then refuses it.
        if (end > i) {
            // Longer fractions are cut, not rounded, and shorter ones filled on the right: "5"
            // becomes "500000".
            std::string digits = zoned.substr(i, std::min<std::size_t>(6, end - i));
            digits.resize(6, '0');
            fixed += digits;
        }
        i = end;
    }
    const auto micros = iso_to_epoch_micros(fixed);
    if (!micros) {
        fail("invalid time: '" + std::string(text) + "'");
    }
    return static_cast<double>(*micros) / 1e6;
}

RdpEvent parse_event_xml(std::string_view xml) {
    // The bytes are wrapped, not copied, so xml must stay alive and unchanged until this returns.
    QXmlStreamReader reader(
        QByteArray::fromRawData(xml.data(), static_cast<qsizetype>(xml.size())));
    const QString& ns = event_namespace();
    RdpEvent event;
    SystemFields seen;
    bool have_system = false;
    enum class Section { OTHER, SYSTEM, EVENT_DATA } section = Section::OTHER;
    // Counts the open elements: the root is 1, System and EventData are 2, and their fields are 3.
    int depth = 0;

    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        if (token == QXmlStreamReader::EndElement) {
            --depth;
            continue;
        }
        if (token == QXmlStreamReader::DTD) {
            // Never rendered by the log; an external entity would only be left unresolved.
            for (const auto& entity : reader.entityDeclarations()) {
                // Entities declared with inline text have neither identifier and pass.
                if (!entity.systemId().isEmpty() || !entity.publicId().isEmpty()) {
                    fail("event XML declares an external entity");
                }
            }
            continue;
        }
        if (token != QXmlStreamReader::StartElement) {
            continue;
        }
        ++depth;
        const bool ours = reader.namespaceUri() == ns;
        if (depth == 2) {
            // Reset for each child of the root, so the fields of an unknown section or of a second
            // System are ignored. Several EventData sections all add to the same data.
            section = Section::OTHER;
            if (ours && reader.name() == QLatin1String("System") && !have_system) {
                have_system = true;
                section = Section::SYSTEM;
            } else if (ours && reader.name() == QLatin1String("EventData")) {
                section = Section::EVENT_DATA;
            }
        } else if (depth == 3 && ours && section == Section::SYSTEM) {
            bool consumed_end = false;
            read_system_child(reader, seen, event, consumed_end);
            if (consumed_end) {
                // The end tag was consumed with the text; without this the depth would drift and
                // later fields would be missed.
                --depth;
            }
        } else if (depth == 3 && ours && section == Section::EVENT_DATA &&
                   reader.name() == QLatin1String("Data")) {
            auto name = attribute(reader, QLatin1String("Name"));
            // Read before the name is checked, so that the end tag is consumed and the depth
            // lowered for unnamed items too, which are then dropped.
            std::string value = element_text(reader);
            --depth;
            if (name && !name->empty()) {
                put_data(event.data, std::move(*name), std::move(value));
            }
        }
    }
    // atEnd() is also true after an error, so the loop may have stopped early. Checking this first
    // reports broken XML as such rather than as a missing System element.
    if (reader.hasError()) {
        fail("malformed event XML: " + reader.errorString().toStdString());
    }
    if (!have_system) {
        fail("event record has no System element");
    }
    return event;
}

} // namespace halvex
