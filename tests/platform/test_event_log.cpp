/*
 * Runs event log queries against a database file below a test root and checks which records come
 * back, in what order and with which error. Records go in through the standin writers and come out
 * through a query, batches of handles and rendering, so what gets compared is XML text or the
 * record number cut out of it. Each fixture test has its own root, which is why expected numbers
 * begin at 1. Several tests change the channel between two reads of one open query, and the last
 * ones spoil the database or its folder before the first call.
 */
#include "platform/event_log.hpp"
#include "platform/standin/hooks.hpp"
#include "standin_root.hpp"

#include <fstream>
#include <functional>
#include <gtest/gtest.h>

namespace halvex::platform {
namespace {

const std::string CHANNEL = "Microsoft-Windows-TerminalServices-RDPClient/Operational";

// Time, process and activity are fixed, so calls differ only in event id and value. The result is
// the number the channel gave the record. The time 1740816942.125 is the one the rendering test
// expects as 2025-03-01T08:15:42.1250000Z.
std::uint64_t write(int event_id, const std::string& value = "srv01") {
    return standin::write_event({CHANNEL,
                                 event_id,
                                 1740816942.125,
                                 4242,
                                 "5d1c3a2b-0000-4000-8000-00000000abcd",
                                 {{"Value", value}}});
}

// Runs one query to the end and returns the record numbers read, with batches of `batch`.
std::vector<std::string> read_all(const std::string& xpath, EvtDirection direction,
                                  std::size_t batch = 64, std::size_t max_batches = 100) {
    auto query = evt_query(CHANNEL, xpath, direction);
    EXPECT_TRUE(query.ok()) << query.error();
    // Each entry is the full XML of one record; numbers() reduces the list to record numbers where
    // a test needs just those.
    std::vector<std::string> xml;
    // The bound stops a query that keeps yielding records from hanging the test. With the defaults
    // it allows 100 batches of at most 64 records.
    for (std::size_t i = 0; i < max_batches; ++i) {
        auto records = evt_next(query.value(), batch);
        EXPECT_TRUE(records.ok());
        // The end of a result set is an empty batch with an ok result, not an error, so both have
        // to be looked at in this order.
        if (records.value().empty()) {
            break;
        }
        for (const auto& record : records.value()) {
            xml.push_back(evt_render_xml(record).value());
        }
    }
    return xml;
}

// 15 is the length of the opening tag, so start is the first character after it and the text runs
// to the next '<': a 12 between the tags gives "12". The tag must be present, because npos plus 15
// wraps round to 14 and would cut from there.
std::string record_number(const std::string& xml) {
    const auto start = xml.find("<EventRecordID>") + 15;
    return xml.substr(start, xml.find('<', start) - start);
}

// Keeps the order of the input, so a comparison with the result checks the order of delivery along
// with the selection.
std::vector<std::string> numbers(const std::vector<std::string>& xml) {
    std::vector<std::string> result;
    for (const auto& x : xml) {
        result.push_back(record_number(x));
    }
    return result;
}

// GoogleTest builds a new fixture object for each test, so root and the records below it are not
// shared between tests.
class EventLog : public ::testing::Test {
protected:
    test::StandinRoot root;
};

// Reading a channel that nothing has written to gives no records rather than an error, and the
// read itself leaves a database file behind.
TEST_F(EventLog, MissingDatabaseIsAnEmptyChannel) {
    ASSERT_FALSE(std::filesystem::exists(root.path() / "standin.db"));
    EXPECT_TRUE(read_all("*", EvtDirection::REVERSE).empty());
    EXPECT_TRUE(std::filesystem::exists(root.path() / "standin.db"));
}

TEST_F(EventLog, RecordsAreNumberedPerChannelAndRenderedAsWindowsDoes) {
    EXPECT_EQ(write(1024), 1u);
    EXPECT_EQ(write(1025), 2u);
    // Numbering belongs to the channel: this record gets 1 although two were written before it,
    // and it stays out of the read of CHANNEL below, which finds 2.
    EXPECT_EQ(standin::write_event({"Other/Channel", 1, 0.0, 1, std::nullopt, {}}), 1u);

    const auto xml = read_all("*", EvtDirection::FORWARD);
    ASSERT_EQ(xml.size(), 2u);
    // As EvtRender writes it: attributes in single quotes, the provider's GUID, the event's task
    // and opcode, the user.
    for (const std::string& part : std::vector<std::string>{
             "<Event xmlns='http://schemas.microsoft.com/win/2004/08/events/event'>",
             "<Provider Name='Microsoft-Windows-TerminalServices-ClientActiveXCore' "
             "Guid='{28AA95BB-D444-4719-A36F-40462168127E}'/>",
             "<EventID>1024</EventID>",
             "<Task>101</Task><Opcode>10</Opcode>",
             "<TimeCreated SystemTime='2025-03-01T08:15:42.1250000Z'/>",
             "<EventRecordID>1</EventRecordID>",
             "<Correlation ActivityID='{5D1C3A2B-0000-4000-8000-00000000ABCD}'/>",
             "<Execution ProcessID='4242'",
             "<Channel>" + CHANNEL + "</Channel>",
             "<Security UserID='S-1-5-21-",
             "<Data Name='Value'>srv01</Data>",
         }) {
        // Fragments are searched for instead of one whole document, as some parts, such as the
        // rest of the user's SID, are not fixed by the test.
        EXPECT_NE(xml[0].find(part), std::string::npos) << part;
    }
}

TEST_F(EventLog, DataIsEscaped) {
    write(1024, "a<b>&\"c\"");
    const auto xml = read_all("*", EvtDirection::FORWARD);
    ASSERT_EQ(xml.size(), 1u);
    // The text looked for runs from the end of the Data tag to its closing tag, so the whole value
    // is compared and a character escaped twice would fail.
    EXPECT_NE(xml[0].find(">a&lt;b&gt;&amp;&quot;c&quot;</Data>"), std::string::npos);
}

TEST_F(EventLog, FiltersOnEventIdAndRecordNumberBothWays) {
    // The ids receive the numbers 1 to 7 in this order, which puts 1026 at 4 and 7, and 4000 at 3
    // and 6.
    for (const int id : {1024, 1025, 4000, 1026, 1027, 4000, 1026}) {
        write(id);
    }
    struct Case {
        std::string xpath;
        EvtDirection direction;
        std::vector<std::string> expected;
    };
    // The record number bound is exclusive. With 1024, 1026 and 1027 chosen, the matches are 1, 4,
    // 5 and 7, and "> 4" leaves 5 and 7; "> 7" leaves none. The last case puts blanks between the
    // tokens, which must not matter.
    const std::vector<Case> cases = {
        {"*", EvtDirection::FORWARD, {"1", "2", "3", "4", "5", "6", "7"}},
        {"*", EvtDirection::REVERSE, {"7", "6", "5", "4", "3", "2", "1"}},
        {"*[System[(EventID=1026 or EventID=1024)]]", EvtDirection::FORWARD, {"1", "4", "7"}},
        {"*[System[(EventID=1026)]]", EvtDirection::REVERSE, {"7", "4"}},
        {"*[System[(EventID=1024 or EventID=1026 or EventID=1027) and EventRecordID > 4]]",
         EvtDirection::FORWARD,
         {"5", "7"}},
        {"*[System[(EventID=1024 or EventID=1026) and EventRecordID > 7]]",
         EvtDirection::FORWARD,
         {}},
        {" * [ System [ ( EventID = 4000 ) and EventRecordID > 3 ] ] ",
         EvtDirection::REVERSE,
         {"6"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(numbers(read_all(c.xpath, c.direction)), c.expected) << c.xpath;
        // Batches of 2 spread seven records over at least four calls, so filter and order must
        // also hold where one batch ends and the next begins.
        EXPECT_EQ(numbers(read_all(c.xpath, c.direction, 2)), c.expected) << c.xpath;
    }
}

// One record is asked for and it must be number 2. Reading forward and turning each batch round
// would yield number 1 here.
TEST_F(EventLog, ReverseQueryYieldsTheNewestFirstInOneCall) {
    write(1024);
    write(1025);
    auto query = evt_query(CHANNEL, "*", EvtDirection::REVERSE);
    auto records = evt_next(query.value(), 1);
    ASSERT_EQ(records.value().size(), 1u);
    EXPECT_EQ(record_number(evt_render_xml(records.value()[0]).value()), "2");
}

TEST_F(EventLog, ClearingAChannelRestartsNumbering) {
    write(1024);
    write(1025);
    standin::clear_channel(CHANNEL);
    EXPECT_TRUE(read_all("*", EvtDirection::FORWARD).empty());
    // A number can come up again after a clear, so a record number alone does not identify a
    // record across one.
    EXPECT_EQ(write(1026), 1u);
    EXPECT_EQ(numbers(read_all("*", EvtDirection::REVERSE)), std::vector<std::string>{"1"});
}

TEST_F(EventLog, AChannelOfAMaximumSizeOverwritesItsOldestRecords) {
    for (int i = 0; i < 3; ++i) {
        write(1024);
    }
    standin::set_channel_max_records(CHANNEL, 4); // the next write applies it
    // Records 1 to 3 exist when the limit is set. Four more writes reach number 7, and room for 4
    // leaves 4 to 7: overwriting drops the oldest without renumbering the rest.
    for (int i = 0; i < 4; ++i) {
        write(1026);
    }
    EXPECT_EQ(numbers(read_all("*", EvtDirection::FORWARD)),
              (std::vector<std::string>{"4", "5", "6", "7"}));
    // With the limit lifted the next write takes number 8 and drops nothing, so four records
    // become five.
    standin::set_channel_max_records(CHANNEL, std::nullopt);
    EXPECT_EQ(write(1027), 8u);
    EXPECT_EQ(read_all("*", EvtDirection::FORWARD).size(), 5u);
}

// A result set whose channel was cleared or rolled over since it was made fails with
// ERROR_EVT_QUERY_RESULT_STALE, as Windows documents, in either direction and whichever record
// was overwritten; one made afterwards reads on.
TEST_F(EventLog, AResultSetGoesStaleWhenItsChannelIsClearedOrRollsOverPastIt) {
    struct Case {
        const char* what;
        EvtDirection direction;
        // Runs while the query is open, between its first and its second read.
        std::function<void()> meanwhile;
        std::optional<ErrorCode> error; // absent: the read goes on
    };
    // The channel is full with 1 to 4, so three writes drop 1 to 3 and a single write drops just
    // 1. A forward reader has already been given 1, and a reverse reader has had 4 and is far from
    // 1, yet both go stale: it does not have to be the next record that is lost.
    const std::vector<Case> cases{
        {"next record overwritten", EvtDirection::FORWARD,
         [] {
             for (int i = 0; i < 3; ++i) {
                 write(1026);
             }
         },
         win_error::EVT_QUERY_RESULT_STALE},
        {"only a record handed out overwritten", EvtDirection::FORWARD, [] { write(1026); },
         win_error::EVT_QUERY_RESULT_STALE},
        {"channel cleared", EvtDirection::FORWARD, [] { standin::clear_channel(CHANNEL); },
         win_error::EVT_QUERY_RESULT_STALE},
        {"cleared, read newest first", EvtDirection::REVERSE,
         [] { standin::clear_channel(CHANNEL); }, win_error::EVT_QUERY_RESULT_STALE},
        {"overwritten far below, read newest first", EvtDirection::REVERSE, [] { write(1026); },
         win_error::EVT_QUERY_RESULT_STALE},
        {"written to without a roll-over", EvtDirection::FORWARD,
         [] {
             // Without the limit the fifth record fits beside the other four. Nothing is
             // overwritten, so the open query stays valid.
             standin::set_channel_max_records(CHANNEL, std::nullopt);
             write(1026);
         },
         std::nullopt},
        {"nothing happened", EvtDirection::FORWARD, [] {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Puts back what the previous case changed: the clear restarts numbering at 1, and the
        // limit is set again because one case removes it.
        standin::clear_channel(CHANNEL);
        standin::set_channel_max_records(CHANNEL, 4);
        for (int i = 0; i < 4; ++i) {
            write(1024); // 1..4
        }
        auto query = evt_query(CHANNEL, "*", c.direction);
        ASSERT_TRUE(query.ok());
        ASSERT_EQ(evt_next(query.value(), 1).value().size(), 1u); // 1, or 4 newest first
        c.meanwhile();
        const auto next = evt_next(query.value(), 1);
        // A successful read is turned into an absent error, so both outcomes compare with the same
        // field, and error() is asked only after a failure.
        EXPECT_EQ(next.ok() ? std::nullopt : std::optional<ErrorCode>(next.error()), c.error);
        // A query made now is not stale.
        auto fresh = evt_query(CHANNEL, "*", c.direction);
        EXPECT_TRUE(evt_next(fresh.value(), 64).ok());
    }
}

TEST_F(EventLog, AKeptSessionSeesOtherWritersAndNamesTheLogsOwnNumbers) {
    EventSession session;
    // Makes a new query on the same session for each call and takes one record from the newest
    // end; 0 stands for an empty channel.
    const auto newest = [&session] {
        auto query = evt_query(session, CHANNEL, "*", EvtDirection::REVERSE);
        const auto records = evt_next(query.value(), 1).value();
        return records.empty() ? std::int64_t{0} : evt_record_id(session, records[0]).value();
    };
    EXPECT_EQ(newest(), 0);
    // These writes do not go through session, which must see them all the same.
    write(1024);
    write(1025);
    EXPECT_EQ(newest(), 2);
    standin::clear_channel(CHANNEL);
    EXPECT_EQ(newest(), 0);
    // The stored text holds no record number, so the 1 expected below has to come from the log's
    // own numbering and not from the XML.
    standin::write_raw_event(CHANNEL, 1026, "damaged");
    EXPECT_EQ(newest(), 1);
}

TEST_F(EventLog, RecordsWrittenDuringAForwardReadAreStillDelivered) {
    write(1024);
    auto query = evt_query(CHANNEL, "*", EvtDirection::FORWARD);
    ASSERT_EQ(evt_next(query.value(), 64).value().size(), 1u);
    // Written after the first batch had used up the result set; a forward query picks it up on its
    // next call instead of staying at its end.
    write(1025);
    ASSERT_EQ(evt_next(query.value(), 64).value().size(), 1u);
    EXPECT_TRUE(evt_next(query.value(), 64).value().empty());
}

TEST_F(EventLog, DamagedRecordIsHandedBackAsStored) {
    // The record is found by the event id passed beside the text, so the filter cannot depend on
    // this cut-off XML being readable.
    standin::write_raw_event(CHANNEL, 1026, "<Event><System><EventRecordID>x");
    const auto xml = read_all("*[System[(EventID=1026)]]", EvtDirection::FORWARD);
    ASSERT_EQ(xml.size(), 1u);
    EXPECT_EQ(xml[0], "<Event><System><EventRecordID>x");
}

TEST_F(EventLog, OtherFilterFormsAreRejected) {
    // Among the misfits are ids without parentheses, an id that is no number or too large for one,
    // "and" inside the id list, "or" after it, a bound without a number and text after the end.
    for (const std::string xpath :
         {"", "Event", "*[System[EventID=1024]]", "*[System[(EventID=1024]]",
          "*[System[(EventID=abc)]]", "*[System[(EventID=1024 and EventID=1025)]]",
          "*[System[(EventID=1024) or EventRecordID > 3]]",
          "*[System[(EventID=1024) and EventRecordID > ]]", "*[System[(EventID=1024)]] junk",
          "*[System[(EventID=1024)]]; DROP TABLE event_log", "*[System[(EventID=1' OR '1'='1)]]",
          "*[System[(EventID=99999999999999999999)]]"}) {
        const auto query = evt_query(CHANNEL, xpath, EvtDirection::FORWARD);
        EXPECT_FALSE(query.ok()) << xpath;
        EXPECT_EQ(query.error(), win_error::EVT_INVALID_QUERY) << xpath;
    }
    EXPECT_EQ(evt_query("", "*", EvtDirection::FORWARD).error(), win_error::EVT_CHANNEL_NOT_FOUND);
    auto query = evt_query(CHANNEL, "*", EvtDirection::FORWARD);
    // A batch of 0 has to be an error, since an empty batch would read as the end of the result
    // set.
    EXPECT_EQ(evt_next(query.value(), 0).error(), win_error::INVALID_PARAMETER);
}

TEST_F(EventLog, UnreadableDatabaseIsAnError) {
    {
        // The inner block closes the stream, so all 4096 bytes are on disk before the query opens
        // the file.
        std::ofstream garbage(root.path() / "standin.db", std::ios::binary);
        garbage << std::string(4096, '\x5a');
    }
    const auto query = evt_query(CHANNEL, "*", EvtDirection::FORWARD);
    EXPECT_FALSE(query.ok());
    // The filter is valid, so a caller must be able to tell this failure from a rejected filter.
    EXPECT_NE(query.error(), win_error::EVT_INVALID_QUERY);
    EXPECT_THROW(write(1024), std::runtime_error);
}

TEST_F(EventLog, DatabaseThatIsAFolderIsAnError) {
    std::filesystem::create_directories(root.path() / "standin.db");
    EXPECT_FALSE(evt_query(CHANNEL, "*", EvtDirection::FORWARD).ok());
}

// A root that cannot be created (its parent is a file): every call answers an error, none of
// them "empty" or "not found".
TEST(StandinRoot, UnusableRootGivesErrorsNeverEmptyAnswers) {
    test::TempDir dir;
    std::ofstream(dir.path() / "file") << "x";
    ::setenv("SystemRoot", (dir.path() / "file" / "Windows").c_str(), 1);
    const auto query = evt_query(CHANNEL, "*", EvtDirection::FORWARD);
    EXPECT_FALSE(query.ok());
    EXPECT_NE(query.error(), win_error::EVT_INVALID_QUERY);
    // Queries report failure in their result, while writing and clearing report it by an
    // exception.
    EXPECT_THROW(write(1024), std::runtime_error);
    EXPECT_THROW(standin::clear_channel(CHANNEL), std::runtime_error);
    ::unsetenv("SystemRoot");
}

} // namespace
} // namespace halvex::platform
