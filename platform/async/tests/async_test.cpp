/*
 * Exercises the coroutine and timer helpers, mostly on a virtual clock. A typical case spawns a
 * coroutine, which runs inside `spawn` until its first real wait, then moves the clock or
 * completes a Completer and checks what the coroutine wrote through its references. Spawned
 * coroutines that wait take their state as parameters, not captures: parameters are copied into
 * the coroutine frame, while the lambda itself is gone once the spawning statement ends. The long
 * backlog case and the last one run the real main loop under a time limit.
 */
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "platform/async/call_keeping.hpp"
#include "platform/async/ops.hpp"
#include "platform/async/task.hpp"
#include "platform/async/timers.hpp"

using namespace quvo::async;
using namespace std::chrono_literals;

namespace {

Task<int> immediate(int v) { co_return v; }

Task<int> failing(std::string why) {
  throw std::runtime_error(why);
  // Never reached, but it makes this function a coroutine; without it the exception would leave
  // the call itself instead of the `co_await`.
  co_return 0;
}

Task<int> afterSleep(Timers &timers, Millis d, int v) {
  co_await sleep(timers, d);
  co_return v;
}

}  // namespace

TEST(Task, ValuesAndFailuresTravelThroughAwait) {
  std::vector<std::string> seen;
  // Capturing by reference works here because neither inner task waits for an outside event, so
  // the coroutine ends before `spawn` returns and before the lambda is destroyed.
  spawn([&]() -> Task<void> {
    seen.push_back(std::to_string(co_await immediate(7)));
    try {
      co_await failing("boom");
    } catch (const std::runtime_error &e) {
      seen.push_back(e.what());
    }
  }());
  EXPECT_EQ(seen, (std::vector<std::string>{"7", "boom"}));
}

TEST(Task, UnstartedTaskRunsNothing) {
  bool ran = false;
  {
    auto t = [&]() -> Task<void> {
      ran = true;
      co_return;
    }();
  }
  EXPECT_FALSE(ran);
}

// The holder of a coroutine lambda goes while its task waits: the task still finishes with
// the lambda's own captures (built with the sanitizers, reading them after the holder went
// would be a use after free).
TEST(CallKeeping, CapturesOutliveTheirHolder) {
  Completer<void> gate;
  // The captured string is 64 characters, too long for the usual in-object storage of
  // `std::string`, so its text sits on the heap and is freed with the lambda that owns it.
  auto holder = std::make_unique<std::function<Task<std::string>(int)>>(
      [name = std::string(64, 'n'), gate](int n) mutable -> Task<std::string> {
        co_await gate;
        co_return name.substr(0, std::size_t(n));
      });
  std::optional<std::string> result;
  spawn([](Task<std::string> task, std::optional<std::string> &out) -> Task<void> {
    out = co_await std::move(task);
  }(callKeeping(*holder, 3), result));
  holder.reset();
  EXPECT_FALSE(result);
  // Resumes the waiting coroutine inside this call, so the first 3 of the 64 characters are there
  // on the next line.
  gate.complete();
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, "nnn");
}

TEST(Completer, FirstCompletionWinsAndResumesWaiter) {
  Completer<std::string> c;
  std::string got;
  spawn([](Completer<std::string> c, std::string &got) -> Task<void> { got = co_await c; }(c, got));
  EXPECT_TRUE(got.empty());
  EXPECT_TRUE(c.complete("first"));
  // `got` was already set inside the first `complete`; the shared state is now done, so a second
  // value and a late failure are both refused.
  EXPECT_FALSE(c.complete("second"));
  EXPECT_FALSE(c.fail(std::runtime_error("late")));
  EXPECT_EQ(got, "first");
}

TEST(FakeTimers, RunInDueOrderAndCancel) {
  FakeTimers t;
  std::vector<int> order;
  Timer a = t.after(30ms, [&] { order.push_back(30); });
  Timer b = t.after(10ms, [&] { order.push_back(10); });
  Timer c = t.after(10ms, [&] { order.push_back(11); });
  Timer d = t.after(20ms, [&] { order.push_back(20); });
  d.cancel();
  EXPECT_FALSE(d.active());
  // `b` and `c` are both due at 10 ms and run in the order they were armed; `a`, armed first, is
  // due at 30 ms and still waits at 29.
  t.advance(29ms);
  EXPECT_EQ(order, (std::vector<int>{10, 11}));
  EXPECT_TRUE(a.active());
  t.advance(1ms);
  EXPECT_EQ(order, (std::vector<int>{10, 11, 30}));
  EXPECT_FALSE(a.active());
  EXPECT_EQ(t.now(), 30ms);
}

