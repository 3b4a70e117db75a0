/*
 * Lets the user edit the one connection profile and decide about its password and the server's
 * certificate. load fills the fields, _edited_profile reads them back and _save hands the result
 * to the owner by signal. Certificate fetches run on worker threads held in checks_; a number per
 * check and a server key per result decide whether an answer still fits the fields, and cert_ with
 * cert_key_ holds what is on show. The chosen client family switches texts, rows and the place
 * where the password is looked up.
 */
#include "ui/pages/connections_page.hpp"

#include "adapters/saved_credential.hpp"
#include "adapters/visible_text.hpp"
#include "ui/dialogs/dialogs.hpp"
#include "ui/named_child.hpp"
#include "ui/outside_text.hpp"
#include "ui/texts.hpp"
#include "ui/theme.hpp"

#ifndef _WIN32
#include "adapters/freerdp/launcher.hpp"
#include "adapters/keyring/keyring_store.hpp"
#endif

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QThread>
#include <QVBoxLayout>
#include <exception>
#include <memory>
#include <utility>

namespace halvex::ui {

namespace {

using rdp_certificate::ServerCertificate;
using rdp_certificate::TrustState;

const QString GUIDE = QStringLiteral(
    "<b style='font-size:11pt'>Cách kết nối</b><br><b>1.</b> Ô <b>Máy chủ</b>: nhập địa chỉ IP "
    "hoặc tên của máy bạn muốn điều khiển — chính là địa chỉ bạn vẫn gõ trong <i>Remote Desktop "
    "Connection</i>. Bấm <b>Lưu</b>.<br><b>2.</b> Bấm <b>Đăng nhập lần đầu</b>: Remote Desktop "
    "mở ra, nhập tài khoản Windows của máy chủ và tích <b>Remember me</b>.<br><b>3.</b> Ở mục "
    "<b>Đăng nhập và chứng chỉ</b> bên dưới, tích ô tin cậy chứng chỉ. Từ đó Halvex tự kết nối "
    "lại khi mất mạng.");

// FreeRDP runs off Windows only; Windows builds offer the Windows client alone.
#ifdef _WIN32
constexpr bool FREERDP_OFFERED = false;
#else
constexpr bool FREERDP_OFFERED = true;
#endif

const QString GUIDE_FREERDP = QStringLiteral(
    "<b style='font-size:11pt'>Cách kết nối bằng FreeRDP</b><br><b>1.</b> Ô <b>Máy chủ</b>: "
    "nhập địa chỉ IP hoặc tên của máy chủ Windows; ô <b>Tên đăng nhập</b>: tài khoản của bạn "
    "trên máy chủ; thêm <b>Tùy chọn FreeRDP</b> nếu cần. Bấm <b>Lưu</b>.<br><b>2.</b> Ở mục "
    "<b>Đăng nhập và chứng chỉ</b> bên dưới, nhập mật khẩu và bấm <b>Lưu vào kho khóa</b>."
    "<br><b>3.</b> Bấm <b>Đăng nhập lần đầu</b> để thử kết nối. Từ đó Halvex tự kết nối lại khi "
    "mất mạng.");

const QString HINT = QStringLiteral(
    "Tự kết nối lại không thể tự bấm qua các hộp thoại của Windows. Hãy lưu mật khẩu trong "
    "Remote Desktop (tích “Remember me”) và tin cậy chứng chỉ ở đây để kết nối lại không cần bạn "
    "thao tác. Chỉ đúng chứng chỉ đang hiển thị được tin cậy — nếu máy chủ đổi chứng chỉ, Windows "
    "sẽ cảnh báo lại.");

const QString HINT_FREERDP = QStringLiteral(
    "FreeRDP không hỏi được bạn khi Halvex mở nó: một chứng chỉ lạ hoặc đã thay đổi sẽ dừng kết "
    "nối và Halvex chờ bạn. Thêm /cert:tofu vào tùy chọn FreeRDP để tin cậy chứng chỉ của máy chủ "
    "ở lần kết nối đầu tiên; nếu sau đó chứng chỉ thay đổi, FreeRDP vẫn dừng lại.");

const QString USERNAME_PLACEHOLDER =
    QStringLiteral("không bắt buộc — chỉ để ghi chú (mật khẩu do Remote Desktop quản lý)");
const QString USERNAME_PLACEHOLDER_FREERDP =
    QStringLiteral("tài khoản trên máy chủ, ví dụ CONGTY\\nguyen.van.an");

// The FreeRDP client program the launcher would start; empty when none is installed.
QString freerdp_program() {
#ifndef _WIN32
    if (const auto program = freerdp::FreeRdpLauncher(freerdp::LaunchSettings{}).program()) {
        return QString::fromStdString(*program);
    }
#endif
    return {};
}

const QString CERT_SEPARATOR = QStringLiteral("   ·   ");

// An empty color stands for the label's default text colour; _show_certificate then sets an empty
// style sheet.
struct StateLook {
    QString message;
    QString color;
};

// NOT_TRUSTED and UNKNOWN leave the switch and share the warning after it, so UNKNOWN looks the
// same as not trusted and does not pass for a good state.
StateLook state_look(TrustState state) {
    switch (state) {
    case TrustState::TRUSTED:
        return {QStringLiteral("✔ Đã tin cậy — Remote Desktop sẽ không hiện cảnh báo chứng chỉ."),
                QStringLiteral("#15803d")};
    case TrustState::CHANGED:
        return {QStringLiteral("⛔ Chứng chỉ máy chủ ĐÃ THAY ĐỔI so với lúc bạn tin cậy. Có "
                               "thể do gia hạn hoặc bị can thiệp đường truyền. Hãy hỏi quản "
                               "trị viên trước khi tin cậy lại."),
                QStringLiteral("#b91c1c")};
    case TrustState::NOT_TRUSTED:
    case TrustState::UNKNOWN:
        break;
    }
    return {QStringLiteral("⚠ Chưa tin cậy — Remote Desktop sẽ hiện “The identity of the remote "
                           "computer cannot be verified” và tự kết nối lại sẽ phải chờ bạn bấm."),
            QStringLiteral("#b45309")};
}

// Sets a flag for the life of a scope.
class FlagGuard {
public:
    // The end of the scope writes false, not the earlier value, so two nested guards on one flag
    // would clear it when the inner one ends.
    explicit FlagGuard(bool& flag) : flag_(flag) { flag_ = true; }
    ~FlagGuard() { flag_ = false; }
    FlagGuard(const FlagGuard&) = delete;
    FlagGuard& operator=(const FlagGuard&) = delete;

private:
    bool& flag_;
};

} // namespace

// One certificate check: the server it asks, and what its thread found. The thread writes the
// result before it ends; the page reads it only after waiting for the thread.
struct ConnectionsPage::Check {
    // The server in the form _server_key gives, taken when the check starts. On completion it is
    // compared with the fields, which may have been edited meanwhile.
    QString key;
    // Raised by cancel_checks on the GUI thread and handed to the fetch on the worker, hence
    // shared between them.
    std::shared_ptr<StopFlag> cancel = std::make_shared<StopFlag>();
    // The worker writes cert and error through a raw pointer to this struct, so the struct may be
    // destroyed only after wait() has returned.
    std::unique_ptr<QThread> thread;
    // Stays empty when the fetch throws; error then carries the reason.
    std::optional<ServerCertificate> cert;
    QString error;
};

QString registry_host(const QString& host, int port) {
    return QString::fromStdString(rdp_certificate::registry_host(host.toStdString(), port));
}

// Builds the widgets first, then names them, then connects them, and last applies the client
// family. Values set before the connections, such as port 3389, therefore run none of the page's
// handlers.
ConnectionsPage::ConnectionsPage(QWidget* parent) : QWidget(parent) {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(24, 20, 24, 20);
    root->setSpacing(12);

    auto* title = new QLabel(QStringLiteral("Kết nối"), this);
    set_style_role(*title, u"PageTitle");
    root->addWidget(title);

    // Guide card.
    auto* guide = new QFrame(this);
    set_style_role(*guide, u"Card");
    guide->setStyleSheet(QStringLiteral(R"(QFrame[role="Card"] { background: #eff6ff; )"
                                        R"(border: 1px solid #bfdbfe; border-radius: 12px; })"));
    auto* guide_row = new QHBoxLayout(guide);
    guide_row->setContentsMargins(16, 12, 16, 12);
    guide_text_ = new QLabel(GUIDE, guide);
    guide_text_->setTextFormat(Qt::RichText);
    guide_text_->setWordWrap(true);
    first_logon_ = new QPushButton(QStringLiteral("  Đăng nhập lần đầu"), guide);
    set_style_role(*first_logon_, u"Primary");
    first_logon_->setIcon(glyph_icon(QStringLiteral("open")));
    first_logon_->setMinimumHeight(38);
    first_logon_->setToolTip(QStringLiteral("Mở Remote Desktop tới máy chủ đã lưu"));
    guide_row->addWidget(guide_text_, 1);
    guide_row->addWidget(first_logon_, 0, Qt::AlignVCenter);
    root->addWidget(guide);

    // Profile form.
    auto* server_group = new QGroupBox(QStringLiteral("Máy chủ Remote Desktop"), this);
    auto* form = new QFormLayout(server_group);
    form_ = form;
    name_ = new QLineEdit(server_group);
    client_ = new QComboBox(server_group);
    // The label is what the user reads; the family string kept as item data is what load searches
    // for and _edited_profile writes back. mstsc comes first because load falls back to index 0.
    for (const std::string_view family : {CLIENT_MSTSC, CLIENT_FREERDP}) {
        client_->addItem(client_family_label(family),
                         QString::fromUtf8(family.data(), static_cast<qsizetype>(family.size())));
    }
    client_program_ = new QLabel(server_group);
    client_program_->setWordWrap(true);
    client_program_->setTextFormat(Qt::PlainText);
    client_program_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    host_ = new QLineEdit(server_group);
    host_->setPlaceholderText(QStringLiteral("ví dụ 192.168.1.10 hoặc may-chu.congty.local"));
    port_ = new QSpinBox(server_group);
    port_->setRange(1, 65535);
    port_->setValue(3389);
    username_ = new QLineEdit(server_group);
    username_->setPlaceholderText(USERNAME_PLACEHOLDER);
    aliases_ = new QLineEdit(server_group);
    aliases_->setPlaceholderText(
        QStringLiteral("không bắt buộc: tên khác của cùng máy chủ, cách nhau bởi dấu phẩy"));
    rdp_file_ = new QLineEdit(server_group);
    rdp_file_->setPlaceholderText(
        QStringLiteral("không bắt buộc: file .rdp có sẵn (giữ cấu hình gateway/màn hình)"));
    browse_ = new QPushButton(QStringLiteral("Chọn file…"), server_group);
    freerdp_options_ = new QLineEdit(server_group);
    freerdp_options_->setPlaceholderText(
        QStringLiteral("không bắt buộc: tùy chọn FreeRDP khi không có file .rdp, ví dụ "
                       "/size:1600x900 +clipboard /cert:tofu (không ghi mật khẩu ở đây)"));
    auto* file_row = new QHBoxLayout;
    file_row->addWidget(rdp_file_, 1);
    file_row->addWidget(browse_);
    monitoring_ = new QCheckBox(QStringLiteral("Tự bắt đầu giám sát khi mở Halvex"), server_group);
    auto_reconnect_ =
        new QCheckBox(QStringLiteral("Tự kết nối lại khi Windows bỏ cuộc"), server_group);
    form->addRow(QStringLiteral("Tên hồ sơ"), name_);
    form->addRow(QStringLiteral("Chương trình"), client_);
    form->addRow(QString(), client_program_);
    form->addRow(QStringLiteral("Máy chủ"), host_);
    form->addRow(QStringLiteral("Cổng"), port_);
    form->addRow(QStringLiteral("Tên đăng nhập"), username_);
    form->addRow(QStringLiteral("Tên khác"), aliases_);
    form->addRow(QStringLiteral("File .rdp"), file_row);
    form->addRow(QStringLiteral("Tùy chọn FreeRDP"), freerdp_options_);
    form->addRow(monitoring_);
    form->addRow(auto_reconnect_);
    root->addWidget(server_group);

    // Saved password and certificate.
    auto* trust_group = new QGroupBox(QStringLiteral("Đăng nhập và chứng chỉ"), this);
    auto* trust_layout = new QVBoxLayout(trust_group);
    credential_ = new QLabel(trust_group);
    credential_->setWordWrap(true);
    credential_->setTextFormat(Qt::PlainText);
    cert_line_ = new QLabel(QStringLiteral("Chưa kiểm tra chứng chỉ."), trust_group);
    cert_line_->setWordWrap(true);
    // Certificate names come from the server: plain text only, and selectable for copying.
    cert_line_->setTextFormat(Qt::PlainText);
    cert_line_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    trust_ = new QCheckBox(QStringLiteral("Không hỏi lại khi kết nối tới máy này (tin cậy chứng "
                                          "chỉ máy chủ) – giống ô “Don't ask me again”"),
                           trust_group);
    check_ = new QPushButton(QStringLiteral("Kiểm tra chứng chỉ"), trust_group);
    // FreeRDP's password: typed here, kept in the desktop's keyring.
    password_row_ = new QWidget(trust_group);
    auto* password_layout = new QHBoxLayout(password_row_);
    password_layout->setContentsMargins(0, 0, 0, 0);
    auto* password_label = new QLabel(QStringLiteral("Mật khẩu"), password_row_);
    password_ = new QLineEdit(password_row_);
    password_->setEchoMode(QLineEdit::Password);
    password_->setPlaceholderText(QStringLiteral("mật khẩu của tài khoản trên máy chủ"));
    store_password_ = new QPushButton(QStringLiteral("Lưu vào kho khóa"), password_row_);
    forget_password_ = new QPushButton(QStringLiteral("Quên mật khẩu đã lưu"), password_row_);
    password_layout->addWidget(password_label);
    password_layout->addWidget(password_, 1);
    password_layout->addWidget(store_password_);
    password_layout->addWidget(forget_password_);
    password_where_ = new QLabel(
        QStringLiteral("Mật khẩu được cất trong kho khóa của máy (Secret Service, ví dụ GNOME "
                       "Keyring), theo máy chủ, cổng và tên đăng nhập ở trên — không bao giờ "
                       "trong config.json hay nhật ký của Halvex. Khi kết nối, Halvex chuyển nó "
                       "cho FreeRDP qua đầu vào chuẩn."),
        trust_group);
    set_style_role(*password_where_, u"Muted");
    password_where_->setWordWrap(true);
    auto* trust_row = new QHBoxLayout;
    trust_row->addWidget(trust_, 1);
    trust_row->addStretch(0); // keeps the button at its size while the box is hidden
    trust_row->addWidget(check_);
    hint_ = new QLabel(HINT, trust_group);
    set_style_role(*hint_, u"Muted");
    hint_->setWordWrap(true);
    trust_layout->addWidget(credential_);
    trust_layout->addWidget(password_row_);
    trust_layout->addWidget(password_where_);
    trust_layout->addWidget(cert_line_);
    trust_layout->addLayout(trust_row);
    trust_layout->addWidget(hint_);
    root->addWidget(trust_group);

    auto* save_row = new QHBoxLayout;
    save_ = new QPushButton(QStringLiteral("Lưu"), this);
    set_style_role(*save_, u"Primary");
    save_row->addStretch(1);
    save_row->addWidget(save_);
    root->addLayout(save_row);
    root->addStretch(1);

    set_object_names({
        {first_logon_, "first-logon"},
        {name_, "profile-name"},
        {host_, "profile-host"},
        {port_, "profile-port"},
        {username_, "profile-username"},
        {aliases_, "profile-aliases"},
        {rdp_file_, "profile-rdp-file"},
        {client_, "profile-client"},
        {client_program_, "client-program-line"},
        {freerdp_options_, "profile-freerdp-options"},
        {password_, "keyring-password"},
        {store_password_, "store-password"},
        {forget_password_, "forget-password"},
        {password_where_, "password-where"},
        {browse_, "browse-rdp-file"},
        {monitoring_, "profile-monitoring"},
        {auto_reconnect_, "profile-auto-reconnect"},
        {credential_, "credential-line"},
        {cert_line_, "certificate-line"},
        {trust_, "trust-certificate"},
        {check_, "check-certificate"},
        {save_, "save-profile"},
    });

    connect(first_logon_, &QPushButton::clicked, this, &ConnectionsPage::open_rdp);
    connect(browse_, &QPushButton::clicked, this, &ConnectionsPage::_browse);
    connect(save_, &QPushButton::clicked, this, &ConnectionsPage::_save);
    connect(check_, &QPushButton::clicked, this, &ConnectionsPage::check_certificate);
    connect(trust_, &QCheckBox::toggled, this, &ConnectionsPage::_on_trust_changed);
    // Runs before refresh_key below, as Qt calls slots in the order they were connected: the old
    // certificate is dropped before the password is looked up for the new server.
    connect(host_, &QLineEdit::textChanged, this, &ConnectionsPage::_on_server_edited);
    connect(port_, &QSpinBox::valueChanged, this, &ConnectionsPage::_on_server_edited);
    connect(this, &ConnectionsPage::_cert_loaded, this, &ConnectionsPage::_apply_check);
    connect(client_, &QComboBox::currentIndexChanged, this, [this] {
        _show_family();
        _refresh_credential();
    });
    // The keyring's key is the host, port and user name in the fields.
    const auto refresh_key = [this] {
        // With the Windows client the lookup is left to load and to a change of client, not
        // repeated on each keystroke.
        if (_freerdp_chosen()) {
            _refresh_credential();
        }
    };
    connect(host_, &QLineEdit::textChanged, this, refresh_key);
    connect(port_, &QSpinBox::valueChanged, this, refresh_key);
    connect(username_, &QLineEdit::textChanged, this, refresh_key);
    // Storing needs both a host and a password. _refresh_credential applies the same test when the
    // host changes.
    connect(password_, &QLineEdit::textChanged, this, [this] {
        store_password_->setEnabled(!host_->text().trimmed().isEmpty() &&
                                    !password_->text().isEmpty());
    });
    connect(store_password_, &QPushButton::clicked, this, [this] { _store_password(); });
    connect(forget_password_, &QPushButton::clicked, this, &ConnectionsPage::_forget_password);
    // The items went in before currentIndexChanged was connected, so the rows and texts of the
    // first family must be set by hand.
    _show_family();
}

// Raises every cancel flag before the first wait, so that the fetches wind down side by side
// instead of one after another. The waits are needed: a worker may still write into its Check, and
// Qt aborts the program if a running QThread is destroyed.
ConnectionsPage::~ConnectionsPage() {
    cancel_checks();
    for (auto& [seq, check] : checks_) {
        check->thread->wait();
    }
}

// Only raises the flags and returns at once. The entries stay in checks_ until _on_check_done
// removes them or the destructor has waited for them.
void ConnectionsPage::cancel_checks() {
    for (auto& [seq, check] : checks_) {
        check->cancel->set();
    }
}

void ConnectionsPage::load(const AppConfig& config) {
    // Before the first load profile_ is empty and compares unequal, so the fields get filled.
    // Later, an equal profile returns here and leaves unsaved typing alone.
    if (profile_ == config.profile) {
        return; // another half of the configuration changed
    }
    profile_ = config.profile;
    const ConnectionProfile& p = *profile_;
    // The setters below emit their change signals, so _on_server_edited may run between host and
    // port. It drops the old certificate as soon as the pair differs, which lets the test at the
    // end see a new server.
    name_->setText(QString::fromStdString(p.name));
    host_->setText(QString::fromStdString(p.host));
    port_->setValue(p.port);
    username_->setText(QString::fromStdString(p.username));
    QStringList aliases;
    for (const std::string& alias : p.aliases) {
        aliases.append(QString::fromStdString(alias));
    }
    // _edited_profile splits at the commas and trims, so the aliases a and b go out as "a, b" and
    // come back as the same two.
    aliases_->setText(aliases.join(QStringLiteral(", ")));
    rdp_file_->setText(QString::fromStdString(p.rdp_file));
    freerdp_options_->setText(QString::fromStdString(p.freerdp_options));
    // findData gives -1 for a family the box does not hold; that, like any family on Windows,
    // selects index 0, the Windows client.
    const int family = client_->findData(QString::fromStdString(p.client));
    client_->setCurrentIndex(FREERDP_OFFERED && family >= 0 ? family : 0);
    monitoring_->setChecked(p.monitoring_enabled);
    auto_reconnect_->setChecked(p.auto_reconnect);
    // Called outright because setCurrentIndex emits nothing when the index stays the same, as when
    // one FreeRDP profile replaces another.
    _show_family();
    _refresh_credential();
    // A fetch takes seconds and a network round: only for a server not already on show.
    if (!host_->text().trimmed().isEmpty() && _server_key() != _certificate_view_key()) {
        check_certificate();
    }
}

void ConnectionsPage::_browse() {
    const QString path =
        QFileDialog::getOpenFileName(this, QStringLiteral("Chọn file .rdp"), QString(),
                                     QStringLiteral("File Remote Desktop (*.rdp)"));
    if (path.isEmpty()) {
        return;
    }
    if (_freerdp_chosen()) {
        rdp_file_->setText(path); // FreeRDP reads the path as the system writes it
        return;
    }
    // Qt returns forward slashes on every platform: C:/rdp/office.rdp is written into the field as
    // C:\rdp\office.rdp.
    QString windows_path = path;
    windows_path.replace(QLatin1Char('/'), QLatin1Char('\\'));
    rdp_file_->setText(windows_path);
}

void ConnectionsPage::_save() {
    // Until load has run there is no base profile, and saving would offer the empty fields as the
    // user's profile.
    if (!profile_) {
        return;
    }
    // Taken before the signal: load may rewrite the fields while the owner handles it, and p must
    // stay what the user typed.
    const ConnectionProfile p = _edited_profile();
    try {
        p.validate();
    } catch (const std::exception& e) {
        notify(this, QStringLiteral("Cấu hình chưa hợp lệ"),
               QStringLiteral("Chưa lưu được cấu hình"), shown(e.what()));
        return;
    }
    // The owner validates the whole configuration, saves it and announces it; load then shows
    // it and fetches the certificate if the server changed.
    Q_EMIT save_requested(p);
    // A password typed and not yet stored goes with the profile it belongs to.
    if (_freerdp_chosen() && !password_->text().isEmpty()) {
        // load leaves password_ alone, so the text is still there after the signal. A failure
        // shows its own message and does not undo the save.
        _store_password();
    }
    // A save the owner did not announce (nothing changed, or refused) still ends with the
    // certificate of the server in the fields on show; announced, load has already seen to it.
    if (_server_key() != _certificate_view_key()) {
        check_certificate();
    }
}

// Builds the profile from the fields as they stand, saved or not; the password code uses it too,
// to get the same trimmed host, port and user name. It starts from the loaded profile so that
// members without a field here keep their values.
ConnectionProfile ConnectionsPage::_edited_profile() const {
    ConnectionProfile p = profile_.value_or(ConnectionProfile{});
    const QString name = name_->text().trimmed();
    p.name = name.isEmpty() ? std::string("Default") : name.toStdString();
    p.host = host_->text().trimmed().toStdString();
    p.port = port_->value();
    p.username = username_->text().trimmed().toStdString();
    p.rdp_file = rdp_file_->text().trimmed().toStdString();
    // On Windows these two rows are hidden, so a FreeRDP profile brought over keeps its client and
    // options when saved there.
    if (FREERDP_OFFERED) {
        p.client = client_->currentData().toString().toStdString();
        p.freerdp_options = freerdp_options_->text().trimmed().toStdString();
    }
    // Cleared first, since p came with the loaded aliases. " a, ,b" gives a and b: pieces are
    // trimmed and empty ones dropped, duplicates stay.
    p.aliases.clear();
    for (const QString& piece : aliases_->text().split(QLatin1Char(','))) {
        const QString alias = piece.trimmed();
        if (!alias.isEmpty()) {
            p.aliases.push_back(alias.toStdString());
        }
    }
    p.monitoring_enabled = monitoring_->isChecked();
    p.auto_reconnect = auto_reconnect_->isChecked();
    return p;
}

// Goes by the choice on screen, not by the saved profile. The comparison reads
// CLIENT_FREERDP.data() up to a terminating null, so that constant has to view a whole
// null-terminated string.
bool ConnectionsPage::_freerdp_chosen() const {
    return FREERDP_OFFERED &&
           client_->currentData().toString() == QLatin1String(CLIENT_FREERDP.data());
}

// Looks again at each showing, so a FreeRDP installed in the meantime is noticed when the page is
// reopened, as the warning tells the user.
void ConnectionsPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refresh_client_program();
}

