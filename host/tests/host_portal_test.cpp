// The desktop portal session against a stand-in portal on the test's own session bus (with
// a keyring of its own): the probe, the start's requests and their tokens, refusals, the
// retry without a stored permission, input as notify calls, the ends the desktop decides,
// and "portal.start" / "portal.stop" through the host channel with a stand-in frame source.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <libsecret/secret.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "host/host_portal.hpp"
#include "host/host_wlr.hpp"
#include "host/quvo_host.hpp"
#include "host/tests/mock_portal.hpp"
#include "host/tests/process_fixture.hpp"
#include "host/tests/wayland_fixture.hpp"
#include "host/vault_schema.hpp"
#include "platform/async/ops.hpp"
#include "platform/engine/messenger.hpp"
#include "platform/engine/method_channel.hpp"

// --- a stand-in portal frame source, found by the host among this program's symbols -------

namespace {

// The C functions below and the tests share this one object: a test sets available, accept and
// size to steer the host, and reads the counters, node and descriptor to see what it did.
struct FakeFrames {
  bool available = true;
  bool accept = true;
  int fd = -1;
  std::uint32_t node = 0;
  int attaches = 0;
  int detaches = 0;
  void (*watch)(void *) = nullptr;
  void *watchData = nullptr;
  std::optional<std::pair<int, int>> size;
};
FakeFrames frames;

}  // namespace

extern "C" {
// The host looks these functions up by name at run time, so they need C linkage for a plain name
// and default visibility to stay in the symbol table.
__attribute__((visibility("default"))) bool QuvoPortalFramesAvailable() { return frames.available; }
__attribute__((visibility("default"))) bool QuvoPortalFramesAttach(int fd, std::uint32_t node) {
  ++frames.attaches;
  if (!frames.accept) {
    // A refusal leaves the descriptor with the caller, who must close it. An accepted one belongs
    // to the frame source from then on.
    return false;
  }
  // A second attach without a detach replaces the stream, so the earlier descriptor is closed
  // first.
  if (frames.fd >= 0) close(frames.fd);
  frames.fd = fd;
  frames.node = node;
  return true;
}
__attribute__((visibility("default"))) void QuvoPortalFramesWatch(void (*callback)(void *),
                                                                  void *data) {
  // The callback is just kept. A test calls it later to play the end of the stream.
  frames.watch = callback;
  frames.watchData = data;
}
__attribute__((visibility("default"))) bool QuvoPortalFramesSize(int *width, int *height) {
  // An unset size stands for a stream whose size is not known yet, and the two outputs stay
  // untouched.
  if (!frames.size) return false;
  *width = frames.size->first;
  *height = frames.size->second;
  return true;
}
__attribute__((visibility("default"))) void QuvoPortalFramesDetach() {
  // The count goes up even when nothing is attached, so a needless second detach shows in the
  // tests.
  ++frames.detaches;
  if (frames.fd >= 0) close(frames.fd);
  frames.fd = -1;
  frames.watch = nullptr;
}
}

namespace quvo::host {
namespace {

using engine::MethodResult;
using engine::Value;
using Map = Value::Map;
using testing::MockPortal;
using testing::OptionBool;
using testing::OptionText;
using testing::OptionU32;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The tests use this account name to look at, plant and remove the very entry the host keeps its
// permission under.
constexpr char kTokenKey[] = "quvo.portal.restore-token";

// --- the test's own session bus and keyring ---------------------------------------------

GDBusConnection *privateConnection(const std::string &address) {
  // MESSAGE_BUS_CONNECTION makes GLib say hello to the bus, which is what gives the connection its
  // unique name. The result is null on failure, and otherwise the caller owns it.
  return g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

// This runs once, before the first test, and its bus and keyring serve the whole program. What a
// test leaves in the keyring is therefore there for the next one.
class PortalBusEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    bus_ = std::make_unique<testing::PrivateSessionBus>();
    ASSERT_FALSE(bus_->address().empty());
    // GLib makes its shared session connection once and keeps it, so the address has to be in
    // place before anything asks for that connection.
    setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
    // The process id keeps two runs at the same time out of each other's folder.
    folder_ = fs::temp_directory_path() / ("quvo-portal-" + std::to_string(getpid()));
    fs::create_directories(folder_ / "runtime");
    fs::create_directories(folder_ / "data");
    // A runtime directory is meant to be open to its owner alone.
    fs::permissions(folder_ / "runtime", fs::perms::owner_all);
    // An unlocked keyring of the test's own (an empty password would make it prompt).
    keyring_ = std::make_unique<testing::ChildProcess>(
        std::vector<std::string>{"sh", "-c",
                                 "printf quvo-test | exec gnome-keyring-daemon --foreground "
                                 "--unlock --components=secrets >/dev/null 2>&1"},
        std::map<std::string, std::string>{{"DBUS_SESSION_BUS_ADDRESS", bus_->address()},
                                           {"XDG_RUNTIME_DIR", (folder_ / "runtime").string()},
                                           {"XDG_DATA_HOME", (folder_ / "data").string()},
                                           {"HOME", folder_.string()}});
    // A connection of its own, so that the shared one is first made by the code under test.
    GDBusConnection *watch = privateConnection(bus_->address());
    ASSERT_NE(watch, nullptr);
    // A started process does not yet own its bus name, and a secret lookup made too early would
    // find no service. The name is therefore polled for up to ten seconds.
    bool owned = quvo::async::runUntil(
        [&] {
          GVariant *reply = g_dbus_connection_call_sync(
              watch, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
              "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"),
              G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
          gboolean has = FALSE;
          // A failed call gives no reply and counts as "not yet", so the polling goes on.
          if (reply != nullptr) {
            g_variant_get(reply, "(b)", &has);
            g_variant_unref(reply);
          }
          return has != FALSE;
        },
        10000ms);
    // The connection is closed before the assertion, which would return from here and skip the
    // clean-up.
    g_dbus_connection_close_sync(watch, nullptr, nullptr);
    g_object_unref(watch);
    ASSERT_TRUE(owned) << "the keyring did not start";
  }

  void TearDown() override {
    // The keyring is a client of the bus, so it stops first.
    keyring_.reset();
    bus_.reset();
    std::error_code ignored;
    // The form with an error code does not throw, so a file that cannot be removed does not spoil
    // the end of the run.
    fs::remove_all(folder_, ignored);
  }

  const std::string &address() const { return bus_->address(); }

