/*
 * Tests how a server's certificate is fetched, decoded and remembered as trusted. The fetch tests
 * talk to local servers that send a scripted negotiation reply and, where they are given a chain
 * and a key, go on with TLS. The trust tests decode certificates from the test data and pass them
 * through trust, trust_state and untrust, which share one registry value, CertHash, under the
 * host's key. The fixture points each of its tests at a temporary root, so no stored hash carries
 * over to the next test.
 */
#include "adapters/rdp_certificate.hpp"
#include "blackhole_port.hpp"
#include "platform/registry.hpp"
#include "temp_dir.hpp"
#include "tls_test_server.hpp"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QHostAddress>
#include <QLocale>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <thread>

namespace halvex::rdp_certificate {
namespace {

using test::TlsServerBehaviour;
using test::TlsTestServer;

// Figures taken from `openssl x509 -noout -subject -issuer -enddate -fingerprint -sha256` (and
// `-sha1`) when the test certificates were made, so that the decoder is checked against another
// one.
constexpr const char* SERVER_SHA256 =
    "AB54499D892CAA94BB168BAF7270521D4D176419B284020F73B81C0C177481BD";
constexpr const char* SERVER_SHA1 = "91AB38260163B5EC389B4BBA93DA28DDB5131EE4";
constexpr const char* NOCN_SHA256 =
    "F4899985E8586B376732AB99E9DA537270CB928C583C84392D83F3403EA91F27";
constexpr const char* CA_SHA256 =
    "3EF2603BFEB31CDB6EEB0B29EFF53700F8173C62C9FA75875B42E7BF53EB5F75";
constexpr const char* CA_SHA1 = "6D5EB6E121122D959D363084E4ADEED74E3659E0";

// Registry key of the host srv01, which the tests open directly to check or plant the raw value
// behind the trust functions.
const std::string SERVER_KEY = std::string(SERVERS_KEY) + "\\srv01";

// Takes the first certificate in the file, which in a chain file is the server's own. The file
// must hold at least one, because at(0) has no fallback.
std::vector<std::uint8_t> der_of(const std::string& pem_file) {
    const auto certs = QSslCertificate::fromData(test::read_file(test::test_data_dir() / pem_file));
    const QByteArray der = certs.at(0).toDer();
    return {der.begin(), der.end()};
}

// Builds a server that accepts the negotiation and then serves the chain with its key. The flag is
// false because the server has to go on; tests that need a server hanging in silence pass true and
// no reply.
TlsServerBehaviour serving(const std::string& chain, const std::string& key) {
    return {test::negotiation_response(),
            test::read_file(test::test_data_dir() / chain),
            test::read_file(test::test_data_dir() / key),
            false,
            {}};
}

// Turns a failure into its text, so that tests can compare messages and worker threads can hand
// them over. Just runtime_error and its subclasses are caught: an invalid_argument passes through,
// since it derives from logic_error.
std::string what_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(nothing raised)";
}

// Each case gets its own stand-in registry.
class RdpCertificate : public ::testing::Test {
protected:
    // root_ is constructed before this body runs, although it is declared further down, so its
    // path is ready. In the same way the destructor's body clears the variable before the
    // directory object is destroyed.
    RdpCertificate() { ::setenv("SystemRoot", root_.path().c_str(), 1); }
    ~RdpCertificate() override { ::unsetenv("SystemRoot"); }

