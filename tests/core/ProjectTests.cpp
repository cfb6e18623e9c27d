/*
 * Pins the rules of the project model: validating and trimming its texts, finding duplicate names,
 * and defining the two built-in projects. Validation and name comparison are driven by tables of
 * labelled cases. Lengths count user-perceived characters and names are compared in composed form,
 * so the tables contain combining marks, joined emoji and ill-formed bytes. The built-in tests
 * swap the global localization bundle and reset it afterwards.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "core/messages/DomainValidationError.h"
#include "core/messages/Localization.h"
#include "core/model/Project.h"

namespace quorvel {
namespace {

using Case = DomainValidationError::Case;

// The count refers to whole units, so 200 units of several code points each are still 200
// characters to the validation.
std::string repeat(std::string_view unit, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += unit;
    }
    return text;
}

// One user-perceived character each, several code points long.
const std::string kCombined = "e\u0301";                                   // e + acute accent
// Five code points and 18 bytes in UTF-8, so counting either of them would reject 200 of these.
const std::string kFamily = "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // joined emoji
// Repeated flags form one unbroken run of regional indicators. Only splitting that run into pairs
// gives the right count: 400 code points are 200 flags.
const std::string kFlag = "\U0001F1E9\U0001F1EA";                          // regional pair

struct ValidationCase {
    const char* label;
    std::string name;
    std::string color;
    std::string customer;
    std::string notes;
    // Empty when the fields must be accepted.
    std::optional<Case> expected;
    // GoogleTest finds this by argument-dependent lookup and prints the label instead of the long
    // texts.
    friend void PrintTo(const ValidationCase& c, std::ostream* os) { *os << c.label; }
};

class ProjectValidation : public ::testing::TestWithParam<ValidationCase> {};

TEST_P(ProjectValidation, FirstFailingRuleIsThrown) {
    const auto& c = GetParam();
    // Accepted cases end here, so the expected value is safe to dereference below.
    if (!c.expected) {
        EXPECT_NO_THROW(Project::validatedFields(c.name, c.color, c.customer, c.notes));
        return;
    }
    try {
        Project::validatedFields(c.name, c.color, c.customer, c.notes);
        ADD_FAILURE() << "no error thrown";
    } catch (const DomainValidationError& error) {
        EXPECT_EQ(error.value(), *c.expected) << error.what();
    }
}

// The rules run in a fixed order: empty name, name length, colour, customer, notes. The cases
// labelled "beats" break two rules at once and expect the earlier one. The limits of 200, 200 and
// 2000 are inclusive and apply after trimming: two spaces, 200 letters and a line break are 203
// characters, yet they pass. The colour needs exactly six hex digits in either case and is not
// trimmed.
INSTANTIATE_TEST_SUITE_P(
    Rules, ProjectValidation,
    ::testing::Values(
        ValidationCase{"blank name beats bad colour", " \n\t \r\n", "zz", "", "",
                       Case::emptyProjectName},
        ValidationCase{"empty name", "", "2F6F5E", "", "", Case::emptyProjectName},
        ValidationCase{"only no-break and ideographic spaces", "\u00A0\u3000\u2028", "2F6F5E", "",
                       "", Case::emptyProjectName},
        ValidationCase{"200 letters", repeat("a", 200), "2F6F5E", "", "", std::nullopt},
        ValidationCase{"201 letters", repeat("a", 201), "2F6F5E", "", "", Case::projectNameTooLong},
        ValidationCase{"200 letters inside spaces", "  " + repeat("a", 200) + "\n", "2F6F5E", "",
                       "", std::nullopt},
        ValidationCase{"200 combined letters", repeat(kCombined, 200), "2F6F5E", "", "",
                       std::nullopt},
        ValidationCase{"201 combined letters", repeat(kCombined, 201), "2F6F5E", "", "",
                       Case::projectNameTooLong},
        ValidationCase{"200 joined emoji", repeat(kFamily, 200), "2F6F5E", "", "", std::nullopt},
        ValidationCase{"201 joined emoji", repeat(kFamily, 201), "2F6F5E", "", "",
                       Case::projectNameTooLong},
        ValidationCase{"200 flags", repeat(kFlag, 200), "2F6F5E", "", "", std::nullopt},
        ValidationCase{"long name beats bad colour", repeat("a", 201), "#", "", "",
                       Case::projectNameTooLong},
        ValidationCase{"colour with number sign", "A", "#2F6F5E", "", "", Case::invalidColorHex},
        ValidationCase{"colour of five digits", "A", "2F6F5", "", "", Case::invalidColorHex},
        ValidationCase{"colour of seven digits", "A", "2F6F5E0", "", "", Case::invalidColorHex},
        ValidationCase{"colour with leading space", "A", " 2F6F5E", "", "", Case::invalidColorHex},
        ValidationCase{"colour with trailing line break", "A", "2F6F5E\n", "", "",
                       Case::invalidColorHex},
        ValidationCase{"colour with a non-hex letter", "A", "2F6F5G", "", "",
                       Case::invalidColorHex},
        ValidationCase{"empty colour", "A", "", "", "", Case::invalidColorHex},
        ValidationCase{"lower-case colour", "A", "2f6f5e", "", "", std::nullopt},
        ValidationCase{"bad colour beats long customer", "A", "xyz", repeat("c", 201), "",
                       Case::invalidColorHex},
        ValidationCase{"customer of 200", "A", "2F6F5E", repeat("c", 200), "", std::nullopt},
        ValidationCase{"customer of 201", "A", "2F6F5E", repeat("c", 201), "",
                       Case::customerTooLong},
        ValidationCase{"long customer beats long notes", "A", "2F6F5E", repeat("c", 201),
                       repeat("n", 2001), Case::customerTooLong},
        ValidationCase{"notes of 2000", "A", "2F6F5E", "", repeat("n", 2000), std::nullopt},
        ValidationCase{"notes of 2000 combined", "A", "2F6F5E", "", repeat(kCombined, 2000),
                       std::nullopt},
        ValidationCase{"notes of 2001", "A", "2F6F5E", "", repeat("n", 2001), Case::notesTooLong},
        ValidationCase{"notes of 2000 inside line breaks", "A", "2F6F5E", "",
                       "\n\n" + repeat("n", 2000) + "\n", std::nullopt}));

// Shares its name with the parameterised class without a clash, because those tests are registered
// under the prefixed suite name Rules/ProjectValidation.
TEST(ProjectValidation, ReturnsTrimmedTextsAndKeepsInnerSpace) {
    // Only the ends are trimmed. The no-break space, the double space and the line break inside
    // the texts have to survive.
    const auto fields = Project::validatedFields("  Kunde A\u00A0Projekt \n", "2f6f5e",
                                                 "\t ACME  GmbH \r\n", "\n Zeile 1\nZeile 2  ");
    EXPECT_EQ(fields,
              (Project::ValidatedFields{"Kunde A\u00A0Projekt", "ACME  GmbH", "Zeile 1\nZeile 2"}));
}

TEST(ProjectValidation, IllFormedBytesAreKeptNotCut) {
    // 0xFF never occurs in UTF-8, and 0xC3 announces a second byte that does not follow. Trimming
    // must still recognise the space after 0xC3 and remove nothing but the spaces. The literal is
    // split because "\xFFA" would be read as one longer hex escape.
    const std::string illFormed = std::string("\xFF") + "A" + "\xC3";
    EXPECT_EQ(Project::validatedFields(" " + illFormed + " ", "2F6F5E", "", "").name, illFormed);
}

TEST(ProjectDuplicateName, ComparesExactNamesAndSkipsTheExcludedId) {
    Project first{Uuid::random(), "Website", "2F6F5E", false, false, "", "", distantPast(), {}};
    Project archived = first;
    archived.id = Uuid::random();
    archived.name = "Archiv";
    archived.isArchived = true;
    const std::vector<Project> list{first, archived};

    EXPECT_FALSE(Project::hasDuplicateName("website", std::nullopt, list));
    // The comparison does not trim, so callers have to pass a name that is already trimmed.
    EXPECT_FALSE(Project::hasDuplicateName("Website ", std::nullopt, list));
    EXPECT_TRUE(Project::hasDuplicateName("Website", std::nullopt, list));
    // Archived projects keep their names reserved.
    EXPECT_TRUE(Project::hasDuplicateName("Archiv", std::nullopt, list));
    // Excluding a project's own id lets it keep its name during an edit, while the names of the
    // other projects still count.
    EXPECT_FALSE(Project::hasDuplicateName("Website", first.id, list));
    EXPECT_TRUE(Project::hasDuplicateName("Archiv", first.id, list));
    EXPECT_FALSE(Project::hasDuplicateName("Website", std::nullopt, {}));
}

struct ComposedNameCase {
    // Becomes part of the test name, which GoogleTest limits to letters, digits and underscores.
    const char* name;
    std::string stored;
    std::string typed;
    bool duplicate;
};

class ProjectDuplicateComposedName : public ::testing::TestWithParam<ComposedNameCase> {};

TEST_P(ProjectDuplicateComposedName, ComparesComposedForms) {
    const auto& param = GetParam();
    const std::vector<Project> list{
        {Uuid::random(), param.stored, "2F6F5E", false, false, "", "", distantPast(), {}}};
    EXPECT_EQ(Project::hasDuplicateName(param.typed, std::nullopt, list), param.duplicate);
    // The only stored project is excluded here, so the answer is false however the names compare.
    EXPECT_FALSE(Project::hasDuplicateName(param.typed, list.front().id, list));
}

// Canonically equal spellings match in both directions: "e" plus a combining acute equals the
// single letter, jamo equal their syllable, and marks below and above a letter may come in either
// order. Compatibility forms such as the "fi" ligature, other accents and letter case stay
// distinct. Ill-formed bytes are compared as they are; mapping them to one replacement character
// would make 0xFF and 0xFE equal.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProjectDuplicateComposedName,
    ::testing::Values(
        ComposedNameCase{"combining_accent_typed", "Caf\u00E9", "Cafe\u0301", true},
        ComposedNameCase{"combining_accent_stored", "Cafe\u0301", "Caf\u00E9", true},
        ComposedNameCase{"angstrom_sign", "\u212Bngstr\u00F6m", "\u00C5ngstro\u0308m", true},
        ComposedNameCase{"hangul_jamo", "\u1100\u1161", "\uAC00", true},
        ComposedNameCase{"marks_in_other_order", "a\u0323\u0302", "a\u0302\u0323", true},
        ComposedNameCase{"compatibility_ligature", "\uFB01le", "file", false},
        ComposedNameCase{"other_accent", "Caf\u00E8", "Cafe\u0301", false},
        ComposedNameCase{"letter_case", "caf\u00E9", "Cafe\u0301", false},
        ComposedNameCase{"same_ill_formed_bytes", "A\xFF", "A\xFF", true},
        ComposedNameCase{"other_ill_formed_bytes", "A\xFF", "A\xFE", false}),
    [](const auto& info) { return std::string(info.param.name); });

/// An English table holding only the given keys.
class EnglishProjectBundle final : public LocalizationBundle {
  public:
    // The transparent comparator std::less<> lets lookup search with a string_view without
    // building a string first.
    explicit EnglishProjectBundle(std::map<std::string, std::string, std::less<>> table)
        : table_(std::move(table)) {}
    std::vector<std::string> preferredLocalizations() const override { return {"en", "de"}; }
    bool hasTable(std::string_view code) const override { return code == "en" || code == "de"; }
    std::optional<std::string> lookup(std::string_view code, std::string_view key) const override {
        // The bundle claims a German table but finds nothing in it, so a key missing in English
        // ends up as its own German text.
        if (code != "en") {
            return std::nullopt;
        }
        auto it = table_.find(key);
        return it == table_.end() ? std::nullopt : std::optional<std::string>(it->second);
    }

  private:
    std::map<std::string, std::string, std::less<>> table_;
};

class ProjectBuiltIns : public ::testing::Test {
  protected:
    // Runs even if an assertion ends the test early, so the installed table cannot leak into other
    // tests.
    void TearDown() override { MainBundle::install(nullptr); }
};

TEST_F(ProjectBuiltIns, HaveFixedIdentityInTheDefaultWorkspace) {
    const Project work = Project::workTimeProject();
    // With no bundle installed, the name is the German text.
    EXPECT_EQ(work, (Project{Project::workTimeProjectId, "Arbeitszeit", "2F6F5E", true, false, "",
                             "", distantPast(), Workspace::systemWorkspaceId}));
    const Project pause = Project::pauseProject();
    EXPECT_EQ(pause, (Project{Project::pauseProjectId, "Pause", "8A8F89", true, false, "", "",
                              distantPast(), Workspace::systemWorkspaceId}));
}

TEST_F(ProjectBuiltIns, NamesFollowTheLanguageAtEachUse) {
    MainBundle::install(std::make_shared<EnglishProjectBundle>(
        std::map<std::string, std::string, std::less<>>{{"Arbeitszeit", "Work time"}}));
    EXPECT_EQ(Project::workTimeProject().name, "Work time");
    // A missing entry gives the German text.
    EXPECT_EQ(Project::pauseProject().name, "Pause");

    // Once the bundle is gone the next call gives the German name again, so the name is not cached
    // from an earlier call.
    MainBundle::install(nullptr);
    EXPECT_EQ(Project::workTimeProject().name, "Arbeitszeit");
}

}  // namespace
}  // namespace quorvel
