// Starts the real app offscreen on stores it must not use: damaged or foreign files, and a
// store that another running copy holds. Each start must end with its own status, say why,
// and leave the store's bytes as they were.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "core/storage/TimeEntryRepository.h"
#include "core/storage/TrackingStateRepository.h"
#include "platform/UserDefaultsStorage.h"
#include "support/TestConditions.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The app's exit statuses for a store it cannot open, and for one held by another copy.
constexpr int kExitStoreUnavailable = 2;
constexpr int kExitStoreInUse = 3;

// Binary mode keeps the bytes exact. A file that cannot be opened reads as an empty string, the
// same as an empty file.
std::string readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces whatever the file held. The stream is a temporary, so it is flushed and closed before
// the function returns, and the next reader sees all the bytes.
void writeBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

/// Every file under a folder with its bytes (folders as a marker).
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    // Sorted by path, so two snapshots compare equal whatever order the directory iterator takes.
    std::map<std::string, std::string> files;
    // The iterator would throw on a missing folder; an empty map stands for it instead.
    if (!fs::exists(folder)) {
        return files;
    }
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        // Paths are relative to the folder, which lets a test drop one entry by a key such as
        // "orbenu/defaults.sqlite3.lock". The marker makes a folder that appears or vanishes count
        // as a difference too.
        files[fs::relative(item.path(), folder).string()] =
            item.is_regular_file() ? readBytes(item.path()) : std::string("<folder>");
    }
    return files;
}

/// Whether every thread of the process has stopped, so that it writes nothing more; kill()
/// returns before a SIGSTOP has taken hold.
bool waitUntilStopped(pid_t pid) {
    const auto end = std::chrono::steady_clock::now() + test::scaled(10s);
    while (std::chrono::steady_clock::now() < end) {
        bool allStopped = true;
        // Linux lists each thread of a process as a folder under task, with its own state in stat.
        for (const auto& thread :
             fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
            std::ifstream stat(thread.path() / "stat");
            std::string line;
            std::getline(stat, line);
            // The state letter follows the thread's name, which stands in parentheses and may
            // itself hold spaces or ')'. Searching from the end copes with that: in "4711 (a) b) T
            // 1" the last ')' is the one after b, and two places on is the T.
            const auto close = line.rfind(')');
            // A stat file that could not be read gives an empty line and counts as not stopped, so
            // the loop looks again.
            if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'T') {
                allStopped = false;
            }
        }
        if (allStopped) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// How one run of the app ended and what it printed. The defaults describe a failure, so an Outcome
// nobody filled in cannot pass for a good run.
struct Outcome {
    int exitCode = -1;
    bool crashed = true;
    std::string out;
    std::string err;
};

// Gives each test a temporary home of its own and starts the app with an environment that points
// only there. The runtime and runtime2 folders stand for two login sessions of one user who share
// the same data folder.
class AppStartSmoke : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        for (const char* dir : {"data", "config", "runtime", "runtime2"}) {
            ASSERT_TRUE(QDir(home.path()).mkpath(dir));
            ::chmod(path(dir).toLocal8Bit().constData(), 0700);
        }
    }

    QString path(const char* name) const { return QDir(home.path()).filePath(name); }
    fs::path dataHome() const { return fs::path(path("data").toStdString()); }
    // SetUp makes the data folder but not this one, so a test can also arrange for it to be
    // missing.
    fs::path storeFolder() const { return dataHome() / "orbenu"; }
    fs::path storeFile() const { return storeFolder() / "defaults.sqlite3"; }

    // Returns once the process has started, which says nothing about how far the app has come. The
    // caller owns the process; destroying a QProcess kills one that still runs, so a test that
    // gives up early leaves no copy behind.
    std::unique_ptr<QProcess> launch(const char* runtime = "runtime") {
        auto process = std::make_unique<QProcess>();
        // Starts out empty, so the app sees only the variables inserted below and none of the
        // tester's own settings.
        QProcessEnvironment environment;
        environment.insert("PATH", qEnvironmentVariable("PATH"));
        environment.insert("HOME", home.path());
        environment.insert("XDG_DATA_HOME", path("data"));
        environment.insert("XDG_CONFIG_HOME", path("config"));
        environment.insert("XDG_RUNTIME_DIR", path(runtime));
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        // The tests look for German texts, which a store with the language "system" gets from
        // here.
        environment.insert("LANG", "de_DE.UTF-8");
        environment.insert("LANGUAGE", "de");
        environment.insert("TZ", "Europe/Berlin");
        // Nobody can click a button in an offscreen run, so the failure window must close by
        // itself for finish() to see the process end.
        environment.insert("ORBENU_START_FAILURE_AUTOCLOSE_MS", "100");
        for (const char* inherited : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
            if (qEnvironmentVariableIsSet(inherited)) {
                environment.insert(inherited, qEnvironmentVariable(inherited));
            }
        }
        process->setProcessEnvironment(environment);
        process->start(ORBENU_BINARY, {});
        // EXPECT rather than ASSERT, as an ASSERT cannot be used in a function that returns a
        // value.
        EXPECT_TRUE(process->waitForStarted(test::scaledMs(30000)));
        return process;
    }

    // Waits for the process to end by itself, then collects its status and everything it printed;
    // nothing here stops the app.
    Outcome finish(QProcess& process) {
        Outcome run;
        EXPECT_TRUE(process.waitForFinished(test::scaledMs(30000)));
        // The exit code means something only after a normal exit, so the tests check this flag as
        // well.
        run.crashed = process.exitStatus() != QProcess::NormalExit;
        run.exitCode = process.exitCode();
        run.out = process.readAllStandardOutput().toStdString();
        run.err = process.readAllStandardError().toStdString();
        return run;
    }

    QTemporaryDir home;
};

