/*
 * Checks two conversions with tables of cases: the callback address that hands a sign-in to the
 * desktop app, parsed into a pair of tokens, and the product tour record, read from and written to
 * user metadata. Each table row names a case, its input and the expected result, and a
 * parameterised test runs once for each row. An empty expectation means that there is no result,
 * but the two differ in how they say so: the address parser throws, while the metadata decoder
 * returns nothing. Small builder functions make the expected values.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "cloud/AuthServiceError.h"
#include "cloud/DesktopHandoffURL.h"
#include "cloud/SupabaseAuthService.h"

namespace quorvel {
namespace {

// The name becomes part of the test's name, so it must be unique within the table and consist of
// letters, digits and underscores.
struct HandoffCase {
    std::string name;
    std::string url;
    std::optional<DesktopHandoffTokens> expected;  // none: rejected
};

class DesktopHandoffURLTest : public testing::TestWithParam<HandoffCase> {};

TEST_P(DesktopHandoffURLTest, AcceptsOnlyTheCallbackWithBothTokensInTheFragment) {
    const auto& c = GetParam();
    // A row with tokens is finished here; what follows handles only the addresses that must be
    // refused.
    if (c.expected) {
        EXPECT_EQ(parseDesktopHandoffURL(c.url), *c.expected);
        return;
    }
    try {
        parseDesktopHandoffURL(c.url);
        FAIL() << "accepted";
    } catch (const AuthServiceError& error) {
        // Each refusal gives the same error, whatever was wrong with the address. An exception of
        // another type is not caught and fails the test.
        EXPECT_EQ(error, AuthServiceError::invalidDesktopHandoff());
    }
}

// Both parameters are strings, so swapping them would still compile: the access token comes first.
DesktopHandoffTokens tokens(std::string access, std::string refresh) {
    return DesktopHandoffTokens{.accessToken = std::move(access),
                                .refreshToken = std::move(refresh)};
}

// Scheme and host match in any letter case, but the path must match exactly. Tokens count only in
// the fragment, and the first of two wins. Values are percent-decoded before they are checked, so
// a%2Eb.c is accepted as a.b.c, while %0D%0A is refused as the line break it stands for. An access
// token may be a single segment, as a is, but no segment may be empty, which rules out a..b and
// a.b. with its trailing dot.
INSTANTIATE_TEST_SUITE_P(
    Cases, DesktopHandoffURLTest,
    testing::Values(
        HandoffCase{"Valid", "orbenu-auth://oauth/callback#access_token=a.b.c&refresh_token=r1",
                    tokens("a.b.c", "r1")},
        HandoffCase{"UpperCaseSchemeAndHost",
                    "ORBENU-AUTH://OAuth/callback#access_token=a&refresh_token=r",
                    tokens("a", "r")},
        HandoffCase{"OtherItemsAndAQueryAreIgnored",
                    "orbenu-auth://oauth/"
                    "callback?x=1#expires_in=3600&access_token=a&refresh_token=r&type=bearer",
                    tokens("a", "r")},
        HandoffCase{
            "FirstOfTwoAccessTokens",
            "orbenu-auth://oauth/callback#access_token=first&access_token=second&refresh_token=r",
            tokens("first", "r")},
        HandoffCase{"PercentDecoded",
                    "orbenu-auth://oauth/callback#access_token=a%2Eb.c&refresh_token=r%5F1",
                    tokens("a.b.c", "r_1")},
        // Decoded tokens go into headers: nothing outside their alphabets passes.
        HandoffCase{"PlusIsNoTokenCharacter",
                    "orbenu-auth://oauth/callback#access_token=a+b&refresh_token=r", std::nullopt},
        HandoffCase{"LineBreakInTheAccessToken",
                    "orbenu-auth://oauth/"
                    "callback#access_token=a.b.c%0D%0AX-Injected:%201&refresh_token=r",
                    std::nullopt},
        HandoffCase{"LineFeedInTheRefreshToken",
                    "orbenu-auth://oauth/callback#access_token=a.b.c&refresh_token=r%0Ax",
                    std::nullopt},
        HandoffCase{"EncodedSpace",
                    "orbenu-auth://oauth/callback#access_token=a%20b&refresh_token=r",
                    std::nullopt},
        HandoffCase{"EncodedQuote",
                    "orbenu-auth://oauth/callback#access_token=a%22&refresh_token=r", std::nullopt},
        HandoffCase{"NonAscii", "orbenu-auth://oauth/callback#access_token=a%C3%A4&refresh_token=r",
                    std::nullopt},
        HandoffCase{"EmptySegment",
                    "orbenu-auth://oauth/callback#access_token=a..b&refresh_token=r", std::nullopt},
        HandoffCase{"TrailingDot", "orbenu-auth://oauth/callback#access_token=a.b.&refresh_token=r",
                    std::nullopt},
        HandoffCase{"PaddingInTheRefreshToken",
                    "orbenu-auth://oauth/callback#access_token=a&refresh_token=r%3D", std::nullopt},
        HandoffCase{"TrailingSlash", "orbenu-auth://oauth/callback/#access_token=a&refresh_token=r",
                    std::nullopt},
        HandoffCase{"PathCase", "orbenu-auth://oauth/Callback#access_token=a&refresh_token=r",
                    std::nullopt},
        HandoffCase{"TokensInTheQuery",
                    "orbenu-auth://oauth/callback?access_token=a&refresh_token=r", std::nullopt},
        HandoffCase{"EmptyRefreshToken",
                    "orbenu-auth://oauth/callback#access_token=a&refresh_token=", std::nullopt},
        HandoffCase{"MissingAccessToken", "orbenu-auth://oauth/callback#refresh_token=r",
                    std::nullopt},
        HandoffCase{"BrokenEscape", "orbenu-auth://oauth/callback#access_token=%zz&refresh_token=r",
                    std::nullopt},
        HandoffCase{"EmptyFragment", "orbenu-auth://oauth/callback#", std::nullopt},
        HandoffCase{"OtherScheme", "https://oauth/callback#access_token=a&refresh_token=r",
                    std::nullopt},
        HandoffCase{"OtherHost", "orbenu-auth://evil/callback#access_token=a&refresh_token=r",
                    std::nullopt},
        HandoffCase{"Space", "orbenu-auth://oauth/callback#access_token=a b&refresh_token=r",
                    std::nullopt},
        HandoffCase{"NotAUrl", "access_token=a&refresh_token=r", std::nullopt}),
    [](const auto& info) { return info.param.name; });

// An empty expectation means that the metadata holds no usable record at all, which differs from a
// record whose tour is not completed.
struct TourCase {
    std::string name;
    nlohmann::json value;
    std::optional<ProductTourStatus> expected;
};

class ProductTourMetadataTest : public testing::TestWithParam<TourCase> {};

TEST_P(ProductTourMetadataTest, DecodesTheMetadataEntryLeniently) {
    EXPECT_EQ(SupabaseAuthService::decodeProductTourStatus(GetParam().value), GetParam().expected);
}

// The time is given in Unix seconds; leaving it out builds a status without a completion time.
ProductTourStatus tour(bool completed, std::int64_t version,
                       std::optional<double> at = std::nullopt) {
    return ProductTourStatus{
        .completed = completed,
        .version = version,
        .completedAt = at ? std::optional(dateFromUnixSeconds(*at)) : std::nullopt};
}

// Only completed has to be right: if it is not a JSON boolean, there is no record. A missing or
// mistyped version becomes 0, and a time that cannot be read is dropped while the rest is kept, as
// with 09:15:00.5Z. The offset row names the same instant as the first one: 10:15 at +01:00 is
// 09:15 UTC, or 1741338900.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProductTourMetadataTest,
    testing::Values(
        TourCase{"Whole",
                 {{"completed", true}, {"version", 1}, {"completedAt", "2025-03-07T09:15:00Z"}},
                 tour(true, 1, 1741338900)},
        TourCase{"NoVersionNoTime", {{"completed", true}}, tour(true, 0)},
        TourCase{"TextCompletedIsNoRecord", {{"completed", "true"}}, std::nullopt},
        TourCase{"NotAnObject", nlohmann::json::array(), std::nullopt},
        TourCase{"VersionOfAnotherKind", {{"completed", false}, {"version", "2"}}, tour(false, 0)},
        TourCase{"FractionalSecondsGiveNoTime",
                 {{"completed", true}, {"version", 1}, {"completedAt", "2025-03-07T09:15:00.5Z"}},
                 tour(true, 1)},
        TourCase{
            "OffsetTime",
            {{"completed", true}, {"version", 1}, {"completedAt", "2025-03-07T10:15:00+01:00"}},
            tour(true, 1, 1741338900)}),
    [](const auto& info) { return info.param.name; });

TEST(ProductTourMetadata, EncodesWholeSecondsInUtcAndLeavesAMissingTimeOut) {
    // The fraction is cut off and not rounded: 1741338900.75 is written as 09:15:00Z. It has to
    // go, since the decoder above gives no time for fractional seconds. The parentheses around the
    // expected object keep the macro from splitting it at its commas.
    EXPECT_EQ(SupabaseAuthService::encodeProductTourStatus(tour(true, 1, 1741338900.75)),
              (nlohmann::json{
                  {"completed", true}, {"version", 1}, {"completedAt", "2025-03-07T09:15:00Z"}}));
    // Without a time the key is absent and not null, whereas version 0 is still written out.
    EXPECT_EQ(SupabaseAuthService::encodeProductTourStatus(tour(false, 0)),
              (nlohmann::json{{"completed", false}, {"version", 0}}));
}

}  // namespace
}  // namespace quorvel
