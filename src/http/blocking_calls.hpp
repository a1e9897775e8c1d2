#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/execution_context.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace http {

// The most threads of blocking calls one worker starts. A file system that holds every one of
// them holds only the connections that asked it for something: the others need no such thread.
inline constexpr std::size_t kBlockingThreads = 4;

// One call handed to a blocking thread: `run` there, then `complete`, which hands the outcome
// back to the worker.
class BlockingJob {
 public:
  BlockingJob() = default;
  BlockingJob(const BlockingJob&) = delete;
  BlockingJob& operator=(const BlockingJob&) = delete;
  virtual ~BlockingJob() = default;
  virtual void run() noexcept = 0;
  // On the blocking thread, after `run`: posts the awaiting connection's resumption to its
  // executor, or drops the job of a call nobody awaits. The job is gone from here on.
  static void complete(std::unique_ptr<BlockingJob> job);

 private:
  virtual void post_completion(std::unique_ptr<BlockingJob> self) = 0;
};

// The threads on which one worker makes the file calls that may wait for their file system, so
// that only the connection making such a call waits while the worker serves the others; the
// connection resumes on its worker when the call returns. The threads are started by the worker
// as the first calls need them, and so share what the worker's thread has: its descriptor table
// and its confinement. They are never ended while the worker runs: there are no time-outs, and
// an idle thread costs only its stack.
//
// One service per execution context (the worker's io_context). When the context shuts down,
// calls not yet begun are dropped with the connections awaiting them, and the calls under way
// are waited for, since they use their connection's buffers and descriptors until they return.
class BlockingCalls final : public asio::execution_context::service {
 public:
  using key_type = BlockingCalls;
  static asio::execution_context::id id;  // NOLINT: the name Asio looks for

  explicit BlockingCalls(asio::execution_context& context);
  BlockingCalls(const BlockingCalls&) = delete;
  BlockingCalls& operator=(const BlockingCalls&) = delete;
  ~BlockingCalls() override;

  // The service of the context that runs `executor`.
  static BlockingCalls& of(const asio::any_io_executor& executor);

  // Queues the job for the next free thread, starting a thread when none is free and fewer than
  // kBlockingThreads run. Where no thread can be started at all, the job runs here and now.
  void submit(std::unique_ptr<BlockingJob> job);

  // Threads started so far, and calls under way or waiting for a thread (tests).
  [[nodiscard]] std::size_t threads() const;
  [[nodiscard]] std::size_t calls_pending() const;

 private:
  void shutdown() override;
  void serve_calls();
  void stop_threads();

  mutable std::mutex mutex_;
  std::condition_variable work_arrived_;
  std::deque<std::unique_ptr<BlockingJob>> queue_;
  std::vector<std::thread> threads_;
  std::size_t free_threads_ = 0;  // started and not making a call
  std::size_t running_ = 0;       // calls under way
  bool stopping_ = false;
};

namespace detail {

// A call whose outcome an awaiting connection takes: resumes it on its own executor.
template <class Call, class Handler>
class AwaitedJob final : public BlockingJob {
 public:
  using Result = std::invoke_result_t<Call&>;

  AwaitedJob(Call call, Handler handler, const asio::any_io_executor& executor)
      : call_(std::move(call)),
        handler_(std::move(handler)),
        work_(asio::prefer(executor, asio::execution::outstanding_work.tracked)) {}

  void run() noexcept override {
    try {
      result_.emplace(call_());
    } catch (...) {
      failure_ = std::current_exception();
    }
  }

 private:
  void post_completion(std::unique_ptr<BlockingJob> self) override {
    const auto executor = asio::get_associated_executor(handler_, work_);
    asio::post(executor, [job = std::move(self), this]() mutable {
      const std::unique_ptr<BlockingJob> finished = std::move(job);
      std::move(handler_)(failure_, std::move(result_));
    });
  }

  Call call_;
  Handler handler_;
  // Keeps the worker's context running until the connection has resumed.
  asio::any_io_executor work_;
  std::optional<Result> result_;
  std::exception_ptr failure_;
};

// A call nobody waits for: its outcome is dropped on the blocking thread.
template <class Call>
class DetachedJob final : public BlockingJob {
 public:
  explicit DetachedJob(Call call) : call_(std::move(call)) {}
  void run() noexcept override {
    try {
      call_();
    } catch (...) {  // NOLINT(bugprone-empty-catch): nobody is there to tell
    }
  }

 private:
  void post_completion(std::unique_ptr<BlockingJob> /*self*/) override {}

  Call call_;
};

}  // namespace detail

// Makes `call` on a blocking thread of the worker that runs the calling coroutine, which waits
// for it alone and resumes on its worker with the call's outcome (an exception the call throws
// is thrown here). The call may use what the coroutine's frame holds: the frame outlives it.
template <class Call>
asio::awaitable<std::invoke_result_t<Call&>> run_blocking(Call call) {
  using Result = std::invoke_result_t<Call&>;
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  BlockingCalls& calls = BlockingCalls::of(executor);
  std::optional<Result> outcome =
      co_await asio::async_initiate<decltype(asio::use_awaitable),
                                    void(std::exception_ptr, std::optional<Result>)>(
          [&calls, &executor](auto handler, Call held_call) {
            calls.submit(std::make_unique<detail::AwaitedJob<Call, decltype(handler)>>(
                std::move(held_call), std::move(handler), executor));
          },
          asio::use_awaitable, std::move(call));
  co_return std::move(*outcome);
}

// Makes `call` on a blocking thread of the worker that runs `executor`, without waiting for it:
// for closing a file whose file system may make the close wait.
template <class Call>
void run_blocking_detached(const asio::any_io_executor& executor, Call call) {
  BlockingCalls::of(executor).submit(std::make_unique<detail::DetachedJob<Call>>(std::move(call)));
}

}  // namespace http
