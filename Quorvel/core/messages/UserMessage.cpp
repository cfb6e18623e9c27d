/*
 * Converts a failure into text, userMessage for the user and errorDescription for logs. The
 * exception_ptr forms rethrow to recover the type; userMessage then passes it to the dynamic_cast
 * chain.
 */
#include "core/messages/UserMessage.h"

#include "core/messages/AppError.h"
#include "core/messages/DomainValidationError.h"
#include "core/messages/LocalizedError.h"
#include "core/storage/StorageError.h"

namespace quorvel {

std::string userMessage(const std::exception& error) {
    if (const auto* app = dynamic_cast<const AppError*>(&error)) {
        return app->errorDescription();
    }
    if (const auto* localized = dynamic_cast<const LocalizedError*>(&error)) {
        return localized->localizedDescription();
    }
    // The specific rule is dropped here: an empty name and a missing project show the same text.
    if (dynamic_cast<const DomainValidationError*>(&error) != nullptr) {
        return AppError(AppError::Case::validationFailed).errorDescription();
    }
    return AppError(AppError::Case::unknown).errorDescription();
}

std::string userMessage(const std::exception_ptr& error) {
    try {
        // Rethrowing a null pointer is undefined behaviour, so an empty one goes straight to the
        // unknown text.
        if (error) {
            std::rethrow_exception(error);
        }
    } catch (const std::exception& e) {
        return userMessage(e);
    } catch (...) {
    }
    return AppError(AppError::Case::unknown).errorDescription();
}

std::string errorDescription(const std::exception_ptr& error) {
    try {
        if (error) {
            std::rethrow_exception(error);
        }
    } catch (const StorageError& e) {
        // This handler stands first so that a StorageError is logged with description() and not
        // what().
        return e.description();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "unknown error";
}

}  // namespace quorvel
