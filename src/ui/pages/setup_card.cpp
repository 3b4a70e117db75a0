/*
 * Builds the card on which a host and a port are entered, and fills its host list from a worker
 * thread. A detection runs `detect_recent_servers` on a QThread, whose `finished` leads through
 * `_detected` to `_on_detected`, which refills the combo box and rewrites the hint. The button, or
 * Enter in the host field, leads to `_submit`, which refuses a blank text and otherwise emits what
 * `split_host_port` makes of the text and the port box. Worker and card share just the result
 * list, which the card reads after the thread has ended.
 */
#include "ui/pages/setup_card.hpp"

#include "adapters/recent_servers.hpp"
#include "adapters/visible_text.hpp"
#include "ui/theme.hpp"
#include "ui/widgets/glyph_label.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <memory>

namespace halvex::ui {

namespace {

const QString EXPLANATION = QStringLiteral(
    "<b>Halvex sẽ:</b><br>1. Theo dõi kết nối Remote Desktop tới máy chủ này.<br>2. Khi mất "
    "mạng, để Windows tự kết nối lại trước.<br>3. Nếu Windows bỏ cuộc (lỗi 0x204), tự đóng cửa "
    "sổ lỗi và mở lại khi có mạng.<br><br><span style='color:#64748b'>Mật khẩu không được lưu "
    "trong Halvex – Remote Desktop dùng mật khẩu bạn đã chọn “Remember me”. Sau khi lưu, vào "
    "<b>Kết nối</b> để kiểm tra mật khẩu đã lưu và chứng chỉ.</span>");

bool only_ascii_digits(const QString& text) {
    // An empty run is no port: "server:" gives the host "server" and keeps the port passed in.
    if (text.isEmpty()) {
        return false;
    }
    for (const QChar c : text) {
        // Compared with '0' to '9' because QChar::isDigit also accepts the digits of other
        // scripts.
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            return false;
        }
    }
    return true;
}

} // namespace

// With 3389 passed in, "server:3390" gives "server" and 3390, while "fe80::1" has two colons and
// stays whole with 3389.
std::pair<QString, int> split_host_port(const QString& text, int port) {
    QString host = text.trimmed();
    if (host.count(QLatin1Char(':')) == 1) {
        const qsizetype colon = host.indexOf(QLatin1Char(':'));
        // Copied out before `truncate` cuts the colon and all after it from `host`.
        const QString after = host.mid(colon + 1);
        host.truncate(colon);
        if (only_ascii_digits(after)) {
            // A digit run too long for a number gives 0, which the validation rejects.
            port = after.toInt();
        }
    }
    return {host, port};
}

SetupCard::SetupCard(QWidget* parent) : QFrame(parent) {
    set_style_role(*this, u"Card");
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(28, 24, 28, 24);
    root->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->addWidget(glyph_label(QStringLiteral("shield"), 40, BLUE, this));
    auto* titles = new QVBoxLayout;
    auto* title = new QLabel(QStringLiteral("Bắt đầu nhanh"), this);
    set_style_role(*title, u"Big");
    auto* subtitle = new QLabel(
        QStringLiteral("Chọn máy chủ Remote Desktop bạn muốn Halvex bảo vệ. Chỉ cần làm một lần."),
        this);
    set_style_role(*subtitle, u"PageSub");
    titles->addWidget(title);
    titles->addWidget(subtitle);
    header->addLayout(titles, 1);
    root->addLayout(header);

    auto* row = new QHBoxLayout;
    host_ = new QComboBox(this);
    host_->setObjectName(QStringLiteral("setup-host"));
    // Has to come before the uses of `lineEdit()`, which is null while a combo box is not
    // editable.
    host_->setEditable(true);
    // Otherwise Enter could add the typed text to the list, which is meant to hold detected
    // servers.
    host_->setInsertPolicy(QComboBox::NoInsert);
    host_->setMinimumWidth(320);
    host_->lineEdit()->setPlaceholderText(
        QStringLiteral("Địa chỉ IP hoặc tên máy chủ, ví dụ 192.168.1.10"));
    port_ = new QSpinBox(this);
    port_->setObjectName(QStringLiteral("setup-port"));
    // Bounds the box alone: a port typed after the host does not pass through it, so
    // "server:70000" is emitted as 70000.
    port_->setRange(1, 65535);
    port_->setValue(3389);
    port_->setPrefix(QStringLiteral("Cổng "));
    submit_ = new QPushButton(QStringLiteral("  Lưu và bắt đầu giám sát"), this);
    submit_->setObjectName(QStringLiteral("setup-submit"));
    set_style_role(*submit_, u"Primary");
    submit_->setIcon(glyph_icon(QStringLiteral("play"), QStringLiteral("white")));
    row->addWidget(host_, 1);
    row->addWidget(port_);
    row->addWidget(submit_);
    root->addLayout(row);

    hint_ = new QLabel(QStringLiteral("Đang tìm các máy chủ bạn đã kết nối gần đây…"), this);
    hint_->setObjectName(QStringLiteral("setup-hint"));
    set_style_role(*hint_, u"Muted");
    // The hint lists server names read from the client's history: never markup.
    hint_->setTextFormat(Qt::PlainText);
    hint_->setWordWrap(true);
    root->addWidget(hint_);

    auto* explanation = new QLabel(EXPLANATION, this);
    explanation->setTextFormat(Qt::RichText);
    explanation->setWordWrap(true);
    root->addWidget(explanation);

    connect(submit_, &QPushButton::clicked, this, &SetupCard::_submit);
    // Enter in the host field submits once. In a window the key reaches the combo box (the
    // widget with the focus), which hands it straight to its field, past any filter there: so
    // both are watched, and the first to see the key takes it.
    host_->installEventFilter(this);
    host_->lineEdit()->installEventFilter(this);
    connect(this, &SetupCard::_detected, this, &SetupCard::_on_detected);
}

