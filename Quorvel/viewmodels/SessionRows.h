#pragma once

#include <QLocale>
#include <QString>
#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "core/model/Project.h"
#include "core/model/TimeEntry.h"
#include "core/model/TrackingState.h"

namespace quorvel {

/// One line of today's session list: a run of one project's entries, texts ready to show.
struct SessionRow {
    /// Project id, "-", and the run's start as Unix seconds ("…-1714550400.0").
    QString id;
    /// "10:00 – 11:00".
    QString rangeText;
    QString projectName;
    QString colorHex;
    /// "50m", "1h 5m".
    QString durationText;

    friend bool operator==(const SessionRow&, const SessionRow&) = default;
};

/// The eight colours a new project can take, in the order the form shows them.
inline constexpr std::array<const char*, 8> projectColorPalette = {
    "B4592E", "7A6FB4", "4C8FBF", "B4A23A", "C4577A", "3F9E7A", "8A6D4B", "5B6660"};

/// A project by id, none when it is unknown.
using ProjectLookup = std::function<std::optional<Project>(const Uuid&)>;

/// Today's entries merged into runs (same project, gaps up to 15 minutes), pauses and runs under
/// a minute left out, newest first. A project the lookup does not know shows as work time.
std::vector<SessionRow> buildSessionRows(const std::vector<TimeEntry>& entries, Date now,
                                         const ProjectLookup& lookup, const QLocale& locale);

/// The rows the panel shows: the four newest.
std::vector<SessionRow> recentSessionRows(std::vector<SessionRow> rows);

/// The text without spaces and tabs (all space separators) at either end; with
/// `alsoLineBreaks`, line and paragraph breaks go too.
QString trimmedWhitespace(const QString& text, bool alsoLineBreaks = false);

/// The projects whose names contain the search text, ignoring letter case, in the given order.
/// A search text of only spaces finds nothing.
std::vector<Project> searchProjects(const std::vector<Project>& selectable,
                                    const QString& searchText);

/// The project the panel shows as active: while paused, the one a resume returns to.
Uuid displayedProjectId(const TrackingState& state);

/// Whether the new project's name, trimmed, equals the name of one of the projects exactly.
bool hasDuplicateNewProjectName(const QString& newProjectName,
                                const std::vector<Project>& customProjects);

/// The colour a new project form proposes when there are already `selectableCount` projects.
QString newProjectColorHex(std::size_t selectableCount);

}  // namespace quorvel
