#include "adapters/rdp_certificate.hpp"
#include "platform/credentials.hpp"
#include "platform/registry.hpp"
#include "platform/standin/hooks.hpp"
#include "simulators.hpp"
#include "support/dashboard_test_support.hpp"
#include "support/gui_environment.hpp"
#include "tls_test_server.hpp"
#include "ui/named_child.hpp"
#include "ui/pages/connections_page.hpp"

#include <QCheckBox>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTcpServer>
#include <future>
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace halvex::ui {
namespace {

using rdp_certificate::ServerCertificate;

// Registered during static initialisation, so the one QApplication is there before a fixture
// builds its page.
const auto* const qt_environment = test::gui_environment();

// These texts are compared whole with the page's first certificate line, so a change of wording in
// the page needs the same change here.
const QString NOT_TRUSTED = QStringLiteral(
    "⚠ Chưa tin cậy — Remote Desktop sẽ hiện “The identity of the remote computer cannot be "
    "verified” và tự kết nối lại sẽ phải chờ bạn bấm.");
const QString TRUSTED =
    QStringLiteral("✔ Đã tin cậy — Remote Desktop sẽ không hiện cảnh báo chứng chỉ.");
const QString CHANGED = QStringLiteral(
    "⛔ Chứng chỉ máy chủ ĐÃ THAY ĐỔI so với lúc bạn tin cậy. Có thể do gia hạn hoặc bị can "
    "thiệp đường truyền. Hãy hỏi quản trị viên trước khi tin cậy lại.");
const QString DANGER_NOTE =
    QStringLiteral("⚠ Chứng chỉ này KHÁC với chứng chỉ bạn đã tin cậy trước đó. Chỉ đồng ý nếu "
                   "quản trị viên xác nhận máy chủ vừa đổi chứng chỉ.");
// A thumbprint that no served certificate has.
const std::string OTHER_HASH(40, 'A');

std::filesystem::path support_dir() {
    // The test's source folder, as Qt Test records it at build time.
    return platform::path_from_utf8(QT_TESTCASE_SOURCEDIR) / "support";
}

// A loopback port where nothing listens.
int closed_port() {
    // No port is named, so the system picks a free one, and closing the server gives it back.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    const int port = server.serverPort();
    server.close();
    return port;
}

// Whether a thread of this process carries the name (Linux: /proc/self/task/*/comm).
bool thread_named(const QString& name) {
    // Each entry is the id of one thread. comm ends with a newline, hence the trimming, and a
    // thread that ends between listing and opening is skipped because the open fails.
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && QString::fromUtf8(comm.readAll()).trimmed() == name) {
            return true;
        }
    }
    return false;
}

// Lets the tests that need this program be skipped where it was not built.
bool simulator_built() {
    return std::filesystem::exists(test::bin_dir() / "rdp-server-sim");
}

// The pinned hash as the Remote Desktop client reads it: REG_BINARY "CertHash" under the
// server's key.
std::optional<QByteArray> pinned_digest(const std::string& key_name) {
    const auto key = platform::reg_open_key(
        std::string(rdp_certificate::SERVERS_KEY) + "\\" + key_name, platform::RegAccess::READ);
    // A missing key, a missing value and a value of another type all come back as nullopt, so a
    // test can compare with nullopt to prove that no usable pin exists.
    if (!key.ok()) {
        return std::nullopt;
    }
    const auto value = platform::reg_query_value(key.value(), "CertHash");
    if (!value.ok() || value.value().type != platform::REG_TYPE_BINARY) {
        return std::nullopt;
    }
    const auto& data = value.value().data;
    // This constructor copies the bytes, which is needed because value dies on return.
    return QByteArray(reinterpret_cast<const char*>(data.data()),
                      static_cast<qsizetype>(data.size()));
}

// Only the SHA-1 is filled in. The pin then stands for a certificate trusted earlier, written by
// the same function as a real one.
void pin(const std::string& key_name, const std::string& sha1) {
    ServerCertificate other;
    other.sha1 = sha1;
    rdp_certificate::trust(key_name, other);
}

// Makes every registry value write of the stand-in fail from now on.
void refuse_registry_writes(const std::filesystem::path& database) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(platform::path_to_utf8(database).c_str(), &db), SQLITE_OK);
    // ABORT undoes only the statement that fired the trigger. Rows written earlier stay and can
    // still be read, so an old pin survives the refused write.
    const int rc = sqlite3_exec(db,
                                "CREATE TRIGGER refuse BEFORE INSERT ON registry_values "
                                "BEGIN SELECT RAISE(ABORT, 'access denied'); END;",
                                nullptr, nullptr, nullptr);
    // Closed before the assertion, which would otherwise return from the function with the
    // connection still open.
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK);
}

