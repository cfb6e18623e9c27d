/*
 * Runs the settings service on an in-memory store, with a login item and a logger that record what
 * they receive. A load turns the stored record into a launch flag and a language and throws if it
 * can't be decoded. The setters read the record, change one value, store both and then pass a new
 * launch flag on to the login item. When reading or saving fails, they log the error and leave the
 * record and the login item alone.
 */
#include <gtest/gtest.h>

#include "core/services/SettingsService.h"
#include "core/storage/SettingsRepository.h"
#include "support/Fakes.h"
#include "support/InMemoryStorage.h"

namespace quorvel {
namespace {

const std::string kSettings{kAppSettingsKey};

// Keeps the requested values in call order, so a test sees both how often and with what the login
// item was set. The status is fixed and does not follow these calls.
class RecordingLoginItem final : public LoginItemManaging {
  public:
    void setEnabled(bool enabled) override { calls.push_back(enabled); }
    LoginItemStatus status() override { return LoginItemStatus::notRegistered; }
    std::vector<bool> calls;
};

class SettingsServiceTest : public ::testing::Test {
  protected:
    std::shared_ptr<test::InMemoryStorage> storage = std::make_shared<test::InMemoryStorage>();
    std::shared_ptr<RecordingLoginItem> loginItem = std::make_shared<RecordingLoginItem>();
    std::shared_ptr<test::RecordingLogger> logger = std::make_shared<test::RecordingLogger>();
    // Declared last because it is built from the members above. The tests keep their own pointers
    // to the login item and the logger to see what the service did with them.
    SettingsService service{std::make_shared<SettingsRepository>(storage), loginItem, logger};
};

TEST_F(SettingsServiceTest, FreshInstallReadsDefaultsAndStoresNothing) {
    EXPECT_EQ(service.loadSettings(), (AppSettings{false, AppLanguage::system}));
    EXPECT_EQ(storage->keyCount(), 0u);
}

struct StoredSettingsCase {
    const char* json;
    AppSettings expected;
    friend void PrintTo(const StoredSettingsCase& c, std::ostream* os) { *os << c.json; }
};

class StoredSettings : public SettingsServiceTest,
                       public ::testing::WithParamInterface<StoredSettingsCase> {};

TEST_P(StoredSettings, ReadAsThePair) {
    storage->putData(kSettings, GetParam().json);
    EXPECT_EQ(service.loadSettings(), GetParam().expected);
}

// A language that is missing, null or unknown reads as system, and the launch flag beside it is
// kept. Names must match exactly: english is found, while English with a capital counts as
// unknown.
INSTANTIATE_TEST_SUITE_P(
    Records, StoredSettings,
    ::testing::Values(StoredSettingsCase{R"({"launchAtLogin":true})", {true, AppLanguage::system}},
                      StoredSettingsCase{R"({"launchAtLogin":true,"language":null})",
                                         {true, AppLanguage::system}},
                      StoredSettingsCase{R"({"launchAtLogin":false,"language":"english"})",
                                         {false, AppLanguage::english}},
                      StoredSettingsCase{R"({"launchAtLogin":true,"language":"german"})",
                                         {true, AppLanguage::german}},
                      StoredSettingsCase{R"({"launchAtLogin":true,"language":"klingon"})",
                                         {true, AppLanguage::system}},
                      StoredSettingsCase{R"({"launchAtLogin":false,"language":"English"})",
                                         {false, AppLanguage::system}}));

TEST_F(SettingsServiceTest, SettersStoreBothKeys) {
    service.setLaunchAtLogin(true);
    service.setLanguage(AppLanguage::english);
    EXPECT_EQ(storage->rawData(kSettings), R"({"language":"english","launchAtLogin":true})");
    // One call after two setters: changing the language does not touch the login item.
    EXPECT_EQ(loginItem->calls, std::vector<bool>{true});

    service.setLaunchAtLogin(false);
    EXPECT_EQ(storage->rawData(kSettings), R"({"language":"english","launchAtLogin":false})");
    EXPECT_EQ(loginItem->calls, (std::vector<bool>{true, false}));
    EXPECT_TRUE(logger->errors.empty());
}

TEST_F(SettingsServiceTest, AnUnknownLanguageIsReplacedAtTheNextWrite) {
    storage->putData(kSettings, R"({"launchAtLogin":false,"language":"klingon"})");
    // The unknown language was already read as system, so this write stores system although only
    // the launch flag was set. The original text is lost at that point.
    service.setLaunchAtLogin(true);
    EXPECT_EQ(storage->rawData(kSettings), R"({"language":"system","launchAtLogin":true})");

    storage->putData(kSettings, R"({"launchAtLogin":true,"language":"klingon"})");
    service.setLanguage(AppLanguage::german);
    EXPECT_EQ(storage->rawData(kSettings), R"({"language":"german","launchAtLogin":true})");
}

TEST_F(SettingsServiceTest, AnUndecodableRecordOnlyLogsAndIsKept) {
    // The launch flag has no fallback, so a record without it fails as a whole, even though its
    // language is valid.
    const std::string damaged = R"({"language":"english"})";
    storage->putData(kSettings, damaged);

    EXPECT_THROW(service.loadSettings(), StorageError);
    // Neither setter throws; each adds its own line to the log, which makes two.
    service.setLaunchAtLogin(true);
    service.setLanguage(AppLanguage::german);

    EXPECT_EQ(storage->rawData(kSettings), damaged);
    EXPECT_TRUE(loginItem->calls.empty());
    EXPECT_EQ(logger->errors, (std::vector<std::string>{"SettingsService Fehler: decodingFailed",
                                                        "SettingsService Fehler: decodingFailed"}));
}

TEST_F(SettingsServiceTest, AFailedSaveLeavesTheLoginItemAlone) {
    // Makes the store refuse this key. The login item is set only after a successful save, so it
    // can't be switched on while the stored setting still says otherwise.
    storage->failingSaveKeys.insert(kSettings);
    service.setLaunchAtLogin(true);
    EXPECT_TRUE(loginItem->calls.empty());
    EXPECT_EQ(logger->errors, std::vector<std::string>{"SettingsService Fehler: encodingFailed"});
}

}  // namespace
}  // namespace quorvel