void ConnectionsPage::refresh_client_program() {
    if (!_freerdp_chosen()) {
        client_program_->clear();
        return;
    }
    const QString program = freerdp_program();
    if (program.isEmpty()) {
        client_program_->setText(QStringLiteral(
            "⚠ Chưa cài FreeRDP: không tìm thấy chương trình xfreerdp hay xfreerdp3. Hãy cài gói "
            "freerdp2-x11 (hoặc freerdp3-x11), rồi mở lại trang này."));
        client_program_->setStyleSheet(QStringLiteral("color: #b45309;"));
    } else {
        client_program_->setText(QStringLiteral("✔ Đã cài FreeRDP: ") + shown(program));
        client_program_->setStyleSheet(QStringLiteral("color: #15803d;"));
    }
}

// Applies the chosen client to the page: rows, texts, tooltip and program line. It changes no
// profile value and may be repeated freely, so both load and the client box call it.
void ConnectionsPage::_show_family() {
    const bool freerdp = _freerdp_chosen();
    // Hiding by row takes the label with the field, which setVisible on the field alone would not
    // do.
    form_->setRowVisible(client_, FREERDP_OFFERED);
    form_->setRowVisible(client_program_, freerdp);
    form_->setRowVisible(freerdp_options_, freerdp);
    password_row_->setVisible(freerdp);
    password_where_->setVisible(freerdp);
    // The trust box writes what the Windows client reads; FreeRDP keeps certificates its own way.
    trust_->setVisible(!freerdp);
    guide_text_->setText(freerdp ? GUIDE_FREERDP : GUIDE);
    hint_->setText(freerdp ? HINT_FREERDP : HINT);
    username_->setPlaceholderText(freerdp ? USERNAME_PLACEHOLDER_FREERDP : USERNAME_PLACEHOLDER);
    first_logon_->setToolTip(freerdp ? QStringLiteral("Mở FreeRDP tới máy chủ đã lưu")
                                     : QStringLiteral("Mở Remote Desktop tới máy chủ đã lưu"));
    auto_reconnect_->setText(freerdp ? QStringLiteral("Tự kết nối lại khi FreeRDP bỏ cuộc")
                                     : QStringLiteral("Tự kết nối lại khi Windows bỏ cuộc"));
    refresh_client_program();
    // Without a certificate _show_certificate would write the could-not-read message, replacing a
    // line that says the check is running or was not made.
    if (cert_) {
        _show_certificate({}); // the line speaks of the chosen client
    }
}

