/*
 * Pins down trimming, blankness, the first nonblank line and the collapsing of runs in UTF-8 text,
 * where white space includes multi-byte characters such as U+3000.
 */
#include "base/unicode_text.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(UnicodeText, TrimsEveryWhiteSpaceCharacter) {
  const std::string all =
      "\t\n\v\f\r \xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x81\xE2\x80\x82\xE2\x80\x83"
      "\xE2\x80\x84\xE2\x80\x85\xE2\x80\x86\xE2\x80\x87\xE2\x80\x88\xE2\x80\x89\xE2\x80\x8A"
      "\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80";
  // Only the outer runs go; the one between the two letters stays.
  EXPECT_EQ(trim(all + "あ" + all + "い" + all), "あ" + all + "い");
  EXPECT_TRUE(is_blank(all));
  EXPECT_TRUE(is_blank(""));
  EXPECT_FALSE(is_blank(all + "x"));
}

TEST(UnicodeText, KeepsNonSpaceLookAlikes) {
  // U+200B (zero width space) and U+FEFF are not White_Space; neither is a
  // lone lead byte or the Japanese full stop.
  for (std::string_view text : {"\xE2\x80\x8B", "\xEF\xBB\xBF", "\xE3\x80\x82", "\xC2"}) {
    EXPECT_EQ(trim(text), text);
    EXPECT_FALSE(is_blank(text));
  }
}

TEST(UnicodeText, FirstNonblankLine) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> want;
  };
  // The line found comes back trimmed: the third row skips two blank lines and gives "abc". Text
  // of blank lines alone gives nullopt, not an empty view.
  const Case cases[] = {
      {"", std::nullopt},
      {"  \n\r\n \t \n", std::nullopt},
      {"\n  \r\n abc \n", "abc"},
      {" x ", "x"},
      {"first\nsecond", "first"},
      {"\xE3\x80\x80\n\xE3\x80\x80"
       "v1.9\r\n",
       "v1.9"},
  };
  for (const auto& c : cases) EXPECT_EQ(first_nonblank_line(c.text), c.want) << c.text;
}

TEST(UnicodeText, CollapsesRuns) {
  // The literal is split because the hex escape would otherwise take in the "c".
  EXPECT_EQ(collapse_white_space("a \n\t b\xE3\x80\x80\xE3\x80\x80"
                                 "c"),
            "a b c");
  // Collapsing does not trim, so blank input leaves one space.
  EXPECT_EQ(collapse_white_space("  "), " ");
}

}  // namespace
}  // namespace orvane
