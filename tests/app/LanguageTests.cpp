/*
 * Follows the language choice from the stored settings record to the text on screen: parsing the
 * record, resolving it against the system's preferred languages, writing the result at launch,
 * announcing changes and looking texts up. Parsing and resolution are checked with tables of
 * cases, the rest by driving one object step by step. German texts double as lookup keys, so a
 * text without a translation still comes out in German. Some tests change state of the whole
 * process, namely the default locale and the installed main bundle.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include "app/languages/AppLocaleStore.h"
#include "app/languages/AppTranslations.h"
#include "app/languages/LaunchLanguage.h"
#include "app/languages/QtLocalizationBundle.h"
#include "core/messages/AppError.h"
#include "core/messages/Localization.h"
#include "support/InMemoryStorage.h"

namespace quorvel {
namespace {

// An empty value means that nothing is stored under the key. The name becomes part of the
// GoogleTest name, so it has to be unique within the table and made of letters, digits or
// underscores.
struct StoredCase {
    const char* name;
    std::optional<StoredValue> value;
    AppLanguage expected;
};

// Wraps the text in the kind a settings record is stored as; the "notData" case builds its value
// by hand because it needs the other kind.
StoredValue data(const char* json) {
    return {StoredValue::Kind::data, json};
}

// GoogleTest finds this by argument type and prints the case's name in place of its raw bytes.
void PrintTo(const StoredCase& value, std::ostream* out) {
    *out << value.name;
}

class StoredLanguage : public ::testing::TestWithParam<StoredCase> {};

TEST_P(StoredLanguage, ReadsTheChoiceOrFallsBackToSystem) {
    EXPECT_EQ(parseStoredAppLanguage(GetParam().value), GetParam().expected);
}

// The record counts as a whole: a missing or non-boolean launchAtLogin discards a valid language
// beside it. Names are compared exactly, so "English" is unknown. The last case holds a perfectly
// good record and is refused for its kind alone.
INSTANTIATE_TEST_SUITE_P(
    Records, StoredLanguage,
    ::testing::Values(
        StoredCase{"missing", std::nullopt, AppLanguage::system},
        StoredCase{"undecodable", data("{not json"), AppLanguage::system},
        StoredCase{"notAnObject", data("[\"english\"]"), AppLanguage::system},
        StoredCase{"noLaunchAtLogin", data(R"({"language":"english"})"), AppLanguage::system},
        StoredCase{"launchAtLoginNotBool", data(R"({"launchAtLogin":1,"language":"english"})"),
                   AppLanguage::system},
        StoredCase{"noLanguage", data(R"({"launchAtLogin":true})"), AppLanguage::system},
        StoredCase{"unknownLanguage", data(R"({"launchAtLogin":true,"language":"french"})"),
                   AppLanguage::system},
        StoredCase{"caseDiffers", data(R"({"launchAtLogin":true,"language":"English"})"),
                   AppLanguage::system},
        StoredCase{"german", data(R"({"launchAtLogin":false,"language":"german"})"),
                   AppLanguage::german},
        StoredCase{"english", data(R"({"launchAtLogin":true,"language":"english"})"),
                   AppLanguage::english},
        StoredCase{
            "notData",
            StoredValue{StoredValue::Kind::other, R"({"launchAtLogin":true,"language":"english"})"},
            AppLanguage::system}),
    [](const auto& info) { return std::string(info.param.name); });

struct ResolveCase {
    const char* name;
    AppLanguage language;
    QStringList preferred;
    const char* expected;
};

void PrintTo(const ResolveCase& value, std::ostream* out) {
    *out << value.name;
}

class ResolvedLanguage : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(ResolvedLanguage, FollowsTheChoiceThenTheFirstPreferredLanguage) {
    EXPECT_EQ(resolvedLanguageCode(GetParam().language, GetParam().preferred).toStdString(),
              GetParam().expected);
}

// With the system choice just the first entry decides: {"fr-FR", "de-DE"} gives "en", although
// German comes second. The region is dropped, so "de-AT" and "de-CH" both give "de", but "DE" in
// capitals does not count as German. An explicit choice ignores the list.
INSTANTIATE_TEST_SUITE_P(
    Choices, ResolvedLanguage,
    ::testing::Values(ResolveCase{"systemGermanAustria", AppLanguage::system, {"de-AT"}, "de"},
                      ResolveCase{"systemGermanSwiss", AppLanguage::system, {"de-CH", "en"}, "de"},
                      ResolveCase{
                          "systemOnlyFirstCounts", AppLanguage::system, {"fr-FR", "de-DE"}, "en"},
                      ResolveCase{"systemPosixC", AppLanguage::system, {"C"}, "en"},
                      ResolveCase{"systemUpperCase", AppLanguage::system, {"DE"}, "en"},
                      ResolveCase{"systemEmpty", AppLanguage::system, {}, "en"},
                      ResolveCase{"germanWhatever", AppLanguage::german, {"en-US"}, "de"},
                      ResolveCase{"englishWhatever", AppLanguage::english, {"de-DE"}, "en"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LaunchLanguage, WritesTheResolvedCodeAsAPlainValueOnEveryLaunch) {
    test::InMemoryStorage storage;
    // With nothing stored the choice is the system's, so "de-AT" resolves to "de". It is written
    // as a JSON list with that one code.
    EXPECT_EQ(applyLaunchLanguage(storage, {"de-AT"}), "de");
    EXPECT_EQ(storage.loadValue(kAppleLanguagesKey),
              (StoredValue{StoredValue::Kind::other, R"(["de"])"}));

    // Now a record chooses English, which wins over the same preferred language and overwrites the
    // value of the first launch.
    storage.putData(std::string(kAppSettingsKey), R"({"launchAtLogin":true,"language":"english"})");
    EXPECT_EQ(applyLaunchLanguage(storage, {"de-AT"}), "en");
    EXPECT_EQ(storage.loadValue(kAppleLanguagesKey),
              (StoredValue{StoredValue::Kind::other, R"(["en"])"}));
    // Not a record: the repositories read it as nothing.
    EXPECT_EQ(storage.load<Uuid>(kAppleLanguagesKey), std::nullopt);
}

TEST(AppLocaleStore, AnnouncesOnlyARealChange) {
    AppLocaleStore store(AppLanguage::system, [] { return QStringList{"de-DE"}; });
    QSignalSpy spy(&store, &AppLocaleStore::localeChanged);
    EXPECT_EQ(store.localeName(), "de");

    // The choice changes from system to German, but both resolve to "de", so there is nothing to
    // announce.
    store.apply(AppLanguage::german);
    EXPECT_EQ(spy.count(), 0);

    store.apply(AppLanguage::english);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toString(), "en");
    EXPECT_EQ(store.currentLocaleName(), "en");

    // The repeated English is silent; going back to system resolves to "de" again and is the
    // second and last announcement.
    store.apply(AppLanguage::english);
    store.apply(AppLanguage::system);
    EXPECT_EQ(spy.count(), 2);
    EXPECT_EQ(store.localeName(), "de");
}

TEST(AppLocaleStore, ReadsThePreferredLanguagesAnewAtEachResolution) {
    QStringList preferred{"en-GB"};
    // The list is captured by reference, so the assignment below reaches the store without a new
    // one being built.
    AppLocaleStore store(AppLanguage::system, [&] { return preferred; });
    EXPECT_EQ(store.localeName(), "en");
    preferred = {"de-DE"};
    // The choice is the same as before; applying it still resolves again and picks up the changed
    // list.
    store.apply(AppLanguage::system);
    EXPECT_EQ(store.localeName(), "de");
}

TEST(AppTranslations, SwitchesTheInterfaceTablesBothWays) {
    AppTranslations translations;
    const auto translate = [] {
        return QCoreApplication::translate("Localizable", "Orbenu beenden").toStdString();
    };
    // No translation is loaded yet, so the source text comes back, and that is German.
    EXPECT_EQ(translate(), "Orbenu beenden");
    EXPECT_TRUE(translations.use("en"));
    EXPECT_EQ(translate(), "Quit Orbenu");
    // A default-constructed QLocale takes on the process's default locale, so this shows that
    // use() switches number and date formats along with the texts.
    EXPECT_EQ(QLocale().language(), QLocale::English);
    // False reports that the language was already in use.
    EXPECT_FALSE(translations.use("en"));
    EXPECT_TRUE(translations.use("de"));
    EXPECT_EQ(translate(), "Orbenu beenden");
    EXPECT_EQ(QLocale().language(), QLocale::German);
}

class LocalizationBundleTest : public ::testing::Test {
  protected:
    // The installed bundle is global; taking it out keeps it from reaching the tests that run
    // afterwards.
    void TearDown() override { MainBundle::install(nullptr); }
    std::shared_ptr<QtLocalizationBundle> bundle =
        std::make_shared<QtLocalizationBundle>("en", AppTranslations::englishTablePaths());
};

TEST_F(LocalizationBundleTest, LooksUpEnglishAndFallsBackToTheGermanKey) {
    // Just the English table paths were passed in, yet German counts as present, as its texts are
    // the keys themselves.
    EXPECT_TRUE(bundle->hasTable("en"));
    EXPECT_TRUE(bundle->hasTable("de"));
    EXPECT_FALSE(bundle->hasTable("fr"));
    EXPECT_EQ(bundle->lookup("en", "Arbeitszeit"), "Work time");
    EXPECT_EQ(bundle->lookup("en", "Kein solcher Text"), std::nullopt);
    EXPECT_EQ(bundle->lookup("de", "Arbeitszeit"), "Arbeitszeit");

    // From here localizedString() and AppError go through this bundle. Where the lookup has no
    // entry, localizedString() returns the key.
    MainBundle::install(bundle);
    EXPECT_EQ(localizedString("Pause"), "Break");
    EXPECT_EQ(localizedString("Kein solcher Text"), "Kein solcher Text");
    EXPECT_EQ(AppError(AppError::Case::network).errorDescription(),
              "No internet connection. Please check your connection and try again.");
}

TEST_F(LocalizationBundleTest, FollowsALanguageSwitch) {
    MainBundle::install(bundle);
    // The switch is made on the bundle already installed, and the next lookup follows it without a
    // second install().
    bundle->setLanguage("de");
    EXPECT_EQ(localizedString("Arbeitszeit"), "Arbeitszeit");
    EXPECT_EQ(AppError(AppError::Case::unknown).errorDescription(),
              "Unbekannter Fehler. Bitte erneut versuchen.");
    bundle->setLanguage("en");
    EXPECT_EQ(localizedString("Arbeitszeit"), "Work time");
}

}  // namespace
}  // namespace quorvel
