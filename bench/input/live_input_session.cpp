/*
 * Builds a whole remote-control session step by step and then times single input actions against
 * the X events they cause. Each stage of the start-up is waited for on the main loop before the
 * next begins, since later steps use what earlier ones produce: the display, the device id, the
 * session code, the approval. Everything built is held in one heap-allocated Parts, which the X
 * connection's watch also points to. X events reach its pending list both from that watch and from
 * direct reads during a measurement, which searches the list for the wanted type. Teardown ends
 * the sessions first, while what they use still exists.
 */
#include "bench/input/live_input_session.hpp"

#include <glib-unix.h>
#include <glib.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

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

namespace quvo::bench {

using nlohmann::json;
using quvo::app::Api;
using quvo::app::NativeHost;
using quvo::app::RemoteSession;
using quvo::async::Millis;
using quvo::async::runUntil;
using quvo::async::runUntilComplete;
using Clock = std::chrono::steady_clock;
namespace webrtc = quvo::webrtc;

// Members are destroyed in reverse order, so this order is a dependency order: the sessions go
// before their Apis, the channel and desktop host before the messenger, and the observer before
// its X server.
struct LiveInputSession::Parts {
  std::unique_ptr<quvo::host::testing::PrivateXServer> xserver;
  std::unique_ptr<quvo::host::testing::XObserver> observer;
  std::unique_ptr<quvo::server::testing::ServerProcess> server;
  quvo::engine::Messenger messenger;
  std::unique_ptr<quvo::host::QuvoHost> desktop;
  std::unique_ptr<quvo::app::EngineHostChannel> channel;
  std::unique_ptr<Api> hostApi;
  std::unique_ptr<Api> viewerApi;
  std::shared_ptr<RemoteSession> host;
  std::shared_ptr<RemoteSession> viewer;
  // The observer's events, read whenever its connection has data, so the loop wakes at once.
  std::vector<XEvent> pending;
  // 0 means no watch was added; GLib source ids are greater than zero.
  guint xWatch = 0;

