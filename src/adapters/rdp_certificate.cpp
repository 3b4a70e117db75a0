/*
 * Fetches the certificate an RDP server presents and keeps its thumbprint in the registry under
 * the server's name. fetch_certificate connects, negotiates TLS in clear text, runs the handshake
 * and hands the DER bytes to describe_certificate, which hashes them and decodes the names and
 * expiry for display. trust_state compares the resulting SHA-1 with the stored value, which trust
 * writes and untrust deletes. Network steps share one time limit and report failure by exception;
 * a decoding failure only blanks the display fields.
 */
#include "adapters/rdp_certificate.hpp"

#include "adapters/network_wait.hpp"
#include "core/utf8.hpp"
#include "platform/registry.hpp"

#include <QByteArray>
#include <QCryptographicHash>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QString>
#include <QThread>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace halvex::rdp_certificate {

namespace {

// TPKT + X.224 Connection Request carrying an RDP negotiation request for TLS and CredSSP; no
// cookie, no routing token.
constexpr std::array<std::uint8_t, 19> X224_CONNECT_REQUEST = {
    0x03, 0x00, 0x00, 0x13, 0x0E, 0xE0, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x01, 0x00, 0x08, 0x00, 0x03, 0x00, 0x00, 0x00};
// The 4-byte TPKT header and the 7-byte X.224 part come first, so the negotiation structure begins
// at byte 11, in the request above and in the reply alike.
constexpr std::size_t NEGOTIATION_TYPE_OFFSET = 11;
constexpr std::uint8_t NEGOTIATION_RESPONSE = 0x02;
// Upper limit of what is read as the reply, and so of what can end up in the error text.
constexpr qint64 MAX_REPLY = 1024;
// What the Remote Desktop client stores and compares: the SHA-1 thumbprint.
constexpr std::size_t THUMBPRINT_BYTES = 20;

// ---- A small DER reader: just enough of X.509 for the names and the expiry. ----

struct DecodeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One DER element. begin and end delimit the value alone, without tag and length, and point into
// the caller's buffer, which must outlive it.
struct Tlv {
    std::uint8_t tag = 0;
    const std::uint8_t* begin = nullptr;
    const std::uint8_t* end = nullptr;
};

// A forward-only cursor over a byte range it does not own. Reads go through need() first, so
// malformed input ends in DecodeError instead of running past the end. Nested elements are read by
// building another reader on a Tlv.
class DerReader {
public:
    DerReader(const std::uint8_t* begin, const std::uint8_t* end) : pos_(begin), end_(end) {}
    explicit DerReader(const Tlv& tlv) : DerReader(tlv.begin, tlv.end) {}

    bool at_end() const { return pos_ == end_; }

    // Looks without consuming, for optional elements; throws at the end of the range.
    std::uint8_t peek_tag() const {
        need(1);
        return *pos_;
    }

    // Consumes one whole element and leaves the cursor behind it. A length byte below 0x80 is the
    // length itself; otherwise its low seven bits count the length bytes that follow. For 30 82 01
    // 0A the count is 2 and the length 0x010A, so 266 value bytes follow.
    Tlv next() {
        need(2);
        Tlv tlv;
        tlv.tag = *pos_++;
        // Five set low bits announce a tag continued in further bytes, which this reader does not
        // support.
        if ((tlv.tag & 0x1F) == 0x1F) {
            throw DecodeError("multi-byte tag");
        }
        std::size_t length = *pos_++;
        if (length & 0x80) {
            const std::size_t count = length & 0x7F;
            // DER has no indefinite length; four bytes are far more than a certificate needs.
            if (count == 0 || count > 4) {
                throw DecodeError("bad length");
            }
            need(count);
            length = 0;
            for (std::size_t i = 0; i < count; ++i) {
                length = (length << 8) | *pos_++;
            }
        }
        // Must precede the pointer arithmetic: only a length that fits in the remaining bytes may
        // form tlv.end.
        need(length);
        tlv.begin = pos_;
        tlv.end = pos_ + length;
        pos_ = tlv.end;
        return tlv;
    }

