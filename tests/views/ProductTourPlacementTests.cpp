/*
 * Checks the arithmetic that places the tour card, with plain numbers and no QML. The card's
 * rectangle is computed first, and the overlay's height then follows from that rectangle, so the
 * two calls are tested as a pair.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "views/ProductTourPlacement.h"

namespace quorvel {
namespace {

TEST(ProductTourPlacementTest, CardNeverCoversItsTargetAndThePanelGrowsWhereItMust) {
    // Input sizes and the results expected for them; no target stands for a centred card.
    struct Case {
        std::string name;
        std::optional<QRectF> target;
        QSizeF card;
        double overlayWidth;
        double panelHeight;
        QRectF expected;
        double expectedOverlayHeight;
    };
    // Across, the card is centred on its target and kept 8 inside: a target from 200 to 400 has
    // its centre at 300, and 300 - 170 gives 130. Down, it goes 8 under the target if it then ends
    // 8 above the panel's edge: 234 + 8 + 150 = 392 just fits in 400.
    const std::vector<Case> cases{
        {"no target: centred", std::nullopt, {340, 150}, 356, 400, {8, 125, 340, 150}, 400},
        {"no target over a low panel: the panel grows to the card",
         std::nullopt,
         {340, 230},
         356,
         172,
         {8, 8, 340, 230},
         246},
        // A card of the 150 pt the placement once assumed keeps its old places.
        {"room below: under the target",
         QRectF(200, 20, 200, 40),
         {340, 150},
         600,
         400,
         {130, 68, 340, 150},
         400},
        {"exactly the room below still goes under",
         QRectF(200, 200, 200, 34),
         {340, 150},
         600,
         400,
         {130, 242, 340, 150},
         400},
        {"too little room below: above the target",
         QRectF(200, 300, 200, 40),
         {340, 150},
         600,
         400,
         {130, 142, 340, 150},
         400},
        {"a taller card goes above only where all of it fits",
         QRectF(16, 440, 80, 16),
         {340, 230},
         356,
         470,
         {8, 202, 340, 230},
         470},
        {"room on neither side: below, in room the panel adds",
         QRectF(200, 100, 200, 200),
         {340, 150},
         600,
         400,
         {130, 308, 340, 150},
         466},
        {"target at the far left: 8 pt inside",
         QRectF(0, 20, 40, 20),
         {340, 150},
         600,
         400,
         {8, 48, 340, 150},
         400},
        {"target at the far right: 8 pt inside",
         QRectF(560, 20, 40, 20),
         {340, 150},
         600,
         400,
         {252, 48, 340, 150},
         400},
    };
    for (const auto& c : cases) {
        const QRectF card =
            ProductTourPlacement::cardRect(c.target, c.card, c.overlayWidth, c.panelHeight);
        EXPECT_EQ(card, c.expected) << c.name;
        // The panel's height, or the card's bottom plus 8 if that is more: 308 + 150 + 8 = 466.
        const double height = ProductTourPlacement::overlayHeight(card, c.panelHeight);
        EXPECT_DOUBLE_EQ(height, c.expectedOverlayHeight) << c.name;
        EXPECT_TRUE(QRectF(0, 0, c.overlayWidth, height).adjusted(8, 8, -8, -8).contains(card))
            << c.name;
        if (c.target) {
            EXPECT_FALSE(card.intersects(*c.target)) << c.name;
        }
    }
}

// The wider of the panel and the card plus 16: 340 needs 356, while 200 needs 216 and leaves a
// panel of 300 as it is.
TEST(ProductTourPlacementTest, TheOverlayWidensForTheWholeCardWithItsMargins) {
    EXPECT_DOUBLE_EQ(ProductTourPlacement::overlayWidth(300, 340), 356);
    EXPECT_DOUBLE_EQ(ProductTourPlacement::overlayWidth(300, 200), 300);
    EXPECT_DOUBLE_EQ(ProductTourPlacement::overlayWidth(600, 340), 600);
}

}  // namespace
}  // namespace quorvel
