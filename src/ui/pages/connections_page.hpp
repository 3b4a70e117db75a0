#pragma once

#include "adapters/rdp_certificate.hpp"
#include "config.hpp"
#include "core/stop_flag.hpp"

#include <QString>
#include <QWidget>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

class QThread;

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace halvex::ui {

// The server's key name below the client's registry key of servers: the trimmed host alone for
// port 3389, else "host:port".
QString registry_host(const QString& host, int port);

// The "Kết nối" page: edits the monitored server's profile, tells whether Windows holds a saved
// password for it, and shows and changes whether the Remote Desktop client trusts the server's
// certificate. It keeps only the profile it shows and never writes the configuration: a valid
// edit goes out by save_requested, and the page shows the profile once the configuration's owner
// announces it (load).
//
// A certificate is shown, and can be trusted, only for the server it was fetched from: every
// check carries its server key name and a sequence number, and only the latest check's answer
// is shown, and only while the host and port fields still name that server. Editing either
// field unticks and disables the trust box until a check of the new server answers.
//
// Off Windows the page also offers the FreeRDP client family: it then checks that the client
// program is installed, edits the FreeRDP options, and saves the password of the account in the
// desktop's keyring itself (never in the configuration), with a button to forget it again.
// Windows builds offer the Windows client alone.
//
// The parts carry object names (listed in the constructor), by which the tests and the gallery
// find them.
class ConnectionsPage : public QWidget {
    Q_OBJECT
public:
    explicit ConnectionsPage(QWidget* parent = nullptr);
    // Cancels the checks still running and waits for their threads.
    ~ConnectionsPage() override;

    // Shows the configuration's profile: fills the fields, refreshes the credential line and,
    // when the server (host or port) is not the one whose certificate is shown or being
    // fetched, starts a certificate check. A profile equal to the one shown changes nothing, so
    // edits not yet saved stay.
    void load(const AppConfig& config);
    // Fetches the certificate of the host and port in the fields on a "cert-check" thread owned
    // by the page; the latest check's result is applied through _cert_loaded. Several checks
    // may be in flight at once.
    void check_certificate();
    // Looks again whether the FreeRDP client program is installed (also when the page is shown).
    void refresh_client_program();
    // Tells every running check to give up at once (the application is quitting); the page's
    // destructor waits for them.
    void cancel_checks();

    // The profile last shown; absent before the first load.
    [[nodiscard]] const std::optional<ConnectionProfile>& profile() const { return profile_; }
    [[nodiscard]] const std::optional<rdp_certificate::ServerCertificate>& certificate() const {
        return cert_;
    }
    // The server key name the shown certificate was fetched for; empty with none.
    [[nodiscard]] const QString& certificate_server() const { return cert_key_; }

    // Certificate checks started and not yet answered.
    [[nodiscard]] int checks_running() const { return static_cast<int>(checks_.size()); }

Q_SIGNALS:
    // The edited profile, validated; the page shows it once the owner announces it.
    void save_requested(const halvex::ConnectionProfile& profile);
    void open_rdp();
    // The latest certificate check answered for the server still in the fields: the
    // certificate, or none and the failure's text. Answers of older checks, or of a server no
    // longer in the fields, are dropped without this signal.
    void _cert_loaded(const std::optional<halvex::rdp_certificate::ServerCertificate>& cert,
                      const QString& error);

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct Check;

    void _browse();
    void _save();
    void _refresh_credential();
    // Shows the parts of the family chosen in the box, and the client program's line.
    void _show_family();
    [[nodiscard]] bool _freerdp_chosen() const;
    // The profile as the fields stand, without validation (the keyring's key, the check).
    [[nodiscard]] ConnectionProfile _edited_profile() const;
    // Saves the typed password in the keyring under the fields' host, port and user name; false
    // (after telling the user) when the keyring refused it.
    bool _store_password();
    void _forget_password();
    // A check's answer, on the GUI thread.
    void _on_check_done(std::uint64_t seq);
    void _apply_check(const std::optional<rdp_certificate::ServerCertificate>& cert,
                      const QString& error);
    // Redraws the line and the box for the kept certificate from the registry's state.
    void _show_certificate(const QString& error);
    // The host or port field changed.
    void _on_server_edited();
    void _on_trust_changed(bool ticked);
    void _set_trust_box(bool ticked, bool enabled);
    [[nodiscard]] QString _server_key() const;
    // The server whose certificate is shown, or being fetched by the latest check.
    [[nodiscard]] QString _certificate_view_key() const;

    std::optional<ConnectionProfile> profile_;
    std::optional<rdp_certificate::ServerCertificate> cert_;
    // The server key name `cert_` was fetched for.
    QString cert_key_;
    // Set while the page itself moves the trust box, so that the move is not a user's.
    bool updating_ = false;
    // Running checks by sequence number; the highest is the latest.
    std::map<std::uint64_t, std::unique_ptr<Check>> checks_;
    std::uint64_t next_check_ = 1;
    std::uint64_t latest_check_ = 0;

    QPushButton* first_logon_ = nullptr;
    QLineEdit* name_ = nullptr;
    QLineEdit* host_ = nullptr;
    QSpinBox* port_ = nullptr;
    QLineEdit* username_ = nullptr;
    QLineEdit* aliases_ = nullptr;
    QLineEdit* rdp_file_ = nullptr;
    QPushButton* browse_ = nullptr;
    QFormLayout* form_ = nullptr;
    QComboBox* client_ = nullptr;
    QLabel* client_program_ = nullptr;
    QLineEdit* freerdp_options_ = nullptr;
    QLabel* guide_text_ = nullptr;
    QWidget* password_row_ = nullptr;
    QLineEdit* password_ = nullptr;
    QPushButton* store_password_ = nullptr;
    QPushButton* forget_password_ = nullptr;
    QLabel* password_where_ = nullptr;
    QLabel* hint_ = nullptr;
    QCheckBox* monitoring_ = nullptr;
    QCheckBox* auto_reconnect_ = nullptr;
    QLabel* credential_ = nullptr;
    QLabel* cert_line_ = nullptr;
    QCheckBox* trust_ = nullptr;
    QPushButton* check_ = nullptr;
    QPushButton* save_ = nullptr;
};

} // namespace halvex::ui
