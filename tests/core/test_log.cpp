// The call-site front end: masking of the text written at the call site only, and the mark that
// keeps the shared sink from filtering the finished line again.

#include "core/engine.hpp"
#include "core/log.hpp"
#include "core/stop_flag.hpp"
#include "engine_fakes.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mutex>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>
#include <string>
#include <vector>

namespace halvex {
namespace {

// Records each line's message and whether it arrived marked as already filtered.
class MarkSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    struct Line {
        std::string message;
        bool prefiltered;
        bool operator==(const Line&) const = default;
        friend void PrintTo(const Line& line, std::ostream* out) {
            *out << '"' << line.message << '"' << (line.prefiltered ? " (filtered)" : "");
        }
    };
    std::vector<Line> lines;

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        lines.push_back(
            {std::string(msg.payload.data(), msg.payload.size()), detail::line_prefiltered()});
    }
    void flush_() override {}
};

// Registers a logger of that name on a MarkSink for the test's lifetime.
class Capture {
public:
    explicit Capture(const std::string& name) : name_(name) {
        spdlog::drop(name_);
        auto logger = std::make_shared<spdlog::logger>(name_, sink_);
        logger->set_level(spdlog::level::trace);
        spdlog::register_logger(logger);
    }
    ~Capture() { spdlog::drop(name_); }
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    const std::vector<MarkSink::Line>& lines() const { return sink_->lines; }

private:
    std::string name_;
    std::shared_ptr<MarkSink> sink_ = std::make_shared<MarkSink>();
};

TEST(Logger, MasksTheCallSiteTextButNotTheValuesFilledIn) {
    const Capture capture("halvex.adapters.system");
    const Logger log("halvex.adapters.system");
    log.info("login password=hunter2 for {}", "token=abc");
    log.warning("pwd: {} and {}", "dropped", "secret=kept");
    spdlog::get("halvex.adapters.system")->info("direct token=abc");
    EXPECT_EQ(capture.lines(), (std::vector<MarkSink::Line>{
                                   {"login password=*** for token=abc", true},
                                   {"pwd: *** and secret=kept", true},
                                   {"direct token=abc", false}, // the shared sink's to filter
                               }));
    EXPECT_FALSE(detail::line_prefiltered());
}

// The engine's own lines: a failure text with a secret-looking word is substituted, so it is
// written as it stands, and the line is marked so that no sink masks it afterwards.
TEST(Logger, EngineLinesAreFilteredAtTheCallSite) {
    const Capture capture("halvex.core.engine");
    test::ManualClock clock;
    auto events = std::make_shared<test::FakeEventSource>();
    EngineSettings settings;
    settings.host = "srv.example";
    settings.server_names = {"srv.example"};
    MonitorEngine engine(settings, events, std::make_shared<test::FakeProcesses>(),
                         std::make_shared<test::FakeNetwork>(),
                         std::make_shared<test::FakeLauncher>(), nullptr, {}, clock.clock());
    StopFlag stop;
    events->fail_new = "read failed: token=abc";
    events->on_read_new = [&stop] { stop.set(); };
    engine.run(stop);

    const MarkSink::Line expected{"monitor tick failed\nread failed: token=abc", true};
    EXPECT_THAT(capture.lines(), testing::Contains(expected));
}

} // namespace
} // namespace halvex