 private:
  std::unique_ptr<testing::PrivateSessionBus> bus_;
  std::unique_ptr<testing::ChildProcess> keyring_;
  fs::path folder_;
};

// The initializer runs before main, early enough for the test runner to know the environment. The
// runner takes ownership and deletes it, so this pointer is for access only.
PortalBusEnvironment *environment =
    static_cast<PortalBusEnvironment *>(::testing::AddGlobalTestEnvironment(new PortalBusEnvironment));

// --- helpers -------------------------------------------------------------------------------

// The call's options: its first a{sv} argument.
GVariant *optionsOf(const MockPortal::Call *call) {
  // Each child comes with a reference of its own. The ones that do not fit are released here, and
  // the one returned is the caller's to release.
  for (std::size_t i = 0; i < g_variant_n_children(call->parameters); ++i) {
    GVariant *child = g_variant_get_child_value(call->parameters, i);
    if (g_variant_is_of_type(child, G_VARIANT_TYPE_VARDICT)) return child;
    g_variant_unref(child);
  }
  return nullptr;
}

// Holds the reference from optionsOf for as long as the object lives. The getters return copies,
// so a temporary such as Options(call).text("types") may be used within one expression.
struct Options {
  explicit Options(const MockPortal::Call *call) : value(optionsOf(call)) {}
  ~Options() {
    if (value != nullptr) g_variant_unref(value);
  }
  std::optional<std::uint32_t> u32(const char *key) const { return OptionU32(value, key); }
  std::optional<std::string> text(const char *key) const { return OptionText(value, key); }
  std::optional<bool> flag(const char *key) const { return OptionBool(value, key); }
  GVariant *value;
};

// A pipe whose write end the stand-in portal hands out as the PipeWire connection: the read
// end tells when every copy of it has been closed.
struct Remote {
  Remote() {
    int fds[2];
    // Close-on-exec keeps the ends out of child processes. A child with a copy of the write end
    // would keep the pipe open, and closedWithin would never see it end.
    if (pipe2(fds, O_CLOEXEC) == 0) {
      read = fds[0];
      write = fds[1];
    }
  }
  ~Remote() {
    if (read >= 0) close(read);
    if (write >= 0) close(write);
  }
  // Drops the test's own copy of the write end.
  void release() {
    // The read end reports a hang-up only when the last copy is gone, so a test calls this before
    // it expects closedWithin to be true. The -1 keeps the destructor from closing the number
    // again.
    if (write >= 0) close(write);
    write = -1;
  }
  // Whether every other copy is closed within `limit`.
  bool closedWithin(std::chrono::milliseconds limit) const {
    pollfd p{read, POLLIN, 0};
    // Nothing is written into the pipe, so what wakes the poll is the hang-up that follows the
    // last close. A limit of 0 looks once without waiting.
    return poll(&p, 1, static_cast<int>(limit.count())) > 0 && (p.revents & POLLHUP) != 0;
  }
  int read = -1;
  int write = -1;
};

std::optional<std::string> storedToken() {
  GError *error = nullptr;
  gchar *secret =
      secret_password_lookup_sync(VaultSchema(), nullptr, &error, "account", kTokenKey, nullptr);
  // An error and a missing entry look the same to the caller: both give no token.
  g_clear_error(&error);
  if (secret == nullptr) return std::nullopt;
  std::string token = secret;
  secret_password_free(secret);
  return token;
}

void storeToken(const std::string &token) {
  ASSERT_TRUE(secret_password_store_sync(VaultSchema(), SECRET_COLLECTION_DEFAULT, "test",
                                         token.c_str(), nullptr, nullptr, "account", kTokenKey,
                                         nullptr));
}

// The result is ignored, since having nothing to remove is just as good.
void clearToken() { secret_password_clear_sync(VaultSchema(), nullptr, nullptr, "account", kTokenKey, nullptr); }

// --- HostPortal on its own -----------------------------------------------------------------

class PortalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mock = std::make_unique<MockPortal>();
    ASSERT_TRUE(quvo::async::runUntil([&] { return mock->ready(); }, 5000ms));
    remote = std::make_unique<Remote>();
    mock->remoteFd = remote->write;
  }

  // Runs one start to its end.
  PortalStarted start(HostPortal &portal, bool remoteDesktop = true,
                      const std::string &token = {}, const std::string &parent = {}) {
    std::optional<PortalStarted> started;
    portal.Start(remoteDesktop, parent, token, [&](const PortalStarted &s) { started = s; });
    EXPECT_TRUE(quvo::async::runUntil([&] { return started.has_value(); }, 5000ms));
    PortalStarted out = started.value_or(PortalStarted{});
    // The descriptor in an answer belongs to whoever receives it. It is closed here because these
    // tests look at the answer alone, so afterwards the number tells no more than whether there
    // was one.
    if (out.pipewireFd >= 0) {
      close(out.pipewireFd);
    }
    return out;
  }

  PortalProbe probe(HostPortal &portal) {
    std::optional<PortalProbe> result;
    portal.Probe([&](const PortalProbe &p) { result = p; });
    // The limit is longer than for a start because the answer comes only after the portal's
    // properties have been read or have failed.
    EXPECT_TRUE(quvo::async::runUntil([&] { return result.has_value(); }, 12000ms));
    return result.value_or(PortalProbe{});
  }

  std::unique_ptr<MockPortal> mock;
  std::unique_ptr<Remote> remote;
};

TEST_F(PortalTest, FirstStartNamesItsRequestsByCounterAndSender) {
  // Unique names on a fresh bus are handed out in order: use them up to :1.41, so that
  // the host's connection is :1.42.
  for (int i = 0; i < 200; ++i) {
    // Each connection uses up one name, and the bus does not hand out the name of a closed one
    // again.
    GDBusConnection *spare = privateConnection(environment->address());
    ASSERT_NE(spare, nullptr);
    const std::string name = g_dbus_connection_get_unique_name(spare);
    g_dbus_connection_close_sync(spare, nullptr, nullptr);
    g_object_unref(spare);
    if (name == ":1.41") break;
    // substr(3) cuts off ":1.". Names up to ":1.99" have five characters, so a bus that is already
    // past :1.41 is recognized when it reaches ":1.100".
    if (name.size() > 5 && std::stoi(name.substr(3)) > 41) {
      GTEST_SKIP() << "the bus has handed out :1.42 already (run this case on its own)";
    }
  }
  HostPortal portal;
  ASSERT_TRUE(portal.Connect());
  // The token is the unique name without its colon and with dots turned into underscores: ":1.42"
  // becomes "1_42".
  EXPECT_EQ(portal.senderToken(), "1_42");
  PortalStarted started = start(portal);
  ASSERT_EQ(started.error, "") << started.message;

  auto create = mock->callsOf("CreateSession");
  ASSERT_EQ(create.size(), 1u);
  EXPECT_EQ(create[0]->interface, kRemoteDesktop);
  EXPECT_EQ(Options(create[0]).text("session_handle_token"), "quvo1");
  EXPECT_EQ(Options(create[0]).text("handle_token"), "quvo2");
  ASSERT_FALSE(mock->requests().empty());
  EXPECT_EQ(mock->requests()[0], "/org/freedesktop/portal/desktop/request/1_42/quvo2");
  // The counter also serves the session, which took quvo1. CreateSession, SelectDevices,
  // SelectSources and Start use quvo2 to quvo5, and OpenPipeWireRemote makes no request.
  EXPECT_EQ(mock->requests().size(), 4u);
  EXPECT_EQ(mock->requests().back(), "/org/freedesktop/portal/desktop/request/1_42/quvo5");
}