    // The element is consumed before its tag is compared, so after a mismatch the reader cannot be
    // used to try another tag; use peek_tag for that.
    Tlv expect(std::uint8_t tag) {
        const Tlv tlv = next();
        if (tlv.tag != tag) {
            throw DecodeError("unexpected tag");
        }
        return tlv;
    }

private:
    void need(std::size_t count) const {
        // Compares byte counts rather than computing pos_ + count, which could point outside the
        // buffer for a large count.
        if (static_cast<std::size_t>(end_ - pos_) < count) {
            throw DecodeError("truncated");
        }
    }

    const std::uint8_t* pos_;
    const std::uint8_t* end_;
};

constexpr std::uint8_t TAG_INTEGER = 0x02;
constexpr std::uint8_t TAG_OID = 0x06;
constexpr std::uint8_t TAG_SEQUENCE = 0x30;
constexpr std::uint8_t TAG_SET = 0x31;
// The context-specific wrapper [0] that holds the certificate's version number.
constexpr std::uint8_t TAG_VERSION = 0xA0;
constexpr std::uint8_t TAG_UTC_TIME = 0x17;
constexpr std::uint8_t TAG_GENERALIZED_TIME = 0x18;
constexpr std::array<std::uint8_t, 3> OID_COMMON_NAME = {0x55, 0x04, 0x03}; // 2.5.4.3

// Surrogates and values above 0x10FFFF have no UTF-8 form. An unpaired surrogate from a BMPString
// is passed on as it is and rejected here.
void append_code_point(std::string& out, char32_t c) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        throw DecodeError("bad code point");
    }
    append_utf8(out, c);
}

// A directory string as UTF-8.
std::string decode_string(const Tlv& value) {
    const std::size_t size = static_cast<std::size_t>(value.end - value.begin);
    std::string out;
    switch (value.tag) {
    case 0x0C: // UTF8String
    case 0x12: // NumericString
    case 0x13: // PrintableString
    case 0x16: // IA5String
    case 0x1A: // VisibleString
        // These types are copied byte for byte, as their characters are already ASCII or UTF-8.
        return std::string(value.begin, value.end);
    case 0x14: // TeletexString, read as Latin-1 like most decoders do
        for (const std::uint8_t* p = value.begin; p != value.end; ++p) {
            append_code_point(out, *p);
        }
        return out;
    case 0x1E: { // BMPString: UTF-16 big-endian
        // An even size also makes the loop below, which steps by two, land exactly on value.end.
        if (size % 2 != 0) {
            throw DecodeError("odd BMPString");
        }
        for (const std::uint8_t* p = value.begin; p != value.end; p += 2) {
            char32_t unit = static_cast<char32_t>((p[0] << 8) | p[1]);
            // A high surrogate is joined with the low one after it, if four bytes are left. D83D
            // DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            if (unit >= 0xD800 && unit <= 0xDBFF && p + 4 <= value.end) {
                const char32_t low = static_cast<char32_t>((p[2] << 8) | p[3]);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                    // Skips the low half; the loop's own step then skips the high one.
                    p += 2;
                }
            }
            append_code_point(out, unit);
        }
        return out;
    }
    case 0x1C: // UniversalString: UTF-32 big-endian
        if (size % 4 != 0) {
            throw DecodeError("bad UniversalString");
        }
        for (const std::uint8_t* p = value.begin; p != value.end; p += 4) {
            // Each byte is widened to char32_t before shifting, so that a high first byte does not
            // shift into the sign bit of an int.
            append_code_point(out, (char32_t{p[0]} << 24) | (char32_t{p[1]} << 16) |
                                       (char32_t{p[2]} << 8) | char32_t{p[3]});
        }
        return out;
    default:
        throw DecodeError("not a string");
    }
}

// The value of the first commonName attribute of a Name, or "?".
std::string common_name(const Tlv& name) {
    // A Name is a sequence of sets, each holding sequences of an OID and a value. The search goes
    // in encoded order and stops at the first match, so later attributes are not decoded.
    DerReader rdns(name);
    while (!rdns.at_end()) {
        DerReader attributes(rdns.expect(TAG_SET));
        while (!attributes.at_end()) {
            DerReader attribute(attributes.expect(TAG_SEQUENCE));
            const Tlv oid = attribute.expect(TAG_OID);
            const Tlv value = attribute.next();
            // With both ends given, std::equal also compares the lengths, so an OID that merely
            // starts with these bytes does not match.
            if (std::equal(oid.begin, oid.end, OID_COMMON_NAME.begin(), OID_COMMON_NAME.end())) {
                return decode_string(value);
            }
        }
    }
    return "?";
}

