/*
 * Checks the tray icon by its pixels and the tray controller by its texts, signals and paint
 * count. The label tests render a time at a given size, group the rows that hold light pixels into
 * runs, one per line of text, and use those rows to judge digit height, clipping and which part of
 * the image a changed digit touches. The controller tests then cover repainting, the menu and the
 * language switch. The application font and the language apply to the whole process, so the tests
 * that change them set them back.
 */
#include <gtest/gtest.h>

#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QSignalSpy>
#include <vector>

#include "TrayControllerSeam.h"
#include "app/languages/AppTranslations.h"
#include "app/shell/MenuBarIconLabel.h"
#include "app/shell/TrayController.h"

namespace quorvel {
namespace {

// The digits are white on the label's green; anything this light is ink of a digit.
bool isInk(QRgb pixel) {
    // All three colour channels must be high, since green alone is high in the background too:
    // (60, 200, 90) is no ink, (230, 240, 235) is. Blended edge pixels can fall below the limit,
    // so measured heights lean small.
    return qAlpha(pixel) > 0 && qRed(pixel) > 170 && qGreen(pixel) > 170 && qBlue(pixel) > 170;
}

// Both ends are inclusive: rows 5 to 12 have a height of 8.
struct InkRun {
    int first = 0;
    int last = 0;
    int height() const { return last - first + 1; }
};

// The runs of image rows that hold ink, top to bottom: one per line of text.
std::vector<InkRun> inkRows(const QImage& image) {
    std::vector<InkRun> runs;
    for (int y = 0; y < image.height(); ++y) {
        bool ink = false;
        for (int x = 0; x < image.width() && !ink; ++x) {
            ink = isInk(image.pixel(x, y));
        }
        if (!ink) {
            continue;
        }
        // Extends the run only if it ended on the row directly above: ink in rows 3, 4, 5, 9 and
        // 10 gives {3, 5} and {9, 10}. The emptiness test has to come first, as `back()` on an
        // empty vector is undefined.
        if (!runs.empty() && runs.back().last == y - 1) {
            runs.back().last = y;
        } else {
            runs.push_back({y, y});
        }
    }
    return runs;
}

// Works for square images only, because the last column's index is also used as the last row's;
// callers check the size beforehand.
bool inkOnTheBorder(const QImage& image) {
    const int last = image.width() - 1;
    for (int i = 0; i <= last; ++i) {
        if (isInk(image.pixel(i, 0)) || isInk(image.pixel(i, last)) || isInk(image.pixel(0, i)) ||
            isInk(image.pixel(last, i))) {
            return true;
        }
    }
    return false;
}

// Whether the two images differ anywhere in rows [top, bottom).
bool differInRows(const QImage& a, const QImage& b, int top, int bottom) {
    // Takes its width from `a`, so `b` must be at least as wide, and both need `bottom` rows or
    // more.
    for (int y = top; y < bottom; ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (a.pixel(x, y) != b.pixel(x, y)) {
                return true;
            }
        }
    }
    return false;
}

MenuBarIconLabel timeLabel(const char* text) {
    return {.formattedTime = QString::fromLatin1(text), .showsTime = true};
}

struct SizeCase {
    int size;
    int minDigitHeight;
};

class LabelSizes : public ::testing::TestWithParam<SizeCase> {};

// The time was once one line of ~5 px digits in a 22 px icon: unreadable in a panel.
TEST_P(LabelSizes, HoursAboveMinutesInDigitsTallEnoughToRead) {
    const SizeCase c = GetParam();
    for (const char* text : {"08:15", "00:00", "23:59", "10:47"}) {
        SCOPED_TRACE(text);
        const QImage image = timeLabel(text).render(c.size);
        ASSERT_EQ(image.size(), QSize(c.size, c.size));
        const std::vector<InkRun> lines = inkRows(image);
        // If the two lines touched, without a blank row between them, they would merge into a
        // single run and fail here.
        ASSERT_EQ(lines.size(), 2u) << "hours and minutes on two lines";
        for (const InkRun& line : lines) {
            EXPECT_GE(line.height(), c.minDigitHeight);
        }
        EXPECT_FALSE(inkOnTheBorder(image)) << "digits cut off at the edge";
    }
}

// Each minimum is three eighths of the icon size, rounded down: 22 * 3 / 8 = 8.25 gives 8, and 64
// gives 24.
INSTANTIATE_TEST_SUITE_P(TraySizes, LabelSizes,
                         ::testing::Values(SizeCase{16, 6}, SizeCase{22, 8}, SizeCase{24, 9},
                                           SizeCase{32, 12}, SizeCase{48, 18}, SizeCase{64, 24}),
                         [](const auto& info) { return std::to_string(info.param.size); });

TEST(MenuBarIconLabel, HoursChangeTheTopLineAndMinutesTheBottomOne) {
    constexpr int size = 22;
    const QImage base = timeLabel("08:15").render(size);
    const std::vector<InkRun> lines = inkRows(base);
    ASSERT_EQ(lines.size(), 2u);
    // The middle of the gap, rounded up: with the top line ending in row 9 and the bottom one
    // starting in row 12, the split is 11. Runs are at least one blank row apart, so the split
    // always lies below the first line and never below the start of the second.
    const int split = (lines[0].last + lines[1].first + 1) / 2;

    const QImage otherMinute = timeLabel("08:16").render(size);
    EXPECT_FALSE(differInRows(base, otherMinute, 0, split));
    EXPECT_TRUE(differInRows(base, otherMinute, split, size));

    const QImage otherHour = timeLabel("09:15").render(size);
    EXPECT_TRUE(differInRows(base, otherHour, 0, split));
    EXPECT_FALSE(differInRows(base, otherHour, split, size));
}

// In a font whose digits differ in width ("1" narrow, as in GNOME's Cantarell) each digit
// still keeps its place: a change of the first hour digit leaves the second one and the minutes
// exactly where they were.
TEST(MenuBarIconLabel, DigitsKeepTheirPlacesInAFontWithDigitsOfDifferentWidths) {
    const QString folder = QStringLiteral("/usr/share/fonts/opentype/cantarell/");
    for (const char* file : {"Cantarell-Regular.otf", "Cantarell-Bold.otf"}) {
        // Qt returns -1 for a font it cannot load; stopping here keeps the test from passing with
        // a substitute font.
        ASSERT_GE(QFontDatabase::addApplicationFont(folder + file), 0)
            << file << " is missing (fonts-cantarell)";
    }
    const QFont before = QGuiApplication::font();
    QGuiApplication::setFont(QFont(QStringLiteral("Cantarell")));
    QFont bold(QStringLiteral("Cantarell"));
    bold.setBold(true);
    bold.setPixelSize(24);
    // Proves the premise: "11" must be over 4 px narrower than "00". With digits of equal width,
    // nothing could shift and the checks below would show nothing.
    ASSERT_LT(QFontMetricsF(bold).horizontalAdvance(QStringLiteral("11")) + 4,
              QFontMetricsF(bold).horizontalAdvance(QStringLiteral("00")));

    for (const int size : {22, 48}) {
        SCOPED_TRACE(size);
        const QImage zeros = timeLabel("00:00").render(size);
        const QImage ten = timeLabel("10:00").render(size);
        const std::vector<InkRun> lines = inkRows(zeros);
        ASSERT_EQ(lines.size(), 2u);
        const int split = (lines[0].last + lines[1].first + 1) / 2;
        EXPECT_FALSE(differInRows(zeros, ten, split, size)) << "the minutes moved";
        // The second hour digit: the right half of the top line.
        bool moved = false;
        for (int y = 0; y < split; ++y) {
            // Starts at the middle column, 11 of 22 for example. The left half is left out because
            // its digit is meant to change from 0 to 1.
            for (int x = size / 2; x < size; ++x) {
                moved = moved || zeros.pixel(x, y) != ten.pixel(x, y);
            }
        }
        EXPECT_FALSE(moved) << "the second hour digit moved";
    }
    QGuiApplication::setFont(before);
}

TEST(MenuBarIconLabel, WithoutTheTimeItShowsTheClockAndAShortTooltip) {
    const MenuBarIconLabel clock{.formattedTime = "08:15", .showsTime = false};
    EXPECT_NE(clock.render(22), timeLabel("08:15").render(22));
    // Equality with a default label shows that a hidden time leaves no trace in the image,
    // although `formattedTime` is still set.
    EXPECT_EQ(clock.render(22), MenuBarIconLabel{}.render(22));
    EXPECT_EQ(clock.toolTip(), "Orbenu");
    EXPECT_EQ(timeLabel("07:30").toolTip(), "Orbenu – 07:30");
}

// A host asks for the size it shows; a scaled-down 64 px image would blur the digits.
TEST(MenuBarIconLabel, TheIconCarriesAPaintedImageForEveryTraySize) {
    const MenuBarIconLabel label = timeLabel("08:15");
    const QIcon icon = label.icon();
    QList<QSize> expected;
    for (const int size : MenuBarIconLabel::kIconSizes) {
        expected.append(QSize(size, size));
    }
    // Compares the order as well, so the icon has to list its sizes in the order of `kIconSizes`.
    EXPECT_EQ(icon.availableSizes(), expected);
    for (const int size : {22, 48}) {
        // A pixmap's image may come back in another pixel format, so it is converted before being
        // compared with the direct rendering. Equal pixels mean that the size was painted, not
        // scaled from another.
        EXPECT_EQ(
            icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
            label.render(size));
    }
}

class TrayControllerTest : public ::testing::Test {
  protected:
    // Other tests expect German texts without choosing a language themselves.
    void TearDown() override { translations.use("de"); }
    // Declared before the tray, so it is constructed first and destroyed last.
    AppTranslations translations;
    TrayController tray;
};

TEST_F(TrayControllerTest, RepaintsOnlyWhenTheLabelChanges) {
    tray.setLabel(timeLabel("07:30"));
    EXPECT_EQ(tray.toolTip(), "Orbenu – 07:30");
    // The count is taken as a baseline, so paints made while setting up do not matter.
    const int painted = TestSeam<TrayController>::paintCount(tray);

    tray.setLabel(timeLabel("07:30"));
    EXPECT_EQ(TestSeam<TrayController>::paintCount(tray), painted);

    tray.setLabel(timeLabel("07:31"));
    EXPECT_EQ(TestSeam<TrayController>::paintCount(tray), painted + 1);
    // The time is the same as before; hiding it is a change of the label too and costs one paint.
    tray.setLabel({.formattedTime = "07:31", .showsTime = false});
    EXPECT_EQ(TestSeam<TrayController>::paintCount(tray), painted + 2);
    EXPECT_EQ(tray.toolTip(), "Orbenu");
}

TEST_F(TrayControllerTest, TheMenuOpensThePanelAndQuitsInTheInterfaceLanguage) {
    QSignalSpy open(&tray, &TrayController::openPanelRequested);
    QSignalSpy settings(&tray, &TrayController::settingsRequested);
    QSignalSpy quit(&tray, &TrayController::quitRequested);
    EXPECT_EQ(tray.menuTexts(), (QStringList{"Orbenu öffnen", "Einstellungen…", "Orbenu beenden"}));
    // The index is the position in `menuTexts`, which leaves out the separator a host sees:
    // quitting is 2 here, while it is the fourth entry in a host's menu.
    tray.trigger(0);
    tray.trigger(1);
    tray.trigger(2);
    EXPECT_EQ(open.count(), 1);
    EXPECT_EQ(settings.count(), 1);
    EXPECT_EQ(quit.count(), 1);

    translations.use("en");
    // Renews the texts of the existing tray after the language has been switched, so the order of
    // these two calls matters.
    tray.retranslate();
    EXPECT_EQ(tray.menuTexts(), (QStringList{"Open Orbenu", "Settings…", "Quit Orbenu"}));
}

}  // namespace
}  // namespace quorvel
