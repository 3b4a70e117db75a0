// rdp-server-sim: a loopback stand-in for a Remote Desktop server, driven by commands on its
// standard input (see --help).
#include "server.hpp"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QMetaObject>
#include <QSslSocket>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

namespace {

constexpr const char* HELP = R"(Usage: rdp-server-sim [options]

A loopback server that the client simulator (mstsc.exe) logs on to. It answers an X.224
Connection Request with a Connection Confirm selecting TLS, then a TLS handshake presenting
its self-signed certificate.

Options:
  --host ADDRESS           address to listen on (default 127.0.0.1)
  --port N                 port to listen on; 0 picks a free one (default 0)
  --refuse                 start refusing logons
  --cert FILE --key FILE   PEM certificate and key to serve (default: the built-in test pair)
  --print-cert-sha256      print the SHA-256 of the certificate's DER bytes and exit
  --print-cert-sha1        print the SHA-1 of the certificate's DER bytes (its thumbprint)
                           and exit
  --write-cert-der FILE    write the certificate's DER bytes to FILE and go on
  --help                   this text

Once listening it prints "listening <address> <port>". Commands, one per line on standard
input, each answered by one line on standard output:
  accept    accept logons ("ok accept")
  refuse    refuse logons: the client logs reason 2055 ("ok refuse")
  drop      abort every open connection ("ok drop <count>")
  stop      stop listening; open connections stay ("ok stop")
  start     listen again on the same port ("ok start" or "error start")
  status    "status listening=<0|1> mode=<accept|refuse> sessions=<n> port=<port>"
  cert      "cert <SHA-256 of the DER, upper-case hex>"
  quit      end ("ok quit")
End of input ends the server as well.
)";

// Returns empty bytes if the file cannot be opened. main does not test for that: empty input
// parses to a null certificate or key, and one check there catches it.
QByteArray read_all(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

void reply(const std::string& line) {
    // std::endl flushes each reply; a program reading this output through a pipe would otherwise
    // wait for an answer still in the buffer.
    std::cout << line << std::endl;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QString host = "127.0.0.1";
    quint16 port = 0;
    bool refuse = false;
    std::optional<QCryptographicHash::Algorithm> print_hash;
    QString cert_path = ":/server_sim/test-cert.pem";
    QString key_path = ":/server_sim/test-key.pem";
    QString der_path;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        const bool has_value = i + 1 < args.size();
        if (a == "--help" || a == "-h") {
            std::fputs(HELP, stdout);
            return 0;
        } else if (a == "--host" && has_value) {
            host = args[++i];
        } else if (a == "--port" && has_value) {
            bool ok = false;
            port = static_cast<quint16>(args[++i].toUInt(&ok));
            if (!ok) {
                std::fputs("--port needs a number\n", stderr);
                return 2;
            }
        } else if (a == "--refuse") {
            refuse = true;
        } else if (a == "--cert" && has_value) {
            cert_path = args[++i];
        } else if (a == "--key" && has_value) {
            key_path = args[++i];
        } else if (a == "--print-cert-sha256") {
            print_hash = QCryptographicHash::Sha256;
        } else if (a == "--print-cert-sha1") {
            print_hash = QCryptographicHash::Sha1;
        } else if (a == "--write-cert-der" && has_value) {
            der_path = args[++i];
        } else {
            std::fprintf(stderr, "unknown option %s (see --help)\n", qPrintable(a));
            return 2;
        }
    }

    const QSslCertificate certificate(read_all(cert_path), QSsl::Pem);
    const QSslKey key(read_all(key_path), QSsl::Rsa, QSsl::Pem);
    if (certificate.isNull() || key.isNull()) {
        std::fputs("cannot read the certificate or the key\n", stderr);
        return 1;
    }
    const QByteArray der = certificate.toDer();
    const std::string hash =
        QCryptographicHash::hash(der, QCryptographicHash::Sha256).toHex().toUpper().toStdString();
    if (print_hash) {
        reply(QCryptographicHash::hash(der, *print_hash).toHex().toUpper().toStdString());
        return 0;
    }
    if (!der_path.isEmpty()) {
        QFile out(der_path);
        if (!out.open(QIODevice::WriteOnly) || out.write(der) != der.size()) {
            std::fputs("cannot write the certificate\n", stderr);
            return 1;
        }
    }
    if (!QSslSocket::supportsSsl()) {
        std::fputs("TLS is not available\n", stderr);
        return 1;
    }

    halvex::sim::RdpServer server(certificate, key);
    server.set_refuse_logon(refuse);
    if (!server.start(QHostAddress(host), port)) {
        std::fprintf(stderr, "cannot listen: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    reply("listening " + host.toStdString() + " " + std::to_string(server.port()));

    auto handle = [&](const std::string& command) {
        if (command == "accept" || command == "refuse") {
            server.set_refuse_logon(command == "refuse");
            reply("ok " + command);
        } else if (command == "drop") {
            const int count = server.session_count();
            server.drop_all();
            reply("ok drop " + std::to_string(count));
        } else if (command == "stop") {
            server.stop();
            reply("ok stop");
        } else if (command == "start") {
            reply(server.start(server.address(), server.port()) ? "ok start" : "error start");
        } else if (command == "status") {
            reply(std::string("status listening=") + (server.isListening() ? "1" : "0") +
                  " mode=" + (server.refuses_logon() ? "refuse" : "accept") +
                  " sessions=" + std::to_string(server.session_count()) +
                  " port=" + std::to_string(server.port()));
        } else if (command == "cert") {
            reply("cert " + hash);
        } else if (command == "quit") {
            reply("ok quit");
            QCoreApplication::quit();
        } else if (!command.empty()) {
            reply("error unknown command " + command);
        }
    };

    // Standard input is read on its own thread; each command runs on the server's thread.
    std::atomic<bool> reader_done = false;
    std::thread reader([&server, &handle, &reader_done] {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            QMetaObject::invokeMethod(
                &server, [&handle, line] { handle(line); }, Qt::BlockingQueuedConnection);
            if (line == "quit") {
                reader_done = true;
                return;
            }
        }
        reader_done = true;
        QMetaObject::invokeMethod(
            &server, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    const int code = app.exec();
    if (!reader_done) {
        // The reader is still blocked on input: end without unwinding under its feet.
        std::fflush(stdout);
        std::_Exit(code);
    }
    reader.join();
    return code;
}