// The caller guarantees two readable bytes; the size checks in format_time do so.
int two_digits(const std::uint8_t* p) {
    if (p[0] < '0' || p[0] > '9' || p[1] < '0' || p[1] > '9') {
        throw DecodeError("not a digit");
    }
    return (p[0] - '0') * 10 + (p[1] - '0');
}

// UTCTime or GeneralizedTime in the DER form (UTC, seconds, "Z") written the way OpenSSL prints
// it: "Jun  5 12:00:00 2026 GMT".
std::string format_time(const Tlv& time) {
    static constexpr std::array<const char*, 12> MONTHS = {
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::size_t size = static_cast<std::size_t>(time.end - time.begin);
    const std::uint8_t* p = time.begin;
    int year = 0;
    // 13 bytes are YYMMDDHHMMSSZ, 15 are YYYYMMDDHHMMSSZ. Fixing the size here is what allows the
    // unchecked offsets below.
    if (time.tag == TAG_UTC_TIME && size == 13) {
        const int yy = two_digits(p);
        // X.509 reads two-digit years from 50 on as 19xx: "49" is 2049 and "50" is 1950.
        year = yy < 50 ? 2000 + yy : 1900 + yy;
        p += 2;
    } else if (time.tag == TAG_GENERALIZED_TIME && size == 15) {
        year = two_digits(p) * 100 + two_digits(p + 2);
        p += 4;
    } else {
        throw DecodeError("bad time");
    }
    // Past the year both forms are the same, so p now points at the month and p[10] at the closing
    // "Z".
    const int month = two_digits(p);
    const int day = two_digits(p + 2);
    const int hour = two_digits(p + 4);
    const int minute = two_digits(p + 6);
    const int second = two_digits(p + 8);
    // The month must be checked before it indexes MONTHS. Second 60 is accepted for a leap second.
    if (p[10] != 'Z' || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 ||
        minute > 59 || second > 60) {
        throw DecodeError("bad time");
    }
    char text[64];
    // The day is padded with a space, not a zero: "260605120000Z" becomes "Jun  5 12:00:00 2026
    // GMT".
    std::snprintf(text, sizeof text, "%s %2d %02d:%02d:%02d %04d GMT", MONTHS[month - 1], day, hour,
                  minute, second, year);
    return text;
}

struct DisplayFields {
    std::string subject;
    std::string issuer;
    std::string not_after;
};

// Walks the fixed field order of a certificate's signed part: optional version, serial number,
// algorithm, issuer, validity, subject. Each call consumes one field, so the calls cannot be
// reordered, and those whose result is ignored still move the cursor. Nothing behind the subject
// is read, and the signature is not examined.
DisplayFields decode_display_fields(const std::vector<std::uint8_t>& der) {
    DerReader outer(der.data(), der.data() + der.size());
    DerReader certificate(outer.expect(TAG_SEQUENCE));
    DerReader tbs(certificate.expect(TAG_SEQUENCE));
    // The version is left out of the encoding for version 1 certificates, which then start with
    // the serial number.
    if (tbs.peek_tag() == TAG_VERSION) {
        tbs.next();
    }
    tbs.expect(TAG_INTEGER);  // serialNumber
    tbs.expect(TAG_SEQUENCE); // signature algorithm
    const Tlv issuer = tbs.expect(TAG_SEQUENCE);
    DerReader validity(tbs.expect(TAG_SEQUENCE));
    const Tlv subject = tbs.expect(TAG_SEQUENCE);
    validity.next(); // notBefore
    const Tlv not_after = validity.next();
    return {common_name(subject), common_name(issuer), format_time(not_after)};
}

// Upper case matters: trust_state compares stored and fetched thumbprints as text, and both come
// from here.
std::string to_upper_hex(const std::vector<std::uint8_t>& bytes) {
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        out += DIGITS[byte >> 4];
        out += DIGITS[byte & 0x0F];
    }
    return out;
}

