#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::test {
class DisplaySession;
class FakeStatusNotifierWatcher;
class PrivateKeyring;
}  // namespace quorvel::test

namespace quorvel::bench {

class OwnBackend;

/// The desktop's tray, as the app finds it.
enum class Tray { none, xembed, statusNotifier };

/// One way the app rests: the tray it finds, whether it is signed in, whether its panel shows.
struct Mode {
    /// Its name on the command line.
    std::string name;
    std::string title;
    Tray tray = Tray::none;
    bool signedIn = false;
    bool panelShown = false;
};

/// How the processes of one benchmark run start.
struct RunOptions {
    std::filesystem::path appBinary;
    std::filesystem::path floorBinary;
    /// The floor's tick in the smallest Qt program; empty: not measured.
    std::filesystem::path qtFloorBinary;
    /// Each process runs under this command (valgrind's callgrind, say); empty: as it is.
    std::vector<std::string> wrapper;
};

/// A fresh user of the local test backend whose session waits in a private keyring, as the app
/// leaves it after a sign-in: an app started on the keyring's bus restores it and syncs.
/// The backend runs for the life of this object (its own state directory).
/// Thread contract: one thread; the constructor blocks until the backend runs and the session
/// is stored.
class SignedInAccount {
  public:
    SignedInAccount();
    ~SignedInAccount();
    SignedInAccount(const SignedInAccount&) = delete;
    SignedInAccount& operator=(const SignedInAccount&) = delete;

    /// The keyring's session bus, which the app must use to find its session.
    const std::string& busAddress() const;
    const std::string& url() const { return url_; }
    const std::string& publishableKey() const { return key_; }

  private:
    // Made first and ended last, after the keyring.
    std::unique_ptr<OwnBackend> backend_;
    std::unique_ptr<test::PrivateKeyring> keyring_;
    std::string url_;
    std::string key_;
};

/// The app at rest on a desktop of its own (Xvfb, openbox and a session bus), tracking on a
/// fresh store, with the tray host and account its mode asks for. Everything it started ends
/// with it.
/// Thread contract: one thread; the constructor blocks until the desktop and the tray host are
/// up and the app has started.
class AppAtRest {
  public:
    AppAtRest(Mode mode, const RunOptions& options, const SignedInAccount* account);
    ~AppAtRest();
    AppAtRest(const AppAtRest&) = delete;
    AppAtRest& operator=(const AppAtRest&) = delete;

    /// Waits until an entry is running (and, signed in, a first sync has succeeded) and the
    /// icon is in its tray; false, saying why on stderr, when that takes longer than `limit`.
    bool waitUntilSettled(std::chrono::seconds limit);
    const Mode& mode() const { return mode_; }
    pid_t pid() const { return pid_; }
    /// How often the tray host read the icon (status-notifier host only; else none).
    std::optional<int> iconReads() const;
    /// Ends the app as the session's end would; false when it did not end cleanly.
    bool stop();

  private:
    std::filesystem::path store() const;
    bool iconInTray() const;

    Mode mode_;
    std::unique_ptr<test::DisplaySession> session_;
    std::unique_ptr<test::FakeStatusNotifierWatcher> watcher_;
    pid_t trayHost_ = -1;
    pid_t pid_ = -1;
};

/// The floor program ticking on a store like the app's, in a folder of its own; or, `onQt`, the
/// same tick in the smallest Qt program, on a desktop of its own as the app has.
/// Thread contract: one thread.
class FloorAtRest {
  public:
    explicit FloorAtRest(const RunOptions& options, bool onQt = false);
    ~FloorAtRest();
    FloorAtRest(const FloorAtRest&) = delete;
    FloorAtRest& operator=(const FloorAtRest&) = delete;

    pid_t pid() const { return pid_; }

  private:
    std::unique_ptr<test::DisplaySession> session_;
    std::filesystem::path folder_;
    pid_t pid_ = -1;
};

}  // namespace quorvel::bench
