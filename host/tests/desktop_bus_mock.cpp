/*
 * Serves a notification server and a tray watcher over GDBus, and acts as a client of the tray
 * items that register. The constructor starts a thread that connects to the bus and runs a main
 * loop; the method handlers run there and record what they receive in `Shared` under its mutex.
 * Test calls that touch the connection are posted to that thread through `onThread`, while the
 * getters and switches just lock the mutex. Answers that come later, such as name ownership or a
 * tray item's reply, are collected with `Await`. A name has to be claimed before clients can find
 * its service, and an item has to register before the menu and property calls return anything.
 */
#include "host/tests/desktop_bus_mock.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <future>

namespace quvo::host::testing {

namespace {

using Clock = std::chrono::steady_clock;

// GDBus checks incoming calls against this description before the handler runs, so the format
// strings in `notificationsCall` must change together with the argument types here.
constexpr char kNotificationsXml[] = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)";

constexpr char kWatcherXml[] = R"(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

constexpr char kNotifications[] = "org.freedesktop.Notifications";
constexpr char kNotificationsPath[] = "/org/freedesktop/Notifications";
constexpr char kWatcher[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";

}  // namespace

// The handlers on the services' thread and the getters on the test's thread meet here. The mutex
// guards the records and switches; `connection` is set before the constructor returns and is then
// just read.
struct DesktopBusMock::Shared {
  mutable std::mutex mutex;
  std::vector<NotifyCall> notifies;
  std::vector<std::uint32_t> closes;
  std::vector<std::uint32_t> shown;
  std::vector<std::pair<std::string, std::string>> items;
  std::uint32_t nextId = 1;
  bool dismissEverything = false;
  bool hangNotify = false;
  std::vector<GDBusMethodInvocation *> unanswered;
  GDBusConnection *connection = nullptr;

  ~Shared() {
    for (GDBusMethodInvocation *invocation : unanswered) g_object_unref(invocation);
  }

  // A null destination broadcasts the signal. The floating `parameters` are consumed by the call,
  // and callers emit after releasing the mutex.
  void emit(const char *signal, GVariant *parameters) {
    g_dbus_connection_emit_signal(connection, nullptr, kNotificationsPath, kNotifications, signal,
                                  parameters, nullptr);
  }