// Uses the fields, not the saved profile, as the key. False means nothing to store or a failed
// write; in the latter case the password stays in its field for another try.
bool ConnectionsPage::_store_password() {
    const ConnectionProfile p = _edited_profile();
    if (p.host.empty() || password_->text().isEmpty()) {
        return false;
    }
#ifndef _WIN32
    try {
        freerdp::KeyringStore().store(p.host, p.port, p.username, password_->text().toStdString());
    } catch (const std::exception& e) {
        notify(this, QStringLiteral("Kho khóa"), QStringLiteral("Chưa lưu được mật khẩu"),
               QStringLiteral("Không ghi được vào kho khóa của máy: ") + shown(e.what()));
        return false;
    }
    password_->clear(); // kept by the keyring alone from here on
#endif
    _refresh_credential();
    return true;
}

void ConnectionsPage::_forget_password() {
#ifndef _WIN32
    const ConnectionProfile p = _edited_profile();
    try {
        freerdp::KeyringStore().forget(p.host, p.port, p.username);
    } catch (const std::exception& e) {
        notify(this, QStringLiteral("Kho khóa"), QStringLiteral("Chưa xóa được mật khẩu"),
               QStringLiteral("Không xóa được trong kho khóa của máy: ") + shown(e.what()));
    }
#endif
    // Runs after a failure too, so the line shows what the keyring holds now.
    _refresh_credential();
}

