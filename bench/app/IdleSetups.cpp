/*
 * Sets up what the idle benchmark measures: the app on its own desktop with a tray and perhaps an
 * account, or a floor program on a comparable store. Each constructor first prepares the
 * surroundings (store, display, tray host, configuration) and spawns the measured process last, so
 * that the process finds them in place. The store on disk is also the channel back:
 * waitUntilSettled learns the app's progress by reading what the app saved there. A
 * SignedInAccount has to exist before a signed-in AppAtRest and outlive it, since the app uses its
 * backend and its keyring's bus. Destructors end the process before removing what it runs on.
 */
#include "IdleSetups.h"

#include <signal.h>
#include <stdlib.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "IdleProcess.h"
#include "cloud/KeychainAuthStorage.h"
#include "cloud/SupabaseClient.h"
#include "common/OwnBackend.h"
#include "core/model/Project.h"
#include "core/ports/SystemClock.h"
#include "core/storage/SyncStateRepository.h"
#include "core/storage/TimeEntryRepository.h"
#include "core/storage/TrackingStateRepository.h"
#include "core/storage/WorkspaceRepository.h"
#include "platform/AppLogger.h"
#include "platform/UserDefaultsStorage.h"
#include "platform/http/CurlHttpTransport.h"
#include "platform/secret/KeychainService.h"
#include "support/DisplaySession.h"
#include "support/FakeStatusNotifierWatcher.h"
#include "support/PrivateKeyring.h"
#include "support/TestBackend.h"

namespace quorvel::bench {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The condition is checked before the clock, so one that already holds succeeds at once, even with
// no time left. The limit is not exact: a slow check and the 200 ms pause can overrun it.
bool waitFor(const std::function<bool()>& done, std::chrono::steady_clock::duration limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(200ms);
    }
    return true;
}

fs::path temporaryFolder(const std::string& prefix) {
    // mkdtemp replaces the X's in place, so the string must be writable and afterwards holds the
    // real path. Removing the folder is up to the caller.
    std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("no temporary folder");
    }
    return pattern;
}

/// A store with tracking switched on, as the app leaves it once the user did that.
void seedTrackingOn(const fs::path& store) {
    auto storage = std::make_shared<UserDefaultsStorage>(store);
    TrackingState state = TrackingState::initial();
    state.isEnabled = true;
    TrackingStateRepository(storage).save(state);
}

/// An X connection to the desktop's display for a few questions.
class XQuery {
  public:
    // xcb_connect does not return null on failure but a connection in an error state, which must
    // still be disconnected. It also writes the display's default screen number to `screen_`.
    explicit XQuery(const std::string& display)
        : connection_(xcb_connect(display.c_str(), &screen_)) {}
    ~XQuery() { xcb_disconnect(connection_); }
    XQuery(const XQuery&) = delete;
    XQuery& operator=(const XQuery&) = delete;

    // A tray host announces itself by owning the selection of its screen, _NET_SYSTEM_TRAY_S0 for
    // screen 0. A missing reply counts as no tray, so a caller can simply ask again.
    bool trayRunning() {
        xcb_get_selection_owner_reply_t* reply = xcb_get_selection_owner_reply(
            connection_,
            xcb_get_selection_owner(connection_,
                                    atom("_NET_SYSTEM_TRAY_S" + std::to_string(screen_))),
            nullptr);
        const bool owned = reply && reply->owner != XCB_WINDOW_NONE;
        std::free(reply);
        return owned;
    }

    /// Whether a window below the root's children carries XEmbed's info: an icon in a tray.
    bool hasEmbeddedIcon() {
        // On a broken connection xcb_get_setup returns null, which the iterator below would
        // dereference.
        if (xcb_connection_has_error(connection_) != 0) {
            return false;
        }
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
        // The setup lists the screens in the order of their numbers, so `screen_` steps lead to
        // the right root.
        for (int i = 0; i < screen_; ++i) {
            xcb_screen_next(&screens);
        }
        return embeddedBelow(screens.data->root, 0, atom("_XEMBED_INFO"));
    }

  private:
    xcb_atom_t atom(const std::string& name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection_,
            xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.c_str()),
            nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return value;
    }

    // Searches depth first and stops at the first hit. The call at depth 0 gets the root and only
    // descends, since a top-level window with the property is not in a tray yet. The call at depth
    // 6 still checks its children but goes no deeper, so windows two to seven levels below the
    // root are examined. A window that vanished meanwhile gives no tree and counts as not found.
    bool embeddedBelow(xcb_window_t window, int depth, xcb_atom_t info) {
        xcb_query_tree_reply_t* tree =
            xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr);
        if (!tree) {
            return false;
        }
        const xcb_window_t* children = xcb_query_tree_children(tree);
        const int count = xcb_query_tree_children_length(tree);
        bool found = false;
        for (int i = 0; i < count && !found; ++i) {
            if (depth > 0) {
                xcb_get_property_reply_t* property = xcb_get_property_reply(
                    connection_,
                    xcb_get_property(connection_, 0, children[i], info, XCB_ATOM_ANY, 0, 2),
                    nullptr);
                // The request succeeds for an absent property too; only the type None in the reply
                // tells that it is not there.
                found = property && property->type != XCB_ATOM_NONE;
                std::free(property);
            }
            if (!found && depth < 6) {
                found = embeddedBelow(children[i], depth + 1, info);
            }
        }
        std::free(tree);
        return found;
    }

    // Must stay declared before `connection_`: members are initialised in this order, and the
    // other way round this 0 would overwrite the number xcb_connect has just stored.
    int screen_ = 0;
    xcb_connection_t* connection_;
};

}  // namespace

