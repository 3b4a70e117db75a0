/*
 * Checks the program's look by what it actually yields: the bytes of a written icon file, the
 * pixels of drawn icons and widgets, and the fonts, lookup tables and style sheet behind them.
 * Tests that need files of their own write them to a temporary folder and hand that path to the
 * drawing code. Icon tests probe single pixels at places worked out from the icon's size. Style
 * tests set the sheet on a parent widget, give its children roles, then polish or render them
 * before reading fonts, palettes or pixels, because a style sheet takes effect when a widget is
 * polished.
 */
#include "support/gui_environment.hpp"
#include "ui/fonts.hpp"
#include "ui/texts.hpp"
#include "ui/theme.hpp"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QRawFont>
#include <QRect>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtEndian>
#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>

namespace halvex::ui {
namespace {

// Initialising this pointer is what calls test::gui_environment(). Nothing reads it afterwards,
// hence the attribute.
[[maybe_unused]] const auto* const environment = test::gui_environment();

using ThemeTest = ::testing::Test;

// ASSERT_TRUE cannot be used in a function that returns a value, so a failed open is recorded and
// the caller goes on with an empty array.
QByteArray read_all(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

// Reads at any offset, aligned or not, and does not check the range: at + 2 must not exceed the
// array's size.
quint16 le16(const QByteArray& bytes, int at) {
    return qFromLittleEndian<quint16>(bytes.constData() + at);
}
quint32 le32(const QByteArray& bytes, int at) {
    return qFromLittleEndian<quint32>(bytes.constData() + at);
}

// Converts the whole pixmap for each call, which is fine for a few probes but slow inside a loop
// over pixels.
QColor pixel(const QPixmap& pixmap, int x, int y) {
    return pixmap.toImage().pixelColor(x, y);
}

// Counts pixels more than half opaque, whatever their colour, so the faint edges left by
// antialiasing do not count as ink.
int inked_pixels(const QImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            count += qAlpha(image.pixel(x, y)) > 128 ? 1 : 0;
        }
    }
    return count;
}

TEST_F(ThemeTest, IcoHasHeaderDirectoryAndPngImagesBackToBack) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("halvex.ico"));
    {
        // The block closes the file, which flushes its contents before write_ico opens the same
        // path.
        QFile old(path); // an existing file is replaced
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        // If the old contents were not truncated, their tail would remain behind a shorter icon
        // file and the size check at the end would fail.
        old.write(QByteArray(100000, 'x'));
    }
    write_ico(path);
    const QByteArray ico = read_all(path);

    const std::vector<int> sizes{16, 24, 32, 48, 64, 128, 256};
    // 6 header bytes plus 7 directory entries of 16 bytes each. This must be an ASSERT, as the
    // reads below index straight into these 118 bytes.
    ASSERT_GE(ico.size(), 6 + 112);
    EXPECT_EQ(le16(ico, 0), 0);
    EXPECT_EQ(le16(ico, 2), 1);
    EXPECT_EQ(le16(ico, 4), sizes.size());
    // The first image follows the directory directly: 6 + 7 * 16 = 118.
    quint32 expected_offset = 118;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const int entry = 6 + 16 * static_cast<int>(i);
        // The directory stores a side in one byte, which ends at 255, so the format writes 256 as
        // 0.
        const int side = sizes[i] == 256 ? 0 : sizes[i];
        // The cast is needed because char may be signed: the byte for 128 would otherwise read as
        // -128.
        EXPECT_EQ(static_cast<quint8>(ico[entry]), side);
        EXPECT_EQ(static_cast<quint8>(ico[entry + 1]), side);
        EXPECT_EQ(ico[entry + 2], 0);
        EXPECT_EQ(ico[entry + 3], 0);
        // One colour plane, then 32 bits per pixel in the next field.
        EXPECT_EQ(le16(ico, entry + 4), 1);
        EXPECT_EQ(le16(ico, entry + 6), 32);
        const quint32 length = le32(ico, entry + 8);
        EXPECT_EQ(le32(ico, entry + 12), expected_offset);
        // Decodes exactly the slice the entry describes, so a wrong offset or length shows up as a
        // null image or a wrong size.
        const QImage image = QImage::fromData(ico.mid(expected_offset, length), "PNG");
        EXPECT_EQ(image.size(), QSize(sizes[i], sizes[i]));
        EXPECT_TRUE(image.hasAlphaChannel());
        // The next entry has to start where this image ends, so a gap or an overlap between images
        // fails on the next round.
        expected_offset += length;
    }
    // After the last image the running offset equals the file's length: nothing trails it.
    EXPECT_EQ(static_cast<quint32>(ico.size()), expected_offset);
}

