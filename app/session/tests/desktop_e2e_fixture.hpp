#pragma once
// What the end-to-end tests of engines on a private Xvfb share: the DISPLAY variable set for
// one test, the X events an observer client sees (read from the main loop, so the engines keep
// running while a test waits), and a fixture with the real quvo-server, the real desktop host
// answering the host channel on that display, and engines made with real peer connections.
// Include it last: it brings in Xlib, whose macros (Bool, None) clash with other headers.

#include <glib-unix.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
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
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include "host/tests/x11_fixture.hpp"
// clang-format on

namespace quvo::app::testing {

// Sets DISPLAY for the test (the host, the capture and the screen list read it) and puts it
// back afterwards.
class DisplayVariable {
 public:
  explicit DisplayVariable(const std::string &name) {
    if (const char *old = std::getenv("DISPLAY")) {
      saved_ = old;
    }
    setenv("DISPLAY", name.c_str(), 1);
  }
  ~DisplayVariable() {
    if (saved_) {
      setenv("DISPLAY", saved_->c_str(), 1);
    } else {
      unsetenv("DISPLAY");
    }
  }

 private:
  std::optional<std::string> saved_;
};

// Collects the observer's X events from the main loop, so the engines keep running while the
// test waits for what reaches the display.
class EventLog {
 public:
  explicit EventLog(quvo::host::testing::XObserver &observer) : observer_(observer) {
    watch_ = g_unix_fd_add(ConnectionNumber(observer.display()), G_IO_IN,
                           [](int, GIOCondition, gpointer self) -> gboolean {
                             static_cast<EventLog *>(self)->read();
                             return G_SOURCE_CONTINUE;
                           },
                           this);
  }
  ~EventLog() { g_source_remove(watch_); }

  void read() {
    while (auto event = observer_.poll()) {
      events.push_back(*event);
    }
  }
  // Where the events from now on start.
  std::size_t mark() {
    read();
    return events.size();
  }
  // Waits (bounded) for an event that matches, among those from `from` on.
  std::optional<XEvent> waitFor(std::size_t from, const std::function<bool(const XEvent &)> &match,
                                quvo::async::Millis limit = quvo::async::Millis(10000)) {
    std::optional<XEvent> found;
    quvo::async::runUntil(
        [&] {
          read();
          for (std::size_t i = from; i < events.size(); ++i) {
            if (match(events[i])) {
              found = events[i];
              return true;
            }
          }
          return false;
        },
        limit);
    return found;
  }
  // The characters typed since the last call, as the keyboard map gives them.
  std::string typed() {
    read();
    std::string out;
    for (; typedFrom_ < events.size(); ++typedFrom_) {
      XEvent event = events[typedFrom_];
      if (event.type != KeyPress) {
        continue;
      }
      char buffer[16];
      KeySym keysym;
      const int n = XLookupString(&event.xkey, buffer, sizeof buffer, &keysym, nullptr);
      out.append(buffer, static_cast<std::size_t>(n > 0 ? n : 0));
    }
    return out;
  }
  std::size_t count(int type) {
    read();
    std::size_t n = 0;
    for (const auto &event : events) {
      n += event.type == type ? 1 : 0;
    }
    return n;
  }
  std::vector<XEvent> events;

