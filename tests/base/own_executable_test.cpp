#include "base/own_executable.h"

#include <cerrno>

#include <gtest/gtest.h>

#include "base/regular_file.h"

namespace orvane {
namespace {

TEST(OwnExecutable, NamesTheRunningProgramsFile) {
  auto self = own_executable_path();
  ASSERT_TRUE(self);
  EXPECT_TRUE(self->is_absolute()) << *self;
  EXPECT_TRUE(is_existing_file(*self)) << *self;
  // The name this test program was started by, as the system passed it.
  EXPECT_EQ(self->filename(), std::filesystem::path(program_invocation_short_name).filename());
}

}  // namespace
}  // namespace orvane