bool SetupCard::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == host_ || watched == host_->lineEdit()) && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Key_Return is the main key, Key_Enter the one on the numeric keypad.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            _submit();
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
}

SetupCard::~SetupCard() {
    // Destroying a running QThread ends the program, so the wait must come before the member's
    // destructor deletes it. It has no time limit and blocks the card's thread until the worker is
    // done.
    if (detector_) {
        detector_->wait();
    }
}

void SetupCard::detect() {
    if (detector_) {
        return;
    }
    // Both lambdas hold a share, so the list lives as long as either needs it. It has no lock: the
    // worker alone writes it, and the card reads it after `wait()`.
    auto result = std::make_shared<QStringList>();
    detector_.reset(QThread::create([result] {
        for (const std::string& server : detect_recent_servers()) {
            result->append(QString::fromStdString(server));
        }
    }));
    detector_->setObjectName(QStringLiteral("detect-servers"));
    // `finished` comes from the worker and is queued to this card; the worker touches no
    // widget.
    connect(detector_.get(), &QThread::finished, this, [this, result] {
        // `finished` is emitted while the thread is still winding down; `wait()` lets it end
        // before `reset()` deletes it.
        if (detector_) {
            detector_->wait();
            detector_.reset();
        }
        // Emitted with `detector_` already empty, so a slot may call `detect()` again.
        Q_EMIT _detected(*result);
    });
    // Started last: a `finished` emitted before the connection would be lost, and `detector_`
    // would stay set and block every later detection.
    detector_->start();
}

void SetupCard::detect_soon() {
    QTimer::singleShot(0, this, [this] {
        // Not `!isVisible()`: a card in a page whose window is not shown yet is invisible without
        // being hidden, and still needs its list. With `this` as the context, the timer does
        // nothing once the card is gone.
        if (!isHidden()) {
            detect();
        }
    });
}

void SetupCard::_on_detected(const QStringList& servers) {
    // Saved first because `clear()` also empties the edit field, and the user may have typed while
    // the detection ran.
    const QString typed = host_->currentText();
    QStringList shown;
    shown.reserve(servers.size());
    for (const QString& server : servers) {
        shown.append(QString::fromStdString(visible_text(server.toStdString())));
    }
    host_->clear();
    host_->addItems(shown);
    // With nothing typed, the first server stays in the field, since adding items to an empty
    // combo box selects the first.
    if (!typed.isEmpty()) {
        host_->setEditText(typed);
    }
    // Takes away the red that a refused `_submit` may have left on the hint.
    hint_->setStyleSheet({});
    if (shown.isEmpty()) {
        hint_->setText(QStringLiteral(
            "Chưa thấy kết nối Remote Desktop nào gần đây – hãy nhập địa chỉ máy chủ."));
    } else {
        hint_->setText(QStringLiteral("Đã phát hiện kết nối gần đây: %1 – chọn trong danh sách "
                                      "hoặc nhập địa chỉ khác.")
                           .arg(shown.join(QStringLiteral(", "))));
    }
}

void SetupCard::_submit() {
    if (host_->currentText().trimmed().isEmpty()) {
        hint_->setText(QStringLiteral("⚠ Vui lòng nhập địa chỉ máy chủ."));
        hint_->setStyleSheet(QStringLiteral("color: %1;").arg(RED));
        return;
    }
    const auto [host, port] = split_host_port(host_->currentText(), port_->value());
    Q_EMIT submitted(host, port);
}

} // namespace halvex::ui
