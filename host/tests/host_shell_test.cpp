// The tray, the desktop notices and window residency: a real QuvoHost (and HostShell) with
// the real app-indicator library, on a private X server and a private session bus where a
// stand-in notification server and tray watcher answer.

#include <gtest/gtest.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "host/host_shell.hpp"
#include "host/host_x11.hpp"
#include "host/quvo_host.hpp"
#include "host/tests/desktop_bus_mock.hpp"
#include "host/tests/process_fixture.hpp"
#include "platform/async/ops.hpp"
#include "platform/async/timers.hpp"
#include "platform/engine/messenger.hpp"
#include "platform/engine/method_channel.hpp"
// Xlib last: its macros (Bool, None) clash with the value types above.
// clang-format off
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include "host/tests/x11_fixture.hpp"
// clang-format on

namespace quvo::host {
namespace {

using engine::MethodResult;
using engine::Value;
using Map = Value::Map;
using testing::DesktopBusMock;
using testing::MenuEntry;
using testing::NotifyCall;
using namespace std::chrono_literals;

const MethodResult kNull = MethodResult::success();
constexpr char kIndicatorRace[] =
    "GLib-GIO: g_dbus_proxy_new: assertion 'G_IS_DBUS_CONNECTION (connection)' failed";

// One X server and one session bus for the whole test process: GTK and the bus
// connection stay with the first ones they meet.
class DesktopEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    server = std::make_unique<testing::PrivateXServer>();
    bus = std::make_unique<testing::PrivateSessionBus>();
    if (!server->running() || bus->address().empty()) {
      return;
    }
    setenv("DISPLAY", server->name().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("XDG_SESSION_TYPE");
    setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    ready = gtk_init_check(nullptr, nullptr);
  }
  void TearDown() override {
    bus.reset();
    server.reset();
  }
  std::unique_ptr<testing::PrivateXServer> server;
  std::unique_ptr<testing::PrivateSessionBus> bus;
  bool ready = false;
};

DesktopEnvironment *desktop =
    static_cast<DesktopEnvironment *>(::testing::AddGlobalTestEnvironment(new DesktopEnvironment));

Map sharing(const std::string &status, bool resident = true) {
  return Map{{"visible", true},
             {"active", true},
             {"resident", resident},
             {"status", status},
             {"stopLabel", "Stop sharing"},
             {"openLabel", "Open Quvo Remote"},
             {"quitLabel", "Quit Quvo Remote"},
             {"noticeTitle", "Your screen is being shared"},
             {"hiddenTitle", "ignored"},
             {"rtl", false}};
}

Value waiting() {
  return Map{{"visible", true},
             {"active", false},
             {"resident", true},
             {"status", "Quvo Remote is ready"},
             {"stopLabel", "Stop sharing"},
             {"openLabel", "Open Quvo Remote"},
             {"quitLabel", "Quit Quvo Remote"},
             {"noticeTitle", "Your screen is being shared"}};
}

const Value kStopped = Map{{"visible", false}, {"active", false}, {"resident", false}};

MethodResult shellReply(bool hotkey, bool tray) {
  return MethodResult::success(Map{{"hotkey", hotkey}, {"tray", tray}});
}

std::vector<std::string> labels(const std::vector<MenuEntry> &menu) {
  std::vector<std::string> out;
  for (const MenuEntry &entry : menu) {
    out.push_back(entry.separator ? "---" : entry.enabled ? entry.label : "(" + entry.label + ")");
  }
  return out;
}

class HostShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!desktop->ready) {
      GTEST_SKIP() << "no private X server, session bus or GTK";
    }
    mock = std::make_unique<DesktopBusMock>(desktop->bus->address());
    // Every warning and critical is kept and checked at the end.
    previousHandler = g_log_set_default_handler(
        [](const char *domain, GLogLevelFlags level, const char *message, gpointer data) {
          if ((level & (G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR)) != 0) {
            static_cast<HostShellTest *>(data)->logged.push_back(
                std::string(domain != nullptr ? domain : "") + ": " + message);
          }
          g_log_default_handler(domain, level, message, nullptr);
        },
        this);
    handlerSet = true;
  }

  void TearDown() override {
    app.reset();
    host.reset();
    if (window != nullptr) {
      gtk_widget_destroy(GTK_WIDGET(window));
      window = nullptr;
    }
    messenger.reset();
    mock.reset();
    if (handlerSet) {
      g_log_set_default_handler(previousHandler, nullptr);
    }
    for (const auto &line : logged) {
      // The indicator library asks for its watcher proxy on a bus connection it may not
      // have yet when the machine is busy; the shell then makes the icon again.
      if (line == kIndicatorRace) continue;
      // The only warning the host may give here is the taken hotkey's, and only when the
      // test takes it first.
      EXPECT_EQ(line, expectedWarning) << "unexpected log line";
    }
  }

  void startHost(bool withWindow = true) {
    if (withWindow) {
      window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
      gtk_window_set_title(window, "Quvo Remote");
      gtk_widget_show(GTK_WIDGET(window));
    }
    messenger = std::make_unique<engine::Messenger>();
    host = std::make_unique<QuvoHost>(messenger->hostEnd(), window, nullptr);
    app = std::make_unique<engine::MethodChannel>(messenger->appEnd(), kChannel);
    app->setMethodCallHandler([this](engine::MethodCall call, engine::MethodReply reply) {
      appCalls.push_back(call.method);
      reply.success();
    });
  }

  MethodResult call(const std::string &method, Value args = {}) {
    std::optional<MethodResult> result;
    app->invoke(method, std::move(args), [&](MethodResult r) { result = std::move(r); });
    EXPECT_TRUE(DesktopBusMock::Await([&] { return result.has_value(); }, 5000ms)) << method;
    return result.value_or(MethodResult::error("TEST_TIMEOUT", method));
  }

  bool appCalled(const std::string &method) {
    return std::count(appCalls.begin(), appCalls.end(), method) > 0;
  }

  bool windowVisible() { return gtk_widget_get_visible(GTK_WIDGET(window)); }

  std::unique_ptr<DesktopBusMock> mock;
  std::unique_ptr<engine::Messenger> messenger;
  std::unique_ptr<QuvoHost> host;
  std::unique_ptr<engine::MethodChannel> app;
  GtkWindow *window = nullptr;
  std::vector<std::string> appCalls;
  std::vector<std::string> logged;
  std::string expectedWarning;
  GLogFunc previousHandler = nullptr;
  bool handlerSet = false;
};

