/*
 * Checks how time entries become the rows of a session list, along with helpers for project
 * search, duplicate names, colours and the displayed project. Most tests are tables: a case struct
 * carries input and expected result, and its PrintTo makes failures readable. Entries are built
 * from clock times on one UTC day, and lookup() resolves just the two shared projects, so any
 * other id counts as unknown. Rows come back newest first, which the expected lists and the
 * indexes in the tests rely on.
 */
#include <gtest/gtest.h>

#include <QLocale>
#include <map>
#include <string>

#include "support/Dates.h"
#include "viewmodels/SessionRows.h"

namespace quorvel {
namespace {

/// Clock times of 2024-05-01 in UTC, the zone the tests run in.
Date rowDate(const std::string& clock) {
    return test::at("2024-05-01 " + clock, "UTC");
}

// The id is random on each call, so two projects of the same name are still different projects.
Project makeProject(const std::string& name, const std::string& colorHex = "4C8FBF") {
    Project project;
    project.id = Uuid::random();
    project.name = name;
    project.colorHex = colorHex;
    return project;
}

// Made once for the whole test program, because the entries and lookup() must agree on the random
// ids.
const Project alpha = makeProject("Alpha", "B4592E");
const Project beta = makeProject("Beta", "7A6FB4");

// Without an end the entry counts as still running. The order of start and end is not checked,
// which lets cases build an entry that ends before it starts.
TimeEntry entry(const Uuid& projectId, const std::string& start,
                const std::optional<std::string>& end) {
    TimeEntry e;
    e.id = Uuid::random();
    e.projectId = projectId;
    e.startTime = rowDate(start);
    if (end) {
        e.endTime = rowDate(*end);
    }
    return e;
}

std::optional<Project> lookup(const Uuid& id) {
    for (const auto& p : {alpha, beta}) {
        if (p.id == id) {
            return p;
        }
    }
    return std::nullopt;
}

// Holds plain strings so that a failed comparison prints readable rows; the defaulted equality is
// what EXPECT_EQ needs on the vectors.
struct ShownRow {
    std::string range;
    std::string name;
    std::string duration;
    friend bool operator==(const ShownRow&, const ShownRow&) = default;
};

void PrintTo(const ShownRow& row, std::ostream* os) {
    *os << "{" << row.range << ", " << row.name << ", " << row.duration << "}";
}

struct RowsCase {
    // Free text for failure output. Test names may not contain spaces, so the suite names its
    // cases by index instead.
    std::string label;
    std::vector<TimeEntry> entries;
    // Clock time taken as the present. It reaches a row only in the case with a running entry.
    std::string now;
    std::vector<ShownRow> expected;
};

void PrintTo(const RowsCase& c, std::ostream* os) {
    *os << c.label;
}

class SessionRowsTest : public ::testing::TestWithParam<RowsCase> {};

TEST_P(SessionRowsTest, MergesAndFiltersRuns) {
    const auto& c = GetParam();
    const auto rows = buildSessionRows(c.entries, rowDate(c.now), lookup, QLocale::c());
    std::vector<ShownRow> shown;
    for (const auto& row : rows) {
        shown.push_back({row.rangeText.toStdString(), row.projectName.toStdString(),
                         row.durationText.toStdString()});
    }
    EXPECT_EQ(shown, c.expected);
}

// lookup() does not know this id either, yet a pause must not turn into an "Arbeitszeit" row like
// an unknown project. It gives no row and only splits the run around it.
const Uuid pause = Project::pauseProjectId;

// The range spans the whole run, while the duration adds up the entries: 10:00 to 10:30 and 10:40
// to 11:00 show 10:00 – 11:00 but 30 + 20 = 50m. Overlaps therefore count twice, 30 + 30 minutes
// giving 1h 0m in a range of 45 minutes. Seconds are cut off, not rounded: 10:45:01 to 11:00:00 is
// 14 minutes 59 seconds and shows as 14m. An entry from 10:20 back to 10:10 counts as zero, not as
// minus ten minutes.
INSTANTIATE_TEST_SUITE_P(
    Cases, SessionRowsTest,
    ::testing::Values(
        RowsCase{"gap of 600 s merges and is not counted",
                 {entry(alpha.id, "10:00:00", "10:30:00"), entry(alpha.id, "10:40:00", "11:00:00")},
                 "12:00:00",
                 {{"10:00 – 11:00", "Alpha", "50m"}}},
        RowsCase{"gap of exactly 900 s still merges",
                 {entry(alpha.id, "10:00:00", "10:30:00"), entry(alpha.id, "10:45:00", "11:00:00")},
                 "12:00:00",
                 {{"10:00 – 11:00", "Alpha", "45m"}}},
        RowsCase{"gap of 901 s gives two rows, newest first",
                 {entry(alpha.id, "10:00:00", "10:30:00"), entry(alpha.id, "10:45:01", "11:00:00")},
                 "12:00:00",
                 {{"10:45 – 11:00", "Alpha", "14m"}, {"10:00 – 10:30", "Alpha", "30m"}}},
        RowsCase{"a pause separates two stretches of one project",
                 {entry(alpha.id, "09:00:00", "09:30:00"), entry(pause, "09:30:00", "09:45:00"),
                  entry(alpha.id, "09:45:00", "10:00:00")},
                 "12:00:00",
                 {{"09:45 – 10:00", "Alpha", "15m"}, {"09:00 – 09:30", "Alpha", "30m"}}},
        RowsCase{"another project in between starts a new run",
                 {entry(alpha.id, "09:00:00", "09:10:00"), entry(beta.id, "09:10:00", "09:20:00"),
                  entry(alpha.id, "09:20:00", "09:30:00")},
                 "12:00:00",
                 {{"09:20 – 09:30", "Alpha", "10m"},
                  {"09:10 – 09:20", "Beta", "10m"},
                  {"09:00 – 09:10", "Alpha", "10m"}}},
        RowsCase{"a run of 59 s is hidden, one of 60 s shown",
                 {entry(alpha.id, "09:00:00", "09:00:59"), entry(beta.id, "10:00:00", "10:01:00")},
                 "12:00:00",
                 {{"10:00 – 10:01", "Beta", "1m"}}},
        RowsCase{"entries are taken in start order",
                 {entry(alpha.id, "10:40:00", "11:00:00"), entry(alpha.id, "10:00:00", "10:30:00")},
                 "12:00:00",
                 {{"10:00 – 11:00", "Alpha", "50m"}}},
        RowsCase{"an entry ending before its start adds nothing and never pulls the end back",
                 {entry(alpha.id, "10:00:00", "10:30:00"), entry(alpha.id, "10:20:00", "10:10:00")},
                 "12:00:00",
                 {{"10:00 – 10:30", "Alpha", "30m"}}},
        RowsCase{"an entry ending before its start alone is not shown",
                 {entry(alpha.id, "10:20:00", "10:10:00")},
                 "12:00:00",
                 {}},
        RowsCase{"overlapping entries add their own durations",
                 {entry(alpha.id, "10:00:00", "10:30:00"), entry(alpha.id, "10:15:00", "10:45:00")},
                 "12:00:00",
                 {{"10:00 – 10:45", "Alpha", "1h 0m"}}},
        RowsCase{"a running entry ends now",
                 {entry(alpha.id, "10:00:00", std::nullopt)},
                 "11:05:30",
                 {{"10:00 – 11:05", "Alpha", "1h 5m"}}},
        RowsCase{"an unknown project shows as work time",
                 {entry(Uuid::random(), "10:00:00", "10:30:00")},
                 "12:00:00",
                 {{"10:00 – 10:30", "Arbeitszeit", "30m"}}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(SessionRows, UnknownProjectTakesTheWorkTimeColour) {
    const auto rows = buildSessionRows({entry(Uuid::random(), "10:00:00", "10:30:00")},
                                       rowDate("12:00:00"), lookup, QLocale::c());
    ASSERT_EQ(rows.size(), 1u);
    // Colours are stored as bare hex digits, without a leading "#".
    EXPECT_EQ(rows[0].colorHex, "2F6F5E");
}

TEST(SessionRows, IdIsProjectAndStartWithAFractionalPart) {
    TimeEntry whole = entry(alpha.id, "10:00:00", "10:30:00");
    TimeEntry fractional = entry(beta.id, "11:00:00", "11:30:00");
    fractional.startTime = addSeconds(fractional.startTime, 0.25);
    const auto rows =
        buildSessionRows({whole, fractional}, rowDate("12:00:00"), lookup, QLocale::c());
    ASSERT_EQ(rows.size(), 2u);
    // 10:00:00 UTC on that day is 1714557600 in Unix seconds. A whole second still ends in ".0",
    // and a quarter second keeps its ".25". The older entry is at index 1 because the newest row
    // comes first.
    EXPECT_EQ(rows[1].id, QString::fromStdString(alpha.id.uuidString()) + "-1714557600.0");
    EXPECT_EQ(rows[0].id, QString::fromStdString(beta.id.uuidString()) + "-1714561200.25");
}

TEST(SessionRows, PanelShowsTheFourNewestOfSixRuns) {
    std::vector<TimeEntry> entries;
    // Gives six half-hour runs starting from 10:00 to 15:00. The projects alternate and the gaps
    // are 1800 s, above the 900 s that would still merge, so no two become one row. The four
    // newest start at 15, 14, 13 and 12 o'clock.
    for (int hour = 10; hour < 16; ++hour) {
        const auto h = std::to_string(hour);
        entries.push_back(entry(hour % 2 ? alpha.id : beta.id, h + ":00:00", h + ":30:00"));
    }
    const auto rows =
        recentSessionRows(buildSessionRows(entries, rowDate("17:00:00"), lookup, QLocale::c()));
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows.front().rangeText, "15:00 – 15:30");
    EXPECT_EQ(rows.back().rangeText, "12:00 – 12:30");
}

struct SearchCase {
    std::string query;
    // Names in the order of the list that is searched, since the whole vector is compared.
    std::vector<std::string> expected;
};

void PrintTo(const SearchCase& c, std::ostream* os) {
    *os << '"' << c.query << '"';
}

class ProjectSearchTest : public ::testing::TestWithParam<SearchCase> {};

TEST_P(ProjectSearchTest, FindsNamesContainingTheQuery) {
    const std::vector<Project> selectable = {makeProject("ACME GmbH"), makeProject("CAFÉ Bar"),
                                             makeProject("Website relaunch"),
                                             makeProject("Acme Support")};
    std::vector<std::string> found;
    for (const auto& p : searchProjects(selectable, QString::fromStdString(GetParam().query))) {
        found.push_back(p.name);
    }
    EXPECT_EQ(found, GetParam().expected);
}

// A query of nothing but blanks, the no-break space included, finds nothing rather than every
// project. Case is ignored and a match may lie inside a word, as "launch" in "relaunch". Accents
// count: "cafe" does not find "CAFÉ Bar", but both spellings of "é" do.
INSTANTIATE_TEST_SUITE_P(Cases, ProjectSearchTest,
                         ::testing::Values(SearchCase{"", {}}, SearchCase{" \t\u00A0 ", {}},
                                           SearchCase{"acme", {"ACME GmbH", "Acme Support"}},
                                           SearchCase{"  acme\t", {"ACME GmbH", "Acme Support"}},
                                           SearchCase{"café", {"CAFÉ Bar"}},
                                           // "é" written as "e" and a combining accent.
                                           SearchCase{"cafe\u0301", {"CAFÉ Bar"}},
                                           SearchCase{"cafe", {}},
                                           SearchCase{"launch", {"Website relaunch"}},
                                           SearchCase{"zzz", {}}));

TEST(DisplayedProject, WhilePausedIsTheProjectResumeReturnsTo) {
    TrackingState state = TrackingState::initial();
    state.activeProjectId = alpha.id;
    EXPECT_EQ(displayedProjectId(state), alpha.id);

    // While paused, the active project is the pause itself, so the remembered project is shown in
    // its place.
    state.activeProjectId = Project::pauseProjectId;
    state.lastActiveProjectIdBeforePause = alpha.id;
    EXPECT_EQ(displayedProjectId(state), alpha.id);

    // With no remembered project there is nothing to return to, and the work time project is
    // shown.
    state.lastActiveProjectIdBeforePause.reset();
    EXPECT_EQ(displayedProjectId(state), Project::workTimeProjectId);
}

// `typed` is trimmed before the comparison and `stored` is taken as it is, so a stored " Alpha"
// does not match a typed "Alpha".
struct DuplicateCase {
    std::string typed;
    std::string stored;
    bool archived;
    bool expected;
};

void PrintTo(const DuplicateCase& c, std::ostream* os) {
    *os << '"' << c.typed << "\" vs \"" << c.stored << '"' << (c.archived ? " archived" : "");
}

class DuplicateNameTest : public ::testing::TestWithParam<DuplicateCase> {};

TEST_P(DuplicateNameTest, ComparesTheTrimmedNameExactly) {
    Project stored = makeProject(GetParam().stored);
    stored.isArchived = GetParam().archived;
    EXPECT_EQ(hasDuplicateNewProjectName(QString::fromStdString(GetParam().typed), {stored}),
              GetParam().expected);
}

// Case matters and a mere prefix is no match. An archived project still blocks its name, and a
// line break at the end of the typed name is trimmed as well.
INSTANTIATE_TEST_SUITE_P(Cases, DuplicateNameTest,
                         ::testing::Values(DuplicateCase{"Alpha", "Alpha", false, true},
                                           DuplicateCase{"  Alpha\t", "Alpha", false, true},
                                           DuplicateCase{"Alpha\n", "Alpha", false, true},
                                           DuplicateCase{"Alpha", "Alpha", true, true},
                                           DuplicateCase{"alpha", "Alpha", false, false},
                                           DuplicateCase{"Alpha", " Alpha", false, false},
                                           DuplicateCase{"Alph", "Alpha", false, false}));

TEST(NewProjectColour, CyclesThroughThePalette) {
    // The palette has eight colours and the count wraps round: 8 gives the colour of 0, and 9 that
    // of 1.
    const std::map<std::size_t, QString> expected = {
        {0, "B4592E"}, {1, "7A6FB4"}, {7, "5B6660"}, {8, "B4592E"}, {9, "7A6FB4"}};
    for (const auto& [count, hex] : expected) {
        EXPECT_EQ(newProjectColorHex(count), hex) << count;
    }
}

TEST(TrimmedWhitespace, KeepsLineBreaksUnlessAsked) {
    EXPECT_EQ(trimmedWhitespace(QStringLiteral("\u00A0\t a b \u3000")), "a b");
    // Trimming stops at the line break, so the blanks behind it stay too. With the flag set, as in
    // the next check, line breaks and blanks go together.
    EXPECT_EQ(trimmedWhitespace(QStringLiteral("\n a \n")), "\n a \n");
    EXPECT_EQ(trimmedWhitespace(QStringLiteral("\n a \r\n"), true), "a");
}

}  // namespace
}  // namespace quorvel