TEST_F(ThemeTest, IcoWithOneSizeStartsItsImageAtOffset22) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("one.ico"));
    write_ico(path, {48});
    const QByteArray ico = read_all(path);
    EXPECT_EQ(le16(ico, 4), 1);
    EXPECT_EQ(static_cast<quint8>(ico[6]), 48);
    // One entry moves the first image up to 6 + 16 = 22, so the offset has to follow from the
    // number of sizes passed in.
    EXPECT_EQ(le32(ico, 6 + 12), 22u);
    EXPECT_EQ(static_cast<quint32>(ico.size()), 22 + le32(ico, 6 + 8));
}

TEST_F(ThemeTest, IcoInMissingFolderReportsTheError) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("no-such-folder/halvex.ico"));
    EXPECT_THROW(write_ico(path), std::runtime_error);
    EXPECT_FALSE(QFile::exists(path));
}

// In both cases the centre is size - radius - 1: 16 - 3 - 1 = 12 and 256 - 48 - 1 = 207. The
// circle therefore ends one pixel short of the right and bottom borders.
TEST_F(ThemeTest, StatusDotSitsInTheBottomRightCorner) {
    struct Case {
        int size;
        double radius;
        double centre;
        double outline;
    };
    // A folder without images makes _draw_icon fall back on the shield, so no brand image can
    // cover the pixels probed here.
    const QString empty = QStringLiteral(":/no-such-folder");
    for (const Case c : {Case{16, 3.0, 12.0, 1.0}, Case{256, 48.0, 207.0, 10.0}}) {
        SCOPED_TRACE(c.size);
        const IconDot dot = icon_dot(c.size);
        EXPECT_DOUBLE_EQ(dot.radius, c.radius);
        EXPECT_EQ(dot.centre, QPointF(c.centre, c.centre));
        EXPECT_DOUBLE_EQ(dot.outline, c.outline);

        const int centre = static_cast<int>(c.centre);
        const QPixmap plain = _draw_icon(c.size, std::nullopt, empty);
        const QPixmap dotted = _draw_icon(c.size, RED, empty);
        EXPECT_EQ(plain.size(), QSize(c.size, c.size));
        // The undotted icon is transparent here, which proves that the red found below comes from
        // the dot.
        EXPECT_EQ(pixel(plain, centre, centre).alpha(), 0); // outside the shield
        EXPECT_EQ(pixel(dotted, centre, centre), QColor(RED));
        // The centre is a point between pixels: 12.0 lies where pixels 11 and 12 meet, so both
        // neighbours on the diagonal are checked.
        EXPECT_EQ(pixel(dotted, centre - 1, centre - 1), QColor(RED));
    }
    // At 256 px the 10 px white outline straddles the circle's edge, one pixel in from the border.
    const QPixmap big = _draw_icon(256, GREEN, empty);
    EXPECT_EQ(pixel(big, 207 + 48, 207), QColor(Qt::white));
    EXPECT_EQ(pixel(big, 207, 207 + 48), QColor(Qt::white));
    // The outline is centred on radius 48 and 10 px wide, so it begins 43 px from the centre. 45
    // is still white and 30 is well inside the fill.
    EXPECT_EQ(pixel(big, 207 + 45, 207), QColor(Qt::white));
    EXPECT_EQ(pixel(big, 207 + 30, 207), QColor(GREEN));
}

