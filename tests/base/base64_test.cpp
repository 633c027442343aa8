/*
 * Checks that decoding undoes encoding for each tail length, and that the decoder takes only
 * complete, padded text in the standard alphabet.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(Base64, RoundTripsEveryByteAndTail) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  // Lengths 1, 2 and 3 end in "==", "=" and no padding.
  for (std::size_t n : {0u, 1u, 2u, 3u, 4u, 255u, 256u}) {
    auto bytes = all.substr(0, n);
    auto text = base64_encode(bytes);
    EXPECT_EQ(text.size() % 4, 0u);
    EXPECT_EQ(base64_decode(text), bytes) << n;
  }
}

TEST(Base64, DecodeRefusesAnythingButTheStandardForm) {
  for (const char* bad : {"Zg", "Zg=", "Z===", "Zg==Zg==", "Zm9v!", "Zm-v", "Zm_v", "Zm9v\n"}) {
    EXPECT_FALSE(base64_decode(bad)) << bad;
  }
  EXPECT_EQ(base64_decode("Zm8="), "fo");
}

}  // namespace
}  // namespace orvane
