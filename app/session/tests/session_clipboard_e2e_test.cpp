// The session clipboard end to end: a viewer engine and a host engine through the real
// quvo-server and real webrtcbin peers on loopback, each with the real desktop host of its
// own computer on its own private X display (each test runs in a process of its own, whose
// toolkit opens the viewer's). Other programs (xclip) copy and read on each display.

#include <glib-unix.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/api.hpp"
#include "app/core/engine_host_channel.hpp"
#include "app/core/native_host.hpp"
#include "app/session/remote_session.hpp"
#include "app/session/session_clipboard.hpp"
#include "host/quvo_host.hpp"
#include "platform/async/ops.hpp"
#include "platform/engine/messenger.hpp"
#include "platform/ui/gtk/gtk_text_clipboard.hpp"
#include "platform/webrtc/gst_peer_connection.hpp"
#include "server/tests/server_harness.hpp"
#include "host/tests/x11_fixture.hpp"

namespace quvo::app {
namespace {

using nlohmann::json;
using quvo::async::Millis;
using quvo::async::runUntil;
using quvo::async::runUntilComplete;
using quvo::async::Task;
using Bytes = std::vector<std::uint8_t>;
namespace webrtc = quvo::webrtc;

// Each engine reaches the desktop host of its own computer: the viewer's own clipboard
// requests go to the viewer's desktop, everything else (the host's work, and requests made
// for the remote viewer) to the host's.
class TwoDesktops final : public HostChannel {
 public:
  // Both channels are kept as references, so they must outlive this object; the fixture's teardown
  // resets it before either of them.
  TwoDesktops(HostChannel &host, HostChannel &viewer) : host_(host), viewer_(viewer) {}
  Task<quvo::engine::MethodResult> invoke(std::string method,
                                          quvo::engine::Value arguments) override {
    // Decided before the arguments are moved into the call. A "sessionClipboardRead" with "host"
    // false goes to the viewer's desktop; the same method with "host" true, or a method such as
    // "authorize", goes to the host's.
    const bool own = (method == "sessionClipboardRead" || method == "sessionClipboardWrite") &&
                     !arguments["host"].asBool();
    return (own ? viewer_ : host_).invoke(std::move(method), std::move(arguments));
  }
  void setMethodCallHandler(quvo::engine::MethodCallHandler handler) override {
    // The handler is installed on the host's channel alone, so calls a desktop makes into the app
    // arrive through here from the host's computer and not from the viewer's.
    host_.setMethodCallHandler(std::move(handler));
  }