class ConnectionsPageTest : public ::testing::Test {
protected:
    // As the body of the fixture's destructor this runs while page and root still exist; the
    // members are destroyed only after it.
    ~ConnectionsPageTest() override {
        // No check may outlive the test's stand-in folder.
        EXPECT_TRUE(test::wait_until([this] { return page.checks_running() == 0; }));
    }

    // The caller chooses host and port; the aliases and the name are fixed so that tests can
    // compare them after loading.
    AppConfig config_for(const QString& host, int port) const {
        AppConfig config;
        config.profile.name = "Văn phòng";
        config.profile.host = host.toStdString();
        config.profile.port = port;
        config.profile.aliases = {"srv01", "srv01.corp"};
        config.settings.tick_interval_s = 3.0;
        return config;
    }

    // Loads the configuration and waits for the certificate check it starts.
    void load_and_check(const AppConfig& config) {
        // Connected before load, so the signal cannot be missed. A failed assertion leaves only
        // this helper, and the calling test goes on after it.
        QSignalSpy loaded(&page, &ConnectionsPage::_cert_loaded);
        page.load(config);
        ASSERT_TRUE(test::wait_until([&] { return loaded.count() == 1; }));
    }

    // A part of the page by its object name.
    template <class T> T* part(const char* name) const {
        return named_child<T>(page, QString::fromLatin1(name));
    }
    QLineEdit* edit(const char* name) const { return part<QLineEdit>(name); }
    QSpinBox* port_box() const { return part<QSpinBox>("profile-port"); }
    QCheckBox* trust_box() const { return part<QCheckBox>("trust-certificate"); }
    QPushButton* check_button() const { return part<QPushButton>("check-certificate"); }
    QPushButton* save_button() const { return part<QPushButton>("save-profile"); }

    QString cert_line() const { return part<QLabel>("certificate-line")->text(); }
    // The host is fixed and only the port is read from the page, so this fits tests that load
    // 127.0.0.1. It does not fit port 3389, which registry_host leaves out of the name.
    QString key_name() const { return QStringLiteral("127.0.0.1:%1").arg(port_box()->value()); }

    // Comes before page so that the page is built with SystemRoot already redirected and destroyed
    // before it is restored.
    test::StandinRoot root;
    ConnectionsPage page;
};

TEST_F(ConnectionsPageTest, SavingBuildsTheProfileFromTheFields) {
    QSignalSpy saved(&page, &ConnectionsPage::save_requested);
    save_button()->click();
    EXPECT_EQ(saved.count(), 0); // nothing loaded yet

    const AppConfig loaded = config_for(QStringLiteral("127.0.0.1"), closed_port());
    page.load(loaded);
    // Loading joins the aliases with a comma and a blank; saving splits them at the commas again.
    EXPECT_EQ(edit("profile-aliases")->text(), QStringLiteral("srv01, srv01.corp"));
    // A name of nothing but blanks is saved as "Default", whereas an empty host is refused.
    edit("profile-name")->setText(QStringLiteral("   "));
    edit("profile-host")->setText(QStringLiteral("  10.0.0.5 "));
    port_box()->setValue(3390);
    edit("profile-username")->setText(QStringLiteral(" CORP\\an "));
    // Splitting at the commas gives six pieces, three of them blank. Those are dropped and the
    // others trimmed, which leaves b1, b2 and b3.
    edit("profile-aliases")->setText(QStringLiteral(" b1 , ,b2,,  b3 ,"));
    edit("profile-rdp-file")->setText(QStringLiteral(" C:\\rdp\\office.rdp "));
    part<QCheckBox>("profile-monitoring")->setChecked(false);
    part<QCheckBox>("profile-auto-reconnect")->setChecked(false);
    save_button()->click();

    ASSERT_EQ(saved.count(), 1);
    // The signal's only compared argument is the finished profile, taken from the first emission.
    const auto profile = saved.at(0).at(0).value<ConnectionProfile>();
    EXPECT_EQ(profile.name, "Default");
    EXPECT_EQ(profile.host, "10.0.0.5");
    EXPECT_EQ(profile.port, 3390);
    EXPECT_EQ(profile.username, "CORP\\an");
    EXPECT_EQ(profile.aliases, (std::vector<std::string>{"b1", "b2", "b3"}));
    EXPECT_EQ(profile.rdp_file, "C:\\rdp\\office.rdp");
    EXPECT_FALSE(profile.monitoring_enabled);
    EXPECT_FALSE(profile.auto_reconnect);
    // The page shows what the owner announces, not what it asked for.
    EXPECT_EQ(page.profile(), loaded.profile);
}