TEST_F(PortalTest, ProbeReadsWhatThePortalOffers) {
  // The three numbers are the portal's bit masks: sources 1 monitor and 2 window, cursors 1
  // hidden, 2 embedded and 4 metadata, devices 1 keyboard and 2 pointer. Screen sharing needs the
  // monitor bit, so 3 will do and 2 will not. Of the cursor modes 7 the host takes 2, of 1 it
  // takes 1, and of 0 none. An empty value is a property that cannot be read.
  struct Case {
    const char *name;
    std::optional<std::uint32_t> sources, cursors, devices;
    bool screenCast, remoteDesktop, keyboard, pointer;
    std::uint32_t cursorMode;
  } cases[] = {
      {"everything", 1, 7, 3, true, true, true, true, 2},
      {"windows only, hidden cursor, keyboard", 2, 1, 1, false, true, true, false, 1},
      {"monitors, no cursor modes, pointer", 3, 0, 2, true, true, false, true, 0},
      {"no RemoteDesktop", 1, 2, std::nullopt, true, false, false, false, 2},
      {"nothing readable", std::nullopt, std::nullopt, std::nullopt, false, false, false, false,
       0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    mock->sourceTypes = c.sources;
    mock->cursorModes = c.cursors;
    mock->deviceTypes = c.devices;
    // A fresh object for each row, so that nothing from the row before can answer.
    HostPortal portal;
    PortalProbe p = probe(portal);
    EXPECT_EQ(p.screenCast, c.screenCast);
    EXPECT_EQ(p.remoteDesktop, c.remoteDesktop);
    EXPECT_EQ(p.keyboard, c.keyboard);
    EXPECT_EQ(p.pointer, c.pointer);
    EXPECT_EQ(portal.cursorMode(), c.cursorMode);
  }
  // No portal on the bus: every read fails at once.
  mock.reset();
  HostPortal portal;
  PortalProbe none = probe(portal);
  EXPECT_FALSE(none.screenCast || none.remoteDesktop || none.keyboard || none.pointer);
}

TEST_F(PortalTest, AStartAsksForDevicesAMonitorAndAPermission) {
  HostPortal portal;
  // The probe tells the host which cursor modes there are. Without it the cursor_mode expected
  // below would not be asked for.
  probe(portal);
  PortalStarted started = start(portal, true, {}, "x11:2a00004");
  ASSERT_EQ(started.error, "") << started.message;
  EXPECT_TRUE(started.input);
  EXPECT_TRUE(started.text);
  EXPECT_EQ(started.streamNode, 42u);
  EXPECT_EQ(started.width, 1920);
  EXPECT_EQ(started.height, 1080);
  EXPECT_FALSE(started.tokenCleared);
  EXPECT_TRUE(portal.sessionOpen());

  auto devices = mock->callsOf("SelectDevices");
  ASSERT_EQ(devices.size(), 1u);
  // 3 is keyboard and pointer together, and a persist_mode of 2 asks for a permission that lasts
  // until it is revoked.
  EXPECT_EQ(Options(devices[0]).u32("types"), 3u);
  EXPECT_EQ(Options(devices[0]).u32("persist_mode"), 2u);
  // Without a stored token the key is left out altogether, not sent as an empty string.
  EXPECT_EQ(Options(devices[0]).text("restore_token"), std::nullopt);
  auto sources = mock->callsOf("SelectSources");
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(Options(sources[0]).u32("types"), 1u);
  EXPECT_EQ(Options(sources[0]).flag("multiple"), false);
  EXPECT_EQ(Options(sources[0]).u32("cursor_mode"), 2u);
  // A RemoteDesktop session keeps its permission through SelectDevices only.
  EXPECT_EQ(Options(sources[0]).u32("persist_mode"), std::nullopt);
  auto begin = mock->callsOf("Start");
  ASSERT_EQ(begin.size(), 1u);
  EXPECT_EQ(begin[0]->interface, kRemoteDesktop);
  const char *parent = nullptr;
  // "&s" borrows the string from the call's parameters, so it is good for as long as the recorded
  // call is kept.
  g_variant_get_child(begin[0]->parameters, 1, "&s", &parent);
  EXPECT_STREQ(parent, "x11:2a00004");
  EXPECT_EQ(mock->count("OpenPipeWireRemote"), 1u);

  // The next start closes this session before it opens its own.
  ASSERT_EQ(start(portal).error, "");
  ASSERT_EQ(mock->sessions().size(), 2u);
  // The list holds the first session alone, so the second is still open.
  EXPECT_EQ(mock->closedSessions(), std::vector<std::string>{mock->sessions()[0]});
}

TEST_F(PortalTest, AScreenCastSessionCarriesThePermissionInSelectSources) {
  mock->restoreToken = "fresh-token";
  HostPortal portal;
  PortalStarted started = start(portal, false, "kept-token");
  ASSERT_EQ(started.error, "") << started.message;
  EXPECT_FALSE(started.input);
  EXPECT_FALSE(started.text);
  EXPECT_EQ(started.restoreToken, "fresh-token");
  EXPECT_EQ(mock->count("SelectDevices"), 0u);
  auto sources = mock->callsOf("SelectSources");
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0]->interface, kScreenCast);
  EXPECT_EQ(Options(sources[0]).u32("persist_mode"), 2u);
  EXPECT_EQ(Options(sources[0]).text("restore_token"), "kept-token");
  // The probe never ran: no cursor mode is asked for.
  EXPECT_EQ(Options(sources[0]).u32("cursor_mode"), std::nullopt);
  EXPECT_EQ(mock->callsOf("Start")[0]->interface, kScreenCast);
  // A ScreenCast session brings no input devices, so the call is refused here and nothing is sent.
  EXPECT_FALSE(portal.PointerMove(0.5, 0.5));
}