// Accepts either case; -1 marks a character that is no hexadecimal digit.
int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// The bytes of a thumbprint written as 40 hexadecimal digits.
std::vector<std::uint8_t> thumbprint_bytes(const std::string& sha1) {
    std::vector<std::uint8_t> bytes;
    // A wrong length skips the loop and a bad digit leaves it early. Both leave fewer than 20
    // bytes, so the one check below catches either.
    if (sha1.size() == 2 * THUMBPRINT_BYTES) {
        for (std::size_t i = 0; i < sha1.size(); i += 2) {
            const int high = hex_value(sha1[i]);
            const int low = hex_value(sha1[i + 1]);
            if (high < 0 || low < 0) {
                break;
            }
            // For "A7" high is 10 and low is 7, which gives 0xA7.
            bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
        }
    }
    if (bytes.size() != THUMBPRINT_BYTES) {
        throw std::invalid_argument("sha1 must be 40 hexadecimal digits");
    }
    return bytes;
}

std::string hex_digest(const std::vector<std::uint8_t>& der, QCryptographicHash::Algorithm kind) {
    const QByteArray digest = QCryptographicHash::hash(
        QByteArrayView(der.data(), static_cast<qsizetype>(der.size())), kind);
    return to_upper_hex(std::vector<std::uint8_t>(digest.begin(), digest.end()));
}

// The host goes into the key path as given, so stored_hash, trust and untrust reach the same entry
// only when passed the same text.
std::string server_key(const std::string& host) {
    return std::string(SERVERS_KEY) + "\\" + host;
}

[[noreturn]] void fail(const QAbstractSocket& socket) {
    throw std::runtime_error(socket.errorString().toStdString());
}

[[noreturn]] void fail(const QString& text) {
    throw std::runtime_error(text.toStdString());
}

// TLS failures that leave the socket connected.
bool tls_failed(const QAbstractSocket& socket) {
    const auto error = socket.error();
    return error == QAbstractSocket::SslHandshakeFailedError ||
           error == QAbstractSocket::SslInternalError ||
           error == QAbstractSocket::SslInvalidUserDataError;
}

// Runs one blocking step (`wait` takes milliseconds) in short slices until `done` holds, so that
// the whole fetch keeps one time limit and a cancel ends it soon. A slice may end without an
// answer and without an error; only a lost connection or a TLS failure ends the step early,
// with the socket's text.
template <typename Wait, typename Done>
void step(QAbstractSocket& socket, const network_wait::Bound& bound, Wait wait, Done done) {
    // The condition is tested before the limits, so a step that is already complete succeeds even
    // if the time has just run out.
    while (!done()) {
        if (bound.cancelled()) {
            fail(QString::fromLatin1(network_wait::CANCELLED));
        }
        if (bound.expired()) {
            fail(QString::fromLatin1(network_wait::TIMED_OUT));
        }
        const auto before = std::chrono::steady_clock::now();
        // The deadline can pass between the check above and this call, making the slice 0; the
        // wait still gets at least 1 ms.
        wait(std::max(1, bound.slice_ms()));
        if (!done() && std::chrono::steady_clock::now() - before < std::chrono::milliseconds(1)) {
            QThread::msleep(5); // a wait that returns at once must not spin
        }
        // done is asked again because the wait may have finished the step just as the connection
        // closed, which counts as success.
        if (!done() && (socket.state() != QAbstractSocket::ConnectedState || tls_failed(socket))) {
            fail(socket);
        }
    }
}

} // namespace

std::string_view to_text(TrustState value) {
    switch (value) {
    case TrustState::TRUSTED:
        return "TRUSTED";
    case TrustState::NOT_TRUSTED:
        return "NOT_TRUSTED";
    case TrustState::CHANGED:
        return "CHANGED";
    case TrustState::UNKNOWN:
        return "UNKNOWN";
    }
    // Reached only by a value outside the enumerators.
    return "UNKNOWN";
}

