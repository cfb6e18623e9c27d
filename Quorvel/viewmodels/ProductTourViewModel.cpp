#include "viewmodels/ProductTourViewModel.h"

namespace quorvel {

ProductTourViewModel::ProductTourViewModel(Dependencies dependencies, QObject* parent)
    : QObject(parent), d_(std::move(dependencies)), hop_(this) {}

std::optional<ProductTourStep> ProductTourViewModel::currentStep() const {
    if (phase_.kind != Phase::Kind::step || phase_.index < 0 || phase_.index >= stepCount()) {
        return std::nullopt;
    }
    return contentSteps_[static_cast<std::size_t>(phase_.index)];
}

QString ProductTourViewModel::phaseName() const {
    switch (phase_.kind) {
        case Phase::Kind::step:
            return QStringLiteral("step");
        case Phase::Kind::hidden:
            return QStringLiteral("hidden");
        case Phase::Kind::welcome:
            return QStringLiteral("welcome");
        case Phase::Kind::completion:
            return QStringLiteral("completion");
    }
    return {};
}

int ProductTourViewModel::stepIndex() const {
    return phase_.kind == Phase::Kind::step ? phase_.index : -1;
}

QString ProductTourViewModel::currentTitle() const {
    const auto step = currentStep();
    return step ? step->title : QString();
}

QString ProductTourViewModel::currentBody() const {
    const auto step = currentStep();
    return step ? step->body : QString();
}

QString ProductTourViewModel::currentTarget() const {
    const auto step = currentStep();
    return step && step->target ? productTourTargetKey(*step->target) : QString();
}

void ProductTourViewModel::start() {
    ++userActions_;
    setPhase(contentSteps_.empty() ? Phase::completion() : Phase::step(0));
}

void ProductTourViewModel::next() {
    if (phase_.kind != Phase::Kind::step) {
        return;
    }
    ++userActions_;
    setPhase(phase_.index + 1 >= stepCount() ? Phase::completion() : Phase::step(phase_.index + 1));
}

void ProductTourViewModel::back() {
    if (phase_.kind != Phase::Kind::step || phase_.index < 1) {
        return;
    }
    ++userActions_;
    setPhase(Phase::step(phase_.index - 1));
}

void ProductTourViewModel::finish() {
    ++userActions_;
    // Hidden first, so the overlay goes away at once; the note follows on the worker.
    setPhase(Phase::hidden());
    d_.worker->post([service = d_.statusService] { service->markCompleted(); });
}

void ProductTourViewModel::restart() {
    ++userActions_;
    setContentSteps(ProductTourStep::tourSteps(d_.isCloudConfigured));
    setPhase(Phase::welcome());
}

void ProductTourViewModel::checkAndShowIfNeeded() {
    // A tour on screen is never restarted by a check, and two quick unlocks fetch only once.
    if (isChecking_ || phase_.kind != Phase::Kind::hidden) {
        return;
    }
    setChecking(true);
    const std::uint64_t actionsAtStart = userActions_;
    // The answer is taken in on the main thread, and dropped once this view model is gone.
    hop_.runThenCallback(
        *d_.worker, [service = d_.statusService] { return service->fetchStatus(); },
        [this, actionsAtStart](const ProductTourStatusFetchOutcome& outcome) {
            applyFetchedStatus(outcome, actionsAtStart);
        });
}

void ProductTourViewModel::applyFetchedStatus(const ProductTourStatusFetchOutcome& outcome,
                                              std::uint64_t actionsAtStart) {
    setChecking(false);
    // The user started or finished the tour by hand while the answer was on its way; that
    // choice stands, and a tour just finished must not come back from an older answer.
    if (userActions_ != actionsAtStart || phase_.kind != Phase::Kind::hidden) {
        return;
    }
    // The stored version and time are not consulted; a status that cannot be read keeps the
    // tour hidden until the next unlock.
    const bool show = outcome.kind() == ProductTourStatusFetchOutcome::Kind::notFound ||
                      (outcome.kind() == ProductTourStatusFetchOutcome::Kind::found &&
                       !outcome.status()->completed);
    if (show) {
        setContentSteps(ProductTourStep::tourSteps(d_.isCloudConfigured));
        setPhase(Phase::welcome());
    }
}

void ProductTourViewModel::setPhase(Phase phase) {
    if (phase_ == phase) {
        return;
    }
    phase_ = phase;
    emit phaseChanged();
}

void ProductTourViewModel::setContentSteps(std::vector<ProductTourStep> steps) {
    const bool changed = contentSteps_ != steps;
    contentSteps_ = std::move(steps);
    if (changed) {
        emit contentStepsChanged();
        // The current step's texts read the list.
        emit phaseChanged();
    }
}

void ProductTourViewModel::setChecking(bool checking) {
    if (isChecking_ == checking) {
        return;
    }
    isChecking_ = checking;
    emit isCheckingChanged();
}

}  // namespace quorvel