// Rewrites the saved-password line and both button states for the server in the fields. Lookups
// have three outcomes: yes, no, or could not be told, which gets its own text instead of passing
// for no.
void ConnectionsPage::_refresh_credential() {
    const QString host = host_->text().trimmed();
    store_password_->setEnabled(!host.isEmpty() && !password_->text().isEmpty());
    // Off unless the FreeRDP branch turns it on, which covers the early return for an empty host.
    forget_password_->setEnabled(false);
    if (host.isEmpty()) {
        credential_->setText(QStringLiteral("Mật khẩu đã lưu: —"));
        return;
    }
    if (_freerdp_chosen()) {
        // An empty optional differs from false, so unknown and yes both enable the button below,
        // and no leaves it off.
        const std::optional<bool> saved = has_saved_credential(_edited_profile());
        // Forgetting stays offered while the keyring cannot tell: it is the way out either way.
        forget_password_->setEnabled(saved != false);
        if (!saved) {
            credential_->setText(QStringLiteral("Mật khẩu đã lưu: không xác định được — không "
                                                "mở được kho khóa của máy (Secret Service)."));
        } else if (*saved) {
            credential_->setText(QStringLiteral("✔ Đã có mật khẩu trong kho khóa của máy — "
                                                "FreeRDP sẽ tự đăng nhập khi kết nối lại."));
        } else {
            credential_->setText(QStringLiteral(
                "⚠ Chưa lưu mật khẩu cho tài khoản này — FreeRDP sẽ dừng ở màn hình đăng nhập. "
                "Nhập mật khẩu bên dưới và bấm “Lưu vào kho khóa”."));
        }
        return;
    }
    // Windows is asked by host name alone; port and user name play no part.
    const std::optional<bool> saved = has_saved_rdp_credential(host.toStdString());
    if (!saved) {
        credential_->setText(QStringLiteral("Mật khẩu đã lưu: không xác định được."));
    } else if (*saved) {
        credential_->setText(QStringLiteral("✔ Đã có mật khẩu lưu trong Windows — kết nối lại sẽ "
                                            "tự đăng nhập, không cần nhập."));
    } else {
        credential_->setText(QStringLiteral(
            "⚠ Chưa lưu mật khẩu cho máy chủ này — mỗi lần tự kết nối lại Windows sẽ hỏi mật "
            "khẩu. Hãy mở Remote Desktop, tích “Remember me” và kết nối một lần."));
    }
}

