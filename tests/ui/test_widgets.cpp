// The dashboard's building blocks: what each set call leaves on screen, and the flow diagram's
// geometry and repaint rule.

#include "support/gui_environment.hpp"
#include "ui/theme.hpp"
#include "ui/widgets/flow_diagram.hpp"
#include "ui/widgets/key_value_list.hpp"
#include "ui/widgets/panel.hpp"
#include "ui/widgets/pill.hpp"
#include "ui/widgets/status_tile.hpp"

#include <QApplication>
#include <QColor>
#include <QEvent>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QTest>
#include <QTextLayout>
#include <QTextOption>
#include <algorithm>
#include <gtest/gtest.h>
#include <stdexcept>

namespace halvex::ui {
namespace {

// This file holds its own pointer, and initialising it calls test::gui_environment(); widgets
// cannot be built without a QApplication.
const auto* const environment = test::gui_environment();

// The colour a label's text is drawn in once the style sheets have been applied.
QColor text_color(QLabel* label) {
    // An unshown label is not polished yet, and its palette would still hold the colours from
    // before the style sheet.
    label->ensurePolished();
    return label->palette().color(QPalette::WindowText);
}

// The widget as painted, on an opaque white ground.
QImage render(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    // DrawChildren without DrawWindowBackground leaves the window's own background out, so
    // translucent parts blend with the white fill. The expected colours in the pill and flow tests
    // are computed against that white.
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    // Counts and then passes the event on. The base class returns false, so the watched widget
    // still paints as usual.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
        }
        return QObject::eventFilter(watched, event);
    }
};

TEST(StatusTile, LevelSetsValueColourBadgeAndTooltip) {
    struct Case {
        TileLevel level;
        QString color;
        QString badge_glyph;
    };
    const Case cases[] = {
        {TileLevel::OK, GREEN, QStringLiteral("check")},
        {TileLevel::BAD, RED, QStringLiteral("cancel")},
        {TileLevel::WARN, AMBER, QStringLiteral("warning")},
    };
    StatusTile tile(QStringLiteral("Mạng"), QStringLiteral("wifi"));
    tile.resize(260, 64);
    // Before the first set call the value is a dash rather than empty.
    EXPECT_EQ(tile.value_text(), QStringLiteral("—"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.badge_glyph.toStdString());
        tile.set(QStringLiteral("Có mạng"), QStringLiteral("Cổng 3389"), c.level);
        // The tooltip joins value and sub text with a line break.
        EXPECT_EQ(tile.toolTip(), QStringLiteral("Có mạng\nCổng 3389"));
        EXPECT_EQ(tile.value_text(), QStringLiteral("Có mạng"));
        EXPECT_EQ(tile.sub_text(), QStringLiteral("Cổng 3389"));
        // The level colours the value's text as well as the badge, so the two are checked
        // separately.
        EXPECT_EQ(text_color(tile.value()), QColor(c.color));
        EXPECT_EQ(tile.badge()->text(), QString(glyph(c.badge_glyph)));
        // Left of the glyph, inside the round badge: the level's colour.
        const QImage badge = render(*tile.badge());
        EXPECT_EQ(QColor(badge.pixel(3, 12)), QColor(c.color));
    }
}

// Goes from a level without a badge to one with a badge on the same tile, so a badge that was
// merely emptied has to be fully restored.
TEST(StatusTile, NoneEmptiesTheBadgeAndOkBringsItBack) {
    StatusTile tile(QStringLiteral("Phiên RDP"), QStringLiteral("connect"));
    tile.resize(260, 64);
    tile.set(QStringLiteral("Không có phiên"), QString(), TileLevel::NONE);
    // With an empty sub text the tooltip is the value alone, with no trailing line break.
    EXPECT_EQ(tile.toolTip(), QStringLiteral("Không có phiên"));
    EXPECT_TRUE(tile.badge()->text().isEmpty());
    EXPECT_EQ(text_color(tile.value()), QColor(GRAY));
    // White is the ground that render fills in, so the badge has painted no disc at this spot.
    EXPECT_EQ(QColor(render(*tile.badge()).pixel(3, 12)), QColor(Qt::white));

    tile.set(QStringLiteral("Đã kết nối"), QStringLiteral("Phiên 2"), TileLevel::OK);
    EXPECT_EQ(tile.badge()->text(), QString(glyph(QStringLiteral("check"))));
    EXPECT_EQ(QColor(render(*tile.badge()).pixel(3, 12)), QColor(GREEN));
}

