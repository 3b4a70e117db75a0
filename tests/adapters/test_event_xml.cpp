#include "adapters/event_xml.hpp"
#include "core/rdp_events.hpp"
#include "platform/standin/hooks.hpp"

#include <gtest/gtest.h>
#include <string>

namespace halvex {
namespace {

namespace standin = platform::standin;

const std::string NS = "http://schemas.microsoft.com/win/2004/08/events/event";

// A record with the given System children and EventData children.
std::string record(const std::string& system, const std::string& event_data = "") {
    // Both arguments go in unescaped, so callers can pass entities or malformed content. With no
    // second argument the record has no EventData element at all.
    return "<Event xmlns=\"" + NS + "\"><System>" + system + "</System>" + event_data + "</Event>";
}

TEST(ParseEventXml, ReadsARecordAsWindowsRendersIt) {
    standin::EventToWrite written{.channel = std::string(CHANNEL),
                                  .event_id = EVT_CONNECTING,
                                  .time = 1740816942.5,
                                  .pid = 4120,
                                  .activity_id = "9e1c6f0a-1b2c-4d5e-8f90-a1b2c3d4e5f6",
                                  .data = {{"Value", "srv01:3390"}, {"CustomLevel", "Info"}}};
    // The record number is passed separately because the written event does not carry one.
    const auto event = parse_event_xml(standin::render_event_xml(written, 77));

    EXPECT_EQ(event.record_id, 77);
    EXPECT_EQ(event.event_id, EVT_CONNECTING);
    EXPECT_DOUBLE_EQ(event.time, 1740816942.5);
    EXPECT_EQ(event.pid, 4120);
    // Windows writes it in braces and upper case.
    EXPECT_EQ(event.activity_id, "9e1c6f0a-1b2c-4d5e-8f90-a1b2c3d4e5f6");
    EXPECT_EQ(event.data, (EventData{{"Value", "srv01:3390"}, {"CustomLevel", "Info"}}));
    EXPECT_EQ(event.server_address(), "srv01:3390");
}

TEST(ParseEventXml, ActivityIdLosesItsBracesAndCase) {
    struct Case {
        std::string correlation;
        std::optional<std::string> expected;
    };
    // Braces are optional and repeated ones all go. An empty attribute stays an empty string,
    // while a missing attribute or a missing element gives no id.
    const Case cases[] = {
        {R"(<Correlation ActivityID="{ABCDEF01-0000-4000-8000-00000000000A}"/>)",
         "abcdef01-0000-4000-8000-00000000000a"},
        {R"(<Correlation ActivityID="abc"/>)", "abc"},
        {R"(<Correlation ActivityID="{{Ab}}"/>)", "ab"},
        {R"(<Correlation ActivityID=""/>)", ""},
        {R"(<Correlation/>)", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_event_xml(record(c.correlation)).activity_id, c.expected) << c.correlation;
    }
}

TEST(ParseEventXml, DataItemsKeepFirstOrderAndIgnoreUnnamedOnes) {
    const auto event = parse_event_xml(
        record("<EventID>1026</EventID>",
               R"(<EventData><Data>no name</Data><Data Name="">empty name</Data>)"
               R"(<Data Name="Value"></Data><Data Name="Other">x</Data>)"
               R"(<Data Name="Value">2308</Data><Data Name="Blank"/></EventData>)"));
    // A repeated name keeps its first position but takes its last value: Value is first seen
    // empty, then becomes 2308 and still comes before Other.
    EXPECT_EQ(event.data, (EventData{{"Value", "2308"}, {"Other", "x"}, {"Blank", ""}}));
    EXPECT_EQ(event.disconnect_reason(), 2308);
}

TEST(ParseEventXml, EmptyValueGivesNoReason) {
    const auto event = parse_event_xml(
        record("<EventID>1026</EventID>", R"(<EventData><Data Name="Value"></Data></EventData>)"));
    EXPECT_EQ(event.value(), "");
    // The item is present but empty, which must not turn into reason 0.
    EXPECT_EQ(event.disconnect_reason(), std::nullopt);
}

TEST(ParseEventXml, MissingItemsTakeTheirDefaults) {
    const auto event = parse_event_xml(record("<Provider Name=\"x\"/>"));
    EXPECT_EQ(event.record_id, 0);
    EXPECT_EQ(event.event_id, 0);
    // The epoch itself also parses to 0.0, so this default cannot be told apart from a record
    // stamped 1970-01-01.
    EXPECT_EQ(event.time, 0.0);
    EXPECT_EQ(event.pid, 0);
    EXPECT_EQ(event.activity_id, std::nullopt);
    EXPECT_TRUE(event.data.empty());

    // Execution without ProcessID, EventID with qualifiers, numbers with blanks around them.
    const auto other = parse_event_xml(
        record("<EventID Qualifiers=\"0\"> 1027 </EventID><EventRecordID>\n12\n</EventRecordID>"
               "<Execution ThreadID=\"5\"/>"));
    EXPECT_EQ(other.event_id, 1027);
    EXPECT_EQ(other.record_id, 12);
    EXPECT_EQ(other.pid, 0);
}

TEST(ParseEventXml, MatchesElementsByNamespaceNotByPrefix) {
    const auto prefixed = parse_event_xml(
        "<e:Event xmlns:e=\"" + NS +
        "\"><e:System><e:EventID>1025</e:EventID><e:EventRecordID>3</e:EventRecordID>"
        "</e:System></e:Event>");
    EXPECT_EQ(prefixed.event_id, 1025);
    EXPECT_EQ(prefixed.record_id, 3);

    // The same names in another namespace are not the record's.
    const auto foreign = parse_event_xml(
        "<Event xmlns=\"" + NS +
        "\" xmlns:o=\"urn:other\"><System><o:EventID>9</o:EventID><EventID>1024</EventID>"
        "</System><o:EventData><o:Data Name=\"Value\">x</o:Data></o:EventData></Event>");
    // The foreign EventID comes first, so a parser comparing local names alone could pick up 9
    // instead of 1024.
    EXPECT_EQ(foreign.event_id, 1024);
    EXPECT_TRUE(foreign.data.empty());
    // The root needs the right namespace too: a different one and none at all both throw.
    EXPECT_THROW(parse_event_xml("<Event xmlns=\"urn:other\"><System/></Event>"), EventParseError);
    EXPECT_THROW(parse_event_xml("<Event><System/></Event>"), EventParseError);
}

TEST(ParseEventXml, TextOfEscapedDataIsUnescaped) {
    const auto event = parse_event_xml(record(
        "", R"(<EventData><Data Name="Value">a &amp; b &lt;c&gt; &#x10D;</Data></EventData>)"));
    // The character reference is U+010D, which is the two bytes C4 8D in UTF-8.
    EXPECT_EQ(event.value(), "a & b <c> \xC4\x8D");
}

TEST(ParseEventXml, RejectsWhatCannotBeARecord) {
    // The cases run from broken documents, through numbers that are words, empty, too large or
    // hexadecimal, to unusable times. TimeCreated without a usable SystemTime throws, although
    // leaving the whole element out gives 0.0. The last one declares an external entity and must
    // throw instead of yielding a value.
    const std::string bad[] = {
        "",
        "not xml at all",
        "<Event xmlns=\"" + NS + "\"><System>",
        "<Event xmlns=\"" + NS + "\"><System></Event>",
        record("") + "<trailing/>",
        "<Event xmlns=\"" + NS + "\"><EventData/></Event>", // no System
        record("<EventRecordID>twelve</EventRecordID>"),
        record("<EventRecordID></EventRecordID>"),
        record("<EventID>99999999999</EventID>"),
        record("<Execution ProcessID=\"0x10\"/>"),
        record("<TimeCreated/>"),
        record("<TimeCreated SystemTime=\"\"/>"),
        record("<TimeCreated SystemTime=\"yesterday\"/>"),
        "<!DOCTYPE Event [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><Event xmlns=\"" + NS +
            "\"><System/><EventData><Data Name=\"Value\">&x;</Data></EventData></Event>",
    };
    for (const auto& xml : bad) {
        EXPECT_THROW(parse_event_xml(xml), EventParseError) << xml;
    }
}

TEST(ParseTime, ConvertsWindowsSystemTime) {
    struct Case {
        const char* text;
        double expected;
    };
    // Offsets are subtracted to reach UTC: 10:15:42.5 at +02:00 and 08:15:42.5Z are the same
    // moment, and 03:15:42 at -05:00 becomes 08:15:42. A seventh fractional digit is cut off, not
    // rounded, so .1234567 gives .123456.
    const Case cases[] = {
        {"2025-03-01T08:15:42Z", 1740816942.0},
        {"2025-03-01T08:15:42", 1740816942.0}, // no offset: UTC
        {"2025-03-01T08:15:42.1234567Z", 1740816942.123456},
        {"2025-03-01T08:15:42.123456+00:00", 1740816942.123456},
        {"2025-03-01T08:15:42.5Z", 1740816942.5},
        {"2025-03-01T10:15:42.5+02:00", 1740816942.5},
        {"2025-03-01T03:15:42-05:00", 1740816942.0},
        {"1970-01-01T00:00:00Z", 0.0},
        {"2024-02-29T00:00:00Z", 1709164800.0},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(parse_system_time(c.text), c.expected) << c.text;
    }
    // Exact equality is needed to prove the cut. Near 1.74e9 adjacent doubles are about 0.24
    // microseconds apart, and EXPECT_DOUBLE_EQ accepts four such steps, so it would let the stray
    // 0.7 microseconds through.
    EXPECT_EQ(parse_system_time("2025-03-01T08:15:42.1234567Z"),
              parse_system_time("2025-03-01T08:15:42.123456+00:00"));
}

TEST(ParseTime, RejectsTextThatIsNoTime) {
    // Fields are checked against the calendar and not carried over: month 13, hour 24 and 29
    // February 2025 all throw, while the same day in the leap year 2024 is accepted above. A
    // doubled Z, a wrong separator and an offset of 25 hours fail as well.
    for (const char* text : {"", "Z", "2025-03-01T08:15:42ZZ", "2025-13-01T00:00:00Z",
                             "2025-02-29T00:00:00Z", "2025-03-01T24:00:00Z", "2025-03-01X08:15",
                             "2025-03-01T08:15:42+25:00", "01/03/2025 08:15"}) {
        EXPECT_THROW(parse_system_time(text), EventParseError) << text;
    }
}

} // namespace
} // namespace halvex