TEST_F(PortalTest, RefusalsAndFailuresEndTheStartAndCloseTheSession) {
  // Response code 0 is success, 1 means that the user cancelled, and higher codes mean that the
  // request ended in some other way.
  auto answer = [](std::uint32_t code) {
    MockPortal::Answer a;
    a.code = code;
    return a;
  };
  MockPortal::Answer failing;
  failing.failCall = true;
  MockPortal::Answer noHandle;
  // A new variant is floating, and the first user would take it over. Sinking it gives an owned
  // reference, so the answer can be copied into the table and sent from there. The number stands
  // in for a handle of the wrong type.
  noHandle.results["session_handle"] = g_variant_ref_sink(g_variant_new_int32(7));
  MockPortal::Answer badHandle;
  badHandle.results["session_handle"] = g_variant_ref_sink(g_variant_new_string("not a path"));

  // A cancel counts as "denied" in the three later steps, but CreateSession reports "failed" for
  // code 1 too. The last column is false where the host never got a usable handle and so has
  // nothing to close.
  struct Case {
    const char *name;
    const char *method;
    MockPortal::Answer answer;
    const char *error, *message;
    bool closesSession;  // the host had a session to close
  } cases[] = {
      {"CreateSession cancelled", "CreateSession", answer(1), "failed",
       "CreateSession was refused", false},
      {"CreateSession failed", "CreateSession", answer(2), "failed", "CreateSession was refused",
       false},
      {"no session handle", "CreateSession", noHandle, "failed", "The portal gave no session",
       false},
      {"a handle that is no object path", "CreateSession", badHandle, "failed",
       "The portal gave no session", false},
      {"CreateSession call fails", "CreateSession", failing, "failed",
       "the portal refused the call", false},
      {"SelectDevices cancelled", "SelectDevices", answer(1), "denied",
       "SelectDevices was refused", true},
      {"SelectDevices failed", "SelectDevices", answer(2), "failed", "SelectDevices was refused",
       true},
      {"SelectSources cancelled", "SelectSources", answer(1), "denied",
       "SelectSources was refused", true},
      {"SelectSources failed", "SelectSources", answer(3), "failed", "SelectSources was refused",
       true},
      {"Start cancelled", "Start", answer(1), "denied", "Start was refused", true},
      {"Start failed without a token to drop", "Start", answer(2), "failed",
       "Start was refused", true},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    // A scripted answer serves one call and is then used up, so no row disturbs the next.
    mock->script(c.method, c.answer);
    HostPortal portal;
    PortalStarted started = start(portal);
    EXPECT_EQ(started.error, c.error);
    EXPECT_EQ(started.message, c.message);
    EXPECT_EQ(started.pipewireFd, -1);
    EXPECT_FALSE(portal.sessionOpen());
    EXPECT_FALSE(portal.starting());
    if (c.closesSession) {
      const std::string session = mock->sessions().back();
      // Close travels over the bus after the start has answered, so it has to be waited for. The
      // count of exactly one also catches a session closed twice.
      EXPECT_TRUE(quvo::async::runUntil(
          [&] {
            return std::count(mock->closedSessions().begin(), mock->closedSessions().end(),
                              session) == 1;
          },
          5000ms));
    }
  }

  struct Late {
    const char *name;
    std::function<void()> arrange;
    const char *error, *message;
  } late[] = {
      {"no stream chosen", [&] { mock->noStreams = true; }, "denied", "No screen was chosen"},
      {"no PipeWire descriptor", [&] { mock->remoteFd = -1; }, "failed",
       "The portal gave no PipeWire connection"},
      {"OpenPipeWireRemote fails", [&] { mock->failRemote = true; }, "failed",
       "no PipeWire here"},
  };
  for (auto &c : late) {
    SCOPED_TRACE(c.name);
    // The switches stay set until they are changed, so each row starts again from a portal that
    // works.
    mock->noStreams = false;
    mock->failRemote = false;
    mock->remoteFd = remote->write;
    c.arrange();
    HostPortal portal;
    PortalStarted started = start(portal);
    EXPECT_EQ(started.error, c.error);
    EXPECT_EQ(started.message, c.message);
    EXPECT_FALSE(portal.sessionOpen());
  }
}

TEST_F(PortalTest, AStoredPermissionThatFailsIsDroppedAndTheStartRunsOnceMore) {
  // Start fails (not a cancel) with the stored token: a fresh run without it succeeds.
  mock->script("Start", MockPortal::Answer{2, {}, false, false});
  // The one scripted failure is used up by the first run, so the second gets the normal answer.
  HostPortal portal;
  PortalStarted started = start(portal, true, "stale-token");
  ASSERT_EQ(started.error, "") << started.message;
  EXPECT_TRUE(started.tokenCleared);
  auto create = mock->callsOf("CreateSession");
  ASSERT_EQ(create.size(), 2u);
  // The counter goes on in the second run, so its session cannot be mistaken for the first.
  EXPECT_NE(Options(create[0]).text("session_handle_token"),
            Options(create[1]).text("session_handle_token"));
  auto devices = mock->callsOf("SelectDevices");
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(Options(devices[0]).text("restore_token"), "stale-token");
  EXPECT_EQ(Options(devices[1]).text("restore_token"), std::nullopt);
  // The session of the failed run is closed, and the one that succeeded stays open.
  EXPECT_EQ(mock->closedSessions().size(), 1u);

  // Failing twice ends the start; only once, and only with a token to drop.
  mock->clearCalls();
  // One failure for the first run and one for the retry. A third run would succeed, so the error
  // and the two CreateSession calls show that there was none.
  mock->script("Start", MockPortal::Answer{2, {}, false, false});
  mock->script("Start", MockPortal::Answer{2, {}, false, false});
  started = start(portal, true, "stale-token");
  EXPECT_EQ(started.error, "failed");
  EXPECT_EQ(started.message, "Start was refused");
  // The mark is set although the start failed, so the caller knows that the stored token is of no
  // more use.
  EXPECT_TRUE(started.tokenCleared);
  EXPECT_EQ(mock->count("CreateSession"), 2u);

  // A failed request call is retried the same way.
  mock->clearCalls();
  // Here the third value is set: the method call itself returns an error, and no request with a
  // response follows.
  mock->script("SelectDevices", MockPortal::Answer{0, {}, true, false});
  started = start(portal, true, "stale-token");
  EXPECT_EQ(started.error, "") << started.message;
  EXPECT_TRUE(started.tokenCleared);
  EXPECT_EQ(mock->count("CreateSession"), 2u);

  // The user cancelling keeps the token, and nothing is retried.
  mock->clearCalls();
  mock->script("Start", MockPortal::Answer{1, {}, false, false});
  started = start(portal, true, "good-token");
  EXPECT_EQ(started.error, "denied");
  EXPECT_FALSE(started.tokenCleared);
  EXPECT_EQ(mock->count("CreateSession"), 1u);

  // A refused SelectSources is not retried either.
  mock->clearCalls();
  // Code 2 alone does not lead to a retry: the same code from Start would. One session is made,
  // and the token is not reported as dropped.
  mock->script("SelectSources", MockPortal::Answer{2, {}, false, false});
  started = start(portal, true, "good-token");
  EXPECT_EQ(started.message, "SelectSources was refused");
  EXPECT_FALSE(started.tokenCleared);
  EXPECT_EQ(mock->count("CreateSession"), 1u);
}

