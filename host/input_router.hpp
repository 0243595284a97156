#pragma once
// The remote-input state of the desktop host: validates each "input" action field by field,
// hands it to the active back end, remembers the keys and buttons that remote input holds
// down, and releases all of them at once when control is taken away. QuvoHost keeps one
// and passes the back end that is active at the time of each call.

#include <cstdint>
#include <functional>
#include <set>

#include "platform/engine/value.hpp"

namespace quvo::host {

class HostInput;

class InputRouter {
 public:
  // Two scroll actions at one spot closer than this keep the pointer and the wheel remainder.
  static constexpr std::int64_t kScrollPlacementUs = 300'000;
  static constexpr double kMaxScrollDelta = 1200;

  using MonotonicClock = std::function<std::int64_t()>;  // microseconds
  // Default clock: g_get_monotonic_time.
  InputRouter();
  explicit InputRouter(MonotonicClock clock);

  // Validates and applies one action; false means refused. `backend` may be null.
  bool ApplyInput(HostInput *backend, const engine::Value &args);
  bool ApplyScroll(HostInput &backend, const engine::Value &args);
  void ResetScroll(HostInput *backend);
  // Releases every held key and button through `backend` (when there is one) and forgets them.
  void ReleaseAll(HostInput *backend);

  std::uint64_t generation() const { return generation_; }
  const std::set<int> &heldKeys() const { return heldKeys_; }
  const std::set<int> &heldButtons() const { return heldButtons_; }
  std::int64_t lastMoveTime() const { return lastMoveTime_; }
  // Forgets held input without sending anything (the host's final tear-down).
  void Forget();

 private:
  bool ApplyAction(HostInput &backend, const engine::Value &args, bool &flush);

  MonotonicClock clock_;
  std::uint64_t generation_ = 0;
  std::int64_t lastMoveTime_ = 0;
  double lastX_ = 0;
  double lastY_ = 0;
  std::set<int> heldKeys_;
  std::set<int> heldButtons_;
};

}  // namespace quvo::host
