/*
 * Drives KeychainService through libsecret against a private keyring, and against a bus address
 * that offers no Secret Service. The address travels through DBUS_SESSION_BUS_ADDRESS, which has
 * to be set before libsecret first connects. Since that connection lasts as long as the process,
 * the first case to claim it runs and later ones skip themselves. A probe with its own service
 * object counts, plants and locks items, so stored state is not judged only by the class under
 * test.
 */
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cloud/KeychainAuthStorage.h"
#include "core/storage/StorageError.h"
#include "platform/secret/KeychainService.h"
#include "support/Fakes.h"
#include "support/PrivateBus.h"
#include "support/PrivateKeyring.h"
#include "support/TestConditions.h"

// ThreadSanitizer: Debian's GLib, GIO and libsecret are not built with it, so their hand-offs
// between the caller and GDBus's worker thread are invisible to it and look like races. Only
// the memory calls those libraries make themselves, and races inside them, are ignored; our
// code stays checked. Unused in other builds.
extern "C" const char* __tsan_default_suppressions() {
    // The ThreadSanitizer runtime looks this function up by name, so the name and the C linkage
    // must stay. Each line of the string is one `type:pattern` rule.
    return "called_from_lib:libglib-2.0.so.0\n"
           "called_from_lib:libgio-2.0.so.0\n"
           "called_from_lib:libgobject-2.0.so.0\n"
           "called_from_lib:libsecret-1.so.0\n"
           "race:libglib-2.0.so.0\n"
           "race:libgio-2.0.so.0\n"
           "race:libgobject-2.0.so.0\n"
           "race:libsecret-1.so.0\n";
}

namespace quorvel {
namespace {

using test::PrivateKeyring;
using test::RecordingLogger;

/// Sets DBUS_SESSION_BUS_ADDRESS for the test's life: libsecret always uses the session bus.
class SessionBusAddress {
  public:
    explicit SessionBusAddress(const std::string& address) {
        if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
            // Copied, because the pointer from getenv may no longer be valid once setenv replaces
            // the variable.
            old_ = old;
        }
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    }
    ~SessionBusAddress() {
        // An empty optional means the variable was unset, which is restored as unset and not as an
        // empty string.
        if (old_) {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", old_->c_str(), 1);
        } else {
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        }
    }

  private:
    std::optional<std::string> old_;
};

/// GLib keeps one session-bus connection per process, closed or not, so each case needs a
/// process of its own; ctest runs every case alone. A second case in one run is skipped.
bool claimSessionBus() {
    static bool claimed = false;
    // exchange returns the previous value: the first call gets false and answers true, later calls
    // get true and answer false.
    return !std::exchange(claimed, true);
}

/// Looks behind the service's back, on a service object of the test's own.
class KeyringProbe {
  public:
    KeyringProbe() {
        // Opening creates a new proxy, where secret_service_get_sync would hand out the one shared
        // by the process. The null bus name selects the default Secret Service.
        service_ = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr,
                                            SECRET_SERVICE_OPEN_SESSION, nullptr, nullptr);
    }
    ~KeyringProbe() { g_object_unref(service_); }

    /// Items of our schema for `account`, locked ones included.
    int countItems(const std::string& account) {
        GHashTable* attributes = attributesFor(account);
        // Without SECRET_SEARCH_ALL the search stops at one match, and a duplicate item could not
        // show up in the count. No unlock flag is given, so locked items are counted as they are.
        GList* items = secret_service_search_sync(service_, schema(), attributes, SECRET_SEARCH_ALL,
                                                  nullptr, nullptr);
        const int count = static_cast<int>(g_list_length(items));
        // The caller owns both the list and a reference to each item in it, so both are released
        // here.
        g_list_free_full(items, g_object_unref);
        g_hash_table_unref(attributes);
        return count;
    }

