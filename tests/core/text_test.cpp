// The text and path helpers.

#include "core/Text.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

// JoinPath adds a slash when the folder does not end in one, so both spellings give the same path.
TEST(Text, TrimAndJoin) {
    EXPECT_EQ(Trim("  \t/a b \r\n"), "/a b");
    EXPECT_EQ(Trim("   "), "");
    EXPECT_EQ(JoinPath("/out", "a.mp4"), "/out/a.mp4");
    EXPECT_EQ(JoinPath("/out/", "a.mp4"), "/out/a.mp4");
}

// The UTF-8 bytes of Ü lie outside A to Z and stay as they are. The second line holds the
// characters just beside A, Z, a and z, which catches a range that is off by one.
TEST(Text, AsciiLowerLeavesOtherBytesAlone) {
    EXPECT_EQ(AsciiLower("HTTPS://Host/ÜBER.M3U8"), "https://host/Über.m3u8");
    EXPECT_EQ(AsciiLower("@[`{"), "@[`{");
}

// 0x0f becomes "0f": the leading zero is kept, so the text has two digits for every byte.
TEST(Text, HexTextIsTwoLowerCaseDigitsAByte) {
    const unsigned char bytes[] = {0x00, 0x0f, 0xa0, 0xff};
    EXPECT_EQ(HexText(bytes, sizeof bytes), "000fa0ff");
    EXPECT_EQ(HexText(bytes, 0), "");
}

// Encoding goes by bytes, so é gives two groups. The second argument replaces the default kept
// characters rather than adding to them: with "/" given, "~" turns into %7E.
TEST(PercentEncode, KeepsLettersDigitsAndTheKeptCharacters) {
    EXPECT_EQ(PercentEncode("AZaz09-._~"), "AZaz09-._~");
    EXPECT_EQ(PercentEncode("a b/c?d#e%"), "a%20b%2Fc%3Fd%23e%25");
    EXPECT_EQ(PercentEncode("é"), "%C3%A9");
    EXPECT_EQ(PercentEncode(""), "");
    EXPECT_EQ(PercentEncode("a/b c~", "/"), "a/b%20c%7E");
}

}  // namespace
}  // namespace velmora
