#pragma once

#include <QByteArray>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

// A loopback server for certificate fetches, on its own thread. Each connection: read the
// 19-byte connection request, send the reply (if any), then run a TLS handshake when a
// certificate is given, hold the connection silently when asked, or close it.
namespace halvex::test {

struct TlsServerBehaviour {
    // Sent after the request; absent: nothing is sent.
    std::optional<QByteArray> reply;
    // PEM chain (leaf first) and key presented after the reply; empty: no TLS.
    QByteArray certificate_chain_pem;
    QByteArray key_pem;
    // Without TLS: keep the connection open until the client leaves instead of closing it.
    bool hold = false;
    // When valid: the reply waits until this is ready (a slow server, released by the test).
    std::shared_future<void> release;
};

class TlsTestServer {
public:
    explicit TlsTestServer(TlsServerBehaviour behaviour);
    ~TlsTestServer();
    TlsTestServer(const TlsTestServer&) = delete;
    TlsTestServer& operator=(const TlsTestServer&) = delete;

    std::uint16_t port() const { return port_; }

    // What the latest client sent: its first 19 bytes, and its first TLS record (the
    // ClientHello) when a handshake was attempted.
    QByteArray request() const;
    QByteArray client_hello() const;
    // Whether the latest TLS handshake completed on the server's side.
    bool handshake_done() const;

private:
    void run(std::promise<std::uint16_t> ready);
    void serve(long long descriptor);

    TlsServerBehaviour behaviour_;
    std::atomic<bool> stop_{false};
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    QByteArray request_;
    QByteArray client_hello_;
    bool handshake_done_ = false;
    std::thread thread_;
};

// The host name in the server_name extension of a TLS record holding a ClientHello; absent
// when the hello carries none. Throws std::invalid_argument when `record` is no complete
// ClientHello.
std::optional<std::string> server_name_indication(const QByteArray& record);

// RDP negotiation replies: success selecting TLS, and failure (SSL_NOT_ALLOWED_BY_SERVER).
QByteArray negotiation_response();
QByteArray negotiation_failure();

// tests/adapters/data: test certificates and keys (EC P-256), made once with openssl.
std::filesystem::path test_data_dir();
QByteArray read_file(const std::filesystem::path& path);

} // namespace halvex::test