TEST(StatusTile, LongTextsDoNotWidenTheTile) {
    StatusTile tile(QStringLiteral("RDP Client (mstsc)"), QStringLiteral("monitor"));
    const int before = tile.sizeHint().width();
    // Forty digits without a space offer no place to wrap, so a sub label that asked for its full
    // text width would push the size hint up.
    tile.set(QStringLiteral("Đang chạy"), QString(40, QLatin1Char('9')), TileLevel::WARN);
    EXPECT_EQ(tile.sizeHint().width(), before);
}

// Down to the tile's minimum width, title and value are read whole: every word fits across its
// label and the tile grows tall enough for every line the text wraps onto.
TEST(StatusTile, TextsStayWholeDownToTheMinimumWidth) {
    struct Case {
        QString title;
        QString value;
    };
    const Case cases[] = {
        {QStringLiteral("Dịch vụ RDP"), QStringLiteral("Không truy cập được")},
        {QStringLiteral("Mạng"), QStringLiteral("Mất kết nối mạng cục bộ")},
        {QStringLiteral("RDP Client (mstsc)"), QStringLiteral("Không chạy")},
    };
    for (const Case& c : cases) {
        StatusTile tile(c.title, QStringLiteral("server"));
        tile.set(c.value, QStringLiteral("Cổng 3389 · kiểm tra lúc 17:20:01"), TileLevel::BAD);
        // Showing the tile applies the style sheet's fonts and activates the layout, which the
        // measurements below depend on.
        tile.show();
        // Takes the larger of the explicit minimum and the one the layout asks for, as the tile
        // cannot properly be narrower than either.
        const int narrowest = std::max(tile.minimumWidth(), tile.minimumSizeHint().width());
        EXPECT_LT(narrowest, 200); // four tiles still fit a row at the window's minimum width
        for (const int width : {narrowest, 200, 260, 640}) {
            SCOPED_TRACE((c.value + QStringLiteral(" @ %1").arg(width)).toStdString());
            // Gives the tile just the height it asks for at this width, so a value that is too low
            // shows up as a cut-off line below.
            tile.resize(width, tile.heightForWidth(width));
            // Qt clamps a resize to the widget's minimum size, and a clamped tile would be
            // measured at a width other than the one named in the trace.
            ASSERT_EQ(tile.width(), width);
            for (QLabel* label : {tile.title(), tile.value(), tile.sub()}) {
                const QFontMetrics metrics(label->font());
                // Word wrap breaks at spaces and not inside a word, so a single word wider than
                // its label would be cut off.
                for (const QString& word : label->text().split(QLatin1Char(' '))) {
                    EXPECT_LE(metrics.horizontalAdvance(word), label->contentsRect().width())
                        << word.toStdString();
                }
                const QRect area = label->contentsRect();
                // Lays the text out again at the label's width and compares the height of the
                // wrapped lines with the room there is.
                EXPECT_LE(metrics.boundingRect(area, Qt::TextWordWrap, label->text()).height(),
                          area.height());
            }
            EXPECT_EQ(tile.value_text(), c.value);
        }
    }
}

