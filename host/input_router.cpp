/*
 * Turns one action from remote input into calls on the back end passed with it. ApplyInput ends a
 * scroll run on anything but a scroll, lets ApplyAction check the fields and send, then flushes.
 * Key and pointer actions record what is down in the held sets, which ReleaseAll later walks to
 * send the matching releases. Scrolls share the last position and its time, so that a run at one
 * spot moves the pointer just once.
 */
#include "host/input_router.hpp"

#include <glib.h>

#include <cmath>
#include <vector>

#include "host/channel_args.hpp"
#include "host/evdev_keys.hpp"
#include "host/host_input.hpp"
#include "host/remote_text.hpp"

namespace quvo::host {

namespace {

// Both ends count as inside. NaN fails both comparisons, so it is refused as a coordinate.
bool inUnit(double v) { return v >= 0.0 && v <= 1.0; }

}  // namespace

InputRouter::InputRouter() : InputRouter([] { return g_get_monotonic_time(); }) {}

InputRouter::InputRouter(MonotonicClock clock) : clock_(std::move(clock)) {}

bool InputRouter::ApplyInput(HostInput *backend, const engine::Value &args) {
  if (backend == nullptr) {
    return false;
  }
  std::string action = TextArg(args, "action");
  if (action != "scroll") {
    // Any other action ends a run of scrolls at one spot, refused or not.
    ResetScroll(backend);
  }
  // Stays true for most refusals too, so a flush does not mean that the action was accepted.
  bool flush = true;
  bool accepted = ApplyAction(*backend, args, flush);
  if (flush) {
    backend->Flush();
  }
  return accepted;
}

bool InputRouter::ApplyAction(HostInput &backend, const engine::Value &args, bool &flush) {
  std::string action = TextArg(args, "action");
  if (action == "key") {
    int code = EvdevKeyCode(TextArg(args, "key"));
    if (code == 0 || !HasArg(args, "down")) {
      return false;
    }
    // Only the boolean true presses; anything else given as "down" releases.
    bool down = BoolArg(args, "down");
    bool delivered = backend.Key(code, down);
    // The set follows the request, not the result: a press reported as undelivered is still
    // recorded, and ReleaseAll will send its release.
    if (down) {
      heldKeys_.insert(code);
    } else {
      heldKeys_.erase(code);
    }
    return delivered;
  }
  if (action == "text") {
    std::vector<std::uint32_t> codePoints;
    if (!QuvoDecodeRemoteText(TextArg(args, "text"), codePoints)) {
      return false;
    }
    return backend.Text(codePoints);
  }
  if (action == "scroll") {
    return ApplyScroll(backend, args);
  }
  if (action == "pointer") {
    std::string phase = TextArg(args, "phase");
    int button = 0;
    if (HasArg(args, "button")) {
      auto number = NumberArg(args, "button");
      if (!number) {
        flush = false;  // nothing was sent
        return false;
      }
      // Fractions are cut towards zero: 2.9 becomes button 2, and -0.5 becomes button 0. Exactly
      // -1 and 3 pass this check but are refused below, before anything moves.
      double truncated = std::trunc(*number);
      if (truncated < -1.0 || truncated > 3.0) {
        return false;
      }
      button = static_cast<int>(truncated);
    }
    auto x = NumberArg(args, "x");
    auto y = NumberArg(args, "y");
    if (!x || !y || !inUnit(*x) || !inUnit(*y) || button < 0 || button > 2) {
      return false;
    }
    if (phase != "move" && phase != "down" && phase != "up") {
      return false;
    }
    // The pointer goes first so that the button acts at the given spot. A failed move returns
    // before the held set changes, so a button recorded as down stays recorded.
    if (!backend.PointerMove(*x, *y)) {
      return false;
    }
    if (phase == "move") {
      return true;
    }
    bool down = phase == "down";
    bool delivered = backend.PointerButton(button, down);
    if (down) {
      heldButtons_.insert(button);
    } else {
      heldButtons_.erase(button);
    }
    return delivered;
  }
  return false;
}

bool InputRouter::ApplyScroll(HostInput &backend, const engine::Value &args) {
  auto dy = NumberArg(args, "delta");
  if (!dy) {
    return false;
  }
  double dx = 0;
  if (HasArg(args, "deltaX")) {
    auto given = NumberArg(args, "deltaX");
    if (!given) {
      return false;
    }
    dx = *given;
  }
  if (std::fabs(dx) > kMaxScrollDelta || std::fabs(*dy) > kMaxScrollDelta) {
    return false;
  }
  const engine::Value *smoothArg = args.find("smooth");
  if (smoothArg != nullptr && !smoothArg->isBool()) {
    return false;
  }
  bool hasX = HasArg(args, "x");
  bool hasY = HasArg(args, "y");
  if (hasX || hasY) {
    auto x = NumberArg(args, "x");
    auto y = NumberArg(args, "y");
    if (!x || !y || !inUnit(*x) || !inUnit(*y)) {
      return false;
    }
    std::int64_t now = clock_();
    // Zero means that no run is open. A scroll placed at 1,000,000 is continued by one at
    // 1,300,000, exactly 300,000 later; the window then counts from there, so 1,600,001 at the
    // same spot places the pointer anew.
    if (lastMoveTime_ != 0 && now - lastMoveTime_ <= kScrollPlacementUs && *x == lastX_ &&
        *y == lastY_) {
      // Still the same continuous scroll: keep the pointer and the wheel remainder.
      lastMoveTime_ = now;
    } else {
      if (!backend.PointerMove(*x, *y)) {
        return false;
      }
      backend.ResetScroll();
      lastX_ = *x;
      lastY_ = *y;
      lastMoveTime_ = now;
    }
  } else if (lastMoveTime_ != 0) {
    // The first scroll without a position ends a placed run and drops its remainder; later ones
    // skip this branch, so their remainders can add up.
    lastMoveTime_ = 0;
    backend.ResetScroll();
  }
  bool smooth = smoothArg != nullptr && smoothArg->asBool();
  return backend.Scroll(dx, *dy, smooth);
}

void InputRouter::ResetScroll(HostInput *backend) {
  lastMoveTime_ = 0;
  if (backend != nullptr) {
    backend->ResetScroll();
  }
}

void InputRouter::ReleaseAll(HostInput *backend) {
  // Goes up even without a back end, so a caller that kept an earlier value can tell that a
  // release came in between.
  ++generation_;
  lastMoveTime_ = 0;
  if (backend != nullptr) {
    backend->ResetScroll();
    for (int code : heldKeys_) {
      (void)backend->Key(code, false);
    }
    for (int button : heldButtons_) {
      (void)backend->PointerButton(button, false);
    }
    backend->Flush();
  }
  heldKeys_.clear();
  heldButtons_.clear();
}

void InputRouter::Forget() {
  heldKeys_.clear();
  heldButtons_.clear();
}

}  // namespace quvo::host
