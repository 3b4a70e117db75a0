// Listing the client's processes every tick: reading every process's creation time (what
// Windows paid as one OpenProcess per process) against reading it for the client's only.
#include "platform/standin/procfs.hpp"

#include <benchmark/benchmark.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
namespace procfs = halvex::platform::standin::procfs;

constexpr long TICKS = 100;
constexpr int CLIENTS = 3;

// A /proc of `count` processes, CLIENTS of them named like the client.
class ProcFixture {
public:
    explicit ProcFixture(int count)
        : root_(fs::temp_directory_path() /
                ("halvex-bench-proc-" + std::to_string(::getpid()) + "-" + std::to_string(count))) {
        fs::create_directories(root_);
        std::ofstream(root_ / "stat") << "cpu  1 2 3\nbtime 1700000000\n";
        for (int pid = 1; pid <= count; ++pid) {
            const std::string name = pid % (count / CLIENTS) == 0 ? "mstsc.exe" : "svchost.exe";
            const fs::path dir = root_ / std::to_string(pid);
            fs::create_directory(dir);
            std::ofstream(dir / "comm") << name << '\n';
            std::ofstream stat(dir / "stat");
            stat << pid << " (" << name << ") S";
            for (int field = 4; field <= 21; ++field) {
                stat << " 0";
            }
            stat << ' ' << 1000 + pid << " 0 0 0\n";
        }
    }
    ~ProcFixture() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    const fs::path& root() const { return root_; }

private:
    fs::path root_;
};

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

// Before: every process with its creation time, then the client's kept.
void BM_EveryProcessThenFilter(benchmark::State& state) {
    const ProcFixture proc(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::size_t clients = 0;
        for (const auto& p : procfs::list_processes(proc.root(), TICKS)) {
            std::string name = p.image_name;
            for (char& c : name) {
                c = lower(c);
            }
            clients += name == "mstsc.exe" && p.create_time ? 1 : 0;
        }
        if (clients != CLIENTS) {
            state.SkipWithError("wrong client count");
        }
        benchmark::DoNotOptimize(clients);
    }
}

// After: names first, creation times of the client's processes only.
void BM_ClientProcessesOnly(benchmark::State& state) {
    const ProcFixture proc(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const auto clients = procfs::list_processes_named(proc.root(), TICKS, "MSTSC.EXE");
        if (clients.size() != CLIENTS) {
            state.SkipWithError("wrong client count");
        }
        benchmark::DoNotOptimize(clients.data());
    }
}

BENCHMARK(BM_EveryProcessThenFilter)->Arg(100)->Arg(400)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ClientProcessesOnly)->Arg(100)->Arg(400)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
