#pragma once
// The asynchronous task run time: an Asio io_context served by a few threads
// (network sessions, timers, the post-recording job, downloads) and a
// separate blocking pool for work that sleeps or waits on files and devices,
// so it never stalls a thread that a live session needs.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/executor_work_guard.hpp>

#include <thread>
#include <utility>
#include <vector>

namespace orvane {

class TaskRuntime {
 public:
  explicit TaskRuntime(unsigned io_threads = 2, unsigned blocking_threads = 4);
  ~TaskRuntime();  // stops and joins
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  boost::asio::io_context& io() { return io_; }
  boost::asio::any_io_executor executor() { return io_.get_executor(); }
  boost::asio::thread_pool& blocking_pool() { return blocking_; }

  template <class F>
  void spawn(F&& task) {
    boost::asio::post(io_, std::forward<F>(task));
  }
  template <class F>
  void spawn_blocking(F&& task) {
    boost::asio::post(blocking_, std::forward<F>(task));
  }

  // Ends every thread; pending work is dropped. Safe to call twice.
  void stop();

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  boost::asio::thread_pool blocking_;
  std::vector<std::thread> io_threads_;
  bool stopped_ = false;
};

}  // namespace orvane
