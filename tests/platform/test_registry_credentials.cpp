#include "platform/credentials.hpp"
#include "platform/registry.hpp"
#include "platform/standin/hooks.hpp"
#include "standin_root.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace halvex::platform {
namespace {

const std::string SERVERS = "Software\\Microsoft\\Terminal Server Client\\Servers";

class Registry : public ::testing::Test {
protected:
    test::StandinRoot root;
};

// The order matters: creating srv01 also creates SERVERS, so the check for a missing key has to
// come before it.
TEST_F(Registry, MissingKeyAndValueAnswerFileNotFound) {
    EXPECT_EQ(reg_open_key(SERVERS, RegAccess::READ).error(), win_error::FILE_NOT_FOUND);
    auto key = reg_create_key(SERVERS + "\\srv01", RegAccess::READ_WRITE);
    ASSERT_TRUE(key.ok());
    // The key exists by now, so the same code that meant a missing key above means a missing value
    // here.
    EXPECT_EQ(reg_query_value(key.value(), "CertHash").error(), win_error::FILE_NOT_FOUND);
    EXPECT_EQ(reg_delete_value(key.value(), "CertHash"), win_error::FILE_NOT_FOUND);
    // Creating a key creates its parents.
    EXPECT_TRUE(reg_open_key(SERVERS, RegAccess::READ).ok());
    // Case is ignored in the parents that were created implicitly, and the empty path opens as
    // well.
    EXPECT_TRUE(reg_open_key("software\\MICROSOFT", RegAccess::READ).ok());
    EXPECT_TRUE(reg_open_key("", RegAccess::READ).ok());
}

TEST_F(Registry, ValuesRoundTripAndIgnoreCase) {
    auto key = reg_create_key(SERVERS + "\\srv01:3390", RegAccess::READ_WRITE);
    // The zero byte comes first on purpose: storage that treated the data as a C string would
    // bring back nothing.
    const RegValue hash = RegValue::binary({0x00, 0xAB, 0xFF, 0x10});
    EXPECT_EQ(reg_set_value(key.value(), "CertHash", hash), win_error::SUCCESS);
    const auto reopened = reg_open_key(SERVERS + "\\SRV01:3390", RegAccess::READ);
    ASSERT_TRUE(reopened.ok());
    EXPECT_EQ(reg_query_value(reopened.value(), "certhash").value(), hash);

    // Setting an existing name replaces the type along with the data: CertHash turns from binary
    // into text. The quotes, backslashes and space must come back unchanged.
    EXPECT_EQ(
        reg_set_value(key.value(), "CertHash", RegValue::text("\"C:\\a b\\x.exe\" --minimized")),
        win_error::SUCCESS);
    const auto replaced = reg_query_value(key.value(), "CertHash").value();
    EXPECT_EQ(replaced.type, REG_TYPE_SZ);
    EXPECT_EQ(replaced.as_text(), "\"C:\\a b\\x.exe\" --minimized");

    // A value of zero bytes is still a value: the query succeeds with empty data and does not
    // answer FILE_NOT_FOUND.
    EXPECT_EQ(reg_set_value(key.value(), "Empty", RegValue::binary({})), win_error::SUCCESS);
    EXPECT_TRUE(reg_query_value(key.value(), "Empty").value().data.empty());

    EXPECT_EQ(reg_delete_value(key.value(), "CERTHASH"), win_error::SUCCESS);
    EXPECT_EQ(reg_query_value(key.value(), "CertHash").error(), win_error::FILE_NOT_FOUND);
    // The key stays.
    EXPECT_TRUE(reg_open_key(SERVERS + "\\srv01:3390", RegAccess::READ).ok());
}

// Rights belong to the handle, not to the key: one key is opened twice, and each handle is refused
// what it was not opened for.
TEST_F(Registry, AccessRightsOfTheHandleHold) {
    ASSERT_TRUE(reg_create_key("Software\\Halvex", RegAccess::WRITE).ok());
    const auto reader = reg_open_key("Software\\Halvex", RegAccess::READ);
    EXPECT_EQ(reg_set_value(reader.value(), "x", RegValue::text("1")), win_error::ACCESS_DENIED);
    EXPECT_EQ(reg_delete_value(reader.value(), "x"), win_error::ACCESS_DENIED);
    const auto writer = reg_open_key("Software\\Halvex", RegAccess::WRITE);
    // The value "x" was never stored, so ACCESS_DENIED instead of FILE_NOT_FOUND shows that the
    // missing right takes precedence over the missing value.
    EXPECT_EQ(reg_query_value(writer.value(), "x").error(), win_error::ACCESS_DENIED);
}

// Leading, trailing and doubled backslashes are malformed alike, but the code depends on the call:
// creating answers INVALID_PARAMETER, opening answers FILE_NOT_FOUND.
TEST_F(Registry, MalformedPathsAreRejected) {
    for (const std::string path : {"\\Software", "Software\\", "Software\\\\Run"}) {
        EXPECT_EQ(reg_create_key(path, RegAccess::READ).error(), win_error::INVALID_PARAMETER)
            << path;
        EXPECT_EQ(reg_open_key(path, RegAccess::READ).error(), win_error::FILE_NOT_FOUND) << path;
    }
}

// A credential is found by target and type together. The target ignores case, while the same
// target under another type is NOT_FOUND.
TEST_F(Registry, CredentialsAnswerFoundNotFoundOrError) {
    EXPECT_EQ(cred_read("TERMSRV/srv01", CREDENTIAL_TYPE_DOMAIN_PASSWORD), win_error::NOT_FOUND);
    standin::add_credential("TERMSRV/srv01", CREDENTIAL_TYPE_DOMAIN_PASSWORD);
    EXPECT_EQ(cred_read("TERMSRV/srv01", CREDENTIAL_TYPE_DOMAIN_PASSWORD), win_error::SUCCESS);
    EXPECT_EQ(cred_read("termsrv/SRV01", CREDENTIAL_TYPE_DOMAIN_PASSWORD), win_error::SUCCESS);
    EXPECT_EQ(cred_read("TERMSRV/srv01", CREDENTIAL_TYPE_GENERIC), win_error::NOT_FOUND);
    EXPECT_EQ(cred_read("TERMSRV/srv02", CREDENTIAL_TYPE_DOMAIN_PASSWORD), win_error::NOT_FOUND);
    standin::remove_credential("TERMSRV/srv01", CREDENTIAL_TYPE_DOMAIN_PASSWORD);
    EXPECT_EQ(cred_read("TERMSRV/srv01", CREDENTIAL_TYPE_DOMAIN_PASSWORD), win_error::NOT_FOUND);
}

// Another program holding the database exclusively: the calls answer an error that reads as
// neither "found" nor "missing" once the busy timeout runs out.
TEST_F(Registry, LockedDatabaseIsNeitherFoundNorMissing) {
    // The key has to exist before the lock is taken; otherwise FILE_NOT_FOUND would be a truthful
    // answer further down.
    ASSERT_TRUE(reg_create_key("Software\\Halvex", RegAccess::WRITE).ok());
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open((root.path() / "standin.db").c_str(), &holder), SQLITE_OK);
    // BEGIN EXCLUSIVE takes the lock at once, where a plain BEGIN would wait for the first access
    // to the database.
    ASSERT_EQ(sqlite3_exec(holder, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE;", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    const auto credential = cred_read("TERMSRV/srv01", CREDENTIAL_TYPE_DOMAIN_PASSWORD);
    EXPECT_NE(credential, win_error::SUCCESS);
    EXPECT_NE(credential, win_error::NOT_FOUND);
    const auto key = reg_open_key("Software\\Halvex", RegAccess::READ);
    EXPECT_FALSE(key.ok());
    EXPECT_NE(key.error(), win_error::FILE_NOT_FOUND);
    // In exclusive locking mode the end of the transaction does not release the file lock. Closing
    // the connection does, so both steps must precede the last read.
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    EXPECT_EQ(cred_read("TERMSRV/srv01", CREDENTIAL_TYPE_DOMAIN_PASSWORD), win_error::NOT_FOUND);
}

// A folder cannot exist below a regular file, so this root can be neither opened nor created.
// SystemRoot is process-wide, hence the unset at the end.
TEST(StandinRoot, UnusableRootIsNeitherFoundNorMissing) {
    test::TempDir dir;
    std::ofstream(dir.path() / "file") << "x";
    ::setenv("SystemRoot", (dir.path() / "file" / "Windows").c_str(), 1);
    const auto credential = cred_read("TERMSRV/srv01", CREDENTIAL_TYPE_DOMAIN_PASSWORD);
    EXPECT_NE(credential, win_error::SUCCESS);
    EXPECT_NE(credential, win_error::NOT_FOUND);
    const auto key = reg_open_key("Software", RegAccess::READ);
    EXPECT_FALSE(key.ok());
    EXPECT_NE(key.error(), win_error::FILE_NOT_FOUND);
    EXPECT_FALSE(reg_create_key("Software", RegAccess::WRITE).ok());
    ::unsetenv("SystemRoot");
}

} // namespace
} // namespace halvex::platform
