/*
 * Reads and writes the record of the finished product tour, through the account service when a
 * cloud is configured and the local repository otherwise. The choice is made on each call from the
 * same flag, and there is no fallback from one store to the other. Exceptions from either store
 * are caught and logged here.
 */
#include "cloud/ProductTourStatusService.h"

#include "core/messages/UserMessage.h"

namespace quorvel {

ProductTourStatusFetchOutcome ProductTourStatusService::fetchStatus() {
    const bool cloud = d_.isCloudConfigured;
    try {
        const auto status =
            cloud ? d_.authService->fetchProductTourStatus() : d_.localRepository->load();
        // An empty result means the store answered and has no record; `failed` means it could not
        // be asked or read.
        return status ? ProductTourStatusFetchOutcome::found(*status)
                      : ProductTourStatusFetchOutcome::notFound();
    } catch (...) {
        d_.logger->error(std::string(cloud ? "ProductTour: Status konnte nicht geladen werden – "
                                           : "ProductTour: lokaler Status konnte nicht geladen "
                                             "werden – ") +
                         errorDescription(std::current_exception()));
        return ProductTourStatusFetchOutcome::failed();
    }
}

// The caller gets no sign of a failed save: it is only logged, and a later fetchStatus may then
// still find no record.
void ProductTourStatusService::markCompleted() {
    const ProductTourStatus status{.completed = true, .version = 1, .completedAt = d_.clock->now()};
    const bool cloud = d_.isCloudConfigured;
    try {
        if (cloud) {
            d_.authService->saveProductTourStatus(status);
        } else {
            d_.localRepository->save(status);
        }
    } catch (...) {
        d_.logger->error(std::string(cloud
                                         ? "ProductTour: Status konnte nicht gespeichert werden – "
                                         : "ProductTour: lokaler Status konnte nicht "
                                           "gespeichert werden – ") +
                         errorDescription(std::current_exception()));
    }
}

}  // namespace quorvel