  void forget(std::uint32_t id) {
    shown.erase(std::remove(shown.begin(), shown.end(), id), shown.end());
  }
};

namespace {

void notificationsCall(GDBusConnection *, const char *, const char *, const char *,
                       const char *method, GVariant *parameters, GDBusMethodInvocation *invocation,
                       gpointer data) {
  auto *shared = static_cast<DesktopBusMock::Shared *>(data);
  if (g_strcmp0(method, "Notify") == 0) {
    NotifyCall call;
    const char *appName, *appIcon, *summary, *body;
    GVariantIter *actions, *hints;
    // The `&s` strings are borrowed from `parameters`, hence the copies below. The two iterators
    // are allocated by this call and have to be freed.
    g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &appName, &call.replacesId, &appIcon,
                  &summary, &body, &actions, &hints, &call.expireTimeout);
    call.appName = appName;
    call.appIcon = appIcon;
    call.summary = summary;
    call.body = body;
    const char *action;
    while (g_variant_iter_next(actions, "&s", &action)) {
      call.actions.emplace_back(action);
    }
    const char *key;
    GVariant *value;
    while (g_variant_iter_next(hints, "{&sv}", &key, &value)) {
      // TRUE adds type annotations, so a byte hint of 2 is recorded as "byte 0x02" and can be told
      // from an int32 of 2.
      char *text = g_variant_print(value, TRUE);
      call.hints[key] = text;
      g_free(text);
      g_variant_unref(value);
    }
    g_variant_iter_free(actions);
    g_variant_iter_free(hints);
    bool dismiss = false;
    {
      std::lock_guard<std::mutex> lock(shared->mutex);
      // A held call is recorded with id 0 and not added to `shown`. Returning without a reply
      // leaves the client's call pending, which is what a stuck server looks like to it.
      if (shared->hangNotify) {
        shared->notifies.push_back(call);
        shared->unanswered.push_back(G_DBUS_METHOD_INVOCATION(g_object_ref(invocation)));
        return;
      }
      // An id is reused just while its notice is still shown. The first Notify gets 1; a second
      // with replacesId 1 keeps 1; if notice 1 has been closed in between, the second gets 2
      // instead.
      bool replacing = call.replacesId != 0 &&
                       std::find(shared->shown.begin(), shared->shown.end(), call.replacesId) !=
                           shared->shown.end();
      call.id = replacing ? call.replacesId : shared->nextId++;
      if (!replacing) {
        shared->shown.push_back(call.id);
      }
      shared->notifies.push_back(call);
      // The switch is read and the id forgotten under the same lock as the recording, so the test
      // can't see a notice in `shown` that is about to be dismissed.
      dismiss = shared->dismissEverything;
      if (dismiss) {
        shared->forget(call.id);
      }
    }
    // The reply goes out before the signal, so the client learns the id before it is told that
    // this id was closed.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", call.id));
    if (dismiss) {
      shared->emit("NotificationClosed", g_variant_new("(uu)", call.id, 2u));
    }
  } else if (g_strcmp0(method, "CloseNotification") == 0) {
    std::uint32_t id = 0;
    g_variant_get(parameters, "(u)", &id);
    bool wasShown;
    {
      std::lock_guard<std::mutex> lock(shared->mutex);
      shared->closes.push_back(id);
      // Looked up before `forget` removes it. The request is recorded in `closes` even for an
      // unknown id, but the signal is sent just for a notice that was shown, with reason 3, closed
      // by a call.
      wasShown = std::find(shared->shown.begin(), shared->shown.end(), id) != shared->shown.end();
      shared->forget(id);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (wasShown) {
      shared->emit("NotificationClosed", g_variant_new("(uu)", id, 3u));
    }
  } else if (g_strcmp0(method, "GetCapabilities") == 0) {
    const char *caps[] = {"actions", "body", "persistence", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
  } else {
    // Of the methods declared in the XML, GetServerInformation is the one left for this branch. A
    // method added there needs its own branch above, or it would be answered with these four
    // strings.
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(ssss)", "mock", "quvo", "1", "1.2"));
  }
}

void watcherCall(GDBusConnection *connection, const char *sender, const char *, const char *,
                 const char *method, GVariant *parameters, GDBusMethodInvocation *invocation,
                 gpointer data) {
  auto *shared = static_cast<DesktopBusMock::Shared *>(data);
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    const char *service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    // Items name either their object path (on the caller's connection) or a bus name.
    std::string name = sender, path = service;
    // For a sender ":1.7", the argument "/org/x/Item" is stored as (":1.7", "/org/x/Item"), while
    // "org.x.Item" is stored as ("org.x.Item", "/StatusNotifierItem"). An item registering twice
    // is listed twice.
    if (service[0] != '/') {
      name = service;
      path = "/StatusNotifierItem";
    }
    {
      std::lock_guard<std::mutex> lock(shared->mutex);
      shared->items.emplace_back(name, path);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
    std::string full = name + path;
    g_dbus_connection_emit_signal(connection, nullptr, kWatcherPath, kWatcher,
                                  "StatusNotifierItemRegistered",
                                  g_variant_new("(s)", full.c_str()), nullptr);
  } else {
    // A host registration is acknowledged but not recorded, since the property below reports a
    // host as present in any case.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

// Answers property reads on the services' thread. The returned value is handed over to GDBus, and
// ProtocolVersion takes the final return.
GVariant *watcherProperty(GDBusConnection *, const char *, const char *, const char *,
                          const char *property, GError **, gpointer data) {
  auto *shared = static_cast<DesktopBusMock::Shared *>(data);
  if (g_strcmp0(property, "RegisteredStatusNotifierItems") == 0) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
    std::lock_guard<std::mutex> lock(shared->mutex);
    for (const auto &[name, path] : shared->items) {
      g_variant_builder_add(&list, "s", (name + path).c_str());
    }
    return g_variant_builder_end(&list);
  }
  if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) {
    return g_variant_new_boolean(TRUE);
  }
  return g_variant_new_int32(0);
}

}  // namespace

DesktopBusMock::DesktopBusMock(const std::string &busAddress)
    : shared_(std::make_shared<Shared>()) {
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  std::promise<void> ready;
  // `ready` lives on the constructor's stack; capturing it by reference works because the
  // constructor waits for it below. The address is copied.
  thread_ = std::thread([this, &ready, busAddress] {
    // GDBus delivers callbacks to the thread-default context of the thread that registered them.
    // Pushing `context_` here is what makes the handlers run in this loop.
    g_main_context_push_thread_default(context_);
    GError *error = nullptr;
    connection_ = g_dbus_connection_new_for_address_sync(
        busAddress.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (connection_ == nullptr) {
      g_printerr("mock desktop: no bus: %s\n", error->message);
      g_clear_error(&error);
    }
    // Published before `ready` is set, so the connection is in place once the constructor returns.
    // After a failed connect it stays null, the loop still runs, and `own` answers false.
    shared_->connection = connection_;
    ready.set_value();
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
  });
  ready.get_future().wait();
}

DesktopBusMock::~DesktopBusMock() {
  // Names are given up and objects unregistered while the connection is still open, on the thread
  // that made them. `Shared` outlives this step, which matters because the handlers hold a raw
  // pointer to it.
  onThread([this] {
    if (notificationsOwner_ != 0) g_bus_unown_name(notificationsOwner_);
    if (watcherOwner_ != 0) g_bus_unown_name(watcherOwner_);
    if (connection_ != nullptr) {
      if (notificationsObject_ != 0)
        g_dbus_connection_unregister_object(connection_, notificationsObject_);
      if (watcherObject_ != 0) g_dbus_connection_unregister_object(connection_, watcherObject_);
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
      connection_ = nullptr;
    }
  });
  // The job above ran inside the loop, so the loop has already started and this quit isn't lost.
  // The thread is joined before the loop and context it uses are released.
  g_main_loop_quit(loop_);
  thread_.join();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

// Don't call this with the shared mutex held: the work, or a handler queued ahead of it, may need
// that mutex and would stall until the wait runs out. The promise is shared with the job, so work
// that finishes after the wait has given up still has a promise to fulfil.
void DesktopBusMock::onThread(std::function<void()> work) {
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  struct Job {
    std::function<void()> work;
    std::shared_ptr<std::promise<void>> done;
  };
  g_main_context_invoke_full(
      context_, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto *job = static_cast<Job *>(data);
        job->work();
        job->done->set_value();
        return G_SOURCE_REMOVE;
      },
      new Job{std::move(work), done}, [](gpointer data) { delete static_cast<Job *>(data); });
  future.wait_for(std::chrono::seconds(10));
}

// The condition is tested before the deadline, so one that already holds succeeds even with a zero
// limit. `done` runs on the calling thread and must take whatever lock its data needs.
bool DesktopBusMock::Await(const std::function<bool()> &done, std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  GMainContext *context = g_main_context_get_thread_default();
  if (context == nullptr) context = g_main_context_default();
  while (!done()) {
    if (Clock::now() >= deadline) {
      return false;
    }
    // Bounded turns, so a condition set by another thread is seen soon.
    while (g_main_context_iteration(context, FALSE)) {
    }
    if (done()) break;
    // The blocking turn below would sleep until some source fires. This 5 ms timer bounds that
    // sleep, so a change made on the services' thread, which doesn't wake this context, is noticed
    // at the next check.
    GSource *tick = g_timeout_source_new(5);
    g_source_set_callback(tick, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr,
                          nullptr);
    g_source_attach(tick, context);
    g_main_context_iteration(context, TRUE);
    // Another source may have ended the turn first, leaving the timer attached; destroying it
    // keeps timers from piling up.
    g_source_destroy(tick);
    g_source_unref(tick);
  }
  return true;
}

// Claims a name and waits for the verdict. The request is made on the services' thread so its
// callbacks arrive there, while this thread turns its own loop. No verdict within the default
// limit counts as a failure.
bool DesktopBusMock::own(const char *name, unsigned &ownerId) {
  if (connection_ == nullptr) return false;
  struct Claim {
    std::mutex mutex;
    std::optional<bool> owned;
  };
  // The callbacks stay registered for as long as the name is owned, well past this function's
  // return, so they hold the claim through a shared pointer of their own.
  auto claim = std::make_shared<Claim>();
  onThread([&] {
    // Without queueing, a name that is already taken is reported as lost at once instead of
    // leaving the claim waiting for the other owner to go.
    ownerId = g_bus_own_name_on_connection(
        connection_, name, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
        [](GDBusConnection *, const char *, gpointer data) {
          auto *c = static_cast<std::shared_ptr<Claim> *>(data);
          std::lock_guard<std::mutex> lock((*c)->mutex);
          (*c)->owned = true;
        },
        [](GDBusConnection *, const char *, gpointer data) {
          auto *c = static_cast<std::shared_ptr<Claim> *>(data);
          std::lock_guard<std::mutex> lock((*c)->mutex);
          // Losing the name later must not overwrite an earlier success, so a loss counts just
          // when there is no verdict yet.
          if (!(*c)->owned) (*c)->owned = false;
        },
        new std::shared_ptr<Claim>(claim),
        [](gpointer data) { delete static_cast<std::shared_ptr<Claim> *>(data); });
  });
  bool answered = Await([&] {
    std::lock_guard<std::mutex> lock(claim->mutex);
    return claim->owned.has_value();
  });
  std::lock_guard<std::mutex> lock(claim->mutex);
  return answered && claim->owned.value_or(false);
}

// The object is registered before the name is claimed, so a client that reacts to the name
// appearing finds the object in place.
bool DesktopBusMock::ownNotifications() {
  onThread([this] {
    GDBusNodeInfo *info = g_dbus_node_info_new_for_xml(kNotificationsXml, nullptr);
    static const GDBusInterfaceVTable vtable = {notificationsCall, nullptr, nullptr, {}};
    notificationsObject_ = g_dbus_connection_register_object(
        connection_, kNotificationsPath, info->interfaces[0], &vtable, shared_.get(), nullptr,
        nullptr);
    g_dbus_node_info_unref(info);
  });
  return own(kNotifications, notificationsOwner_);
}

bool DesktopBusMock::ownWatcher() {
  onThread([this] {
    // `dropWatcher` leaves the object registered, so a second call skips this and just claims the
    // name again. Registering the same interface at the same path twice would fail.
    if (watcherObject_ == 0) {
      GDBusNodeInfo *info = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
      static const GDBusInterfaceVTable vtable = {watcherCall, watcherProperty, nullptr, {}};
      watcherObject_ = g_dbus_connection_register_object(
          connection_, kWatcherPath, info->interfaces[0], &vtable, shared_.get(), nullptr,
          nullptr);
      g_dbus_node_info_unref(info);
    }
  });
  return own(kWatcher, watcherOwner_);
}

// Gives up the name but keeps the object and the recorded items, which lets a test play a watcher
// that goes away and comes back. Zeroing the id stops the destructor from releasing it again.
void DesktopBusMock::dropWatcher() {
  onThread([this] {
    if (watcherOwner_ != 0) {
      g_bus_unown_name(watcherOwner_);
      watcherOwner_ = 0;
    }
  });
}

// Like the other getters, this returns a copy made under the lock, so the test can walk it while
// new calls are being recorded.
std::vector<NotifyCall> DesktopBusMock::notifies() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->notifies;
}

std::vector<std::uint32_t> DesktopBusMock::closes() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->closes;
}

std::vector<std::uint32_t> DesktopBusMock::shown() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->shown;
}

