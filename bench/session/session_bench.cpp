// Session set-up and screen sharing through quvo-server with two engines in one process.
//
// Set-up: from the viewer's `join` to its first decoded frame, with the host answering at
// once (approval, screen choice and code confirmation take no human time here).
// Sharing: a moving 1920x1080 picture on the shared display; frames shown per second on the
// viewer and process CPU per frame, with the CPU of the drawing itself measured alone first
// and taken off.

#include <gst/gst.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/core/api.hpp"
#include "app/core/native_host.hpp"
#include "app/core/testing/fake_host_channel.hpp"
#include "app/session/remote_session.hpp"
#include "platform/async/ops.hpp"
#include "platform/webrtc/gst_peer_connection.hpp"
#include "platform/webrtc/gst_support.hpp"
#include "server/tests/server_harness.hpp"

namespace {

using nlohmann::json;
using quvo::app::Api;
using quvo::app::NativeHost;
using quvo::app::RemoteSession;
using quvo::async::Millis;
using quvo::async::runUntil;
using quvo::async::runUntilComplete;
namespace webrtc = quvo::webrtc;

double processCpu() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double nowSeconds() { return double(g_get_monotonic_time()) / 1e6; }

void idle(int ms) { runUntil([] { return false; }, Millis(ms)); }

std::shared_ptr<RemoteSession> makeSession(Api &api, bool hosting) {
  RemoteSession::Outside outside;
  outside.peerFactory = [](webrtc::Configuration configuration)
      -> quvo::async::Task<webrtc::PeerPtr> {
    configuration.test.localAddresses = {"127.0.0.1"};
    co_return webrtc::GstPeerConnection::create(configuration);
  };
  return RemoteSession::create(api, hosting, {}, std::move(outside));
}

struct Pair {
  std::shared_ptr<RemoteSession> host, viewer;
  double setupMs = -1;
};

// One session from `join` to the first frame; the host says yes to everything at once.
Pair openSession(quvo::server::testing::HttpClient &http, const std::string &base,
                 const std::string &token, const std::string &deviceId, Api &hostApi,
                 Api &viewerApi) {
  (void)http;
  (void)token;
  Pair pair;
  pair.host = makeSession(hostApi, true);
  runUntilComplete(pair.host->startHost(deviceId));
  runUntil([&] { return pair.host->resumeToken().has_value(); }, Millis(10000));
  auto sources = runUntilComplete(pair.host->screens());
  if (sources.empty()) {
    return pair;
  }
  pair.viewer = makeSession(viewerApi, false);
  const double start = nowSeconds();
  runUntilComplete(pair.viewer->join(*pair.host->sessionCode(), *pair.host->passcode(), "Vera"));
  runUntil([&] { return pair.host->status() == "Approval requested"; }, Millis(10000));
  runUntilComplete(pair.host->approve(true));
  runUntil([&] { return pair.host->approved(); }, Millis(10000));
  RemoteSession::ShareOptions options;
  options.source = sources[0];
  runUntilComplete(pair.host->share(options), Millis(20000));
  runUntil([&] { return pair.host->ready() && pair.host->verification()->code(); },
           Millis(20000));
  runUntilComplete(pair.host->confirmSharePeer());
  if (runUntil([&] { return pair.viewer->renderer()->framesShown() > 0; }, Millis(20000))) {
    pair.setupMs = (nowSeconds() - start) * 1000;
  }
  (void)base;
  return pair;
}

void close(Pair &pair) {
  for (auto *session : {&pair.viewer, &pair.host}) {
    if (*session) {
      std::weak_ptr<RemoteSession> weak = *session;
      (*session)->dispose();
      session->reset();
      runUntil([&] { return weak.expired(); }, Millis(10000));
    }
  }
}

}  // namespace

