#pragma once
// Whether a PulseAudio server (or one speaking its protocol) answers within 2 s. The check
// runs on the GLib main loop through libpulse's GLib integration, so the window keeps
// drawing while it waits; its one answer goes to the callback, and the check frees itself.

#include <functional>

namespace quvo::host {

class AudioServerCheck {
 public:
  static constexpr unsigned kLimitMs = 2000;

  // Starts a check; `done` runs exactly once, on the main loop, never inside this call.
  static void Start(std::function<void(bool reachable)> done);
};

}  // namespace quvo::host