TEST_F(PortalTest, InputBecomesRemoteDesktopNotifyCalls) {
  HostPortal portal;
  ASSERT_EQ(start(portal).error, "");
  const std::string session = mock->sessions().back();
  mock->clearCalls();

  // A position from 0 to 1 becomes the middle of a pixel in the 1920 by 1080 stream. 0.5 is pixel
  // 960 and gives 960.5, 1.0 stays on the last pixel with 1919.5, and 0.0 gives 0.5. For y, 0.25
  // is pixel 270 and gives 270.5.
  for (double x : {0.5, 1.0, 0.0}) {
    ASSERT_TRUE(portal.PointerMove(x, 0.25));
  }
  ASSERT_TRUE(portal.PointerButton(0, true));
  ASSERT_TRUE(portal.PointerButton(1, false));
  ASSERT_TRUE(portal.PointerButton(2, true));
  EXPECT_FALSE(portal.PointerButton(3, true));
  // Scrolling by nothing succeeds without a call to the portal, which the count of one axis call
  // below confirms.
  EXPECT_TRUE(portal.Scroll(0, 0, true));
  ASSERT_TRUE(portal.Scroll(1.5, -40, false));
  ASSERT_TRUE(portal.Key(30, true));
  ASSERT_TRUE(portal.Text({0xE9, 0x20AC, 'a'}));
  EXPECT_TRUE(portal.Text({}));
  // Three characters make six calls, a press and a release for each. They are sent last, and the
  // bus keeps the order of one sender, so all the earlier calls have arrived as well.
  ASSERT_TRUE(quvo::async::runUntil([&] { return mock->count("NotifyKeyboardKeysym") == 6; },
                                    5000ms));

  auto moves = mock->callsOf("NotifyPointerMotionAbsolute");
  ASSERT_EQ(moves.size(), 3u);
  const double expectedX[] = {960.5, 1919.5, 0.5};
  for (std::size_t i = 0; i < moves.size(); ++i) {
    const char *path = nullptr;
    std::uint32_t node = 0;
    double x = 0, y = 0;
    // The "&" and "@" forms take neither a copy nor, with a null pointer, the options, so there is
    // nothing to free.
    g_variant_get(moves[i]->parameters, "(&o@a{sv}udd)", &path, nullptr, &node, &x, &y);
    EXPECT_EQ(path, session);
    EXPECT_EQ(node, 42u);
    EXPECT_DOUBLE_EQ(x, expectedX[i]);
    EXPECT_DOUBLE_EQ(y, 270.5);
  }
  auto buttons = mock->callsOf("NotifyPointerButton");
  ASSERT_EQ(buttons.size(), 3u);
  // The codes are those of the Linux input layer: 272 left, 273 right and 274 middle. So the
  // host's button 1 is the right one and 2 the middle one.
  const std::pair<int, unsigned> expectedButtons[] = {{272, 1}, {273, 0}, {274, 1}};
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    std::int32_t code = 0;
    std::uint32_t state = 0;
    g_variant_get(buttons[i]->parameters, "(&o@a{sv}iu)", nullptr, nullptr, &code, &state);
    EXPECT_EQ(std::make_pair(code, state), expectedButtons[i]);
  }
  auto axis = mock->callsOf("NotifyPointerAxis");
  ASSERT_EQ(axis.size(), 1u);
  double dx = 0, dy = 0;
  g_variant_get(axis[0]->parameters, "(&o@a{sv}dd)", nullptr, nullptr, &dx, &dy);
  EXPECT_DOUBLE_EQ(dx, 1.5);
  EXPECT_DOUBLE_EQ(dy, -40);
  EXPECT_EQ(Options(axis[0]).flag("finish"), true);
  auto keys = mock->callsOf("NotifyKeyboardKeycode");
  ASSERT_EQ(keys.size(), 1u);
  auto syms = mock->callsOf("NotifyKeyboardKeysym");
  // Latin-1 characters are their own keysyms, so é is 233 and a is 97. Others are 0x01000000 plus
  // the code point, which makes the euro sign 0x010020AC.
  const std::pair<int, unsigned> expectedSyms[] = {{233, 1},        {233, 0}, {0x010020AC, 1},
                                                   {0x010020AC, 0}, {97, 1},  {97, 0}};
  for (std::size_t i = 0; i < syms.size(); ++i) {
    std::int32_t sym = 0;
    std::uint32_t state = 0;
    g_variant_get(syms[i]->parameters, "(&o@a{sv}iu)", nullptr, nullptr, &sym, &state);
    EXPECT_EQ(std::make_pair(sym, state), expectedSyms[i]);
  }

  // A stream one pixel wide maps every x to the middle of that pixel.
  portal.SetStreamSize(1, 1);
  mock->clearCalls();
  // The largest x and y within a width and height of 1 can only be pixel 0, whose middle is 0.5.
  ASSERT_TRUE(portal.PointerMove(0.9, 0.9));
  ASSERT_TRUE(quvo::async::runUntil(
      [&] { return mock->count("NotifyPointerMotionAbsolute") == 1; }, 5000ms));
  double x = 0, y = 0;
  g_variant_get(mock->callsOf("NotifyPointerMotionAbsolute")[0]->parameters, "(&o@a{sv}udd)",
                nullptr, nullptr, nullptr, &x, &y);
  EXPECT_DOUBLE_EQ(x, 0.5);
  EXPECT_DOUBLE_EQ(y, 0.5);
  // Without a size there is no pixel to compute, so the move is refused and not sent to some
  // corner.
  portal.SetStreamSize(0, 0);
  EXPECT_FALSE(portal.PointerMove(0.5, 0.5));

  // Only the keyboard granted: pointer input answers false, keys go.
  mock->devices = 1;
  // devices is what the user grants at Start, while deviceTypes, which stays as it was, is what
  // the portal offers. The host has to go by the grant.
  ASSERT_EQ(start(portal).error, "");
  EXPECT_FALSE(portal.PointerMove(0.5, 0.5));
  EXPECT_FALSE(portal.PointerButton(0, true));
  EXPECT_FALSE(portal.Scroll(0, 40, false));
  EXPECT_TRUE(portal.Key(30, false));
  // After Stop the keyboard grant is gone with the session, and even a release is refused.
  portal.Stop();
  EXPECT_FALSE(portal.Key(30, false));
  EXPECT_FALSE(portal.Text({'a'}));
}

TEST_F(PortalTest, TheDesktopClosingTheSessionIsReported) {
  HostPortal portal;
  int closed = 0;
  portal.SetSessionClosedCallback([&] { ++closed; });
  ASSERT_EQ(start(portal).error, "");
  mock->closeSession(mock->sessions().back());
  // The close arrives as a signal on the bus, so the callback runs only while the main loop turns.
  ASSERT_TRUE(quvo::async::runUntil([&] { return closed == 1; }, 5000ms));
  EXPECT_FALSE(portal.sessionOpen());
  // The grants end with the session, so later input is refused here and does not go to a dead
  // handle.
  EXPECT_FALSE(portal.pointerGranted());
  EXPECT_FALSE(portal.PointerMove(0.5, 0.5));
  // Closed by the desktop: nothing for this side to close.
  EXPECT_TRUE(mock->closedSessions().empty());
}