// Both digests cover the complete DER bytes and are computed before decoding, so a certificate
// whose names cannot be read still has its thumbprints.
ServerCertificate describe_certificate(std::vector<std::uint8_t> der) {
    ServerCertificate cert;
    cert.sha256 = hex_digest(der, QCryptographicHash::Sha256);
    cert.sha1 = hex_digest(der, QCryptographicHash::Sha1);
    try {
        // Decoded into a local first: a failure in any field throws before cert is touched, and
        // the handler then sets all three placeholders together.
        DisplayFields fields = decode_display_fields(der);
        cert.subject = std::move(fields.subject);
        cert.issuer = std::move(fields.issuer);
        cert.not_after = std::move(fields.not_after);
    } catch (const DecodeError&) {
        cert.subject = "?";
        cert.issuer = "?";
        cert.not_after.clear();
    }
    // Moved last, since hashing and decoding above still read the bytes.
    cert.der = std::move(der);
    return cert;
}

// Trims blanks at both ends and adds the port only when it is not the default: " srv " with a
// non-default port 3390 gives "srv:3390". A host of blanks only becomes empty text, which needs
// its own branch because substr would throw on npos.
std::string registry_host(std::string_view host, int port) {
    constexpr std::string_view BLANKS = " \t\r\n\f\v";
    const std::size_t first = host.find_first_not_of(BLANKS);
    const std::string trimmed =
        first == std::string_view::npos
            ? std::string()
            : std::string(host.substr(first, host.find_last_not_of(BLANKS) - first + 1));
    return port == DEFAULT_RDP_PORT ? trimmed : trimmed + ":" + std::to_string(port);
}

// Blocks the calling thread. Bad arguments throw invalid_argument, while network and protocol
// failures, a time-out and a cancel throw runtime_error with a text.
ServerCertificate fetch_certificate(const std::string& host, int port, double timeout_s,
                                    std::shared_ptr<const StopFlag> cancel) {
    if (port < 1 || port > 65535) {
        throw std::invalid_argument("port must be 1..65535");
    }
    // Written as a negation so that NaN is refused too; "timeout_s <= 0.0" would let it through.
    if (!(timeout_s > 0.0)) {
        throw std::invalid_argument("timeout must be greater than 0");
    }
    // One limit for the whole fetch: a name server or a server that stalls at any step costs
    // at most `timeout_s` in all.
    const network_wait::Bound bound(timeout_s, std::move(cancel));

    QSslSocket socket;
    // Only the certificate's bytes are wanted: no chain or name checks, and no server name in
    // the hello. Qt would otherwise send the host as SNI whenever it is a name, not an address.
    QSslConfiguration config = socket.sslConfiguration();
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    config.setSslOption(QSsl::SslOptionDisableServerNameIndication, true);
    socket.setSslConfiguration(config);

    QString error;
    const QList<QHostAddress> addresses = network_wait::lookup(host, bound, &error);
    if (addresses.isEmpty()) {
        fail(error);
    }
    bool connected = false;
    for (const QHostAddress& address : addresses) {
        // One socket serves all the addresses, which works because a failed connect aborts it and
        // leaves it unconnected. error holds the reason of the latest failure, and that is what is
        // reported if none succeeds.
        if (network_wait::connect(socket, address, static_cast<quint16>(port), bound, &error)) {
            connected = true;
            break;
        }
        if (bound.cancelled() || bound.expired()) {
            break;
        }
    }
    if (!connected) {
        fail(error);
    }
    // RDP negotiates in clear text first; the TLS handshake may start only after the server has
    // agreed.
    socket.write(reinterpret_cast<const char*>(X224_CONNECT_REQUEST.data()),
                 static_cast<qint64>(X224_CONNECT_REQUEST.size()));
    step(
        socket, bound, [&](int ms) { socket.waitForBytesWritten(ms); },
        [&] { return socket.bytesToWrite() == 0; });

    // The reply, or the server closing without one (judged below by what arrived).
    step(
        socket, bound, [&](int ms) { socket.waitForReadyRead(ms); },
        [&] {
            // A closed connection counts as done here, otherwise step would throw before the
            // checks below can judge it.
            return socket.bytesAvailable() > 0 || socket.state() != QAbstractSocket::ConnectedState;
        });
    // A server that closed without answering passes on with an empty reply and gets the
    // negotiation error below; other losses report the socket's own text.
    if (socket.bytesAvailable() == 0 && socket.error() != QAbstractSocket::RemoteHostClosedError) {
        fail(socket);
    }
    const QByteArray reply = socket.read(MAX_REPLY);
    // The size is tested first, so the index is in range. An accepting reply has the same 19-byte
    // layout as the request; a refusal carries another type byte, and its hex dump goes into the
    // message.
    if (reply.size() < static_cast<qsizetype>(X224_CONNECT_REQUEST.size()) ||
        static_cast<std::uint8_t>(reply[NEGOTIATION_TYPE_OFFSET]) != NEGOTIATION_RESPONSE) {
        throw std::runtime_error("server did not accept TLS negotiation (response " +
                                 reply.toHex().toStdString() + ")");
    }

    socket.startClientEncryption();
    step(
        socket, bound, [&](int ms) { socket.waitForEncrypted(ms); },
        [&] { return socket.isEncrypted(); });
    // Taken while the session is still up, before the disconnect begins.
    const QSslCertificate peer = socket.peerCertificate();

    // Close politely (the handshake's last bytes still go out), but nothing after the handshake
    // can spoil the result, nor stretch the time limit.
    socket.disconnectFromHost();
    while (socket.state() != QAbstractSocket::UnconnectedState && !bound.cancelled() &&
           !bound.expired()) {
        // Waits in slices so that a cancel also ends the closing phase. Its result is ignored, as
        // the loop looks at the state itself.
        socket.waitForDisconnected(std::max(1, bound.slice_ms()));
    }
    // Drops a connection that has not closed by the deadline or the cancel.
    socket.abort();

    if (peer.isNull()) {
        throw std::runtime_error("server presented no certificate");
    }
    const QByteArray der = peer.toDer();
    return describe_certificate(std::vector<std::uint8_t>(der.begin(), der.end()));
}

