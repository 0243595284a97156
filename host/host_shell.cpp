/*
 * Shows the sharing state on the desktop: through a tray icon with a menu where a tray is present,
 * and through a lasting notification while sharing where none is. The constructor asks the session
 * bus for the tray watcher; the answer and later owner changes reach OnTrayKnown, which runs
 * Update again on the stored state. Update drives both displays from state_, and HasTray decides
 * between them. Menu items and notification buttons come back through the callbacks given to
 * SetCallbacks. Bus calls with an answer are asynchronous, and their answers are dropped once
 * life_ is gone.
 */
#include "host/host_shell.hpp"

#include <dlfcn.h>
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <utility>

namespace quvo::host {

namespace {

// In milliseconds. A call unanswered for this long ends as a failure: the tray check then counts
// as no tray, and a notification gets id 0.
constexpr int kBusTimeoutMs = 1000;
constexpr char kApplicationName[] = "Quvo Remote";
constexpr char kIndicatorId[] = "com.ostrel.quvoRemote";
// Both icon names are looked up in dataFolder_, which CreateIndicator hands to the indicator as
// its icon theme path.
constexpr char kTrayIcon[] = "quvo-tray";
constexpr char kTraySharingIcon[] = "quvo-tray-sharing";
// The indicator's category "communications" and its two statuses.
constexpr int kCategoryCommunications = 1;
constexpr int kStatusPassive = 0;
constexpr int kStatusActive = 1;
// An icon that has not reached the tray by then is made again, a few times at most.
constexpr async::Millis kRegisterLimit{3000};
constexpr int kIndicatorTries = 3;
// "NotificationClosed" reason: dismissed by the user.
constexpr std::uint32_t kDismissed = 2;
// A dismissed lasting notice comes back no sooner than this after it appeared; each
// dismissal that comes sooner doubles the wait, up to the longest.
constexpr async::Millis kResendShortest{2000};
constexpr async::Millis kResendLongest{60000};

// Key under which BuildMenu stores an item's kind on its widget, for the activate handler to read
// back.
constexpr char kMenuKind[] = "quvo-tray-kind";

}  // namespace

// The functions taken from the indicator library, by their exported names.
struct HostShell::Indicator {
  void *handle = nullptr;
  void *(*newIndicator)(const char *id, const char *icon, int category) = nullptr;
  void (*setStatus)(void *indicator, int status) = nullptr;
  void (*setMenu)(void *indicator, GtkMenu *menu) = nullptr;
  void (*setTitle)(void *indicator, const char *title) = nullptr;
  void (*setIconFull)(void *indicator, const char *icon, const char *description) = nullptr;
  void (*setIconThemePath)(void *indicator, const char *path) = nullptr;