 private:
  HostChannel &host_;
  HostChannel &viewer_;
};

// Runs a command on a display to its end, keeping the main loop turning (this program
// serves its clipboards meanwhile); its output, or none when it failed.
std::optional<std::string> runOn(const std::string &display, std::vector<std::string> argv,
                                 const std::string &input = {}) {
  // These pointers lead into the strings of `argv`, which was taken by value and so lives until
  // this function returns.
  std::vector<char *> args;
  for (auto &a : argv) {
    args.push_back(a.data());
  }
  args.push_back(nullptr);
  // The child gets a copy of the environment with another DISPLAY, so the variable of this process
  // stays as it is. g_environ_setenv takes over the list it is given and returns the one to use,
  // which is why a single g_strfreev is enough.
  gchar **env = g_environ_setenv(g_get_environ(), "DISPLAY", display.c_str(), TRUE);
  GPid pid = 0;
  int in = -1, out = -1;
  // G_SPAWN_DO_NOT_REAP_CHILD is what allows the child watch below: without it GLib would collect
  // the exit status itself.
  const bool spawned = g_spawn_async_with_pipes(
      nullptr, args.data(), env,
      GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDERR_TO_DEV_NULL),
      nullptr, nullptr, &pid, &in, &out, nullptr, nullptr);
  g_strfreev(env);
  if (!spawned) {
    return std::nullopt;
  }
  // Input goes out in one write before the loop turns again, which suits the short texts of these
  // tests. Commands that read nothing pass an empty string and skip it.
  if (!input.empty() && write(in, input.data(), input.size()) < 0) {
    close(in);
    close(out);
    return std::nullopt;
  }
  // Closing the pipe gives the child its end of file. `xclip -i` reads up to that point, so with
  // the pipe left open it would wait and the run would end in the timeout.
  close(in);
  // Empty while the child runs. The watch fills it from the main loop with the raw wait status, so
  // the loop has to turn for the end of the child to be noticed.
  std::optional<int> status;
  g_child_watch_add(
      pid,
      [](GPid p, gint s, gpointer slot) {
        *static_cast<std::optional<int> *>(slot) = s;
        g_spawn_close_pid(p);
      },
      &status);
  std::string output;
  GIOChannel *channel = g_io_channel_unix_new(out);
  // A null encoding makes the channel pass bytes through unchanged; with the default one GLib
  // would check the output as UTF-8 and could fail on other clipboard data.
  g_io_channel_set_encoding(channel, nullptr, nullptr);
  // Reading must not block: the child may be waiting for a selection that this very process
  // serves, and that needs the loop to go on turning.
  g_io_channel_set_flags(channel, G_IO_FLAG_NONBLOCK, nullptr);
  auto drain = [&] {
    char buffer[65536];
    gsize n = 0;
    while (g_io_channel_read_chars(channel, buffer, sizeof buffer, &n, nullptr) ==
               G_IO_STATUS_NORMAL &&
           n > 0) {
      output.append(buffer, n);
    }
  };
  // Draining at every check keeps the pipe from filling up; a child with a large output would
  // otherwise block in its write and not reach its end.
  const bool ended = runUntil(
      [&] {
        drain();
        return status.has_value();
      },
      Millis(10000));
  drain();
  g_io_channel_unref(channel);
  // Dropping the channel does not close its descriptor, as GLib leaves that to the owner unless
  // told otherwise.
  close(out);
  // The order matters: after a timeout `status` is empty and must not be read. A nonzero exit
  // counts as a failure too, so output already collected is dropped.
  if (!ended || !g_spawn_check_wait_status(*status, nullptr)) {
    return std::nullopt;
  }
  return output;
}

// xclip serves from a child of its own: true once that child owns the selection.
bool copyOn(const std::string &display, const std::string &target, const std::string &data) {
  // The data is the command's standard input. This first step covers the process that was started,
  // not yet the selection's ownership.
  if (!runOn(display, {"xclip", "-selection", "clipboard", "-t", target, "-i"}, data)) {
    return false;
  }
  return runUntil(
      [&] {
        // TARGETS lists the formats the present owner offers. A read that fails is no final
        // answer, since the poll asks again until the target shows up or 5 s have passed.
        auto targets = runOn(display, {"xclip", "-selection", "clipboard", "-t", "TARGETS", "-o"});
        return targets && targets->find(target) != std::string::npos;
      },
      Millis(5000));
}

// None when the command fails, so comparing the result with an expected text is simply false and a
// caller can poll with it.
std::optional<std::string> pasteFrom(const std::string &display, const std::string &target) {
  return runOn(display, {"xclip", "-selection", "clipboard", "-t", target, "-o"});
}

// Builds both computers in one process: for each an X server, a messenger, a desktop host and a
// text clipboard, joined by one TwoDesktops channel because NativeHost takes a single channel. A
// test calls connect() first and then works through the display names with copyOn() and arrives().
// Members are released by hand in TearDown, where the order counts, rather than by their
// destructors.
class SessionClipboardEndToEnd : public quvo::server::testing::ServerTest {
 protected:
  // DISPLAY is switched twice. It names the viewer's server while the toolkit starts, which makes
  // that one the default display, and the host's server from then on. A skip or a failed assertion
  // leaves the rest unbuilt, so TearDown must cope with empty members.
  void SetUp() override {
    // Stays empty when the variable was not set, and TearDown then restores nothing.
    if (const char *saved = std::getenv("DISPLAY")) {
      sessionDisplay = saved;
    }
    viewerServer = std::make_unique<quvo::host::testing::PrivateXServer>("320x240x24");
    ASSERT_TRUE(viewerServer->running());
    viewerDisplay = viewerServer->name();
    setenv("DISPLAY", viewerDisplay.c_str(), 1);
    // The toolkit reads DISPLAY when it is initialised, so the variable has to be set before this
    // call. Skipping here comes before the base fixture's own setup.
    if (!gtk_init_check(nullptr, nullptr) || !g_find_program_in_path("xclip")) {
      GTEST_SKIP() << "needs a display for the toolkit and xclip";
    }
    // The viewer's desktop host, on the viewer's display.
    viewerMessenger = std::make_unique<quvo::engine::Messenger>();
    viewerDesktop =
        std::make_unique<quvo::host::QuvoHost>(viewerMessenger->hostEnd(), nullptr, nullptr);
    // The default display is the viewer's, as the toolkit was initialised with its name. The
    // host's side below has to pass its own display explicitly.
    viewerDesktop->clipboard().AttachX11(gdk_display_get_default());
    viewerBoard = std::make_unique<quvo::ui::GtkTextClipboard>();

    // The host's, on a private display that its capture and input use too.
    xserver = std::make_unique<quvo::host::testing::PrivateXServer>("640x480x24");
    ASSERT_TRUE(xserver->running());
    hostDisplay = xserver->name();
    // Changing the variable now does not move the toolkit, whose default display is already open;
    // it affects what looks the name up later.
    setenv("DISPLAY", hostDisplay.c_str(), 1);
    hostGdk = gdk_display_open(hostDisplay.c_str());
    ASSERT_NE(hostGdk, nullptr);
    hostMessenger = std::make_unique<quvo::engine::Messenger>();
    hostDesktop =
        std::make_unique<quvo::host::QuvoHost>(hostMessenger->hostEnd(), nullptr, nullptr);
    hostDesktop->clipboard().AttachX11(hostGdk);
    hostBoard = std::make_unique<quvo::ui::GtkTextClipboard>(hostGdk);

    ServerTest::SetUp();
    hostChannel = std::make_unique<EngineHostChannel>(hostMessenger->appEnd());
    viewerChannel = std::make_unique<EngineHostChannel>(viewerMessenger->appEnd());
    channel = std::make_unique<TwoDesktops>(*hostChannel, *viewerChannel);
    // NativeHost is static and shared by the whole process, so it is cleared before it gets this
    // fixture's channel and asked to initialise through it.
    NativeHost::reset();
    NativeHost::setChannel(channel.get());
    ASSERT_NO_THROW(runUntilComplete(NativeHost::initialize(), Millis(5000)));
    ASSERT_TRUE(NativeHost::canControl());
  }