// ---- the tray ----

TEST_F(HostShellTest, TrayIconAndMenuFollowTheState) {
  ASSERT_TRUE(mock->ownNotifications());
  ASSERT_TRUE(mock->ownWatcher());
  startHost();
  EXPECT_EQ(call("capabilities").value()["tray"], Value(true));

  struct Step {
    const char *name;
    Value update;
    std::vector<std::string> menu;
    const char *icon;
  };
  Map emptyLabels = sharing("Sharing with Sam");
  emptyLabels.set("stopLabel", "");
  emptyLabels.set("openLabel", "");
  const Step steps[] = {
      {"sharing", sharing("Sharing with Sam"),
       {"(Sharing with Sam)", "Stop sharing", "---", "Open Quvo Remote"}, "quvo-tray-sharing"},
      {"waiting", waiting(), {"(Quvo Remote is ready)", "---", "Open Quvo Remote", "Quit Quvo Remote"},
       "quvo-tray"},
      {"empty labels", emptyLabels, {"(Sharing with Sam)", "---"}, "quvo-tray-sharing"},
  };
  for (const Step &step : steps) {
    SCOPED_TRACE(step.name);
    bool active = step.update["active"].asBool();
    EXPECT_EQ(call("shell.update", step.update), shellReply(active, true));
    ASSERT_TRUE(DesktopBusMock::Await([&] { return !mock->items().empty(); }));
    EXPECT_TRUE(DesktopBusMock::Await([&] { return labels(mock->itemMenu()) == step.menu; }))
        << ::testing::PrintToString(labels(mock->itemMenu()));
    EXPECT_EQ(mock->itemProperty("IconName"), step.icon);
    EXPECT_EQ(mock->itemProperty("Status"), "Active");
    EXPECT_EQ(mock->itemProperty("Title"), step.update["status"].asString());
    EXPECT_EQ(mock->itemProperty("IconThemePath"), host->dataFolder());
  }
  // One icon for the whole run (it may register more than once), and a tray means no
  // lasting notice.
  auto oneIcon = [&] {
    auto items = mock->items();
    return std::all_of(items.begin(), items.end(), [&](const auto &item) { return item == items[0]; });
  };
  EXPECT_TRUE(oneIcon());
  EXPECT_TRUE(mock->notifies().empty());

  // Hidden without being destroyed, then shown again with a rebuilt menu.
  EXPECT_EQ(call("shell.update", Map{{"visible", false}, {"active", false}}),
            shellReply(false, true));
  EXPECT_TRUE(DesktopBusMock::Await([&] { return mock->itemProperty("Status") == "Passive"; }));
  EXPECT_EQ(call("shell.update", waiting()), shellReply(false, true));
  EXPECT_TRUE(DesktopBusMock::Await([&] { return mock->itemProperty("Status") == "Active"; }));
  EXPECT_EQ(labels(mock->itemMenu()),
            (std::vector<std::string>{"(Quvo Remote is ready)", "---", "Open Quvo Remote",
                                      "Quit Quvo Remote"}));
  EXPECT_TRUE(oneIcon());
}

