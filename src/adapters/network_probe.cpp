/*
 * Answers three questions for the engine: whether an interface has a usable address, what a host
 * resolves to, and whether its port accepts a connection. Both host queries go through lookup, so
 * a resolver failure appears as an empty set or false, not as an exception.
 */
#include "adapters/network_probe.hpp"

#include "platform/network_adapters.hpp"

#include <QAbstractSocket>
#include <QHostAddress>
#include <QHostInfo>
#include <QList>
#include <QString>
#include <QTcpSocket>
#include <cmath>
#include <limits>

namespace halvex {

namespace {

// Neither loopback (127.0.0.0/8, ::1) nor link-local (169.254.0.0/16, fe80::/10).
bool is_routable_text(const std::string& text) {
    // "fe80::1%12" is parsed as "fe80::1"; without a "%" the position is npos and substr keeps the
    // whole text.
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

// The resolver's answer in its own order; empty on any failure.
QList<QHostAddress> lookup(const std::string& host) {
    if (host.empty()) {
        return {};
    }
    const QHostInfo info = QHostInfo::fromName(QString::fromStdString(host));
    if (info.error() != QHostInfo::NoError) {
        return {};
    }
    return info.addresses();
}

int timeout_ms(double timeout_s) {
    // Written as a negation so that NaN also ends up as 0.
    if (!(timeout_s > 0.0)) {
        return 0;
    }
    // Rounding up keeps a tiny positive limit from becoming 0: 0.0004 s gives 1 ms. The clamp
    // keeps the cast within int.
    const double ms = std::ceil(timeout_s * 1000.0);
    return ms >= static_cast<double>(std::numeric_limits<int>::max())
               ? std::numeric_limits<int>::max()
               : static_cast<int>(ms);
}

} // namespace

NetworkProbe::NetworkProbe(double timeout_s) : timeout_s_(timeout_s) {}

bool NetworkProbe::local_network_up() {
    return _network_up_on(platform::get_adapters_addresses().value());
}

bool NetworkProbe::_network_up_on(const std::vector<platform::NetworkAdapter>& adapters) {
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
    for (const auto& address : lookup(host)) {
        addresses.insert(address.toString().toStdString());
    }
    return addresses;
}

bool NetworkProbe::tcp_reachable(const std::string& host, int port) {
    if (port < 1 || port > 65535) {
        return false;
    }
    const int limit = timeout_ms(timeout_s_);
    // Addresses are tried one after another in resolver order, each with the full limit, so two
    // silent addresses at 3 s can block for about 6 s plus the lookup.
    for (const auto& address : lookup(host)) {
        QTcpSocket socket;
        socket.connectToHost(address, static_cast<quint16>(port));
        if (socket.waitForConnected(limit)) {
            socket.abort(); // nothing is sent
            return true;
        }
        socket.abort();
    }
    return false;
}

} // namespace halvex