TEST_F(PortalTest, StopEndsAStartThatNeverGetsAnAnswer) {
  MockPortal::Answer silent;
  // A silent answer accepts the call but never sends the response, like a dialog that nobody
  // answers.
  silent.silent = true;
  mock->script("Start", silent);
  HostPortal portal;
  std::optional<PortalStarted> first;
  portal.Start(true, {}, {}, [&](const PortalStarted &s) { first = s; });
  ASSERT_TRUE(quvo::async::runUntil([&] { return mock->count("Start") == 1; }, 5000ms));
  EXPECT_TRUE(portal.starting());
  // Meanwhile another start is refused at once; the first goes on.
  std::optional<PortalStarted> second;
  portal.Start(true, {}, {}, [&](const PortalStarted &s) { second = s; });
  // There is no turn of the main loop in between: the refusal comes from within the second call.
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->error, "failed");
  EXPECT_EQ(second->message, "A portal request is already open");
  EXPECT_FALSE(first.has_value());

  portal.Stop();
  // Stop answers the waiting callback before it returns, so whoever waits for a start gets an
  // answer.
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->error, "failed");
  EXPECT_EQ(first->message, "The portal request was stopped");
  // The waiting request is closed (its dialog goes away) and so is the session.
  ASSERT_TRUE(quvo::async::runUntil(
      [&] { return mock->closedRequests().size() == 1 && mock->closedSessions().size() == 1; },
      5000ms));
  // Start was the last request made, and the ones before it had been answered, so it is the one to
  // close.
  EXPECT_EQ(mock->closedRequests()[0], mock->requests().back());
  // Stop leaves nothing behind that would block the same object from starting again.
  EXPECT_EQ(start(portal).error, "");
}

// --- QuvoHost and the portal, through the host channel ----------------------------------

class PortalHostTest : public PortalTest {
 protected:
  void SetUp() override {
    PortalTest::SetUp();
    // The frame functions work on one global object, so the counters and switches of the test
    // before are wiped here.
    frames = FakeFrames{};
    // The keyring is shared by all tests of the run, and a token left in it would be offered at
    // this test's first start.
    clearToken();
    // A Wayland desktop whose compositor offers no wlroots input (nothing listens there).
    setenv("WAYLAND_DISPLAY", "quvo-no-compositor", 1);
    // With DISPLAY set the host could find an X server, and these tests are about a Wayland
    // desktop.
    unsetenv("DISPLAY");
  }

  void startHost() {
    messenger = std::make_unique<engine::Messenger>();
    host = std::make_unique<QuvoHost>(messenger->hostEnd(), nullptr, nullptr);
    app = std::make_unique<engine::MethodChannel>(messenger->appEnd(), kChannel);
    // Plays the application: it notes each method the host calls and answers it, so a test can
    // count the "portal.closed" messages.
    app->setMethodCallHandler([this](engine::MethodCall call, engine::MethodReply reply) {
      appCalls.push_back(call.method);
      reply.success();
    });
  }

  void TearDown() override {
    // The channel and the host use the messenger, so they go before it.
    app.reset();
    host.reset();
    messenger.reset();
    // Closes a descriptor the frame source still holds, if the host went without a detach.
    if (frames.fd >= 0) close(frames.fd);
    frames.fd = -1;
    unsetenv("WAYLAND_DISPLAY");
  }

  MethodResult call(const std::string &method, Value args = {},
                    std::chrono::milliseconds limit = 10000ms) {
    std::optional<MethodResult> result;
    app->invoke(method, std::move(args), [&](MethodResult r) { result = std::move(r); });
    EXPECT_TRUE(quvo::async::runUntil([&] { return result.has_value(); }, limit)) << method;
    // A timeout has already failed above. The error code here makes the comparison at the caller
    // fail too, and names the method.
    return result.value_or(MethodResult::error("TEST_TIMEOUT", method));
  }

  static MethodResult granted(bool input, bool text) {
    return MethodResult::success(Map{{"input", input}, {"text", text}});
  }

  int appCallsOf(const std::string &method) const {
    return static_cast<int>(std::count(appCalls.begin(), appCalls.end(), method));
  }

  std::unique_ptr<engine::Messenger> messenger;
  std::unique_ptr<QuvoHost> host;
  std::unique_ptr<engine::MethodChannel> app;
  std::vector<std::string> appCalls;
};

TEST_F(PortalHostTest, ASessionThroughTheChannelFromStartToStop) {
  mock->restoreToken = "token-A";
  startHost();
  ASSERT_NE(host->portal(), nullptr);
  // Refused before any probe.
  EXPECT_EQ(call("portal.start"),
            MethodResult::error("PORTAL_UNAVAILABLE", "The desktop has no ScreenCast portal."));
  // This call runs the probe. The start before it was refused because the host did not yet know of
  // any portal, and from here on it goes through.
  MethodResult caps = call("capabilities");
  ASSERT_TRUE(caps.isSuccess());
  EXPECT_EQ(*caps.value().find("capture"), Value("portal"));
  EXPECT_EQ(*caps.value().find("control"), Value(true));
  EXPECT_EQ(*caps.value().find("reasonCode"), Value(""));

  EXPECT_EQ(call("portal.start"), granted(true, true));
  EXPECT_EQ(frames.attaches, 1);
  EXPECT_EQ(frames.node, 42u);
  EXPECT_GE(frames.fd, 0);
  remote->release();
  EXPECT_FALSE(remote->closedWithin(0ms));  // the frame source holds it
  // The token is written to the keyring in the background, after the start has been answered.
  ASSERT_TRUE(quvo::async::runUntil([&] { return storedToken() == "token-A"; }, 5000ms));
  EXPECT_EQ(call("permissions"),
            MethodResult::success(Map{{"input", true},
                                      {"screen", true},
                                      {"text", true},
                                      {"secureAttention", false},
                                      {"reasonCode", ""}}));

  // The frame source gives a size other than the portal's 1920 by 1080, so the answer shows which
  // of the two captureSize reports.
  frames.size = std::make_pair(1280, 800);
  EXPECT_EQ(call("captureSize", Map{{"sourceId", ""}}),
            MethodResult::success(Map{{"width", 1280}, {"height", 800}}));
  EXPECT_EQ(call("selectDisplay", Map{{"sourceId", ""}}), MethodResult::success(true));

  // Input goes through the portal once the application allows it.
  EXPECT_EQ(call("authorize", Map{{"enabled", true}}), MethodResult::success());
  EXPECT_EQ(call("input", Map{{"action", "pointer"}, {"phase", "move"}, {"x", 0.5}, {"y", 0.5}}),
            MethodResult::success());
  EXPECT_EQ(call("input", Map{{"action", "key"}, {"key", "KeyA"}, {"down", true}}),
            MethodResult::success());
  // Keys guarded by the focus check cannot be checked on Wayland.
  EXPECT_EQ(call("input", Map{{"action", "text"}, {"text", "a"}, {"guardForeground", true}}),
            MethodResult::error("UNSEEN_WINDOW", "The keyboard focus is not on the shared screen."));
  // The key was sent after the move, so once it has arrived the move is there too.
  ASSERT_TRUE(quvo::async::runUntil(
      [&] { return mock->count("NotifyKeyboardKeycode") == 1; }, 5000ms));
  double x = 0;
  g_variant_get(mock->callsOf("NotifyPointerMotionAbsolute").back()->parameters,
                "(&o@a{sv}udd)", nullptr, nullptr, nullptr, &x, nullptr);
  // 960.5 is the middle of pixel 960 in a width of 1920: the mapping uses the size from the
  // portal, not the 1280 of the frame source.
  EXPECT_DOUBLE_EQ(x, 960.5);

  // Stop: input off (the held key let go first), session closed, frames detached; the
  // permission stays for the next start, which offers it.
  mock->clearCalls();
  EXPECT_EQ(call("portal.stop"), MethodResult::success());
  EXPECT_FALSE(host->inputEnabled());
  EXPECT_EQ(frames.detaches, 1);
  // The test let go of its copy earlier, so the hang-up shows that the detach closed the last one.
  EXPECT_TRUE(remote->closedWithin(2000ms));
  ASSERT_TRUE(quvo::async::runUntil([&] { return mock->closedSessions().size() == 1; }, 5000ms));
  std::int32_t code = 0;
  // The state starts at 1 so that the expected 0 must have come from the call.
  std::uint32_t state = 1;
  // The calls were cleared before the stop, so this single key call is the release the stop made.
  // Code 30 is the A key that was still held.
  ASSERT_EQ(mock->count("NotifyKeyboardKeycode"), 1u);
  g_variant_get(mock->callsOf("NotifyKeyboardKeycode")[0]->parameters, "(&o@a{sv}iu)", nullptr,
                nullptr, &code, &state);
  EXPECT_EQ(code, 30);
  EXPECT_EQ(state, 0u);
  // frames.size is still set, so the empty answer shows that a stopped portal no longer asks the
  // frame source.
  EXPECT_EQ(call("captureSize", Map{{"sourceId", ""}}), MethodResult::success());
  EXPECT_EQ(storedToken(), "token-A");

  mock->clearCalls();
  // The write end of the first pipe is closed, so the portal needs a new descriptor to hand out.
  remote = std::make_unique<Remote>();
  mock->remoteFd = remote->write;
  EXPECT_EQ(call("portal.start"), granted(true, true));
  ASSERT_EQ(mock->count("SelectDevices"), 1u);
  EXPECT_EQ(Options(mock->callsOf("SelectDevices")[0]).text("restore_token"), "token-A");
}

