#pragma once
// Stand-ins for the desktop's bus services that the host shell talks to, on a session bus
// of the test's own: a notification server that records every "Notify" and can dismiss a
// notice or invoke one of its actions, and a StatusNotifierWatcher that records the tray
// items registering with it and reads their properties and menus back.
//
// The services run on a thread of their own with its own main context, so a synchronous
// call from the code under test (in this process or another) never waits on the test's
// loop. Everything the test asks returns at once or through `Await`, which turns the test's
// own loop while it waits, so tray items served by this process can answer.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;
typedef struct _GVariant GVariant;

namespace quvo::host::testing {

struct NotifyCall {
  std::string appName;
  std::uint32_t replacesId = 0;
  std::string appIcon;
  std::string summary;
  std::string body;
  std::vector<std::string> actions;
  // Each hint printed in GVariant text form with its type ("byte 0x02", "true", "'x'").
  std::map<std::string, std::string> hints;
  std::int32_t expireTimeout = 0;
  // The id the server answered.
  std::uint32_t id = 0;
};

// One entry of an exported tray menu.
struct MenuEntry {
  std::int32_t id = 0;
  std::string label;
  bool separator = false;
  bool enabled = true;
  bool visible = true;
};

class DesktopBusMock {
 public:
  explicit DesktopBusMock(const std::string &busAddress);
  ~DesktopBusMock();
  DesktopBusMock(const DesktopBusMock &) = delete;
  DesktopBusMock &operator=(const DesktopBusMock &) = delete;

  // Takes or gives up the well-known names (waits until the bus confirmed).
  bool ownNotifications();
  bool ownWatcher();
  void dropWatcher();

  // ---- notification server ----
  std::vector<NotifyCall> notifies() const;
  std::vector<std::uint32_t> closes() const;
  // The ids still shown (sent and neither closed nor dismissed).
  std::vector<std::uint32_t> shown() const;
  // The user dismisses a notice (NotificationClosed with reason 2), or picks an action.
  void dismiss(std::uint32_t id);
  void invokeAction(std::uint32_t id, const std::string &key);
  // While set, every notice is dismissed by the "user" right after it is shown.
  void dismissEverything(bool on);
  // While set, "Notify" is received but never answered.
  void hangNotify(bool on);

  // ---- tray watcher ----
  // The items registered so far, as (bus name, object path).
  std::vector<std::pair<std::string, std::string>> items() const;
  // A string or object-path property of the first registered item ("" when unreadable).
  std::string itemProperty(const std::string &name);
  // The item's menu, top level, in order.
  std::vector<MenuEntry> itemMenu();
  // Sends "clicked" for the menu entry with this label; false when none has it.
  bool clickMenu(const std::string &label);

  // Waits (bounded), turning the calling thread's default main context, until `done`.
  static bool Await(const std::function<bool()> &done,
                    std::chrono::milliseconds limit = std::chrono::milliseconds(10000));

  // What the services' handlers and the test share (behind its mutex).
  struct Shared;

 private:
  // Runs `work` on the services' thread and waits for it (bounded).
  void onThread(std::function<void()> work);
  // An asynchronous call from the services' connection; the reply (or null) comes back.
  GVariant *callItem(const std::string &path, const char *interface, const char *method,
                     GVariant *parameters, const char *replyType);
  bool own(const char *name, unsigned &ownerId);

  std::shared_ptr<Shared> shared_;
  GMainContext *context_ = nullptr;
  GMainLoop *loop_ = nullptr;
  GDBusConnection *connection_ = nullptr;
  std::thread thread_;
  unsigned notificationsOwner_ = 0;
  unsigned watcherOwner_ = 0;
  unsigned notificationsObject_ = 0;
  unsigned watcherObject_ = 0;
};

}  // namespace quvo::host::testing