TEST_F(ConnectionsPageTest, AnInvalidProfileIsExplainedAndNotSaved) {
    const AppConfig loaded = config_for(QStringLiteral("127.0.0.1"), closed_port());
    page.load(loaded);
    QSignalSpy saved(&page, &ConnectionsPage::save_requested);
    // Blanks are trimmed away first, so this counts as a missing host and the save stops at
    // validation.
    edit("profile-host")->setText(QStringLiteral("   "));
    test::DialogAnswerer answer(false);
    save_button()->click();
    EXPECT_EQ(saved.count(), 0);
    ASSERT_EQ(answer.seen().size(), 1u);
    EXPECT_EQ(answer.seen()[0].title, QStringLiteral("Cấu hình chưa hợp lệ"));
    EXPECT_TRUE(answer.seen()[0].shows(QStringLiteral("Chưa lưu được cấu hình")));
    EXPECT_TRUE(answer.seen()[0].shows(QStringLiteral("profile.host is required")));
    // The failed save must leave the profile held by the page as it was loaded.
    EXPECT_EQ(page.profile(), loaded.profile);
}

TEST(RegistryHostName, PortAppearsOnlyWhenNotTheDefault) {
    // Both cases are needed: 3389 gives the bare name, while 3390 is appended after the blanks
    // around the host are cut.
    EXPECT_EQ(registry_host(QStringLiteral("srv01"), 3389), QStringLiteral("srv01"));
    EXPECT_EQ(registry_host(QStringLiteral(" srv01 "), 3390), QStringLiteral("srv01:3390"));
}

TEST_F(ConnectionsPageTest, CredentialLineLooksUpTheBareHost) {
    page.load(config_for(QStringLiteral("127.0.0.1"), closed_port()));
    EXPECT_TRUE(
        part<QLabel>("credential-line")->text().startsWith(QStringLiteral("⚠ Chưa lưu mật khẩu")));

    // The target names the host without a port. It must still be found below, where the profile
    // uses 3390.
    platform::standin::add_credential("TERMSRV/127.0.0.1",
                                      platform::CREDENTIAL_TYPE_DOMAIN_PASSWORD);
    page.load(config_for(QStringLiteral("127.0.0.1"), 3390));
    EXPECT_EQ(part<QLabel>("credential-line")->text(),
              QStringLiteral("✔ Đã có mật khẩu lưu trong Windows — kết nối lại sẽ tự đăng nhập, "
                             "không cần nhập."));

    // Without a host there is nothing to look up, so the line shows a dash instead of the warning
    // about a missing password.
    page.load(config_for(QString(), 3389));
    EXPECT_EQ(part<QLabel>("credential-line")->text(), QStringLiteral("Mật khẩu đã lưu: —"));
}

TEST_F(ConnectionsPageTest, TickingWithoutACertificateUnticksSilently) {
    test::DialogAnswerer answer(true);
    // No profile was loaded, so the page holds no certificate that could be trusted.
    trust_box()->click();
    // Gives anything the click left for the event loop a chance to run, so a question opened late
    // would be noticed as well.
    QApplication::processEvents();
    EXPECT_FALSE(trust_box()->isChecked());
    EXPECT_TRUE(answer.seen().empty());
}

TEST_F(ConnectionsPageTest, APortWhereNothingListensShowsTheErrorAndThePageStaysUsable) {
    // The connection is refused, so the check ends with an error instead of a certificate.
    load_and_check(config_for(QStringLiteral("127.0.0.1"), closed_port()));
    EXPECT_TRUE(cert_line().startsWith(QStringLiteral("Không đọc được chứng chỉ máy chủ (")));
    EXPECT_TRUE(cert_line().endsWith(QStringLiteral("). Hãy thử lại khi máy chủ truy cập được.")));
    // The two fixed parts come to about 75 characters, so a length above 90 needs a reason of some
    // 16 characters between them.
    EXPECT_GT(cert_line().size(), 90); // the failure's own text is inside the brackets
    EXPECT_TRUE(check_button()->isEnabled());
    EXPECT_FALSE(trust_box()->isEnabled());
    EXPECT_FALSE(trust_box()->isChecked());
    EXPECT_FALSE(page.certificate().has_value());

    // A failed certificate check must not stand in the way of saving the profile.
    QSignalSpy saved(&page, &ConnectionsPage::save_requested);
    save_button()->click();
    EXPECT_EQ(saved.count(), 1);
}

