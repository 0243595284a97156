/*
 * Pairs a listener's id with a weak link to its list; id 0 means there is nothing to remove.
 */
#include "platform/ui/subscription.hpp"

#include <utility>

namespace quvo::ui {

Subscription::Subscription(std::weak_ptr<detail::ListenerList> list, std::uint64_t id)
    : list_(std::move(list)), id_(id) {}

// Zeroing the source's id keeps its destructor from removing the listener this handle now owns.
Subscription::Subscription(Subscription &&other) noexcept
    : list_(std::move(other.list_)), id_(std::exchange(other.id_, 0)) {}

Subscription &Subscription::operator=(Subscription &&other) noexcept {
  if (this != &other) {
    // Otherwise the old listener would stay registered with no handle to remove it.
    reset();
    list_ = std::move(other.list_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

Subscription::~Subscription() { reset(); }

void Subscription::reset() {
  if (id_ == 0) {
    return;
  }
  if (auto list = list_.lock()) {
    list->removeListener(id_);
  }
  list_.reset();
  id_ = 0;
}

}  // namespace quvo::ui
