// Remote input latency through a session: from the viewer engine's `send` of an input
// message to the X event a client of the host's display receives. The message crosses the
// "quvo" data channel between two webrtcbin peers on loopback, passes the host engine's
// checks and reaches the real desktop host (QuvoHost) over the host method channel, which
// injects it with XTest on a private Xvfb. Pointer moves (to MotionNotify) and key presses
// (to KeyPress), N each; p50 and p99.

#include <glib-unix.h>
#include <glib.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/api.hpp"
#include "app/core/engine_host_channel.hpp"
#include "app/core/native_host.hpp"
#include "app/session/remote_session.hpp"
#include "host/quvo_host.hpp"
#include "platform/async/ops.hpp"
#include "platform/engine/messenger.hpp"
#include "platform/webrtc/gst_peer_connection.hpp"
#include "server/tests/server_harness.hpp"
// clang-format off
#include <X11/Xlib.h>
#include "host/tests/x11_fixture.hpp"
// clang-format on

namespace {

using nlohmann::json;
using quvo::app::Api;
using quvo::app::NativeHost;
using quvo::app::RemoteSession;
using quvo::async::Millis;
using quvo::async::runUntil;
using quvo::async::runUntilComplete;
using Clock = std::chrono::steady_clock;
namespace webrtc = quvo::webrtc;

std::shared_ptr<RemoteSession> makeSession(Api &api, bool hosting) {
  RemoteSession::Outside outside;
  outside.peerFactory = [](webrtc::Configuration configuration)
      -> quvo::async::Task<webrtc::PeerPtr> {
    configuration.test.localAddresses = {"127.0.0.1"};
    co_return webrtc::GstPeerConnection::create(configuration);
  };
  return RemoteSession::create(api, hosting, {}, std::move(outside));
}

struct Figures {
  double p50, p99, max;
};

Figures figures(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  auto at = [&](double q) { return samples[static_cast<std::size_t>(q * double(samples.size() - 1))]; };
  return {at(0.50), at(0.99), samples.back()};
}

// The observer's events, read whenever its connection has data, so the loop wakes at once.
struct Watch {
  quvo::host::testing::XObserver *observer;
  std::vector<XEvent> pending;
};

gboolean onXReadable(int, GIOCondition, gpointer data) {
  auto *watch = static_cast<Watch *>(data);
  while (auto event = watch->observer->poll()) {
    watch->pending.push_back(*event);
  }
  return G_SOURCE_CONTINUE;
}

// Sends one message and waits for the first event of `type`; the time in milliseconds, or
// none after 5 s.
std::optional<double> measure(RemoteSession &viewer, const json &message, Watch &watch,
                              int type) {
  watch.pending.clear();
  const auto start = Clock::now();
  viewer.send(message);
  std::optional<double> ms;
  runUntil(
      [&] {
        onXReadable(0, G_IO_IN, &watch);
        for (const auto &event : watch.pending) {
          if (event.type == type) {
            ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            return true;
          }
        }
        return false;
      },
      Millis(5000));
  return ms;
}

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

  quvo::host::testing::PrivateXServer xserver("1280x720x24");
  if (!xserver.running()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 2;
  }
  setenv("DISPLAY", xserver.name().c_str(), 1);
  quvo::host::testing::XObserver observer(xserver.name());
  observer.createWindow(0, 0, 1280, 720, true);
  Watch watch{&observer, {}};
  const guint xWatch = g_unix_fd_add(ConnectionNumber(observer.display()), G_IO_IN, onXReadable,
                                     &watch);

  quvo::server::testing::ServerProcess server;
  quvo::server::testing::HttpClient http(server.baseUrl());
  auto user = http.call("POST", "/test/users",
                        json{{"email", "bench@example.com"}, {"password", "correct horse battery"},
                             {"name", "Bench"}, {"verified", true}});
  const std::string token = user.body.value("token", "");
  auto device = http.call("POST", "/api/devices",
                          json{{"name", "Bench computer"}, {"platform", "linux"},
                               {"enrollment", "secret-bench-computer-0001"}},
                          token);
  if (device.status != 200 || !device.body["device"].is_object()) {
    std::fprintf(stderr, "enrolment failed: %s\n", device.raw.c_str());
    return 1;
  }
  const std::string deviceId = device.body["device"].value("id", "");

  quvo::engine::Messenger messenger;
  quvo::host::QuvoHost desktop(messenger.hostEnd(), nullptr, nullptr);
  quvo::app::EngineHostChannel channel(messenger.appEnd());
  NativeHost::setChannel(&channel);
  runUntilComplete(NativeHost::initialize(), Millis(5000));

  Api hostApi(server.baseUrl());
  hostApi.setToken(token);
  Api viewerApi(server.baseUrl());
  auto host = makeSession(hostApi, true);
  auto viewer = makeSession(viewerApi, false);
  runUntilComplete(host->startHost(deviceId));
  runUntil([&] { return host->resumeToken().has_value(); }, Millis(10000));
  runUntilComplete(viewer->join(*host->sessionCode(), *host->passcode(), "Vera"));
  runUntil([&] { return host->status() == "Approval requested"; }, Millis(10000));
  runUntilComplete(host->approve(true));
  runUntil([&] { return host->approved() && viewer->approved(); }, Millis(10000));
  // No source chosen: the capturer and the desktop host both take the first screen.
  RemoteSession::ShareOptions options;
  options.fps = 10;
  runUntilComplete(host->share(options), Millis(20000));
  runUntil([&] { return host->ready() && viewer->ready() && host->verification()->code(); },
           Millis(20000));
  runUntilComplete(host->confirmSharePeer());
  viewer->requestControl();
  runUntil([&] { return host->controlRequestPending(); }, Millis(10000));
  runUntilComplete(host->answerControlRequest(true), Millis(10000));
  if (!runUntil([&] { return viewer->canSendInput(); }, Millis(10000))) {
    std::fprintf(stderr, "control was not granted\n");
    return 1;
  }

  // A few rounds first, so nothing is measured cold.
  std::vector<double> moves, keys;
  int lost = 0;
  for (int i = -20; i < events; ++i) {
    const double x = (i & 1) != 0 ? 0.25 : 0.75;
    auto ms = measure(*viewer, pointerMove(x, 0.5), watch, MotionNotify);
    if (!ms) {
      ++lost;
    } else if (i >= 0) {
      moves.push_back(*ms);
    }
  }
  for (int i = -20; i < events; ++i) {
    auto ms = measure(*viewer, keyMessage("KeyA", true), watch, KeyPress);
    if (!ms) {
      ++lost;
    } else if (i >= 0) {
      keys.push_back(*ms);
    }
    (void)measure(*viewer, keyMessage("KeyA", false), watch, KeyRelease);
  }
  if (moves.empty() || keys.empty()) {
    std::fprintf(stderr, "no events arrived\n");
    return 1;
  }
  const Figures move = figures(moves);
  const Figures key = figures(keys);
  std::printf("viewer send -> X event on the host display, through the data channel on loopback\n");
  std::printf("pointer move -> MotionNotify (%zu): p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
              moves.size(), move.p50, move.p99, move.max);
  std::printf("key press -> KeyPress (%zu): p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", keys.size(),
              key.p50, key.p99, key.max);
  if (lost > 0) {
    std::printf("events that never arrived: %d\n", lost);
  }

  for (auto *session : {&viewer, &host}) {
    std::weak_ptr<RemoteSession> weak = *session;
    (*session)->dispose();
    session->reset();
    runUntil([&] { return weak.expired(); }, Millis(10000));
  }
  NativeHost::setChannel(nullptr);
  g_source_remove(xWatch);
  return 0;
}