// The id is forgotten before the signal goes out, so a test that reacts to the signal no longer
// finds it in `shown`. The signal is sent even for an id that isn't shown.
void DesktopBusMock::dismiss(std::uint32_t id) {
  onThread([this, id] {
    {
      std::lock_guard<std::mutex> lock(shared_->mutex);
      shared_->forget(id);
    }
    shared_->emit("NotificationClosed", g_variant_new("(uu)", id, 2u));
  });
}

// Sends just the action signal: the notice stays in `shown`, and neither the id nor the key is
// checked against what was sent. Call `dismiss` as well to play a server that closes a notice once
// it is used.
void DesktopBusMock::invokeAction(std::uint32_t id, const std::string &key) {
  onThread([this, id, key] { shared_->emit("ActionInvoked", g_variant_new("(us)", id, key.c_str())); });
}

void DesktopBusMock::dismissEverything(bool on) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->dismissEverything = on;
}

// Affects calls that arrive from now on. Turning it off doesn't answer the calls already held.
void DesktopBusMock::hangNotify(bool on) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->hangNotify = on;
}

std::vector<std::pair<std::string, std::string>> DesktopBusMock::items() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->items;
}

// Calls the first registered item by its bus name, at the given path. Null means no item, an
// error, a timeout or a reply of another type than `replyType`; otherwise the caller owns the
// reply and must unref it.
GVariant *DesktopBusMock::callItem(const std::string &path, const char *interface,
                                   const char *method, GVariant *parameters,
                                   const char *replyType) {
  auto list = items();
  if (list.empty()) {
    // The arguments arrive as a floating value that the call would have consumed. With no call to
    // make, sinking and unreffing releases them.
    if (parameters != nullptr) g_variant_unref(g_variant_ref_sink(parameters));
    return nullptr;
  }
  std::string name = list.front().first;
  struct Answer {
    std::mutex mutex;
    bool done = false;
    GVariant *reply = nullptr;
  };
  auto answer = std::make_shared<Answer>();
  onThread([&] {
    g_dbus_connection_call(
        connection_, name.c_str(), path.c_str(), interface, method, parameters,
        replyType != nullptr ? G_VARIANT_TYPE(replyType) : nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr,
        [](GObject *source, GAsyncResult *result, gpointer data) {
          auto *a = static_cast<std::shared_ptr<Answer> *>(data);
          GVariant *reply =
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
          {
            // The lock is released before `delete a`, since that may drop the last reference and
            // destroy the mutex with it.
            std::lock_guard<std::mutex> lock((*a)->mutex);
            (*a)->reply = reply;
            (*a)->done = true;
          }
          delete a;
        },
        new std::shared_ptr<Answer>(answer));
  });
  Await([&] {
    std::lock_guard<std::mutex> lock(answer->mutex);
    return answer->done;
  });
  std::lock_guard<std::mutex> lock(answer->mutex);
  GVariant *reply = answer->reply;
  answer->reply = nullptr;
  return reply;
}