  // Also runs for a library that LoadIndicator gives up on because a function is missing; the
  // handle is null when no library opened.
  ~Indicator() {
    if (handle != nullptr) {
      dlclose(handle);
    }
  }
};

// Completions of bus calls hold a weak reference to this and drop their answer once the
// shell is gone.
struct HostShell::Life {
  HostShell *shell;
};

namespace {

// One asynchronous bus call whose answer (or failure) reaches `done` only while the shell
// lives.
struct BusCall {
  // Only expiry is asked of it, so the pointer is type-erased and this struct need not know Life.
  std::weak_ptr<void> life;
  // Gets a reply and a null error, or a null reply and the error. Both are borrowed: onBusCallDone
  // frees them as soon as this returns.
  std::function<void(GVariant *reply, GError *error)> done;
};

// Takes ownership of the BusCall allocated by the caller. The call is finished even when the shell
// is gone, because the reply or error must still be collected and freed.
void onBusCallDone(GObject *source, GAsyncResult *result, gpointer data) {
  std::unique_ptr<BusCall> call(static_cast<BusCall *>(data));
  GError *error = nullptr;
  GVariant *reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (!call->life.expired()) {
    call->done(reply, error);
  }
  if (reply != nullptr) {
    g_variant_unref(reply);
  }
  g_clear_error(&error);
}

// Leaves the slot null and returns false when the library does not export the name. The slot's
// type is trusted to match the exported function, as dlsym cannot check it.
template <typename Fn>
bool bindSymbol(void *handle, const char *name, Fn &slot) {
  slot = reinterpret_cast<Fn>(dlsym(handle, name));
  return slot != nullptr;
}

}  // namespace

// Builds the menu from the state alone. With all labels set, an active state gives Status, Stop,
// Separator, Open, and an inactive one gives Status, Separator, Open, Quit. An empty label leaves
// its item out, except for the status line, which is there in each case.
std::vector<TrayMenuItem> TrayMenuItems(const ShellState &state) {
  using Kind = TrayMenuItem::Kind;
  std::vector<TrayMenuItem> items;
  items.push_back({Kind::Status, state.status});
  if (state.active && !state.stopLabel.empty()) {
    items.push_back({Kind::Stop, state.stopLabel});
  }
  items.push_back({Kind::Separator, {}});
  if (!state.openLabel.empty()) {
    items.push_back({Kind::Open, state.openLabel});
  }
  if (!state.active && !state.quitLabel.empty()) {
    items.push_back({Kind::Quit, state.quitLabel});
  }
  return items;
}

HostShell::HostShell(std::string dataFolder) : HostShell(std::move(dataFolder), Options{}) {}

HostShell::HostShell(std::string dataFolder, Options options)
    : dataFolder_(std::move(dataFolder)),
      options_(std::move(options)),
      timers_(options_.timers != nullptr ? *options_.timers : async::systemTimers()),
      resendInterval_(kResendShortest),
      life_(std::make_shared<Life>(Life{this})) {
  GError *error = nullptr;
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus_ == nullptr) {
    g_message("quvo: no session bus, so no tray and no notifications: %s",
              error != nullptr ? error->message : "");
    g_clear_error(&error);
    // With no bus there is nothing to wait for: the tray counts as known and absent, so
    // WhenTrayKnown runs its callback at once and HasTray stays false.
    trayKnown_ = true;
    return;
  }
  cancellable_ = g_cancellable_new();
  // The signal name is left open so that one subscription brings both ActionInvoked and
  // NotificationClosed; OnNotificationSignal tells them apart.
  notificationSignals_ = g_dbus_connection_signal_subscribe(
      bus_, kNotifications, kNotifications, nullptr, kNotificationsPath, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection *, const char *, const char *, const char *, const char *signal,
         GVariant *parameters, gpointer self) {
        static_cast<HostShell *>(self)->OnNotificationSignal(signal, parameters);
      },
      this, nullptr);
  WatchTray();
}

HostShell::~HostShell() {
  // Late answers find the shell gone from here on.
  life_.reset();
  // Waiters that are still queued are dropped without being called.
  trayWaiters_.clear();
  if (lastingId_ != 0) {
    CloseNotification(lastingId_);
    lastingId_ = 0;
    // The program may end right after this: the close must reach the bus first.
    if (bus_ != nullptr) {
      g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
    }
  }
  // Must come before library_ is reset below, since releasing the indicator still calls through
  // the library's function pointers.
  ReleaseIndicator();
  if (menu_ != nullptr) {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
    menu_ = nullptr;
  }
  if (cancellable_ != nullptr) {
    // Ends the tray check and the notification sends still in flight. Their callbacks still run
    // and free their BusCall, but find life_ expired. CloseNotification passes no cancellable, so
    // the close sent above is not affected.
    g_cancellable_cancel(cancellable_);
    g_object_unref(cancellable_);
  }
  // The session connection is shared within the process and can outlive the shell, so both
  // subscriptions, which carry a raw pointer to it, have to be removed by hand.
  if (bus_ != nullptr) {
    if (notificationSignals_ != 0) {
      g_dbus_connection_signal_unsubscribe(bus_, notificationSignals_);
    }
    if (watcherSignal_ != 0) {
      g_dbus_connection_signal_unsubscribe(bus_, watcherSignal_);
    }
    g_object_unref(bus_);
  }
  library_.reset();
}

void HostShell::SetCallbacks(std::function<void()> stop, std::function<void()> open,
                             std::function<void()> quit) {
  stop_ = std::move(stop);
  open_ = std::move(open);
  quit_ = std::move(quit);
}

// ---- the tray watcher ----