TEST_F(ThemeTest, AppIconCarriesTheStateDotOnlyWithAState) {
    // Walks the colour table itself. That the table has an entry for each state is checked in
    // TablesCoverEveryMember.
    for (const HealthState state : STATE_COLORS.keys()) {
        SCOPED_TRACE(to_text(state));
        const QPixmap pixmap = app_icon(state).pixmap(QSize(256, 256));
        // QIcon may return a smaller pixmap than asked for, and the dot would then not be at 207,
        // so the size must hold before the pixel is read.
        ASSERT_EQ(pixmap.size(), QSize(256, 256));
        EXPECT_EQ(pixel(pixmap, 207, 207), QColor(STATE_COLORS.value(state)));
    }
    const QIcon plain = app_icon();
    EXPECT_EQ(pixel(plain.pixmap(QSize(256, 256)), 207, 207).alpha(), 0);
    EXPECT_EQ(plain.availableSizes().size(), 8);
}

TEST_F(ThemeTest, MissingOrUnreadableBrandImageGivesTheShield) {
    const QColor blue(BLUE);
    QImage green(40, 20, QImage::Format_ARGB32); // not square: stretched over the whole icon
    green.fill(QColor(GREEN));
    QImage purple(8, 8, QImage::Format_ARGB32);
    purple.fill(QColor(PURPLE));

    struct Case {
        const char* what;
        std::function<void(const QDir&)> fill;
        QColor middle; // at the centre of the 64 px symbol
        QColor corner; // top-left pixel
    };
    // Each row fills a folder and names the expected colours. A blue middle with a transparent
    // corner means the shield was drawn; one colour in both places means an image filled the
    // square. The BMP row shows that the format is taken from the content, not from the file's
    // suffix.
    const Case cases[] = {
        {"no images", [](const QDir&) {}, blue, QColor(Qt::transparent)},
        {"logo_icon is a BMP under the .png name",
         [&](const QDir& d) { green.save(d.filePath(QStringLiteral("logo_icon.png")), "BMP"); },
         QColor(GREEN), QColor(GREEN)},
        {"logo_icon is text",
         [](const QDir& d) {
             QFile f(d.filePath(QStringLiteral("logo_icon.png")));
             // ASSERT_TRUE is allowed as the lambda returns nothing, but it leaves just the
             // lambda: the test itself would carry on with the folder as it is.
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write("not an image");
         },
         blue, QColor(Qt::transparent)},
        {"logo_icon",
         [&](const QDir& d) { green.save(d.filePath(QStringLiteral("logo_icon.png")), "PNG"); },
         QColor(GREEN), QColor(GREEN)},
        {"only logo_mark",
         [&](const QDir& d) { purple.save(d.filePath(QStringLiteral("logo_mark.png")), "PNG"); },
         QColor(PURPLE), QColor(PURPLE)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each case keeps one row's image from being found by the next.
        QTemporaryDir dir;
        c.fill(QDir(dir.path()));
        const QPixmap symbol = _draw_icon(64, std::nullopt, dir.path());
        EXPECT_EQ(pixel(symbol, 32, 32), c.middle);
        // rgba() compares the packed 8-bit channels, alpha included, so a transparent corner is
        // told apart from an opaque black one.
        EXPECT_EQ(pixel(symbol, 0, 0).rgba(), c.corner.rgba());
        // With its proportions kept, the 40 x 20 image would cover 64 x 32 and leave both corners
        // bare.
        EXPECT_EQ(pixel(symbol, 63, 63).rgba(), c.corner.rgba());
    }
    // The loader itself reports a missing image as a null pixmap; the shield is put in by
    // _draw_icon.
    EXPECT_TRUE(brand_pixmap(QStringLiteral("logo_icon"), QStringLiteral(":/no-such")).isNull());
}

TEST_F(ThemeTest, BrandImageIsReadAgainOnEveryCall) {
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(QStringLiteral("logo_icon.png"));
    const auto write = [&](const QString& color) {
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(QColor(color));
        ASSERT_TRUE(image.save(path, "BMP")); // same length whatever the colour
    };
    write(PURPLE);
    // Taken before the second write, so that it can be put back on the new file.
    const QDateTime stamp = QFileInfo(path).lastModified();
    EXPECT_EQ(pixel(brand_pixmap(QStringLiteral("logo_icon"), dir.path()), 4, 4), QColor(PURPLE));
    // Replaced within the same second: same name, length and time, new content.
    write(GREEN);
    QFile file(path);
    // ReadWrite keeps the contents, whereas WriteOnly alone would truncate the image just written.
    // The file has to be open for setFileTime to work.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(stamp, QFileDevice::FileModificationTime));
    file.close();
    // A cache keyed on name, length and modification time would still answer purple here.
    EXPECT_EQ(pixel(brand_pixmap(QStringLiteral("logo_icon"), dir.path()), 4, 4), QColor(GREEN));
}

TEST_F(ThemeTest, BrandImagesAreBuiltIntoTheProgram) {
    for (const char* name : {"logo_full_dark", "logo_icon", "logo_mark"}) {
        EXPECT_FALSE(brand_pixmap(QString::fromLatin1(name)).isNull()) << name;
    }
}

TEST_F(ThemeTest, IconFamilyPrefersTheWindowsFamiliesInOrder) {
    struct Case {
        QStringList installed;
        QString chosen;
    };
    // The first three rows list the families in the reverse of the expected preference, so picking
    // the first match in the installed list would fail. With none of them installed, the answer is
    // still Segoe UI Symbol.
    const Case cases[] = {
        {{"Halvex Icons", "Segoe UI Symbol", "Segoe MDL2 Assets", "Segoe Fluent Icons"},
         "Segoe Fluent Icons"},
        {{"Halvex Icons", "Segoe UI Symbol", "Segoe MDL2 Assets"}, "Segoe MDL2 Assets"},
        {{"Halvex Icons", "Segoe UI Symbol"}, "Segoe UI Symbol"},
        {{"Noto Sans", "Halvex Icons"}, "Halvex Icons"},
        {{"Noto Sans"}, "Segoe UI Symbol"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(choose_icon_family(c.installed), c.chosen) << c.installed.join(',').toStdString();
    }
    // Ties the live choice to the rule tested above, whichever fonts this machine has.
    EXPECT_EQ(icon_family(), choose_icon_family(QFontDatabase::families()));
}

TEST_F(ThemeTest, StandInFontDrawsEveryGlyph) {
    // QRawFont loads the file directly, without the font database, so the file is checked apart
    // from its registration.
    const QRawFont raw(standin_icon_font_path(), 40);
    ASSERT_TRUE(raw.isValid()) << standin_icon_font_path().toStdString();
    EXPECT_EQ(raw.familyName(), STANDIN_ICON_FAMILY);
    // Without this, QFont would silently substitute another family and the ink counted below would
    // prove nothing.
    ASSERT_TRUE(QFontDatabase::families().contains(STANDIN_ICON_FAMILY));

    QFont font(STANDIN_ICON_FAMILY);
    font.setPixelSize(32);
    font.setStyleStrategy(QFont::NoFontMerging); // ink must come from this font alone
    for (auto it = GLYPHS.constBegin(); it != GLYPHS.constEnd(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        EXPECT_TRUE(raw.supportsCharacter(it.value())); // a symbol, not the missing-glyph box
        QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(image.rect(), Qt::AlignCenter, QString(it.value()));
        painter.end();
        // Out of 1600 pixels, 30 is a low bar: it catches blank or almost blank glyphs without
        // depending on a glyph's exact shape.
        EXPECT_GT(inked_pixels(image), 30);
    }
}

TEST_F(ThemeTest, GlyphIconIsTwicePxWideAndInked) {
    const QIcon icon = glyph_icon(QStringLiteral("check"), RED);
    const QImage image = icon.pixmap(QSize(40, 40)).toImage();
    // A single 40 x 40 pixmap is on offer, so the request above returns it unscaled.
    EXPECT_EQ(icon.availableSizes(), QList<QSize>{QSize(40, 40)});
    EXPECT_GT(inked_pixels(image), 20);
    EXPECT_THROW(glyph_icon(QStringLiteral("no-such-glyph")), std::out_of_range);
}

TEST_F(ThemeTest, SegoeUiTextKeepsItsVietnameseLetters) {
    const QFont text(QStringLiteral("Segoe UI"));
    if (!QFontDatabase::families().contains(QStringLiteral("Segoe UI"))) {
        // QFontInfo names the family that was really matched, while QFont would just repeat the
        // requested name.
        EXPECT_EQ(QFontInfo(text).family(), QStringLiteral("Noto Sans"));
    }
    // The font actually chosen, without fallbacks, has every letter.
    const QRawFont chosen = QRawFont::fromFont(text, QFontDatabase::Vietnamese);
    for (const QChar letter : QStringLiteral("ĐđệữỏắậỳơưẫỡẵÂ")) {
        EXPECT_TRUE(chosen.supportsCharacter(letter)) << chosen.familyName().toStdString();
    }
}

TEST_F(ThemeTest, TablesCoverEveryMember) {
    // The loops count from 0 to a named last member, so they rely on consecutive values. A member
    // added after STOPPED or RECOVERY_FAILED needs the bound moved as well.
    for (int i = 0; i <= static_cast<int>(HealthState::STOPPED); ++i) {
        const auto state = static_cast<HealthState>(i);
        EXPECT_TRUE(STATE_COLORS.contains(state) && STATE_LABELS.contains(state)) << i;
    }
    for (int i = 0; i <= static_cast<int>(Phase::RECOVERY_FAILED); ++i) {
        EXPECT_TRUE(PHASE_LABELS.contains(static_cast<Phase>(i))) << i;
    }
    // Pins the table's size: adding or removing a glyph means changing this number too.
    EXPECT_EQ(GLYPHS.size(), 30);
}

TEST_F(ThemeTest, StyleSheetStylesByRole) {
    // Searches for an opening brace followed by NAVY, which would mean that a colour's placeholder
    // was left unfilled in the sheet.
    EXPECT_FALSE(STYLESHEET.contains(QLatin1Char('{') + QStringLiteral("NAVY")));
    QWidget page;
    page.setStyleSheet(STYLESHEET);
    auto* title = new QLabel(QStringLiteral("Tổng quan"), &page);
    set_style_role(*title, u"PageTitle");
    auto* sub = new QLabel(QStringLiteral("Halvex"), &page);
    set_style_role(*sub, u"HeaderSub");
    // The object name is the part's own and no longer styles it.
    sub->setObjectName(QStringLiteral("PageTitle"));
    // These widgets are never shown, so polishing has to be forced before their fonts and palettes
    // reflect the sheet.
    title->ensurePolished();
    sub->ensurePolished();
    EXPECT_EQ(style_role(*title), QStringLiteral("PageTitle"));
    EXPECT_EQ(style_role(page), QString());
    EXPECT_DOUBLE_EQ(title->font().pointSizeF(), 18.0);
    EXPECT_EQ(title->font().weight(), QFont::Bold);
    EXPECT_EQ(title->palette().color(QPalette::WindowText), QColor(NAVY));
    EXPECT_DOUBLE_EQ(sub->font().pointSizeF(), 8.5);
    EXPECT_EQ(sub->palette().color(QPalette::WindowText), QColor(QStringLiteral("#c7d2fe")));

    // A role selector before a descendant type still scopes the rule to the role's descendants.
    auto* side = new QFrame(&page);
    set_style_role(*side, u"Sidebar");
    auto* nav = new QListWidget(side);
    auto* other = new QListWidget(&page);
    nav->ensurePolished();
    other->ensurePolished();
    EXPECT_DOUBLE_EQ(nav->font().pointSizeF(), 11.0);
    // The list outside the sidebar must not pick up its 11 pt rule.
    EXPECT_DOUBLE_EQ(other->font().pointSizeF(), 10.0);
}

// A polished widget takes on a new role's look at once, as the start/stop button does when the
// engine starts.
TEST_F(ThemeTest, ANewRoleRestylesAPolishedWidget) {
    QWidget page;
    page.setStyleSheet(STYLESHEET);
    auto* button = new QPushButton(QStringLiteral("Bắt đầu"), &page);
    button->resize(160, 34);
    set_style_role(*button, u"Success");
    // Above the text, inside the border: the button's background.
    const auto ground = [button] {
        // grab() paints the button with the current style even though no window is shown. Row 3 of
        // 34 avoids both the border and the label.
        return QColor(button->grab().toImage().pixel(button->width() / 2, 3));
    };
    EXPECT_EQ(ground(), QColor(QStringLiteral("#dcfce7")));
    // The point of the test is a role set after polishing, so this precondition has to hold before
    // the role changes.
    ASSERT_TRUE(button->testAttribute(Qt::WA_WState_Polished));
    set_style_role(*button, u"Danger");
    EXPECT_EQ(ground(), QColor(QStringLiteral("#fee2e2")));
    // An empty role removes the special look and brings back the plain white button.
    set_style_role(*button, u"");
    EXPECT_EQ(ground(), QColor(Qt::white));
}

TEST_F(ThemeTest, StyleSheetImagesAreBuiltInAtOneAndTwoTimes) {
    static const QRegularExpression url(QStringLiteral(R"(url\(([^)]+)\))"));
    int images = 0;
    for (const auto& match : url.globalMatch(STYLESHEET)) {
        const QString path = match.captured(1);
        SCOPED_TRACE(path.toStdString());
        const QImage normal(path);
        QString dense = path;
        dense.insert(dense.lastIndexOf(QLatin1Char('.')), QStringLiteral("@2x"));
        const QImage twice(dense);
        ASSERT_FALSE(normal.isNull());
        ASSERT_FALSE(twice.isNull());
        EXPECT_EQ(twice.size(), normal.size() * 2);
        ++images;
    }
    // Keeps the test from passing when the pattern matches nothing or too little.
    EXPECT_GE(images, 4);
}

// The bounding box of the dark pixels of an area of the image; empty when there are none.
QRect dark_box(const QImage& image, const QRect& area) {
    QRect box;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (qGray(image.pixel(x, y)) < 128) {
                // Uniting with a null rectangle gives the other one, so the first dark pixel
                // starts the box and later ones extend it.
                box |= QRect(x, y, 1, 1);
            }
        }
    }
    return box;
}

// Each button of a field is light, with one small chevron near its middle (no stray line, no
// dark block); disabled, the chevrons turn grey.
TEST_F(ThemeTest, SpinAndComboButtonsAreLightWithChevrons) {
    QWidget page;
    page.setStyleSheet(STYLESHEET);
    auto* spin = new QSpinBox(&page);
    spin->setRange(0, 100);
    spin->setValue(15);
    auto* combo = new QComboBox(&page);
    combo->addItem(QStringLiteral("24 giờ"));
    const QSize size(160, 34);
    struct Case {
        QWidget* field;
        int button_width;
        int buttons;
    };
    for (const Case& c : {Case{spin, 22, 2}, Case{combo, 26, 1}}) {
        SCOPED_TRACE(c.field->metaObject()->className());
        c.field->resize(size);
        for (const bool enabled : {true, false}) {
            c.field->setEnabled(enabled);
            QImage image(size, QImage::Format_ARGB32);
            image.fill(Qt::white);
            c.field->render(&image);
            // Leaves out the 1 px border at top and bottom: 34 - 2 = 32, so the spin box has two
            // buttons of 16 px and the combo box one of 32 px.
            const int height = (size.height() - 2) / c.buttons;
            for (int i = 0; i < c.buttons; ++i) {
                // Measured from the right, inside the border: the spin box's buttons start at 160
                // - 1 - 22 = 137, the combo box's at 160 - 1 - 26 = 133.
                const QRect button(size.width() - 1 - c.button_width, 1 + i * height,
                                   c.button_width, height);
                const QRect box = dark_box(image, button);
                if (!enabled) {
                    // The disabled grey is lighter than dark_box's threshold of 128, so nothing
                    // dark may remain.
                    EXPECT_TRUE(box.isEmpty());
                    continue;
                }
                ASSERT_FALSE(box.isEmpty()) << "button " << i;
                // The box spans all dark pixels of the button, so one stray line or dark patch
                // stretches it past these limits or shifts its centre.
                EXPECT_LE(box.width(), 11);
                EXPECT_LE(box.height(), 7);
                EXPECT_LE(std::abs(box.center().x() - button.center().x()), 2);
                EXPECT_LE(std::abs(box.center().y() - button.center().y()), 2);
                // A spot near the button's left edge, beside the chevron, has to be almost white.
                EXPECT_GT(qGray(image.pixel(button.left() + 3, button.center().y())), 230);
            }
        }
    }
}

} // namespace
} // namespace halvex::ui