TEST_F(ConnectionsPageTest, AServerThatNeverAnswersDoesNotFreezeThePage) {
    // Accepted by the kernel, never answered.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    // Connected before load so that the end of the check is counted even if it comes early.
    QSignalSpy loaded(&page, &ConnectionsPage::_cert_loaded);
    page.load(config_for(QStringLiteral("127.0.0.1"), silent.serverPort()));
    // No events are processed between load and these lines, so the result cannot have been shown
    // yet and the busy state is what the page must display.
    EXPECT_EQ(cert_line(), QStringLiteral("Đang kiểm tra chứng chỉ của máy chủ…"));
    EXPECT_FALSE(check_button()->isEnabled());

    // The fetch runs on its own named thread.
    EXPECT_TRUE(test::wait_until([] { return thread_named("cert-check"); }, 2000));

    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, &timer, [&] { ++ticks; });
    // More than 20 ticks of 50 ms are required below, so the loop has to stay alive for about a
    // second of the wait.
    timer.start(50);
    ASSERT_TRUE(test::wait_until([&] { return loaded.count() == 1; }, 20000));
    // The event loop kept running while the fetch waited for its time-out.
    EXPECT_GT(ticks, 20);
    EXPECT_TRUE(cert_line().startsWith(QStringLiteral("Không đọc được chứng chỉ máy chủ (")));
    EXPECT_TRUE(check_button()->isEnabled());
}

class ConnectionsPageSimulatorTest : public ConnectionsPageTest {
protected:
    void SetUp() override {
        // Skipping in SetUp keeps the test body from running, so the bodies can start the
        // simulator without checking for it themselves.
        if (!simulator_built()) {
            GTEST_SKIP() << "rdp-server-sim is not built";
        }
    }
};

TEST_F(ConnectionsPageSimulatorTest, ChecksTheSimulatorsCertificateAndPinsItWhereTheClientReads) {
    test::TempDir dir;
    const auto der_file = dir.path() / "served.der";
    // The simulator writes the certificate it serves to this file, so the expected hashes are
    // computed here and not taken from the page under test.
    test::ServerSim server({"--write-cert-der", platform::path_to_utf8(der_file)});
    load_and_check(config_for(QStringLiteral("127.0.0.1"), server.port()));

    QFile der(QString::fromStdString(platform::path_to_utf8(der_file)));
    ASSERT_TRUE(der.open(QIODevice::ReadOnly));
    const QByteArray served = der.readAll();
    // Upper-case hex, the form in which the page shows the hash.
    const QString hash = QString::fromLatin1(
        QCryptographicHash::hash(served, QCryptographicHash::Sha256).toHex().toUpper());
    // What the client compares, and so what is written: the SHA-1 thumbprint.
    const QByteArray digest = QCryptographicHash::hash(served, QCryptographicHash::Sha1);
    const QString thumbprint = QString::fromLatin1(digest.toHex().toUpper());
    const QStringList lines = cert_line().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], NOT_TRUSTED);
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("Cấp cho: halvex-sim-server   ·   Cấp bởi: ")));
    EXPECT_EQ(lines[2], QStringLiteral("SHA-256: ") + hash);
    EXPECT_TRUE(trust_box()->isEnabled());
    EXPECT_FALSE(trust_box()->isChecked());

    test::DialogAnswerer answer(true);
    // click returns after the question was answered and acted on, so the results can be read
    // straight away.
    trust_box()->click();
    ASSERT_EQ(answer.seen().size(), 1u);
    const test::SeenDialog& asked = answer.seen()[0];
    EXPECT_EQ(asked.title, QStringLiteral("Tin cậy chứng chỉ máy chủ"));
    EXPECT_EQ(asked.ok_role, QStringLiteral("Primary"));
    EXPECT_TRUE(asked.shows(key_name()));
    // The 64 hex digits of the SHA-256 are shown as two lines of 32, and the 40 of the SHA-1 below
    // as two lines of 20.
    EXPECT_TRUE(asked.shows(hash.left(32) + QLatin1Char('\n') + hash.mid(32)));
    EXPECT_TRUE(asked.shows(thumbprint.left(20) + QLatin1Char('\n') + thumbprint.mid(20)));
    // Compared as the 20 raw bytes of the digest, not as its hex text.
    EXPECT_EQ(pinned_digest(key_name().toStdString()), digest);
    EXPECT_TRUE(trust_box()->isChecked());
    EXPECT_EQ(cert_line().split(QLatin1Char('\n')).at(0), TRUSTED);

    // Unticking removes the pin at once, without a question.
    test::DialogAnswerer none(true);
    trust_box()->click();
    EXPECT_TRUE(none.seen().empty());
    EXPECT_EQ(pinned_digest(key_name().toStdString()), std::nullopt);
    EXPECT_FALSE(trust_box()->isChecked());
    // The certificate from the earlier check is still held, so the state falls back to "not
    // trusted" without a new fetch.
    EXPECT_EQ(cert_line().split(QLatin1Char('\n')).at(0), NOT_TRUSTED);
}