int main(int argc, char **argv) {
  int runs = 3, seconds = 10;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atoi(argv[i + 1]);
  }
  if (std::getenv("DISPLAY") == nullptr) {
    std::fprintf(stderr, "session_bench needs an X display to share (DISPLAY)\n");
    return 2;
  }
  g_log_set_handler("quvo-session", G_LOG_LEVEL_MESSAGE, [](const gchar *, GLogLevelFlags,
                                                           const gchar *, gpointer) {}, nullptr);
  g_log_set_handler("quvo-webrtc", G_LOG_LEVEL_MESSAGE, [](const gchar *, GLogLevelFlags,
                                                          const gchar *, gpointer) {}, nullptr);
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

  quvo::app::testing::FakeHostChannel host;
  NativeHost::setChannel(&host);
  host.answer("audioServer", true);
  host.answer("capabilities", quvo::engine::ValueMap{{"control", true}, {"text", true}});
  host.answer("selectDisplay", true);
  host.answer("permissions", quvo::engine::ValueMap{});
  host.answer("release");
  host.allowUnscripted();

  Api hostApi(server.baseUrl());
  hostApi.setToken(token);
  Api viewerApi(server.baseUrl());

  // Set-up times; the first run also warms up GStreamer's plug-in registry.
  std::vector<double> setups;
  for (int i = 0; i < runs + 1; ++i) {
    Pair pair = openSession(http, server.baseUrl(), token, deviceId, hostApi, viewerApi);
    if (pair.setupMs < 0) {
      std::fprintf(stderr, "run %d: no frame\n", i);
      return 1;
    }
    if (i > 0) {
      setups.push_back(pair.setupMs);
    }
    std::printf("set-up run %d: %.0f ms%s\n", i, pair.setupMs, i == 0 ? " (cold, not counted)" : "");
    close(pair);
  }
  std::sort(setups.begin(), setups.end());
  std::printf("set-up join -> first decoded frame: median %.0f ms, best %.0f ms, worst %.0f ms\n",
              setups[setups.size() / 2], setups.front(), setups.back());

  // A moving picture on the shared display, drawn by a window of our own.
  quvo::webrtc::ensureGstreamer();
  GstElement *painter = gst_parse_launch(
      "videotestsrc is-live=true pattern=smpte horizontal-speed=8 ! "
      "video/x-raw,width=1920,height=1080,framerate=30/1 ! videoconvert ! ximagesink sync=false",
      nullptr);
  gst_element_set_state(painter, GST_STATE_PLAYING);
  idle(1000);
  double cpu0 = processCpu();
  double t0 = nowSeconds();
  idle(3000);
  const double painterCores = (processCpu() - cpu0) / (nowSeconds() - t0);

  Pair pair = openSession(http, server.baseUrl(), token, deviceId, hostApi, viewerApi);
  if (pair.setupMs < 0) {
    std::fprintf(stderr, "sharing: no frame\n");
    return 1;
  }
  idle(3000);  // encoder and rate control settle
  const auto shown0 = pair.viewer->renderer()->framesShown();
  const int width = pair.viewer->renderer()->videoWidth();
  const int height = pair.viewer->renderer()->videoHeight();
  cpu0 = processCpu();
  t0 = nowSeconds();
  idle(seconds * 1000);
  const double elapsed = nowSeconds() - t0;
  const double cores = (processCpu() - cpu0) / elapsed;
  const double frames = double(pair.viewer->renderer()->framesShown() - shown0);
  const double fps = frames / elapsed;
  const double sessionCores = std::max(0.0, cores - painterCores);
  std::printf("sharing %dx%d for %.1f s: %.1f frames/s shown on the viewer\n", width, height,
              elapsed, fps);
  std::printf("CPU: %.2f cores in all, %.2f for the drawing alone, %.2f for both engines "
              "(%.1f ms CPU per frame)\n",
              cores, painterCores, sessionCores, fps > 0 ? sessionCores * 1000 / fps : 0.0);
  std::printf("quality in force: %s\n", pair.host->effectiveQuality().c_str());
  close(pair);
  gst_element_set_state(painter, GST_STATE_NULL);
  gst_object_unref(painter);
  NativeHost::setChannel(nullptr);
  return 0;
}
