#pragma once

#include "core/engine.hpp"
#include "core/stop_flag.hpp"
#include "platform/network_adapters.hpp"

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace halvex {

// The local network, name resolution and a TCP probe of the server's port. Keeps no state
// between calls apart from being cancelled; may be called from any thread. Resolution and the
// probe block the caller, each for at most `timeout_s` in all (name lookup included), and end
// at once when cancelled.
class NetworkProbe final : public Network {
public:
    static constexpr double DEFAULT_TIMEOUT_S = 3.0;

    // `timeout_s`: time limit of one resolution, and of one probe as a whole.
    explicit NetworkProbe(double timeout_s = DEFAULT_TIMEOUT_S);

    double timeout_s() const { return timeout_s_; }

    // Any thread: ends the waits in progress and every later one at once (the engine using
    // this probe is stopping). A probe cut short throws Cancelled, so that the engine
    // abandons the tick instead of taking the server for unreachable; a resolution gives no
    // address.
    void cancel() { cancel_->set(); }

    // True when an interface that is up carries an address that is neither loopback nor
    // link-local. Fails when the interfaces cannot be enumerated.
    bool local_network_up() override;
    // The same decision on a given interface list (an address's "%" zone is ignored).
    static bool network_up_on(const std::vector<platform::NetworkAdapter>& adapters);
    // The host's addresses as text; empty when resolution fails, runs out of time or is
    // cancelled. An address literal gives itself.
    std::set<std::string> resolve(const std::string& host) override;
    // A TCP connection to one of the host's addresses opens within the time limit; it is
    // closed at once without sending anything. Any failure gives false; a cancel throws.
    bool tcp_reachable(const std::string& host, int port) override;

private:
    double timeout_s_;
    std::shared_ptr<StopFlag> cancel_ = std::make_shared<StopFlag>();
};

} // namespace halvex