TEST_F(ConnectionsPageSimulatorTest, AChangedCertificateAsksWithTheDangerLook) {
    test::ServerSim server;
    // The pin has to be there before the check, which compares it with what the server sends. The
    // key is built by hand because key_name() reads the port field, which load has yet to fill.
    pin(QStringLiteral("127.0.0.1:%1").arg(server.port()).toStdString(), OTHER_HASH);
    load_and_check(config_for(QStringLiteral("127.0.0.1"), server.port()));
    EXPECT_EQ(cert_line().split(QLatin1Char('\n')).at(0), CHANGED) << cert_line().toStdString();
    EXPECT_EQ(part<QLabel>("certificate-line")->styleSheet(), QStringLiteral("color: #b91c1c;"));
    EXPECT_FALSE(trust_box()->isChecked());

    {
        // Refused: the box unticks and the registry keeps the old pin.
        test::DialogAnswerer answer(false);
        // The surrounding block ends this answerer before the next one is made, so its refusal
        // cannot meet the second dialog.
        trust_box()->click();
        ASSERT_EQ(answer.seen().size(), 1u);
        EXPECT_EQ(answer.seen()[0].ok_role, QStringLiteral("Danger"));
        EXPECT_TRUE(answer.seen()[0].shows(DANGER_NOTE));
        EXPECT_FALSE(trust_box()->isChecked());
        // The stored value is still the one pin() wrote, so refusing changed nothing in the
        // registry.
        EXPECT_EQ(rdp_certificate::stored_hash(key_name().toStdString()), OTHER_HASH);
        EXPECT_EQ(cert_line().split(QLatin1Char('\n')).at(0), CHANGED);
    }

    test::DialogAnswerer answer(true);
    trust_box()->click();
    // The pin now equals the SHA-1 of the certificate just checked, so the old value was replaced
    // and not kept beside it.
    EXPECT_EQ(rdp_certificate::stored_hash(key_name().toStdString()), page.certificate()->sha1);
    EXPECT_TRUE(trust_box()->isChecked());
    EXPECT_EQ(cert_line().split(QLatin1Char('\n')).at(0), TRUSTED);
}

// The SHA-256 an earlier version wrote is no pin the client honours: it reads as not trusted,
// and "Tin cậy" asks the plain question and replaces it with the thumbprint.
TEST_F(ConnectionsPageSimulatorTest, AnEarlierSha256PinReadsAsNotTrustedAndIsReplaced) {
    test::TempDir dir;
    const auto der_file = dir.path() / "served.der";
    test::ServerSim server({"--write-cert-der", platform::path_to_utf8(der_file)});
    QFile der(QString::fromStdString(platform::path_to_utf8(der_file)));
    ASSERT_TRUE(der.open(QIODevice::ReadOnly));
    const QByteArray served = der.readAll();
    // This digest has 32 bytes, where a SHA-1 pin under the same value name has 20.
    const QByteArray sha256 = QCryptographicHash::hash(served, QCryptographicHash::Sha256);
    const std::string key = QStringLiteral("127.0.0.1:%1").arg(server.port()).toStdString();
    {
        // The block ends the key object's life before the page reads the same key.
        const auto server_key =
            platform::reg_create_key(std::string(rdp_certificate::SERVERS_KEY) + "\\" + key,
                                     platform::RegAccess::READ_WRITE);
        ASSERT_EQ(
            platform::reg_set_value(server_key.value(), "CertHash",
                                    platform::RegValue::binary({sha256.begin(), sha256.end()})),
            0u);
    }
    load_and_check(config_for(QStringLiteral("127.0.0.1"), server.port()));
    EXPECT_EQ(cert_line().split(QLatin1Char('\n')).at(0), NOT_TRUSTED) << cert_line().toStdString();
    // Differs from the #b91c1c of a changed certificate: the old value must not raise that alarm.
    EXPECT_EQ(part<QLabel>("certificate-line")->styleSheet(), QStringLiteral("color: #b45309;"));
    EXPECT_FALSE(trust_box()->isChecked());

    test::DialogAnswerer answer(true);
    trust_box()->click();
    ASSERT_EQ(answer.seen().size(), 1u);
    // The plain question is expected although a CertHash value exists, because that value does not
    // count as an earlier pin.
    EXPECT_EQ(answer.seen()[0].ok_role, QStringLiteral("Primary"));
    EXPECT_FALSE(answer.seen()[0].shows(DANGER_NOTE));
    // The same value now holds the SHA-1, so trusting overwrote the 32 bytes written above.
    EXPECT_EQ(pinned_digest(key), QCryptographicHash::hash(served, QCryptographicHash::Sha1));
    EXPECT_TRUE(trust_box()->isChecked());
    EXPECT_EQ(cert_line().split(QLatin1Char('\n')).at(0), TRUSTED);
}

