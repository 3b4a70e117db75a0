#pragma once

#include "adapters/rdp_certificate.hpp"
#include "config.hpp"

#include <QString>
#include <QWidget>
#include <optional>

class QCheckBox;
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
// certificate. It never writes the configuration file: a valid edit goes out by save_requested.
class ConnectionsPage : public QWidget {
    Q_OBJECT
public:
    explicit ConnectionsPage(QWidget* parent = nullptr);

    // Fills the page from a copy of the configuration, refreshes the credential line and, with a
    // host, starts a certificate check.
    void load(const AppConfig& config);
    // Fetches the certificate of the host and port in the fields on a "cert-check" thread; the
    // result comes back through _cert_loaded. Several checks may be in flight at once.
    void check_certificate();

    [[nodiscard]] const std::optional<AppConfig>& config() const { return _config; }
    [[nodiscard]] const std::optional<rdp_certificate::ServerCertificate>& certificate() const {
        return _cert;
    }

    // Certificate checks started and not yet applied.
    [[nodiscard]] int checks_running() const { return checks_running_; }

    [[nodiscard]] QPushButton* first_logon_button() const { return first_logon_; }
    [[nodiscard]] QLineEdit* name_edit() const { return name_; }
    [[nodiscard]] QLineEdit* host_edit() const { return host_; }
    [[nodiscard]] QSpinBox* port_box() const { return port_; }
    [[nodiscard]] QLineEdit* username_edit() const { return username_; }
    [[nodiscard]] QLineEdit* aliases_edit() const { return aliases_; }
    [[nodiscard]] QLineEdit* rdp_file_edit() const { return rdp_file_; }
    [[nodiscard]] QPushButton* browse_button() const { return browse_; }
    [[nodiscard]] QCheckBox* monitoring_box() const { return monitoring_; }
    [[nodiscard]] QCheckBox* auto_reconnect_box() const { return auto_reconnect_; }
    [[nodiscard]] QLabel* credential_label() const { return credential_; }
    [[nodiscard]] QLabel* certificate_label() const { return cert_line_; }
    [[nodiscard]] QCheckBox* trust_box() const { return trust_; }
    [[nodiscard]] QPushButton* check_button() const { return check_; }
    [[nodiscard]] QPushButton* save_button() const { return save_; }

signals:
    void save_requested(const halvex::AppConfig& config);
    void open_rdp();
    // A certificate check finished: the certificate, or none and the failure's text.
    void _cert_loaded(const std::optional<halvex::rdp_certificate::ServerCertificate>& cert,
                      const QString& error);

private:
    void _browse();
    void _save();
    void _refresh_credential();
    void _apply_check(const std::optional<rdp_certificate::ServerCertificate>& cert,
                      const QString& error);
    void _on_trust_changed(bool ticked);
    void _set_trust_box(bool ticked, bool enabled);
    [[nodiscard]] QString _server_key() const;

    std::optional<AppConfig> _config;
    std::optional<rdp_certificate::ServerCertificate> _cert;
    // Set while the page itself moves the trust box, so that the move is not a user's.
    bool _updating = false;
    int checks_running_ = 0;

    QPushButton* first_logon_ = nullptr;
    QLineEdit* name_ = nullptr;
    QLineEdit* host_ = nullptr;
    QSpinBox* port_ = nullptr;
    QLineEdit* username_ = nullptr;
    QLineEdit* aliases_ = nullptr;
    QLineEdit* rdp_file_ = nullptr;
    QPushButton* browse_ = nullptr;
    QCheckBox* monitoring_ = nullptr;
    QCheckBox* auto_reconnect_ = nullptr;
    QLabel* credential_ = nullptr;
    QLabel* cert_line_ = nullptr;
    QCheckBox* trust_ = nullptr;
    QPushButton* check_ = nullptr;
    QPushButton* save_ = nullptr;
};

} // namespace halvex::ui