TEST(FakeTimers, PeriodicTimerAndDestroyedHandle) {
  FakeTimers t;
  int ticks = 0;
  {
    Timer p = t.every(20s, [&] { ++ticks; });
    // The due times are 20, 40, 60, 80 and 100 s; a timer due exactly at the end of the advance
    // still runs, which makes 5.
    t.advance(100s);
    EXPECT_EQ(ticks, 5);
  }
  t.advance(100s);
  EXPECT_EQ(ticks, 5) << "a destroyed handle stops its timer";
}

TEST(FakeTimers, TimerArmedByCallbackRunsWithinSameAdvance) {
  FakeTimers t;
  std::vector<Millis> at;
  // Kept outside the callback because a Timer cancels when destroyed; as a local of the callback,
  // the second timer would never fire.
  Timer second;
  Timer first = t.after(5ms, [&] {
    at.push_back(t.now());
    second = t.after(5ms, [&] { at.push_back(t.now()); });
  });
  t.advance(20ms);
  EXPECT_EQ(at, (std::vector<Millis>{5ms, 10ms}));
}

TEST(Sleep, VirtualTimeAndCancellation) {
  FakeTimers t;
  int done = 0;
  spawn([](Timers &t, int &done) -> Task<void> {
    co_await sleep(t, 30s);
    done = 1;
  }(t, done));
  t.advance(29999ms);
  EXPECT_EQ(done, 0);
  t.advance(1ms);
  EXPECT_EQ(done, 1);

  CancelToken cancel;
  std::optional<bool> full;
  spawn([](Timers &t, CancelToken c, std::optional<bool> &full) -> Task<void> {
    full = co_await sleep(t, 10s, c);
  }(t, cancel, full));
  t.advance(5s);
  // Reaches the coroutine's copy of the token and ends the sleep without moving the clock; `false`
  // tells that it was cut short.
  cancel.cancel();
  ASSERT_TRUE(full.has_value());
  EXPECT_FALSE(*full);
  EXPECT_EQ(t.pending(), 0u) << "the cancelled sleep leaves no timer behind";
}