TEST_F(HostShellTest, TrayItemsStopOpenAndHideTheWindow) {
  ASSERT_TRUE(mock->ownNotifications());
  ASSERT_TRUE(mock->ownWatcher());
  startHost();
  EXPECT_EQ(call("shell.update", sharing("Sharing with Sam")), shellReply(true, true));
  EXPECT_EQ(call("authorize", Map{{"enabled", true}}), kNull);
  ASSERT_TRUE(DesktopBusMock::Await([&] { return !mock->itemMenu().empty(); }));

  // Closing while resident with a tray hides the window; the open item brings it back.
  EXPECT_TRUE(host->OnWindowClose());
  EXPECT_FALSE(windowVisible());
  ASSERT_TRUE(mock->clickMenu("Open Quvo Remote"));
  EXPECT_TRUE(DesktopBusMock::Await([&] { return windowVisible(); }));

  // Hidden again; the stop item turns input off and tells the application.
  EXPECT_TRUE(host->OnWindowClose());
  EXPECT_FALSE(windowVisible());
  ASSERT_TRUE(mock->clickMenu("Stop sharing"));
  EXPECT_TRUE(DesktopBusMock::Await([&] { return appCalled("shell.stop"); }));
  EXPECT_FALSE(host->inputEnabled());
  // The application ends the session: no longer resident, so the window comes back.
  EXPECT_EQ(call("shell.update", kStopped), shellReply(false, true));
  EXPECT_TRUE(windowVisible());
  // And a close is no longer consumed.
  EXPECT_FALSE(host->OnWindowClose());
}

TEST_F(HostShellTest, ClosingWhileResidentWithoutATrayMinimises) {
  ASSERT_TRUE(mock->ownNotifications());
  startHost();
  testing::XObserver observer(desktop->server->name());
  XSelectInput(observer.display(), observer.root(), SubstructureNotifyMask);
  XSync(observer.display(), False);
  Atom changeState = XInternAtom(observer.display(), "WM_CHANGE_STATE", False);
  EXPECT_EQ(call("shell.update", waiting()), shellReply(false, false));
  ASSERT_TRUE(DesktopBusMock::Await([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));

  EXPECT_TRUE(host->OnWindowClose());
  gdk_display_flush(gdk_display_get_default());
  // The window asks the window manager to iconify it and stays.
  auto message = observer.waitFor([&](const XEvent &event) {
    return event.type == ClientMessage && event.xclient.message_type == changeState;
  });
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->xclient.data.l[0], 3);  // IconicState
  EXPECT_TRUE(windowVisible());
}

