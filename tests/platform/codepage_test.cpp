/*
 * Checks conversion between UTF-8 and the Windows-1252 code page in both directions. A character
 * the code page cannot hold, a byte that is not UTF-8 and a sequence cut short each become one
 * '?', whatever their length. The ASCII case helpers touch only the letters a to z.
 */
#include "platform/codepage.h"

#include <gtest/gtest.h>

using quendrel::cp1252_to_utf8;
using quendrel::utf8_to_cp1252;

TEST(CodePage, ConvertsBothWaysAndMarksWhatItCannotHold) {
  struct Case {
    std::string utf8;
    std::string cp1252;
  } round_trips[] = {
      {"plain ASCII", "plain ASCII"},
      {"völlig", "v\xF6llig"},
      {"€ – “quoted”", "\x80 \x96 \x93quoted\x94"},
      {"", ""},
  };
  for (const Case& c : round_trips) {
    EXPECT_EQ(utf8_to_cp1252(c.utf8), c.cp1252) << c.utf8;
    EXPECT_EQ(cp1252_to_utf8(c.cp1252), c.utf8) << c.utf8;
  }

  EXPECT_EQ(utf8_to_cp1252("a\xE4\xB8\x80z"), "a?z");      // a CJK character
  EXPECT_EQ(utf8_to_cp1252("a\xF0\x9F\x98\x80z"), "a?z");  // an emoji
  EXPECT_EQ(utf8_to_cp1252("a\xFFz"), "a?z");              // not UTF-8 at all
  EXPECT_EQ(utf8_to_cp1252("a\xC3"), "a?");                // cut off in the middle
  EXPECT_EQ(cp1252_to_utf8("a\x81z"), "a?z");              // undefined in the code page
  // The length 3 is given explicitly so that the embedded NUL counts as a byte and is carried
  // through, instead of ending the string.
  EXPECT_EQ(utf8_to_cp1252(std::string("a\0b", 3)), std::string("a\0b", 3));
}

TEST(CodePage, AsciiUpperLeavesOtherLettersAlone) {
  EXPECT_EQ(quendrel::ascii_upper("c:\\Straße\\ä.txt"), "C:\\STRAßE\\ä.TXT");
  EXPECT_TRUE(quendrel::iequals_ascii("PRESET_defs", "preset_DEFS"));
  EXPECT_FALSE(quendrel::iequals_ascii("ä", "Ä"));
}