  // Takes things down from the users to what they use: sessions, NativeHost, channels, desktops,
  // clipboards, messengers, the server, the GDK connection and last the X servers.
  void TearDown() override {
    for (auto &session : sessions) {
      session->dispose();
    }
    // Once the strong references here are gone, a session lives on only while something else, such
    // as a running coroutine, still holds it. The weak pointers show when that has ended.
    std::vector<std::weak_ptr<RemoteSession>> weak(sessions.begin(), sessions.end());
    sessions.clear();
    hostSession.reset();
    viewer.reset();
    // The loop must keep turning for the sessions' last work to finish, and it must do so while
    // the channels and clipboards still exist. After 10 s teardown goes on regardless.
    runUntil(
        [&] {
          for (auto &w : weak) {
            if (!w.expired()) {
              return false;
            }
          }
          return true;
        },
        Millis(10000));
    // NativeHost was given a bare pointer, so it has to let go of the channel before the channel
    // is destroyed.
    NativeHost::reset();
    NativeHost::setChannel(nullptr);
    channel.reset();
    hostChannel.reset();
    viewerChannel.reset();
    hostDesktop.reset();
    viewerDesktop.reset();
    hostBoard.reset();
    viewerBoard.reset();
    hostMessenger.reset();
    viewerMessenger.reset();
    // Empty when SetUp ended early, for instance by the skip.
    if (server) {
      ServerTest::TearDown();
    }
    // Closed after the desktop host and clipboard that were given this display, and before its X
    // server goes away.
    if (hostGdk != nullptr) {
      gdk_display_close(hostGdk);
      hostGdk = nullptr;
    }
    if (!sessionDisplay.empty()) {
      setenv("DISPLAY", sessionDisplay.c_str(), 1);
    }
    xserver.reset();
    viewerServer.reset();
  }

