#pragma once
// The Devices page without any toolkit: the device list (workspace devices and the granted
// anytime-access hosts), search and filter chips, each row's texts and actions, the page's
// action runner with its error notice, connect, ask to share, restart, favourite, wake with
// its two-minute watch, this computer's wake switches, and the one live view-only preview.
//
// One model per page state; the shell makes a new one when the workspace or the user
// changes. Waiting operations hold a weak token and drop their result once the model is
// gone: a session that arrives then is released at once.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/shell_session.hpp"
#include "app/sharing/sharing_services.hpp"
#include "app/sharing/unattended.hpp"
#include "platform/async/task.hpp"
#include "platform/async/timers.hpp"
#include "platform/ui/change_notifier.hpp"

namespace quvo::app {

class AppLocalizations;
struct Message;
class Workspace;

// What one row shows and offers.
struct DeviceRow {
  std::string id;
  std::string name;
  std::string platform;
  bool thisDevice = false;
  bool remoteOnly = false;
  std::vector<std::string> lines;  // under the title
  std::string status;
  bool positive = false;
  bool showPreview = false, previewEnabled = false;
  bool showWake = false, wakeEnabled = false;
  std::string wakeLabel;
  bool showAsk = false, askEnabled = false;
  bool showConnect = false, connectEnabled = false;
  bool showRestart = false, restartEnabled = false;
  bool showFavorite = false, favorite = false, favoriteEnabled = false;
  bool showRename = false, renameEnabled = false;
  bool previewOpen = false;
  // The device's stored picture (PNG), if any.
  std::optional<std::vector<std::uint8_t>> picture;
};

// What the preview panel shows.
struct PreviewPanel {
  enum class Kind { Error, Waiting, Ended, Picture };
  Kind kind = Kind::Waiting;
  std::string text;
};

class DevicesPageModel : public quvo::ui::ChangeNotifier {
 public:
  static constexpr quvo::async::Millis kWakeWatch{120000};
  static constexpr quvo::async::Millis kWakeCheckPeriod{10000};

  struct Outside {
    std::function<bool()> isSessionActive;
    std::function<void(ShellSessionPtr)> onSession;
    std::function<quvo::async::Task<void>()> authDialog;
    std::function<void(std::string)> notice;
    // Asks to confirm the restart: true to go on.
    std::function<quvo::async::Task<bool>()> confirmRestart;
    std::function<void(std::string deviceId, ShellSessionPtr)> watchDeviceThumbnail;
    SharingServices services;
  };

  DevicesPageModel(Workspace &workspace, Outside outside);
  ~DevicesPageModel() override;

  [[nodiscard]] const AppLocalizations &l10n() const;
  [[nodiscard]] Workspace &workspace() { return workspace_; }
  [[nodiscard]] DeviceAccess &access() { return *access_; }

  // ---- list ----
  [[nodiscard]] std::vector<nlohmann::json> allDevices() const;
  [[nodiscard]] bool showSearch() const { return allDevices().size() > 3; }
  [[nodiscard]] std::vector<nlohmann::json> shownDevices() const;
  [[nodiscard]] std::vector<DeviceRow> rows() const;
  [[nodiscard]] std::string groupName(const std::string &group) const;
  [[nodiscard]] const std::string &query() const { return query_; }
  [[nodiscard]] const std::string &filter() const { return filter_; }
  void setQuery(std::string text);
  void setFilter(std::string filter);
  void clearSearch();
  // The line under the list when nobody granted anything, or none.
  [[nodiscard]] std::optional<std::string> noGrantsLine() const;
  [[nodiscard]] bool accessErrorTile() const;

  // ---- runner ----
  [[nodiscard]] bool busy() const { return busy_; }
  [[nodiscard]] const std::optional<std::string> &error() const { return error_; }
  [[nodiscard]] bool signInAgain() const { return signInAgain_; }
  // Runs one page action at a time; a failure becomes the page's error notice.
  [[nodiscard]] quvo::async::Task<void> run(quvo::async::Task<void> action);
  [[nodiscard]] quvo::async::Task<void> refresh();
  [[nodiscard]] quvo::async::Task<void> signInAgainPressed();

  // ---- actions ----
  [[nodiscard]] quvo::async::Task<void> connect(std::string deviceId);
  [[nodiscard]] quvo::async::Task<void> askShare(nlohmann::json device);
  [[nodiscard]] quvo::async::Task<void> restart(std::string deviceId);
  [[nodiscard]] quvo::async::Task<void> toggleFavorite(nlohmann::json device);

  // ---- wake ----
  [[nodiscard]] quvo::async::Task<void> wake(nlohmann::json device);
  [[nodiscard]] quvo::async::Task<void> checkWaking();
  [[nodiscard]] bool waking(const std::string &deviceId) const;
  [[nodiscard]] bool wakeTimerRunning() const { return wakeTimer_.active(); }
  [[nodiscard]] bool wakeSaving() const { return wakeSaving_; }
  [[nodiscard]] const std::optional<std::string> &wakeError() const { return wakeError_; }
  [[nodiscard]] bool allowWakeOn() const;
  [[nodiscard]] bool relayWakeOn() const;
  [[nodiscard]] quvo::async::Task<void> setWake(bool on, bool relay = false);

  // ---- preview ----
  [[nodiscard]] const std::optional<std::string> &previewId() const { return previewId_; }
  [[nodiscard]] const ShellSessionPtr &previewSession() const;
  [[nodiscard]] PreviewPanel previewPanel() const;
  void openPreview(const std::string &deviceId);
  [[nodiscard]] quvo::async::Task<void> closePreview(bool update = true);
  // The application was hidden or paused.
  void onBackground();

 private:
  [[nodiscard]] bool online(const nlohmann::json &device) const;
  [[nodiscard]] bool canManageDevice(const nlohmann::json &device) const;
  [[nodiscard]] quvo::async::Task<void> loadPreview(std::string deviceId, std::uint64_t token,
                                                    std::optional<std::string> workspaceId);
  void changed();
  // A message with its "{0}" filled in (kept out of the coroutines, which GCC 12 mistranslates
  // with braced argument lists).
  [[nodiscard]] std::string filled(const Message &message, const std::string &value) const;
  [[nodiscard]] quvo::async::Task<void> connectSteps(std::string deviceId);
  [[nodiscard]] quvo::async::Task<void> askShareSteps(nlohmann::json device);
  [[nodiscard]] quvo::async::Task<void> restartSteps(std::string deviceId);
  [[nodiscard]] quvo::async::Task<void> wakeSteps(nlohmann::json device);

  Workspace &workspace_;
  Outside outside_;
  std::unique_ptr<DeviceAccess> access_;
  quvo::ui::Subscription accessSubscription_;
  quvo::ui::Subscription workspaceSubscription_;
  std::string query_;
  std::string filter_ = "all";
  bool busy_ = false;
  std::optional<std::string> error_;
  bool signInAgain_ = false;
  std::map<std::string, quvo::async::Millis> waking_;
  quvo::async::Timer wakeTimer_;
  bool checking_ = false;
  bool wakeSaving_ = false;
  std::optional<std::string> wakeError_;
  std::optional<std::string> previewId_;
  std::uint64_t previewToken_ = 0;
  std::uint64_t nextToken_ = 0;
  std::optional<std::string> previewError_;
  std::optional<DevicePreview> preview_;
  quvo::ui::Subscription previewSubscription_;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace quvo::app