// The stored bytes as upper-case hex, whatever their length. A missing or unreadable key, a
// missing value, another value type and empty data all give nullopt, so the caller cannot tell
// them apart.
std::optional<std::string> stored_hash(const std::string& host) {
    const auto key = platform::reg_open_key(server_key(host), platform::RegAccess::READ);
    if (!key) {
        return std::nullopt;
    }
    const auto value = platform::reg_query_value(key.value(), std::string(CERT_HASH_VALUE));
    if (!value || value.value().type != platform::REG_TYPE_BINARY || value.value().data.empty()) {
        return std::nullopt;
    }
    return to_upper_hex(value.value().data);
}

// Without a certificate the answer is UNKNOWN and the registry is not read. CHANGED needs a stored
// 20-byte value that differs from the certificate's SHA-1.
TrustState trust_state(const std::string& host, const std::optional<ServerCertificate>& cert) {
    if (!cert) {
        return TrustState::UNKNOWN;
    }
    const auto stored = stored_hash(host);
    // Only a thumbprint is compared by the client; the SHA-256 an earlier version wrote, or
    // anything else, leaves it asking as if nothing were stored.
    if (!stored || stored->size() != 2 * THUMBPRINT_BYTES) {
        return TrustState::NOT_TRUSTED;
    }
    return *stored == cert->sha1 ? TrustState::TRUSTED : TrustState::CHANGED;
}

void trust(const std::string& host, const ServerCertificate& cert) {
    // Converted before the key is created, so a malformed sha1 throws without leaving an empty key
    // behind.
    auto bytes = thumbprint_bytes(cert.sha1);
    const auto key = platform::reg_create_key(server_key(host), platform::RegAccess::READ_WRITE);
    const platform::ErrorCode code = platform::reg_set_value(
        key.value(), std::string(CERT_HASH_VALUE), platform::RegValue::binary(std::move(bytes)));
    if (code != platform::win_error::SUCCESS) {
        throw platform::PlatformError(code);
    }
}

// Removes only the hash value; the server's key and its other values stay. Calling it again is
// harmless, because a missing key or a missing value counts as done, while other errors throw.
void untrust(const std::string& host) {
    const auto key = platform::reg_open_key(server_key(host), platform::RegAccess::WRITE);
    if (!key) {
        if (key.error() == platform::win_error::FILE_NOT_FOUND) {
            return;
        }
        throw platform::PlatformError(key.error());
    }
    const platform::ErrorCode code =
        platform::reg_delete_value(key.value(), std::string(CERT_HASH_VALUE));
    if (code != platform::win_error::SUCCESS && code != platform::win_error::FILE_NOT_FOUND) {
        throw platform::PlatformError(code);
    }
}

} // namespace halvex::rdp_certificate