void HostShell::WatchTray() {
  // The signal subscription goes to the bus before the question, so no change between the
  // two is missed; answers and signals are then taken in the order they arrive.
  watcherSignal_ = g_dbus_connection_signal_subscribe(
      bus_, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
      "/org/freedesktop/DBus", kWatcher, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection *, const char *, const char *, const char *, const char *,
         GVariant *parameters, gpointer self) {
        const char *name = nullptr, *oldOwner = nullptr, *newOwner = nullptr;
        g_variant_get(parameters, "(&s&s&s)", &name, &oldOwner, &newOwner);
        // An empty new owner means that the name has left the bus; a non-empty one means that a
        // watcher has it now.
        static_cast<HostShell *>(self)->OnTrayKnown(newOwner != nullptr && newOwner[0] != '\0');
      },
      this, nullptr);
  // Owned by onBusCallDone from here on. Capturing this is sound only because life_ is checked
  // before the function is called.
  auto *call = new BusCall{life_, [this](GVariant *reply, GError *error) {
                             bool present = false;
                             if (reply != nullptr) {
                               gboolean has = FALSE;
                               g_variant_get(reply, "(b)", &has);
                               present = has != FALSE;
                             } else if (!g_error_matches(error, G_IO_ERROR,
                                                         G_IO_ERROR_CANCELLED)) {
                               g_debug("quvo: the tray check got no answer: %s",
                                       error != nullptr ? error->message : "");
                             }
                             OnTrayKnown(present);
                           }};
  g_dbus_connection_call(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", kWatcher),
                         G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs,
                         cancellable_, onBusCallDone, call);
}

void HostShell::OnTrayKnown(bool present) {
  // The first answer counts as a change even when it is "absent". Without that, an Update made
  // before the answer would not be repeated, and the lasting notice it held back would not appear.
  const bool changed = !trayKnown_ || watcherPresent_ != present;
  trayKnown_ = true;
  watcherPresent_ = present;
  // The list is emptied before a waiter runs. trayKnown_ is already true by then, so a waiter that
  // calls WhenTrayKnown is served at once instead of being queued.
  auto waiters = std::move(trayWaiters_);
  trayWaiters_.clear();
  std::weak_ptr<Life> life = life_;
  for (auto &waiter : waiters) {
    if (life.expired()) {
      return;
    }
    waiter();
  }
  if (changed) {
    indicatorTries_ = 0;
  }
  // Before the first Update there is no state to show, and that Update will read the new watcher
  // value itself.
  if (updated_ && changed && !life.expired()) {
    g_message("quvo: tray watcher %s", present ? "present" : "absent");
    Update(state_);
  }
}

// Runs the callback inside this call when the answer is already there, otherwise later from
// OnTrayKnown, so callers must be ready for both.
void HostShell::WhenTrayKnown(std::function<void()> done) {
  if (trayKnown_) {
    done();
    return;
  }
  trayWaiters_.push_back(std::move(done));
}

// True only when a watcher is present and the indicator library can be used. A desktop with a
// watcher but no library therefore gets the lasting notice instead. The first call that gets past
// the bus checks loads the library.
bool HostShell::HasTray() {
  if (bus_ == nullptr || !trayKnown_ || !watcherPresent_) {
    return false;
  }
  return LoadIndicator();
}

bool HostShell::LoadIndicator() {
  if (loadTried_) {
    return library_ != nullptr;
  }
  // Set before the attempt, so a failure is remembered too: the libraries are tried once per shell
  // and the log line appears once.
  loadTried_ = true;
  auto library = std::make_unique<Indicator>();
  for (const auto &name : options_.indicatorLibraries) {
    // The library registers GObject types that outlive any use of it, so it stays mapped
    // even once released.
    library->handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (library->handle != nullptr) {
      break;
    }
  }
  if (library->handle == nullptr) {
    g_message("quvo: no app-indicator library, so no tray icon");
    return false;
  }
  void *h = library->handle;
  // Stops at the first missing function. Only the library that opened first is examined; if it is
  // incomplete, the later names are not tried.
  bool complete = bindSymbol(h, "app_indicator_new", library->newIndicator) &&
                  bindSymbol(h, "app_indicator_set_status", library->setStatus) &&
                  bindSymbol(h, "app_indicator_set_menu", library->setMenu) &&
                  bindSymbol(h, "app_indicator_set_title", library->setTitle) &&
                  bindSymbol(h, "app_indicator_set_icon_full", library->setIconFull) &&
                  bindSymbol(h, "app_indicator_set_icon_theme_path", library->setIconThemePath);
  if (!complete) {
    g_message("quvo: the app-indicator library lacks a function, so no tray icon");
    return false;
  }
  library_ = std::move(library);
  return true;
}

// ---- the state ----

