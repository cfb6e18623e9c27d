/*
 * Supplies the two built-in projects, checks and trims the texts of a project form, and looks for
 * a name already taken. validatedFields trims each text before measuring it and throws at the
 * first rule broken, so a caller gets either all three trimmed texts or an exception.
 * hasDuplicateName compares composed forms and does no trimming, so it expects a name already
 * trimmed. Text is handled as UTF-8 through ICU; where ICU's data can't be loaded, the length
 * check and the composition fall back to a simpler result.
 */
#include "core/model/Project.h"

#include <cstdint>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "core/messages/DomainValidationError.h"
#include "core/messages/Localization.h"

namespace quorvel {

namespace {

// Limits count graphemes of the trimmed text, so "é" counts once whether it takes two bytes or
// three.
constexpr std::size_t kMaxNameLength = 200;
constexpr std::size_t kMaxCustomerLength = 200;
constexpr std::size_t kMaxNotesLength = 2000;

Project builtIn(const Uuid& id, std::string_view germanName, std::string colorHex) {
    // The braces fill Project by position, so they must follow its field order; true and false are
    // isDefault and isArchived.
    return Project{id,
                   localizedString(germanName),
                   std::move(colorHex),
                   true,
                   false,
                   {},
                   {},
                   distantPast(),
                   Workspace::systemWorkspaceId};
}

/// Removes Unicode white space (line breaks included) from both ends. Ill-formed bytes count
/// as text, so they are never cut.
std::string trimmed(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());

    // Both scans step by whole code points, so a multi-byte character is never split. For two
    // spaces, "Büro" and one space, 8 bytes, begin stops at 2 and end at 7, leaving 5 bytes. Blank
    // text moves begin to length, the second scan doesn't run, and the result is empty.
    std::int32_t begin = 0;
    while (begin < length) {
        std::int32_t next = begin;
        UChar32 c = 0;
        U8_NEXT(bytes, next, length, c);
        if (c < 0 || !u_isUWhiteSpace(c)) {
            break;
        }
        begin = next;
    }
    std::int32_t end = length;
    while (end > begin) {
        std::int32_t previous = end;
        UChar32 c = 0;
        U8_PREV(bytes, begin, previous, c);
        if (c < 0 || !u_isUWhiteSpace(c)) {
            break;
        }
        end = previous;
    }
    return std::string(
        text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

/// Whether the text has more than `limit` user-perceived characters (grapheme clusters).
bool exceedsGraphemes(const std::string& text, std::size_t limit) {
    // Every grapheme takes at least one byte.
    if (text.size() <= limit) {
        return false;
    }
    UErrorCode status = U_ZERO_ERROR;
    // The root locale keeps the count independent of the user's language.
    std::unique_ptr<icu::BreakIterator> breaks(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !breaks) {
        // Without break data, code points are the closest count we have.
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
        std::size_t count = 0;
        std::int32_t i = 0;
        const auto length = static_cast<std::int32_t>(text.size());
        while (i < length) {
            // Steps over one code point, so "e" plus a combining accent counts as two here and the
            // limit is reached sooner than by graphemes.
            U8_FWD_1(bytes, i, length);
            if (++count > limit) {
                return true;
            }
        }
        return false;
    }
    const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    breaks->setText(unicode);
    std::size_t count = 0;
    breaks->first();
    // Each boundary after the first closes one grapheme. With a limit of 200, the 201st returns
    // true at once and exactly 200 passes.
    while (breaks->next() != icu::BreakIterator::DONE) {
        if (++count > limit) {
            return true;
        }
    }
    return false;
}

bool isWellFormedUtf8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < length) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) {
            return false;
        }
    }
    return true;
}

/// The composed (NFC) form, so that an "é" typed as one code point and one typed as "e" plus
/// a combining accent compare equal. Ill-formed bytes stay as they are: replacing them would
/// make two different ill-formed names equal.
std::string composed(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || nfc == nullptr || !isWellFormedUtf8(text)) {
        return std::string(text);
    }
    std::string result;
    icu::StringByteSink<std::string> sink(&result);
    nfc->normalizeUTF8(0, icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())),
                       sink, nullptr, status);
    // If normalizing fails midway, result may be partial, so the original text is returned
    // instead.
    return U_SUCCESS(status) ? result : std::string(text);
}

bool isSixHexDigits(std::string_view text) {
    if (text.size() != 6) {
        return false;
    }
    for (char c : text) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
        if (!hex) {
            return false;
        }
    }
    return true;
}

}  // namespace

Project Project::workTimeProject() {
    return builtIn(workTimeProjectId, "Arbeitszeit", "2F6F5E");
}

Project Project::pauseProject() {
    return builtIn(pauseProjectId, "Pause", "8A8F89");
}

Project::ValidatedFields Project::validatedFields(std::string_view name, std::string_view colorHex,
                                                  std::string_view customer,
                                                  std::string_view notes) {
    using Case = DomainValidationError::Case;
    ValidatedFields fields;
    fields.name = trimmed(name);
    // Tested after trimming, so a name of nothing but white space counts as empty. Customer and
    // notes have no such test and may be empty.
    if (fields.name.empty()) {
        throw DomainValidationError(Case::emptyProjectName);
    }
    if (exceedsGraphemes(fields.name, kMaxNameLength)) {
        throw DomainValidationError(Case::projectNameTooLong);
    }
    // Checked untrimmed: a colour with surrounding spaces is not a colour.
    if (!isSixHexDigits(colorHex)) {
        throw DomainValidationError(Case::invalidColorHex);
    }
    fields.customer = trimmed(customer);
    if (exceedsGraphemes(fields.customer, kMaxCustomerLength)) {
        throw DomainValidationError(Case::customerTooLong);
    }
    fields.notes = trimmed(notes);
    if (exceedsGraphemes(fields.notes, kMaxNotesLength)) {
        throw DomainValidationError(Case::notesTooLong);
    }
    return fields;
}

bool Project::hasDuplicateName(std::string_view name, const std::optional<Uuid>& excludingId,
                               const std::vector<Project>& projects) {
    const std::string wanted = composed(name);
    for (const auto& project : projects) {
        // Skips the project being edited, which would otherwise clash with its own name; with no
        // excludingId nothing is skipped.
        if (excludingId && project.id == *excludingId) {
            continue;
        }
        if (composed(project.name) == wanted) {
            return true;
        }
    }
    return false;
}

}  // namespace quorvel