/// A closed store of a few pages with tracking on and the given language choice.
void makeStore(const fs::path& file, const char* language = "system") {
    auto storage = std::make_shared<UserDefaultsStorage>(file);
    TrackingState state = TrackingState::initial();
    // Tracking is on so that a started app opens an entry, which the test with several copies
    // waits for.
    state.isEnabled = true;
    TrackingStateRepository(storage).save(state);
    storage->saveValue("com.quorvel.appSettings",
                       {StoredValue::Kind::data,
                        std::string(R"({"launchAtLogin":false,"language":")") + language + "\"}"});
    // About 30,000 bytes of filler spread the database over several pages, so that cutting the
    // file in half loses real content.
    for (int i = 0; i < 30; ++i) {
        storage->saveValue("filler." + std::to_string(i),
                           {StoredValue::Kind::data, std::string(1000, 'x')});
    }
}

// One way to spoil the store, with the texts the app must print for it. The name becomes part of
// the test's name, so it may hold only letters, digits and underscores.
struct DamagedStore {
    const char* name;
    void (*prepare)(const fs::path& file);
    const char* reason;
    const char* headline;
    const char* button;
};

// AppStartSmoke is already a test fixture, so only the parameter interface is added to it.
class DamagedStoreStart : public AppStartSmoke,
                          public ::testing::WithParamInterface<DamagedStore> {};

