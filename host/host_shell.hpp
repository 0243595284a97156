#pragma once
// The host's presence outside the main window while this computer is shared: a tray icon
// with a small menu (status line, stop sharing, open the window, quit), a lasting desktop
// notice on desktops without a tray, and the short notifications the application asks for.
//
// The tray icon goes through an app-indicator library loaded at run time, so the program
// runs the same where none is installed; a tray counts as available while a
// StatusNotifierWatcher owns its name on the session bus and the library loaded. The
// watcher's presence is followed by a name watch (one bounded NameHasOwner at start, then
// the bus's NameOwnerChanged signals), so asking `HasTray` never blocks; when the watcher
// comes or goes, the current state is applied again at once.
//
// Notifications go to "org.freedesktop.Notifications" with asynchronous calls bounded by
// 1000 ms; an id that arrives late is taken in, or the notice closed when it is no longer
// wanted. A lasting notice the user dismisses while sharing comes back, but never faster
// than a growing interval, so a notification server that dismisses everything cannot turn
// it into a loop.
//
// All texts come from the application; the host adds only the application name.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/async/timers.hpp"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GCancellable GCancellable;
typedef struct _GtkWidget GtkWidget;
typedef struct _GVariant GVariant;

namespace quvo::host {

inline constexpr char kNotifications[] = "org.freedesktop.Notifications";
inline constexpr char kNotificationsPath[] = "/org/freedesktop/Notifications";
inline constexpr char kWatcher[] = "org.kde.StatusNotifierWatcher";
inline constexpr char kOpenAction[] = "default";
inline constexpr char kStopAction[] = "stop";
inline constexpr char kDesktopEntry[] = "com.ostrel.quvoRemote";

// What "shell.update" carries.
struct ShellState {
  bool visible = false;
  bool active = false;
  std::string status;
  std::string stopLabel;
  std::string openLabel;
  std::string quitLabel;
  std::string noticeTitle;
};

// One line of the tray menu.
struct TrayMenuItem {
  enum class Kind { Status, Stop, Separator, Open, Quit };
  Kind kind;
  std::string label;
  bool operator==(const TrayMenuItem &other) const = default;
};

// The tray menu for a state, in order: the status line (not selectable), stop while
// sharing, a separator, open, and quit while not sharing; items with an empty label are
// left out.
std::vector<TrayMenuItem> TrayMenuItems(const ShellState &state);

class HostShell {
 public:
  struct Options {
    // Tried in order; the first that loads with every function it needs is kept.
    std::vector<std::string> indicatorLibraries{"libayatana-appindicator3.so.1",
                                                "libappindicator3.so.1"};
    // The clock of the re-send interval; the GLib main loop's when null.
    async::Timers *timers = nullptr;
  };

  // Connects to the session bus (without one there is no tray and no notification) and
  // starts following the tray watcher and the notification service's signals. `dataFolder`
  // holds the tray icons.
  explicit HostShell(std::string dataFolder);
  HostShell(std::string dataFolder, Options options);
  ~HostShell();
  HostShell(const HostShell &) = delete;
  HostShell &operator=(const HostShell &) = delete;

  // Installed once by the owner: the stop item or action, the open item or default action,
  // the quit item.
  void SetCallbacks(std::function<void()> stop, std::function<void()> open,
                    std::function<void()> quit);

  // A tray can be shown now (the watcher is on the bus and the indicator library loaded).
  bool HasTray();
  // Runs `done` once the watcher's presence is known: at once when it is, otherwise when
  // the first answer arrives or after the check's time limit. Callbacks still waiting when
  // the shell goes are dropped.
  void WhenTrayKnown(std::function<void()> done);
  // Loads the indicator library with all its functions; tried once.
  bool LoadIndicator();

  // Applies a state to the tray icon, its menu and the lasting notice.
  void Update(const ShellState &state);
  // Shows a notification replacing the previous transient one.
  void Notify(const std::string &title, const std::string &body, bool lasting);

  // ---- for tests ----
  const ShellState &state() const { return state_; }
  bool hasBus() const { return bus_ != nullptr; }
  std::uint32_t lastingId() const { return lastingId_; }
  std::uint32_t transientId() const { return transientId_; }
  // Whether the tray icon exists and is shown now.
  bool trayShown() const { return indicator_ != nullptr && indicatorShown_; }
  GtkWidget *menu() const { return menu_; }

 private:
  struct Indicator;
  struct Life;
  using IdDone = std::function<void(std::uint32_t)>;

  void WatchTray();
  void OnTrayKnown(bool present);
  void CreateIndicator();
  void ReleaseIndicator();
  void OnRegisterCheck();
  void BuildMenu();
  void UpdateLastingNotice();
  void SendLasting();
  void OnLastingDismissed();
  void SendNotification(std::uint32_t replacesId, const std::string &summary,
                        const std::string &body, bool lasting, IdDone done);
  void CloseNotification(std::uint32_t id);
  void OnNotificationSignal(const char *signal, GVariant *parameters);
  void OnMenuItem(TrayMenuItem::Kind kind);
  bool LastingWanted();

  std::string dataFolder_;
  Options options_;
  async::Timers &timers_;
  ShellState state_;
  bool updated_ = false;
  std::function<void()> stop_, open_, quit_;

  std::unique_ptr<Indicator> library_;
  bool loadTried_ = false;
  void *indicator_ = nullptr;
  bool indicatorShown_ = false;
  // Whether the icon registered with the watcher, the check that it did, and how many icons
  // were made for the watcher now on the bus.
  bool indicatorConnected_ = false;
  async::Timer registerCheck_;
  int indicatorTries_ = 0;
  GtkWidget *menu_ = nullptr;

  GDBusConnection *bus_ = nullptr;
  GCancellable *cancellable_ = nullptr;
  unsigned notificationSignals_ = 0;
  unsigned watcherSignal_ = 0;
  bool trayKnown_ = false;
  bool watcherPresent_ = false;
  async::Timer trayCheckLimit_;
  std::vector<std::function<void()>> trayWaiters_;

  // The lasting notice: its id, a send on its way, and whether another is due after it.
  std::uint32_t lastingId_ = 0;
  bool lastingSending_ = false;
  bool lastingAgain_ = false;
  // Re-sends after a dismissal: when the last one went out, the interval now in force, and
  // the timer of one held back.
  async::Millis lastingSentAt_{0};
  async::Millis resendInterval_;
  async::Timer resendTimer_;

  // The transient notification: its id, a send on its way, and the newest one waiting.
  std::uint32_t transientId_ = 0;
  bool transientSending_ = false;
  struct Pending {
    std::string title, body;
    bool lasting;
  };
  std::unique_ptr<Pending> transientNext_;

  std::shared_ptr<Life> life_;
};

}  // namespace quvo::host