  // The role picks the clipboard, so each session reads and writes the display of its own
  // computer. The session is also kept in `sessions`, which lets TearDown dispose of it even when
  // a test stops halfway.
  std::shared_ptr<RemoteSession> make(Api &api, bool hosting) {
    RemoteSession::Outside outside;
    // Real peers, offered the loopback address as their local one, so the connection does not
    // depend on the machine's network.
    outside.peerFactory = [](webrtc::Configuration configuration) -> Task<webrtc::PeerPtr> {
      configuration.test.localAddresses = {"127.0.0.1"};
      co_return webrtc::GstPeerConnection::create(configuration);
    };
    outside.textClipboard = hosting ? hostBoard.get() : viewerBoard.get();
    auto session = RemoteSession::create(api, hosting, {}, std::move(outside));
    sessions.push_back(session);
    return session;
  }

  // Turns the loop until the condition holds; false means the time ran out, so callers assert on
  // the result.
  static bool waitFor(const std::function<bool()> &done, int ms = 20000) {
    return runUntil(done, Millis(ms));
  }

  // Host and viewer connected, the code confirmed, control granted, and clipboard sharing
  // switched on by both users.
  void connect() {
    // The steps follow the order the product needs, and each wait guards the next call. The
    // assertions end only this function, which is why tests wrap the call in
    // ASSERT_NO_FATAL_FAILURE.
    auto hana = seedUser("hana@example.com", "Hana");
    const std::string deviceId = enrol(hana, "Hana's computer");
    hostApi = std::make_unique<Api>(server->baseUrl());
    hostApi->setToken(hana.token);
    // No token is set here: the viewer joins with the session code, the passcode and a name.
    viewerApi = std::make_unique<Api>(server->baseUrl());
    hostSession = make(*hostApi, true);
    ASSERT_NO_THROW(runUntilComplete(hostSession->startHost(deviceId)));
    // The join below dereferences the session code and passcode, so the host has to be registered
    // first.
    ASSERT_TRUE(waitFor([&] { return hostSession->resumeToken().has_value(); }));
    viewer = make(*viewerApi, false);
    ASSERT_NO_THROW(runUntilComplete(
        viewer->join(*hostSession->sessionCode(), *hostSession->passcode(), "Vera")));
    ASSERT_TRUE(waitFor([&] { return hostSession->status() == "Approval requested"; }));
    ASSERT_NO_THROW(runUntilComplete(hostSession->approve(true)));
    ASSERT_TRUE(waitFor([&] { return hostSession->approved() && viewer->approved(); }));
    RemoteSession::ShareOptions options;
    options.fps = 10;
    ASSERT_NO_THROW(runUntilComplete(hostSession->share(options), Millis(20000)));
    ASSERT_TRUE(waitFor([&] { return hostSession->ready() && viewer->ready(); }));
    // The security code can be confirmed only when both ends have produced it, which happens some
    // time after the peers are ready.
    ASSERT_TRUE(waitFor([&] { return hostSession->verification()->code().has_value(); }));
    ASSERT_NO_THROW(runUntilComplete(hostSession->confirmSharePeer()));
    ASSERT_TRUE(waitFor([&] { return viewer->peerPlatform() == "linux"; }));
    viewer->requestControl();
    ASSERT_TRUE(waitFor([&] { return hostSession->controlRequestPending(); }));
    ASSERT_NO_THROW(runUntilComplete(hostSession->answerControlRequest(true), Millis(10000)));
    ASSERT_TRUE(waitFor([&] { return viewer->canSendInput(); }));
    // Sharing needs both switches. With one side alone allowing it, `syncing()` below would not
    // become true.
    hostSession->clipboardSync().allow(true);
    viewer->clipboardSync().allow(true);
    // Text copied before each side's sampler has learnt its clipboard is never sent.
    ASSERT_TRUE(waitFor([&] {
      return hostSession->clipboardSync().syncing() && viewer->clipboardSync().syncing() &&
             hostSession->clipboardSync().baselineKnown() &&
             viewer->clipboardSync().baselineKnown();
    }));
  }

