#pragma once
// Anytime (unattended) access, the connecting side: the hosts and grants the user may use
// (`DeviceAccess`), connecting to a host, a short view-only preview of its screen and a
// restart. Each operation is a request that the server relays to the host's service; this
// side creates it, polls its state once a second until the host answered and, for connect
// and preview, attaches a viewer session to the session the host opened.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/shell_session.hpp"
#include "app/sharing/sharing_services.hpp"
#include "platform/async/task.hpp"
#include "platform/ui/change_notifier.hpp"

namespace quvo::text {
class Random;
}

namespace quvo::app {

class Api;
class Workspace;

inline constexpr quvo::async::Millis kConnectWait{150000};
inline constexpr quvo::async::Millis kPreviewWait{65000};
inline constexpr quvo::async::Millis kRestartWait{65000};

// The hosts the user may reach and the user's grants, loaded from the server. Owned by the
// Devices page, one per page state; after `dispose` it notifies nobody.
class DeviceAccess : public quvo::ui::ChangeNotifier {
 public:
  // `wallMs`: milliseconds since 1970 (default: the main loop timers' wall clock).
  DeviceAccess(Workspace &workspace, SharingServices services = {});

  [[nodiscard]] const std::vector<nlohmann::json> &hosts() const { return hosts_; }
  [[nodiscard]] const std::vector<nlohmann::json> &grants() const { return grants_; }
  [[nodiscard]] bool loading() const { return loading_; }
  [[nodiscard]] bool loaded() const { return loaded_; }
  [[nodiscard]] const std::optional<std::string> &error() const { return error_; }
  [[nodiscard]] bool disposed() const { return disposed_; }

  [[nodiscard]] quvo::async::Task<void> load();
  // The signed-in user's unexpired grant for the device, or none.
  [[nodiscard]] std::optional<nlohmann::json> myGrant(const std::string &deviceId) const;
  // The host row of the device, or none.
  [[nodiscard]] std::optional<nlohmann::json> host(const std::string &deviceId) const;
  void dispose();

 private:
  void changed();

  Workspace &workspace_;
  SharingServices services_;
  std::vector<nlohmann::json> hosts_;
  std::vector<nlohmann::json> grants_;
  bool loading_ = true;
  bool loaded_ = false;
  std::optional<std::string> error_;
  bool disposed_ = false;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

// A random version-4 UUID in its standard lower-case text form.
[[nodiscard]] std::string connectAttemptId(quvo::text::Random &random);

// Connects as viewer; an attached session, or none when it stopped because of `cancelled` or
// a change of server or workspace.
[[nodiscard]] quvo::async::Task<ShellSessionPtr> connectUnattended(
    Api &api, std::string deviceId, std::function<bool()> cancelled,
    std::function<void()> onRecovering, SharingServices services);

// A granted preview: `revoke` withdraws the request (failures ignored), `session` shows it.
struct DevicePreview {
  std::function<quvo::async::Task<void>()> revoke;
  ShellSessionPtr session;
};

// Asks for a view-only preview in the given workspace; none when `cancelled` stopped it.
[[nodiscard]] quvo::async::Task<std::optional<DevicePreview>> requestDevicePreview(
    Api &api, std::string deviceId, std::function<bool()> cancelled,
    std::optional<std::string> workspaceId, SharingServices services);

// Asks the host to restart; returns once the host scheduled it.
[[nodiscard]] quvo::async::Task<void> requestUnattendedRestart(Api &api, std::string deviceId,
                                                               SharingServices services);

}  // namespace quvo::app