TEST(Pill, PlainTextWithoutGlyphGlyphAndTwoNoBreakSpacesWithOne) {
    Pill pill;
    // The text carries markup on purpose: without a glyph the label is plain text and shows the
    // tags literally.
    pill.set(QStringLiteral("Mất kết nối <b>x</b>"), RED);
    EXPECT_EQ(pill.textFormat(), Qt::PlainText);
    EXPECT_EQ(pill.text(), QStringLiteral("Mất kết nối <b>x</b>"));
    EXPECT_EQ(text_color(&pill), QColor(RED));

    pill.set(QStringLiteral("Đã kết nối <b>x</b>"), GREEN, QStringLiteral("check"));
    // The glyph needs its own font inside the label, which takes rich text. The caller's text must
    // then be escaped, so that <b> arrives as &lt;b&gt; and is not read as a tag.
    EXPECT_EQ(pill.textFormat(), Qt::RichText);
    const QString html = pill.text();
    const QString expected_tail =
        QString(glyph(QStringLiteral("check"))) +
        QStringLiteral("</span>\u00a0\u00a0Đã kết nối &lt;b&gt;x&lt;/b&gt;");
    // Compares just the tail, from the glyph onwards, and leaves the opening span's attributes
    // free apart from the font family checked next.
    EXPECT_TRUE(html.endsWith(expected_tail)) << html.toStdString();
    EXPECT_TRUE(html.contains(icon_font(12).family())) << html.toStdString();
    EXPECT_EQ(text_color(&pill), QColor(GREEN));

    // The background is the colour at alpha 36 over what lies beneath.
    pill.resize(pill.sizeHint());
    // Row 2 in the middle of the pill lies above the text, where the background alone is painted.
    const QColor ground(render(pill).pixel(pill.width() / 2, 2));
    const QColor green(GREEN);
    // Source-over blending on white: a channel of 0 gives 255 - 36 = 219, and one of 255 stays
    // 255. The tolerance of 2 below absorbs rounding.
    const auto blend = [](int c) { return 255 + (c - 255) * 36 / 255; };
    EXPECT_NEAR(ground.red(), blend(green.red()), 2);
    EXPECT_NEAR(ground.green(), blend(green.green()), 2);
    EXPECT_NEAR(ground.blue(), blend(green.blue()), 2);
}

TEST(KeyValueList, ColourAndBackToTheDefaultLook) {
    KeyValueList list({{QStringLiteral("state"), QStringLiteral("Trạng thái")},
                       {QStringLiteral("phase"), QStringLiteral("Đang thực hiện")}});
    QLabel* state = list.value(QStringLiteral("state"));
    // Read before any colour is set, so the later comparison is with the label's real starting
    // look.
    const QColor default_color = text_color(state);
    EXPECT_EQ(default_color, QColor(QStringLiteral("#0f172a")));
    EXPECT_EQ(state->text(), QStringLiteral("—"));

    list.set(QStringLiteral("state"), QStringLiteral("Mất kết nối"), RED);
    EXPECT_EQ(text_color(state), QColor(RED));
    // Leaving out the colour resets the row to its default instead of keeping the red from the
    // previous call.
    list.set(QStringLiteral("state"), QStringLiteral("<i>srv</i>"));
    EXPECT_EQ(text_color(state), default_color);
    EXPECT_EQ(state->text(), QStringLiteral("<i>srv</i>"));
    EXPECT_EQ(state->textFormat(), Qt::PlainText);
    EXPECT_EQ(list.values().size(), 2U);

    // A key that was not passed to the constructor is an error; set does not add a row for it.
    EXPECT_THROW(list.set(QStringLiteral("nope"), QStringLiteral("x")), std::out_of_range);
}

