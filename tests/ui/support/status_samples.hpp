#pragma once
// Engine statuses as the status view and the dashboard tests build them.

#include "core/engine.hpp"

#include <cstdint>
#include <utility>
#include <vector>

namespace halvex::test {

inline constexpr double NOW = 1'750'000'000.0;

inline EngineStatus status(Phase phase, HealthState state,
                           std::vector<ClientSnapshot> clients = {}) {
    EngineStatus s;
    s.time = NOW;
    s.profile = "Văn phòng";
    s.server = "srv01:3389";
    s.phase = phase;
    s.health = {state, Confidence::CONFIRMED, "no client"};
    s.clients = std::move(clients);
    return s;
}

inline ClientSnapshot client(std::int64_t pid, ClientPhase phase) {
    ClientSnapshot c;
    c.pid = pid;
    c.phase = phase;
    return c;
}

} // namespace halvex::test
