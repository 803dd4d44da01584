#include "trellis/tasks.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>

#include "trellis/fatal.h"

namespace trellis {

ThreadPool::ThreadPool(std::string name, unsigned threads) : name_(std::move(name)) {
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) {
    try {
      threads_.emplace_back([this] { run(); });
    } catch (const std::system_error& error) {
      fatal("failed to spawn thread", system_error_text(error.code().value()));
    }
    // Thread names are at most 15 bytes; the pool's name tells them apart
    // in a debugger.
    pthread_setname_np(threads_.back().native_handle(), name_.substr(0, 15).c_str());
  }
}

ThreadPool::~ThreadPool() {
  std::deque<std::move_only_function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(jobs_);
  }
  wake_.notify_all();
  dropped.clear();
  for (auto& thread : threads_) thread.join();
}

bool ThreadPool::submit(std::move_only_function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
  return true;
}

void ThreadPool::run() {
  for (;;) {
    std::move_only_function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // A job owns its own error handling; one that still throws must not take
    // the pool thread, and with it every later job, down.
    try {
      job();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "trellis: a %s job failed: %s\n", name_.c_str(), error.what());
    } catch (...) {
      std::fprintf(stderr, "trellis: a %s job failed\n", name_.c_str());
    }
  }
}

namespace {
unsigned pool_size(unsigned at_least) {
  return std::max(at_least, std::thread::hardware_concurrency());
}
}  // namespace

ThreadPool& task_pool() {
  static ThreadPool pool("trellis-task", pool_size(2));
  return pool;
}

ThreadPool& blocking_pool() {
  static ThreadPool pool("trellis-blocking", pool_size(4));
  return pool;
}

}  // namespace trellis
