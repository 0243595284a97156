/*
 * Forwards each call to one argument-free Signal that holds all the state, so listeners and
 * disposal are not tracked a second time here.
 */
#include "platform/ui/change_notifier.hpp"

#include <utility>

namespace quvo::ui {

Subscription ChangeNotifier::addListener(std::function<void()> listener) {
  return changed_.addListener(std::move(listener));
}

void ChangeNotifier::notifyListeners() { changed_.emit(); }

void ChangeNotifier::dispose() { changed_.dispose(); }

bool ChangeNotifier::disposed() const { return changed_.disposed(); }

bool ChangeNotifier::hasListeners() const { return changed_.hasListeners(); }

}  // namespace quvo::ui