TEST_F(ConnectionsPageSimulatorTest, ARegistryFailureWhileTrustingIsShownAndThePageRedrawn) {
    test::ServerSim server;
    pin(QStringLiteral("127.0.0.1:%1").arg(server.port()).toStdString(), OTHER_HASH);
    load_and_check(config_for(QStringLiteral("127.0.0.1"), server.port()));
    // Must follow pin(), which writes to the registry itself and would be refused too.
    refuse_registry_writes(root.database());

    // The first answer accepts the question and so leads to the refused write; the second closes
    // the notice that reports it.
    test::DialogAnswerer answers({true, true});
    trust_box()->click();
    ASSERT_EQ(answers.seen().size(), 2u);
    const test::SeenDialog& notice = answers.seen()[1];
    EXPECT_FALSE(notice.had_cancel);
    EXPECT_TRUE(notice.shows(QStringLiteral("Chưa ghi được tin cậy chứng chỉ")));
    // What the registry really holds: still the old pin, so still the changed state.
    EXPECT_EQ(rdp_certificate::stored_hash(key_name().toStdString()), OTHER_HASH);
    EXPECT_FALSE(trust_box()->isChecked());
    EXPECT_TRUE(trust_box()->isEnabled());
    EXPECT_EQ(cert_line().split(QLatin1Char('\n')).at(0), CHANGED);
}

TEST_F(ConnectionsPageSimulatorTest, CertificateNamesAreShownLiterally) {
    const auto dir = support_dir();
    // This certificate carries markup and control characters in its names, for both the subject
    // and the issuer.
    test::ServerSim server({"--cert", platform::path_to_utf8(dir / "dashboard_markup_cn.pem"),
                            "--key", platform::path_to_utf8(dir / "dashboard_markup_cn.key")});
    load_and_check(config_for(QStringLiteral("127.0.0.1"), server.port()));
    // The doubled backslashes make \x0A and \x1B visible text: a newline and an escape character
    // in the name must be spelled out, and the b tags must not turn the text bold.
    const QString name = QStringLiteral("<b>x</b>\\x0A\\x1B[31mred");
    EXPECT_EQ(part<QLabel>("certificate-line")->textFormat(), Qt::PlainText);
    EXPECT_TRUE(cert_line().contains(QStringLiteral("Cấp cho: ") + name +
                                     QStringLiteral("   ·   Cấp bởi: ") + name));

    test::DialogAnswerer answer(false);
    trust_box()->click();
    ASSERT_EQ(answer.seen().size(), 1u);
    EXPECT_EQ(answer.seen()[0].plain_labels.count(name), 2); // issued to, issued by
}

// Two loopback certificate servers serving different certificates.
const std::string A_SHA256 = "AB54499D892CAA94BB168BAF7270521D4D176419B284020F73B81C0C177481BD";
// These values belong to the certificate files served in the tests below, so replacing such a file
// means updating its hashes here.
const std::string B_SHA256 = "F4899985E8586B376732AB99E9DA537270CB928C583C84392D83F3403EA91F27";
const std::string B_SHA1 = "1E8E04DC6B359FF5E9A2D7FB584B4255D1F4D189";

