/*
 * Turns raw time entries into finished text rows for the session list and answers small questions
 * about projects: search, duplicate names, the shown project and a proposed colour. Entries pass
 * through sorting, merging into runs, filtering and a newest-first sort before each surviving run
 * is formatted. Shortening the list is a separate step that relies on that final order. Nothing is
 * kept between calls, so results depend on the arguments and, for the rows, on what the lookup
 * returns.
 */
#include "viewmodels/SessionRows.h"

#include <algorithm>
#include <charconv>
#include <string>

#include "formatting/Formatters.h"

namespace quorvel {

namespace {

/// Entries of one project that follow each other closely enough to read as one session.
struct MergedRun {
    Uuid projectId;
    Date start;
    Date end;
    /// The entries' own durations added up; the gaps between them do not count.
    double trackedSeconds = 0;
};

constexpr double kMaximumMergeGapSeconds = 900;
constexpr double kMinimumRunSeconds = 60;

/// The shortest text that reads back as the same double, always with a fractional part.
QString roundTripText(double value) {
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    std::string text(buffer, result.ptr);
    // A whole number such as 1714550400 is written without a point and becomes "1714550400.0";
    // 1714550400.5 is left alone.
    if (text.find('.') == std::string::npos) {
        text += ".0";
    }
    return QString::fromStdString(text);
}

SessionRow makeSessionRow(const MergedRun& run, const ProjectLookup& lookup,
                          const QLocale& locale) {
    const Project project = lookup(run.projectId).value_or(Project::workTimeProject());
    SessionRow row;
    // Built from the start and not the end, so the id stays the same while a running entry extends
    // its run.
    row.id = QString::fromStdString(run.projectId.uuidString()) + QLatin1Char('-') +
             roundTripText(run.start.time_since_epoch().count());
    row.rangeText = formatClockTime(run.start, locale) + QStringLiteral(" \u2013 ") +
                    formatClockTime(run.end, locale);
    row.projectName = QString::fromStdString(project.name);
    row.colorHex = QString::fromStdString(project.colorHex);
    row.durationText = formatCompactDuration(run.trackedSeconds);
    return row;
}

bool isLineBreak(char32_t c) {
    // The control characters 0x0A to 0x0D and 0x85 are not in the Unicode separator categories, so
    // they are tested by number.
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || QChar::category(c) == QChar::Separator_Line ||
           QChar::category(c) == QChar::Separator_Paragraph;
}

bool isTrimmed(char32_t c, bool alsoLineBreaks) {
    // A tab is a control character in Unicode, not a space separator, hence its own test.
    if (c == '\t' || QChar::category(c) == QChar::Separator_Space) {
        return true;
    }
    return alsoLineBreaks && isLineBreak(c);
}

}  // namespace

std::vector<SessionRow> buildSessionRows(const std::vector<TimeEntry>& entries, Date now,
                                         const ProjectLookup& lookup, const QLocale& locale) {
    // Pointers avoid copying the entries; they stay valid because the caller's vector is not
    // changed here.
    std::vector<const TimeEntry*> sorted;
    sorted.reserve(entries.size());
    for (const auto& entry : entries) {
        sorted.push_back(&entry);
    }
    // Merging looks only at the latest run, so entries must arrive in order of start.
    std::stable_sort(sorted.begin(), sorted.end(), [](const TimeEntry* a, const TimeEntry* b) {
        return a->startTime < b->startTime;
    });

    std::vector<MergedRun> runs;
    for (const TimeEntry* entry : sorted) {
        // An entry without an end is still running and counts up to now.
        const Date end = entry->endTime.value_or(now);
        const double seconds = std::max(0.0, secondsBetween(entry->startTime, end));
        // A gap of exactly 900 seconds still merges, and so does an overlap, whose gap is
        // negative. Projects in the order A, B, A give three runs.
        if (!runs.empty() && runs.back().projectId == entry->projectId &&
            secondsBetween(runs.back().end, entry->startTime) <= kMaximumMergeGapSeconds) {
            MergedRun& last = runs.back();
            // An entry may end inside the run: 10:10 to 10:20 after 10:00 to 11:00 must leave the
            // end at 11:00.
            last.end = std::max(last.end, end);
            last.trackedSeconds += seconds;
        } else {
            runs.push_back(MergedRun{entry->projectId, entry->startTime, end, seconds});
        }
    }

    // Pauses go only after merging, so a pause still splits the runs around it.
    std::erase_if(runs, [](const MergedRun& run) {
        // The minimum applies to the sum, so two merged entries of 40 seconds stay with 80, while
        // a lone one is dropped.
        return run.projectId == Project::pauseProjectId || run.trackedSeconds < kMinimumRunSeconds;
    });
    std::stable_sort(runs.begin(), runs.end(),
                     [](const MergedRun& a, const MergedRun& b) { return a.start > b.start; });

    std::vector<SessionRow> rows;
    rows.reserve(runs.size());
    for (const auto& run : runs) {
        rows.push_back(makeSessionRow(run, lookup, locale));
    }
    return rows;
}

std::vector<SessionRow> recentSessionRows(std::vector<SessionRow> rows) {
    if (rows.size() > 4) {
        rows.resize(4);
    }
    return rows;
}

QString trimmedWhitespace(const QString& text, bool alsoLineBreaks) {
    // Whole code points, so a character stored as a surrogate pair is classified and cut as one.
    const QList<uint> codePoints = text.toUcs4();
    qsizetype first = 0;
    qsizetype last = codePoints.size();
    while (first < last && isTrimmed(codePoints[first], alsoLineBreaks)) {
        ++first;
    }
    // For text made up only of trimmed characters, first has already reached last, so this loop
    // does not run and the result is empty.
    while (last > first && isTrimmed(codePoints[last - 1], alsoLineBreaks)) {
        --last;
    }
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(codePoints.constData()) + first,
                             last - first);
}

std::vector<Project> searchProjects(const std::vector<Project>& selectable,
                                    const QString& searchText) {
    // Composed forms on both sides, so an "é" typed one way finds an "é" stored the other way.
    const QString query = trimmedWhitespace(searchText).normalized(QString::NormalizationForm_C);
    std::vector<Project> results;
    // An empty string is contained in every name, so without this exit a blank search would list
    // all projects.
    if (query.isEmpty()) {
        return results;
    }
    for (const auto& project : selectable) {
        const QString name =
            QString::fromStdString(project.name).normalized(QString::NormalizationForm_C);
        if (name.contains(query, Qt::CaseInsensitive)) {
            results.push_back(project);
        }
    }
    return results;
}

Uuid displayedProjectId(const TrackingState& state) {
    if (state.activeProjectId == Project::pauseProjectId) {
        // Work time stands in when no project from before the pause is recorded.
        return state.lastActiveProjectIdBeforePause.value_or(Project::workTimeProjectId);
    }
    return state.activeProjectId;
}

bool hasDuplicateNewProjectName(const QString& newProjectName,
                                const std::vector<Project>& customProjects) {
    // Unlike the search, this also strips line breaks at the ends before comparing.
    const std::string name = trimmedWhitespace(newProjectName, true).toStdString();
    return Project::hasDuplicateName(name, std::nullopt, customProjects);
}

QString newProjectColorHex(std::size_t selectableCount) {
    // The remainder starts the palette over: with 8 colours, a count of 10 gives index 2.
    return QString::fromLatin1(projectColorPalette[selectableCount % projectColorPalette.size()]);
}

}  // namespace quorvel