// Starts a fetch for the host and port in the fields and returns at once; _on_check_done picks up
// the result. Earlier checks are not cancelled, just outnumbered.
void ConnectionsPage::check_certificate() {
    const QString host = host_->text().trimmed();
    if (host.isEmpty()) {
        return;
    }
    const int port = port_->value();
    check_->setEnabled(false);
    cert_line_->setStyleSheet({});
    cert_line_->setText(QStringLiteral("Đang kiểm tra chứng chỉ của máy chủ…"));

    // Numbers rise by one per check. If check 4 still runs when 5 starts, latest_check_ is 5 and
    // the end of 4 is cleaned up without being shown.
    const std::uint64_t seq = next_check_++;
    latest_check_ = seq;
    auto check = std::make_unique<Check>();
    check->key = registry_host(host, port);
    // Points at the heap object, whose address stays the same when the unique_ptr moves into
    // checks_ below.
    Check* const running = check.get();
    // Host and port are copied in, as the worker may not read widgets.
    check->thread.reset(QThread::create([running, host = host.toStdString(), port] {
        try {
            running->cert = rdp_certificate::fetch_certificate(
                host, port, rdp_certificate::DEFAULT_TIMEOUT_S, running->cancel);
        } catch (const std::exception& e) {
            running->error = QString::fromUtf8(e.what());
        } catch (...) {
            // An exception that left the thread function would end the program.
            running->error = QStringLiteral("unknown error");
        }
    }));
    check->thread->setObjectName(QStringLiteral("cert-check"));
    // `finished` comes from the worker and is queued to this page; the worker touches no
    // widget, and the page waits for it before it goes.
    connect(check->thread.get(), &QThread::finished, this, [this, seq] { _on_check_done(seq); });
    // Starting before the entry exists loses nothing: the queued finish is handled once control is
    // back in the event loop, after emplace.
    check->thread->start();
    checks_.emplace(seq, std::move(check));
}

