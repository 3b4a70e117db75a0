// The connections page keeps a FreeRDP password in a real desktop keyring (gnome-keyring on a
// private session bus), and nowhere else.
#include "adapters/keyring/keyring_store.hpp"
#include "adapters/saved_credential.hpp"
#include "logging/setup.hpp"
#include "support/dashboard_test_support.hpp"
#include "support/gui_environment.hpp"
#include "ui/named_child.hpp"
#include "ui/pages/connections_page.hpp"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

namespace halvex::ui {
namespace {

// Initialised at namespace scope, so the environment is asked for before gtest enters a test body
// that builds widgets.
const auto* const qt_environment = test::gui_environment();

// Both texts are compared whole with the label, so a change of wording on the page, down to the
// sign in front, must be made here too.
const QString SAVED = QStringLiteral(
    "✔ Đã có mật khẩu trong kho khóa của máy — FreeRDP sẽ tự đăng nhập khi kết nối lại.");
const QString NOT_SAVED =
    QStringLiteral("⚠ Chưa lưu mật khẩu cho tài khoản này — FreeRDP sẽ dừng ở màn hình đăng "
                   "nhập. Nhập mật khẩu bên dưới và bấm “Lưu vào kho khóa”.");

// Listening without a port number lets the system pick a free one. The number has to be read
// before close(), because a server that is not listening reports port 0.
int closed_port() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    const int port = server.serverPort();
    server.close();
    return port;
}

// Binary mode keeps the bytes as they are on disk, and a file that cannot be opened gives an empty
// string.
std::string read_all(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ConnectionsKeyringTest : public ::testing::Test {
protected:
    // The members, the page among them, are already built when this body runs. The user name holds
    // a single backslash at run time.
    ConnectionsKeyringTest() {
        setup_logging(data.path(), true);
        config.profile.host = "127.0.0.1";
        config.profile.port = closed_port();
        config.profile.username = "CONGTY\\anna";
        config.profile.client = std::string(CLIENT_FREERDP);
    }
    // The wait comes first, while the page is still alive, because members are destroyed only
    // after this body. Logging then ends before the data folder that holds the log is removed.
    ~ConnectionsKeyringTest() override {
        EXPECT_TRUE(test::wait_until([this] { return page.checks_running() == 0; }));
        shutdown_logging();
    }

    template <class T> T* part(const char* name) const {
        return named_child<T>(page, QString::fromLatin1(name));
    }
    QString credential_line() const { return part<QLabel>("credential-line")->text(); }
    QLineEdit* password() const { return part<QLineEdit>("keyring-password"); }
    QPushButton* forget() const { return part<QPushButton>("forget-password"); }
    // Asks a store of its own with the account in config, so the answer depends neither on the
    // page nor on the user name typed there.
    std::optional<std::string> kept() const {
        return freerdp::KeyringStore().password(config.profile.host, config.profile.port,
                                                config.profile.username);
    }

    test::TempDir data;
    test::StandinRoot root;
    AppConfig config;
    freerdp::KeyringStore keyring;
    ConnectionsPage page;
};

TEST_F(ConnectionsKeyringTest, StoresThePasswordInTheKeyringAndForgetsIt) {
    page.load(config);
    EXPECT_EQ(credential_line(), NOT_SAVED);
    EXPECT_FALSE(forget()->isEnabled());
    EXPECT_FALSE(part<QPushButton>("store-password")->isEnabled()); // nothing typed

    // Non-ASCII letters and a blank show that the text survives the way from the field into the
    // keyring and back.
    const std::string secret = "Mật-khẩu 1!";
    password()->setText(QString::fromStdString(secret));
    part<QPushButton>("store-password")->click();
    EXPECT_EQ(kept(), secret);
    EXPECT_EQ(password()->text(), QString()); // the keyring alone keeps it
    EXPECT_EQ(credential_line(), SAVED);
    EXPECT_TRUE(forget()->isEnabled());
    EXPECT_EQ(has_saved_credential(config.profile), true);

    // Another account on the same server has none.
    part<QLineEdit>("profile-username")->setText(QStringLiteral("bao"));
    // Editing the name is enough to refresh the line: it follows the field, not the profile that
    // was loaded.
    EXPECT_EQ(credential_line(), NOT_SAVED);
    part<QLineEdit>("profile-username")->setText(QStringLiteral("CONGTY\\anna"));
    EXPECT_EQ(credential_line(), SAVED);

    forget()->click();
    EXPECT_EQ(kept(), std::nullopt);
    EXPECT_EQ(credential_line(), NOT_SAVED);
    EXPECT_FALSE(forget()->isEnabled());
}

TEST_F(ConnectionsKeyringTest, APasswordTypedBeforeSavingIsKeptInTheKeyringAloneNotInFiles) {
    page.load(config);
    // The spy must be connected before the click, or the signal would go unrecorded.
    QSignalSpy saved(&page, &ConnectionsPage::save_requested);
    const std::string secret = "s3cret-typed-before-save";
    password()->setText(QString::fromStdString(secret));
    // The store button is not pressed here: saving the profile has to store the typed password by
    // itself.
    part<QPushButton>("save-profile")->click();
    ASSERT_EQ(saved.count(), 1);
    EXPECT_EQ(kept(), secret);
    EXPECT_EQ(credential_line(), SAVED);

    // What the owner writes, and the log, hold no trace of it.
    AppConfig written = config;
    // The signal's first argument is the profile as the page hands it over, put into a copy so
    // that config stays unchanged.
    written.profile = saved.at(0).at(0).value<ConnectionProfile>();
    const auto file = written.save(data.path() / "config.json");
    EXPECT_EQ(read_all(file).find(secret), std::string::npos);
    const std::string log = read_all(log_file_path(data.path()));
    // Finding this line first proves that the log was read and is up to date, which gives the
    // absence check below its meaning.
    EXPECT_NE(log.find("password saved in the keyring"), std::string::npos);
    EXPECT_EQ(log.find(secret), std::string::npos);
}

TEST_F(ConnectionsKeyringTest, TheWindowsClientsProfileIsNotAnsweredFromTheKeyring) {
    // Host, port and user are the same for both profiles below, so only the choice of client can
    // make the two answers differ.
    keyring.store(config.profile.host, config.profile.port, config.profile.username, "x");
    ConnectionProfile windows_client = config.profile;
    windows_client.client = std::string(CLIENT_MSTSC);
    // The Credential Manager's entry decides, and the stand-in holds none.
    EXPECT_EQ(has_saved_credential(windows_client), false);
    EXPECT_EQ(has_saved_credential(config.profile), true);
}

} // namespace
} // namespace halvex::ui
