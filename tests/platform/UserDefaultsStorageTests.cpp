/*
 * Tests the SQLite-backed key-value store against real files, alone and beneath the repositories
 * that keep their records in it. Most tests write through one connection and read back through a
 * freshly opened one, so that the file and not an object's memory gives the answer. Others put
 * damaged or foreign files in its place, take away the room to write, or let threads, connections
 * and a killed child process compete for one file. The umask, environment variables, size limit
 * and signal action that some tests change belong to the whole process, so each is put back
 * afterwards.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "core/model/Project.h"
#include "core/storage/TimeEntryDTO.h"
#include "core/storage/TimeEntryRepository.h"
#include "core/storage/TrackingStateRepository.h"
#include "core/storage/WorkspaceRepository.h"
#include "platform/UserDefaultsStorage.h"
#include "support/Dates.h"
#include "support/SmallFilesystem.h"
#include "support/TestConditions.h"

#include <sqlite3.h>

// Handed to posix_spawn below, so the crash writer runs with the environment of the test.
extern char** environ;

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using test::at;

constexpr StoredValue::Kind kData = StoredValue::Kind::data;
// The kind for values that are not record bytes; a scan for day records has to pass over them.
constexpr StoredValue::Kind kOther = StoredValue::Kind::other;

/// A fresh directory under the system temp dir, removed with everything in it.
class TempDirectory {
  public:
    TempDirectory() {
        // mkdtemp replaces the six X in place, so it needs a string it may write to, and the same
        // string then holds the real path.
        std::string pattern = (fs::temp_directory_path() / "orbenu-storage-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = pattern;
    }
    ~TempDirectory() {
        // With an error code remove_all reports a failure instead of throwing, since an exception
        // leaving a destructor would end the test program.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

mode_t modeOf(const fs::path& path) {
    struct stat info {};
    // stat follows a link, so this is the mode of the file behind the path.
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

void writeFile(const fs::path& path, const std::string& bytes) {
    // Replaces the whole content. The temporary stream closes at the end of the statement, so the
    // bytes are in the file when the function returns.
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Without an end the entry is still running. The last time in the record follows the end if there
// is one and the start otherwise: 09:00 to 10:00 gives 10:00, 09:00 alone gives 09:00. Each call
// draws a new random id, so entries with equal times stay distinct.
TimeEntry entryAt(const char* start, std::optional<const char*> end = std::nullopt,
                  std::optional<std::string> note = std::nullopt) {
    const Date startDate = at(start);
    return TimeEntry{Uuid::random(),
                     Project::workTimeProjectId,
                     defaultTimeZone().startOfDay(startDate),
                     startDate,
                     end ? std::optional<Date>(at(*end)) : std::nullopt,
                     TimeEntrySource::automatic,
                     std::move(note),
                     end ? at(*end) : startDate,
                     std::nullopt,
                     Workspace::systemWorkspaceId};
}

// Runs the operation once and fails if it returns normally. An exception of another type is not
// caught here and so fails the test as well.
template <class Operation>
void expectStorageError(StorageError expected, Operation operation, const char* what) {
    try {
        operation();
        ADD_FAILURE() << what << ": no error";
    } catch (const StorageError& error) {
        EXPECT_EQ(error, expected) << what << ": " << error.what();
    }
}

// Keeps neither values nor order, so a comparison of the result says nothing about the order in
// which a scan returns its keys.
std::set<std::string> keysOf(const std::vector<std::pair<std::string, StoredValue>>& values) {
    std::set<std::string> keys;
    for (const auto& [key, value] : values) {
        keys.insert(key);
    }
    return keys;
}

class UserDefaultsStorageTest : public ::testing::Test {
  protected:
    fs::path file() const { return directory.path() / "defaults.sqlite3"; }
    // Each call opens a further connection to the same file, which makes it the way to check what
    // was stored while another connection is still open.
    std::shared_ptr<UserDefaultsStorage> open() {
        return std::make_shared<UserDefaultsStorage>(file());
    }

    // Storages are locals of the test bodies and so are closed before this member removes the
    // folder.
    TempDirectory directory;
};

TEST_F(UserDefaultsStorageTest, RepositoriesRoundTripThroughTheFileAndSurviveReopening) {
    const Date day = at("2024-05-01 00:00:00");
    // The half second, the umlauts, the ampersand and the quotes all have to come back unchanged
    // from the stored text.
    auto closed =
        entryAt("2024-05-01 09:00:00.5", "2024-05-01 10:00:00", "Grüße, Ärger & \"Zitat\"");
    auto running = entryAt("2024-05-01 10:00:00");
    auto tombstone = entryAt("2024-05-01 07:00:00", "2024-05-01 08:00:00");
    tombstone.deletedAt = at("2024-05-01 08:30:00");

    TrackingState state = TrackingState::initial();
    state.isEnabled = true;
    state.lastTickDate = at("2024-05-01 10:00:02");
    state.activeEntryId = running.id;
    state.activeEntryDay = running.day;
    const std::vector<Workspace> workspaces{
        {Uuid::random(), "Team", WorkspaceType::organization, "America/New_York"},
        {Uuid::random(), "Privat", WorkspaceType::personal, "Europe/Berlin"}};

    std::string dayKey;
    {
        auto storage = open();
        TimeEntryRepository entries(storage);
        TrackingStateRepository(storage).save(state);
        WorkspaceRepository(storage).saveAll(workspaces);
        // The tombstone starts earliest, at 07:00, but is saved last. The expectations below list
        // it last too, so a day keeps the order of saving and is not sorted by start.
        for (const auto& entry : {closed, running, tombstone}) {
            entries.save(entry);
        }
        dayKey = entries.key(day);

        // What lies in the file is the record coding's text, byte for byte.
        const auto stored = storage->loadValue(dayKey);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->kind, kData);
        // All three entries of the day lie in one array under one key, the deleted one included.
        EXPECT_EQ(stored->bytes,
                  encodeRecord(std::vector<TimeEntryDTO>{TimeEntryDTO::from(closed),
                                                         TimeEntryDTO::from(running),
                                                         TimeEntryDTO::from(tombstone)})
                      .dump());
    }

    // The first connection was closed with the block above, so everything read from here on comes
    // out of the file.
    auto storage = open();
    TimeEntryRepository entries(storage);
    EXPECT_EQ(TrackingStateRepository(storage).load(), state);
    EXPECT_EQ(WorkspaceRepository(storage).fetchAll(), workspaces);
    EXPECT_EQ(entries.entriesIncludingDeleted(day),
              (std::vector<TimeEntry>{closed, running, tombstone}));
    // The tombstone is stored but left out here, unlike in the call before.
    EXPECT_EQ(entries.allEntries(), (std::vector<TimeEntry>{closed, running}));

    // remove takes the entry out of the record altogether. It does not turn it into a tombstone,
    // or the next read would still list it.
    entries.remove(running.id, day);
    WorkspaceRepository(storage).clear();
    EXPECT_EQ(entries.entriesIncludingDeleted(day), (std::vector<TimeEntry>{closed, tombstone}));
    EXPECT_TRUE(WorkspaceRepository(storage).fetchAll().empty());

    entries.removeAll();
    EXPECT_TRUE(entries.allEntriesIncludingDeleted().empty());
    // The key itself is gone, not just emptied to an array without entries.
    EXPECT_FALSE(storage->loadValue(dayKey));
    // The tracking state still names the removed entry as active: clearing the entries leaves it
    // untouched.
    EXPECT_EQ(TrackingStateRepository(storage).load(), state);
}

TEST_F(UserDefaultsStorageTest, ValuesKeepKindAndEveryByteAcrossReopening) {
    // The binary value gives its length of 5 because it holds a zero byte; without the length the
    // string would end after the first letter. The large one is 1,048,576 bytes, far more than one
    // database page.
    const std::vector<std::pair<std::string, StoredValue>> values{
        {"AppleLanguages", {kOther, R"(["en"])"}},
        {"empty", {kData, ""}},
        {"binary", {kData, std::string("a\0b\xff\x01", 5)}},
        {"large", {kData, std::string(1 << 20, 'x')}},
        {"", {kData, "empty key"}},
    };
    {
        auto storage = open();
        for (const auto& [key, value] : values) {
            storage->saveValue(key, value);
        }
    }
    auto storage = open();
    for (const auto& [key, value] : values) {
        EXPECT_EQ(storage->loadValue(key), value) << "key '" << key << "'";
    }
    // A missing key gives no value at all, whereas the key with no bytes above gives a value whose
    // bytes are empty.
    EXPECT_FALSE(storage->loadValue("missing"));
}

TEST_F(UserDefaultsStorageTest, PrefixScanSkipsValuesThatAreNotData) {
    auto storage = open();
    TimeEntryRepository entries(storage);
    const auto entry = entryAt("2024-05-01 09:00:00", "2024-05-01 10:00:00");
    entries.save(entry);
    // The key has the form of a day record and the text is valid JSON, but a list of strings is no
    // list of entries. Decoding it would throw, so the kind has to be looked at first.
    storage->saveValue("com.quorvel.timeEntries.2024-05-02", {kOther, R"(["de"])"});

    EXPECT_EQ(entries.allEntriesIncludingDeleted(), std::vector<TimeEntry>{entry});
    EXPECT_TRUE(entries.entries(at("2024-05-02 12:00:00")).empty());
}

struct DamagedRecord {
    const char* name;
    std::string bytes;
};

class DamagedDayRecord : public UserDefaultsStorageTest,
                         public ::testing::WithParamInterface<DamagedRecord> {};

TEST_P(DamagedDayRecord, FailsEveryReadAndIsNeverOverwritten) {
    auto storage = open();
    TimeEntryRepository entries(storage);
    const Date day = at("2024-05-01 12:00:00");
    const auto entry = entryAt("2024-05-01 09:00:00", "2024-05-01 10:00:00");
    // A readable record on the next day. Reading all entries must still fail and not return just
    // this half.
    entries.save(entryAt("2024-05-02 09:00:00"));
    // Writes past the repository, which would only ever store well-formed records.
    storage->saveValue(entries.key(day), {kData, GetParam().bytes});

    const auto decodingFailed = StorageError::decodingFailed();
    expectStorageError(
        decodingFailed, [&] { entries.entries(day); }, "entries");
    expectStorageError(
        decodingFailed, [&] { entries.allEntriesIncludingDeleted(); }, "all");
    // Saving adds to the record already there, so it has to read it first. Failing keeps the
    // damaged bytes, where starting a new record would lose them.
    expectStorageError(
        decodingFailed, [&] { entries.save(entry); }, "save");
    expectStorageError(
        decodingFailed, [&] { entries.remove(entry.id, day); }, "remove");
    expectStorageError(
        decodingFailed, [&] { entries.purgeDeleted(at("2030-01-01 00:00:00")); }, "purge");

    // Read through a new connection, so this shows the bytes in the file after all five failed
    // calls.
    EXPECT_EQ(open()->loadValue(entries.key(day)), (StoredValue{kData, GetParam().bytes}));
}

// The cases go from text that is no JSON, through JSON of the wrong outer type, to arrays whose
// items are not entries, so each stage of decoding has to refuse.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedDayRecord,
    ::testing::Values(DamagedRecord{"not_json", "{{{ not json"}, DamagedRecord{"empty", ""},
                      DamagedRecord{"object_not_array", R"({"id":"x"})"},
                      DamagedRecord{"entry_missing_keys", R"([{"id":"nope"}])"},
                      DamagedRecord{"array_of_numbers", "[1,2,3]"}),
    [](const auto& info) { return std::string(info.param.name); });

struct PrefixCase {
    const char* name;
    std::string prefix;
    std::set<std::string> matches;
};

class PrefixMatching : public UserDefaultsStorageTest,
                       public ::testing::WithParamInterface<PrefixCase> {
  protected:
    // Chosen so that a wrong match shows. Read as an SQL LIKE pattern, a%b would also take aXYb.1,
    // and a_b would take aXb.1. The keys with ff bytes test the upper end of a range: ff cannot be
    // raised by one, and b is the next key that must stay outside.
    static inline const std::set<std::string> kKeys{"",
                                                    "a%b.1",
                                                    "aXYb.1",
                                                    "a_b.1",
                                                    "aXb.1",
                                                    "a_bc",
                                                    "ab",
                                                    "a\xff"
                                                    "z",
                                                    "a\xff\xff",
                                                    "b"};
};

TEST_P(PrefixMatching, MatchesLiterallyForScanAndRemoval) {
    auto storage = open();
    for (const auto& key : kKeys) {
        storage->saveValue(key, {kData, "1"});
    }
    // The scan runs before the removal and must select the same keys that the removal then takes.
    EXPECT_EQ(keysOf(storage->loadValues(GetParam().prefix)), GetParam().matches);

    storage->removeAll(GetParam().prefix);
    std::set<std::string> rest;
    // set_difference needs both ranges sorted alike, which the two sets give. For the prefix a_b
    // two of the ten keys go and eight have to remain.
    std::set_difference(kKeys.begin(), kKeys.end(), GetParam().matches.begin(),
                        GetParam().matches.end(), std::inserter(rest, rest.end()));
    EXPECT_EQ(keysOf(storage->loadValues("")), rest);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PrefixMatching,
    ::testing::Values(PrefixCase{"percent_is_no_wildcard", "a%b", {"a%b.1"}},
                      PrefixCase{"underscore_is_no_wildcard", "a_b", {"a_b.1", "a_bc"}},
                      PrefixCase{"whole_key", "ab", {"ab"}},
                      PrefixCase{"trailing_ff_bytes",
                                 "a\xff",
                                 {"a\xff"
                                  "z",
                                  "a\xff\xff"}},
                      PrefixCase{"no_match", "c", {}},
                      PrefixCase{"empty_matches_all",
                                 "",
                                 {"", "a%b.1", "aXYb.1", "a_b.1", "aXb.1", "a_bc", "ab",
                                  "a\xff"
                                  "z",
                                  "a\xff\xff", "b"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UserDefaultsStorageTest, FilesAreTheUsersAloneWhateverTheUmask) {
    // With no umask in the way, files and folders get exactly the mode they are created with, so a
    // default of 0666 or 0777 would show. The setting holds for the whole process and is put back
    // at the end.
    const mode_t previousUmask = ::umask(0);
    const fs::path nested = directory.path() / "share" / "orbenu" / "defaults.sqlite3";
    {
        UserDefaultsStorage storage(nested);
        storage.saveValue("k", {kData, "1"});
        // SQLite removes the -wal and -shm files when the last connection closes cleanly, so their
        // modes have to be checked while the storage is open.
        for (const char* suffix : {"", "-wal", "-shm"}) {
            EXPECT_EQ(modeOf(nested.string() + suffix), 0600u) << suffix;
        }
    }
    EXPECT_EQ(modeOf(directory.path() / "share"), 0700u);
    EXPECT_EQ(modeOf(nested.parent_path()), 0700u);

    // A file left readable by others by some earlier tool is narrowed on open.
    ::chmod(nested.c_str(), 0644);
    // Opening alone has to narrow the mode; nothing is written through this connection.
    UserDefaultsStorage reopened(nested);
    EXPECT_EQ(modeOf(nested), 0600u);
    ::umask(previousUmask);
}

struct LocationCase {
    const char* name;
    std::optional<std::string> xdgDataHome;
    std::string expected;
};

// Saves both variables before each case and restores them afterwards, so that a case leaves no
// trace in the process for later tests.
class DefaultLocation : public ::testing::TestWithParam<LocationCase> {
  protected:
    void SetUp() override {
        for (const char* name : {"XDG_DATA_HOME", "HOME"}) {
            const char* value = std::getenv(name);
            // The value is copied, since the pointer from getenv may go stale once the variable is
            // set again. An unset variable is kept apart from an empty one.
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            // A variable that was not set before is removed again and not left behind as empty.
            value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
        }
    }

  private:
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST_P(DefaultLocation, FollowsXdgDataHome) {
    ::setenv("HOME", "/home/anna", 1);
    if (GetParam().xdgDataHome) {
        ::setenv("XDG_DATA_HOME", GetParam().xdgDataHome->c_str(), 1);
    } else {
        ::unsetenv("XDG_DATA_HOME");
    }
    EXPECT_EQ(UserDefaultsStorage::defaultLocation(), fs::path(GetParam().expected));
}

// Only an absolute XDG_DATA_HOME counts. Unset, empty and relative values all lead to .local/share
// below HOME.
INSTANTIATE_TEST_SUITE_P(
    Cases, DefaultLocation,
    ::testing::Values(
        LocationCase{"set", "/data/xdg", "/data/xdg/orbenu/defaults.sqlite3"},
        LocationCase{"unset", std::nullopt, "/home/anna/.local/share/orbenu/defaults.sqlite3"},
        LocationCase{"empty", "", "/home/anna/.local/share/orbenu/defaults.sqlite3"},
        LocationCase{"relative", "data", "/home/anna/.local/share/orbenu/defaults.sqlite3"}),
    [](const auto& info) { return std::string(info.param.name); });

/// Runs SQL on a database of someone else's making, outside our store's code.
void runSql(const fs::path& file, const char* sql) {
    sqlite3* db = nullptr;
    // On failure ASSERT leaves this helper but not the calling test.
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &message), SQLITE_OK)
        << (message ? message : "");
    // The message stays null when the SQL succeeds, and sqlite3_free accepts null.
    sqlite3_free(message);
    sqlite3_close(db);
}

/// A closed store of several pages (about 40 KB), its log folded into the file.
void makeStore(const fs::path& file) {
    UserDefaultsStorage storage(file);
    // Forty values of 900 bytes make 36,000 bytes, enough to fill pages that the cases can cut or
    // overwrite. The key endings run from 10 to 49, so some are no real dates; here they serve as
    // keys only.
    for (int i = 0; i < 40; ++i) {
        storage.saveValue("com.quorvel.timeEntries.2024-05-" + std::to_string(10 + i),
                          {kData, std::string(900, static_cast<char>('a' + i % 26))});
    }
}

void truncateTo(const fs::path& file, std::uintmax_t size) {
    // Makes sure that the file really shrinks, since resize_file would otherwise lengthen it.
    ASSERT_GT(fs::file_size(file), size);
    fs::resize_file(file, size);
}

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& item : fs::directory_iterator(folder)) {
        names.insert(item.path().filename().string());
    }
    return names;
}

// One way in which a path cannot be opened as a store. prepare puts something at the file path,
// and target turns that path into the one to open; the two differ where a plain file stands in
// place of a folder.
struct UnusablePath {
    const char* name;
    void (*prepare)(const fs::path& file);
    fs::path (*target)(const fs::path& file);
    StorageOpenError::Kind kind;
};

fs::path sameFile(const fs::path& file) {
    return file;
}

class UnusableStoreFile : public UserDefaultsStorageTest,
                          public ::testing::WithParamInterface<UnusablePath> {};

// Records the bytes, the mode and the folder's names before the attempt and compares them after
// it, so a refused open must not have repaired, narrowed or created anything.
TEST_P(UnusableStoreFile, ThrowsOpenErrorNamingThePathAndLeavesItAlone) {
    GetParam().prepare(file());
    const fs::path target = GetParam().target(file());
    // In the directory case there are no bytes to compare, so reading is left out.
    const bool wasFile = fs::is_regular_file(file());
    const std::string before = wasFile ? readFile(file()) : std::string{};
    // A successful open narrows the mode to 0600, so an open that fails later could have changed
    // it already.
    const mode_t modeBefore = modeOf(file());
    const auto namesBefore = namesIn(directory.path());
    try {
        UserDefaultsStorage storage(target);
        ADD_FAILURE() << "opened";
    } catch (const StorageOpenError& error) {
        EXPECT_EQ(error.file(), target);
        EXPECT_EQ(error.kind(), GetParam().kind) << error.what();
        EXPECT_NE(std::string(error.what()).find(target.string()), std::string::npos)
            << error.what();
    }
    if (wasFile) {
        EXPECT_EQ(readFile(file()), before);
    }
    EXPECT_EQ(modeOf(file()), modeBefore);
    // Not even a -wal or -shm file appears beside it.
    EXPECT_EQ(namesIn(directory.path()), namesBefore);
    // Nor does a look at it for the language change anything.
    EXPECT_EQ(UserDefaultsStorage::peekValue(target, "AppleLanguages"), std::nullopt);
    // Peeking has to return nothing without throwing, and it must not create side files either.
    EXPECT_EQ(namesIn(directory.path()), namesBefore);
}

using Kind = StorageOpenError::Kind;

INSTANTIATE_TEST_SUITE_P(
    Cases, UnusableStoreFile,
    ::testing::Values(
        UnusablePath{"not_a_database",
                     [](const fs::path& file) {
                         std::string text;
                         // 200 lines of 32 bytes give 6,400 bytes, more than one page, so the file
                         // is not refused merely for being short.
                         for (int i = 0; i < 200; ++i) {
                             text += "these are notes, not a database\n";
                         }
                         writeFile(file, text);
                     },
                     sameFile, Kind::notADatabase},
        UnusablePath{"a_few_bytes", [](const fs::path& file) { writeFile(file, "\x01\x02"); },
                     sameFile, Kind::notADatabase},
        UnusablePath{"a_directory", [](const fs::path& file) { fs::create_directory(file); },
                     sameFile, Kind::notAFile},
        UnusablePath{"parent_is_a_file",
                     [](const fs::path& file) { writeFile(file, "plain file"); },
                     [](const fs::path& file) { return file / "defaults.sqlite3"; },
                     Kind::folderUnavailable},
        UnusablePath{"grandparent_is_a_file",
                     [](const fs::path& file) { writeFile(file, "plain file"); },
                     [](const fs::path& file) { return file / "orbenu" / "defaults.sqlite3"; },
                     Kind::folderUnavailable},
        UnusablePath{"cut_inside_the_header",
                     [](const fs::path& file) {
                         makeStore(file);
                         // The header of an SQLite file is 100 bytes long, so 60 bytes end inside
                         // it.
                         truncateTo(file, 60);
                     },
                     sameFile, Kind::damaged},
        UnusablePath{"cut_inside_a_page",
                     [](const fs::path& file) {
                         makeStore(file);
                         // With pages of 4,096 bytes, 6,000 ends 1,904 bytes into the second page.
                         truncateTo(file, 6000);
                     },
                     sameFile, Kind::damaged},
        UnusablePath{"cut_at_a_page_boundary",
                     [](const fs::path& file) {
                         makeStore(file);
                         // 8,192 bytes are exactly two pages. Each page left is whole, so the
                         // length by itself does not look cut; the loss shows against the
                         // contents.
                         truncateTo(file, 8192);
                     },
                     sameFile, Kind::damaged},
        UnusablePath{"garbage_over_a_page",
                     [](const fs::path& file) {
                         makeStore(file);
                         std::string bytes = readFile(file);
                         // Overwrites bytes 12,288 to 16,383, the fourth page. The header and the
                         // length stay right, so a look at the start of the file would not find
                         // the damage.
                         for (std::size_t i = 4096 * 3; i < 4096 * 4; ++i) {
                             bytes[i] = static_cast<char>(i * 7 + 3);
                         }
                         writeFile(file, bytes);
                     },
                     sameFile, Kind::damaged},
        UnusablePath{"another_program_s_database",
                     [](const fs::path& file) {
                         // A sound database without our table: it must be refused for its layout
                         // and not reported as damaged.
                         runSql(file,
                                "CREATE TABLE notes (id INTEGER PRIMARY KEY, text TEXT);"
                                "INSERT INTO notes (text) VALUES ('keep me');");
                     },
                     sameFile, Kind::foreignLayout},
        UnusablePath{"another_program_s_wal_database",
                     [](const fs::path& file) {
                         // The WAL mode is recorded in the file itself, so even reading such a
                         // database in the usual way can create side files, which the test
                         // forbids.
                         runSql(file,
                                "PRAGMA journal_mode = WAL;"
                                "CREATE TABLE kv (k TEXT, v BLOB);"
                                "INSERT INTO kv VALUES ('a', 'b');");
                     },
                     sameFile, Kind::foreignLayout},
        UnusablePath{"read_only_store",
                     [](const fs::path& file) {
                         // The content is whole and the mode alone stands in the way. The test
                         // also expects 0400 afterwards, so opening must not make the file
                         // writable.
                         makeStore(file);
                         ::chmod(file.c_str(), 0400);
                     },
                     sameFile, Kind::readOnly}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UserDefaultsStorageTest, ADamagedFileWithAPendingLogGetsNoneOfTheLogWritten) {
    makeStore(file());
    const fs::path copy = directory.path() / "copy.sqlite3";
    {
        auto storage = open();
        storage->saveValue("zz.pending", {kData, "in the log"});
        // Copied while the connection is open, because a clean close would fold the log into the
        // file and remove it.
        for (const char* suffix : {"", "-wal", "-shm"}) {
            fs::copy_file(file().string() + suffix, copy.string() + suffix);
        }
    }
    std::string bytes = readFile(copy);
    // Damages the third and fourth pages, bytes 8,192 to 16,383, and leaves the header alone.
    for (std::size_t i = 4096 * 2; i < 4096 * 4; ++i) {
        bytes[i] = static_cast<char>(i * 7 + 3);
    }
    writeFile(copy, bytes);
    const std::string log = readFile(copy.string() + "-wal");
    // Without a log to replay, the comparisons at the end would prove nothing.
    ASSERT_FALSE(log.empty());

    try {
        UserDefaultsStorage storage(copy);
        ADD_FAILURE() << "opened";
    } catch (const StorageOpenError& error) {
        EXPECT_EQ(error.kind(), StorageOpenError::Kind::damaged) << error.what();
    }
    // Replaying the log before the damage is found would change the file, and resetting the log
    // would change the other, so both are compared byte for byte.
    EXPECT_EQ(readFile(copy), bytes);
    EXPECT_EQ(readFile(copy.string() + "-wal"), log);
}

TEST_F(UserDefaultsStorageTest, OpensStoresThatAreNewEmptyOrCarryAPendingLog) {
    // A file left empty by a start that ended right after making it is a new store.
    writeFile(file(), "");
    // The temporary storage is closed at the end of the statement, so the next line reads from a
    // file that was closed cleanly.
    open()->saveValue("k", {kData, "1"});
    EXPECT_EQ(open()->loadValue("k"), (StoredValue{kData, "1"}));

    // A store whose last commits still sit in its log, as after a crash, opens with them;
    // the check of its layout waits for the log to be replayed.
    const fs::path copy = directory.path() / "copy.sqlite3";
    {
        auto storage = open();
        storage->saveValue("pending", {kData, "in the log"});
        for (const char* suffix : {"", "-wal", "-shm"}) {
            fs::copy_file(file().string() + suffix, copy.string() + suffix);
        }
    }
    // Shows that the copy really carries a log, so the open below has something to replay.
    ASSERT_GT(fs::file_size(copy.string() + "-wal"), 0u);
    UserDefaultsStorage reopened(copy);
    EXPECT_EQ(reopened.loadValue("pending"), (StoredValue{kData, "in the log"}));

    // Tables a later version adds beside ours do not make the store foreign.
    runSql(file(), "CREATE TABLE IF NOT EXISTS later_index (key TEXT PRIMARY KEY);");
    // The added table must not disturb a full open, nor the peek on the next line.
    EXPECT_EQ(open()->loadValue("k"), (StoredValue{kData, "1"}));
    EXPECT_EQ(UserDefaultsStorage::peekValue(file(), "k"), (StoredValue{kData, "1"}));
}

/// Lets no file of this process grow past its current size, as a full disk would; writes that
/// need more room fail with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
  public:
    // The signal is ignored before the limit is set, because the default action of SIGXFSZ ends
    // the process at the first write beyond the limit.
    explicit FileSizeLimit(rlim_t bytes) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGXFSZ, &ignore, &previousAction_);
        ::getrlimit(RLIMIT_FSIZE, &previousLimit_);
        // Starts from the old limits and lowers only the soft one. A lowered hard limit could not
        // be raised again without privileges.
        struct rlimit limit = previousLimit_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Undone in reverse order, so the signal is still ignored as long as the limit holds.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &previousLimit_);
        ::sigaction(SIGXFSZ, &previousAction_, nullptr);
    }

  private:
    struct sigaction previousAction_ {};
    struct rlimit previousLimit_ {};
};

TEST_F(UserDefaultsStorageTest, FailedWritesThrowAndKeepTheOldValue) {
    auto storage = open();
    storage->saveValue("k", {kData, "old"});
    const StoredValue large{kData, std::string(256 * 1024, 'n')};
    {
        // The log has no room to grow from here, so a write that must append to it fails. The
        // limit counts for the whole process until the block ends.
        FileSizeLimit full(fs::file_size(file().string() + "-wal"));
        const auto encodingFailed = StorageError::encodingFailed();
        expectStorageError(
            encodingFailed, [&] { storage->saveValue("k", large); }, "save");
        expectStorageError(
            encodingFailed, [&] { storage->saveValue("new", large); }, "insert");
        // Removing also has to append to the log, so it fails like a save, although it would free
        // space in the store.
        expectStorageError(
            encodingFailed, [&] { storage->remove("k"); }, "remove");
        expectStorageError(
            encodingFailed, [&] { storage->removeAll("k"); }, "removeAll");
        // Reading goes on while writes fail, and the failed calls must not have left the new value
        // in the connection's memory.
        EXPECT_EQ(storage->loadValue("k"), (StoredValue{kData, "old"}));
    }
    // Checked again after the limit is lifted and through a new connection, to see that nothing of
    // the failed writes arrived late.
    EXPECT_EQ(open()->loadValue("k"), (StoredValue{kData, "old"}));
    EXPECT_FALSE(open()->loadValue("new"));

    // Once there is room again, the same connection writes normally.
    storage->saveValue("k", large);
    EXPECT_EQ(open()->loadValue("k"), large);
}

TEST_F(UserDefaultsStorageTest, ABatchLandsWholeAndInOrderOrNotAtAll) {
    auto storage = open();
    storage->saveValue("kept", {kData, "old"});
    storage->saveValue("moved", {kData, "record"});
    const StoredValue large{kData, std::string(256 * 1024, 'n')};
    // The key kept is first removed and then set, so it ends as new only if the order is held. The
    // large value comes last, so the changes before it have to be taken back when it fails.
    const std::vector<KeyValueStorageProtocol::Change> batch = {
        {"parked.moved", StoredValue{kData, "record"}},
        {"moved", std::nullopt},
        {"kept", std::nullopt},
        {"kept", StoredValue{kData, "new"}},
        {"big", large},
    };
    {
        FileSizeLimit full(fs::file_size(file().string() + "-wal"));
        expectStorageError(
            StorageError::encodingFailed(), [&] { storage->applyChanges(batch); }, "batch");
    }
    // Both the connection whose batch failed and a fresh one must show the old state, so neither
    // its memory nor the file may keep a part.
    for (const auto& store : {storage, open()}) {
        EXPECT_EQ(store->loadValue("kept"), (StoredValue{kData, "old"}));
        EXPECT_EQ(store->loadValue("moved"), (StoredValue{kData, "record"}));
        EXPECT_FALSE(store->loadValue("parked.moved"));
        EXPECT_FALSE(store->loadValue("big"));
    }

    // The same batch on the same connection succeeds once there is room, which shows that the
    // failure left no open transaction behind.
    storage->applyChanges(batch);
    auto reopened = open();
    EXPECT_EQ(reopened->loadValue("parked.moved"), (StoredValue{kData, "record"}));
    EXPECT_FALSE(reopened->loadValue("moved"));
    EXPECT_EQ(reopened->loadValue("kept"), (StoredValue{kData, "new"}));
    EXPECT_EQ(reopened->loadValue("big"), large);
}

// A connection keeps the values it read or wrote last (the tick reads the same records every two
// seconds); whoever writes next, by whatever kind of write, the next read gives what the file
// holds.
TEST_F(UserDefaultsStorageTest, ReadsGiveWhatTheFileHoldsWhoeverWroteLast) {
    auto storage = open();
    auto other = open();
    // The order of the list matters, since each write starts from what the one before it left.
    // Saves, batches and removals take turns between the two connections, so the value changes or
    // vanishes at each step.
    const std::vector<std::pair<std::string, std::function<void()>>> writes = {
        {"own save",
         [&] {
             storage->saveValue("a.k", {kData, "own"});
         }},
        {"other's save",
         [&] {
             other->saveValue("a.k", {kData, "other"});
         }},
        {"other's batch",
         [&] {
             other->applyChanges({{"a.k", StoredValue{kOther, "batch"}}});
         }},
        {"own removal", [&] { storage->remove("a.k"); }},
        {"other's save after",
         [&] {
             other->saveValue("a.k", {kData, "back"});
         }},
        {"other's removal", [&] { other->remove("a.k"); }},
        {"own batch",
         [&] {
             storage->applyChanges({{"a.k", StoredValue{kData, "in batch"}}});
         }},
        {"other's prefix removal", [&] { other->removeAll("a."); }},
        {"own marked save",
         [&] {
             storage->saveIndexedValue("a.k", {kData, "marked"}, false);
         }},
        {"own prefix removal", [&] { storage->removeAll("a."); }},
    };
    for (const auto& [what, write] : writes) {
        // Loading first makes the connection remember both the value and the absence of b.k, which
        // could be out of date after the write.
        storage->loadValue("a.k");
        storage->loadValue("b.k");
        write();
        // The fresh connection has nothing remembered, so its answer is what the file holds.
        EXPECT_EQ(storage->loadValue("a.k"), open()->loadValue("a.k")) << what;
        // No write touches this key, and the prefix a. does not cover it, so a remembered absence
        // has to remain right.
        EXPECT_EQ(storage->loadValue("b.k"), std::nullopt) << what;
    }
}

// A real disk that fills up: each failed write names the file and says why, for the journal,
// leaves the old value, and the same connection writes again once there is room.
TEST(StorageOnAFullDisk, NamesTheFileAndTheCauseAndWritesAgainWithRoom) {
    // Held in an optional so that a failure to set it up can be caught, while the file system
    // itself lives until the end of the test.
    std::optional<test::SmallFilesystem> disk;
    try {
        disk.emplace(512 * 1024);
    } catch (const std::exception& error) {
        ORBENU_SKIP_WITHOUT("small file system to fill", error.what());
    }
    const fs::path file = disk->root() / "orbenu" / "defaults.sqlite3";
    auto storage = std::make_shared<UserDefaultsStorage>(file);
    storage->saveValue("k", {kData, "old"});
    // Done while there is still room, so that the marked save below is the write that fails and
    // not this preparation.
    storage->indexKeys("k");
    const StoredValue larger{kData, std::string(64 * 1024, 'n')};

    disk->fill();
    // The last part is SQLite's own text for a full database. It has to reach the error's detail
    // unchanged, behind the name of the file.
    const std::string detail = "cannot write " + file.string() + ": database or disk is full";
    for (const auto& [what, write] : std::vector<std::pair<std::string, std::function<void()>>>{
             {"save", [&] { storage->saveValue("k", larger); }},
             {"insert", [&] { storage->saveValue("new", larger); }},
             {"marked save", [&] { storage->saveIndexedValue("k", larger, false); }}}) {
        try {
            write();
            ADD_FAILURE() << what << ": no error";
        } catch (const StorageError& error) {
            EXPECT_EQ(error, StorageError::encodingFailed()) << what;
            // Equality on the line before compares with an error made without this detail, so the
            // text needs a check of its own.
            EXPECT_EQ(error.detail(), detail) << what;
        }
    }
    EXPECT_EQ(storage->loadValue("k"), (StoredValue{kData, "old"}));

    // Gives the room back while the storage stays open, so the save that follows tests recovery
    // without reopening.
    disk->drain();
    storage->saveValue("k", larger);
    EXPECT_EQ(storage->loadValue("k"), larger);
}

TEST_F(UserDefaultsStorageTest, ConcurrentWritersLoseNoUpdate) {
    auto storage = open();
    TimeEntryRepository entries(storage);
    const Date day = at("2024-05-01 12:00:00");
    constexpr int kPerThread = 50;

    // Captures by reference, which holds because both threads are joined before the captured
    // locals go away.
    auto writer = [&](int thread) {
        for (int i = 0; i < kPerThread; ++i) {
            const std::string tag = std::to_string(thread) + "." + std::to_string(i);
            storage->saveValue("thread" + tag, {kData, tag});
            // Both threads append to the same day record; the repository takes the lock.
            entries.save(entryAt("2024-05-01 09:00:00", std::nullopt, tag));
            {
                // The lock turns reading, adding and writing into one step. Without it both
                // threads could read 7 and both store 8, and one count would be lost. It is
                // released at the end of the block, before the next round's repository save takes
                // it.
                auto lock = storage->lockRecords();
                const auto count = storage->loadValue("counter");
                const int next = (count ? std::stoi(count->bytes) : 0) + 1;
                storage->saveValue("counter", {kData, std::to_string(next)});
            }
        }
    };
    std::thread first(writer, 0);
    std::thread second(writer, 1);
    first.join();
    second.join();

    // The dot ends the thread number, so the prefix counts the 50 keys of this thread alone.
    EXPECT_EQ(storage->loadValues("thread0.").size(), std::size_t{kPerThread});
    EXPECT_EQ(storage->loadValues("thread1.").size(), std::size_t{kPerThread});
    // All entries share one start time and differ by id and note, so 100 entries mean that no
    // append overwrote another.
    EXPECT_EQ(entries.entries(day).size(), std::size_t{2 * kPerThread});
    EXPECT_EQ(storage->loadValue("counter"), (StoredValue{kData, std::to_string(2 * kPerThread)}));
}

/// The crash writer, started with its standard output on a pipe. Killed when dropped.
class WriterProcess {
  public:
    explicit WriterProcess(const fs::path& file) {
        int fds[2];
        // O_CLOEXEC keeps both pipe ends out of the started program. The copy that dup2 makes as
        // standard output does not carry the flag and so stays open there.
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        std::string program = ORBENU_STORAGE_CRASH_WRITER;
        std::string path = file.string();
        // The writer stops by itself after 60 seconds, so it does not run on if the test ends
        // without killing it.
        std::string seconds = "60";
        char* argv[] = {program.data(), path.data(), seconds.data(), nullptr};
        // posix_spawn returns the error number directly, so the result is checked and not errno.
        const int result = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        // The parent has closed its write end, so the writer holds the last one and its death
        // shows as end of file.
        output_ = fds[0];
        if (result != 0) {
            pid_ = -1;
            throw std::runtime_error("cannot start " + program);
        }
    }
    ~WriterProcess() {
        if (pid_ > 0) {
            killAndWait();
        }
        ::close(output_);
    }

    /// True once the writer has opened the store and starts writing.
    bool waitUntilReady() {
        pollfd poller{output_, POLLIN, 0};
        char buffer[16];
        // poll also returns 1 when the writer has gone and closed the pipe. read then gives 0, so
        // a writer that died early does not count as ready.
        return ::poll(&poller, 1, test::scaledMs(30000)) == 1 &&
               ::read(output_, buffer, sizeof buffer) > 0;
    }

    /// The wait status of the killed writer.
    int killAndWait() {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        // Forgetting the id keeps the destructor from signalling it a second time, when the system
        // may already have given it to another process.
        pid_ = -1;
        return status;
    }

  private:
    pid_t pid_ = -1;
    int output_ = -1;
};

/// Every entry number from 0 on appears exactly once, and only the newest may still run.
void expectWholePrefixOfWrites(const std::vector<TimeEntry>& all) {
    std::set<long> numbers;
    std::optional<long> runningNumber;
    for (const auto& entry : all) {
        // The note carries the writer's entry number. ASSERT leaves only this function, so the
        // calling test goes on after a failure.
        ASSERT_TRUE(entry.note);
        const long number = std::stol(*entry.note);
        EXPECT_TRUE(numbers.insert(number).second) << "entry " << number << " twice";
        if (entry.isRunning()) {
            EXPECT_FALSE(runningNumber) << "two running entries";
            runningNumber = number;
        }
    }
    if (!numbers.empty()) {
        // With duplicates ruled out, a smallest number of 0 and a largest of size minus one leave
        // no gap. Numbers 0, 1, 2 and 4 make four entries, but the largest is 4 and not 3, so the
        // missing write shows.
        EXPECT_EQ(*numbers.begin(), 0);
        EXPECT_EQ(*numbers.rbegin(), static_cast<long>(numbers.size()) - 1) << "a write is missing";
    }
    if (runningNumber) {
        // The writer closes one entry before it opens the next, so a running entry can only be the
        // one with the highest number.
        EXPECT_EQ(*runningNumber, static_cast<long>(numbers.size()) - 1);
    }
}

TEST_F(UserDefaultsStorageTest, EveryRecordReadsWholeAfterTheWriterIsKilled) {
    const unsigned seed = std::random_device{}();
    // Names the seed in each failure message, so the same row of delays can be tried again.
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delayMs(0, 20);

    std::size_t previousCount = 0;
    // The file is kept over all rounds, so each writer starts from what the killed one before it
    // left and the number of entries grows.
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        {
            WriterProcess writer(file());
            // Most rounds kill while day records are written; some while the writer opens
            // the file and recovers it from the previous kill.
            if (round % 4 != 0) {
                // Rounds 0, 4, 8 and so on skip the wait, so 10 of the 40 kills can come during
                // start-up and 30 come after the writer has reported ready.
                ASSERT_TRUE(writer.waitUntilReady());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(random)));
            const int status = writer.killAndWait();
            // Only a death by SIGKILL counts. A writer that ended on its own has failed on the
            // file or run out of time, and the round would have tested no crash.
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
                << "the writer ended by itself, status " << status;
        }

        // The writer has been waited for, so this open is alone with the file and has to recover
        // whatever the kill left.
        auto storage = open();
        std::vector<TimeEntry> all;
        ASSERT_NO_THROW(all = TimeEntryRepository(storage).allEntriesIncludingDeleted());
        expectWholePrefixOfWrites(all);
        // Equal counts are allowed, since a writer killed during start-up may have stored nothing
        // new. Fewer would mean that a finished write was lost.
        EXPECT_GE(all.size(), previousCount) << "stored entries went backwards";
        previousCount = all.size();
    }
    // Guards against a run in which each kill came before the first save, where the checks above
    // would hold for an empty store.
    EXPECT_GT(previousCount, 0u) << "the writer never got to write";
}

}  // namespace
}  // namespace quorvel