void HostShell::Update(const ShellState &state) {
  // OnTrayKnown and OnRegisterCheck pass state_ itself, so this can be a self-assignment.
  state_ = state;
  updated_ = true;
  if (HasTray() && state_.visible) {
    if (indicator_ == nullptr) {
      CreateIndicator();
    }
    if (indicator_ != nullptr) {
      library_->setIconFull(indicator_, state_.active ? kTraySharingIcon : kTrayIcon,
                            state_.status.c_str());
      library_->setTitle(indicator_, state_.status.c_str());
      // The menu is rebuilt on each visible update, since labels and items depend on the state. It
      // is set before the status turns active because an indicator needs a menu to be shown.
      BuildMenu();
      library_->setStatus(indicator_, kStatusActive);
      indicatorShown_ = true;
    }
  } else if (indicator_ != nullptr) {
    // Kept for the next visible state.
    library_->setStatus(indicator_, kStatusPassive);
    indicatorShown_ = false;
  }
  // Runs on both paths: whether the notice is wanted depends on the tray and on active, not on
  // whether the icon is visible.
  UpdateLastingNotice();
}

void HostShell::CreateIndicator() {
  indicator_ = library_->newIndicator(kIndicatorId, kTrayIcon, kCategoryCommunications);
  if (indicator_ == nullptr) {
    return;
  }
  // Counts icons made since the watcher last changed; OnTrayKnown sets it back to 0.
  ++indicatorTries_;
  indicatorConnected_ = false;
  library_->setIconThemePath(indicator_, dataFolder_.c_str());
  g_signal_connect(indicator_, "connection-changed",
                   G_CALLBACK(+[](GObject *, gboolean connected, gpointer self) {
                     static_cast<HostShell *>(self)->indicatorConnected_ = connected != FALSE;
                   }),
                   this);
  // The library can miss a watcher that answers before its own bus connection is ready,
  // and then never registers; a new icon asks again.
  registerCheck_ = timers_.after(kRegisterLimit, [this] { OnRegisterCheck(); });
}

// Drops the icon but leaves menu_ and the library, so Update can make a new icon. Does nothing
// beyond cancelling the check when there is no icon.
void HostShell::ReleaseIndicator() {
  registerCheck_.cancel();
  if (indicator_ == nullptr) {
    return;
  }
  // The handler holds a raw pointer to the shell, and others may still hold a reference to the
  // indicator after the unref below.
  g_signal_handlers_disconnect_by_data(indicator_, this);
  library_->setStatus(indicator_, kStatusPassive);
  g_object_unref(indicator_);
  indicator_ = nullptr;
  indicatorShown_ = false;
  indicatorConnected_ = false;
}

void HostShell::OnRegisterCheck() {
  if (indicator_ == nullptr || indicatorConnected_ || !HasTray() || !state_.visible) {
    return;
  }
  // The count went up when the icon was made. Three seconds after the first icon it is 1 and a
  // second is made; after the second it is 2 and a third is made; after the third it is 3, and
  // that icon is kept without another attempt.
  if (indicatorTries_ >= kIndicatorTries) {
    g_message("quvo: the tray did not take the icon");
    return;
  }
  g_message("quvo: the tray icon did not reach the tray; making it again");
  ReleaseIndicator();
  // With indicator_ null again, Update makes a new icon, which also starts the next check.
  Update(state_);
}

void HostShell::BuildMenu() {
  GtkWidget *menu = gtk_menu_new();
  // A new menu carries a floating reference; sinking it gives the shell a reference of its own,
  // released when the next menu replaces it or in the destructor.
  g_object_ref_sink(menu);
  for (const TrayMenuItem &item : TrayMenuItems(state_)) {
    GtkWidget *widget = nullptr;
    if (item.kind == TrayMenuItem::Kind::Separator) {
      widget = gtk_separator_menu_item_new();
    } else {
      widget = gtk_menu_item_new_with_label(item.label.c_str());
      if (item.kind == TrayMenuItem::Kind::Status) {
        // The status line is text only: it is greyed out and gets no activate handler.
        gtk_widget_set_sensitive(widget, FALSE);
      } else {
        g_object_set_data(G_OBJECT(widget), kMenuKind,
                          GINT_TO_POINTER(static_cast<int>(item.kind)));
        g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem *menuItem, gpointer self) {
                           auto kind = static_cast<TrayMenuItem::Kind>(GPOINTER_TO_INT(
                               g_object_get_data(G_OBJECT(menuItem), kMenuKind)));
                           static_cast<HostShell *>(self)->OnMenuItem(kind);
                         }),
                         this);
      }
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
  }
  gtk_widget_show_all(menu);
  // The indicator takes the new menu before the old one is destroyed, so it is not left pointing
  // at a destroyed menu.
  library_->setMenu(indicator_, GTK_MENU(menu));
  if (menu_ != nullptr) {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
  menu_ = menu;
}

