#pragma once
// A whole remote-control session for the input latency benchmarks: quvo-server, a hosting and
// a viewing engine session whose webrtcbin peers meet on loopback, and the real desktop host
// (QuvoHost, in this process) on a private Xvfb, the host's screen shared and the viewer
// granted control. An X client of that display sees what the desktop host injects.
//
// The desktop host and the screen capturer open the display named by DISPLAY, which `start`
// points at the private Xvfb: a caller with a toolkit of its own opens its display first.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quvo::app {
class RemoteSession;
}

namespace quvo::bench {

struct Figures {
  double p50 = 0;
  double p99 = 0;
  double max = 0;
};

// Percentiles of the samples (which must not be empty).
[[nodiscard]] Figures figures(std::vector<double> samples);

// The X events the measurements wait for on the host's display.
enum class HostEvent { PointerMoved, ButtonDown, ButtonUp, KeyDown, KeyUp };

// One event that arrived: the time since just before the action, and where it landed in the
// observing window (x, y) with its button or key code.
struct Arrival {
  double ms = 0;
  int x = 0;
  int y = 0;
  unsigned detail = 0;
};

class LiveInputSession {
 public:
  // The host's screen size.
  static constexpr int kWidth = 1280;
  static constexpr int kHeight = 720;

  // Brings the session up to the viewer holding control; none (the failing step told on
  // stderr) when a step fails.
  static std::unique_ptr<LiveInputSession> start();
  ~LiveInputSession();
  LiveInputSession(const LiveInputSession &) = delete;
  LiveInputSession &operator=(const LiveInputSession &) = delete;

  [[nodiscard]] const std::shared_ptr<quvo::app::RemoteSession> &viewer() const;
  [[nodiscard]] const std::shared_ptr<quvo::app::RemoteSession> &host() const;

  // Forgets the events seen so far, runs `act` and waits for the first event of `type` on the
  // host's display; none after 5 s.
  std::optional<Arrival> measure(const std::function<void()> &act, HostEvent type);

  struct Parts;

 private:
  explicit LiveInputSession(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
};

}  // namespace quvo::bench