// The lines a label's text is broken into at the label's width.
QStringList wrapped_lines(const QLabel& label) {
    // QLabel does not reveal where it breaks its lines, so the wrapping is repeated with the same
    // text, font and width.
    QTextLayout layout(label.text(), label.font());
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    // createLine returns an invalid line once the text is used up, which ends the loop. An empty
    // text layout still has to be closed with endLayout.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(label.contentsRect().width());
        // trimmed drops the space on which a line was broken, so a space still found in a line
        // stands between two words.
        lines.append(label.text().mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines;
}

// A value that wraps never leaves its last word alone on a line, and reads back as it was set.
TEST(KeyValueList, WrappedValueKeepsItsLastTwoWordsTogether) {
    KeyValueList list({{QStringLiteral("phase"), QStringLiteral("Giai đoạn")}});
    const QString phase = QStringLiteral("Chờ Windows tự kết nối lại");
    list.set(QStringLiteral("phase"), phase);
    // text() has to return the string with ordinary spaces, even if the label holds a no-break
    // space to keep the last words together.
    EXPECT_EQ(list.text(QStringLiteral("phase")), phase);
    QLabel* value = list.value(QStringLiteral("phase"));
    const int one_line = QFontMetrics(value->font()).horizontalAdvance(phase);
    // Both widths are below what one line needs, so the text must wrap. If it is 200 px long, they
    // are 120 and 160, which put the break at different words.
    for (const int width : {one_line * 3 / 5, one_line * 4 / 5}) {
        SCOPED_TRACE(width);
        value->resize(width, value->heightForWidth(width));
        const QStringList lines = wrapped_lines(*value);
        ASSERT_GE(lines.size(), 2);
        // A space of either kind within the trimmed last line means that it holds at least two
        // words.
        EXPECT_TRUE(lines.last().contains(QChar(0x00A0)) || lines.last().contains(QLatin1Char(' ')))
            << lines.last().toStdString();
    }
    // A single word has no space to replace and must reach the label unchanged.
    list.set(QStringLiteral("phase"), QStringLiteral("Tắt"));
    EXPECT_EQ(value->text(), QStringLiteral("Tắt"));
}

TEST(Panel, HeaderWidgetsGoRightOfTheStretchInOrder) {
    Panel panel(QStringLiteral("Hoạt động gần đây (Live Log)"), QStringLiteral("list"));
    auto* first = new QPushButton(QStringLiteral("a"));
    auto* second = new QPushButton(QStringLiteral("b"));
    panel.add_header_widget(first);
    panel.add_header_widget(second);
    QHBoxLayout* head = panel.head_layout();
    // Two items come before the stretch at index 2, and the two added widgets follow it. The count
    // is asserted first because itemAt returns null past the end.
    ASSERT_EQ(head->count(), 5);
    EXPECT_NE(head->itemAt(2)->spacerItem(), nullptr);
    EXPECT_EQ(head->itemAt(3)->widget(), first);
    EXPECT_EQ(head->itemAt(4)->widget(), second);
}

// The figures follow from the width: 600 less 2 px at each side and four gaps of 22 px leaves 508,
// which is 101.6 for each of the five boxes.
TEST(FlowDiagram, GeometryAt600By66) {
    const FlowGeometry g = FlowGeometry::compute(QSizeF(600, 66));
    EXPECT_DOUBLE_EQ(g.box_width, 101.6);
    EXPECT_DOUBLE_EQ(g.top, 20.0);
    EXPECT_DOUBLE_EQ(g.return_y, 8.0);
    EXPECT_DOUBLE_EQ(g.boxes[0].left(), 2.0);
    EXPECT_DOUBLE_EQ(g.boxes[4].right(), 598.0);
    EXPECT_DOUBLE_EQ(g.boxes[2].height(), 40.0);
    ASSERT_EQ(g.return_line.size(), 4);
    // The return line starts above the middle of the first box, 2 + 101.6 / 2 = 52.8, and ends
    // above the middle of the last, 598 - 50.8 = 547.2. It rises from the boxes' top at 20 to 8
    // and comes back down.
    EXPECT_EQ(g.return_line[0], QPointF(52.8, 20));
    EXPECT_EQ(g.return_line[1], QPointF(52.8, 8));
    EXPECT_EQ(g.return_line[2], QPointF(547.2, 8));
    EXPECT_EQ(g.return_line[3], QPointF(547.2, 20));
    // The first box ends at 103.6 and the second starts at 125.6. The shaft begins 3 px after the
    // first, and runs at half the box height, 20 + 40 / 2 = 40.
    EXPECT_EQ(g.arrow_shafts[0], QLineF(106.6, 40, 121.6, 40));
    EXPECT_EQ(g.arrow_heads[0][0], QPointF(124.6, 40));
    // The head's base lies 6 px behind the tip and 4 px to either side of the shaft. The shaft
    // ends at 121.6, inside the head, so it does not poke out at the tip.
    EXPECT_EQ(g.arrow_heads[0][1], QPointF(118.6, 36));
    EXPECT_EQ(g.arrow_heads[0][2], QPointF(118.6, 44));
    // Each arrow's tip stops one pixel short of the next box.
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(g.boxes[i + 1].left() - g.arrow_heads[i][0].x(), 1.0, 1e-9);
    }
    EXPECT_EQ(g.label_rects[1], g.boxes[1].adjusted(4, 0, -4, 0));

    const auto& steps = FlowDiagram::steps();
    EXPECT_EQ(steps[0].label, QStringLiteral("Giám sát"));
    EXPECT_EQ(steps[2].label, QStringLiteral("Windows tự nối lại"));
    EXPECT_EQ(steps[3].label, QStringLiteral("Halvex khôi phục"));
    EXPECT_EQ(steps[4].color, GREEN);
}

