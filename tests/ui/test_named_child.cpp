// Finding a part by its object name: the one descendant of the type asked for, or a failure that
// names what is missing.

#include "support/gui_environment.hpp"
#include "ui/named_child.hpp"

#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>

namespace halvex::ui {
namespace {

const auto* const environment = test::gui_environment();

TEST(NamedChild, FindsTheOneDescendantOfThatTypeAndName) {
    QWidget page;
    auto* card = new QWidget(&page);
    auto* button = new QPushButton(card);
    button->setObjectName(QStringLiteral("start-stop"));
    auto* label = new QLabel(card);
    label->setObjectName(QStringLiteral("hint"));
    // The same name on a part of another type does not count.
    (new QLabel(card))->setObjectName(QStringLiteral("start-stop"));

    EXPECT_EQ(named_child<QPushButton>(page, QStringLiteral("start-stop")), button);
    EXPECT_EQ(named_child<QLabel>(page, QStringLiteral("hint")), label);
    EXPECT_EQ(named_child<QWidget>(page, QStringLiteral("hint")), label);
}

TEST(NamedChild, AMissingOrRepeatedPartThrowsNamingIt) {
    QWidget page;
    page.setObjectName(QStringLiteral("page"));
    (new QPushButton(&page))->setObjectName(QStringLiteral("save"));
    (new QPushButton(new QWidget(&page)))->setObjectName(QStringLiteral("save"));
    (new QLabel(&page))->setObjectName(QStringLiteral("hint"));

    const struct {
        const char* name;
        std::string message;
    } cases[] = {
        {"reconnect", "no QPushButton named \"reconnect\" in QWidget"},
        {"hint", "no QPushButton named \"hint\" in QWidget"},
        {"save", "2 QPushButton named \"save\" in QWidget"},
    };
    for (const auto& c : cases) {
        try {
            named_child<QPushButton>(page, QString::fromLatin1(c.name));
            ADD_FAILURE() << c.name << " was found";
        } catch (const std::logic_error& error) {
            EXPECT_EQ(error.what(), c.message);
        }
    }
}

} // namespace
} // namespace halvex::ui
