#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "views/ProductTourPlacement.h"

namespace quorvel {
namespace {

TEST(ProductTourPlacementTest, CardFollowsItsTargetWithinTheOverlay) {
    struct Case {
        std::string name;
        std::optional<QRectF> target;
        QSizeF overlay;
        double cardWidth;
        QPointF expected;
    };
    const std::vector<Case> cases{
        {"no target: centred", std::nullopt, {300, 400}, 284, {150, 200}},
        {"room below: under the target", QRectF(200, 20, 200, 40), {600, 400}, 340, {300, 60 + 83}},
        {"exactly the room below still goes under",
         QRectF(200, 200, 200, 34),
         {600, 400},
         340,
         {300, 234 + 83}},
        {"too little room below: above the target",
         QRectF(200, 300, 200, 40),
         {600, 400},
         340,
         {300, 300 - 83}},
        {"above, but never nearer the top than 75",
         QRectF(200, 100, 200, 200),
         {600, 400},
         340,
         {300, 75}},
        {"target at the far left: 8 pt inside", QRectF(0, 20, 40, 20), {600, 400}, 340, {178, 123}},
        {"target at the far right: 8 pt inside",
         QRectF(560, 20, 40, 20),
         {600, 400},
         340,
         {422, 123}},
        {"card wider than the overlay: the right margin decides",
         QRectF(16, 16, 268, 60),
         {300, 500},
         340,
         {122, 159}},
        {"the narrowed card in the panel sits in its middle",
         QRectF(16, 16, 40, 60),
         {300, 500},
         284,
         {150, 159}},
    };
    for (const auto& c : cases) {
        const QPointF center = ProductTourPlacement::cardCenter(c.target, c.overlay, c.cardWidth);
        EXPECT_DOUBLE_EQ(center.x(), c.expected.x()) << c.name;
        EXPECT_DOUBLE_EQ(center.y(), c.expected.y()) << c.name;
    }
}

TEST(ProductTourPlacementTest, CardIsNeverWiderThanTheOverlayLessItsMargins) {
    struct Case {
        double wanted;
        double overlay;
        double expected;
    };
    const std::vector<Case> cases{
        {340, 600, 340},
        {340, 356, 340},
        {340, 300, 284},
        {340, 10, 0},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(ProductTourPlacement::cardWidth(c.wanted, c.overlay), c.expected)
            << c.wanted << " in " << c.overlay;
    }
}

TEST(ProductTourPlacementTest, CardTallerThanAssumedStaysInsideTheOverlay) {
    struct Case {
        std::string name;
        double centerY;
        double cardHeight;
        double overlayHeight;
        double expectedTop;
    };
    const std::vector<Case> cases{
        {"fits: centred on the placement", 200, 150, 446, 125},
        {"taller card near the top keeps 8 pt", 75, 216, 446, 8},
        {"taller card near the bottom keeps 8 pt", 400, 150, 446, 288},
        {"card taller than the overlay keeps its top", 200, 500, 446, 8},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(ProductTourPlacement::cardTop(c.centerY, c.cardHeight, c.overlayHeight),
                         c.expectedTop)
            << c.name;
    }
}

}  // namespace
}  // namespace quorvel
