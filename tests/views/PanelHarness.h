#pragma once

#include <QImage>
#include <QQuickItem>
#include <QQuickView>
#include <QString>
#include <memory>

#include "app/DashboardFakes.h"
#include "support/ManualExecutor.h"
#include "viewmodels/DashboardViewModel.h"
#include "viewmodels/ProductTourViewModel.h"
#include "views/ProductTourFakes.h"

namespace quorvel::test {

/// The panel on an offscreen window, driven by a real view model over fake services, with a
/// display clock the test sets.
class PanelHarness {
  public:
    /// Pins the platform, the font and the zone every rendering of the panel uses. Call before
    /// the application object exists.
    static void prepareEnvironment();
    /// Pins the application font. Call once the application object exists.
    static void pinFont();

    PanelHarness();
    ~PanelHarness();

    /// Makes the view model and loads the panel; the state set up before is what it shows.
    void show();
    /// Gives the panel the product tour, with its status in memory and its worker run by hand.
    /// Call before `show`.
    void attachTour(bool isCloudConfigured);
    /// Runs the tour's worker and delivers its results.
    void runTourWork();
    /// Lets the tour's fade in or out end.
    void waitForTourFade();
    /// Runs queued deliveries and lays out and renders the window.
    void settle();

    QQuickItem* root() const;
    /// The visible item of that name; with `index`, the index-th of several.
    QQuickItem* item(const QString& objectName, int index = 0) const;
    /// The item whatever its visibility; null when there is none.
    QQuickItem* anyItem(const QString& objectName, int index = 0) const;
    int count(const QString& objectName) const;
    /// The item's rectangle in panel coordinates.
    QRectF rectOf(QQuickItem* item) const;
    QString textOf(QQuickItem* item) const;

    void click(QQuickItem* item, QPointF offset = {-1, -1});
    void type(const QString& text);
    QImage grab();

    /// The scenes the tests and the pictures share; 10:00 on 2024-05-01 is the display time.
    void setUpTrackingOff();
    void setUpRunning();
    /// Running since a few seconds, so no session shows yet.
    void setUpJustStarted();
    void setUpPaused();
    void setUpSearchWithHits();
    void setUpSearchWithoutHits();
    void setUpFormWithDuplicate();
    /// The running panel under the tour, `presses` presses of the primary button after the
    /// welcome card (0 = the welcome card, 1 = the first step, …).
    void setUpTour(bool isCloudConfigured, int presses);

    Date now;
    std::shared_ptr<FakeWorkTrackingService> tracking;
    std::shared_ptr<FakeProjectService> projects;
    std::unique_ptr<DashboardViewModel> viewModel;
    std::unique_ptr<QQuickView> view;
    std::shared_ptr<FakeProductTourStatusService> tourStatus;
    std::shared_ptr<ManualExecutor> tourWorker;
    std::unique_ptr<ProductTourViewModel> tourViewModel;

    Project website;
    Project support;

  private:
    void addSampleProjects();
    void addSampleDay();
};

}  // namespace quorvel::test
