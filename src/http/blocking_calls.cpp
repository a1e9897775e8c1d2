#include "http/blocking_calls.hpp"

#include <asio/execution/context.hpp>
#include <asio/query.hpp>
#include <system_error>

#include "http/host/host.hpp"

namespace http {

asio::execution_context::id BlockingCalls::id;

void BlockingJob::complete(std::unique_ptr<BlockingJob> job) {
  BlockingJob& finished = *job;
  finished.post_completion(std::move(job));
}

BlockingCalls::BlockingCalls(asio::execution_context& context)
    : asio::execution_context::service(context) {}

BlockingCalls::~BlockingCalls() { stop_threads(); }

BlockingCalls& BlockingCalls::of(const asio::any_io_executor& executor) {
  return asio::use_service<BlockingCalls>(asio::query(executor, asio::execution::context));
}

void BlockingCalls::submit(std::unique_ptr<BlockingJob> job) {
  {
    std::unique_lock lock(mutex_);
    if (!stopping_) {
      queue_.push_back(std::move(job));
      if (queue_.size() > free_threads_ && threads_.size() < kBlockingThreads) {
        try {
          threads_.emplace_back([this] { serve_calls(); });
          ++free_threads_;
        } catch (const std::system_error&) {
          // The host has no thread left: the threads there are take the call in turn.
        }
      }
      if (!threads_.empty()) {
        lock.unlock();
        work_arrived_.notify_one();
        return;
      }
      job = std::move(queue_.back());
      queue_.pop_back();
    }
  }
  // No thread to make the call on: none could be started, or the worker is ending (a connection
  // ended by the shutdown closing its file). It is made here, as it was before there were any.
  job->run();
  BlockingJob::complete(std::move(job));
}

void BlockingCalls::serve_calls() {
  host::let_worker_keep_its_core();
  std::unique_lock lock(mutex_);
  for (;;) {
    work_arrived_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) {
      return;  // the calls still queued are dropped on the worker, with their connections
    }
    std::unique_ptr<BlockingJob> job = std::move(queue_.front());
    queue_.pop_front();
    --free_threads_;
    ++running_;
    lock.unlock();
    job->run();
    // The call counts as done before the connection can resume, so that what the connection
    // then sees of the pending calls no longer holds it.
    lock.lock();
    --running_;
    ++free_threads_;
    lock.unlock();
    BlockingJob::complete(std::move(job));
    lock.lock();
  }
}

void BlockingCalls::shutdown() {
  std::deque<std::unique_ptr<BlockingJob>> dropped;
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(queue_);
  }
  // Dropping a call not yet begun ends the connection awaiting it, here on the worker's thread.
  dropped.clear();
  stop_threads();
}

void BlockingCalls::stop_threads() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_arrived_.notify_all();
  // A call under way uses its connection's buffers and descriptors until it returns, so the
  // connection cannot end before it: this waits for the file system to answer.
  for (std::thread& thread : threads_) {
    if (thread.joinable()) {
      thread.join();
    }
  }
}

std::size_t BlockingCalls::threads() const {
  const std::lock_guard lock(mutex_);
  return threads_.size();
}

std::size_t BlockingCalls::calls_pending() const {
  const std::lock_guard lock(mutex_);
  return running_ + queue_.size();
}

}  // namespace http
