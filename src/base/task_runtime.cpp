/*
 * Starts the threads that serve the io_context, and halts both pools before joining either.
 */
#include "base/task_runtime.h"

namespace orvane {

TaskRuntime::TaskRuntime(unsigned io_threads, unsigned blocking_threads)
    : work_(boost::asio::make_work_guard(io_)), blocking_(blocking_threads) {
  // The guard in work_ already exists, so run() does not return for want of work.
  for (unsigned i = 0; i < io_threads; ++i) io_threads_.emplace_back([this] { io_.run(); });
}

TaskRuntime::~TaskRuntime() { stop(); }

void TaskRuntime::stop() {
  if (stopped_) return;
  stopped_ = true;
  work_.reset();
  io_.stop();
  blocking_.stop();
  for (auto& t : io_threads_) t.join();
  blocking_.join();
}

}  // namespace orvane