void HostShell::OnMenuItem(TrayMenuItem::Kind kind) {
  switch (kind) {
    case TrayMenuItem::Kind::Stop:
      if (stop_) stop_();
      break;
    case TrayMenuItem::Kind::Open:
      if (open_) open_();
      break;
    case TrayMenuItem::Kind::Quit:
      if (quit_) quit_();
      break;
    case TrayMenuItem::Kind::Status:
    case TrayMenuItem::Kind::Separator:
      break;
  }
}

// ---- the lasting notice ----

// Not before the tray check answered, so a desktop with a tray never sees the notice flash.
bool HostShell::LastingWanted() {
  return state_.active && bus_ != nullptr && trayKnown_ && !HasTray();
}

void HostShell::UpdateLastingNotice() {
  if (!LastingWanted()) {
    resendTimer_.cancel();
    // Once the notice is no longer wanted, earlier quick dismissals are forgotten, and the next
    // sharing period starts with the shortest wait again.
    resendInterval_ = kResendShortest;
    lastingAgain_ = false;
    if (lastingId_ != 0) {
      CloseNotification(lastingId_);
      lastingId_ = 0;
    }
    // A send on its way closes its notice when its id arrives.
    return;
  }
  // Sends even when a notice is already up, so its text follows the state; the known id makes it
  // replace the old one.
  SendLasting();
}

void HostShell::SendLasting() {
  // This send takes the place of a delayed one still waiting.
  resendTimer_.cancel();
  if (lastingSending_) {
    // One send at a time, so the next one knows the id it replaces.
    lastingAgain_ = true;
    return;
  }
  lastingSending_ = true;
  // Taken before the call, as a close signal may set lastingId_ to 0 while the answer is on its
  // way.
  const bool fresh = lastingId_ == 0;
  const std::string &summary = state_.noticeTitle.empty() ? state_.status : state_.noticeTitle;
  SendNotification(lastingId_, summary, state_.status, true, [this, fresh](std::uint32_t id) {
    lastingSending_ = false;
    // Sharing may have ended or a tray appeared while the call was in flight. UpdateLastingNotice
    // could not close this notice because its id was not known yet, so it is closed here.
    if (!LastingWanted()) {
      lastingAgain_ = false;
      CloseNotification(id);
      lastingId_ = 0;
      return;
    }
    // A replacement that keeps its id also keeps the time the notice first appeared, so frequent
    // text updates do not make a long-standing notice look freshly shown to OnLastingDismissed.
    if (fresh || id != lastingId_) {
      lastingSentAt_ = timers_.now();
    }
    lastingId_ = id;
    // However many updates came in during the send, one more is enough, because it reads the
    // current state_.
    if (lastingAgain_) {
      lastingAgain_ = false;
      SendLasting();
    }
  });
}

// Called after lastingId_ was cleared, so the notice sent from here is a new one rather than a
// replacement.
void HostShell::OnLastingDismissed() {
  if (!LastingWanted() || resendTimer_.active()) {
    return;
  }
  const async::Millis stood = timers_.now() - lastingSentAt_;
  if (stood >= resendInterval_) {
    // Someone read it and set it aside: it comes back at once.
    resendInterval_ = kResendShortest;
    SendLasting();
    return;
  }
  // Shown and dismissed after 500 ms with the interval at 2000, the notice waits 1500 ms and the
  // interval becomes 4000. Dismissed after 500 ms again, it waits 3500 ms. The interval goes on to
  // 8000, 16000, 32000 and then 60000, where it stays.
  const async::Millis wait = resendInterval_ - stood;
  resendInterval_ = std::min(resendInterval_ * 2, kResendLongest);
  g_message("quvo: the sharing notice was dismissed again at once; it comes back in %lld ms",
            static_cast<long long>(wait.count()));
  resendTimer_ = timers_.after(wait, [this] {
    // Both conditions are checked again, as sharing may have ended or a notice may have appeared
    // during the wait.
    if (LastingWanted() && lastingId_ == 0) {
      SendLasting();
    }
  });
}

// ---- notifications ----

