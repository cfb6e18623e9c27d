#pragma once

#include <memory>
#include <optional>

#include "cloud/AuthServiceProtocol.h"
#include "core/ports/AppLogging.h"
#include "core/ports/ClockProviding.h"
#include "core/storage/ProductTourStatusRepositoryProtocol.h"

namespace quorvel {

/// The outcome of asking whether the tour was completed.
class ProductTourStatusFetchOutcome {
  public:
    enum class Kind { found, notFound, failed };

    static ProductTourStatusFetchOutcome found(ProductTourStatus status) {
        return ProductTourStatusFetchOutcome(Kind::found, status);
    }
    static ProductTourStatusFetchOutcome notFound() {
        return ProductTourStatusFetchOutcome(Kind::notFound, {});
    }
    static ProductTourStatusFetchOutcome failed() {
        return ProductTourStatusFetchOutcome(Kind::failed, {});
    }

    Kind kind() const { return kind_; }
    /// The record, for `found`.
    const std::optional<ProductTourStatus>& status() const { return status_; }

    friend bool operator==(const ProductTourStatusFetchOutcome&,
                           const ProductTourStatusFetchOutcome&) = default;

  private:
    ProductTourStatusFetchOutcome(Kind kind, std::optional<ProductTourStatus> status)
        : kind_(kind), status_(std::move(status)) {}
    Kind kind_;
    std::optional<ProductTourStatus> status_;
};

/// Whether the product tour should be shown, and the note that it was finished.
/// Thread contract: blocks on the network or the store; call on a worker. Never throws.
class ProductTourStatusServiceProtocol {
  public:
    virtual ~ProductTourStatusServiceProtocol() = default;
    virtual ProductTourStatusFetchOutcome fetchStatus() = 0;
    virtual void markCompleted() = 0;
};

/// Keeps the tour record in the signed-in user's metadata when the build has a backend, in
/// the local store otherwise. Failures are logged and reported as outcomes.
class ProductTourStatusService final : public ProductTourStatusServiceProtocol {
  public:
    struct Dependencies {
        std::shared_ptr<AuthServiceProtocol> authService;
        std::shared_ptr<ProductTourStatusRepositoryProtocol> localRepository;
        bool isCloudConfigured = false;
        std::shared_ptr<ClockProviding> clock;
        std::shared_ptr<AppLogging> logger;
    };
    explicit ProductTourStatusService(Dependencies dependencies) : d_(std::move(dependencies)) {}

    ProductTourStatusFetchOutcome fetchStatus() override;
    void markCompleted() override;

  private:
    Dependencies d_;
};

}  // namespace quorvel
