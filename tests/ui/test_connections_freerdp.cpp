// The connections page's client family off Windows: what the FreeRDP choice shows and saves,
// and the check that its client program is installed.
#include "support/dashboard_test_support.hpp"
#include "support/gui_environment.hpp"
#include "ui/named_child.hpp"
#include "ui/pages/connections_page.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <cstdlib>
#include <gtest/gtest.h>

namespace halvex::ui {
namespace {

// Initialised before main, so the environment is registered before gtest runs the first test.
const auto* const qt_environment = test::gui_environment();

// Listening without naming a port lets the system pick a free one; after the close, a connection
// to that number finds no listener.
int closed_port() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    const int port = server.serverPort();
    server.close();
    return port;
}

// PATH set to one folder of the test's own while the object lives.
class SearchPath {
public:
    // The new PATH holds the temporary folder alone, so a FreeRDP installed on the machine cannot
    // change the result.
    SearchPath() : old_(std::getenv("PATH") ? std::getenv("PATH") : "") {
        ::setenv("PATH", platform::path_to_utf8(dir_.path()).c_str(), 1);
    }
    ~SearchPath() { ::setenv("PATH", old_.c_str(), 1); }
    SearchPath(const SearchPath&) = delete;
    SearchPath& operator=(const SearchPath&) = delete;

    // An executable file of that name in the folder.
    QString install(const char* name) const {
        const QString path = QString::fromStdString(platform::path_to_utf8(dir_.path() / name));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n");
        file.close();
        // Without the owner's execute bit a search for programs would pass over the file.
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

private:
    test::TempDir dir_;
    std::string old_;
};

class ConnectionsFreeRdpTest : public ::testing::Test {
protected:
    // This body runs before page and root are destroyed, so a check still under way can finish
    // while both exist.
    ~ConnectionsFreeRdpTest() override {
        EXPECT_TRUE(test::wait_until([this] { return page.checks_running() == 0; }));
    }

    // The profile points at a closed loopback port, so a check started by loading it reaches no
    // real server.
    AppConfig config(std::string_view client) const {
        AppConfig c;
        c.profile.host = "127.0.0.1";
        c.profile.port = closed_port();
        c.profile.username = "anna";
        c.profile.client = std::string(client);
        c.profile.freerdp_options = "/size:1280x800 +clipboard";
        return c;
    }

    template <class T> T* part(const char* name) const {
        return named_child<T>(page, QString::fromLatin1(name));
    }
    QComboBox* family() const { return part<QComboBox>("profile-client"); }
    // The items are found by their data, not their text. An unknown client gives index -1, which
    // clears the selection.
    void choose(std::string_view client) const {
        family()->setCurrentIndex(family()->findData(
            QString::fromUtf8(client.data(), static_cast<qsizetype>(client.size()))));
    }
    QString program_line() const { return part<QLabel>("client-program-line")->text(); }

    // Declared before page, so SystemRoot is redirected before the page is built and restored only
    // after it is gone.
    test::StandinRoot root;
    ConnectionsPage page;
};

TEST_F(ConnectionsFreeRdpTest, TheFamilyChoiceShowsItsOwnPartsAndIsSaved) {
    page.resize(900, 900);
    // isVisible is false for a child of a hidden window, so the page must be on screen before the
    // checks below mean anything.
    page.show();
    page.load(config(CLIENT_MSTSC));
    ASSERT_EQ(family()->count(), 2);
    EXPECT_EQ(family()->itemText(0), QStringLiteral("Windows Remote Desktop (mstsc)"));
    EXPECT_EQ(family()->itemText(1), QStringLiteral("FreeRDP (xfreerdp)"));

    struct Shown {
        std::string_view client;
        bool freerdp_parts;
    };
    // The last step goes back to the first family, which proves that the FreeRDP parts are hidden
    // again and not just hidden at the start.
    for (const Shown& expected :
         {Shown{CLIENT_MSTSC, false}, Shown{CLIENT_FREERDP, true}, Shown{CLIENT_MSTSC, false}}) {
        SCOPED_TRACE(std::string(expected.client));
        choose(expected.client);
        EXPECT_EQ(part<QLineEdit>("profile-freerdp-options")->isVisible(), expected.freerdp_parts);
        EXPECT_EQ(part<QLineEdit>("keyring-password")->isVisible(), expected.freerdp_parts);
        EXPECT_EQ(part<QPushButton>("forget-password")->isVisible(), expected.freerdp_parts);
        EXPECT_EQ(part<QLabel>("password-where")->isVisible(), expected.freerdp_parts);
        EXPECT_EQ(part<QLabel>("client-program-line")->isVisible(), expected.freerdp_parts);
        // Certificate trust is written where the Windows client reads it.
        EXPECT_EQ(part<QCheckBox>("trust-certificate")->isVisible(), !expected.freerdp_parts);
    }

    // Connected after the choices above, so the count below covers the save alone.
    QSignalSpy saved(&page, &ConnectionsPage::save_requested);
    choose(CLIENT_FREERDP);
    // The outer blanks are cut on saving, while the one between the two options stays.
    part<QLineEdit>("profile-freerdp-options")->setText(QStringLiteral("  /cert:tofu /sound  "));
    part<QPushButton>("save-profile")->click();
    ASSERT_EQ(saved.count(), 1);
    // First emission, first argument: the profile the page asks to have saved.
    const auto profile = saved.at(0).at(0).value<ConnectionProfile>();
    EXPECT_EQ(profile.client, CLIENT_FREERDP);
    EXPECT_EQ(profile.freerdp_options, "/cert:tofu /sound");

    // A FreeRDP profile comes back with its family and options on show.
    ConnectionsPage other;
    other.load(config(CLIENT_FREERDP));
    const auto* box = named_child<QComboBox>(other, QStringLiteral("profile-client"));
    EXPECT_EQ(box->currentData().toString(), QStringLiteral("freerdp"));
    EXPECT_EQ(named_child<QLineEdit>(other, QStringLiteral("profile-freerdp-options"))->text(),
              QStringLiteral("/size:1280x800 +clipboard"));
    // The fixture's destructor waits for its own page only, so this second page needs its own wait
    // before it goes out of scope.
    EXPECT_TRUE(test::wait_until([&] { return other.checks_running() == 0; }));
}

TEST_F(ConnectionsFreeRdpTest, SaysPlainlyWhetherTheClientProgramIsInstalled) {
    // Must exist before load, which already looks for the program and fills the line.
    const SearchPath path;
    page.load(config(CLIENT_FREERDP));
    EXPECT_EQ(program_line(),
              QStringLiteral("⚠ Chưa cài FreeRDP: không tìm thấy chương trình xfreerdp hay "
                             "xfreerdp3. Hãy cài gói freerdp2-x11 (hoặc freerdp3-x11), rồi mở "
                             "lại trang này."));

    // Installed meanwhile: the page looks again when it is shown.
    const QString v3 = path.install("xfreerdp3");
    page.show();
    EXPECT_EQ(program_line(), QStringLiteral("✔ Đã cài FreeRDP: ") + v3);

    // Both installed: xfreerdp is the one run.
    const QString v2 = path.install("xfreerdp");
    // The page is already on screen, so no show would trigger a new search; it has to be asked
    // for.
    page.refresh_client_program();
    EXPECT_EQ(program_line(), QStringLiteral("✔ Đã cài FreeRDP: ") + v2);

    // The Windows client has no program to look for here, so the line is emptied.
    choose(CLIENT_MSTSC);
    EXPECT_EQ(program_line(), QString());
}

} // namespace
} // namespace halvex::ui
