// Remote input latency through a session: from the viewer engine's `send` of an input
// message to the X event a client of the host's display receives. The message crosses the
// "quvo" data channel between two webrtcbin peers on loopback, passes the host engine's
// checks and reaches the real desktop host (QuvoHost) over the host method channel, which
// injects it with XTest on a private Xvfb. Pointer moves (to MotionNotify) and key presses
// (to KeyPress), N each; p50 and p99.

#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/session/remote_session.hpp"
#include "bench/input/live_input_session.hpp"

namespace {

using nlohmann::json;
using quvo::app::RemoteSession;
using quvo::bench::HostEvent;

json pointerMove(double x, double y) {
  return json{{"type", "input"}, {"action", "pointer"}, {"x", x}, {"y", y}, {"phase", "move"}};
}

json keyMessage(const char *key, bool down) {
  return json{{"type", "input"}, {"action", "key"}, {"key", key}, {"down", down}};
}

}  // namespace

int main(int argc, char **argv) {
  int events = 1000;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--events") == 0) events = std::max(1, std::atoi(argv[i + 1]));
  }
  g_log_set_handler("quvo-session", G_LOG_LEVEL_MESSAGE, [](const gchar *, GLogLevelFlags,
                                                           const gchar *, gpointer) {}, nullptr);

  auto live = quvo::bench::LiveInputSession::start();
  if (!live) {
    return 1;
  }
  RemoteSession &viewer = *live->viewer();

  // A few rounds first, so nothing is measured cold.
  std::vector<double> moves, keys;
  int lost = 0;
  for (int i = -20; i < events; ++i) {
    const double x = (i & 1) != 0 ? 0.25 : 0.75;
    auto arrival = live->measure([&] { viewer.send(pointerMove(x, 0.5)); }, HostEvent::PointerMoved);
    if (!arrival) {
      ++lost;
    } else if (i >= 0) {
      moves.push_back(arrival->ms);
    }
  }
  for (int i = -20; i < events; ++i) {
    auto arrival =
        live->measure([&] { viewer.send(keyMessage("KeyA", true)); }, HostEvent::KeyDown);
    if (!arrival) {
      ++lost;
    } else if (i >= 0) {
      keys.push_back(arrival->ms);
    }
    (void)live->measure([&] { viewer.send(keyMessage("KeyA", false)); }, HostEvent::KeyUp);
  }
  if (moves.empty() || keys.empty()) {
    std::fprintf(stderr, "no events arrived\n");
    return 1;
  }
  const auto move = quvo::bench::figures(moves);
  const auto key = quvo::bench::figures(keys);
  std::printf("viewer send -> X event on the host display, through the data channel on loopback\n");
  std::printf("pointer move -> MotionNotify (%zu): p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
              moves.size(), move.p50, move.p99, move.max);
  std::printf("key press -> KeyPress (%zu): p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", keys.size(),
              key.p50, key.p99, key.max);
  if (lost > 0) {
    std::printf("events that never arrived: %d\n", lost);
  }
  return 0;
}
