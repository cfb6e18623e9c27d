/*
 * Checks which environment variable LocaleEnvironment takes the language from, and that the
 * message language follows it. The cases share a fixture that clears the four locale variables
 * first and puts them back afterwards. Results therefore do not depend on the session running the
 * tests.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "core/messages/AppError.h"
#include "core/messages/Localization.h"
#include "core/ports/SystemLanguage.h"
#include "platform/LocaleEnvironment.h"

namespace quorvel {
namespace {

// A variable the lookup reads must be listed here, or its value from the outer session would leak
// into the cases.
constexpr const char* kLocaleVariables[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};

/// Clears the locale environment for one test and restores it afterwards.
class LocaleVariables : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : kLocaleVariables) {
            if (const char* value = std::getenv(name)) {
                // Only variables that were set get an entry, so a missing entry tells TearDown to
                // leave the name unset.
                saved_[name] = value;
            }
            unsetenv(name);
        }
    }
    void TearDown() override {
        for (const char* name : kLocaleVariables) {
            unsetenv(name);
            if (auto it = saved_.find(name); it != saved_.end()) {
                setenv(name, it->second.c_str(), 1);
            }
        }
    }

  private:
    std::map<std::string, std::string> saved_;
};

struct VariableCase {
    const char* name;
    std::map<std::string, std::string> variables;
    const char* expected;
    friend void PrintTo(const VariableCase& c, std::ostream* os) { *os << c.name; }
};

class LocaleEnvironmentLanguage : public LocaleVariables,
                                  public ::testing::WithParamInterface<VariableCase> {};

// The value comes back raw: "de:en" is not split and "de_AT.UTF-8" keeps its suffix. An empty
// variable counts as unset, and with none set the result is an empty string.
TEST_P(LocaleEnvironmentLanguage, TakesTheFirstVariableSetInGettextOrder) {
    for (const auto& [name, value] : GetParam().variables) {
        setenv(name.c_str(), value.c_str(), 1);
    }
    EXPECT_EQ(LocaleEnvironment().preferredLanguage(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LocaleEnvironmentLanguage,
    ::testing::Values(
        VariableCase{"lang", {{"LANG", "de_AT.UTF-8"}}, "de_AT.UTF-8"},
        VariableCase{"languageList", {{"LANGUAGE", "de:en"}, {"LANG", "en_GB.UTF-8"}}, "de:en"},
        VariableCase{"allBeforeMessages",
                     {{"LC_ALL", "C.UTF-8"}, {"LC_MESSAGES", "de_DE.UTF-8"}, {"LANG", "de"}},
                     "C.UTF-8"},
        VariableCase{"messagesBeforeLang",
                     {{"LC_MESSAGES", "en_US.UTF-8"}, {"LANG", "de_DE.UTF-8"}},
                     "en_US.UTF-8"},
        VariableCase{"emptyIsSkipped", {{"LANGUAGE", ""}, {"LANG", "de_DE.UTF-8"}}, "de_DE.UTF-8"},
        VariableCase{"nothingSet", {}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LocaleVariables, MessagesFollowTheSessionsGermanWithoutABundle) {
    // Both installed objects outlive this test, so they are kept and put back at the end.
    const auto previousBundle = MainBundle::get();
    const auto previousLanguage = SystemLanguage::get();
    MainBundle::install(nullptr);
    SystemLanguage::install(std::make_shared<LocaleEnvironment>());
    setenv("LANG", "de_AT.UTF-8", 1);
    // "de_AT.UTF-8" is cut down to "de". The same installed object must then answer "en", so the
    // environment may not be cached.
    EXPECT_EQ(preferredMessageLanguageCode(), "de");
    setenv("LANG", "en_GB.UTF-8", 1);
    EXPECT_EQ(preferredMessageLanguageCode(), "en");
    SystemLanguage::install(previousLanguage);
    MainBundle::install(previousBundle);
}

}  // namespace
}  // namespace quorvel