void ConnectionsPage::_on_check_done(std::uint64_t seq) {
    const auto found = checks_.find(seq);
    if (found == checks_.end()) {
        return;
    }
    // Taken out of the map first, so the early returns below also free the check, and
    // _certificate_view_key stops counting it as running.
    const std::unique_ptr<Check> check = std::move(found->second);
    checks_.erase(found);
    check->thread->wait(); // it has just finished; its result is complete
    if (seq != latest_check_) {
        return; // a later check was started: its answer is the one to show
    }
    check_->setEnabled(true);
    // The line already says that nothing was checked. Fields changed from a to b and back to a
    // match again, and the answer is used.
    if (check->key != _server_key()) {
        return; // the fields name another server now
    }
    // Set before the signal because _show_certificate reads it, and set for a failed fetch too:
    // load and _save then do not ask the same server again by themselves.
    cert_key_ = check->key;
    Q_EMIT _cert_loaded(check->cert, check->error);
}

// setChecked emits toggled at once. The guard makes _on_trust_changed ignore it, so drawing the
// box neither opens the question nor writes or removes trust.
void ConnectionsPage::_set_trust_box(bool ticked, bool enabled) {
    const FlagGuard guard(updating_);
    trust_->setChecked(ticked);
    trust_->setEnabled(enabled);
}

