// A library opened on first call: what the stand-ins get when it is there, and
// what they get, without the program ending, when it or a symbol is missing.
#include "base/on_demand_library.h"

#include <zlib.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace orvane {
namespace {

ORVANE_ON_DEMAND_LIBRARY(g_zlib, "libz.so.1");
ORVANE_ON_DEMAND_FUNCTION(g_zlib, zlibVersion);
ORVANE_ON_DEMAND_LIBRARY(g_missing, "liborvane-test-no-such-library.so.7");

TEST(OnDemandLibrary, ResolvesTheLibrarysOwnFunctionOnceForEveryCaller) {
  std::vector<decltype(&zlibVersion)> seen(8);
  std::vector<std::thread> callers;
  for (auto& slot : seen) callers.emplace_back([&slot] { slot = zlibVersion_from_library(); });
  for (auto& t : callers) t.join();
  ASSERT_NE(seen[0], nullptr);
  for (auto f : seen) EXPECT_EQ(f, seen[0]);
  EXPECT_STREQ(seen[0](), ZLIB_VERSION);
  EXPECT_TRUE(g_zlib.opened());
  EXPECT_EQ(g_zlib.optional_symbol("orvane_no_such_symbol"), nullptr);
  EXPECT_EQ(g_zlib.symbol("orvane_no_such_symbol"), nullptr);
}

TEST(OnDemandLibrary, AMissingLibraryGivesNoFunctionsAndOpeningAllGoesOn) {
  open_on_demand_libraries();
  EXPECT_FALSE(g_missing.opened());
  EXPECT_TRUE(g_zlib.opened());
  EXPECT_EQ(g_missing.function<decltype(zlibVersion)>("zlibVersion"), nullptr);
  EXPECT_EQ(g_missing.optional_symbol("zlibVersion"), nullptr);
}

}  // namespace
}  // namespace orvane
