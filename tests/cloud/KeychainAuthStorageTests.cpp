/*
 * Checks that KeychainAuthStorage keeps bytes as strict padded base64 and reads anything else as
 * absent. Each test shares a new in-memory keychain with the storage, so it can inspect the raw
 * item, plant a broken one or switch on failures.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cloud/KeychainAuthStorage.h"
#include "core/storage/StorageError.h"
#include "support/InMemoryKeychain.h"

namespace quorvel {
namespace {

using Bytes = AuthLocalStorage::Bytes;

Bytes bytesOf(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

class KeychainAuthStorageTest : public ::testing::Test {
  protected:
    // Declared before `storage`, which is built from it.
    std::shared_ptr<test::InMemoryKeychain> keychain = std::make_shared<test::InMemoryKeychain>();
    KeychainAuthStorage storage{keychain};
};

TEST_F(KeychainAuthStorageTest, KeepsValuesAsPaddedStandardBase64UnderTheKeyAsAccount) {
    // The standard's own vectors, every padding length, and the alphabet's last two letters.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xfb\xff\xbf", "+/+/"},
    };
    for (const auto& [plain, encoded] : cases) {
        SCOPED_TRACE(encoded);
        storage.store("sb-example-auth-token", bytesOf(plain));
        EXPECT_EQ(keychain->items.at("sb-example-auth-token"), encoded);
        EXPECT_EQ(storage.retrieve("sb-example-auth-token"), bytesOf(plain));
    }
}

TEST_F(KeychainAuthStorageTest, EveryByteValueSurvivesARoundTripWithoutLineBreaks) {
    Bytes all;
    for (int i = 0; i < 1024; ++i) {
        // The cast keeps the low eight bits. As 7 is odd, 256 steps in a row reach each byte value
        // once, so 1024 bytes cover them four times. They encode to 1368 characters, enough to
        // show an encoder that wraps its lines.
        all.push_back(static_cast<std::uint8_t>(i * 7));
    }
    storage.store("k", all);
    EXPECT_EQ(keychain->items.at("k").find('\n'), std::string::npos);
    EXPECT_EQ(storage.retrieve("k"), all);
}

TEST_F(KeychainAuthStorageTest, MissingItemsAndTextThatIsNotBase64ReadAsNothing) {
    EXPECT_EQ(storage.retrieve("absent"), std::nullopt);
    // Among these, "Zh==" has stray bits after its one byte, where "Zg==" has zeros, and
    // "Zm9vYmE-" uses the URL-safe alphabet.
    for (const std::string text : {"Zm9", "Zm9v!", "Zm=v", "Zg=", "Zg==Zg==", "Zm9v\nYmFy",
                                   "Zm9v YmFy", "Zh==", "Zm9vYmE-", "===="}) {
        SCOPED_TRACE(text);
        keychain->items["k"] = text;
        EXPECT_EQ(storage.retrieve("k"), std::nullopt);
    }
}

TEST_F(KeychainAuthStorageTest, KeychainFailuresReachTheClientAndRemoveDeletesTheItem) {
    storage.store("k", bytesOf("session"));
    storage.remove("k");
    EXPECT_TRUE(keychain->items.empty());
    EXPECT_NO_THROW(storage.remove("k"));

    keychain->failing = true;
    EXPECT_THROW(storage.store("k", bytesOf("session")), StorageError);
    EXPECT_THROW(storage.remove("k"), StorageError);
    // Unlike the two writes, a read does not throw here; it answers as for a missing item.
    EXPECT_EQ(storage.retrieve("k"), std::nullopt);
}

}  // namespace
}  // namespace quorvel
