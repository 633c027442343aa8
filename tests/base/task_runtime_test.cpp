/*
 * Checks that spawned tasks and blocking work run on different threads, the former not on the
 * caller's.
 */
#include "base/task_runtime.h"

#include <gtest/gtest.h>

#include <future>

namespace orvane {
namespace {

TEST(TaskRuntime, RunsTasksAndBlockingWorkOnTheirOwnThreads) {
  TaskRuntime runtime(1, 1);
  std::promise<std::thread::id> io_id, blocking_id;
  runtime.spawn([&] { io_id.set_value(std::this_thread::get_id()); });
  runtime.spawn_blocking([&] { blocking_id.set_value(std::this_thread::get_id()); });
  auto a = io_id.get_future().get();
  auto b = blocking_id.get_future().get();
  EXPECT_NE(a, b);
  EXPECT_NE(a, std::this_thread::get_id());
  runtime.stop();
  // Repeated on purpose: stopping a stopped runtime must also return.
  runtime.stop();
}

}  // namespace
}  // namespace orvane
