/*
 * Checks the rules of `ChangeNotifier` and `Signal` by letting listeners record their calls in
 * local variables and comparing those with the expected sequence. The harder cases act from inside
 * a running round: a listener removes itself or others, adds one, disposes or destroys the
 * notifier, notifies again or throws. Others check that handles and notifiers may die in either
 * order.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/ui/change_notifier.hpp"
#include "platform/ui/signal.hpp"

namespace quvo::ui {
namespace {

TEST(ChangeNotifier, NotifiesEveryListenerInOrderUntilUnsubscribed) {
  ChangeNotifier notifier;
  std::vector<int> calls;
  Subscription a = notifier.addListener([&] { calls.push_back(1); });
  Subscription b = notifier.addListener([&] { calls.push_back(2); });
  notifier.notifyListeners();
  EXPECT_EQ(calls, (std::vector<int>{1, 2}));

  // With the first listener gone, the second round adds a single 2.
  a.reset();
  notifier.notifyListeners();
  EXPECT_EQ(calls, (std::vector<int>{1, 2, 2}));
  {
    // `moved` takes the listener over from `b`, so the round in this block adds the third 2.
    // Leaving the block unsubscribes it, and the round after that adds nothing.
    Subscription moved = std::move(b);
    EXPECT_FALSE(b.active());  // NOLINT(bugprone-use-after-move): moved-from state is defined
    notifier.notifyListeners();
  }
  notifier.notifyListeners();
  EXPECT_EQ(calls, (std::vector<int>{1, 2, 2, 2}));
  EXPECT_FALSE(notifier.hasListeners());
}

TEST(ChangeNotifier, MoveAssignmentDropsTheOldListener) {
  ChangeNotifier notifier;
  int first = 0;
  int second = 0;
  Subscription sub = notifier.addListener([&] { ++first; });
  // The new listener is registered before the assignment drops the old one, so both exist for a
  // moment; only the second is left when the round starts.
  sub = notifier.addListener([&] { ++second; });
  notifier.notifyListeners();
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
}

TEST(ChangeNotifier, ListenerRemovedDuringNotificationIsNotCalled) {
  // Each case: which listeners the first one removes while it runs.
  struct Case {
    const char *name;
    std::vector<int> removedByFirst;
    std::vector<int> expectedCalls;
  };
  // In "later one" the first listener drops number 2 before its turn, leaving 0 and 1. In "itself"
  // the removal comes when 0 is already recorded, so all three numbers appear. In "all" the two
  // later listeners are gone before they are reached.
  const Case cases[] = {
      {"later one", {2}, {0, 1}},
      {"itself", {0}, {0, 1, 2}},
      {"all", {0, 1, 2}, {0}},
      {"none", {}, {0, 1, 2}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ChangeNotifier notifier;
    std::vector<int> calls;
    // The three empty handles exist up front because `removeSome` indexes them; each is filled
    // below before the round starts.
    std::vector<Subscription> subs(3);
    auto removeSome = [&] {
      calls.push_back(0);
      for (int i : c.removedByFirst) {
        subs[static_cast<std::size_t>(i)].reset();
      }
    };
    // The first listener owns captured state, which must survive removing itself mid-call.
    auto owned = std::make_shared<int>(0);
    subs[0] = notifier.addListener([removeSome, owned] {
      removeSome();
      ++*owned;
    });
    subs[1] = notifier.addListener([&] { calls.push_back(1); });
    subs[2] = notifier.addListener([&] { calls.push_back(2); });
    notifier.notifyListeners();
    EXPECT_EQ(calls, c.expectedCalls);
  }
}

TEST(ChangeNotifier, ListenerAddedDuringNotificationWaitsForTheNextRound) {
  ChangeNotifier notifier;
  int added = 0;
  std::vector<Subscription> subs;
  subs.push_back(notifier.addListener([&] {
    subs.push_back(notifier.addListener([&] { ++added; }));  // may reallocate `subs`
  }));
  notifier.notifyListeners();
  EXPECT_EQ(added, 0);
  // This round calls the listener added in the first one. The outer listener runs again too and
  // adds another, which has to wait in turn, hence 1 and not 2.
  notifier.notifyListeners();
  EXPECT_EQ(added, 1);
}

TEST(ChangeNotifier, DisposeStopsNotifyingEvenMidRound) {
  ChangeNotifier notifier;
  int later = 0;
  Subscription first = notifier.addListener([&] { notifier.dispose(); });
  Subscription second = notifier.addListener([&] { ++later; });
  notifier.notifyListeners();
  EXPECT_EQ(later, 0);
  EXPECT_TRUE(notifier.disposed());

  // A disposed notifier stores nothing and hands back an inactive handle, so `later` stays 0 in
  // the round below.
  Subscription ignored = notifier.addListener([&] { ++later; });
  notifier.notifyListeners();
  EXPECT_EQ(later, 0);
  EXPECT_FALSE(ignored.active());
  EXPECT_FALSE(notifier.hasListeners());
  first.reset();  // harmless after dispose
}

TEST(ChangeNotifier, DisposeReleasesWhatListenersCaptured) {
  ChangeNotifier notifier;
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> watch = held;
  Subscription sub = notifier.addListener([held] {});
  // From here the stored listener holds the only strong reference. `sub` stays subscribed to the
  // end of the test, so it is `dispose` that must release the capture, not an unsubscription.
  held.reset();
  EXPECT_FALSE(watch.expired());
  notifier.dispose();
  EXPECT_TRUE(watch.expired());
}

TEST(ChangeNotifier, SubscriptionMayOutliveTheNotifier) {
  Subscription sub;
  {
    ChangeNotifier notifier;
    sub = notifier.addListener([] {});
    EXPECT_TRUE(sub.active());
  }
  sub.reset();  // must neither crash nor touch freed memory (run under ASan to be sure)
  // The first half ends the handle with an explicit `reset`, this one through the destructor.
  // `later` is declared outside the block so that it dies last.
  Subscription later;
  {
    auto notifier = std::make_unique<ChangeNotifier>();
    later = notifier->addListener([] {});
  }
  // `later` is destroyed after its notifier here.
}

TEST(ChangeNotifier, ListenerMayDestroyTheNotifier) {
  auto notifier = std::make_unique<ChangeNotifier>();
  int after = 0;
  // The listener destroys the notifier while the notifier is still calling it. The round has to
  // end without reaching `second`, and both handles are destroyed later with no notifier left.
  Subscription first = notifier->addListener([&] { notifier.reset(); });
  Subscription second = notifier->addListener([&] { ++after; });
  notifier->notifyListeners();
  EXPECT_EQ(notifier, nullptr);
  EXPECT_EQ(after, 0) << "listeners of a destroyed notifier must not be called";
}

TEST(ChangeNotifier, ReentrantNotificationFollowsTheSameRules) {
  ChangeNotifier notifier;
  std::vector<std::string> calls;
  int depth = 0;
  // Declared before `a` so the first listener can capture it, but filled afterwards, which keeps
  // the calling order a, then b.
  Subscription b;
  Subscription a = notifier.addListener([&] {
    calls.push_back("a" + std::to_string(depth));
    if (depth == 0) {
      ++depth;
      // The outer round has recorded a0; the nested one, at depth 1, adds a1 and b1.
      notifier.notifyListeners();  // b still listens in the nested round
      --depth;
      b.reset();                   // so the outer round skips it
    }
  });
  b = notifier.addListener([&] { calls.push_back("b" + std::to_string(depth)); });
  notifier.notifyListeners();
  EXPECT_EQ(calls, (std::vector<std::string>{"a0", "a1", "b1"}));
  // `b` is gone by now, so both the outer and the nested round reach only `a`, adding a0 and a1.
  // The repeated `b.reset()` does nothing.
  notifier.notifyListeners();
  EXPECT_EQ(calls, (std::vector<std::string>{"a0", "a1", "b1", "a0", "a1"}));
}

TEST(ChangeNotifier, ThrowingListenerLeavesTheNotifierUsable) {
  ChangeNotifier notifier;
  bool fail = true;
  int calls = 0;
  Subscription a = notifier.addListener([&] {
    if (fail) {
      throw std::runtime_error("boom");
    }
  });
  Subscription b = notifier.addListener([&] { ++calls; });
  // The exception ends the round before `b` is reached. Had `b` been called here, the final count
  // would be 2 instead of 1.
  EXPECT_THROW(notifier.notifyListeners(), std::runtime_error);
  fail = false;
  a.reset();  // removed outside any round: really gone
  notifier.notifyListeners();
  EXPECT_EQ(calls, 1);
}

TEST(Signal, PassesArgumentsToEachListener) {
  Signal<const std::string &, int> peersChanged;
  std::vector<std::string> seen;
  Subscription a =
      peersChanged.addListener([&](const std::string &p, int n) { seen.push_back(p + std::to_string(n)); });
  Subscription b = peersChanged.addListener([&](const std::string &p, int) { seen.push_back(p); });
  // The literal travels through `emit` as a character array, and each listener call builds its own
  // string from it. The later call with `host` passes an existing string by reference.
  peersChanged.emit("viewer", 2);
  EXPECT_EQ(seen, (std::vector<std::string>{"viewer2", "viewer"}));
  a.reset();
  std::string host = "host";
  peersChanged.emit(host, 1);
  EXPECT_EQ(seen, (std::vector<std::string>{"viewer2", "viewer", "host"}));
}

TEST(Signal, EmptyListenerIsRefusedAndSignalsAreIndependent) {
  Signal<int> stateChanged;
  Signal<int> other;
  // A null listener becomes an empty function, which the list refuses with id 0, so the handle is
  // inactive.
  Subscription none = stateChanged.addListener(nullptr);
  EXPECT_FALSE(none.active());
  std::optional<int> got;
  Subscription s = stateChanged.addListener([&](int v) { got = v; });
  other.emit(5);
  EXPECT_FALSE(got.has_value());
  stateChanged.emit(3);
  EXPECT_EQ(got, 3);
}

}  // namespace
}  // namespace quvo::ui