// ---- the lasting notice ----

TEST_F(HostShellTest, LastingNoticeTakesTheTraysPlaceWithItsActions) {
  ASSERT_TRUE(mock->ownNotifications());
  startHost();
  EXPECT_EQ(call("capabilities").value()["tray"], Value(false));
  EXPECT_EQ(call("shell.update", sharing("Sharing with Sam")), shellReply(true, false));
  ASSERT_TRUE(DesktopBusMock::Await([&] { return mock->notifies().size() == 1; }));
  NotifyCall first = mock->notifies()[0];
  EXPECT_EQ(first.appName, "Quvo Remote");
  EXPECT_EQ(first.replacesId, 0u);
  EXPECT_EQ(first.appIcon, "com.ostrel.quvoRemote");
  EXPECT_EQ(first.summary, "Your screen is being shared");
  EXPECT_EQ(first.body, "Sharing with Sam");
  EXPECT_EQ(first.actions, (std::vector<std::string>{"default", "Open Quvo Remote", "stop",
                                                     "Stop sharing"}));
  EXPECT_EQ(first.hints, (std::map<std::string, std::string>{
                             {"desktop-entry", "'com.ostrel.quvoRemote'"},
                             {"resident", "true"},
                             {"urgency", "byte 0x02"}}));
  EXPECT_EQ(first.expireTimeout, 0);

  // Every update renews it in place; without a notice title the status is the summary.
  Map untitled = sharing("Sam is using this computer");
  untitled.set("noticeTitle", "");
  EXPECT_EQ(call("shell.update", untitled), shellReply(true, false));
  ASSERT_TRUE(DesktopBusMock::Await([&] { return mock->notifies().size() == 2; }));
  NotifyCall renewed = mock->notifies()[1];
  EXPECT_EQ(renewed.replacesId, first.id);
  EXPECT_EQ(renewed.id, first.id);
  EXPECT_EQ(renewed.summary, "Sam is using this computer");
  EXPECT_EQ(renewed.body, "Sam is using this computer");

  // Its default action opens the window; its stop action stops sharing.
  gtk_widget_hide(GTK_WIDGET(window));
  mock->invokeAction(first.id, "default");
  EXPECT_TRUE(DesktopBusMock::Await([&] { return windowVisible(); }));
  EXPECT_EQ(call("authorize", Map{{"enabled", true}}), kNull);
  mock->invokeAction(first.id, "stop");
  EXPECT_TRUE(DesktopBusMock::Await([&] { return appCalled("shell.stop"); }));
  EXPECT_FALSE(host->inputEnabled());
  // An action on a notice that is not ours does nothing.
  mock->invokeAction(first.id + 100, "stop");
  DesktopBusMock::Await([] { return false; }, 100ms);
  EXPECT_EQ(std::count(appCalls.begin(), appCalls.end(), "shell.stop"), 1);

  // Sharing ends: the notice goes.
  EXPECT_EQ(call("shell.update", kStopped), shellReply(false, false));
  EXPECT_TRUE(DesktopBusMock::Await([&] { return mock->shown().empty(); }));
  EXPECT_EQ(mock->closes(), std::vector<std::uint32_t>{first.id});
}

