/*
 * Answers three questions about the network: whether an interface is usable, what addresses a name
 * has, and whether a port accepts TCP. The interface check is a pure function over an adapter
 * list, fed from the platform call. The two blocking calls each build their own Bound from the
 * timeout and the shared cancel flag, so one budget covers the lookup and any connects that
 * follow.
 */
#include "adapters/network_probe.hpp"

#include "adapters/network_wait.hpp"
#include "platform/network_adapters.hpp"

#include <QAbstractSocket>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QTcpSocket>
#include <stdexcept>

namespace halvex {

namespace {

// Neither loopback (127.0.0.0/8, ::1) nor link-local (169.254.0.0/16, fe80::/10).
bool is_routable_text(const std::string& text) {
    // Without a "%", find gives npos and substr keeps the whole text; "fe80::1%12" is parsed as
    // "fe80::1".
    const auto zone = text.find('%');
    QHostAddress address;
    if (!address.setAddress(QString::fromStdString(text.substr(0, zone)))) {
        return false;
    }
    const auto family = address.protocol();
    if (family != QAbstractSocket::IPv4Protocol && family != QAbstractSocket::IPv6Protocol) {
        return false;
    }
    return !address.isLoopback() && !address.isLinkLocal();
}

[[noreturn]] void cancelled() {
    throw Cancelled("network probe cancelled");
}

} // namespace

NetworkProbe::NetworkProbe(double timeout_s) : timeout_s_(timeout_s) {}

bool NetworkProbe::local_network_up() {
    return network_up_on(platform::get_adapters_addresses().value());
}

bool NetworkProbe::network_up_on(const std::vector<platform::NetworkAdapter>& adapters) {
    for (const auto& adapter : adapters) {
        if (!adapter.up) {
            continue;
        }
        for (const auto& address : adapter.addresses) {
            if (is_routable_text(address)) {
                return true;
            }
        }
    }
    return false;
}

std::set<std::string> NetworkProbe::resolve(const std::string& host) {
    std::set<std::string> addresses;
    const network_wait::Bound bound(timeout_s_, cancel_);
    for (const auto& address : network_wait::lookup(host, bound)) {
        // The set drops duplicates and the resolver's order.
        addresses.insert(address.toString().toStdString());
    }
    return addresses;
}

bool NetworkProbe::tcp_reachable(const std::string& host, int port) {
    // Checked before the cast to quint16, which would turn 65536 into 0.
    if (port < 1 || port > 65535) {
        return false;
    }
    // One limit for the lookup and every address together: a dead name server or a silent
    // address never holds the engine's tick (or its stop) for longer.
    const network_wait::Bound bound(timeout_s_, cancel_);
    for (const auto& address : network_wait::lookup(host, bound)) {
        QTcpSocket socket;
        if (network_wait::connect(socket, address, static_cast<quint16>(port), bound)) {
            socket.abort(); // nothing is sent
            return true;
        }
        // Looked at before the time limit, so a cancelled probe throws even when its time is up
        // too.
        if (bound.cancelled()) {
            cancelled();
        }
        if (bound.expired()) {
            break;
        }
    }
    // Also reached when a cancelled lookup gave no address and the loop never ran.
    if (bound.cancelled()) {
        cancelled();
    }
    return false;
}

} // namespace halvex