TEST(WaitAtMost, AnswerInTimeLateAnswerAndFailure) {
  struct Case {
    const char *name;
    Millis work;
    bool fails;
    std::optional<int> expected;
    bool expectThrow;
  };
  const Case cases[] = {
      {"in time", 100ms, false, 5, false},
      {"too late", 2000ms, false, std::nullopt, false},
      {"failure before the limit", 100ms, true, std::nullopt, true},
      {"failure after the limit is dropped", 3000ms, true, std::nullopt, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    FakeTimers t;
    std::optional<int> got;
    bool threw = false, finished = false;
    spawn([](Timers &t, const Case &c, std::optional<int> &got, bool &threw, bool &finished) -> Task<void> {
      auto work = [](Timers &t, Millis d, bool fails) -> Task<int> {
        co_await sleep(t, d);
        if (fails) {
          throw std::runtime_error("work failed");
        }
        co_return 5;
      };
      try {
        got = co_await waitAtMost(t, 1000ms, work(t, c.work, c.fails));
      } catch (const std::runtime_error &) {
        threw = true;
      }
      finished = true;
    }(t, c, got, threw, finished));
    // Runs past the 1000 ms limit and past the slowest work at 3000 ms, so a late answer or
    // failure has its chance to disturb the outcome.
    t.advance(5000ms);
    EXPECT_TRUE(finished);
    EXPECT_EQ(threw, c.expectThrow);
    EXPECT_EQ(got, c.expected);
  }
}

TEST(WhenAll, WaitsForEveryTaskThenReportsFirstFailure) {
  FakeTimers t;
  std::vector<int> values;
  spawn([](Timers &t, std::vector<int> &values) -> Task<void> {
    std::vector<Task<int>> tasks;
    tasks.push_back(afterSleep(t, 30ms, 3));
    tasks.push_back(afterSleep(t, 10ms, 1));
    tasks.push_back(immediate(0));
    // The tasks finish in the order 0, 1, 3, so the expected 3, 1, 0 cannot come from completion
    // order.
    values = co_await whenAll(std::move(tasks));
  }(t, values));
  t.advance(30ms);
  EXPECT_EQ(values, (std::vector<int>{3, 1, 0})) << "results keep the order of the tasks";

  std::string error;
  bool slowFinished = false;
  spawn([](Timers &t, std::string &error, bool &slowFinished) -> Task<void> {
    std::vector<Task<void>> tasks;
    tasks.push_back([](Timers &t, bool &f) -> Task<void> {
      co_await sleep(t, 50ms);
      f = true;
    }(t, slowFinished));
    tasks.push_back([]() -> Task<void> {
      throw std::runtime_error("first");
      co_return;
    }());
    tasks.push_back([](Timers &t) -> Task<void> {
      co_await sleep(t, 10ms);
      throw std::runtime_error("second");
    }(t));
    try {
      co_await whenAll(std::move(tasks));
    } catch (const std::runtime_error &e) {
      error = e.what();
    }
  }(t, error, slowFinished));
  // Within these 20 ms both failures have occurred, at once and after 10 ms, but the slow task
  // needs 50; the next advance brings the total to 60.
  t.advance(20ms);
  EXPECT_TRUE(error.empty()) << "still waiting for the slow task";
  t.advance(40ms);
  EXPECT_TRUE(slowFinished);
  EXPECT_EQ(error, "first");
}

// A long backlog of steps that finish without waiting runs in order and does not grow the
// stack with it (a compiler that does not make the coroutine hand-over a tail call, as at -O0
// or with the sanitizers, would otherwise nest one more frame per step).
TEST(SerialChain, LongBacklogOfQuickStepsKeepsOrderAndAFlatStack) {
  FakeTimers t;
  SerialChain chain;
  // Holds the first step open so that the quick steps pile up behind it before any of them runs.
  Completer<void> gate;
  std::vector<int> order;
  (void)chain.add([gate]() -> Task<void> { co_await gate; });
  constexpr int kSteps = 50000;
  for (int i = 0; i < kSteps; ++i) {
    (void)chain.add([&order, i]() -> Task<void> {
      order.push_back(i);
      co_return;
    });
  }
  gate.complete();
  ASSERT_TRUE(runUntil([&] { return chain.pending() == 0; }, Millis(20000)));
  ASSERT_EQ(order.size(), std::size_t(kSteps));
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
}

TEST(SerialChain, KeepsOrderWhenAStepFails) {
  FakeTimers t;
  SerialChain chain;
  std::vector<std::string> log;
  std::string failure;
  auto step = [&](std::string name, Millis d, bool fail) {
    // The step's captures live in this lambda, not in the coroutine frame, so the chain has to
    // keep the lambda alive until the step ends.
    return [&t, &log, name, d, fail]() -> Task<void> {
      log.push_back(name + ":start");
      co_await sleep(t, d);
      log.push_back(name + ":end");
      if (fail) {
        throw std::runtime_error(name + " failed");
      }
    };
  };
  spawn(chain.add(step("a", 30ms, false)));
  spawn([](Task<void> t, std::string &failure) -> Task<void> {
    try {
      co_await std::move(t);
    } catch (const std::runtime_error &e) {
      failure = e.what();
    }
  }(chain.add(step("b", 10ms, true)), failure));
  (void)chain.add(step("c", 5ms, false));  // dropped awaitable: the step still runs
  EXPECT_EQ(chain.pending(), 3u);
  // The steps take 30 + 10 + 5 = 45 ms one after another; each later sleep is armed during this
  // advance and falls inside its 100 ms.
  t.advance(100ms);
  EXPECT_EQ(log, (std::vector<std::string>{"a:start", "a:end", "b:start", "b:end", "c:start", "c:end"}));
  EXPECT_EQ(failure, "b failed");
  EXPECT_EQ(chain.pending(), 0u);
}

TEST(MainLoop, SystemTimersPostAndRunUntilComplete) {
  EXPECT_TRUE(onMainThread());
  int v = runUntilComplete(afterSleep(systemTimers(), 20ms, 9), 5000ms);
  EXPECT_EQ(v, 9);

  std::vector<int> order;
  std::thread worker([&] {
    for (int i = 0; i < 5; ++i) {
      postToMain([&order, i] { order.push_back(i); });
    }
  });
  worker.join();
  EXPECT_TRUE(runUntil([&] { return order.size() == 5; }, 5000ms));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));

  int ticks = 0;
  // The callback cancels its own handle through a reference; it first runs from the loop, after
  // `every` has been assigned. The third tick must be the last.
  Timer every = systemTimers().every(5ms, [&] {
    if (++ticks == 3) {
      every.cancel();
    }
  });
  EXPECT_TRUE(runUntil([&] { return ticks >= 3; }, 5000ms));
  EXPECT_FALSE(every.active());

  // The sleep needs 5000 ms but only 50 ms are allowed, so the wait gives up by throwing.
  EXPECT_THROW(runUntilComplete(sleep(systemTimers(), 5000ms), 50ms), std::runtime_error);
}