SignedInAccount::SignedInAccount() : backend_(std::make_unique<OwnBackend>()) {
    const test::TestBackend& backend = backend_->get();
    url_ = backend.url();
    key_ = backend.publishableKey();
    const auto user = backend.createUser();

    // The session goes where the app looks for it: libsecret takes this process's session bus.
    keyring_ = std::make_unique<test::PrivateKeyring>();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", keyring_->address().c_str(), 1);
    // The client is needed only to store the session and goes away with the constructor. The bus
    // address is set before it is built, so that its keychain storage meets the private keyring
    // and not the user's own.
    auto client = makeSupabaseClient(
        [this](std::string_view key) -> std::optional<std::string> {
            return key == "SUPABASE_URL" ? url_ : key_;
        },
        std::make_shared<KeychainAuthStorage>(
            std::make_shared<KeychainService>(std::make_shared<AppLogger>())),
        std::make_shared<CurlHttpTransport>(), std::make_shared<SystemClock>());
    client->auth().setSession(user.accessToken, user.refreshToken);
}

// Defined here, where OwnBackend and PrivateKeyring are complete types; the header only declares
// them, and unique_ptr cannot delete an incomplete type.
SignedInAccount::~SignedInAccount() = default;

const std::string& SignedInAccount::busAddress() const {
    return keyring_->address();
}

AppAtRest::AppAtRest(Mode mode, const RunOptions& options, const SignedInAccount* account)
    : mode_(std::move(mode)),
      session_(std::make_unique<test::DisplaySession>(test::DisplaySession::Kind::x11)) {
    // Seeded before the app is spawned, so that it starts with tracking on. `account` may be null
    // unless the mode is signed in, where it is dereferenced below.
    seedTrackingOn(store());
    const fs::path root = session_->root();
    std::vector<std::string> environment = {"PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
    for (const auto& [name, value] : session_->environment()) {
        // Signed in, the app gets the keyring's bus further down instead; leaving the desktop's
        // out here keeps the variable from appearing twice.
        if (name != "DBUS_SESSION_BUS_ADDRESS" || !mode_.signedIn) {
            environment.push_back(name + "=" + value);
        }
    }

    switch (mode_.tray) {
        case Tray::none:
            break;
        case Tray::xembed: {
            trayHost_ = spawnProcess({"trayer", "--edge", "top", "--align", "right", "--widthtype",
                                      "request", "--height", "22"},
                                     environment, root / "trayer.log");
            XQuery x(session_->x11Display());
            // Starting the process is not enough: the app must not start before trayer owns the
            // tray selection, or it could find no tray.
            if (!waitFor([&] { return x.trayRunning(); }, 20s)) {
                throw std::runtime_error("trayer did not take the tray");
            }
            break;
        }
        case Tray::statusNotifier:
            watcher_ = std::make_unique<test::FakeStatusNotifierWatcher>(
                session_->busAddress(),
                test::FakeStatusNotifierWatcher::Options{.readsItems = true});
            watcher_->appear(/*hostRegistered=*/true);
            break;
    }

    fs::path binary = options.appBinary;
    if (mode_.signedIn) {
        // The app reads its configuration beside its binary: a copy configured for the backend.
        const fs::path folder = root / "configured";
        fs::create_directories(folder);
        fs::copy_file(options.appBinary, folder / "orbenu");
        const nlohmann::json info = {{"SUPABASE_URL", account->url()},
                                     {"SUPABASE_PUBLISHABLE_KEY", account->publishableKey()},
                                     {"CFBundleShortVersionString", "0.0.0"}};
        std::ofstream(folder / "Info.json") << info.dump(2);
        binary = folder / "orbenu";
        environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + account->busAddress());
    }
    // The wrapper comes first and takes the app as its arguments: {"valgrind", "--tool=callgrind"}
    // gives valgrind --tool=callgrind <binary> --hidden. `pid_` is then the pid of the wrapper
    // command as started.
    std::vector<std::string> argv = options.wrapper;
    argv.push_back(binary.string());
    if (!mode_.panelShown) {
        argv.emplace_back("--hidden");
    }
    pid_ = spawnProcess(argv, environment, root / "app.log");
}

AppAtRest::~AppAtRest() {
    // The app goes first, while its display and tray host still exist. After an earlier stop()
    // this does nothing, as `pid_` is -1; so is `trayHost_` in modes without trayer. The watcher
    // goes before the session whose bus it was given.
    stop();
    endProcess(trayHost_, SIGTERM, 5s);
    watcher_.reset();
    session_.reset();
}