  // Drains the observer completely. It only appends, so the watch and a measurement can both call
  // it without losing what the other has read.
  void readEvents() {
    while (auto event = observer->poll()) {
      pending.push_back(*event);
    }
  }
};

namespace {

// Both sides get the same peer factory, which binds the peers to loopback. It captures nothing,
// and the configuration is a by-value parameter kept in the coroutine's frame, so the change stays
// within one peer.
std::shared_ptr<RemoteSession> makeSession(Api &api, bool hosting) {
  RemoteSession::Outside outside;
  outside.peerFactory = [](webrtc::Configuration configuration)
      -> quvo::async::Task<webrtc::PeerPtr> {
    configuration.test.localAddresses = {"127.0.0.1"};
    co_return webrtc::GstPeerConnection::create(configuration);
  };
  return RemoteSession::create(api, hosting, {}, std::move(outside));
}

gboolean onXReadable(int, GIOCondition, gpointer data) {
  static_cast<LiveInputSession::Parts *>(data)->readEvents();
  return G_SOURCE_CONTINUE;
}

int xTypeOf(HostEvent type) {
  switch (type) {
    case HostEvent::PointerMoved:
      return MotionNotify;
    case HostEvent::ButtonDown:
      return ButtonPress;
    case HostEvent::ButtonUp:
      return ButtonRelease;
    case HostEvent::KeyDown:
      return KeyPress;
    case HostEvent::KeyUp:
      return KeyRelease;
  }
  // Reached only for a value outside the enumerators. X event types start at 2, so 0 matches no
  // event.
  return 0;
}

// XEvent is a union, so the type decides which member may be read. A motion has no button or key,
// and its detail stays 0.
Arrival arrivalOf(const XEvent &event, double ms) {
  Arrival arrival;
  arrival.ms = ms;
  switch (event.type) {
    case MotionNotify:
      arrival.x = event.xmotion.x;
      arrival.y = event.xmotion.y;
      break;
    case ButtonPress:
    case ButtonRelease:
      arrival.x = event.xbutton.x;
      arrival.y = event.xbutton.y;
      arrival.detail = event.xbutton.button;
      break;
    case KeyPress:
    case KeyRelease:
      arrival.x = event.xkey.x;
      arrival.y = event.xkey.y;
      arrival.detail = event.xkey.keycode;
      break;
    default:
      break;
  }
  return arrival;
}

// Passes the condition through unchanged, so a caller can report a failed wait and return in one
// test.
bool step(bool done, const char *what) {
  if (!done) {
    std::fprintf(stderr, "%s\n", what);
  }
  return done;
}

}  // namespace

// Sorts its own copy, so the caller's samples keep their order. The rank is rounded down: for 1000
// samples p50 takes index 499 (499.5) and p99 index 989 (989.01).
Figures figures(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  auto at = [&](double q) {
    return samples[static_cast<std::size_t>(q * double(samples.size() - 1))];
  };
  return {at(0.50), at(0.99), samples.back()};
}

LiveInputSession::LiveInputSession(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

std::unique_ptr<LiveInputSession> LiveInputSession::start() {
  // The constructor is private, out of reach of make_unique. The object exists before the first
  // step so that an early return runs the destructor on whatever has been built by then.
  std::unique_ptr<LiveInputSession> live(new LiveInputSession(std::make_unique<Parts>()));
  Parts &p = *live->parts_;
  p.xserver = std::make_unique<quvo::host::testing::PrivateXServer>(
      std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24");
  if (!step(p.xserver->running(), "Xvfb did not start")) {
    return nullptr;
  }
  // This changes the environment of the whole process, and the destructor does not restore it.
  setenv("DISPLAY", p.xserver->name().c_str(), 1);
  p.observer = std::make_unique<quvo::host::testing::XObserver>(p.xserver->name());
  p.observer->createWindow(0, 0, kWidth, kHeight, true);
  // The watch keeps a raw pointer to Parts, which stays at one heap address until the destructor
  // has removed the watch.
  p.xWatch = g_unix_fd_add(ConnectionNumber(p.observer->display()), G_IO_IN, onXReadable, &p);

  p.server = std::make_unique<quvo::server::testing::ServerProcess>();
  quvo::server::testing::HttpClient http(p.server->baseUrl());
  auto user = http.call("POST", "/test/users",
                        json{{"email", "bench@example.com"}, {"password", "correct horse battery"},
                             {"name", "Bench"}, {"verified", true}});
  const std::string token = user.body.value("token", "");
  auto device = http.call("POST", "/api/devices",
                          json{{"name", "Bench computer"}, {"platform", "linux"},
                               {"enrollment", "secret-bench-computer-0001"}},
                          token);
  // The status is tested first, so the body is indexed only on success. A missing "device" is
  // inserted as null by operator[] and fails the is_object test.
  if (device.status != 200 || !device.body["device"].is_object()) {
    std::fprintf(stderr, "enrolment failed: %s\n", device.raw.c_str());
    return nullptr;
  }
  const std::string deviceId = device.body["device"].value("id", "");

  // The messenger links the two ends: the desktop host answers on one, the engine calls through
  // the other. The channel is registered by raw pointer, so Parts keeps owning it and the
  // destructor has to unregister it.
  p.desktop = std::make_unique<quvo::host::QuvoHost>(p.messenger.hostEnd(), nullptr, nullptr);
  p.channel = std::make_unique<quvo::app::EngineHostChannel>(p.messenger.appEnd());
  NativeHost::setChannel(p.channel.get());
  runUntilComplete(NativeHost::initialize(), Millis(5000));

  p.hostApi = std::make_unique<Api>(p.server->baseUrl());
  p.hostApi->setToken(token);
  // Only the host's Api carries the account token; the viewer joins with the session's code and
  // passcode.
  p.viewerApi = std::make_unique<Api>(p.server->baseUrl());
  p.host = makeSession(*p.hostApi, true);
  p.viewer = makeSession(*p.viewerApi, false);
  auto &host = *p.host;
  auto &viewer = *p.viewer;
  runUntilComplete(host.startHost(deviceId));
  if (!step(runUntil([&] { return host.resumeToken().has_value(); }, Millis(10000)),
            "the host session did not start")) {
    return nullptr;
  }
  // Dereferences the host's code and passcode, so it must follow the wait for the resume token.
  runUntilComplete(viewer.join(*host.sessionCode(), *host.passcode(), "Vera"));
  // The wait compares the status text itself: if that wording changes, this step times out after
  // 10 s.
  if (!step(runUntil([&] { return host.status() == "Approval requested"; }, Millis(10000)),
            "the viewer's join was not asked for approval")) {
    return nullptr;
  }
  runUntilComplete(host.approve(true));
  if (!step(runUntil([&] { return host.approved() && viewer.approved(); }, Millis(10000)),
            "the session was not approved")) {
    return nullptr;
  }
  // No source chosen: the capturer and the desktop host both take the first screen.
  RemoteSession::ShareOptions options;
  options.fps = 10;
  runUntilComplete(host.share(options), Millis(20000));
  // The order of the tests matters: verification() is dereferenced only once both sides are ready.
  // Its code has to be there before the host confirms the peer below.
  if (!step(runUntil([&] { return host.ready() && viewer.ready() && host.verification()->code(); },
                     Millis(20000)),
            "the shared screen did not come up")) {
    return nullptr;
  }
  runUntilComplete(host.confirmSharePeer());
  viewer.requestControl();
  if (!step(runUntil([&] { return host.controlRequestPending(); }, Millis(10000)),
            "the control request did not reach the host")) {
    return nullptr;
  }
  runUntilComplete(host.answerControlRequest(true), Millis(10000));
  if (!step(runUntil([&] { return viewer.canSendInput(); }, Millis(10000)),
            "control was not granted")) {
    return nullptr;
  }
  return live;
}

LiveInputSession::~LiveInputSession() {
  Parts &p = *parts_;
  for (auto *session : {&p.viewer, &p.host}) {
    if (!*session) {
      continue;
    }
    // Dropping this reference may not free the session, as unfinished work can still hold it. The
    // loop runs until the last holder lets go, for at most 10 s; a caller that keeps a copy of
    // viewer() or host() uses up that whole time.
    std::weak_ptr<RemoteSession> weak = *session;
    (*session)->dispose();
    session->reset();
    runUntil([&] { return weak.expired(); }, Millis(10000));
  }
  if (p.channel) {
    NativeHost::setChannel(nullptr);
  }
  if (p.xWatch != 0) {
    g_source_remove(p.xWatch);
  }
}

const std::shared_ptr<RemoteSession> &LiveInputSession::viewer() const { return parts_->viewer; }
const std::shared_ptr<RemoteSession> &LiveInputSession::host() const { return parts_->host; }

std::optional<Arrival> LiveInputSession::measure(const std::function<void()> &act,
                                                 HostEvent type) {
  Parts &p = *parts_;
  const int xType = xTypeOf(type);
  // Events still queued from an earlier action are read and dropped, or a late one of the same
  // type would count as this action's arrival.
  p.readEvents();
  p.pending.clear();
  const auto start = Clock::now();
  act();
  std::optional<Arrival> arrival;
  runUntil(
      [&] {
        // Xlib can move events from the socket into its own queue, after which the descriptor no
        // longer signals them. Reading here finds those too.
        p.readEvents();
        for (const auto &event : p.pending) {
          if (event.type == xType) {
            // The time is taken when the event is noticed, so it includes the loop's wake-up.
            // Events of other types stay in the list and are passed over.
            arrival = arrivalOf(
                event, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            return true;
          }
        }
        return false;
      },
      Millis(5000));
  return arrival;
}

}  // namespace quvo::bench
