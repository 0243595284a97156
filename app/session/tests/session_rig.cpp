/*
 * Runs complete host and viewer sessions against a local server and turns the event loop itself,
 * so ordinary blocking code can drive coroutines. The constructor creates a user and a device over
 * HTTP, then installs the scripted desktop that the hosting engine will talk to. `open` starts the
 * host, lets the viewer join, and walks both through approval, sharing and confirmation until a
 * frame is shown. Its steps share one deadline and record a failure in `error_`. Sessions must be
 * closed while the rig still exists, because their engines use its `Api` objects.
 */
#include "app/session/tests/session_rig.hpp"

#include <glib.h>

#include <algorithm>
#include <exception>

#include "app/core/api.hpp"
#include "app/core/native_host.hpp"
#include "app/core/testing/fake_host_channel.hpp"
#include "app/session/remote_session.hpp"
#include "platform/webrtc/gst_peer_connection.hpp"
#include "server/tests/server_harness.hpp"

namespace quvo::app::testing {

namespace {

using nlohmann::json;
using quvo::async::Millis;
using quvo::async::Task;
namespace webrtc = quvo::webrtc;

std::shared_ptr<RemoteSession> makeSession(Api &api, bool hosting) {
  RemoteSession::Outside outside;
  // libnice leaves loopback out when it gathers: both ends name it.
  outside.peerFactory = [](webrtc::Configuration configuration) -> Task<webrtc::PeerPtr> {
    // The lambda captures nothing and takes the configuration by value, so the coroutine owns what
    // it uses even after `outside` has been moved away.
    configuration.test.localAddresses = {"127.0.0.1"};
    co_return webrtc::GstPeerConnection::create(configuration);
  };
  return RemoteSession::create(api, hosting, {}, std::move(outside));
}

// Shared by a detached `track` and the code waiting for it. Shared ownership lets the task finish
// and write its result even when the waiter has already timed out and returned.
struct Outcome {
  bool done = false;
  std::exception_ptr failure;
};

Task<void> track(Task<void> task, std::shared_ptr<Outcome> outcome) {
  try {
    co_await std::move(task);
  } catch (...) {
    outcome->failure = std::current_exception();
  }
  // Set last, after any failure is stored, so a waiter that sees `done` can read `failure`
  // straight away.
  outcome->done = true;
}

}  // namespace

SessionRig::SessionRig() : server_(std::make_unique<quvo::server::testing::ServerProcess>()) {
  quvo::server::testing::HttpClient http(server_->baseUrl());
  auto user = http.call("POST", "/test/users",
                        json{{"email", "rig@example.com"},
                             {"password", "correct horse battery"},
                             {"name", "Rig"},
                             {"verified", true}});
  const std::string token = user.body.is_object() ? user.body.value("token", "") : "";
  auto device = http.call("POST", "/api/devices",
                          json{{"name", "Rig computer"},
                               {"platform", "linux"},
                               {"enrollment", "secret-rig-computer-0001"}},
                          token);
  // A failure here leaves `deviceId_` empty, which makes `open` return at once, and leaves
  // `desktop_` null, so the destructor does not touch the channel.
  if (token.empty() || device.status != 200 || !device.body["device"].is_object()) {
    error_ = "enrolment failed: " + device.raw;
    return;
  }
  deviceId_ = device.body["device"].value("id", "");
  desktop_ = std::make_unique<FakeHostChannel>();
  desktop_->answerAsSharingDesktop();
  desktop_->allowUnscripted();
  // The channel is handed over as a raw pointer. The destructor must take it back before
  // `desktop_` is destroyed.
  NativeHost::setChannel(desktop_.get());
  hostApi_ = std::make_unique<Api>(server_->baseUrl());
  hostApi_->setToken(token);
  viewerApi_ = std::make_unique<Api>(server_->baseUrl());
}

SessionRig::~SessionRig() {
  if (desktop_) {
    NativeHost::setChannel(nullptr);
  }
}

std::optional<SessionRig::Session> SessionRig::open(Millis limit,
                                                    const std::function<void()> &onStep) {
  if (deviceId_.empty()) {
    return std::nullopt;
  }
  // The clock counts microseconds: a limit of 20000 ms puts the deadline 20,000,000 ahead. It is
  // fixed once, so a slow step leaves less time for those after it.
  const gint64 deadline = g_get_monotonic_time() + gint64(limit.count()) * 1000;
  auto waitFor = [&](const char *step, const std::function<bool()> &done) {
    const gint64 left = (deadline - g_get_monotonic_time()) / 1000;
    const bool held = async::runUntil(
        [&] {
          if (onStep) {
            onStep();
          }
          return done();
        },
        Millis(std::max<gint64>(left, 1)));
    if (!held) {
      error_ = std::string("timed out: ") + step;
    }
    return held;
  };
  // Turns a coroutine into a yes or no: it starts the task detached, turns the loop until it ends,
  // and rethrows a stored exception here to put its text, prefixed with the step, in `error_`.
  auto complete = [&](const char *step, Task<void> task) {
    auto outcome = std::make_shared<Outcome>();
    track(std::move(task), outcome).detach();
    if (!waitFor(step, [&] { return outcome->done; })) {
      return false;
    }
    if (outcome->failure) {
      try {
        std::rethrow_exception(outcome->failure);
      } catch (const std::exception &e) {
        error_ = std::string(step) + ": " + e.what();
      }
      return false;
    }
    return true;
  };

  Session session;
  session.host = makeSession(*hostApi_, true);
  auto &host = *session.host;
  if (!complete("host start", host.startHost(deviceId_)) ||
      !waitFor("session code", [&] { return host.resumeToken().has_value(); })) {
    close(session);
    return std::nullopt;
  }
  auto sources = async::runUntilComplete(host.screens());
  if (sources.empty()) {
    error_ = "no screen to share";
    close(session);
    return std::nullopt;
  }
  session.viewer = makeSession(*viewerApi_, false);
  auto &viewer = *session.viewer;
  const gint64 start = g_get_monotonic_time();
  RemoteSession::ShareOptions share;
  share.source = sources[0];
  // The order matters: `&&` stops at the first step that fails, so its message stays in `error_`
  // and no later step runs on a half-made session.
  const bool held =
      complete("join", viewer.join(*host.sessionCode(), *host.passcode(), "Vera")) &&
      waitFor("request", [&] { return host.status() == "Approval requested"; }) &&
      complete("approval", host.approve(true)) &&
      waitFor("approved", [&] { return host.approved(); }) &&
      complete("share", host.share(share)) &&
      waitFor("security code", [&] { return host.ready() && host.verification()->code(); }) &&
      complete("confirmation", host.confirmSharePeer()) &&
      waitFor("first frame", [&] { return viewer.renderer()->framesShown() > 0; });
  if (!held) {
    close(session);
    return std::nullopt;
  }
  // Microseconds to milliseconds: 1,250,000 becomes 1250.0.
  session.joinToFrameMs = double(g_get_monotonic_time() - start) / 1000.0;
  return session;
}

// Takes half-opened sessions too, as an empty pointer is skipped. Resetting drops just this
// reference; the loop then turns for up to 10 seconds so that pending work can let go of the
// engine.
void SessionRig::close(Session &session) {
  for (auto *engine : {&session.viewer, &session.host}) {
    if (*engine) {
      std::weak_ptr<RemoteSession> weak = *engine;
      (*engine)->dispose();
      engine->reset();
      async::runUntil([&] { return weak.expired(); }, Millis(10000));
    }
  }
}

}  // namespace quvo::app::testing
