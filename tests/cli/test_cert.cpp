// `halvex cert` against the server simulator, in-process.
#include "adapters/rdp_certificate.hpp"
#include "cli_test_support.hpp"
#include "platform/registry.hpp"
#include "simulators.hpp"

#include <cstdio>
#include <gmock/gmock.h>

namespace halvex::cli {
namespace {

using ::testing::MatchesRegex;

// The simulator's certificate's SHA-1 thumbprint, the value the Remote Desktop client stores.
std::string served_thumbprint() {
    // The expected value comes from running the simulator program, not from the command output
    // being checked.
    const std::string command =
        (test::bin_dir() / "rdp-server-sim").string() + " --print-cert-sha1";
    FILE* pipe = ::popen(command.c_str(), "r");
    char line[128] = {};
    // The order matters: fgets must not be called on a null pipe. A failed start or an empty reply
    // ends as an empty string, which callers catch by requiring 40 characters.
    const bool read = pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr;
    if (pipe != nullptr) {
        ::pclose(pipe);
    }
    std::string text = read ? line : "";
    // fgets keeps the newline, which would make the 40 digits 41 characters.
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

std::string server_key(const std::string& key_name) {
    return std::string(rdp_certificate::SERVERS_KEY) + "\\" + key_name;
}

// "CertHash" exactly as stored: its type and bytes; absent when there is none.
std::optional<platform::RegValue> cert_hash_value(const std::string& key_name) {
    // A missing key and a key without the value both come back as nullopt, so callers cannot tell
    // them apart.
    const auto key = platform::reg_open_key(server_key(key_name), platform::RegAccess::READ);
    if (!key) {
        return std::nullopt;
    }
    auto value = platform::reg_query_value(key.value(), "CertHash");
    return value ? std::optional(value.value()) : std::nullopt;
}

// Writes "CertHash" as the client does: REG_BINARY holding the digest's bytes.
void store_digest(const std::string& key_name, const std::string& hex) {
    std::vector<std::uint8_t> bytes;
    // Two digits make one byte, for example "3F" becomes 63. A 40-digit thumbprint gives 20 bytes
    // and a 64-digit SHA-256 gives 32; an odd last digit would be dropped.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    const auto key =
        platform::reg_create_key(server_key(key_name), platform::RegAccess::READ_WRITE);
    // A fatal assertion here leaves only this helper; the calling test goes on.
    ASSERT_EQ(platform::reg_set_value(key.value(), "CertHash", platform::RegValue::binary(bytes)),
              0u);
}

// GoogleTest builds a new fixture for each test, so each gets its own simulator. It is constructed
// before SetUp() sets the environment variables, and tests must ask it for its port.
class Cert : public test::CliFixture {
protected:
    // Blank lines inside the text are kept, but the final newline adds no empty entry. Empty text
    // gives an empty vector, so callers check the exit code before they take back().
    std::vector<std::string> lines_of(const std::string& text) {
        std::istringstream in(text);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    test::ServerSim server;
};

TEST_F(Cert, ShowsPinsAndUnpinsThePresentedCertificate) {
    // Drops the first five characters of the reply; the rest must be the 64 hex digits of a
    // SHA-256.
    const std::string served = server.command("cert").substr(5);
    ASSERT_EQ(served.size(), 64u);
    const std::string port = std::to_string(server.port());
    const std::string key = rdp_certificate::registry_host("127.0.0.1", server.port());
    ASSERT_EQ(key, "127.0.0.1:" + port);

    const std::string thumbprint = served_thumbprint();
    ASSERT_EQ(thumbprint.size(), 40u);

    auto r = run({"cert", "--host", "127.0.0.1", "--port", port});
    ASSERT_EQ(r.code, 0) << r.err;
    auto lines = lines_of(r.out);
    // Fatal, because the checks below index the lines by position.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "subject     : halvex-sim-server");
    EXPECT_EQ(lines[1], "issuer      : halvex-sim-server");
    // Only the shape of the date is checked. A one-digit day is padded with a space, hence [ 0-9]
    // for its first character.
    EXPECT_THAT(lines[2], MatchesRegex("expires     : [A-Z][a-z][a-z] [ 0-9][0-9] "
                                       "[0-9][0-9]:[0-9][0-9]:[0-9][0-9] [0-9]{4} GMT"));
    EXPECT_EQ(lines[3], "sha256      : " + served);
    EXPECT_EQ(lines[4], "thumbprint  : " + thumbprint);
    EXPECT_EQ(lines[5], "trust       : NOT_TRUSTED");
    // Showing a certificate must not pin it.
    EXPECT_FALSE(rdp_certificate::stored_hash(key));

    // Pinned where and as the client reads it: the 20 bytes of the thumbprint.
    r = run({"cert", "--host", "127.0.0.1", "--port", port, "--trust"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(lines_of(r.out).back(), "trust       : TRUSTED");
    // Reads the raw registry value, because stored_hash returns only digits and would not show the
    // type or the byte count.
    const auto pinned = cert_hash_value(key);
    ASSERT_TRUE(pinned);
    EXPECT_EQ(pinned->type, platform::REG_TYPE_BINARY);
    EXPECT_EQ(pinned->data.size(), 20u);
    EXPECT_EQ(rdp_certificate::stored_hash(key), thumbprint);

    r = run({"cert", "--host", "127.0.0.1", "--port", port, "--untrust"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(lines_of(r.out).back(), "trust       : NOT_TRUSTED");
    EXPECT_FALSE(rdp_certificate::stored_hash(key));
}

TEST_F(Cert, HostAndPortComeFromTheConfiguration) {
    write_config("127.0.0.1", server.port());
    // A pin of another certificate reads as changed.
    rdp_certificate::ServerCertificate other;
    // Digests of the right length that differ from the server's: the 40 digits stand for 20 bytes
    // of 0xAA. A well-formed pin that does not match gives CHANGED, not NOT_TRUSTED.
    other.sha256 = std::string(64, 'A');
    other.sha1 = std::string(40, 'A');
    rdp_certificate::trust("127.0.0.1:" + std::to_string(server.port()), other);

    const auto r = run({"cert"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(lines_of(r.out).back(), "trust       : CHANGED");
}

// The names are the server's own bytes: line breaks, terminal escapes, C1 and bidirectional
// controls in them are shown as escapes and cannot rewrite or fake a printed line.
TEST_F(Cert, ControlCharactersInTheNamesArePrintedAsEscapes) {
    const std::filesystem::path data = HALVEX_CLI_TEST_DATA;
    // A second simulator with its own certificate and key; the fixture's server takes no part in
    // this test.
    test::ServerSim hostile({"--cert", (data / "control_names.pem").string(), "--key",
                             (data / "control_names.key").string()});
    const std::string served = hostile.command("cert").substr(5);

    const auto r = run({"cert", "--host", "127.0.0.1", "--port", std::to_string(hostile.port())});
    ASSERT_EQ(r.code, 0) << r.err;
    const auto lines = lines_of(r.out);
    // The subject holds a line break followed by a fake trust line; printed raw, it would add a
    // seventh line.
    ASSERT_EQ(lines.size(), 6u) << r.out;
    // A doubled backslash in the literal is one printed backslash, so the carriage return appears
    // as the four characters \x0D.
    EXPECT_EQ(lines[0], "subject     : srv\\x0D\\x0Atrust       : TRUSTED\\x1B[2K\\x1B]0;t\\x07");
    // Printable non-ASCII text is kept: U+00C2 stays as it is, while U+202E and U+009B around it
    // become four-digit escapes.
    EXPECT_EQ(lines[1], "issuer      : CA\\u202Egnp.exe\u00c2\\u009B31m\\x7F");
    EXPECT_EQ(lines[3], "sha256      : " + served);
    EXPECT_EQ(lines[5], "trust       : NOT_TRUSTED");
    for (const auto& line : lines) {
        for (const char c : line) {
            // char may be signed, and then a UTF-8 byte such as 0xC3 would be negative and fail
            // the >= 0x20 test.
            const auto byte = static_cast<unsigned char>(c);
            EXPECT_TRUE(byte >= 0x20 && byte != 0x7F) << line;
        }
        // These sequences consist of bytes above 0x7F, which pass the loop above, so they are
        // searched for whole.
        EXPECT_EQ(line.find("\xc2\x9b"), std::string::npos) << line;     // C1 escape introducer
        EXPECT_EQ(line.find("\xe2\x80\xae"), std::string::npos) << line; // right-to-left override
    }
}

// What the client itself wrote on "don't ask me again" (the thumbprint) reads as trusted; the
// SHA-256 an earlier version wrote is not honoured by the client, so it reads as not trusted
// and --trust replaces it.
TEST_F(Cert, AStoredValueIsReadAsTheClientReadsIt) {
    const std::string served = server.command("cert").substr(5);
    const std::string thumbprint = served_thumbprint();
    ASSERT_EQ(thumbprint.size(), 40u);
    const std::string port = std::to_string(server.port());
    const std::string key = rdp_certificate::registry_host("127.0.0.1", server.port());
    const std::vector<std::string> show{"cert", "--host", "127.0.0.1", "--port", port};

    store_digest(key, thumbprint);
    auto r = run(show);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(lines_of(r.out).back(), "trust       : TRUSTED");

    // Overwrites the same value with the server's true SHA-256. Even a correct digest of 32 bytes
    // is no pin, and it reads as NOT_TRUSTED rather than CHANGED.
    store_digest(key, served);
    r = run(show);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(lines_of(r.out).back(), "trust       : NOT_TRUSTED");

    auto trusting = show;
    trusting.push_back("--trust");
    r = run(trusting);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(lines_of(r.out).back(), "trust       : TRUSTED");
    const auto pinned = cert_hash_value(key);
    ASSERT_TRUE(pinned);
    // 20 bytes instead of the former 32 show that the old value was replaced.
    EXPECT_EQ(pinned->data.size(), 20u);
    EXPECT_EQ(rdp_certificate::stored_hash(key), thumbprint);
}

TEST_F(Cert, FailuresEndWithCode1) {
    // Nothing is expected to listen on port 1, so no certificate arrives and --trust must store
    // nothing.
    auto r = run({"cert", "--host", "127.0.0.1", "--port", "1", "--trust"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err, "");
    EXPECT_FALSE(rdp_certificate::stored_hash("127.0.0.1:1"));

    r = run({"cert"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "profile.host is required\n");
}

} // namespace
} // namespace halvex::cli
