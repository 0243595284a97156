// Input latency of the desktop host: from an "input" call sent on the application's end of
// the messenger to the X event that a client of the display receives. Pointer moves (to a
// MotionNotify) and key presses (to a KeyPress), 1000 each, on a private Xvfb.

#include <glib.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "host/quvo_host.hpp"
#include "platform/engine/messenger.hpp"
#include "platform/engine/method_channel.hpp"
// clang-format off
#include <X11/Xlib.h>
#include "host/tests/x11_fixture.hpp"
// clang-format on

using namespace quvo;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kEvents = 1000;

struct Figures {
  double p50, p99, max;
};

Figures figures(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  auto at = [&](double q) { return samples[static_cast<std::size_t>(q * (samples.size() - 1))]; };
  return {at(0.50), at(0.99), samples.back()};
}

// Sends one call and spins the loop and the observer until `arrived` says the event came.
double measure(engine::MethodChannel &app, engine::Value args, host::testing::XObserver &observer,
               const std::function<bool(const XEvent &)> &arrived) {
  auto start = Clock::now();
  bool answered = false;
  app.invoke("input", std::move(args), [&](engine::MethodResult) { answered = true; });
  bool seen = false;
  while (!seen || !answered) {
    g_main_context_iteration(nullptr, FALSE);
    while (!seen) {
      auto event = observer.poll();
      if (!event) break;
      if (arrived(*event)) {
        seen = true;
        std::chrono::duration<double, std::milli> ms = Clock::now() - start;
        // Keep spinning until the reply arrives too, but the figure is the event's.
        while (!answered) g_main_context_iteration(nullptr, FALSE);
        return ms.count();
      }
    }
  }
  return 0;
}

}  // namespace

int main() {
  host::testing::PrivateXServer server("1920x1080x24");
  if (!server.running()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  setenv("DISPLAY", server.name().c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("XDG_SESSION_TYPE");
  host::testing::XObserver observer(server.name());
  observer.createWindow(0, 0, 1920, 1080);

  engine::Messenger messenger;
  host::QuvoHost quvoHost(messenger.hostEnd(), nullptr, nullptr);
  engine::MethodChannel app(messenger.appEnd(), host::kChannel);
  bool authorized = false;
  app.invoke("authorize", engine::Value::Map{{"enabled", true}},
             [&](engine::MethodResult r) { authorized = r.isSuccess(); });
  auto deadline = Clock::now() + std::chrono::seconds(5);
  while (!authorized && Clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
  if (!authorized) {
    std::fprintf(stderr, "authorize failed\n");
    return 1;
  }

  std::vector<double> moves, keys;
  for (int i = 0; i < kEvents; ++i) {
    double x = (i % 2 == 0) ? 0.25 : 0.75;
    moves.push_back(measure(
        app, engine::Value::Map{{"action", "pointer"}, {"phase", "move"}, {"x", x}, {"y", 0.5}},
        observer, [](const XEvent &e) { return e.type == MotionNotify; }));
  }
  for (int i = 0; i < kEvents; ++i) {
    bool down = i % 2 == 0;
    keys.push_back(measure(
        app, engine::Value::Map{{"action", "key"}, {"key", "KeyA"}, {"down", down}}, observer,
        [down](const XEvent &e) { return e.type == (down ? KeyPress : KeyRelease); }));
  }
  auto m = figures(moves);
  auto k = figures(keys);
  std::printf("input latency, call to X event (%d events each)\n", kEvents);
  std::printf("  pointer move: p50 %.3f ms  p99 %.3f ms  max %.3f ms\n", m.p50, m.p99, m.max);
  std::printf("  key:          p50 %.3f ms  p99 %.3f ms  max %.3f ms\n", k.p50, k.p99, k.max);
  return 0;
}
