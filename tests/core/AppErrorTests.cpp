/*
 * Checks how errors turn into text for the user and text for the journal. The fixtures build on
 * Messages, which swaps the process-wide MainBundle and SystemLanguage for a test and puts the
 * former ones back afterwards, so the language can be steered per test. German sentences double as
 * lookup keys: a table entry replaces the sentence, and a missing entry leaves it German.
 * userMessage yields the sentence for the user, while the free function errorDescription yields
 * the technical name or detail of the same error.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>

#include "core/messages/AppError.h"
#include "core/messages/DomainValidationError.h"
#include "core/messages/Localization.h"
#include "core/messages/LocalizedError.h"
#include "core/messages/UserMessage.h"
#include "core/ports/SystemLanguage.h"
#include "core/storage/StorageError.h"

namespace quorvel {
namespace {

// Serves both as expected text and as a key in the English table, where lookup is exact; if it
// drifted from the production wording by one character, the translation would no longer be found.
const std::string kValidationText =
    "Eingabe konnte nicht verarbeitet werden. Bitte Angaben prüfen.";
// Expected for storage errors, plain standard exceptions, thrown values of other types and a null
// error alike.
const std::string kUnknownText = "Unbekannter Fehler. Bitte erneut versuchen.";

/// Tables keyed by language code, each mapping German keys to that language's texts.
class FakeBundle final : public LocalizationBundle {
  public:
    std::vector<std::string> preferred;
    // The transparent std::less<> on both levels lets find take a string_view without building a
    // std::string first.
    std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>> tables;

    std::vector<std::string> preferredLocalizations() const override { return preferred; }
    // An empty table counts as present. The tests register "de" that way, since a German key
    // already is its own text.
    bool hasTable(std::string_view languageCode) const override {
        return tables.find(languageCode) != tables.end();
    }
    // An unknown language and a missing entry both give nullopt; only hasTable tells them apart.
    std::optional<std::string> lookup(std::string_view languageCode,
                                      std::string_view germanKey) const override {
        auto table = tables.find(languageCode);
        if (table == tables.end()) {
            return std::nullopt;
        }
        auto text = table->second.find(germanKey);
        if (text == table->second.end()) {
            return std::nullopt;
        }
        return text->second;
    }
};

/// The session's language as a test states it.
class FakeSystemLanguage final : public SystemLanguageProviding {
  public:
    // Read afresh on each call, so a test can change the language after SetUp has installed the
    // object.
    std::string preferredLanguage() const override { return language; }
    std::string language;
};

/// Installs a bundle and a system language for one test and restores both afterwards.
class Messages : public ::testing::Test {
  protected:
    // Each former value is fetched before its replacement goes in; the other way round, TearDown
    // would put the fake back and leak it into later tests. The bundle starts out null, so a test
    // that installs none depends on the system language.
    void SetUp() override {
        previousLanguage_ = SystemLanguage::get();
        SystemLanguage::install(systemLanguage);
        previous_ = MainBundle::get();
        MainBundle::install(nullptr);
    }
    // GoogleTest runs this even when an assertion in the test body failed, so a failing test does
    // not leave its fakes behind.
    void TearDown() override {
        MainBundle::install(previous_);
        SystemLanguage::install(previousLanguage_);
    }

    // Translates only two sentences; rateLimited is absent, which lets a test observe the fallback
    // to German. The bundle is returned so that a test can also pass it to localizedMessage
    // directly.
    std::shared_ptr<FakeBundle> installEnglish() {
        auto bundle = std::make_shared<FakeBundle>();
        bundle->preferred = {"en", "de"};
        bundle->tables["de"] = {};
        bundle->tables["en"] = {
            {"Keine Internetverbindung. Bitte Verbindung prüfen und erneut versuchen.",
             "No internet connection. Please check the connection and try again."},
            {kValidationText, "Input could not be processed. Please check your entries."}};
        MainBundle::install(bundle);
        return bundle;
    }

    // Created with the fixture, so it exists before SetUp installs it. The language is empty until
    // a test sets it.
    std::shared_ptr<FakeSystemLanguage> systemLanguage = std::make_shared<FakeSystemLanguage>();

  private:
    // Shared ownership keeps the former bundle alive while another one is installed.
    std::shared_ptr<const LocalizationBundle> previous_;
    std::shared_ptr<const SystemLanguageProviding> previousLanguage_;
};

// The name serves as test name, as expected what() and as expected journal text. PrintTo makes
// GoogleTest show it in failure output instead of the raw bytes of the struct.
struct AppErrorCase {
    AppError::Case value;
    const char* name;
    const char* german;
    friend void PrintTo(const AppErrorCase& c, std::ostream* os) { *os << c.name; }
};

// Messages already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class AppErrorText : public Messages, public ::testing::WithParamInterface<AppErrorCase> {};

TEST_P(AppErrorText, IsTheGermanTextAndLogsItsCaseName) {
    const AppError error(GetParam().value);
    // No bundle is installed here, so the system language decides, and this value resolves to
    // "de".
    systemLanguage->language = "de_DE.UTF-8";
    EXPECT_EQ(error.errorDescription(), GetParam().german);
    EXPECT_EQ(userMessage(error), GetParam().german);
    // The exception_ptr overload has to recover the concrete type and reach the same sentence as
    // the direct call above.
    EXPECT_EQ(userMessage(std::make_exception_ptr(error)), GetParam().german);
    // A null bundle is accepted, as German needs no table.
    EXPECT_EQ(error.localizedMessage("de", nullptr), GetParam().german);
    // Compares characters; EXPECT_EQ on two C strings would compare their addresses.
    EXPECT_STREQ(error.what(), GetParam().name);
    // Unlike the member of the same name, which gives the sentence for the user, the free function
    // gives the case name.
    EXPECT_EQ(errorDescription(std::make_exception_ptr(error)), GetParam().name);
}

// Each sentence is compared in full, so a change of wording in the production text needs the same
// change here.
INSTANTIATE_TEST_SUITE_P(
    Cases, AppErrorText,
    ::testing::Values(
        AppErrorCase{AppError::Case::network, "network",
                     "Keine Internetverbindung. Bitte Verbindung prüfen und erneut versuchen."},
        AppErrorCase{AppError::Case::unauthorized, "unauthorized",
                     "Sitzung abgelaufen oder keine Berechtigung. Bitte erneut anmelden."},
        AppErrorCase{AppError::Case::invalidCredentials, "invalidCredentials",
                     "E-Mail oder Passwort ist falsch."},
        AppErrorCase{AppError::Case::validationFailed, "validationFailed",
                     "Eingabe konnte nicht verarbeitet werden. Bitte Angaben prüfen."},
        AppErrorCase{AppError::Case::rateLimited, "rateLimited",
                     "Zu viele Versuche. Bitte kurz warten und erneut versuchen."},
        AppErrorCase{AppError::Case::serverError, "serverError",
                     "Der Server ist momentan nicht erreichbar. Bitte später erneut versuchen."},
        AppErrorCase{AppError::Case::workspaceMembershipInactive, "workspaceMembershipInactive",
                     "Sie gehören diesem Workspace nicht mehr an. Bitten Sie einen Admin um "
                     "erneuten Zugang oder sichern Sie Ihre Daten über den Export in den "
                     "Einstellungen."},
        AppErrorCase{AppError::Case::unknown, "unknown",
                     "Unbekannter Fehler. Bitte erneut versuchen."}),
    [](const auto& info) { return std::string(info.param.name); });

// German is reached in three ways: the English table lacks the entry (rateLimited), the language
// has no table ("fr"), or German itself is asked for.
TEST_F(Messages, EnglishTableReplacesTheTextAndMissingEntriesStayGerman) {
    auto bundle = installEnglish();
    const AppError network(AppError::Case::network);
    const AppError rateLimited(AppError::Case::rateLimited);

    EXPECT_EQ(network.localizedMessage("en", bundle.get()),
              "No internet connection. Please check the connection and try again.");
    EXPECT_EQ(rateLimited.localizedMessage("en", bundle.get()),
              "Zu viele Versuche. Bitte kurz warten und erneut versuchen.");
    EXPECT_EQ(network.localizedMessage("fr", bundle.get()),
              "Keine Internetverbindung. Bitte Verbindung prüfen und erneut versuchen.");
    EXPECT_EQ(network.localizedMessage("de", bundle.get()),
              "Keine Internetverbindung. Bitte Verbindung prüfen und erneut versuchen.");

    // From here on no language is passed in; it comes from the installed bundle, whose first
    // preference is "en".
    EXPECT_EQ(preferredMessageLanguageCode(), "en");
    EXPECT_EQ(network.errorDescription(),
              "No internet connection. Please check the connection and try again.");
    // A domain error has no sentence of its own here: it takes the shared validation sentence,
    // which is then translated through the table.
    EXPECT_EQ(userMessage(DomainValidationError(DomainValidationError::Case::emptyProjectName)),
              "Input could not be processed. Please check your entries.");
    EXPECT_EQ(userMessage(rateLimited),
              "Zu viele Versuche. Bitte kurz warten und erneut versuchen.");
}

// Preferring "en" is not enough without a table for it. Both the explicit request and the one
// through the installed bundle fall back to German.
TEST_F(Messages, BundleWithoutAnEnglishTableGivesGerman) {
    auto bundle = std::make_shared<FakeBundle>();
    bundle->preferred = {"en"};
    bundle->tables["de"] = {};
    MainBundle::install(bundle);
    const AppError network(AppError::Case::network);
    EXPECT_EQ(network.localizedMessage("en", bundle.get()),
              "Keine Internetverbindung. Bitte Verbindung prüfen und erneut versuchen.");
    EXPECT_EQ(network.errorDescription(),
              "Keine Internetverbindung. Bitte Verbindung prüfen und erneut versuchen.");
}

// An empty preferred list means that no bundle is installed, so it cannot stand for a bundle
// without preferences.
struct LanguageCase {
    const char* name;
    std::vector<std::string> preferred;  // empty: no bundle
    const char* systemLanguage;
    const char* expected;
    friend void PrintTo(const LanguageCase& c, std::ostream* os) { *os << c.name; }
};

class MessageLanguage : public Messages, public ::testing::WithParamInterface<LanguageCase> {};

TEST_P(MessageLanguage, PrefersTheBundleThenTheSystemsGerman) {
    const auto& c = GetParam();
    // Skipping the install leaves the null bundle from SetUp in place.
    if (!c.preferred.empty()) {
        auto bundle = std::make_shared<FakeBundle>();
        bundle->preferred = c.preferred;
        MainBundle::install(bundle);
    }
    systemLanguage->language = c.systemLanguage;
    EXPECT_EQ(preferredMessageLanguageCode(), c.expected);
}

// A bundle preference beats the system either way: "en" over de_DE and "de" over en_US. Without a
// bundle, "de_AT.UTF-8" and the list "de:en" both give "de", while "C.UTF-8" and an empty value
// end at "en".
INSTANTIATE_TEST_SUITE_P(
    Cases, MessageLanguage,
    ::testing::Values(LanguageCase{"bundle_first", {"en", "de"}, "de_DE.UTF-8", "en"},
                      LanguageCase{"bundle_german", {"de"}, "en_US.UTF-8", "de"},
                      LanguageCase{"system_german", {}, "de_AT.UTF-8", "de"},
                      LanguageCase{"language_list", {}, "de:en", "de"},
                      LanguageCase{"system_english", {}, "en_GB.UTF-8", "en"},
                      LanguageCase{"c_locale", {}, "C.UTF-8", "en"},
                      LanguageCase{"nothing_set", {}, "", "en"}),
    [](const auto& info) { return std::string(info.param.name); });

// A LocalizedError that is no AppError, with different texts for user and journal, so a mix-up of
// the two shows.
class SignInFailure final : public LocalizedError {
  public:
    std::string localizedDescription() const override { return "Anmeldung abgebrochen."; }
    const char* what() const noexcept override { return "invalidDesktopHandoff"; }
};

// Holding an exception_ptr lets one table carry class types, a thrown int and no error at all.
struct UserMessageCase {
    const char* name;
    std::exception_ptr error;
    std::string expected;
    std::string description;
    friend void PrintTo(const UserMessageCase& c, std::ostream* os) { *os << c.name; }
};

class UserMessageOf : public Messages, public ::testing::WithParamInterface<UserMessageCase> {};

// Neither a bundle nor a system language is set, so the language code is "en"; with no table to
// translate from, the expected sentences are still German.
TEST_P(UserMessageOf, PicksTheTextByErrorKind) {
    EXPECT_EQ(userMessage(GetParam().error), GetParam().expected);
    EXPECT_EQ(errorDescription(GetParam().error), GetParam().description);
}

// The generic sentence hides "disk full" from the user while the journal keeps it. A thrown 42 has
// no what(), and a null pointer must not be rethrown, so both are described as "unknown error". A
// storage error with a detail shows it in parentheses after the case name.
INSTANTIATE_TEST_SUITE_P(
    Cases, UserMessageOf,
    ::testing::Values(UserMessageCase{"project_name_too_long",
                                      std::make_exception_ptr(DomainValidationError(
                                          DomainValidationError::Case::projectNameTooLong)),
                                      kValidationText, "projectNameTooLong"},
                      UserMessageCase{"project_not_found",
                                      std::make_exception_ptr(DomainValidationError(
                                          DomainValidationError::Case::projectNotFound)),
                                      kValidationText, "projectNotFound"},
                      UserMessageCase{"storage_decoding_failed",
                                      std::make_exception_ptr(StorageError::decodingFailed()),
                                      kUnknownText, "decodingFailed"},
                      UserMessageCase{"storage_encoding_failed",
                                      std::make_exception_ptr(StorageError::encodingFailed()),
                                      kUnknownText, "encodingFailed"},
                      // The user sees the save failure's text; the journal learns why.
                      UserMessageCase{"storage_write_refused_by_the_file",
                                      std::make_exception_ptr(StorageError::encodingFailed(
                                          "cannot write /d/defaults.sqlite3: disk I/O error "
                                          "(Input/output error)")),
                                      kUnknownText,
                                      "encodingFailed (cannot write /d/defaults.sqlite3: disk "
                                      "I/O error (Input/output error))"},
                      UserMessageCase{"sign_in_error", std::make_exception_ptr(SignInFailure()),
                                      "Anmeldung abgebrochen.", "invalidDesktopHandoff"},
                      UserMessageCase{"system_error",
                                      std::make_exception_ptr(std::runtime_error("disk full")),
                                      kUnknownText, "disk full"},
                      UserMessageCase{"not_an_exception", std::make_exception_ptr(42), kUnknownText,
                                      "unknown error"},
                      UserMessageCase{"no_error", nullptr, kUnknownText, "unknown error"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvel
