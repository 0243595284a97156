#pragma once
// The observable base of the toolkit-free models: a model calls `notifyListeners()` after a
// change that a view shows, and views re-read the model when called. `dispose()` is called
// when the model's owner is done with it; from then on nothing is notified and new listeners
// are ignored. The rules of `Signal` apply (removal during notification, re-entrancy,
// subscriptions that outlive the notifier).

#include <functional>

#include "platform/ui/signal.hpp"
#include "platform/ui/subscription.hpp"

namespace quvo::ui {

class ChangeNotifier {
public:
  ChangeNotifier() = default;
  ChangeNotifier(const ChangeNotifier &) = delete;
  ChangeNotifier &operator=(const ChangeNotifier &) = delete;
  virtual ~ChangeNotifier() = default;

  Subscription addListener(std::function<void()> listener);
  void notifyListeners();
  void dispose();

  [[nodiscard]] bool disposed() const;
  [[nodiscard]] bool hasListeners() const;

private:
  Signal<> changed_;
};

}  // namespace quvo::ui