  // Waits until `display`'s clipboard holds `text`; how long it took, or none.
  std::optional<double> arrives(const std::string &display, const std::string &text) {
    // The clock starts when this is called, after copyOn() has seen the selection owned, so the
    // copying itself is not counted. The time of the xclip run that finds the text is.
    const auto started = std::chrono::steady_clock::now();
    const bool seen = waitFor([&] { return pasteFrom(display, "UTF8_STRING") == text; }, 10000);
    if (!seen) {
      return std::nullopt;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  }

  std::string paste() {
    std::optional<std::string> result;
    // The lambda captures nothing and takes what it needs as parameters, because a coroutine's
    // frame keeps its parameters but not the captures of a lambda object that has gone.
    auto run = [](std::shared_ptr<RemoteSession> s, std::optional<std::string> *out) -> Task<void> {
      *out = co_await s->pasteToHost();
    };
    quvo::async::spawn(run(viewer, &result));
    EXPECT_TRUE(waitFor([&] { return result.has_value(); }, 30000));
    // A text no test expects, so a timeout shows up as a failed comparison instead of a read of an
    // empty optional.
    return result.value_or("no result");
  }

  std::string sessionDisplay, viewerDisplay, hostDisplay;
  // `xserver` is the host's display; both are reset last in TearDown, after everything that
  // connects to them.
  std::unique_ptr<quvo::host::testing::PrivateXServer> viewerServer, xserver;
  GdkDisplay *hostGdk = nullptr;
  std::unique_ptr<quvo::engine::Messenger> hostMessenger, viewerMessenger;
  std::unique_ptr<quvo::host::QuvoHost> hostDesktop, viewerDesktop;
  std::unique_ptr<quvo::ui::GtkTextClipboard> hostBoard, viewerBoard;
  std::unique_ptr<EngineHostChannel> hostChannel, viewerChannel;
  std::unique_ptr<TwoDesktops> channel;
  std::unique_ptr<Api> hostApi, viewerApi;
  std::shared_ptr<RemoteSession> hostSession, viewer;
  // Second references to the sessions above, used by TearDown to dispose of them all.
  std::vector<std::shared_ptr<RemoteSession>> sessions;
};

TEST_F(SessionClipboardEndToEnd, TextCopiedOnEitherDisplayAppearsOnTheOther) {
  ASSERT_NO_FATAL_FAILURE(connect());
  // The check mark takes three bytes in UTF-8, so the comparison also covers text beyond ASCII on
  // its way through both clipboards.
  ASSERT_TRUE(copyOn(viewerDisplay, "UTF8_STRING", "copied on the viewer ✓"));
  const auto toHost = arrives(hostDisplay, "copied on the viewer ✓");
  ASSERT_TRUE(toHost) << "never reached the host's display";
  RecordProperty("viewer_to_host_seconds", std::to_string(*toHost));

  // The host's clipboard now holds text its session wrote there. A new copy by another program has
  // to be noticed as different from it and sent the other way.
  ASSERT_TRUE(copyOn(hostDisplay, "UTF8_STRING", "copied on the host"));
  const auto toViewer = arrives(viewerDisplay, "copied on the host");
  ASSERT_TRUE(toViewer) << "never reached the viewer's display";
  RecordProperty("host_to_viewer_seconds", std::to_string(*toViewer));
  // One sampling period and a message; a loaded machine gets some slack.
  EXPECT_LT(*toHost, 3.0);
  EXPECT_LT(*toViewer, 3.0);
  EXPECT_FALSE(hostSession->error());
  EXPECT_FALSE(viewer->error());
}

TEST_F(SessionClipboardEndToEnd, PastedTextWaitsOnTheHostsClipboard) {
  ASSERT_NO_FATAL_FAILURE(connect());
  ASSERT_TRUE(waitFor([&] { return viewer->canPasteToHost(); }));

  ASSERT_TRUE(copyOn(viewerDisplay, "UTF8_STRING", "pasted by hand"));
  // The read that follows does not wait, so "staged" has to mean that the text is already on the
  // host's clipboard.
  EXPECT_EQ(paste(), "staged");
  EXPECT_EQ(pasteFrom(hostDisplay, "UTF8_STRING"), "pasted by hand");

  EXPECT_FALSE(hostSession->error());
}

}  // namespace
}  // namespace quvo::app