TEST_F(HostShellTest, ADismissedNoticeComesBackUntilSharingStops) {
  ASSERT_TRUE(mock->ownNotifications());
  startHost();
  EXPECT_EQ(call("shell.update", sharing("Sharing with Sam")), shellReply(true, false));
  ASSERT_TRUE(DesktopBusMock::Await([&] { return mock->shown().size() == 1; }));
  std::uint32_t first = mock->shown()[0];
  // The interval a notice must stand before a dismissal brings it back at once.
  DesktopBusMock::Await([] { return false; }, 2100ms);
  mock->dismiss(first);
  ASSERT_TRUE(DesktopBusMock::Await([&] { return mock->notifies().size() == 2; }));
  NotifyCall again = mock->notifies()[1];
  EXPECT_EQ(again.replacesId, 0u);
  EXPECT_NE(again.id, first);
  EXPECT_EQ(again.summary, "Your screen is being shared");
  EXPECT_EQ(again.hints.at("resident"), "true");

  EXPECT_EQ(call("shell.update", kStopped), shellReply(false, false));
  EXPECT_TRUE(DesktopBusMock::Await([&] { return mock->shown().empty(); }));
  EXPECT_EQ(mock->closes(), std::vector<std::uint32_t>{again.id});
  // Dismissing after sharing stopped brings nothing back.
  mock->dismiss(again.id);
  DesktopBusMock::Await([] { return false; }, 100ms);
  EXPECT_EQ(mock->notifies().size(), 2u);
}

TEST_F(HostShellTest, AServerThatDismissesEverythingCannotMakeALoop) {
  ASSERT_TRUE(mock->ownNotifications());
  async::FakeTimers timers;
  HostShell::Options options;
  options.timers = &timers;
  HostShell shell(".", options);
  ShellState state{true, true, "Sharing with Sam", "Stop sharing", "Open", "Quit", "Shared"};
  mock->dismissEverything(true);
  shell.Update(state);
  // Each send is dismissed at once; the notice is held back until its time.
  auto heldBack = [&] { return timers.pending() == 1 && shell.lastingId() == 0; };
  ASSERT_TRUE(DesktopBusMock::Await(heldBack));
  EXPECT_EQ(mock->notifies().size(), 1u);
  // Each dismissal that comes sooner than the interval doubles it: the notice comes back
  // after 2, 4, 8, 16 and 32 s, then every 60 s.
  const std::chrono::milliseconds comesBackAt[] = {2000ms,  6000ms,  14000ms,
                                                   30000ms, 62000ms, 122000ms};
  std::chrono::milliseconds now = 0ms;
  std::size_t sent = 1;
  for (auto at : comesBackAt) {
    SCOPED_TRACE(at.count());
    timers.advance(at - now - 1ms);
    DesktopBusMock::Await([] { return false; }, 30ms);
    EXPECT_EQ(mock->notifies().size(), sent);
    timers.advance(1ms);
    now = at;
    ++sent;
    ASSERT_TRUE(DesktopBusMock::Await([&] { return mock->notifies().size() == sent; }))
        << mock->notifies().size();
    ASSERT_TRUE(DesktopBusMock::Await(heldBack));
  }
  // Sharing stops: nothing is held back any more.
  mock->dismissEverything(false);
  state.active = false;
  shell.Update(state);
  EXPECT_EQ(timers.pending(), 0u);
}