TEST_F(PortalHostTest, FailedStartsAnswerWithTheirCodes) {
  startHost();
  ASSERT_TRUE(call("capabilities").isSuccess());
  // The host maps "denied" to PORTAL_DENIED and "failed" to PORTAL_FAILED. No token is stored, so
  // code 2 from Start is not tried again and one scripted answer per row is enough.
  struct Case {
    const char *name;
    const char *method;
    std::uint32_t code;
    MethodResult expected;
  } cases[] = {
      {"dialog cancelled", "Start", 1,
       MethodResult::error("PORTAL_DENIED", "Start was refused")},
      {"devices cancelled", "SelectDevices", 1,
       MethodResult::error("PORTAL_DENIED", "SelectDevices was refused")},
      {"session refused", "CreateSession", 1,
       MethodResult::error("PORTAL_FAILED", "CreateSession was refused")},
      {"start failed", "Start", 2, MethodResult::error("PORTAL_FAILED", "Start was refused")},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    mock->script(c.method, MockPortal::Answer{c.code, {}, false, false});
    EXPECT_EQ(call("portal.start"), c.expected);
    EXPECT_FALSE(host->inputEnabled());
  }
  // None of these starts got as far as a stream, so the frame source was never asked.
  EXPECT_EQ(frames.attaches, 0);

  // The frame source refuses the stream: the connection is closed, not leaked, and so is
  // the portal session.
  frames.accept = false;
  EXPECT_EQ(call("portal.start"),
            MethodResult::error("PIPEWIRE_MISSING", "The PipeWire stream could not be opened."));
  // With the test's copy gone, a copy left open by the host would be the only thing to keep the
  // pipe from hanging up.
  remote->release();
  EXPECT_TRUE(remote->closedWithin(2000ms));
  EXPECT_FALSE(host->portal()->sessionOpen());
  // The rows above closed sessions too, so this one is looked up by its own path and not by the
  // length of the list.
  const std::string refused = mock->sessions().back();
  ASSERT_TRUE(quvo::async::runUntil(
      [&] {
        return std::count(mock->closedSessions().begin(), mock->closedSessions().end(),
                          refused) == 1;
      },
      5000ms));

  // No frame source at all.
  frames.available = false;
  // A new host has to look for the frame source and probe the portal again, so nothing it learned
  // earlier can answer.
  host.reset();
  startHost();
  ASSERT_TRUE(call("capabilities").isSuccess());
  EXPECT_EQ(call("portal.start"),
            MethodResult::error("PIPEWIRE_MISSING", "libpipewire-0.3 could not be loaded."));
  // A desktop without monitor sources.
  frames.available = true;
  // 2 offers windows only. That gives the same answer as having no portal at all, because the host
  // shares monitors.
  mock->sourceTypes = 2;
  host.reset();
  startHost();
  ASSERT_TRUE(call("capabilities").isSuccess());
  EXPECT_EQ(call("portal.start"),
            MethodResult::error("PORTAL_UNAVAILABLE", "The desktop has no ScreenCast portal."));
}

TEST_F(PortalHostTest, AStalePermissionIsReplacedByTheOneTheRetryGets) {
  // The token is planted before the host exists, as if an earlier run had left it.
  storeToken("stale-token");
  mock->script("Start", MockPortal::Answer{2, {}, false, false});
  mock->restoreToken = "new-token";
  startHost();
  ASSERT_TRUE(call("capabilities").isSuccess());
  EXPECT_EQ(call("portal.start"), granted(true, true));
  auto devices = mock->callsOf("SelectDevices");
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(Options(devices[0]).text("restore_token"), "stale-token");
  EXPECT_EQ(Options(devices[1]).text("restore_token"), std::nullopt);
  // The wait passes only when the new token has taken the place of the old one under the same
  // account.
  ASSERT_TRUE(quvo::async::runUntil([&] { return storedToken() == "new-token"; }, 5000ms));

  // A retry that gets no new permission leaves none stored.
  EXPECT_EQ(call("portal.stop"), MethodResult::success());
  storeToken("stale-again");
  mock->restoreToken.clear();
  mock->script("Start", MockPortal::Answer{2, {}, false, false});
  mock->script("Start", MockPortal::Answer{2, {}, false, false});
  EXPECT_EQ(call("portal.start"), MethodResult::error("PORTAL_FAILED", "Start was refused"));
  ASSERT_TRUE(quvo::async::runUntil([&] { return !storedToken().has_value(); }, 5000ms));
}

