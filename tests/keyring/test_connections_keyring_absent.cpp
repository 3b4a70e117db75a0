// The connections page with no Secret Service on the session bus: it cannot tell, and a
// password it could not store stays in its field.
#include "support/dashboard_test_support.hpp"
#include "support/gui_environment.hpp"
#include "ui/named_child.hpp"
#include "ui/pages/connections_page.hpp"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <gtest/gtest.h>

namespace halvex::ui {
namespace {

const auto* const qt_environment = test::gui_environment();

TEST(ConnectionsWithoutKeyring, CannotTellAndKeepsWhatItCouldNotStore) {
    test::StandinRoot root;
    ConnectionsPage page;
    AppConfig config;
    config.profile.host = "127.0.0.1";
    {
        // The inner scope destroys the server once its port is known, so nothing of this test
        // listens there when the page loads.
        QTcpServer server;
        server.listen(QHostAddress::LocalHost);
        config.profile.port = server.serverPort();
    }
    config.profile.username = "anna";
    config.profile.client = std::string(CLIENT_FREERDP);
    page.load(config);
    EXPECT_EQ(named_child<QLabel>(page, QStringLiteral("credential-line"))->text(),
              QStringLiteral("Mật khẩu đã lưu: không xác định được — không mở được kho khóa "
                             "của máy (Secret Service)."));

    auto* password = named_child<QLineEdit>(page, QStringLiteral("keyring-password"));
    password->setText(QStringLiteral("typed"));
    // It has to exist before the click, since seen() is checked as soon as click() returns.
    test::DialogAnswerer answer(true);
    named_child<QPushButton>(page, QStringLiteral("store-password"))->click();
    // Stops the test here when no dialog came up, because the next lines index the first entry.
    ASSERT_EQ(answer.seen().size(), 1u);
    EXPECT_EQ(answer.seen()[0].title, QStringLiteral("Kho khóa"));
    EXPECT_TRUE(answer.seen()[0].shows(QStringLiteral("Chưa lưu được mật khẩu")));
    // A successful store empties this field, so the unchanged text shows that the failure did not
    // cost the user the typing.
    EXPECT_EQ(password->text(), QStringLiteral("typed"));
    // The page is a local object: its running checks must end before it is destroyed at the
    // closing brace.
    EXPECT_TRUE(test::wait_until([&] { return page.checks_running() == 0; }));
}

} // namespace
} // namespace halvex::ui
