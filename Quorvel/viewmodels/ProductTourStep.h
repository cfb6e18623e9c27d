#pragma once

#include <QString>
#include <optional>
#include <vector>

namespace quorvel {

/// The steps of the product tour, in the order they are shown.
enum class ProductTourStepID { timer, project, today, settings, cloudSync };

/// The panel elements a step can spotlight; each reports its bounds under this key.
enum class ProductTourTarget { timer, project, today, settings };

/// The key a panel element carries in QML ("timer", "project", "today", "settings").
QString productTourTargetKey(ProductTourTarget target);

/// One card of the tour. A step without a target is drawn centred, without a spotlight.
/// Plain value; any thread.
struct ProductTourStep {
    ProductTourStepID id = ProductTourStepID::timer;
    QString title;
    QString body;
    std::optional<ProductTourTarget> target;

    friend bool operator==(const ProductTourStep&, const ProductTourStep&) = default;

    /// The tour's steps; the closing cloud step only when the build has a backend. The texts
    /// are fixed German texts, shown as they stand in every language.
    static std::vector<ProductTourStep> tourSteps(bool isCloudConfigured);
};

}  // namespace quorvel
