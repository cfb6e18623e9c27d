#include <gtest/gtest.h>

#include "views/HexColor.h"

namespace quorvel {
namespace {

struct HexCase {
    const char16_t* text;
    QRgb expected;
};

void PrintTo(const HexCase& c, std::ostream* os) {
    *os << '"' << QString::fromUtf16(c.text).toStdString() << '"';
}

class HexColorTest : public ::testing::TestWithParam<HexCase> {};

TEST_P(HexColorTest, ReadsSixDigitsOrFallsBackToGrey) {
    const QColor color = colorFromHex(QString::fromUtf16(GetParam().text));
    EXPECT_EQ(color.rgba(), GetParam().expected) << std::hex << color.rgba();
    EXPECT_EQ(color.spec(), QColor::Rgb);
}

constexpr QRgb kGrey = 0xFF8A8F89;

INSTANTIATE_TEST_SUITE_P(
    Cases, HexColorTest,
    ::testing::Values(HexCase{u"B4592E", 0xFFB4592E}, HexCase{u"b4592e", 0xFFB4592E},
                      HexCase{u"#B4592E", 0xFFB4592E}, HexCase{u" B4592E\n", 0xFFB4592E},
                      HexCase{u"\u00A0#B4592E!", 0xFFB4592E}, HexCase{u"", kGrey},
                      HexCase{u"FFF", kGrey}, HexCase{u"B4592E00", kGrey},
                      HexCase{u"B4 592E", kGrey},
                      // Six characters without one hexadecimal digit: black, not grey.
                      HexCase{u"ZZZZZZ", 0xFF000000},
                      // Only the leading run of digits counts.
                      HexCase{u"12AB3Z", 0xFF012AB3},
                      // Six user-perceived characters, one of them an accented letter.
                      HexCase{u"12345\u00E9", 0xFF012345}, HexCase{u"0x12AB", 0xFF0012AB}));

}  // namespace
}  // namespace quorvel
