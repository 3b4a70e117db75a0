// The settings page as the main window hosts it, from its smallest window to a large screen:
// fields as wide as their text needs and no wider, labels apart from their fields, one left
// edge for the fields of every group, and content of a readable width.
#include "support/gui_environment.hpp"
#include "ui/named_child.hpp"
#include "ui/pages/settings_page.hpp"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace halvex::ui {
namespace {

const auto* const qt_environment = test::gui_environment();

// Every labelled field of the page, top to bottom, and those of them that hold a number.
const char* const FIELDS[] = {
    "health-check", "native-grace",    "native-max-wait", "verify-timeout", "network-probe",
    "retry-delays", "retry-max-delay", "retry-jitter",    "max-attempts",   "retention",
};
const char* const NUMBER_FIELDS[] = {
    "health-check",    "native-grace", "native-max-wait", "verify-timeout", "network-probe",
    "retry-max-delay", "retry-jitter", "max-attempts",    "retention",
};

// The widest content that still reads as one column of settings.
constexpr int READABLE_WIDTH = 1000;
// A number field shows at most "không giới hạn" or "3650 ngày": anything wider is empty space.
constexpr int NUMBER_FIELD_MAX = 240;
// Space between the end of a label's text and its field.
constexpr int LABEL_GAP_MIN = 16;

class SettingsLayoutTest : public ::testing::TestWithParam<QSize> {
protected:
    SettingsLayoutTest() {
        AppConfig config;
        config.settings.retry_delays_s = {5, 10, 20, 30, 60, 120};
        page_->load(config);
        // As the main window hosts it: the page at the stack's size, scrolling by itself.
        page_->resize(GetParam());
        page_->show();
        QApplication::processEvents();
    }

    template <class T = QWidget> T* part(const char* name) const {
        return named_child<T>(*page_, QString::fromLatin1(name));
    }
    QRect on_page(const QWidget& widget) const {
        return {widget.mapTo(page_.get(), QPoint(0, 0)), widget.size()};
    }
    QLabel* label_of(QWidget& field) const {
        auto* form = qobject_cast<QFormLayout*>(field.parentWidget()->layout());
        return form ? qobject_cast<QLabel*>(form->labelForField(&field)) : nullptr;
    }

    std::unique_ptr<SettingsPage> page_ = std::make_unique<SettingsPage>();
};

TEST_P(SettingsLayoutTest, NumberFieldsFitTheirTextAndNoMore) {
    int common_width = -1;
    for (const char* name : NUMBER_FIELDS) {
        SCOPED_TRACE(name);
        const auto* field = part<QAbstractSpinBox>(name);
        EXPECT_GE(field->width(), field->sizeHint().width()) << "its text is clipped";
        EXPECT_LE(field->width(), NUMBER_FIELD_MAX);
        if (common_width < 0) {
            common_width = field->width();
        }
        EXPECT_EQ(field->width(), common_width) << "number fields form one column";
    }
    ASSERT_GT(common_width, 0);

    auto* delays = part<QLineEdit>("retry-delays");
    const QMargins text_margins = delays->textMargins();
    EXPECT_GE(delays->width(), delays->fontMetrics().horizontalAdvance(delays->text()) +
                                   text_margins.left() + text_margins.right() + 18)
        << "six delays show whole";
    EXPECT_LE(delays->width(), 2 * NUMBER_FIELD_MAX);
}

TEST_P(SettingsLayoutTest, LabelsStandApartAndFieldsShareOneLeftEdge) {
    const QRect first_field = on_page(*part("health-check"));
    const QLabel* first_label = label_of(*part("health-check"));
    ASSERT_NE(first_label, nullptr);
    const QRect first_label_box = on_page(*first_label);
    for (const char* name : FIELDS) {
        SCOPED_TRACE(name);
        QWidget* field = part(name);
        const QLabel* label = label_of(*field);
        ASSERT_NE(label, nullptr);
        const QRect field_box = on_page(*field);
        const QRect label_box = on_page(*label);

        EXPECT_EQ(field_box.left(), first_field.left()) << "fields line up";
        EXPECT_EQ(label_box.left(), first_label_box.left()) << "labels line up";
        EXPECT_GE(label->width(), label->sizeHint().width()) << "the label is clipped";
        const int text_end =
            label_box.left() + label->fontMetrics().horizontalAdvance(label->text());
        EXPECT_GE(field_box.left() - text_end, LABEL_GAP_MIN) << "the label touches its field";
        EXPECT_LE(std::abs(label_box.center().y() - field_box.center().y()), 2)
            << "the label sits level with its field";
    }
}

TEST_P(SettingsLayoutTest, ContentKeepsAReadableWidth) {
    // The settings' own margins, inside the part that scrolls.
    const int available = part<QScrollArea>("settings-scroll")->viewport()->width() - 48;
    const QRect title = on_page(*part<QLabel>("settings-title"));
    const QRect save = on_page(*part<QPushButton>("save-settings"));
    const auto groups = page_->findChildren<QGroupBox*>();
    ASSERT_EQ(groups.size(), 3);
    for (const QGroupBox* group : groups) {
        SCOPED_TRACE(group->title().toStdString());
        const QRect box = on_page(*group);
        EXPECT_LE(box.width(), READABLE_WIDTH);
        EXPECT_EQ(box.left(), title.left()) << "one column under the title";
        EXPECT_EQ(box.right(), save.right()) << "the buttons end where the groups end";
        for (const QWidget* child : group->findChildren<QWidget*>()) {
            if (child->isVisible()) {
                EXPECT_LE(on_page(*child).right(), box.right())
                    << child->objectName().toStdString();
            }
        }
    }
    if (available <= READABLE_WIDTH) {
        // The column is as wide as the page allows, up to its own widest.
        EXPECT_EQ(on_page(*groups[0]).width(),
                  std::min(available, groups[0]->parentWidget()->maximumWidth()))
            << "a narrow page loses no width";
    }
}

TEST_P(SettingsLayoutTest, TheButtonsAreAlwaysInViewBelowTheSettings) {
    const auto* scroll = part<QScrollArea>("settings-scroll");
    const QRect viewport = on_page(*scroll->viewport());
    for (const char* name : {"save-settings", "restore-defaults"}) {
        SCOPED_TRACE(name);
        const auto* button = part<QPushButton>(name);
        ASSERT_TRUE(button->isVisible());
        const QRect box = on_page(*button);
        EXPECT_TRUE(page_->rect().contains(box)) << "whole, inside the page";
        EXPECT_GE(box.top(), viewport.bottom()) << "below the scrolling settings, not in them";
        EXPECT_GE(button->width(), button->sizeHint().width()) << "its text is clipped";
    }
    const QScrollBar* bar = scroll->verticalScrollBar();
    EXPECT_EQ(bar->value(), bar->minimum()) << "the page opens at its top";
    // The scrolling part ends at the bar: nothing of the settings hides under it.
    EXPECT_LE(viewport.bottom(), on_page(*part("settings-buttons")).top());
}

// The page of the smallest window (compact sidebar), of a laptop's, and of large screens.
INSTANTIATE_TEST_SUITE_P(PageSizes, SettingsLayoutTest,
                         ::testing::Values(QSize(932, 560), QSize(1032, 610), QSize(1212, 700),
                                           QSize(1340, 920), QSize(1700, 1040), QSize(2340, 1380)),
                         [](const auto& info) {
                             return std::to_string(info.param.width()) + "x" +
                                    std::to_string(info.param.height());
                         });

} // namespace
} // namespace halvex::ui
