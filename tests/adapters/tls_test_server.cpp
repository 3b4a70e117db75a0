/*
 * Runs a small TLS server on its own thread for tests, and takes apart a recorded ClientHello. The
 * constructor waits for the thread to listen; run() then serves one connection at a time through
 * serve(), which reads a short request, waits for a release if one is set, sends the set reply,
 * and either closes, holds the connection or goes on to a TLS handshake. What it saw is shared
 * with the test thread under mutex_ and describes the latest connection. The free functions supply
 * canned replies, test files and the server name.
 */
#include "tls_test_server.hpp"

#include <QFile>
#include <QHostAddress>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <chrono>
#include <deque>
#include <stdexcept>

namespace halvex::test {

namespace {

// The limit for one blocking wait, not for a whole connection. stop_ does not cut such a wait
// short, so the destructor may have to sit it out.
constexpr int STEP_MS = 5000;
constexpr qsizetype REQUEST_SIZE = 19;
constexpr qsizetype RECORD_HEADER = 5;

// Hands accepted descriptors over instead of wrapping them in plain sockets, so that each
// connection can become a QSslSocket.
class DescriptorServer : public QTcpServer {
public:
    std::deque<qintptr> accepted;

protected:
    void incomingConnection(qintptr descriptor) override { accepted.push_back(descriptor); }
};

QByteArray bytes(std::initializer_list<unsigned char> list) {
    QByteArray out;
    for (const unsigned char b : list) {
        out.append(static_cast<char>(b));
    }
    return out;
}

// Big-endian reader that checks the length before each step and throws on truncated data. It holds
// its own QByteArray, so a Cursor can be built from the temporary that take() returns.
class Cursor {
public:
    explicit Cursor(const QByteArray& data) : data_(data) {}
    unsigned u8() {
        need(1);
        return static_cast<unsigned char>(data_[pos_++]);
    }
    unsigned u16() {
        // The first byte is read in a statement of its own because the operands of | have no fixed
        // order of evaluation. Bytes 01 02 give 0x0102, which is 258.
        const unsigned high = u8();
        return high << 8 | u8();
    }
    unsigned u24() {
        const unsigned high = u8();
        return high << 16 | u16();
    }
    QByteArray take(qsizetype count) {
        need(count);
        const QByteArray out = data_.mid(pos_, count);
        pos_ += count;
        return out;
    }
    void skip(qsizetype count) { take(count); }
    bool at_end() const { return pos_ == data_.size(); }

private:
    void need(qsizetype count) const {
        if (data_.size() - pos_ < count) {
            throw std::invalid_argument("truncated ClientHello");
        }
    }
    QByteArray data_;
    qsizetype pos_ = 0;
};

// The length of the first TLS record in `data` when it is complete, else 0.
qsizetype complete_record(const QByteArray& data) {
    if (data.size() < RECORD_HEADER) {
        return 0;
    }
    // Without the casts a byte from 0x80 up would turn negative where char is signed. A length of
    // 00 05 asks for 10 bytes in all, header included.
    const qsizetype length =
        static_cast<unsigned char>(data[3]) << 8 | static_cast<unsigned char>(data[4]);
    return data.size() >= RECORD_HEADER + length ? RECORD_HEADER + length : 0;
}

} // namespace

TlsTestServer::TlsTestServer(TlsServerBehaviour behaviour) : behaviour_(std::move(behaviour)) {
    std::promise<std::uint16_t> ready;
    auto port = ready.get_future();
    thread_ =
        std::thread([this, promise = std::move(ready)]() mutable { run(std::move(promise)); });
    // Blocks until run() has set the promise, so the port is known when the constructor returns.
    port_ = port.get();
}

TlsTestServer::~TlsTestServer() {
    stop_ = true;
    thread_.join();
}

QByteArray TlsTestServer::request() const {
    std::lock_guard lock(mutex_);
    return request_;
}

QByteArray TlsTestServer::client_hello() const {
    std::lock_guard lock(mutex_);
    return client_hello_;
}

bool TlsTestServer::handshake_done() const {
    std::lock_guard lock(mutex_);
    return handshake_done_;
}

void TlsTestServer::run(std::promise<std::uint16_t> ready) {
    DescriptorServer server;
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        ready.set_exception(std::make_exception_ptr(
            std::runtime_error("test server: " + server.errorString().toStdString())));
        return;
    }
    ready.set_value(server.serverPort());
    while (!stop_) {
        server.waitForNewConnection(50);
        while (!server.accepted.empty()) {
            const qintptr descriptor = server.accepted.front();
            server.accepted.pop_front();
            serve(descriptor);
        }
    }
}

