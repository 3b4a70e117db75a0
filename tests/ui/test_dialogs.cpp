// The question/notice dialog: what each way of closing answers, and the look chosen by the kind.

#include "support/gui_environment.hpp"
#include "ui/dialogs/dialogs.hpp"
#include "ui/named_child.hpp"
#include "ui/theme.hpp"

#include <QApplication>
#include <QColor>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>

namespace halvex::ui {
namespace {

// Initialised at namespace scope, so the call runs ahead of the test bodies below, which build
// widgets without creating an application themselves.
const auto* const environment = test::gui_environment();

// Runs `act` on the dialog once it is up and modal. A dialog still open after five seconds is
// rejected, so a broken path fails the test instead of hanging it.
void when_shown(std::function<void(ConfirmDialog&)> act) {
    // The timer belongs to qApp because when_shown() returns at once, long before the first tick.
    auto* poll = new QTimer(qApp);
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    // Everything the handler needs is captured by value: the caller's locals may be gone by the
    // time it runs, and the shared pointer keeps the elapsed clock alive between ticks.
    QObject::connect(poll, &QTimer::timeout, qApp, [poll, started, act = std::move(act)] {
        auto* dialog = qobject_cast<ConfirmDialog*>(QApplication::activeModalWidget());
        if (dialog != nullptr && dialog->isVisible()) {
            // stop() takes effect immediately, while deleteLater() waits for event processing.
            // Since act may process events itself, as press() does, a timer still running could
            // call act a second time on the same dialog.
            poll->deleteLater();
            poll->stop();
            try {
                act(*dialog);
            } catch (const std::logic_error& missing) {
                // A part not found: fail the test rather than the event loop.
                ADD_FAILURE() << missing.what();
                // Polling has already stopped, so nothing else would end the modal loop; rejecting
                // lets the blocked confirm() or notify() call return.
                dialog->reject();
            }
        } else if (started->elapsed() > 5000) {
            // Reached only while no visible ConfirmDialog is the active modal widget, so there is
            // nothing to reject; polling ends and the failure is recorded.
            poll->deleteLater();
            poll->stop();
            ADD_FAILURE() << "no dialog came up";
        }
    });
    // Ticks are delivered only while events are processed, which here means inside the dialog's
    // own modal loop. Tests must therefore call when_shown() before the call that blocks.
    poll->start(10);
}

// Found by object name rather than label, because the label varies: "Đồng ý" by default, "Đóng" in
// a notice, or whatever ok_text says.
QPushButton* ok(const ConfirmDialog& dialog) {
    return named_child<QPushButton>(dialog, QStringLiteral("dialog-ok"));
}
// Meant for dialogs that offer a choice. A notice has no such button, so the notice test uses
// findChild() and expects null.
QPushButton* cancel(const ConfirmDialog& dialog) {
    return named_child<QPushButton>(dialog, QStringLiteral("dialog-cancel"));
}

// Sends a key where a real key press goes: to the widget that holds the keyboard focus.
void press(ConfirmDialog& dialog, Qt::Key key) {
    // The focus widget is only meaningful once the window is active. A failed ASSERT leaves
    // press() alone, without sending the key; it does not end the calling test.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    QTest::keyClick(focused, key);
}

// Runs one modal dialog per case. Of the six ways to close it, only clicking the accept button and
// pressing Enter with the initial focus give true.
TEST(Confirm, OnlyTheAcceptButtonAnswersYes) {
    struct Case {
        const char* how;
        std::function<void(ConfirmDialog&)> act;
        bool expected;
    };
    const Case cases[] = {
        {"accept button", [](ConfirmDialog& d) { QTest::mouseClick(ok(d), Qt::LeftButton); }, true},
        {"Enter", [](ConfirmDialog& d) { press(d, Qt::Key_Return); }, true},
        {"cancel button", [](ConfirmDialog& d) { QTest::mouseClick(cancel(d), Qt::LeftButton); },
         false},
        {"Enter on the focused cancel button",
         [](ConfirmDialog& d) {
             // Enter acts on the push button that has the focus, so moving the focus to cancel
             // must turn the same key from a yes into a no.
             cancel(d)->setFocus(Qt::TabFocusReason);
             press(d, Qt::Key_Return);
         },
         false},
        {"Escape", [](ConfirmDialog& d) { press(d, Qt::Key_Escape); }, false},
        {"window close", [](ConfirmDialog& d) { d.close(); }, false},
    };
    for (const Case& c : cases) {
        // The callback runs inside confirm(), within this scope, so failures raised in press()
        // carry the case name too.
        SCOPED_TRACE(c.how);
        when_shown(c.act);
        // Selectable detail values take part in the focus chain; Enter must still accept.
        EXPECT_EQ(confirm(nullptr, QStringLiteral("Xóa lịch sử"),
                          QStringLiteral("Xóa toàn bộ lịch sử và thống kê?"),
                          {.details = {{QStringLiteral("Sự kiện"), QStringLiteral("1 204")}},
                           .kind = DialogKind::DANGER}),
                  c.expected);
    }
}

TEST(Notify, OneCloseButtonAndTheWarningLookByDefault) {
    // Set from the callback and checked at the end: without it, the expectations inside would be
    // skipped silently if the callback never ran.
    bool seen = false;
    when_shown([&](ConfirmDialog& d) {
        seen = true;
        EXPECT_EQ(d.findChild<QPushButton*>(QStringLiteral("dialog-cancel")), nullptr);
        EXPECT_EQ(d.findChildren<QPushButton*>().size(), 1);
        EXPECT_EQ(ok(d)->text(), QStringLiteral("Đóng"));
        EXPECT_EQ(d.windowTitle(), QStringLiteral("Cấu hình chưa hợp lệ"));
        auto* icon = named_child<QLabel>(d, QStringLiteral("dialog-icon"));
        // The call passes no kind, so this glyph and the amber tint below are notify()'s default
        // look.
        EXPECT_EQ(icon->text(), QString(glyph(QStringLiteral("warning"))));
        EXPECT_TRUE(icon->styleSheet().contains(QStringLiteral("rgba(217,119,6,0.12)")));
        auto* message = named_child<QLabel>(d, QStringLiteral("dialog-message"));
        EXPECT_EQ(message->text(), QStringLiteral("profile.host is required"));
        // Error text must appear literally, even when it contains something that resembles markup.
        EXPECT_EQ(message->textFormat(), Qt::PlainText);
        // Closes the notice so that notify() can return.
        QTest::keyClick(&d, Qt::Key_Escape);
    });
    notify(nullptr, QStringLiteral("Cấu hình chưa hợp lệ"),
           QStringLiteral("Chưa lưu được cấu hình"), QStringLiteral("profile.host is required"));
    EXPECT_TRUE(seen);
}

TEST(ConfirmDialog, KindChoosesGlyphAccentTintAndButton) {
    struct Case {
        DialogKind kind;
        const char* glyph_name;
        QString accent;
        QString tint;
        QString button;
    };
    // The last entry is a value outside the kinds listed above it; it must fall back to the
    // QUESTION look instead of leaving the dialog without a glyph or colour.
    const Case cases[] = {
        {DialogKind::QUESTION, "shield", BLUE, "rgba(37,99,235,0.12)", "Primary"},
        {DialogKind::WARNING, "warning", AMBER, "rgba(217,119,6,0.12)", "Primary"},
        {DialogKind::DANGER, "warning", RED, "rgba(220,38,38,0.12)", "Danger"},
        {DialogKind::INFO, "info", BLUE, "rgba(37,99,235,0.12)", "Primary"},
        {DialogKind::OK, "check", GREEN, "rgba(22,163,74,0.12)", "Primary"},
        {static_cast<DialogKind>(42), "shield", BLUE, "rgba(37,99,235,0.12)", "Primary"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.glyph_name);
        // The note is filled in because its label exists only when there is text, and its style
        // sheet is checked for the tint.
        ConfirmDialog dialog(
            nullptr, QStringLiteral("t"), QStringLiteral("h"),
            {.note = QStringLiteral("Thao tác này không hoàn tác được."), .kind = c.kind});
        auto* icon = named_child<QLabel>(dialog, QStringLiteral("dialog-icon"));
        EXPECT_EQ(icon->text(), QString(glyph(QString::fromLatin1(c.glyph_name))));
        EXPECT_EQ(style_role(*ok(dialog)), c.button);
        EXPECT_TRUE(named_child<QLabel>(dialog, QStringLiteral("dialog-note"))
                        ->styleSheet()
                        .contains(c.tint));

        // As seen on screen: the circle's ground is the accent at 12 % over the white dialog.
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        // The grab covers just the icon's rectangle, so pixel coordinates below count from the
        // icon's top left corner.
        const QImage image = dialog.grab(icon->geometry()).toImage();
        dialog.close();
        const QColor accent(c.accent);
        const QColor ground(image.pixel(26, 3));
        // For an accent of (220,38,38), red is 255 - 35 * 0.12 = 250.8, expected as 251, and green
        // and blue are 255 - 217 * 0.12, expected as 229. The tolerance of 3 absorbs rounding in
        // the blending.
        EXPECT_NEAR(ground.red(), qRound(255 + (accent.red() - 255) * 0.12), 3);
        EXPECT_NEAR(ground.green(), qRound(255 + (accent.green() - 255) * 0.12), 3);
        EXPECT_NEAR(ground.blue(), qRound(255 + (accent.blue() - 255) * 0.12), 3);
        EXPECT_EQ(QColor(image.pixel(0, 0)), QColor(Qt::white)); // outside the circle
        EXPECT_EQ(icon->palette().color(QPalette::WindowText), accent);
    }
}

TEST(ConfirmDialog, EmptyPartsAreLeftOutAndDetailsAreCopyablePlainText) {
    // With no options given, the optional labels and the frame must not be created at all, not
    // merely hidden.
    ConfirmDialog bare(nullptr, QStringLiteral("t"), QStringLiteral("Chỉ tiêu đề"));
    EXPECT_EQ(bare.findChild<QLabel*>(QStringLiteral("dialog-message")), nullptr);
    EXPECT_EQ(bare.findChild<QFrame*>(QStringLiteral("dialog-details")), nullptr);
    EXPECT_EQ(bare.findChild<QLabel*>(QStringLiteral("dialog-note")), nullptr);
    EXPECT_EQ(bare.findChildren<QPushButton*>().size(), 2);
    EXPECT_EQ(cancel(bare)->text(), QStringLiteral("Hủy"));
    EXPECT_EQ(ok(bare)->text(), QStringLiteral("Đồng ý"));
    EXPECT_TRUE(ok(bare)->isDefault());
    EXPECT_GE(bare.minimumWidth(), 560);

    // Two runs of 32 characters joined by a line break; the break must survive into the label
    // unchanged.
    const QString hash =
        QString(32, QLatin1Char('a')) + QLatin1Char('\n') + QString(32, QLatin1Char('b'));
    ConfirmDialog dialog(nullptr, QStringLiteral("Tin cậy chứng chỉ máy chủ"),
                         QStringLiteral("Tin cậy chứng chỉ của máy chủ này?"),
                         {.details = {{QStringLiteral("Cấp cho"), QStringLiteral("<b>CN=srv</b>")},
                                      {QStringLiteral("Mã SHA-256"), hash}},
                          .ok_text = QStringLiteral("Tin cậy")});
    auto* details = named_child<QFrame>(dialog, QStringLiteral("dialog-details"));
    // One key and one value per row, and nothing more.
    ASSERT_EQ(details->findChildren<QLabel*>().size(), 4);
    // Object names end in the row number, counted from zero in the order of the details list.
    const QLabel* keys[] = {named_child<QLabel>(*details, QStringLiteral("detail-key-0")),
                            named_child<QLabel>(*details, QStringLiteral("detail-key-1"))};
    QLabel* values[] = {named_child<QLabel>(*details, QStringLiteral("detail-value-0")),
                        named_child<QLabel>(*details, QStringLiteral("detail-value-1"))};
    EXPECT_EQ(keys[0]->text(), QStringLiteral("Cấp cho"));
    EXPECT_EQ(keys[1]->text(), QStringLiteral("Mã SHA-256"));
    // The tags stay visible as typed, because a certificate's name must not be able to format the
    // dialog.
    EXPECT_EQ(values[0]->text(), QStringLiteral("<b>CN=srv</b>"));
    EXPECT_EQ(values[1]->text(), hash);
    for (QLabel* value : values) {
        EXPECT_EQ(value->textFormat(), Qt::PlainText);
        EXPECT_TRUE(value->wordWrap());
        EXPECT_TRUE(value->textInteractionFlags() & Qt::TextSelectableByMouse);
    }
    // A long value wraps inside its column instead of widening the dialog.
    dialog.show();
    // Label geometry is settled by the layout when the dialog is shown, so the width checks have
    // to wait for it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_LE(values[1]->geometry().right(), details->width());
    EXPECT_LT(dialog.width(), 800);
    dialog.close();
}

TEST(Tint, HexColourBecomesTwelvePercentRgba) {
    EXPECT_EQ(tint(u"#2563eb"), QStringLiteral("rgba(37,99,235,0.12)"));
    EXPECT_EQ(tint(u"#16A34A"), QStringLiteral("rgba(22,163,74,0.12)"));
    EXPECT_EQ(tint(u"#000000"), QStringLiteral("rgba(0,0,0,0.12)"));
    // Covers a missing hash, five digits, seven digits, a space, a sign and a non-hex letter. The
    // last three have the right length, so checking length alone, or using a number parser that
    // tolerates blanks and signs, would let some through.
    for (const char16_t* bad :
         {u"2563eb", u"#2563e", u"#2563ebb", u"#25 3eb", u"#+563eb", u"#2563eg"}) {
        EXPECT_THROW(tint(bad), std::invalid_argument) << QString::fromUtf16(bad).toStdString();
    }
}

} // namespace
} // namespace halvex::ui
