/*
 * Checks that times and durations keep their width and position when their digits change. The
 * fixture makes a font with uneven digits the application font, then loads a QML view with chosen
 * texts and looks its items up by object name. One test compares two windows that differ only in
 * their texts, the other compares two rows of one list. Both rest on the fixture's proof that the
 * font really has uneven digits.
 */
#include <gtest/gtest.h>

#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <functional>
#include <memory>

#include "PanelHarness.h"

namespace quorvel {
namespace {

// GNOME's interface font, whose digits differ in width ("1" is narrow).
constexpr const char* kProportionalDigits = "/usr/share/fonts/opentype/cantarell/";

class TabularDigitsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // addApplicationFont returns -1 on failure. The fatal assertion then ends SetUp, and
        // GoogleTest skips the test body, so a missing font is not mistaken for a layout error.
        for (const char* file : {"Cantarell-Regular.otf", "Cantarell-Bold.otf"}) {
            const QString path = QString::fromLatin1(kProportionalDigits) + file;
            ASSERT_GE(QFontDatabase::addApplicationFont(path), 0)
                << path.toStdString() << " is missing (fonts-cantarell)";
        }
        QFont font(QStringLiteral("Cantarell"));
        font.setPixelSize(13);
        QGuiApplication::setFont(font);
        // The premise: in this font the same text with other digits is narrower.
        QFont big(QStringLiteral("Cantarell"));
        big.setPixelSize(30);
        const QFontMetricsF metrics(big);
        // At 30 pixels "11:11" has to be more than 10 pixels narrower than "00:00". With a font of
        // equal digits the width comparisons below would pass whatever the views did.
        ASSERT_LT(metrics.horizontalAdvance(QStringLiteral("11:11")) + 10,
                  metrics.horizontalAdvance(QStringLiteral("00:00")));
    }
    // The application font is shared by the whole process, so later tests need the harness's font
    // back.
    void TearDown() override { test::PanelHarness::pinFont(); }

    /// One of the views on its own window, with the values given.
    std::unique_ptr<QQuickView> show(const char* view, const QVariantMap& properties) {
        auto window = std::make_unique<QQuickView>();
        window->engine()->addImportPath(QStringLiteral("qrc:/"));
        // The initial properties have to be set before setSource, which loads the view and creates
        // its root with them.
        window->setInitialProperties(properties);
        window->setSource(QUrl(QStringLiteral("qrc:/Orbenu/") + view));
        window->resize(300, 200);
        window->show();
        // An EXPECT rather than an ASSERT, because a fatal assertion can't be used in a function
        // that returns a value.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        (void)window->grabWindow();
        return window;
    }
    /// The index-th item of that name in the visual tree, depth first.
    static QQuickItem* find(QQuickItem* root, const char* name, int index = 0) {
        QList<QQuickItem*> found;
        // A std::function, because the lambda has to call itself by name.
        const std::function<void(QQuickItem*)> collect = [&](QQuickItem* item) {
            if (item->objectName() == QLatin1String(name)) {
                found.append(item);
            }
            for (QQuickItem* child : item->childItems()) {
                collect(child);
            }
        };
        collect(root);
        // An index past the last match gives null, which the tests assert against before they read
        // any geometry.
        return index < found.size() ? found[index] : nullptr;
    }
};

TEST_F(TabularDigitsTest, TheCardsTimesKeepTheirWidthWhateverTheDigits) {
    const auto card = [&](const char* time, const char* seconds, const char* total) {
        return show("ActiveEntryCardView.qml", {{"projectName", "Website-Relaunch"},
                                                {"formattedTime", time},
                                                {"formattedTimeSeconds", seconds},
                                                {"formattedTotalToday", total}});
    };
    // Both cards get texts of the same length and shape, "1h 11m" against "4h 40m", so only the
    // digits can make a difference.
    const auto ones = card("11:11", "11", "1h 11m");
    const auto zeros = card("00:00", "00", "4h 40m");
    for (const char* name : {"cardTime", "cardSeconds", "cardTotalToday"}) {
        QQuickItem* a = find(ones->rootObject(), name);
        QQuickItem* b = find(zeros->rootObject(), name);
        ASSERT_TRUE(a && b) << name;
        // The implicit width is what the text itself asks for, so a fixed width set from outside
        // could not hide a change.
        EXPECT_DOUBLE_EQ(a->implicitWidth(), b->implicitWidth()) << name;
        // Equal scene positions show that the neighbours did not push the item aside either.
        EXPECT_DOUBLE_EQ(a->mapToScene({}).x(), b->mapToScene({}).x()) << name;
    }
}

TEST_F(TabularDigitsTest, SessionRowsLineUpTheirTimesAndDurations) {
    const auto row = [](const char* range, const char* duration) {
        return QVariantMap{{"id", range},
                           {"rangeText", range},
                           {"projectName", "Website-Relaunch"},
                           {"colorHex", "4C8FBF"},
                           {"durationText", duration}};
    };
    const auto list = show("TodayEntriesListView.qml",
                           {{"sessions", QVariantList{row("11:11 – 11:41", "1h 11m"),
                                                      row("08:00 – 09:30", "4h 40m")}}});
    QQuickItem* root = list->rootObject();
    // The rows are laid out at this width; the grab that follows renders them before their
    // positions are read.
    root->setWidth(300);
    (void)list->grabWindow();
    for (const char* name : {"rangeText", "durationText"}) {
        // The rows repeat the same object names, so index 0 is the first row and index 1 the
        // second.
        QQuickItem* first = find(root, name, 0);
        QQuickItem* second = find(root, name, 1);
        ASSERT_TRUE(first && second) << name;
        EXPECT_DOUBLE_EQ(first->implicitWidth(), second->implicitWidth()) << name;
        EXPECT_DOUBLE_EQ(first->mapToScene({}).x(), second->mapToScene({}).x()) << name;
    }
}

}  // namespace
}  // namespace quorvel