// Get wraps the value in a variant, which is unpacked here. Values of other types give the same
// empty string as a failed read, so the result can't tell these cases apart.
std::string DesktopBusMock::itemProperty(const std::string &name) {
  auto list = items();
  if (list.empty()) return {};
  GVariant *reply =
      callItem(list.front().second, "org.freedesktop.DBus.Properties", "Get",
               g_variant_new("(ss)", "org.kde.StatusNotifierItem", name.c_str()), "(v)");
  if (reply == nullptr) return {};
  GVariant *value = nullptr;
  g_variant_get(reply, "(v)", &value);
  std::string out;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
      g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) {
    out = g_variant_get_string(value, nullptr);
  }
  g_variant_unref(value);
  g_variant_unref(reply);
  return out;
}

// Asks for the layout under the root, id 0, with depth -1 for no limit and an empty name list for
// all properties. Just the root's direct children become entries, and a missing menu or reply
// gives an empty list.
std::vector<MenuEntry> DesktopBusMock::itemMenu() {
  std::string menuPath = itemProperty("Menu");
  std::vector<MenuEntry> entries;
  if (menuPath.empty()) return entries;
  const char *none[] = {nullptr};
  GVariant *reply = callItem(menuPath, "com.canonical.dbusmenu", "GetLayout",
                             g_variant_new("(ii^as)", 0, -1, none), "(u(ia{sv}av))");
  if (reply == nullptr) return entries;
  // The reply is a revision followed by the root node, and a node is (id, properties, children).
  // Child 1 and then child 2 therefore lead to the root's children.
  GVariant *layout = g_variant_get_child_value(reply, 1);
  GVariant *children = g_variant_get_child_value(layout, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    // Children are variants holding a node, so one layer is unwrapped before the fields are read.
    // Each value obtained here is a new reference, released at the end of the turn.
    GVariant *boxed = g_variant_get_child_value(children, i);
    GVariant *child = g_variant_get_variant(boxed);
    MenuEntry entry;
    GVariant *properties = nullptr;
    g_variant_get(child, "(i@a{sv}av)", &entry.id, &properties, nullptr);
    GVariantDict dict;
    g_variant_dict_init(&dict, properties);
    const char *text = nullptr;
    if (g_variant_dict_lookup(&dict, "label", "&s", &text)) entry.label = text;
    if (g_variant_dict_lookup(&dict, "type", "&s", &text))
      entry.separator = g_strcmp0(text, "separator") == 0;
    // The lookup writes a gboolean, which is an int, so it can't write straight into the entry's
    // bool. Absent properties leave the defaults of enabled and visible.
    gboolean flag = TRUE;
    if (g_variant_dict_lookup(&dict, "enabled", "b", &flag)) entry.enabled = flag;
    flag = TRUE;
    if (g_variant_dict_lookup(&dict, "visible", "b", &flag)) entry.visible = flag;
    g_variant_dict_clear(&dict);
    g_variant_unref(properties);
    g_variant_unref(child);
    g_variant_unref(boxed);
    // Hidden entries are dropped, so `clickMenu` can't find them either. Disabled entries and
    // separators stay in the list.
    if (entry.visible) entries.push_back(entry);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  g_variant_unref(reply);
  return entries;
}

// Takes the first visible entry whose label matches exactly, without looking at `enabled`. True
// means that an entry was found and the event attempted; the reply is released without being
// judged.
bool DesktopBusMock::clickMenu(const std::string &label) {
  std::string menuPath = itemProperty("Menu");
  for (const MenuEntry &entry : itemMenu()) {
    if (entry.label == label) {
      GVariant *reply = callItem(
          menuPath, "com.canonical.dbusmenu", "Event",
          g_variant_new("(isvu)", entry.id, "clicked", g_variant_new_int32(0), 0u), nullptr);
      if (reply != nullptr) g_variant_unref(reply);
      return true;
    }
  }
  return false;
}

}  // namespace quvo::host::testing