    test::TempDir root_;
};

TEST_F(RdpCertificate, FetchesTheLeafOverTheNegotiatedTlsWithoutServerName) {
    TlsTestServer server(serving("server_chain.pem", "server.key"));
    // By name: an address would suppress the server name anyway.
    const ServerCertificate cert = fetch_certificate("localhost", server.port(), 5.0);

    EXPECT_EQ(cert.der, der_of("server_chain.pem"));
    EXPECT_EQ(cert.sha256, SERVER_SHA256);
    EXPECT_EQ(cert.sha1, SERVER_SHA1);
    EXPECT_EQ(cert.subject, "first.halvex.test");
    EXPECT_EQ(cert.issuer, "Halvex Test CA");
    // The day is padded to two places with a blank, hence the two spaces before the 5.
    EXPECT_EQ(cert.not_after, "Jun  5 12:00:00 2040 GMT");

    // The request is compared byte for byte: 38 hex digits, or 19 bytes.
    EXPECT_EQ(server.request().toHex().toStdString(), "030000130ee000000000000100080003000000");
    // The missing server name below means something only if a client hello was recorded.
    ASSERT_FALSE(server.client_hello().isEmpty());
    EXPECT_EQ(test::server_name_indication(server.client_hello()), std::nullopt);
}

// The server simulator stands in for a real server: what it says it serves is what is fetched.
TEST_F(RdpCertificate, FetchesWhatTheServerSimulatorServes) {
    const char* bin_dir = std::getenv("HALVEX_BIN_DIR");
    // A null pointer must not reach the path constructor, so an unset variable becomes an empty
    // string and the test is skipped below.
    const std::filesystem::path sim =
        std::filesystem::path(bin_dir ? bin_dir : "") / "rdp-server-sim";
    if (!bin_dir || !std::filesystem::exists(sim)) {
        GTEST_SKIP() << "rdp-server-sim is not built";
    }
    const std::filesystem::path der_file = root_.path() / "served.der";
    QProcess process;
    process.start(QString::fromStdString(sim.string()),
                  {"--write-cert-der", QString::fromStdString(der_file.string())});
    ASSERT_TRUE(process.waitForStarted(5000));
    QByteArray line;
    // The line may arrive in pieces, so reading goes on until the newline. Five seconds without
    // output also end the loop, and the word count below then fails and shows what was read.
    while (!line.endsWith('\n') && process.waitForReadyRead(5000)) {
        line += process.readLine();
    }
    // The simulator announces itself in three words, the first being listening; the second is used
    // as the host and the third as the port.
    const QList<QByteArray> words = line.trimmed().split(' ');
    ASSERT_EQ(words.size(), 3) << line.toStdString();
    ASSERT_EQ(words[0], "listening");

    const ServerCertificate cert = fetch_certificate(words[1].toStdString(), words[2].toInt(), 5.0);

    // The file the simulator was told to write is the reference, so the expected values do not
    // come from the fetch under test.
    const QByteArray served = test::read_file(der_file);
    EXPECT_EQ(cert.der, std::vector<std::uint8_t>(served.begin(), served.end()));
    EXPECT_EQ(cert.sha256, QCryptographicHash::hash(served, QCryptographicHash::Sha256)
                               .toHex()
                               .toUpper()
                               .toStdString());
    // Qt's own decoder as the second opinion on the display fields.
    const QSslCertificate reference(served, QSsl::Der);
    const QDateTime expiry = reference.expiryDate().toUTC();
    EXPECT_EQ(cert.subject,
              reference.subjectInfo(QSslCertificate::CommonName).value(0).toStdString());
    EXPECT_EQ(cert.issuer,
              reference.issuerInfo(QSslCertificate::CommonName).value(0).toStdString());
    // Rebuilds the expected text from Qt's date: 5 June 2040 at noon becomes "Jun  5 12:00:00 2040
    // GMT". The C locale keeps the month name English on any machine.
    EXPECT_EQ(cert.not_after,
              QString("%1 %2 %3 %4 GMT")
                  .arg(QLocale::c().monthName(expiry.date().month(), QLocale::ShortFormat))
                  .arg(expiry.date().day(), 2, 10, QChar(' '))
                  .arg(expiry.time().toString("hh:mm:ss"))
                  .arg(expiry.date().year())
                  .toStdString());

    // The cert command makes the simulator print the fingerprint it serves, and quit ends it, so
    // that the wait below can finish.
    process.write("cert\nquit\n");
    process.closeWriteChannel();
    ASSERT_TRUE(process.waitForFinished(5000));
    EXPECT_NE(
        process.readAllStandardOutput().indexOf("cert " + QByteArray::fromStdString(cert.sha256)),
        -1);
}

// The same server sees the name when a client does send it, so the check above can fail.
TEST_F(RdpCertificate, TestServerSeesTheServerNameOfAnOrdinaryClient) {
    TlsTestServer server(serving("server_chain.pem", "server.key"));
    QSslSocket client;
    // The certificate comes from a test CA that the machine does not know, so verification would
    // end the handshake.
    client.setPeerVerifyMode(QSslSocket::VerifyNone);
    client.connectToHost("localhost", server.port());
    ASSERT_TRUE(client.waitForConnected(5000));
    // Nineteen bytes, as many as in the request that fetch_certificate sends, take the place of a
    // real negotiation request.
    client.write(QByteArray(19, '\0'));
    ASSERT_TRUE(client.waitForBytesWritten(5000));
    ASSERT_TRUE(client.waitForReadyRead(5000));
    // The plain reply has to be read away before encryption starts, because it is not part of the
    // TLS exchange.
    client.readAll();
    client.startClientEncryption();
    ASSERT_TRUE(client.waitForEncrypted(5000)) << client.errorString().toStdString();
    EXPECT_EQ(test::server_name_indication(server.client_hello()), "localhost");
}

TEST_F(RdpCertificate, SelfSignedWithoutCommonNameStillFetches) {
    TlsTestServer server(serving("nocn.pem", "nocn.key"));
    // No time limit is passed here, so the call also exercises the default one.
    const ServerCertificate cert = fetch_certificate("127.0.0.1", server.port());
    EXPECT_EQ(cert.sha256, NOCN_SHA256);
    // A question mark stands in for a missing common name; the fetch itself succeeds and the other
    // fields are filled as usual.
    EXPECT_EQ(cert.subject, "?");
    EXPECT_EQ(cert.issuer, "?");
    EXPECT_EQ(cert.not_after, "Dec 31 23:59:59 2039 GMT");
}

TEST_F(RdpCertificate, RepliesOtherThanANegotiationResponseAreRefused) {
    struct Case {
        const char* name;
        std::optional<QByteArray> reply;
    };
    // No reply at all makes the server close the connection, which must give the same kind of
    // error as a wrong answer.
    const Case cases[] = {
        {"negotiation failure", test::negotiation_failure()},
        {"closed without a word", std::nullopt},
        {"garbage", QByteArray("HTTP/1.1 400 Bad Request\r\n\r\n")},
        {"too short", test::negotiation_response().left(18)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TlsTestServer server({c.reply, {}, {}, false, {}});
        // The error quotes the received bytes in hex. For the server that closes without a word
        // nothing was received, so the message ends in "(response )".
        const std::string hex = c.reply ? c.reply->toHex().toStdString() : "";
        EXPECT_EQ(what_of([&] { fetch_certificate("127.0.0.1", server.port(), 5.0); }),
                  "server did not accept TLS negotiation (response " + hex + ")");
    }
}

TEST_F(RdpCertificate, NetworkFailuresCarryTheSocketsText) {
    // A port nobody listens on: bound once, then released.
    quint16 closed_port = 0;
    {
        // The inner scope destroys the listener, after which connections to its port are refused.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closed_port = probe.serverPort();
    }
    EXPECT_EQ(what_of([&] { fetch_certificate("127.0.0.1", closed_port, 5.0); }),
              "Connection refused");
    // The resolver's answer: "not found", or a temporary failure where there is no DNS at all.
    EXPECT_THAT(
        what_of([] { fetch_certificate("no-such-host.invalid", 3389, 5.0); }),
        ::testing::AnyOf(::testing::Eq("Host not found"), ::testing::HasSubstr("name resolution")));

    // This server takes the connection but neither answers nor closes it, so the fetch can end by
    // its 0.2 second limit alone.
    TlsTestServer silent({std::nullopt, {}, {}, true, {}});
    EXPECT_EQ(what_of([&] { fetch_certificate("127.0.0.1", silent.port(), 0.2); }),
              "Network operation timed out");

    // The negotiation succeeds but no TLS follows: the TLS layer's own words.
    TlsTestServer no_tls({test::negotiation_response(), {}, {}, false, {}});
    // The wording belongs to the TLS library, so the test checks just that something was raised
    // and that it is not the negotiation's refusal.
    const std::string tls_error =
        what_of([&] { fetch_certificate("127.0.0.1", no_tls.port(), 5.0); });
    EXPECT_NE(tls_error, "(nothing raised)");
    EXPECT_EQ(tls_error.find("did not accept"), std::string::npos) << tls_error;
}

// With an application, as in both programs: a cancel (the user quits) ends a fetch at whatever
// step it hangs, and the time limit holds for the whole fetch.
TEST_F(RdpCertificate, ACancelEndsAHangingFetchAtAnyStep) {
    // The application refers to argc and argv for as long as it lives, so they are declared before
    // it.
    int argc = 1;
    char name[] = "test_rdp_certificate";
    char* argv[] = {name, nullptr};
    const QCoreApplication application(argc, argv);
    const test::BlackholePort never_connects;
    TlsTestServer never_replies({std::nullopt, {}, {}, true, {}});
    // The two ports hang a fetch at different steps: the first before the connection is made, the
    // second while it waits for the negotiation reply.
    const struct {
        const char* step;
        int port;
    } cases[] = {{"connect", never_connects.port()}, {"reply", never_replies.port()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        // Each round needs a new flag, because the one from the round before is already set.
        auto cancel = std::make_shared<StopFlag>();
        std::promise<std::string> outcome;
        auto answer = outcome.get_future();
        // The thread uses this round's locals by reference, so it is joined before the round ends.
        std::thread worker([&] {
            // The limit of 120 seconds outlasts the 20 seconds waited below, so an answer in that
            // time is due to the cancel. what_of keeps the exception from leaving the thread,
            // which would end the program.
            outcome.set_value(
                what_of([&] { fetch_certificate("127.0.0.1", c.port, 120.0, cancel); }));
        });
        // Still no outcome after half a second: the fetch is hanging at the step under test when
        // the flag is set.
        EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
        cancel->set();
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        worker.join();
        EXPECT_EQ(answer.get(), "operation cancelled");
    }
    // Without a cancel the same hanging connect ends by the limit, with a different message.
    EXPECT_EQ(what_of([&] { fetch_certificate("127.0.0.1", never_connects.port(), 0.3); }),
              "Network operation timed out");
}

// Ports run from 1 to 65535 and the limit must be above zero. The exception type differs from that
// of network failures, so a caller can tell a wrong argument from an unreachable server.
TEST_F(RdpCertificate, ArgumentsOutsideTheirRangeAreRejected) {
    EXPECT_THROW(fetch_certificate("127.0.0.1", 0), std::invalid_argument);
    EXPECT_THROW(fetch_certificate("127.0.0.1", 65536), std::invalid_argument);
    EXPECT_THROW(fetch_certificate("127.0.0.1", 3389, 0.0), std::invalid_argument);
}

TEST(DescribeCertificate, DecodesBothTimeFormsAndFallsBackWhenUndecodable) {
    // The CA expires after 2049, so its notAfter is a GeneralizedTime.
    const ServerCertificate ca = describe_certificate(der_of("ca.pem"));
    EXPECT_EQ(ca.sha256, CA_SHA256);
    EXPECT_EQ(ca.sha1, CA_SHA1);
    EXPECT_EQ(ca.subject, "Halvex Test CA");
    EXPECT_EQ(ca.issuer, "Halvex Test CA");
    EXPECT_EQ(ca.not_after, "Nov 21 05:29:21 2126 GMT");

    // SHA-256("abc") from FIPS 180-2.
    const ServerCertificate junk = describe_certificate({'a', 'b', 'c'});
    EXPECT_EQ(junk.sha256, "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
    EXPECT_EQ(junk.sha1, "A9993E364706816ABA3E25717850C26C9CD0D89D");
    EXPECT_EQ(junk.der, (std::vector<std::uint8_t>{'a', 'b', 'c'}));
    EXPECT_EQ(junk.subject, "?");
    EXPECT_EQ(junk.issuer, "?");
    EXPECT_EQ(junk.not_after, "");

    auto truncated = der_of("server_chain.pem");
    // Half a certificate starts like a valid one but announces more data than follows, and it must
    // give the same fallbacks instead of reading past the end.
    truncated.resize(truncated.size() / 2);
    const ServerCertificate cut = describe_certificate(truncated);
    EXPECT_EQ(cut.subject, "?");
    EXPECT_EQ(cut.issuer, "?");
    EXPECT_EQ(cut.not_after, "");
}

TEST_F(RdpCertificate, TrustChangeAndUntrust) {
    const ServerCertificate old_cert = describe_certificate(der_of("nocn.pem"));
    const ServerCertificate new_cert = describe_certificate(der_of("server_chain.pem"));

    // Without a certificate to compare there is no verdict, which differs from a certificate that
    // was seen but has no stored hash.
    EXPECT_EQ(trust_state("srv01", std::nullopt), TrustState::UNKNOWN);
    EXPECT_EQ(trust_state("srv01", old_cert), TrustState::NOT_TRUSTED);
    // Untrusting a server never trusted is quiet.
    EXPECT_NO_THROW(untrust("srv01"));

    trust("srv01", old_cert);
    // What is stored and read back is the SHA-1 value, not the SHA-256 one that ServerCertificate
    // also carries.
    EXPECT_EQ(stored_hash("srv01"), old_cert.sha1);
    EXPECT_EQ(trust_state("srv01", old_cert), TrustState::TRUSTED);
    // Stored as the client stores it: the 20 thumbprint bytes, REG_BINARY.
    const auto key = platform::reg_open_key(SERVER_KEY, platform::RegAccess::READ);
    const auto value = platform::reg_query_value(key.value(), "CertHash").value();
    EXPECT_EQ(value.type, platform::REG_TYPE_BINARY);
    // The 40 hex digits of the thumbprint make 20 bytes.
    EXPECT_EQ(value.data.size(), 20u);

    // The server renews its certificate.
    EXPECT_EQ(trust_state("srv01", new_cert), TrustState::CHANGED);
    trust("srv01", new_cert);
    EXPECT_EQ(trust_state("srv01", new_cert), TrustState::TRUSTED);
    // Trust is kept per host, so the same certificate under another name is still not trusted.
    EXPECT_EQ(trust_state("srv02", new_cert), TrustState::NOT_TRUSTED);

    untrust("srv01");
    EXPECT_EQ(stored_hash("srv01"), std::nullopt);
    EXPECT_EQ(trust_state("srv01", new_cert), TrustState::NOT_TRUSTED);
    // A second untrust meets a key whose value is already gone and must be as quiet as the first
    // call for an unknown host.
    EXPECT_NO_THROW(untrust("srv01"));
    // The key itself stays.
    EXPECT_TRUE(platform::reg_open_key(SERVER_KEY, platform::RegAccess::READ).ok());

    ServerCertificate bad = new_cert;
    bad.sha1 = "XYZ";
    // The first bad value has the wrong length; the second has the right 40 characters but no hex
    // digits. Checking one property alone would let one of them through.
    EXPECT_THROW(trust("srv01", bad), std::invalid_argument);
    bad.sha1 = std::string(40, 'G');
    EXPECT_THROW(trust("srv01", bad), std::invalid_argument);
}

// Reads two hex digits per byte, so "00AB10" gives 00, AB and 10. A single digit left at the end
// is ignored, and empty text gives no bytes.
std::vector<std::uint8_t> bytes_of_hex(const std::string& hex) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// The client compares the SHA-1 thumbprint: a value is read by its length. The 32 SHA-256 bytes
// an earlier version wrote leave the client asking, so they read as not trusted, and trusting
// replaces them.
TEST_F(RdpCertificate, AStoredValueIsReadByItsLength) {
    const ServerCertificate cert = describe_certificate(der_of("server_chain.pem"));
    const ServerCertificate other = describe_certificate(der_of("nocn.pem"));
    // The key is created by hand because trust, which writes a SHA-1 thumbprint, could not plant
    // the other lengths.
    const auto key = platform::reg_create_key(SERVER_KEY, platform::RegAccess::READ_WRITE);
    // Twenty bytes are compared with the certificate, giving trusted or changed. Any other length
    // here, 32 bytes or 3, gives not trusted even when the bytes are the certificate's own
    // SHA-256.
    const struct {
        const char* what;
        std::string stored_hex;
        TrustState expected;
    } cases[] = {
        {"the client's own thumbprint", SERVER_SHA1, TrustState::TRUSTED},
        {"another certificate's thumbprint", other.sha1, TrustState::CHANGED},
        {"this certificate's SHA-256", SERVER_SHA256, TrustState::NOT_TRUSTED},
        {"another certificate's SHA-256", other.sha256, TrustState::NOT_TRUSTED},
        {"neither length", "00AB10", TrustState::NOT_TRUSTED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(platform::reg_set_value(key.value(), "CertHash",
                                          platform::RegValue::binary(bytes_of_hex(c.stored_hex))),
                  0u);
        // stored_hash returns what is there whatever its length; the length matters to
        // trust_state.
        EXPECT_EQ(stored_hash("srv01"), c.stored_hex);
        EXPECT_EQ(trust_state("srv01", cert), c.expected);
    }

    // The loop left the three-byte value behind, so the SHA-256 is put back to show that trust
    // replaces it.
    ASSERT_EQ(platform::reg_set_value(key.value(), "CertHash",
                                      platform::RegValue::binary(bytes_of_hex(SERVER_SHA256))),
              0u);
    trust("srv01", cert);
    EXPECT_EQ(stored_hash("srv01"), SERVER_SHA1);
    EXPECT_EQ(trust_state("srv01", cert), TrustState::TRUSTED);
}

TEST_F(RdpCertificate, OnlyANonEmptyBinaryValueCountsAsAStoredHash) {
    const auto key = platform::reg_create_key(SERVER_KEY, platform::RegAccess::READ_WRITE);
    const ServerCertificate cert = describe_certificate(der_of("server_chain.pem"));
    // The first value is a real fingerprint but stored as text, so its type alone rules it out.
    // The second has the right type and no bytes.
    const struct {
        const char* name;
        platform::RegValue value;
    } cases[] = {
        {"text", platform::RegValue::text(cert.sha256)},
        {"empty binary", platform::RegValue::binary({})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(platform::reg_set_value(key.value(), "CertHash", c.value), 0u);
        EXPECT_EQ(stored_hash("srv01"), std::nullopt);
        // A value that does not count must act like a missing one and must not be reported as
        // changed.
        EXPECT_EQ(trust_state("srv01", cert), TrustState::NOT_TRUSTED);
    }
    // A short binary value does count as stored. Its text is upper case and keeps the leading zero
    // byte: 0x00, 0xab, 0x10 reads as "00AB10".
    ASSERT_EQ(platform::reg_set_value(key.value(), "CertHash",
                                      platform::RegValue::binary({0x00, 0xab, 0x10})),
              0u);
    EXPECT_EQ(stored_hash("srv01"), "00AB10");
}

TEST(RegistryHost, PortAppearsOnlyWhenNotTheDefault) {
    EXPECT_EQ(registry_host("srv01", 3389), "srv01");
    EXPECT_EQ(registry_host("srv01", 3390), "srv01:3390");
    // Blanks around the host are removed before the port is added, so that typing them does not
    // lead to a second key for the same server.
    EXPECT_EQ(registry_host("  10.0.0.5 ", 3390), "10.0.0.5:3390");
}

TEST(TrustStateText, IsTheMembersName) {
    EXPECT_EQ(to_text(TrustState::TRUSTED), "TRUSTED");
    EXPECT_EQ(to_text(TrustState::NOT_TRUSTED), "NOT_TRUSTED");
    EXPECT_EQ(to_text(TrustState::CHANGED), "CHANGED");
    EXPECT_EQ(to_text(TrustState::UNKNOWN), "UNKNOWN");
}

} // namespace
} // namespace halvex::rdp_certificate