void TlsTestServer::serve(long long descriptor) {
    QSslSocket socket;
    if (!socket.setSocketDescriptor(static_cast<qintptr>(descriptor))) {
        return;
    }
    QByteArray request;
    // Never reads past the 19 bytes: a ClientHello sent right behind them must stay in the socket
    // for the peek and the handshake below.
    while (request.size() < REQUEST_SIZE && socket.waitForReadyRead(STEP_MS)) {
        request += socket.read(REQUEST_SIZE - request.size());
    }
    {
        std::lock_guard lock(mutex_);
        request_ = request;
        client_hello_.clear();
        handshake_done_ = false;
    }
    // A future that was not set is not valid() and means no waiting. The wait goes in slices of 20
    // ms so that stop_ is noticed.
    if (behaviour_.release.valid()) {
        while (!stop_ && behaviour_.release.wait_for(std::chrono::milliseconds(20)) !=
                             std::future_status::ready) {
        }
    }
    if (behaviour_.reply) {
        socket.write(*behaviour_.reply);
        while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(STEP_MS)) {
        }
    }
    if (behaviour_.certificate_chain_pem.isEmpty()) {
        if (behaviour_.hold) {
            while (!stop_ && socket.state() == QAbstractSocket::ConnectedState) {
                // No event loop runs on this thread, so the wait is also what lets the socket
                // notice that the client has gone.
                socket.waitForReadyRead(50);
                socket.readAll();
            }
        }
        socket.disconnectFromHost();
        return;
    }

    // Keep a copy of the ClientHello as sent: peeking leaves it for the handshake.
    QByteArray hello = socket.peek(1 << 16);
    // Each peek returns the data from its start again, so it replaces hello instead of being
    // appended. If the record never completes, the copy stored below is empty.
    while (complete_record(hello) == 0 && socket.waitForReadyRead(STEP_MS)) {
        hello = socket.peek(1 << 16);
    }
    {
        std::lock_guard lock(mutex_);
        client_hello_ = hello.left(complete_record(hello));
    }

    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificateChain(QSslCertificate::fromData(behaviour_.certificate_chain_pem));
    config.setPrivateKey(QSslKey(behaviour_.key_pem, QSsl::Ec));
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    socket.setSslConfiguration(config);
    socket.startServerEncryption();
    const bool done = socket.waitForEncrypted(STEP_MS);
    {
        std::lock_guard lock(mutex_);
        handshake_done_ = done;
    }
    if (done) {
        // Until the client closes its side.
        while (socket.state() == QAbstractSocket::ConnectedState &&
               socket.waitForReadyRead(STEP_MS)) {
            socket.readAll();
        }
    }
    socket.abort();
}

// Gives nullopt when the extension is absent and an empty string when it is present without a host
// name. Throws std::invalid_argument for another kind of record or message and for truncated data.
std::optional<std::string> server_name_indication(const QByteArray& record) {
    Cursor in(record);
    if (in.u8() != 0x16) {
        throw std::invalid_argument("not a handshake record");
    }
    in.skip(2); // record version
    // Each nested structure gets a Cursor over just its own length, so a wrong inner length throws
    // instead of reading into what follows.
    Cursor body(in.take(in.u16()));
    if (body.u8() != 0x01) {
        throw std::invalid_argument("not a ClientHello");
    }
    Cursor hello(body.take(body.u24()));
    hello.skip(2 + 32);      // client version, random
    hello.skip(hello.u8());  // session id
    hello.skip(hello.u16()); // cipher suites
    hello.skip(hello.u8());  // compression methods
    if (hello.at_end()) {
        return std::nullopt; // no extensions at all
    }
    Cursor extensions(hello.take(hello.u16()));
    while (!extensions.at_end()) {
        const unsigned type = extensions.u16();
        // Taken before the type is checked, so that an extension of another type is skipped whole.
        Cursor data(extensions.take(extensions.u16()));
        if (type != 0x0000) {
            continue;
        }
        // server_name_list: name type 0 (host_name) with a 16-bit length.
        Cursor list(data.take(data.u16()));
        while (!list.at_end()) {
            const unsigned name_type = list.u8();
            const QByteArray name = list.take(list.u16());
            if (name_type == 0) {
                return name.toStdString();
            }
        }
        return std::string();
    }
    return std::nullopt;
}

// The lengths agree: 0x13 is the 19 bytes of the whole, 0x0E the 14 that follow that byte, and 08
// 00, low byte first, the 8 of the last part.
QByteArray negotiation_response() {
    // TPKT, X.224 Connection Confirm, RDP_NEG_RSP selecting PROTOCOL_SSL.
    return bytes({0x03, 0x00, 0x00, 0x13, 0x0E, 0xD0, 0x00, 0x00, 0x12, 0x34, 0x00, 0x02, 0x00,
                  0x08, 0x00, 0x01, 0x00, 0x00, 0x00});
}

QByteArray negotiation_failure() {
    // TPKT, X.224 Connection Confirm, RDP_NEG_FAILURE with SSL_NOT_ALLOWED_BY_SERVER.
    return bytes({0x03, 0x00, 0x00, 0x13, 0x0E, 0xD0, 0x00, 0x00, 0x12, 0x34, 0x00, 0x03, 0x00,
                  0x08, 0x00, 0x02, 0x00, 0x00, 0x00});
}

std::filesystem::path test_data_dir() {
    // Not __FILE__: it is relative to the build folder, and tests run in folders of their own.
    return HALVEX_ADAPTERS_TEST_DATA;
}

QByteArray read_file(const std::filesystem::path& path) {
    QFile file(QString::fromStdString(path.string()));
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("cannot read " + path.string());
    }
    return file.readAll();
}

} // namespace halvex::test
