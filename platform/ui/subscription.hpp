#pragma once
// The handle a listener gets when it subscribes to a `Signal` or a `ChangeNotifier`. Its
// destructor unsubscribes, so a view that dies is never called again. It may outlive the
// notifier: the notifier's listener list is shared with the handles through a weak pointer,
// and a handle whose notifier is gone does nothing.

#include <cstdint>
#include <memory>

namespace quvo::ui {

namespace detail {

// What a `Subscription` needs of a listener list, whatever the listeners' arguments.
class ListenerList {
public:
  virtual ~ListenerList() = default;
  virtual void removeListener(std::uint64_t id) = 0;
};

}  // namespace detail

class [[nodiscard]] Subscription {
public:
  Subscription() = default;
  Subscription(std::weak_ptr<detail::ListenerList> list, std::uint64_t id);
  Subscription(Subscription &&other) noexcept;
  Subscription &operator=(Subscription &&other) noexcept;
  Subscription(const Subscription &) = delete;
  Subscription &operator=(const Subscription &) = delete;
  ~Subscription();

  // Stops the listener now; harmless when already stopped or when the notifier is gone.
  void reset();
  // False once reset or moved from. (A notifier that was disposed or destroyed has dropped
  // the listener even while this is true.)
  [[nodiscard]] bool active() const { return id_ != 0; }

private:
  std::weak_ptr<detail::ListenerList> list_;
  std::uint64_t id_ = 0;
};

}  // namespace quvo::ui