    /// Writes raw bytes as the item of `account`, as another writer might have.
    void plant(const std::string& account, const std::string& bytes) {
        GHashTable* attributes = attributesFor(account);
        // The length is passed explicitly, so the bytes go in unchanged even when they are not
        // valid text.
        SecretValue* value =
            secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "text/plain");
        EXPECT_TRUE(secret_service_store_sync(service_, schema(), attributes,
                                              SECRET_COLLECTION_DEFAULT, "planted", value, nullptr,
                                              nullptr));
        secret_value_unref(value);
        g_hash_table_unref(attributes);
    }

    /// Locks the default collection, as the desktop does when the screen locks.
    bool lockDefaultCollection() {
        SecretCollection* collection = secret_collection_for_alias_sync(
            service_, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, nullptr);
        // The default alias may point to no collection, in which case there is nothing to lock.
        if (collection == nullptr) {
            return false;
        }
        GList* objects = g_list_append(nullptr, collection);
        // The call returns how many objects were locked, so success is a positive number.
        const int locked = secret_service_lock_sync(service_, objects, nullptr, nullptr, nullptr);
        // Frees only the list cells; the reference to the collection is dropped separately on the
        // next line.
        g_list_free(objects);
        g_object_unref(collection);
        return locked > 0;
    }

  private:
    static const SecretSchema* schema() {
        // With SECRET_SCHEMA_NONE the schema name takes part in matching, so it must be the
        // service's own constant for the probe to find the same items. The null name ends the
        // attribute list.
        static const SecretSchema s = {KeychainService::kSchemaName,
                                       SECRET_SCHEMA_NONE,
                                       {{"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                       0,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr};
        return &s;
    }
    static GHashTable* attributesFor(const std::string& account) {
        // Keys are string literals and get no destroy function; values are duplicated and freed
        // with the table.
        GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free);
        g_hash_table_insert(table, const_cast<char*>("account"), g_strdup(account.c_str()));
        return table;
    }

    SecretService* service_ = nullptr;
};

// Gives a case its own keyring, bus address, logger and service. A skip inside SetUp still leads
// to TearDown, where resetting the empty members does nothing.
class KeychainServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!PrivateKeyring::available()) {
            ORBENU_SKIP_WITHOUT("keyring", "gnome-keyring-daemon is not installed");
        }
        if (!claimSessionBus()) {
            GTEST_SKIP() << "another case has used this process's session bus";
        }
        keyring = std::make_unique<PrivateKeyring>();
        // The address has to be in the environment before the service is created and used, because
        // the first connection decides which bus this process talks to.
        bus.emplace(keyring->address());
        logger = std::make_shared<RecordingLogger>();
        keychain = std::make_shared<KeychainService>(logger);
    }
    void TearDown() override {
        // Reverse order of SetUp: the service is let go while its bus still exists, then the old
        // address returns, then the keyring ends.
        keychain.reset();
        bus.reset();
        keyring.reset();
    }

    std::unique_ptr<PrivateKeyring> keyring;
    std::optional<SessionBusAddress> bus;
    std::shared_ptr<RecordingLogger> logger;
    std::shared_ptr<KeychainService> keychain;
};

TEST_F(KeychainServiceTest, SavingTwiceLeavesOneItemWithTheLastTextAndDeletingIsIdempotent) {
    const std::string account = "sb-example-auth-token";
    keychain->save("first", account);
    keychain->save("second: äö €", account);
    // A second account shows that overwriting and deleting are bound to the account and leave
    // other items alone.
    keychain->save("other account", "sb-other-auth-token");

    EXPECT_EQ(keychain->load(account), "second: äö €");
    EXPECT_EQ(keychain->load("sb-other-auth-token"), "other account");
    EXPECT_EQ(KeyringProbe().countItems(account), 1);

    keychain->deleteItem(account);
    EXPECT_EQ(keychain->load(account), std::nullopt);
    EXPECT_NO_THROW(keychain->deleteItem(account)) << "deleting a missing item succeeds";
    EXPECT_EQ(keychain->load("sb-other-auth-token"), "other account");
    EXPECT_TRUE(logger->errors.empty());
}

