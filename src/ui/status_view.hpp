#pragma once
// What the engine's status looks like, as one plain value: every place that shows the state
// (the dashboard, the sidebar, the tray) applies its part of the same view, so they cannot
// disagree. Pure: no widget, no clock, no platform call.

#include "core/models.hpp"
#include "ui/start_failure.hpp"
#include "ui/widgets/tile_level.hpp"

#include <QString>
#include <optional>

namespace halvex {
struct EngineStatus;
}

namespace halvex::ui {

// The state pill: label, colour, glyph name and the health detail as a plain tooltip.
struct PillView {
    QString label;
    QString color;
    QString glyph;
    QString tooltip;

    bool operator==(const PillView&) const = default;
};

struct TileView {
    QString value;
    QString sub;
    TileLevel level = TileLevel::NONE;

    bool operator==(const TileView&) const = default;
};

// One value of the connection details; no colour means the list's own.
struct DetailView {
    QString text;
    std::optional<QString> color;

    bool operator==(const DetailView&) const = default;
};

// Whether monitoring runs: "Đang chạy" in green, "Tạm dừng" in amber, "Đã dừng" in grey.
struct MonitoringView {
    QString word;
    QString color;

    bool operator==(const MonitoringView&) const = default;
};

// The tray's part: its tooltip, the colour of its dot and the text of its pause entry.
struct TrayView {
    QString tooltip;
    QString dot;
    QString pause_text;

    bool operator==(const TrayView&) const = default;
};

struct StatusView {
    Phase phase = Phase::STOPPED;
    // Disconnected with no client and no open incident: nothing is being recovered.
    bool idle = false;
    // Monitoring could not start: nothing watches the server, and not by the user's choice.
    bool failed = false;
    PillView pill;
    QString explanation;
    QString session_line;
    MonitoringView monitoring;
    bool safe_mode = false;
    TileView network;
    TileView service;
    TileView client;
    TileView session;
    // Index of the highlighted step of the recovery flow (0..4); -1 for none.
    int flow_step = 0;
    DetailView state;
    DetailView phase_detail;
    DetailView last_ok;
    DetailView auto_reconnect;
    DetailView next;
    DetailView mode;
    // The status's server text, made visible.
    QString server;
    TrayView tray;

    bool operator==(const StatusView&) const = default;
};

StatusView status_view(const EngineStatus& s);
// The same after a start that failed (the stopped status published for it): every place reads
// that monitoring could not start, why and what to try, never that the user stopped it.
StatusView status_view(const EngineStatus& s, const std::optional<StartFailure>& failure);

// Before the first status of an engine that starts monitoring: everything says it is starting,
// nothing says that monitoring is off or that anything was checked.
StatusView starting_view(const QString& server);

// Before any status: a grey dot, the tooltip "Halvex", and a pause entry that pauses.
TrayView initial_tray();
// Before any status the sidebar reads as stopped.
MonitoringView initial_monitoring();

// The sidebar's pill text of a monitoring view, without its leading dot.
QString sidebar_text(const MonitoringView& monitoring);

} // namespace halvex::ui
