// The task runtime: a pool for task commands and a pool for blocking work
// (network, secret store, file locks). Both start on first use. Blocking work
// is awaited by the task that started it; work that throws, or that is lost
// because its pool went away, comes back as a TaskError, never as a hang.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "trellis/gui.h"

namespace trellis {

class ThreadPool {
 public:
  ThreadPool(std::string name, unsigned threads);
  ~ThreadPool();  // drops queued jobs, then joins the threads
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // False when the pool is shutting down; the job is then dropped.
  bool submit(std::move_only_function<void()> job);

 private:
  void run();
  std::string name_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::move_only_function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// The runtime's two pools, each started on its first use.
ThreadPool& task_pool();
ThreadPool& blocking_pool();

enum class TaskFailure {
  Failed,  // the work threw
  Lost,    // the work was dropped before it ran to its end
};

struct TaskError {
  TaskFailure kind;
  std::string what;
};

// The pending result of one piece of blocking work.
template <class T>
class BlockingTask {
 public:
  explicit BlockingTask(std::future<T> future) : future_(std::move(future)) {}

  // Blocks until the work has ended. Call it from a task: on the GUI thread
  // it ends the process, since every window would stall until the work ends.
  std::expected<T, TaskError> await() {
    detail::refuse_to_wait_on_gui_thread(
        "trellis: BlockingTask::await() waits for the blocking pool; on the GUI thread it "
        "would stall every window, so GUI-thread code hands the work to a task instead");
    try {
      if constexpr (std::is_void_v<T>) {
        future_.get();
        return {};
      } else {
        return future_.get();
      }
    } catch (const std::future_error& error) {
      return std::unexpected(TaskError{TaskFailure::Lost, error.what()});
    } catch (const std::exception& error) {
      return std::unexpected(TaskError{TaskFailure::Failed, error.what()});
    } catch (...) {
      return std::unexpected(TaskError{TaskFailure::Failed, "unknown exception"});
    }
  }

 private:
  std::future<T> future_;
};

// Runs `work` on the blocking pool.
template <class F>
auto spawn_blocking(F work) -> BlockingTask<std::invoke_result_t<F&>> {
  using T = std::invoke_result_t<F&>;
  std::promise<T> promise;
  auto future = promise.get_future();
  blocking_pool().submit([promise = std::move(promise), work = std::move(work)]() mutable {
    try {
      if constexpr (std::is_void_v<T>) {
        work();
        promise.set_value();
      } else {
        promise.set_value(work());
      }
    } catch (...) {
      promise.set_exception(std::current_exception());
    }
  });
  // A refused job is destroyed with its promise, which then reads as Lost.
  return BlockingTask<T>(std::move(future));
}

}  // namespace trellis