TEST_F(KeychainServiceTest, TheSessionStoreKeepsItsBinaryValueAsBase64TextInTheKeyring) {
    KeychainAuthStorage storage(keychain);
    const AuthLocalStorage::Bytes session = {0xff, 0x00, 'a', '{', '}'};
    storage.store("sb-example-auth-token", session);

    // The bytes ff 00 61 encode to "/wBh"; the remaining 7b 7d encode to "e30=", with one padding
    // sign for the missing third byte.
    EXPECT_EQ(keychain->load("sb-example-auth-token"), "/wBhe30=");
    EXPECT_EQ(storage.retrieve("sb-example-auth-token"), session);
    storage.remove("sb-example-auth-token");
    EXPECT_EQ(storage.retrieve("sb-example-auth-token"), std::nullopt);
}

TEST_F(KeychainServiceTest, AnItemThatIsNotUtf8ReadsAsNothing) {
    // The byte 0xff cannot occur in UTF-8. The space also ends the hex escape, which would
    // otherwise run on into "bad", as those letters are hex digits.
    KeyringProbe().plant("sb-x-auth-token", std::string("\xff\xfe bad", 6));
    EXPECT_EQ(keychain->load("sb-x-auth-token"), std::nullopt);
}

TEST_F(KeychainServiceTest, ALockedKeyringReadsAsNothing) {
    keychain->save("kept", "sb-x-auth-token");
    ASSERT_TRUE(KeyringProbe().lockDefaultCollection());
    // Unlocking needs the desktop's prompt, which a test session does not have.
    EXPECT_EQ(keychain->load("sb-x-auth-token"), std::nullopt);
}

TEST_F(KeychainServiceTest, WorkerThreadsMaySaveAndLoadAtOnce) {
    std::atomic<int> mismatches{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 3; ++t) {
        // `t` is captured by value because the loop changes it while threads run; the rest may be
        // references, since the threads are joined before those objects end.
        workers.emplace_back([&, t] {
            const std::string account = "sb-thread" + std::to_string(t) + "-auth-token";
            for (int i = 0; i < 5; ++i) {
                const std::string value = "value " + std::to_string(i);
                keychain->save(value, account);
                // No two threads share an account, so a load must return the text this thread has
                // just saved; anything else is interference.
                if (keychain->load(account) != value) {
                    ++mismatches;
                }
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    EXPECT_EQ(mismatches, 0);
}

// Without a Secret Service nothing is kept anywhere: saving fails, reading gives nothing, and
// one log line says why, however often it is tried.
class KeychainServiceUnavailable : public ::testing::TestWithParam<bool> {};

// The parameter chooses between a running bus without a Secret Service (true) and an address whose
// socket does not exist (false).
TEST_P(KeychainServiceUnavailable, NothingIsKeptAndOneLineIsLogged) {
    if (!claimSessionBus()) {
        GTEST_SKIP() << "another case has used this process's session bus";
    }
    const bool busRuns = GetParam();
    test::TempBusDirectory noBus;
    std::optional<test::PrivateBus> busWithoutKeyring;
    if (busRuns) {
        busWithoutKeyring.emplace();
    }
    // Declared after the bus so that it is destroyed first and the old address is back before the
    // bus goes away.
    SessionBusAddress session(busRuns ? busWithoutKeyring->address()
                                      : test::PrivateBus::addressFor(noBus.path() / "missing"));
    auto logger = std::make_shared<RecordingLogger>();
    KeychainService keychain(logger);

    EXPECT_THROW(keychain.save("secret-token", "sb-x-auth-token"), StorageError);
    EXPECT_EQ(keychain.load("sb-x-auth-token"), std::nullopt);
    EXPECT_THROW(keychain.deleteItem("sb-x-auth-token"), StorageError);
    EXPECT_THROW(keychain.save("secret-token", "sb-x-auth-token"), StorageError);

    // Four failing calls went before, yet one line is expected, and it must not contain the text
    // that was to be saved.
    ASSERT_EQ(logger->errors.size(), 1u);
    EXPECT_NE(logger->errors[0].find("Secret Service"), std::string::npos);
    EXPECT_EQ(logger->errors[0].find("secret-token"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(BusWithoutSecretServiceOrNoBus, KeychainServiceUnavailable,
                         ::testing::Bool(),
                         [](const auto& info) { return info.param ? "EmptyBus" : "NoBus"; });

}  // namespace
}  // namespace quorvel