// With release given, the server's answer waits until the matching promise is set; left out, the
// server answers without waiting.
test::TlsServerBehaviour serving(const std::filesystem::path& dir, const std::string& chain,
                                 const std::string& key, std::shared_future<void> release = {}) {
    return {test::negotiation_response(), test::read_file(dir / chain), test::read_file(dir / key),
            false, std::move(release)};
}

// A's answer is held back until B's was shown: it is neither shown under B nor trustable, and
// what the confirmation shows (server and hash) is exactly what the registry receives.
TEST_F(ConnectionsPageTest, ASlowAnswerForAnotherServerIsNeitherShownNorTrusted) {
    // Declared before the server that waits on its future, so it is destroyed after that server.
    std::promise<void> answer_a;
    test::TlsTestServer a(serving(test::test_data_dir(), "server_chain.pem", "server.key",
                                  answer_a.get_future().share()));
    test::TlsTestServer b(serving(test::test_data_dir(), "nocn.pem", "nocn.key"));
    const QString key_a = QStringLiteral("127.0.0.1:%1").arg(a.port());
    const QString key_b = QStringLiteral("127.0.0.1:%1").arg(b.port());

    QSignalSpy loaded(&page, &ConnectionsPage::_cert_loaded);
    page.load(config_for(QStringLiteral("127.0.0.1"), a.port()));
    // A's check is under way and cannot finish, because its answer is still held back.
    ASSERT_EQ(page.checks_running(), 1);
    port_box()->setValue(b.port());
    // The edited port frees the page for a second check while the first one is still running.
    check_button()->click();
    // Only B can answer at this point, so the single signal is B's.
    ASSERT_TRUE(test::wait_until([&] { return loaded.count() == 1; }));
    EXPECT_EQ(page.certificate_server(), key_b);
    EXPECT_TRUE(cert_line().endsWith(QString::fromStdString("SHA-256: " + B_SHA256)));

    answer_a.set_value();
    // The count includes A's superseded check, so zero means that A has answered as well.
    ASSERT_TRUE(test::wait_until([&] { return page.checks_running() == 0; }));
    // Delivers what may still be queued; without it a wrongly reported answer from A could arrive
    // after the count is read.
    QApplication::processEvents();
    EXPECT_EQ(loaded.count(), 1) << "A's late answer was dropped";
    ASSERT_TRUE(page.certificate().has_value());
    EXPECT_EQ(page.certificate()->sha256, B_SHA256);
    EXPECT_FALSE(cert_line().contains(QString::fromStdString(A_SHA256)));
    EXPECT_TRUE(check_button()->isEnabled());

    test::DialogAnswerer answer(true);
    trust_box()->click();
    ASSERT_EQ(answer.seen().size(), 1u);
    const QString shown_hash = QString::fromStdString(B_SHA256);
    EXPECT_TRUE(answer.seen()[0].shows(key_b));
    EXPECT_TRUE(
        answer.seen()[0].shows(shown_hash.left(32) + QLatin1Char('\n') + shown_hash.mid(32)));
    // The pin is B's thumbprint under B's name, and A's name has none, so nothing of the first
    // check leaked into the write.
    EXPECT_EQ(rdp_certificate::stored_hash(key_b.toStdString()), B_SHA1);
    EXPECT_EQ(rdp_certificate::stored_hash(key_a.toStdString()), std::nullopt);
}

