#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "cloud/ProductTourStatusService.h"
#include "core/concurrency/WorkExecuting.h"
#include "viewmodels/MainThreadHop.h"
#include "viewmodels/ProductTourStep.h"

namespace quorvel {

/// The product tour's state: whether and which card shows over the panel, the steps of this
/// run, and the note that the tour was finished. Whether to show it is asked of the status
/// service on the worker each time the app becomes usable.
/// Main thread only; never blocks (status reads and writes run on the worker, their results
/// come back through the event loop); publishes through its change signals.
class ProductTourViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The app hands the tour's view model to the panel.")
    /// "hidden", "welcome", "step" or "completion".
    Q_PROPERTY(QString phaseName READ phaseName NOTIFY phaseChanged)
    /// The index of the step on screen; -1 outside a step.
    Q_PROPERTY(int stepIndex READ stepIndex NOTIFY phaseChanged)
    Q_PROPERTY(int stepCount READ stepCount NOTIFY contentStepsChanged)
    Q_PROPERTY(QString currentTitle READ currentTitle NOTIFY phaseChanged)
    Q_PROPERTY(QString currentBody READ currentBody NOTIFY phaseChanged)
    /// The key of the current step's target ("timer", …); empty without one.
    Q_PROPERTY(QString currentTarget READ currentTarget NOTIFY phaseChanged)
    Q_PROPERTY(bool isChecking READ isChecking NOTIFY isCheckingChanged)

  public:
    struct Phase {
        enum class Kind { step, hidden, welcome, completion };
        Kind kind = Kind::hidden;
        /// For `step`: the index into the content steps.
        int index = 0;

        static Phase step(int index) { return {.kind = Kind::step, .index = index}; }
        static Phase hidden() { return {.kind = Kind::hidden}; }
        static Phase welcome() { return {.kind = Kind::welcome}; }
        static Phase completion() { return {.kind = Kind::completion}; }

        friend bool operator==(const Phase& a, const Phase& b) {
            return a.kind == b.kind && (a.kind != Kind::step || a.index == b.index);
        }
    };

    struct Dependencies {
        std::shared_ptr<ProductTourStatusServiceProtocol> statusService;
        /// Runs the status reads and writes, which may block on the network or the store.
        std::shared_ptr<WorkExecuting> worker;
        bool isCloudConfigured = false;
    };

    /// Sets the initial state and does nothing else.
    explicit ProductTourViewModel(Dependencies dependencies, QObject* parent = nullptr);

    const Phase& phase() const { return phase_; }
    const std::vector<ProductTourStep>& contentSteps() const { return contentSteps_; }
    /// The step on screen: only in a step phase whose index lies within the steps.
    std::optional<ProductTourStep> currentStep() const;
    bool isChecking() const { return isChecking_; }

    QString phaseName() const;
    int stepIndex() const;
    int stepCount() const { return static_cast<int>(contentSteps_.size()); }
    QString currentTitle() const;
    QString currentBody() const;
    QString currentTarget() const;

    /// "Tour starten": the first step, or the closing card when there are no steps.
    Q_INVOKABLE void start();
    /// "Weiter": the next step, or the closing card after the last; only on a step.
    Q_INVOKABLE void next();
    /// "Zurück": the step before; only from the second step on.
    Q_INVOKABLE void back();
    /// Skipping, ending early and "Orbenu verwenden" alike: hides the tour at once and notes on
    /// the worker that it was completed. A failed note shows nowhere; the tour then comes back
    /// at the next check.
    Q_INVOKABLE void finish();
    /// "Erneut starten" in the settings: the steps afresh and the welcome card, whatever is
    /// stored and whether or not a check is under way.
    Q_INVOKABLE void restart();
    /// On every unlock of the app: asks on the worker whether the tour was completed and shows
    /// the welcome card when it was not. Does nothing while a check runs or a card shows.
    Q_INVOKABLE void checkAndShowIfNeeded();

  signals:
    void phaseChanged();
    void contentStepsChanged();
    void isCheckingChanged();

  private:
    void applyFetchedStatus(const ProductTourStatusFetchOutcome& outcome,
                            std::uint64_t actionsAtStart);
    void setPhase(Phase phase);
    void setContentSteps(std::vector<ProductTourStep> steps);
    void setChecking(bool checking);

    Dependencies d_;
    /// Brings the status answers to the main thread; drops them once this view model is gone.
    MainThreadHop hop_;
    Phase phase_;
    std::vector<ProductTourStep> contentSteps_;
    bool isChecking_ = false;
    /// Counts the user's own moves of the tour, so that a check which was under way meanwhile
    /// knows its answer is stale.
    std::uint64_t userActions_ = 0;
};

}  // namespace quorvel
