/*
 * Checks which JSON values BundleInfo hands out as text and when it reports the cloud as
 * configured. The first table wraps a raw JSON value in an object with one key, the second
 * supplies whole objects. Both rest on one rule: a key without usable text reads as absent.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/ports/BundleInfo.h"

namespace quorvel {
namespace {

// jsonValue is raw JSON, so text carries its own quotes while 42, true and null go in bare.
struct ValueCase {
    const char* label;
    const char* jsonValue;  // nullptr: key missing
    std::optional<std::string> expected;
    friend void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.label; }
};

class BundleInfoValue : public ::testing::TestWithParam<ValueCase> {};

TEST_P(BundleInfoValue, ReadsOnlyUsableText) {
    const auto& param = GetParam();
    // For a missing key the object holds another key instead, so the input stays valid JSON and
    // only the lookup can fail.
    const std::string json = param.jsonValue
                                 ? std::string("{\"SUPABASE_URL\":") + param.jsonValue + "}"
                                 : std::string("{\"OTHER\":\"x\"}");
    EXPECT_EQ(BundleInfo::fromJson(json).string("SUPABASE_URL"), param.expected);
}

// The placeholder is matched anywhere in the text but only in capitals. Nothing is trimmed: " " is
// kept, while "" gives nullopt.
INSTANTIATE_TEST_SUITE_P(
    Cases, BundleInfoValue,
    ::testing::Values(
        ValueCase{"present", "\"https://x.supabase.co\"", "https://x.supabase.co"},
        ValueCase{"missing", nullptr, std::nullopt}, ValueCase{"empty", "\"\"", std::nullopt},
        ValueCase{"number", "42", std::nullopt}, ValueCase{"boolean", "true", std::nullopt},
        ValueCase{"null", "null", std::nullopt},
        ValueCase{"placeholder", "\"CHANGE-ME\"", std::nullopt},
        ValueCase{"placeholderInside", "\"https://CHANGE-ME.supabase.co\"", std::nullopt},
        ValueCase{"lowerCaseLettersPass", "\"https://change-me.example\"",
                  "https://change-me.example"},
        ValueCase{"trailingSpaceKept", "\"key \"", "key "},
        ValueCase{"onlySpacesKept", "\" \"", " "}),
    [](const auto& info) { return std::string(info.param.label); });

struct CloudCase {
    const char* label;
    const char* json;
    bool configured;
    friend void PrintTo(const CloudCase& c, std::ostream* os) { *os << c.label; }
};

class CloudConfigured : public ::testing::TestWithParam<CloudCase> {};

TEST_P(CloudConfigured, NeedsBothBackendKeys) {
    EXPECT_EQ(BundleInfo::fromJson(GetParam().json).isCloudConfigured(), GetParam().configured);
}

// An empty key counts like a missing one, so keyEmpty is false; "not a url" is usable text, so
// that case is true.
INSTANTIATE_TEST_SUITE_P(
    Cases, CloudConfigured,
    ::testing::Values(
        CloudCase{"both", R"({"SUPABASE_URL":"https://x.co","SUPABASE_PUBLISHABLE_KEY":"k"})",
                  true},
        CloudCase{"keyEmpty", R"({"SUPABASE_URL":"https://x.co","SUPABASE_PUBLISHABLE_KEY":""})",
                  false},
        CloudCase{"urlMissing", R"({"SUPABASE_PUBLISHABLE_KEY":"k"})", false},
        CloudCase{"placeholders",
                  R"({"SUPABASE_URL":"CHANGE-ME","SUPABASE_PUBLISHABLE_KEY":"CHANGE-ME"})", false},
        // Whether the address is usable is for the client factory to decide.
        CloudCase{"notAUrl", R"({"SUPABASE_URL":"not a url","SUPABASE_PUBLISHABLE_KEY":"k"})",
                  true}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace quorvel
