// The main window's share of an engine tick: a status that reads the same as the last one (idle,
// only its time moves), delivered the way the controller delivers it, to a hidden window (the
// tray alone) and to a shown one (whose event loop then runs once).
#include "config.hpp"
#include "ui/controller.hpp"
#include "ui/fonts.hpp"
#include "ui/main_window.hpp"
#include "ui/theme.hpp"

#include <QApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

using namespace halvex;

EngineStatus idle_status() {
    EngineStatus s;
    s.time = 1'750'000'000.0;
    s.profile = "Văn phòng";
    s.server = "rdp.example.vn:3389";
    s.phase = Phase::MONITORING;
    s.health = {HealthState::DISCONNECTED, Confidence::CONFIRMED, "no client"};
    s.network_up = true;
    s.server_reachable = true;
    return s;
}

void run_unchanged_status(benchmark::State& state, bool shown) {
    QTemporaryDir scratch;
    qputenv("LOCALAPPDATA", scratch.filePath("data").toUtf8());
    qputenv("SystemRoot", scratch.filePath("Windows").toUtf8());
    AppConfig config;
    config.profile.name = "Văn phòng";
    config.profile.host = "rdp.example.vn";
    ui::EngineController controller(config);
    {
        ui::MainWindow window(controller);
        if (shown) {
            window.resize(1560, 960);
            window.show();
        }
        EngineStatus s = idle_status();
        Q_EMIT controller.status_changed(s);
        QApplication::processEvents();
        for (auto _ : state) {
            s.time += 2.0;
            Q_EMIT controller.status_changed(s);
            if (shown) {
                QApplication::processEvents();
            }
        }
    }
    controller.shutdown();
}

void BM_UnchangedStatusHidden(benchmark::State& state) {
    run_unchanged_status(state, false);
}
void BM_UnchangedStatusShown(benchmark::State& state) {
    run_unchanged_status(state, true);
}

BENCHMARK(BM_UnchangedStatusHidden)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UnchangedStatusShown)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    halvex::ui::install_fonts();
    app.setStyleSheet(halvex::ui::STYLESHEET);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
