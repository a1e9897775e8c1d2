#include "http/blocking_calls.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using http::BlockingCalls;
using http::kBlockingThreads;
using http::run_blocking;

// Runs the context until `done` holds or five seconds have passed; returns whether it holds.
template <class Done>
bool run_until(asio::io_context& context, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    context.run_one_for(10ms);
  }
  return done();
}

// Calls that wait until the test opens the gate, as calls on a hung file system do.
class Gate {
 public:
  Gate() : opened_(promise_.get_future().share()) {}
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;
  ~Gate() { open(); }

  void open() {
    if (!open_) {
      open_ = true;
      promise_.set_value();
    }
  }
  // A call that waits at the gate, then counts itself and returns `value`.
  auto call(int value) {
    return [this, value] {
      waiting_.fetch_add(1);
      opened_.wait();
      returned_.fetch_add(1);
      return value;
    };
  }
  [[nodiscard]] int waiting() const { return waiting_.load(); }
  [[nodiscard]] int returned() const { return returned_.load(); }

 private:
  std::promise<void> promise_;
  std::shared_future<void> opened_;
  bool open_ = false;
  std::atomic<int> waiting_{0};
  std::atomic<int> returned_{0};
};

asio::awaitable<void> await_value(auto call, std::optional<int>& outcome) {
  outcome = co_await run_blocking(std::move(call));
}

TEST(BlockingCallsTest, ACallRunsOffTheWorkerWhichResumesWithItsOutcome) {
  asio::io_context context(1);
  std::thread::id call_thread;
  std::thread::id resumed_on;
  int outcome = 0;
  asio::co_spawn(
      context,
      [&]() -> asio::awaitable<void> {
        outcome = co_await run_blocking([&call_thread] {
          call_thread = std::this_thread::get_id();
          return 42;
        });
        resumed_on = std::this_thread::get_id();
      },
      asio::detached);
  // The call keeps the context's work: run() returns only once the coroutine has finished.
  context.run();
  EXPECT_EQ(outcome, 42);
  EXPECT_NE(call_thread, std::this_thread::get_id());
  EXPECT_EQ(resumed_on, std::this_thread::get_id());
}

TEST(BlockingCallsTest, TheWorkerServesOthersWhileEveryThreadWaits) {
  asio::io_context context(1);
  Gate gate;
  std::vector<std::optional<int>> outcomes(kBlockingThreads + 2);
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    asio::co_spawn(context, await_value(gate.call(static_cast<int>(i)), outcomes[i]),
                   asio::detached);
  }
  BlockingCalls& calls = asio::use_service<BlockingCalls>(context);
  // Every coroutine has made its call, and the threads have taken as many as they can: the
  // threads can reach the gate before the worker has run the last coroutines.
  ASSERT_TRUE(run_until(context, [&] {
    return gate.waiting() == int{kBlockingThreads} && calls.calls_pending() == outcomes.size();
  }));
  // The threads stay bounded: the calls beyond them wait for a free one.
  EXPECT_EQ(calls.threads(), kBlockingThreads);
  EXPECT_EQ(gate.waiting(), int{kBlockingThreads});

  bool served = false;
  asio::post(context, [&served] { served = true; });
  EXPECT_TRUE(run_until(context, [&] { return served; }));
  EXPECT_EQ(gate.returned(), 0);

  gate.open();
  ASSERT_TRUE(run_until(context, [&] {
    for (const auto& outcome : outcomes) {
      if (!outcome) {
        return false;
      }
    }
    return true;
  }));
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    EXPECT_EQ(outcomes[i], static_cast<int>(i));
  }
  EXPECT_EQ(calls.calls_pending(), 0U);
}

TEST(BlockingCallsTest, AnExceptionOfTheCallIsThrownInTheCoroutine) {
  asio::io_context context(1);
  std::optional<std::string> caught;
  asio::co_spawn(
      context,
      [&]() -> asio::awaitable<void> {
        try {
          co_await run_blocking([]() -> int { throw std::runtime_error("file system gone"); });
        } catch (const std::runtime_error& failure) {
          caught = failure.what();
        }
      },
      asio::detached);
  context.run();
  EXPECT_EQ(caught, "file system gone");
}

TEST(BlockingCallsTest, ACallNobodyAwaitsIsMade) {
  asio::io_context context(1);
  std::promise<std::thread::id> made;
  http::run_blocking_detached(context.get_executor(),
                              [&made] { made.set_value(std::this_thread::get_id()); });
  auto made_on = made.get_future();
  ASSERT_EQ(made_on.wait_for(5s), std::future_status::ready);
  EXPECT_NE(made_on.get(), std::this_thread::get_id());
}

// Counts whether the coroutine that holds it has been destroyed.
struct FrameProbe {
  explicit FrameProbe(std::atomic<int>& ended) : ended_(ended) {}
  FrameProbe(const FrameProbe&) = delete;
  FrameProbe& operator=(const FrameProbe&) = delete;
  ~FrameProbe() { ended_.fetch_add(1); }
  std::atomic<int>& ended_;
};

TEST(BlockingCallsTest, EndingTheWorkerDropsQueuedCallsAndWaitsForThoseUnderWay) {
  std::atomic<int> frames_ended{0};
  std::atomic<int> queued_calls_made{0};
  Gate gate;
  std::thread opener;
  {
    asio::io_context context(1);
    for (std::size_t i = 0; i < kBlockingThreads; ++i) {
      asio::co_spawn(
          context,
          [&, call = gate.call(0)]() -> asio::awaitable<void> {
            const FrameProbe probe(frames_ended);
            co_await run_blocking(call);
          },
          asio::detached);
    }
    asio::co_spawn(
        context,
        [&]() -> asio::awaitable<void> {
          const FrameProbe probe(frames_ended);
          co_await run_blocking([&queued_calls_made] { return queued_calls_made.fetch_add(1); });
        },
        asio::detached);
    // The queued call too: the threads can reach the gate before the worker has run its
    // coroutine.
    const BlockingCalls& calls = asio::use_service<BlockingCalls>(context);
    if (!run_until(context, [&] {
          return gate.waiting() == int{kBlockingThreads} &&
                 calls.calls_pending() == kBlockingThreads + 1;
        })) {
      gate.open();  // ending the context waits for the calls at the gate
      FAIL() << "the calls did not all start";
    }
    context.stop();
    // The calls under way return a little later; ending the context waits for them.
    opener = std::thread([&gate] {
      std::this_thread::sleep_for(100ms);
      gate.open();
    });
  }
  opener.join();
  EXPECT_EQ(gate.returned(), int{kBlockingThreads});
  EXPECT_EQ(queued_calls_made.load(), 0);
  EXPECT_EQ(frames_ended.load(), int{kBlockingThreads} + 1);
}

}  // namespace
