// What the certificate fetch and the client simulator rely on from the server simulator.
#include "simulators.hpp"
#include "temp_dir.hpp"

#include <QCryptographicHash>
#include <QFile>
#include <QSslSocket>
#include <QTcpSocket>
#include <cstdio>
#include <gtest/gtest.h>

namespace halvex::test {
namespace {

const QByteArray CONNECTION_REQUEST = QByteArray::fromHex("030000130ee000000000000100080003000000");

// A file that cannot be opened gives the same empty array as an empty file, so a caller has to
// check for emptiness before relying on the bytes.
QByteArray read_file(const std::filesystem::path& path) {
    QFile file(QString::fromStdString(path.string()));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Upper-case hex, 64 digits for any input. The tests compare it as text with the simulator's
// answer, so the case matters.
std::string sha256(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256)
        .toHex()
        .toUpper()
        .toStdString();
}

TEST(ServerSim, PresentsItsCertificateAfterSelectingTls) {
    TempDir dir;
    const auto der_path = dir.path() / "cert.der";
    ServerSim server({"--write-cert-der", der_path.string()});
    const QByteArray der = read_file(der_path);
    ASSERT_FALSE(der.isEmpty());
    EXPECT_EQ(server.command("cert"), "cert " + sha256(der));

    QSslSocket socket;
    socket.connectToHost("127.0.0.1", static_cast<quint16>(server.port()));
    ASSERT_TRUE(socket.waitForConnected(5000));
    socket.write(CONNECTION_REQUEST);
    QByteArray confirm;
    // TCP may deliver the reply in pieces, so they are gathered until 19 bytes are there. The 5
    // seconds apply to each wait, not to the whole loop.
    while (confirm.size() < 19 && socket.waitForReadyRead(5000)) {
        confirm += socket.readAll();
    }
    // Stops the test on a short reply, before the fixed offsets below are read. A longer one fails
    // too.
    ASSERT_EQ(confirm.size(), 19);
    // Where char is signed, 0xD0 would read as -48 and never equal 208, hence the cast.
    EXPECT_EQ(static_cast<unsigned char>(confirm[5]), 0xD0); // Connection Confirm
    EXPECT_EQ(confirm[11], 0x02);                            // negotiation response
    EXPECT_EQ(confirm[15], 0x01);                            // TLS selected

    // Chain and host name checks are off, so the handshake does not depend on what this machine
    // trusts. The comparison with the written DER file identifies the certificate instead.
    socket.setPeerVerifyMode(QSslSocket::VerifyNone);
    socket.startClientEncryption();
    ASSERT_TRUE(socket.waitForEncrypted(5000)) << socket.errorString().toStdString();
    EXPECT_EQ(socket.peerCertificate().toDer(), der);
}

TEST(ServerSim, PrintsTheSameHashItServes) {
    const std::string command = (bin_dir() / "rdp-server-sim").string() + " --print-cert-sha256";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[128] = {};
    ASSERT_NE(std::fgets(line, sizeof line, pipe), nullptr);
    ::pclose(pipe);
    ServerSim server;
    // Takes just the 64 hex digits, leaving out the line ending that fgets keeps.
    EXPECT_EQ("cert " + std::string(line, 64), server.command("cert"));
}

// The thumbprint, for the tests of what the Remote Desktop client stores.
TEST(ServerSim, PrintsTheThumbprintOfTheCertificateItServes) {
    TempDir dir;
    const auto der_path = dir.path() / "cert.der";
    ServerSim server({"--write-cert-der", der_path.string()});
    const std::string command = (bin_dir() / "rdp-server-sim").string() + " --print-cert-sha1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[128] = {};
    ASSERT_NE(std::fgets(line, sizeof line, pipe), nullptr);
    ::pclose(pipe);
    const std::string expected =
        QCryptographicHash::hash(read_file(der_path), QCryptographicHash::Sha1)
            .toHex()
            .toUpper()
            .toStdString();
    // The whole line is compared: 40 hex digits and the newline, with nothing before or between.
    EXPECT_EQ(std::string(line), expected + "\n");
}

TEST(ServerSim, SomethingOtherThanALogonIsHungUpOn) {
    ServerSim server;
    QTcpSocket socket;
    socket.connectToHost("127.0.0.1", static_cast<quint16>(server.port()));
    ASSERT_TRUE(socket.waitForConnected(5000));
    socket.write("GET / HTTP/1.0\r\n\r\n");
    socket.waitForBytesWritten(5000);
    // The hang-up may already have been noticed during the wait above, and waitForDisconnected
    // returns false on an unconnected socket, so the state is tested first.
    EXPECT_TRUE(socket.state() == QAbstractSocket::UnconnectedState ||
                socket.waitForDisconnected(5000));
    EXPECT_EQ(server.command("status").find("sessions=0") != std::string::npos, true);
    EXPECT_EQ(server.command("bogus"), "error unknown command bogus");
}

} // namespace
} // namespace halvex::test