 private:
  quvo::host::testing::XObserver &observer_;
  guint watch_ = 0;
  std::size_t typedFrom_ = 0;
};

inline constexpr int kWidth = 640;
inline constexpr int kHeight = 480;

class DesktopEndToEnd : public quvo::server::testing::ServerTest {
 protected:
  void SetUp() override {
    xserver = std::make_unique<quvo::host::testing::PrivateXServer>(
        std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24");
    ASSERT_TRUE(xserver->running());
    display = std::make_unique<DisplayVariable>(xserver->name());
    observer = std::make_unique<quvo::host::testing::XObserver>(xserver->name());
    window = observer->createWindow(0, 0, kWidth, kHeight, true);
    log = std::make_unique<EventLog>(*observer);
    ServerTest::SetUp();

    // The real desktop host answers the host channel, on the private display.
    messenger = std::make_unique<quvo::engine::Messenger>();
    desktop = std::make_unique<quvo::host::QuvoHost>(messenger->hostEnd(), nullptr, nullptr);
    channel = std::make_unique<EngineHostChannel>(messenger->appEnd());
    NativeHost::reset();
    NativeHost::setChannel(channel.get());
    ASSERT_NO_THROW(quvo::async::runUntilComplete(NativeHost::initialize(), quvo::async::Millis(5000)));
    ASSERT_TRUE(NativeHost::canControl());
  }

  void TearDown() override {
    for (auto &session : sessions) {
      session->dispose();
    }
    std::vector<std::weak_ptr<RemoteSession>> weak(sessions.begin(), sessions.end());
    sessions.clear();
    hostSession.reset();
    viewer.reset();
    quvo::async::runUntil(
        [&] {
          for (auto &w : weak) {
            if (!w.expired()) {
              return false;
            }
          }
          return true;
        },
        quvo::async::Millis(10000));
    NativeHost::reset();
    NativeHost::setChannel(nullptr);
    channel.reset();
    desktop.reset();
    messenger.reset();
    if (server) {
      ServerTest::TearDown();
    }
    log.reset();
    observer.reset();
    display.reset();
    xserver.reset();
  }

  std::shared_ptr<RemoteSession> make(Api &api, bool hosting) {
    RemoteSession::Outside outside;
    outside.peerFactory =
        [](quvo::webrtc::Configuration configuration) -> quvo::async::Task<quvo::webrtc::PeerPtr> {
      // libnice leaves loopback out when it gathers: both ends name it.
      configuration.test.localAddresses = {"127.0.0.1"};
      co_return quvo::webrtc::GstPeerConnection::create(configuration);
    };
    auto session = RemoteSession::create(api, hosting, {}, std::move(outside));
    sessions.push_back(session);
    return session;
  }

  // Hana signs in, enrols this computer and starts sharing by code; the viewer's API client
  // is made too.
  void startHosting() {
    auto hana = seedUser("hana@example.com", "Hana");
    deviceId = enrol(hana, "Hana's computer");
    hostApi = std::make_unique<Api>(server->baseUrl());
    hostApi->setToken(hana.token);
    viewerApi = std::make_unique<Api>(server->baseUrl());
    hostSession = make(*hostApi, true);
    ASSERT_NO_THROW(quvo::async::runUntilComplete(hostSession->startHost(deviceId)));
    ASSERT_TRUE(waitFor([&] { return hostSession->resumeToken().has_value(); }));
  }

  // Once approved: the host shares a screen (none named: the capturer and the desktop host
  // both take the first) and its user confirms the code.
  void shareAndConfirm(std::optional<quvo::webrtc::ScreenSource> source = std::nullopt) {
    RemoteSession::ShareOptions options;
    options.fps = 10;
    options.source = std::move(source);
    ASSERT_NO_THROW(quvo::async::runUntilComplete(hostSession->share(options), quvo::async::Millis(20000)));
    ASSERT_TRUE(waitFor([&] { return hostSession->ready() && viewer->ready(); }));
    ASSERT_TRUE(waitFor([&] { return hostSession->verification()->code().has_value(); }));
    ASSERT_NO_THROW(quvo::async::runUntilComplete(hostSession->confirmSharePeer()));
  }

  static bool waitFor(const std::function<bool()> &done, int ms = 20000) {
    return quvo::async::runUntil(done, quvo::async::Millis(ms));
  }

  std::unique_ptr<quvo::host::testing::PrivateXServer> xserver;
  std::unique_ptr<DisplayVariable> display;
  std::unique_ptr<quvo::host::testing::XObserver> observer;
  Window window = 0;
  std::unique_ptr<EventLog> log;
  std::unique_ptr<quvo::engine::Messenger> messenger;
  std::unique_ptr<quvo::host::QuvoHost> desktop;
  std::unique_ptr<EngineHostChannel> channel;
  std::string deviceId;
  std::unique_ptr<Api> hostApi, viewerApi;
  std::shared_ptr<RemoteSession> hostSession, viewer;
  std::vector<std::shared_ptr<RemoteSession>> sessions;
};

}  // namespace quvo::app::testing
