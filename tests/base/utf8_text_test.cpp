#include "base/utf8_text.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(Utf8Text, StrictValidity) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {"日本語\xF0\x9F\x8E\xA4", true},  // astral character
      {"\xC0\xAF", false},               // overlong slash
      {"\xE0\x80\xAF", false},           // overlong, three bytes
      {"\xED\xA0\x80", false},           // surrogate
      {"\xF4\x90\x80\x80", false},       // above U+10FFFF
      {"\xE3\x81", false},               // cut short
      {"\x80", false},                   // lone continuation
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

TEST(Utf8Text, LossyFormReplacesEachMaximalBadRun) {
  EXPECT_EQ(to_lossy_utf8("a\xE3\x81"
                          "b"),
            "a\xEF\xBF\xBD"
            "b");                                                    // one mark for the cut sequence
  EXPECT_EQ(to_lossy_utf8("\xFF\xFE"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // one per bad byte
  EXPECT_EQ(to_lossy_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(to_lossy_utf8("ok 日本"), "ok 日本");
}

}  // namespace
}  // namespace orvane
