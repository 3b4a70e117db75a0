#pragma once
// Helpers of the dashboard and connections page tests: the application, a stand-in Windows
// folder per test, waiting on the event loop, and answering the modal dialogs a page opens.

#include "platform/path_text.hpp"
#include "temp_dir.hpp"
#include "ui/dialogs/confirm_dialog.hpp"
#include "ui/fonts.hpp"
#include "ui/theme.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace halvex::test {

// One QApplication for the whole test program, with the application's fonts and style sheet.
class DashboardQtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "halvex-ui-test";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QApplication>(argc, argv);
        ui::install_fonts();
        app_->setStyleSheet(ui::STYLESHEET);
    }
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<QApplication> app_;
};

// Runs the event loop until the condition holds or the time limit passes.
inline bool wait_until(const std::function<bool()>& condition, int timeout_ms = 15000) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeout_ms) {
            return false;
        }
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// A stand-in Windows folder (registry, credentials, event channel) of the test's own; SystemRoot
// points at it while the object lives. Only set while no worker thread runs.
class StandinRoot {
public:
    StandinRoot() {
        if (const char* old = std::getenv("SystemRoot")) {
            old_ = old;
        }
        std::filesystem::create_directories(dir_.path() / "System32");
        ::setenv("SystemRoot", platform::path_to_utf8(dir_.path()).c_str(), 1);
    }
    ~StandinRoot() {
        if (old_) {
            ::setenv("SystemRoot", old_->c_str(), 1);
        } else {
            ::unsetenv("SystemRoot");
        }
    }
    StandinRoot(const StandinRoot&) = delete;
    StandinRoot& operator=(const StandinRoot&) = delete;

    [[nodiscard]] std::filesystem::path database() const { return dir_.path() / "standin.db"; }

private:
    TempDir dir_;
    std::optional<std::string> old_;
};

// What a modal dialog showed, and how it was answered.
struct SeenDialog {
    QString title;
    QStringList labels;       // every label's text, in creation order
    QStringList plain_labels; // the same, only of labels that show plain text
    QString ok_object_name;   // "Danger" or "Primary"
    bool had_cancel = false;

    [[nodiscard]] bool shows(const QString& text) const { return labels.contains(text); }
};

// Answers the ConfirmDialogs that open from now on, in order: accepting or rejecting each as
// told, and recording what each showed. A dialog beyond the answers given is rejected. Create
// it before the action that opens the dialogs; the answers come from the dialogs' own loops.
class DialogAnswerer {
public:
    explicit DialogAnswerer(std::vector<bool> answers) : answers_(std::move(answers)) {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { poll(); });
        timer_.start();
    }
    explicit DialogAnswerer(bool accept) : DialogAnswerer(std::vector<bool>{accept}) {}

    [[nodiscard]] const std::vector<SeenDialog>& seen() const { return seen_; }

private:
    void poll() {
        auto* dialog = qobject_cast<ui::ConfirmDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || dialog->property("answered").toBool()) {
            return;
        }
        dialog->setProperty("answered", true);
        SeenDialog seen;
        seen.title = dialog->windowTitle();
        for (const QLabel* label : dialog->findChildren<QLabel*>()) {
            seen.labels.append(label->text());
            if (label->textFormat() == Qt::PlainText) {
                seen.plain_labels.append(label->text());
            }
        }
        seen.ok_object_name = dialog->ok_button()->objectName();
        seen.had_cancel = dialog->cancel_button() != nullptr;
        const bool accept = seen_.size() < answers_.size() && answers_[seen_.size()];
        seen_.push_back(seen);
        if (accept) {
            dialog->ok_button()->click();
        } else if (dialog->cancel_button() != nullptr) {
            dialog->cancel_button()->click();
        } else {
            dialog->reject();
        }
    }

    std::vector<bool> answers_;
    QTimer timer_;
    std::vector<SeenDialog> seen_;
};

} // namespace halvex::test