void ConnectionsPage::_apply_check(const std::optional<ServerCertificate>& cert,
                                   const QString& error) {
    cert_ = cert;
    _show_certificate(error);
}

// Draws box and line from cert_ and cert_key_, asking for the trust state afresh. error is used
// just when there is no certificate.
void ConnectionsPage::_show_certificate(const QString& error) {
    const TrustState state = rdp_certificate::trust_state(cert_key_.toStdString(), cert_);
    // A CHANGED certificate leaves the box unticked, so trusting it takes a new tick and a new
    // question. Without a certificate the box is disabled.
    _set_trust_box(state == TrustState::TRUSTED, cert_.has_value());
    if (!cert_) {
        cert_line_->setStyleSheet({});
        cert_line_->setText(QStringLiteral("Không đọc được chứng chỉ máy chủ (") +
                            shown(error.toStdString()) +
                            QStringLiteral("). Hãy thử lại khi máy chủ truy cập được."));
        return;
    }
    // FreeRDP keeps its own list of trusted certificates: the line only shows what the server
    // presents now.
    const StateLook look =
        _freerdp_chosen()
            ? StateLook{QStringLiteral("Chứng chỉ máy chủ đang dùng — FreeRDP tự kiểm tra chứng "
                                       "chỉ này mỗi lần kết nối."),
                        QString()}
            : state_look(state);
    // Names from the server cannot add lines of their own, as shown writes line breaks as escapes.
    QString issued = QStringLiteral("Cấp cho: ") + shown(cert_->subject) + CERT_SEPARATOR +
                     QStringLiteral("Cấp bởi: ") + shown(cert_->issuer);
    if (!cert_->not_after.empty()) {
        issued += CERT_SEPARATOR + QStringLiteral("Hết hạn: ") + certificate_time(cert_->not_after);
    }
    cert_line_->setText(look.message + QLatin1Char('\n') + issued + QLatin1Char('\n') +
                        QStringLiteral("SHA-256: ") + shown(cert_->sha256));
    cert_line_->setStyleSheet(look.color.isEmpty() ? QString()
                                                   : QStringLiteral("color: %1;").arg(look.color));
}