TEST_P(DamagedStoreStart, SaysWhyEndsWithItsStatusAndLeavesTheFileAlone) {
    fs::create_directories(storeFolder());
    GetParam().prepare(storeFile());
    // Taken after the damage is done and before the app starts, so any difference later comes from
    // the app.
    const auto before = snapshot(dataHome());

    auto app = launch();
    const Outcome run = finish(*app);

    EXPECT_FALSE(run.crashed) << run.err;
    EXPECT_EQ(run.exitCode, kExitStoreUnavailable) << run.err;
    // The window named the file and the reason, and offered to quit.
    EXPECT_NE(run.out.find(GetParam().headline), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(storeFile().string()), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(GetParam().reason), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(GetParam().button), std::string::npos) << run.out;
    // The journal (stderr here, where none runs) has the technical detail.
    EXPECT_NE(
        run.err.find("Speicher kann nicht geöffnet werden: cannot open " + storeFile().string()),
        std::string::npos)
        << run.err;

    // Everything is as it was; only the lock beside the store may be new.
    auto after = snapshot(dataHome());
    // Erasing a key that is not there does nothing, which suits the case where no folder, and so
    // no lock, can be made.
    after.erase("orbenu/defaults.sqlite3.lock");
    EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedStoreStart,
    ::testing::Values(
        DamagedStore{"garbage",
                     [](const fs::path& file) {
                         std::string bytes(8192, '\0');
                         // A fixed pattern starting 7, 138, 18, so each run sees the same bytes
                         // and they never begin like an SQLite header.
                         for (std::size_t i = 0; i < bytes.size(); ++i) {
                             bytes[i] = static_cast<char>((i * 131 + 7) % 251);
                         }
                         writeBytes(file, bytes);
                     },
                     "Die Datei enthält keine Daten von Orbenu.",
                     "Orbenu kann seine Daten nicht öffnen.", "Beenden"},
        DamagedStore{"truncated",
                     [](const fs::path& file) {
                         makeStore(file);
                         // The start of the file survives, so it still looks like a database. The
                         // extra 100 bytes make it end inside a page: with pages of 4096 bytes,
                         // 40960 becomes 20580, five pages and a bit.
                         fs::resize_file(file, fs::file_size(file) / 2 + 100);
                     },
                     "Die Datei ist beschädigt oder unvollständig.",
                     "Orbenu kann seine Daten nicht öffnen.", "Beenden"},
        DamagedStore{"another_layout",
                     [](const fs::path& file) {
                         // A sound SQLite file whose only table is a foreign one, so the refusal
                         // must come from the layout and not from damage.
                         sqlite3* db = nullptr;
                         sqlite3_open(file.c_str(), &db);
                         sqlite3_exec(db, "CREATE TABLE settings (name TEXT, value TEXT);", nullptr,
                                      nullptr, nullptr);
                         sqlite3_close(db);
                     },
                     "Die Datei ist eine Datenbank, aber nicht die von Orbenu.",
                     "Orbenu kann seine Daten nicht öffnen.", "Beenden"},
        DamagedStore{"a_directory_in_its_place",
                     [](const fs::path& file) { fs::create_directory(file); },
                     "An der Stelle der Datei liegt ein Ordner",
                     "Orbenu kann seine Daten nicht öffnen.", "Beenden"},
        DamagedStore{"data_folder_cannot_be_made",
                     [](const fs::path& file) {
                         // The test has just made this folder and it is still empty, so remove()
                         // can take it away. A plain file then blocks its name.
                         fs::remove(file.parent_path());
                         writeBytes(file.parent_path(), "a file where the folder belongs");
                     },
                     "Der Ordner für die Datei fehlt und kann nicht angelegt werden.",
                     "Orbenu kann seine Daten nicht öffnen.", "Beenden"},
        // The language chosen in the app still counts when the store can be read.
        DamagedStore{"read_only_with_english_chosen",
                     [](const fs::path& file) {
                         // The store must be filled before the mode is changed. Its language
                         // outweighs the German environment, hence the English texts below.
                         makeStore(file, "english");
                         ::chmod(file.c_str(), 0400);
                     },
                     "The file or its folder is read-only, so Orbenu could not save anything.",
                     "Orbenu cannot open its data.", "Quit"}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs up to two copies at a time on one store. The first keeps running throughout, the second
// reaches it and ends with 0, and the third finds it stopped and without its socket and must end
// with the in-use status.
TEST_F(AppStartSmoke, ASecondCopyFromAnotherSessionHandsOverOrEndsWithoutWriting) {
    makeStore(storeFile());
    auto first = launch("runtime");
    // The first copy tracks: its entry is in the store.
    const auto deadline = std::chrono::steady_clock::now() + test::scaled(30s);
    bool running = false;
    while (!running && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(200ms);
        // Opened anew in each round and let go at its end, so the test does not hold the store
        // while the next copy starts.
        auto storage = std::make_shared<UserDefaultsStorage>(storeFile());
        running = TrackingStateRepository(storage).load().activeEntryId.has_value();
    }
    ASSERT_TRUE(running) << "the first copy opened no entry";

    // A start in another session reaches the first copy through the store and hands over.
    auto second = launch("runtime2");
    Outcome handedOver = finish(*second);
    EXPECT_FALSE(handedOver.crashed);
    EXPECT_EQ(handedOver.exitCode, 0) << handedOver.err;
    EXPECT_EQ(first->state(), QProcess::Running);

    // Where the first copy cannot be reached, the next start says so and writes nothing.
    fs::remove(fs::path(path("runtime").toStdString()) / "orbenu.socket");
    ::kill(static_cast<pid_t>(first->processId()), SIGSTOP);
    // The snapshots mean something only while the first copy stands still; otherwise its own
    // writes would look like the third copy's.
    ASSERT_TRUE(waitUntilStopped(static_cast<pid_t>(first->processId())));
    const auto before = snapshot(dataHome());
    auto third = launch("runtime2");
    const Outcome refused = finish(*third);
    // Must come before SIGCONT, after which the first copy may write again.
    const auto after = snapshot(dataHome());
    ::kill(static_cast<pid_t>(first->processId()), SIGCONT);
    EXPECT_FALSE(refused.crashed);
    EXPECT_EQ(refused.exitCode, kExitStoreInUse) << refused.err;
    EXPECT_NE(refused.out.find("Orbenu läuft bereits mit diesen Daten."), std::string::npos)
        << refused.out;
    EXPECT_NE(refused.err.find(storeFile().string()), std::string::npos) << refused.err;
    EXPECT_EQ(after, before);

    ::kill(static_cast<pid_t>(first->processId()), SIGTERM);
    const Outcome ended = finish(*first);
    EXPECT_FALSE(ended.crashed);
    // A process killed by SIGTERM would count as crashed, so a normal exit with 0 shows that the
    // app handles the signal and shuts down in order.
    EXPECT_EQ(ended.exitCode, 0);
}

}  // namespace
}  // namespace quorvel