void HostShell::Notify(const std::string &title, const std::string &body, bool lasting) {
  if (transientSending_) {
    // Only the newest waits; it replaces whatever the one on its way shows.
    transientNext_ = std::make_unique<Pending>(Pending{title, body, lasting});
    return;
  }
  // Set before the send, because without a bus SendNotification runs the completion inside the
  // call and that clears the flag again.
  transientSending_ = true;
  // Passing the last id makes each notice replace the one before. For A, B and C in quick
  // succession, A is sent, C overwrites the waiting B, and C then replaces A.
  SendNotification(transientId_, title, body, lasting, [this](std::uint32_t id) {
    transientSending_ = false;
    transientId_ = id;
    if (transientNext_ != nullptr) {
      // Moved out first, so that transientNext_ is empty when Notify runs and the strings passed
      // by reference stay alive during the call.
      std::unique_ptr<Pending> next = std::move(transientNext_);
      Notify(next->title, next->body, next->lasting);
    }
  });
}

// A replacesId of 0 asks for a new notice. The completion gets the server's id, or 0 when there is
// no bus or the call failed; it may run before this returns, and does not run once the shell is
// gone.
void HostShell::SendNotification(std::uint32_t replacesId, const std::string &summary,
                                 const std::string &body, bool lasting, IdDone done) {
  if (bus_ == nullptr) {
    done(0);
    return;
  }
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&actions, "s", kOpenAction);
  g_variant_builder_add(&actions, "s", state_.openLabel.c_str());
  // Buttons follow the stored state, not the text of this notice, so a transient notice sent while
  // sharing also offers the stop button.
  if (state_.active && !state_.stopLabel.empty()) {
    g_variant_builder_add(&actions, "s", kStopAction);
    g_variant_builder_add(&actions, "s", state_.stopLabel.c_str());
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(kDesktopEntry));
  // A lasting notice stays up after one of its buttons is used, has the highest urgency and, with
  // the time-out of 0 below, does not expire. Others pass -1 and leave the time to the server.
  if (lasting) {
    g_variant_builder_add(&hints, "{sv}", "resident", g_variant_new_boolean(TRUE));
    g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(2));
  }
  // Uses up both builders, and the call below takes over the floating parameters, so nothing here
  // is freed by hand.
  GVariant *parameters =
      g_variant_new("(susssasa{sv}i)", kApplicationName, replacesId, kDesktopEntry,
                    summary.c_str(), body.c_str(), &actions, &hints, lasting ? 0 : -1);
  auto *call = new BusCall{life_, [done = std::move(done)](GVariant *reply, GError *error) {
                             std::uint32_t id = 0;
                             if (reply != nullptr) {
                               g_variant_get(reply, "(u)", &id);
                             } else {
                               g_message("quvo: no notification server: %s",
                                         error != nullptr ? error->message : "");
                             }
                             done(id);
                           }};
  g_dbus_connection_call(bus_, kNotifications, kNotificationsPath, kNotifications, "Notify",
                         parameters, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
                         kBusTimeoutMs, cancellable_, onBusCallDone, call);
}

void HostShell::CloseNotification(std::uint32_t id) {
  if (id == 0 || bus_ == nullptr) {
    return;
  }
  // No answer is awaited, and a notification server that is not running is not started just to
  // close a notice.
  g_dbus_connection_call(bus_, kNotifications, kNotificationsPath, kNotifications,
                         "CloseNotification", g_variant_new("(u)", id), nullptr,
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, kBusTimeoutMs, nullptr, nullptr,
                         nullptr);
}

void HostShell::OnNotificationSignal(const char *signal, GVariant *parameters) {
  if (g_strcmp0(signal, "ActionInvoked") == 0 &&
      g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    std::uint32_t id = 0;
    const char *key = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &key);
    // The server's signals also cover notices of other programs, so only the ids of the two
    // notices kept here are acted on.
    if (id == 0 || (id != lastingId_ && id != transientId_)) {
      return;
    }
    if (g_strcmp0(key, kStopAction) == 0) {
      if (stop_) stop_();
    } else if (open_) {
      // Each action key other than the stop key leads here, not only the open key.
      open_();
    }
  } else if (g_strcmp0(signal, "NotificationClosed") == 0 &&
             g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
    std::uint32_t id = 0, reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
    if (id == 0) {
      return;
    }
    // The next transient notice is then sent as a new one instead of replacing a closed one.
    if (id == transientId_) {
      transientId_ = 0;
    }
    if (id == lastingId_) {
      lastingId_ = 0;
      // Only a dismissal by the user brings the notice back from here. After any other reason the
      // id is merely forgotten, and the next Update sends a fresh notice if one is still wanted.
      if (reason == kDismissed && state_.active) {
        OnLastingDismissed();
      }
    }
  }
}

}  // namespace quvo::host