void ConnectionsPage::_on_server_edited() {
    // Compared by key, not by text, so a space typed after the host changes nothing.
    if (cert_ && cert_key_ == _server_key()) {
        return; // still the server whose certificate is shown
    }
    // What is shown (or was being checked) belongs to another server: nothing of it may be
    // trusted under this one's name until this one answers a check.
    cert_.reset();
    cert_key_.clear();
    _set_trust_box(false, false);
    cert_line_->setStyleSheet({});
    cert_line_->setText(QStringLiteral("Chưa kiểm tra chứng chỉ."));
    // A check still running for the old server no longer blocks a new one.
    check_->setEnabled(true);
}

void ConnectionsPage::_on_trust_changed(bool ticked) {
    // The page set the box itself, see _set_trust_box.
    if (updating_) {
        return;
    }
    const QString key = _server_key();
    if (ticked) {
        // Trust needs a certificate fetched from this very server; otherwise the tick is taken
        // back.
        if (!cert_ || cert_key_ != key) {
            _set_trust_box(false, trust_->isEnabled());
            return;
        }
        // The certificate and server the question shows are the ones written, even if a check
        // that ends while the question is open replaces the page's.
        const ServerCertificate asked = *cert_;
        // Compares with what was trusted before and decides between the warning and the plain
        // question.
        const TrustState state = rdp_certificate::trust_state(key.toStdString(), asked);
        const QString hash = shown(asked.sha256);
        DialogOptions options;
        options.message = QStringLiteral(
            "Remote Desktop sẽ không hỏi lại về chứng chỉ khi kết nối tới máy chủ này, nhờ vậy "
            "việc tự kết nối lại không bị dừng giữa chừng.");
        options.details = {
            {QStringLiteral("Máy chủ"), shown(key.toStdString())},
            {QStringLiteral("Cấp cho"), shown(asked.subject)},
            {QStringLiteral("Cấp bởi"), shown(asked.issuer)},
        };
        if (!asked.not_after.empty()) {
            options.details.emplace_back(QStringLiteral("Hết hạn"),
                                         certificate_time(asked.not_after));
        }
        // Split for width: 64 hex digits become two lines of 32, and the 40 of SHA-1 below two of
        // 20.
        options.details.emplace_back(QStringLiteral("Mã SHA-256"),
                                     hash.left(32) + QLatin1Char('\n') + hash.mid(32));
        // What is written is the thumbprint, the value Remote Desktop compares.
        const QString thumbprint = shown(asked.sha1);
        options.details.emplace_back(QStringLiteral("Mã SHA-1 ghi vào Windows"),
                                     thumbprint.left(20) + QLatin1Char('\n') + thumbprint.mid(20));
        options.ok_text = QStringLiteral("Tin cậy");
        options.cancel_text = QStringLiteral("Hủy");
        if (state == TrustState::CHANGED) {
            options.kind = DialogKind::DANGER;
            options.note = QStringLiteral(
                "⚠ Chứng chỉ này KHÁC với chứng chỉ bạn đã tin cậy trước đó. Chỉ đồng ý nếu quản "
                "trị viên xác nhận máy chủ vừa đổi chứng chỉ.");
        } else {
            options.kind = DialogKind::QUESTION;
            options.note = QStringLiteral(
                "Chỉ đồng ý nếu bạn chắc chắn đây là máy chủ của mình. Nếu sau này máy chủ đổi "
                "chứng chỉ, Windows sẽ cảnh báo lại.");
        }
        if (!confirm(this, QStringLiteral("Tin cậy chứng chỉ máy chủ"),
                     QStringLiteral("Tin cậy chứng chỉ của máy chủ này?"), options)) {
            _set_trust_box(false, trust_->isEnabled());
            return;
        }
        try {
            rdp_certificate::trust(key.toStdString(), asked);
        } catch (const std::exception& e) {
            // Not returning here matters: the redraw at the end puts the box back to the state
            // that really holds.
            notify(this, QStringLiteral("Tin cậy chứng chỉ máy chủ"),
                   QStringLiteral("Chưa ghi được tin cậy chứng chỉ"),
                   QStringLiteral("Windows không cho ghi vào registry: ") + shown(e.what()));
        }
    } else {
        try {
            // Withdrawing trust needs neither a question nor a fetched certificate, just the
            // server's key.
            rdp_certificate::untrust(key.toStdString());
        } catch (const std::exception& e) {
            notify(this, QStringLiteral("Bỏ tin cậy chứng chỉ máy chủ"),
                   QStringLiteral("Chưa bỏ được tin cậy chứng chỉ"),
                   QStringLiteral("Windows không cho xóa trong registry: ") + shown(e.what()));
        }
    }
    // Redraw from what the registry now holds, without a new fetch.
    _show_certificate({});
}

// The server whose certificate is on show or on its way. Counting the running check keeps _save
// from starting a second one when load has just started it.
QString ConnectionsPage::_certificate_view_key() const {
    if (const auto latest = checks_.find(latest_check_); latest != checks_.end()) {
        return latest->second->key;
    }
    return cert_key_;
}

// The server in the fields, trimmed and in the same form as Check::key and cert_key_, which are
// compared with it.
QString ConnectionsPage::_server_key() const {
    return registry_host(host_->text().trimmed(), port_->value());
}

} // namespace halvex::ui