fs::path AppAtRest::store() const {
    // The constructor seeds this file and waitUntilSettled reads it, so it must be the one the app
    // opens under the session's environment.
    return session_->root() / "data" / "orbenu" / "defaults.sqlite3";
}

bool AppAtRest::stop() {
    const bool clean = endProcess(pid_, SIGTERM, 60s);
    // Forgets the reaped pid, which the system may give to another process. A second stop()
    // therefore returns false.
    pid_ = -1;
    return clean;
}

std::optional<int> AppAtRest::iconReads() const {
    return watcher_ ? std::optional<int>(watcher_->iconReads()) : std::nullopt;
}

// Without a tray there is nothing to wait for, hence true. For a status notifier, registration
// alone is not enough: the host must also have read the icon at least once.
bool AppAtRest::iconInTray() const {
    switch (mode_.tray) {
        case Tray::none:
            return true;
        case Tray::xembed:
            return XQuery(session_->x11Display()).hasEmbeddedIcon();
        case Tray::statusNotifier:
            return !watcher_->registeredItems().empty() && watcher_->iconReads() > 0;
    }
    return false;
}

bool AppAtRest::waitUntilSettled(std::chrono::seconds limit) {
    // Opens the store anew for each check, so nothing from an earlier read carries over and the
    // store is not held open between checks.
    const auto tracking = [&] {
        auto storage = std::make_shared<UserDefaultsStorage>(store());
        return TrackingStateRepository(storage).load().activeEntryId.has_value();
    };
    const auto synced = [&] {
        auto storage = std::make_shared<UserDefaultsStorage>(store());
        return SyncStateRepository(storage).load().lastSuccessfulSyncAt.has_value();
    };
    // Each wait gets the full limit, so a signed-in mode with 60 s may take about 180 s before it
    // fails.
    if (!waitFor(tracking, limit)) {
        std::cerr << mode_.title << ": the app never opened an entry\n";
        return false;
    }
    if (mode_.signedIn && !waitFor(synced, limit)) {
        std::cerr << mode_.title << ": the app never finished a sync\n";
        return false;
    }
    if (!waitFor([&] { return iconInTray(); }, limit)) {
        std::cerr << mode_.title << ": the icon never showed in the tray\n";
        return false;
    }
    return true;
}

FloorAtRest::FloorAtRest(const RunOptions& options, bool onQt)
    : folder_(temporaryFolder("orbenu-floor")) {
    const fs::path store = folder_ / "defaults.sqlite3";
    // One instant serves the entry, the state and the day key on the command line. Asking the
    // clock again could cross midnight and name a day without a record.
    const Date now = SystemClock().now();
    {
        // The records of the app's steady tick: the state with its open entry, the workspaces
        // and today's day record holding that entry.
        auto storage = std::make_shared<UserDefaultsStorage>(store);
        const Uuid workspace = Uuid::random();
        WorkspaceRepository(storage).saveAll(
            {{workspace, "Privat", WorkspaceType::personal, "Europe/Berlin"}});
        const TimeEntry entry{.id = Uuid::random(),
                              .projectId = Project::workTimeProjectId,
                              .day = defaultTimeZone().startOfDay(now),
                              .startTime = now,
                              .endTime = std::nullopt,
                              .source = TimeEntrySource::automatic,
                              .note = std::nullopt,
                              .updatedAt = now,
                              .deletedAt = std::nullopt,
                              .workspaceId = workspace};
        TimeEntryRepository(storage).save(entry);
        TrackingState state = TrackingState::initial();
        state.isEnabled = true;
        state.lastTickDate = now;
        // The state must name the entry, day and workspace saved above to describe a running
        // entry, which is one without an end time.
        state.activeEntryId = entry.id;
        state.activeEntryDay = entry.day;
        state.activeWorkspaceId = workspace;
        TrackingStateRepository(storage).save(state);
    }
    std::vector<std::string> environment = {"PATH=/usr/bin:/bin"};
    if (onQt) {
        session_ = std::make_unique<test::DisplaySession>(test::DisplaySession::Kind::x11);
        for (const auto& [name, value] : session_->environment()) {
            environment.push_back(name + "=" + value);
        }
    }
    std::vector<std::string> argv = options.wrapper;
    // The order of the keys matters: the floor programs write back the first one, the tracking
    // state, and only read the others.
    argv.insert(argv.end(),
                {(onQt ? options.qtFloorBinary : options.floorBinary).string(), store.string(),
                 std::string(kTrackingStateKey), std::string(kWorkspacesKey),
                 std::string(kTimeEntriesKeyPrefix) + defaultTimeZone().dayText(now)});
    pid_ = spawnProcess(argv, environment, folder_ / "floor.log");
}

FloorAtRest::~FloorAtRest() {
    // The process must end before its store is removed. The desktop, if there is one, is a member
    // and so goes only after this body. The error code keeps a failed removal from throwing out of
    // the destructor.
    endProcess(pid_, SIGTERM, 10s);
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

}  // namespace quorvel::bench