// Editing the server after a check: the box unticks and is disabled (the pin already written
// stays where it was), answers for the old server are dropped, and a check of the new server
// enables it again.
TEST_F(ConnectionsPageTest, EditingTheServerAfterACheckUnticksAndDisablesTheTrustBox) {
    test::TlsTestServer b(serving(test::test_data_dir(), "nocn.pem", "nocn.key"));
    load_and_check(config_for(QStringLiteral("127.0.0.1"), b.port()));
    {
        test::DialogAnswerer answer(true);
        trust_box()->click();
    }
    // Everything below relies on a trusted starting point, so the test stops here if pinning
    // failed.
    ASSERT_TRUE(trust_box()->isChecked());
    const std::string pinned_key = key_name().toStdString();

    // Created after the first check, so it counts from zero for the one started next.
    QSignalSpy loaded(&page, &ConnectionsPage::_cert_loaded);
    check_button()->click(); // still running when the host changes
    edit("profile-host")->setText(QStringLiteral("localhost"));
    EXPECT_FALSE(trust_box()->isChecked());
    EXPECT_FALSE(trust_box()->isEnabled());
    EXPECT_FALSE(page.certificate().has_value());
    EXPECT_EQ(cert_line(), QStringLiteral("Chưa kiểm tra chứng chỉ."));
    EXPECT_EQ(rdp_certificate::stored_hash(pinned_key), B_SHA1);
    {
        test::DialogAnswerer answer(true);
        // A click on a disabled box does nothing, so no question may open; accepting would
        // otherwise pin a certificate for the wrong name.
        trust_box()->click();
        EXPECT_TRUE(answer.seen().empty());
    }
    ASSERT_TRUE(test::wait_until([&] { return page.checks_running() == 0; }));
    // A result that was queued but not yet handled would be counted after this, so the zero below
    // is meaningful.
    QApplication::processEvents();
    EXPECT_EQ(loaded.count(), 0) << "the answer for 127.0.0.1 is not shown under localhost";
    EXPECT_FALSE(trust_box()->isEnabled());

    check_button()->click();
    ASSERT_TRUE(test::wait_until([&] { return loaded.count() == 1; }));
    EXPECT_EQ(page.certificate_server(), QStringLiteral("localhost:%1").arg(b.port()));
    EXPECT_TRUE(trust_box()->isEnabled());
    // The certificate is the one already pinned, yet the box stays clear because no pin exists
    // under the localhost name.
    EXPECT_FALSE(trust_box()->isChecked());
    EXPECT_EQ(cert_line().split(QLatin1Char('\n')).at(0), NOT_TRUSTED);
}

// A name holding a line separator followed by a fake hash line stays on its own line, in the
// certificate line and in the confirmation.
TEST_F(ConnectionsPageTest, ALineSeparatorInACertificateNameDrawsNoLine) {
    test::TlsTestServer server(
        serving(support_dir(), "line_separator_cn.pem", "line_separator_cn.key"));
    load_and_check(config_for(QStringLiteral("127.0.0.1"), server.port()));
    const QStringList lines = cert_line().split(QLatin1Char('\n'));
    // A newline let through from the name would add a fourth line, and the hash would no longer be
    // the third.
    ASSERT_EQ(lines.size(), 3) << cert_line().toStdString();
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("Cấp cho: rdp.corp")));
    // U+2028 and U+2029 also start a new line when Qt lays out text, and splitting at '\n' would
    // not reveal them.
    const auto breaks = [](const QString& text) {
        return text.contains(QChar(0x2028)) || text.contains(QChar(0x2029));
    };
    EXPECT_FALSE(breaks(cert_line())) << cert_line().toStdString();

    test::DialogAnswerer answer(false);
    trust_box()->click();
    ASSERT_EQ(answer.seen().size(), 1u);
    // Checks each plain-text label, so the names are covered wherever the dialog places them.
    for (const QString& label : answer.seen()[0].plain_labels) {
        EXPECT_FALSE(breaks(label)) << label.toStdString();
    }
}

TEST_F(ConnectionsPageTest, BrowsedPathIsShownWithBackslashes) {
    test::TempDir dir;
    const auto file = dir.path() / "office.rdp";
    // Creates the empty file, so the dialog is given a file that exists; the temporary QFile
    // closes it at the end of the statement.
    QFile(QString::fromStdString(platform::path_to_utf8(file))).open(QIODevice::WriteOnly);
    QTimer timer;
    // Types the name as a user would and accepts, on every tick until the dialog is gone:
    // selectFile leaves the name field alone while it has the focus, so a dialog that took the
    // focus before the first tick would stay open for ever.
    QObject::connect(&timer, &QTimer::timeout, &timer, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) {
            return;
        }
        const QString name = QString::fromStdString(platform::path_to_utf8(file));
        // Qt's own dialog has a name field with this object name; without one, selectFile is used
        // instead.
        if (auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
            field->setText(name);
        } else {
            dialog->selectFile(name);
        }
        // QFileDialog declares accept as protected, so it is reached through QDialog's member;
        // being virtual, it still runs the file dialog's version.
        QMetaObject::invokeMethod(dialog, &QDialog::accept);
    });
    timer.start(10);
    // Blocks until the file dialog is closed, so the timer above has to be running already.
    part<QPushButton>("browse-rdp-file")->click();
    QString expected = QString::fromStdString(platform::path_to_utf8(file));
    // Only the separators change: /tmp/x/office.rdp is expected as \tmp\x\office.rdp.
    expected.replace(QLatin1Char('/'), QLatin1Char('\\'));
    EXPECT_EQ(edit("profile-rdp-file")->text(), expected);
}

} // namespace
} // namespace halvex::ui