TEST_F(HostShellTest, TransientNotificationsReplaceEachOther) {
  ASSERT_TRUE(mock->ownNotifications());
  startHost();
  EXPECT_EQ(call("shell.notify", Map{{"title", "Sam wants to connect"},
                                     {"body", "Open Quvo Remote to answer."},
                                     {"rtl", true}}),
            kNull);
  ASSERT_TRUE(DesktopBusMock::Await([&] { return mock->notifies().size() == 1; }));
  NotifyCall first = mock->notifies()[0];
  EXPECT_EQ(first.summary, "Sam wants to connect");
  EXPECT_EQ(first.body, "Open Quvo Remote to answer.");
  EXPECT_EQ(first.replacesId, 0u);
  // Not sharing: only the default action, with the (still empty) open label.
  EXPECT_EQ(first.actions, (std::vector<std::string>{"default", ""}));
  EXPECT_EQ(first.hints,
            (std::map<std::string, std::string>{{"desktop-entry", "'com.ostrel.quvoRemote'"}}));
  EXPECT_EQ(first.expireTimeout, -1);

  // Two at once: the second waits for the first's id and replaces it; a third replaces the
  // waiting one.
  EXPECT_EQ(call("shell.notify", Map{{"title", "Sam is connected"}, {"body", ""}}), kNull);
  EXPECT_EQ(call("shell.notify", Map{{"title", "Sam asks to use"}, {"body", ""}}), kNull);
  EXPECT_EQ(call("shell.notify", Map{{"title", "Sam can use"}, {"body", ""}}), kNull);
  ASSERT_TRUE(DesktopBusMock::Await([&] {
    auto all = mock->notifies();
    return !all.empty() && all.back().summary == "Sam can use";
  }));
  for (const NotifyCall &n : mock->notifies()) {
    EXPECT_EQ(n.id, first.id) << n.summary;
  }

  // Once the server closed it, the next one is new.
  mock->dismiss(first.id);
  DesktopBusMock::Await([&] { return host->shell()->transientId() == 0; });
  EXPECT_EQ(call("shell.notify", Map{{"title", "Control stopped"}, {"body", ""}}), kNull);
  ASSERT_TRUE(DesktopBusMock::Await(
      [&] { return mock->notifies().back().summary == "Control stopped"; }));
  EXPECT_EQ(mock->notifies().back().replacesId, 0u);
}

TEST_F(HostShellTest, ASilentNotificationServerNeverStallsTheHost) {
  ASSERT_TRUE(mock->ownNotifications());
  mock->hangNotify(true);
  startHost();
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(call("shell.update", sharing("Sharing with Sam")), shellReply(true, false));
  EXPECT_EQ(call("shell.notify", Map{{"title", "t"}, {"body", "b"}}), kNull);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 500ms);
  ASSERT_TRUE(DesktopBusMock::Await([&] { return mock->notifies().size() == 2; }));
  // The calls give up after their time limit and leave no id behind.
  DesktopBusMock::Await([] { return false; }, 1300ms);
  EXPECT_EQ(host->shell()->lastingId(), 0u);
  EXPECT_EQ(host->shell()->transientId(), 0u);
  // The next update sends again.
  mock->hangNotify(false);
  EXPECT_EQ(call("shell.update", sharing("Sam is using this computer")), shellReply(true, false));
  EXPECT_TRUE(DesktopBusMock::Await([&] { return mock->shown().size() == 1; }));
}

// ---- the tray coming and going ----

TEST_F(HostShellTest, ATrayThatAppearsOrGoesSwapsIconAndNotice) {
  ASSERT_TRUE(mock->ownNotifications());
  startHost();
  EXPECT_EQ(call("shell.update", sharing("Sharing with Sam")), shellReply(true, false));
  ASSERT_TRUE(DesktopBusMock::Await([&] { return mock->shown().size() == 1; }));

  ASSERT_TRUE(mock->ownWatcher());
  EXPECT_TRUE(DesktopBusMock::Await([&] { return mock->shown().empty() && !mock->items().empty(); }));
  EXPECT_TRUE(host->shell()->trayShown());
  EXPECT_EQ(call("capabilities").value()["tray"], Value(true));

  mock->dropWatcher();
  EXPECT_TRUE(DesktopBusMock::Await([&] { return mock->shown().size() == 1; }));
  EXPECT_FALSE(host->shell()->trayShown());
  EXPECT_EQ(call("shell.update", sharing("Sharing with Sam")), shellReply(true, false));
}