TEST(FlowDiagram, OnlyTheActiveBoxIsOpaque) {
    FlowDiagram diagram;
    diagram.resize(600, 66);
    const FlowGeometry g = FlowGeometry::compute(QSizeF(600, 66));
    // Inside the box, just under its top edge, above any label.
    const auto box_color = [&](const QImage& image, int i) {
        // The coordinates are truncated to whole pixels: for box 0 that is x 52 and y 23.
        return QColor(
            image.pixel(static_cast<int>(g.boxes[i].center().x()), static_cast<int>(g.top) + 3));
    };
    // -1 and 5 lie outside the five boxes: they are accepted and returned as given, and leave no
    // box opaque.
    const int indices[] = {0, 3, 4, -1, 5};
    for (const int active : indices) {
        SCOPED_TRACE(active);
        diagram.set_active(active);
        EXPECT_EQ(diagram.active(), active);
        const QImage image = render(diagram);
        for (int i = 0; i < 5; ++i) {
            const QColor step(FlowDiagram::steps()[i].color);
            const QColor seen = box_color(image, i);
            if (i == active) {
                EXPECT_EQ(seen, step) << i;
            } else {
                // An inactive box is its step's colour at alpha 28 over white, so a channel of 0
                // ends up at 255 - 28 = 227.
                EXPECT_NEAR(seen.red(), 255 + (step.red() - 255) * 28 / 255, 2) << i;
                EXPECT_NEAR(seen.blue(), 255 + (step.blue() - 255) * 28 / 255, 2) << i;
            }
        }
    }
}

TEST(FlowDiagram, RepaintsOnlyWhenTheIndexChanges) {
    FlowDiagram diagram;
    diagram.resize(600, 66);
    diagram.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&diagram));
    // Lets the paints caused by showing the window run out before counting starts.
    QTest::qWait(20);
    // Declared after the diagram and so destroyed first; a QObject that is destroyed is dropped as
    // an event filter.
    PaintCounter counter;
    diagram.installEventFilter(&counter);

    // A new diagram already has index 0 active, so this call changes nothing and must not ask for
    // a repaint.
    diagram.set_active(0);
    // Repaints are delivered through the event loop, so a needless one would show up only after
    // events have been processed.
    QTest::qWait(50);
    EXPECT_EQ(counter.paints, 0);

    diagram.set_active(2);
    // Returns as soon as a paint arrives; the two seconds are just the upper limit before the test
    // fails.
    EXPECT_TRUE(QTest::qWaitFor([&] { return counter.paints > 0; }, 2000));
}

} // namespace
} // namespace halvex::ui