TEST_F(PortalHostTest, TheDesktopEndingTheSessionOrTheStreamTellsTheApplication) {
  startHost();
  ASSERT_TRUE(call("capabilities").isSuccess());
  ASSERT_EQ(call("portal.start"), granted(true, true));
  ASSERT_EQ(call("authorize", Map{{"enabled", true}}), MethodResult::success());

  // The stream ends (reported from the frame source's own thread): the application hears
  // of it; input stays as it was until it stops the portal.
  ASSERT_NE(frames.watch, nullptr);
  // The callback runs on another thread and is over before the main loop turns again, so the host
  // has to carry the news over to the main thread before it calls the application.
  std::thread([cb = frames.watch, data = frames.watchData] { cb(data); }).join();
  ASSERT_TRUE(quvo::async::runUntil([&] { return appCallsOf("portal.closed") == 1; }, 5000ms));
  EXPECT_TRUE(host->inputEnabled());
  // The end of the stream is only reported. Detaching is left to the application's stop or to the
  // end of the session.
  EXPECT_EQ(frames.detaches, 0);

  // The desktop closes the session: input off, frames detached, the application told.
  ASSERT_EQ(call("input", Map{{"action", "key"}, {"key", "ShiftLeft"}, {"down", true}}),
            MethodResult::success());
  mock->closeSession(mock->sessions().back());
  ASSERT_TRUE(quvo::async::runUntil([&] { return appCallsOf("portal.closed") == 2; }, 5000ms));
  EXPECT_FALSE(host->inputEnabled());
  // The session is gone before the held Shift key could be released through it. The host must
  // still forget the key, or it would count as held later.
  EXPECT_TRUE(host->input().heldKeys().empty());
  EXPECT_EQ(frames.detaches, 1);
  // Input was taken away together with the session, so the application cannot simply switch it on
  // again.
  EXPECT_EQ(call("authorize", Map{{"enabled", true}}),
            MethodResult::error("PERMISSION_REQUIRED", "Input is not available in this session."));
}

TEST_F(PortalHostTest, PortalStopReleasesAStartThatWaits) {
  MockPortal::Answer silent;
  silent.silent = true;
  mock->script("Start", silent);
  startHost();
  ASSERT_TRUE(call("capabilities").isSuccess());
  std::optional<MethodResult> first;
  // The call helper would wait for the answer, which does not come before the stop, so the method
  // is invoked directly here.
  app->invoke("portal.start", {}, [&](MethodResult r) { first = std::move(r); });
  ASSERT_TRUE(quvo::async::runUntil([&] { return mock->count("Start") == 1; }, 5000ms));
  EXPECT_EQ(call("portal.start"),
            MethodResult::error("PORTAL_FAILED", "A portal request is already open"));
  EXPECT_FALSE(first.has_value());
  EXPECT_EQ(call("portal.stop"), MethodResult::success());
  ASSERT_TRUE(quvo::async::runUntil([&] { return first.has_value(); }, 5000ms));
  EXPECT_EQ(*first, MethodResult::error("PORTAL_FAILED", "The portal request was stopped"));
  // The silent answer was used up by the first start, so this one runs through and shows that the
  // stop freed the host.
  EXPECT_EQ(call("portal.start"), granted(true, true));
}

TEST_F(PortalHostTest, WithoutAPortalPointerInputGoesThroughWlroots) {
  // A desktop whose portal shares the screen but offers no remote devices, on a compositor
  // with the wlroots virtual-input managers.
  testing::HeadlessSway sway;
  ASSERT_TRUE(sway.running());
  // Replaces the dead socket name from SetUp before the host is made, so that the host finds this
  // compositor.
  setenv("WAYLAND_DISPLAY", sway.socket().c_str(), 1);
  testing::WaylandObserver observer(sway.socket());
  ASSERT_TRUE(observer.waitForLine("ready 1280 720"));
  // Without readable device types there is no RemoteDesktop to ask, so the start uses a plain
  // ScreenCast session, and input has to come from the compositor.
  mock->deviceTypes.reset();
  // The same size as the compositor's output, so a point in the stream is the same point on the
  // screen.
  mock->streamSize = std::make_pair(1280, 720);
  startHost();
  MethodResult caps = call("capabilities");
  ASSERT_TRUE(caps.isSuccess());
  EXPECT_EQ(*caps.value().find("control"), Value(true));
  EXPECT_EQ(*caps.value().find("text"), Value(true));
  EXPECT_EQ(*caps.value().find("reasonCode"), Value(""));

  EXPECT_EQ(call("portal.start"), granted(true, true));
  EXPECT_EQ(mock->callsOf("CreateSession")[0]->interface, kScreenCast);
  ASSERT_NE(host->wlr(), nullptr);
  // The seat's capabilities are bits, 1 for a pointer and 2 for a keyboard, so 3 shows that the
  // host has added both virtual devices.
  ASSERT_TRUE(observer.waitForLine("caps 3"));
  ASSERT_EQ(call("authorize", Map{{"enabled", true}}), MethodResult::success());
  ASSERT_EQ(call("input", Map{{"action", "pointer"}, {"phase", "move"}, {"x", 0.5}, {"y", 0.25}}),
            MethodResult::success());
  // 0.5 of 1280 is 640 and 0.25 of 720 is 180. The first move can reach the observer's window as
  // an enter or as a motion, so both are accepted.
  EXPECT_TRUE(observer.waitForAny({"ptr-enter 640 180", "ptr-motion 640 180"}));
  ASSERT_EQ(call("input", Map{{"action", "text"}, {"text", "Q"}}), MethodResult::success());
  EXPECT_TRUE(observer.waitForLine("char Q"));

  EXPECT_EQ(call("portal.stop"), MethodResult::success());
  EXPECT_EQ(host->wlr(), nullptr);
  // Both virtual devices are gone from the seat again after the stop.
  EXPECT_TRUE(observer.waitForLine("caps 0"));

  // A portal that offers a pointer which the user then does not grant: no fallback.
  host.reset();
  // The portal now offers keyboard and pointer, but the user grants the keyboard alone. This is a
  // decision and not a lack, so the host must not get around it through the compositor: text works
  // and pointer input does not.
  mock->deviceTypes = 3;
  mock->devices = 1;
  remote = std::make_unique<Remote>();
  mock->remoteFd = remote->write;
  startHost();
  ASSERT_TRUE(call("capabilities").isSuccess());
  EXPECT_EQ(call("portal.start"), granted(false, true));
  EXPECT_EQ(host->wlr(), nullptr);
  // Screen sharing runs, but without a pointer the display cannot be selected for control. The
  // reason code below tells the application why.
  EXPECT_EQ(call("selectDisplay", Map{{"sourceId", ""}}), MethodResult::success(false));
  EXPECT_EQ(call("permissions"),
            MethodResult::success(Map{{"input", false},
                                      {"screen", true},
                                      {"text", true},
                                      {"secureAttention", false},
                                      {"reasonCode", "wayland-input-not-granted"}}));
}

}  // namespace
}  // namespace quvo::host