TEST_F(HostShellTest, WithoutTheIndicatorLibraryTheNoticeStandsIn) {
  ASSERT_TRUE(mock->ownNotifications());
  ASSERT_TRUE(mock->ownWatcher());
  HostShell::Options options;
  options.indicatorLibraries = {"libquvo-no-such-indicator.so.1"};
  HostShell shell(".", options);
  bool known = false;
  shell.WhenTrayKnown([&] { known = true; });
  ASSERT_TRUE(DesktopBusMock::Await([&] { return known; }));
  EXPECT_FALSE(shell.HasTray());
  EXPECT_FALSE(shell.LoadIndicator());
  shell.Update({true, true, "Sharing with Sam", "Stop sharing", "Open", "Quit", ""});
  EXPECT_FALSE(shell.trayShown());
  EXPECT_TRUE(DesktopBusMock::Await([&] { return mock->shown().size() == 1; }));
  EXPECT_TRUE(mock->items().empty());
}

// ---- residency and the panic key ----

TEST_F(HostShellTest, ClosingWhenNotResidentClosesTheWindow) {
  startHost();
  EXPECT_FALSE(host->OnWindowClose());
  EXPECT_EQ(call("shell.update", waiting()), shellReply(false, false));
  EXPECT_TRUE(host->OnWindowClose());
  EXPECT_EQ(call("shell.update", kStopped), shellReply(false, false));
  EXPECT_FALSE(host->OnWindowClose());
}

TEST_F(HostShellTest, PanicKeyReleasesInputAndTellsTheApplicationEachTime) {
  startHost();
  ASSERT_NE(host->x11(), nullptr);
  testing::XObserver observer(desktop->server->name());
  EXPECT_EQ(call("shell.update", sharing("Sharing with Sam")), shellReply(true, false));
  for (int press = 1; press <= 2; ++press) {
    SCOPED_TRACE(press);
    EXPECT_EQ(call("authorize", Map{{"enabled", true}}), kNull);
    EXPECT_EQ(call("input", Map{{"action", "key"}, {"key", "KeyB"}, {"down", true}}), kNull);
    int b = XKeysymToKeycode(observer.display(), XK_b);
    EXPECT_TRUE(testing::pollUntil([&] { return testing::keyDown(observer.display(), b); }));
    for (auto sym : {XK_Control_L, XK_Alt_L, XK_Shift_L, XK_x}) observer.fakeKey(sym, true);
    for (auto sym : {XK_x, XK_Shift_L, XK_Alt_L, XK_Control_L}) observer.fakeKey(sym, false);
    EXPECT_TRUE(DesktopBusMock::Await([&] {
      return std::count(appCalls.begin(), appCalls.end(), "shell.panic") == press;
    }));
    EXPECT_FALSE(host->inputEnabled());
    EXPECT_TRUE(testing::pollUntil([&] { return !testing::keyDown(observer.display(), b); }));
  }
  EXPECT_EQ(call("shell.update", kStopped), shellReply(false, false));
  EXPECT_FALSE(host->x11()->panicGrabbed());
}

TEST_F(HostShellTest, ATakenPanicKeyIsWarnedAboutAndTriedAgain) {
  // Another client holds the key first.
  testing::XObserver other(desktop->server->name());
  Display *display = other.display();
  int x = XKeysymToKeycode(display, XK_x);
  unsigned mods = ControlMask | Mod1Mask | ShiftMask;
  XGrabKey(display, x, mods, other.root(), True, GrabModeAsync, GrabModeAsync);
  XSync(display, False);
  expectedWarning = "quvo-host: quvo: Ctrl+Alt+Shift+X is taken by another program";
  startHost();
  EXPECT_EQ(call("shell.update", sharing("Sharing with Sam")), shellReply(false, false));
  EXPECT_EQ(call("shell.update", sharing("Sam is using this computer")), shellReply(false, false));
  EXPECT_EQ(logged.size(), 2u);
  // Once it is free, the next update while sharing takes it.
  XUngrabKey(display, x, mods, other.root());
  XSync(display, False);
  EXPECT_EQ(call("shell.update", sharing("Sharing with Sam")), shellReply(true, false));
}

}  // namespace
}  // namespace quvo::host
