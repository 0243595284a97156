#pragma once
// `Workspace`: the one application state.
//
// It holds the server client, the signed-in user and the current workspace, this computer's
// device id, the lists the pages show (devices, sessions, team members, activity events,
// recent connections), the user's permissions, the interface preferences (language, theme,
// session-view options), the busy flag and failure text of the action in progress, the
// pending sign-in challenge, and the presence connection with its stream of asks to share.
// Screens rebuild from its fields whenever it notifies; every page and dialog is handed the
// same object. The root creates it, starts `initialize` once and calls `dispose` at exit.
//
// Everything runs on the one main loop. Results that arrive after the user or workspace
// changed are dropped: `refresh` notes both before it sends and compares them before each
// step that applies answers. After `dispose` operations still finish, but nothing is
// notified. The workspace must outlive the operations its callers await; operations it starts
// by itself (loading the sign-in options, presence) stop touching it once it is destroyed.
//
// Outside services (preferences, keyring vault, WebSocket connector, random source, timers,
// wake-on-LAN, host name, system language) are handed in, so tests use fakes.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/api.hpp"
#include "app/core/presence_connection.hpp"
#include "platform/async/task.hpp"
#include "platform/async/timers.hpp"
#include "platform/ui/change_notifier.hpp"

namespace quvo::prefs {
class Preferences;
}
namespace quvo::net {
class WebSocketConnector;
}
namespace quvo::text {
class Random;
}

namespace quvo::app {

class SecureVault;
class WakeOnLan;
struct DeviceThumbnail;

// `text` with Arabic-Indic (U+0660..U+0669) and Extended Arabic-Indic (U+06F0..U+06F9)
// digits made ASCII and every white-space character removed; nothing else changes. Every
// code field applies it before sending.
[[nodiscard]] std::string normalizeCode(std::string_view text);

class Workspace : public quvo::ui::ChangeNotifier, private PresenceConnection::Owner {
 public:
  // The device thumbnails kept between runs: loaded at start-up, cleared at sign-out. The
  // store plugs in here; without one nothing is kept.
  class Thumbnails {
   public:
    virtual ~Thumbnails() = default;
    virtual void load(quvo::prefs::Preferences &preferences) = 0;
    virtual void clear(quvo::prefs::Preferences &preferences) = 0;
    // The fresh picture stored under `key`, or null.
    virtual const DeviceThumbnail *get(const std::string &key) const = 0;
    virtual void save(const std::string &key, DeviceThumbnail thumbnail) = 0;
    // Raised by every `clear`.
    virtual std::uint64_t generation() const = 0;
  };

  struct Services {
    quvo::prefs::Preferences &preferences;
    const SecureVault &vault;
    quvo::net::WebSocketConnector &connector;
    quvo::text::Random &random;
    WakeOnLan &wakeOnLan;
    quvo::async::Timers &timers = quvo::async::systemTimers();
    // The operating system's host name, or nothing.
    std::function<std::optional<std::string>()> hostName;
    // The system locale's language code ("ar", "en", ...).
    std::function<std::string()> systemLanguage;
  };

  // Named arguments of `settings`: what to change (nothing: unchanged).
  struct SettingsChange {
    std::optional<bool> arabic = std::nullopt;
    std::optional<bool> dark = std::nullopt;
    bool followSystem = false;
    std::optional<std::string> server = std::nullopt;
  };

  // The answer of `wakeDevice`: whether the packet went out, and the device that sent it.
  struct WakeOutcome {
    bool confirmed = false;
    std::string relay;
  };

  explicit Workspace(Services services);
  ~Workspace() override;

  // ---- state the screens read ----
  [[nodiscard]] bool keyringUnavailable() const { return keyringUnavailable_; }
  [[nodiscard]] Api &api() { return *api_; }
  [[nodiscard]] const Api &api() const { return *api_; }
  // The profile's "user" object, or null.
  [[nodiscard]] const nlohmann::json &user() const { return user_; }
  [[nodiscard]] const std::string &workspaceName() const { return workspaceName_; }
  [[nodiscard]] const std::optional<std::string> &workspaceId() const { return workspaceId_; }
  [[nodiscard]] const std::optional<std::string> &homeWorkspaceId() const {
    return homeWorkspaceId_;
  }
  [[nodiscard]] const std::optional<std::string> &userId() const { return userId_; }
  [[nodiscard]] bool switching() const { return switching_; }
  [[nodiscard]] const std::vector<nlohmann::json> &devices() const { return devices_; }
  [[nodiscard]] const std::vector<nlohmann::json> &sessions() const { return sessions_; }
  [[nodiscard]] const std::vector<nlohmann::json> &members() const { return members_; }
  [[nodiscard]] const std::vector<nlohmann::json> &events() const { return events_; }
  [[nodiscard]] const std::vector<nlohmann::json> &recentConnections() const {
    return recentConnections_;
  }
  [[nodiscard]] const std::set<std::string> &permissions() const { return permissions_; }
  [[nodiscard]] const std::optional<std::string> &error() const { return error_; }
  [[nodiscard]] bool busy() const { return busy_; }
  [[nodiscard]] bool dark() const { return dark_; }
  [[nodiscard]] bool arabic() const { return arabic_; }
  [[nodiscard]] bool initialized() const { return initialized_; }
  [[nodiscard]] bool touchpadMode() const { return touchpadMode_; }
  [[nodiscard]] std::optional<bool> fillPortrait() const { return fillPortrait_; }
  [[nodiscard]] std::optional<bool> fillLandscape() const { return fillLandscape_; }
  [[nodiscard]] std::optional<bool> dockRight() const { return dockRight_; }
  [[nodiscard]] double dockHeight() const { return dockHeight_; }
  [[nodiscard]] bool autoRemoteKeyboard() const { return autoRemoteKeyboard_; }
  // The thumbnail store, or null while none is installed.
  [[nodiscard]] Thumbnails *thumbnails() const { return thumbnails_.get(); }
  void setThumbnails(std::unique_ptr<Thumbnails> thumbnails) {
    thumbnails_ = std::move(thumbnails);
  }
  // The store key of a device's picture: none for this computer, a device of someone else,
  // a viewer, or while a workspace switch runs.
  [[nodiscard]] std::optional<std::string> thumbnailKey(const std::string &deviceId) const;
  // The fresh stored picture of the device, or null.
  [[nodiscard]] const DeviceThumbnail *deviceThumbnail(const std::string &deviceId) const;
  // Stores a picture under its key and tells the listeners.
  void saveDeviceThumbnail(const std::string &key, DeviceThumbnail thumbnail);
  [[nodiscard]] bool followSystem() const { return followSystem_; }
  // The shell page shown: 0 Home, 1 Devices, 2 Sessions, 3 Team, 4 Settings.
  [[nodiscard]] int tab() const { return tab_; }
  void setTab(int tab) { tab_ = tab; }
  [[nodiscard]] const std::optional<std::string> &deviceId() const { return deviceId_; }
  [[nodiscard]] const nlohmann::json &authOptions() const { return authOptions_; }
  // The open sign-in challenge, or null.
  [[nodiscard]] const nlohmann::json &pendingAuth() const { return pendingAuth_; }
  // The sign-in dialog drops the challenge when it is cancelled or goes back a step.
  void clearPendingAuth() { pendingAuth_ = nullptr; }
  // When two-step sign-in becomes required, in milliseconds since 1970-01-01 UTC.
  [[nodiscard]] std::optional<std::int64_t> twoStepDue() const { return twoStepDue_; }
  [[nodiscard]] bool twoStepBannerDismissed() const { return twoStepBannerDismissed_; }
  void setTwoStepBannerDismissed(bool dismissed) { twoStepBannerDismissed_ = dismissed; }
  [[nodiscard]] std::optional<bool> wakeEnabled() const { return wakeEnabled_; }
  [[nodiscard]] std::optional<bool> wakeRelay() const { return wakeRelay_; }
  [[nodiscard]] PresenceConnection &presence() { return presence_; }
  // Every "share.ask" and "share.ask.closed" message of the presence connection.
  [[nodiscard]] quvo::ui::Signal<const nlohmann::json &> &shareAsks() {
    return presence_.shareAsks();
  }

  // ---- derived ----
  [[nodiscard]] std::string teamName() const;
  [[nodiscard]] std::string defaultDeviceName() const;
  [[nodiscard]] bool needsOnboarding() const;
  [[nodiscard]] bool wakeRelayEnabled() const override;

  // ---- operations ----
  // The start-up load; runs once however often it is awaited.
  [[nodiscard]] quvo::async::Task<void> initialize();
  // Runs one action at a time: false at once while another runs; otherwise true on success,
  // or false with the failure's text kept in `error`. Failures never pass on.
  [[nodiscard]] quvo::async::Task<bool> run(quvo::async::Task<void> action);
  [[nodiscard]] quvo::async::Task<void> refresh();
  [[nodiscard]] quvo::async::Task<void> switchWorkspace(std::string id);
  // Joins a workspace by invitation code, without switching to it; its "workspace" object.
  [[nodiscard]] quvo::async::Task<nlohmann::json> acceptWorkspaceInvite(std::string code);
  [[nodiscard]] quvo::async::Task<std::vector<nlohmann::json>> loadWorkspaces();
  [[nodiscard]] quvo::async::Task<void> updateDevice(std::string id, nlohmann::json fields);
  // Enrols this computer as a device of the signed-in user (not for viewers) and connects
  // presence.
  [[nodiscard]] quvo::async::Task<void> enroll();
  [[nodiscard]] quvo::async::Task<void> settings(SettingsChange change);
  [[nodiscard]] quvo::async::Task<void> signOut(bool alreadyRevoked = false);
  [[nodiscard]] quvo::async::Task<void> loadAuthOptions();
  // Sends the first-run form (this computer's name, the user's name and, for the owner, the
  // team's name), applies the answered profile and workspace name, then refreshes.
  [[nodiscard]] quvo::async::Task<void> completeOnboarding(std::string deviceName, std::string name,
                                                           std::string teamName);

  // Session-view options, stored without notifying; the session screen gets these four as
  // its storing callbacks.
  [[nodiscard]] quvo::async::Task<void> setTouchpadMode(bool on);
  [[nodiscard]] quvo::async::Task<void> setSessionFit(bool landscape, bool fill);
  [[nodiscard]] quvo::async::Task<void> setSessionDock(bool right, double height);
  [[nodiscard]] quvo::async::Task<void> setAutoRemoteKeyboard(bool on);

  // ---- presence and wake-on-LAN ----
  // Reconnects presence when it may be stale (the application came back to the foreground).
  void resumePresence() { presence_.resumePresence(); }
  // Turns wake-on-LAN of this computer on or off; false when it cannot be turned on (no
  // network adapter with an address) or the device or server changed meanwhile.
  [[nodiscard]] quvo::async::Task<bool> setWakeEnabled(bool on);
  [[nodiscard]] quvo::async::Task<void> setWakeRelayEnabled(bool on);
  // Asks the server to wake another device through a relaying device on its network.
  [[nodiscard]] quvo::async::Task<WakeOutcome> wakeDevice(std::string id);

  // ---- sign-in ----
  [[nodiscard]] quvo::async::Task<void> signIn(std::string email, std::string password,
                                               std::optional<std::string> name = std::nullopt,
                                               std::optional<std::string> invitation =
                                                   std::nullopt);
  [[nodiscard]] quvo::async::Task<void> verifyEmail(std::string code);
  [[nodiscard]] quvo::async::Task<void> verifyAuthenticator(std::string code);
  [[nodiscard]] quvo::async::Task<void> resendCode();
  [[nodiscard]] quvo::async::Task<void> forgotPassword(std::string email);
  [[nodiscard]] quvo::async::Task<void> resetPassword(std::string code, std::string password);
  void cancelEnrollment();
  // The provider request ("authorizationUrl", "pairingCode", "pollId", "pollSecret",
  // "expiresIn"), once its address is known to lead to this server.
  [[nodiscard]] quvo::async::Task<nlohmann::json> startProvider(std::string provider,
                                                                std::string invitation = {});
  // False while the provider sign-in is still pending; true once it was accepted.
  [[nodiscard]] quvo::async::Task<bool> pollProvider(nlohmann::json request);
  [[nodiscard]] quvo::async::Task<void> cancelProvider(nlohmann::json request);
  // The one reader of a sign-in answer: a challenge becomes `pendingAuth`; a token and user
  // sign the account in, store the token in the keyring and restore the workspace.
  [[nodiscard]] quvo::async::Task<void> acceptAuthentication(nlohmann::json reply);

  // Stops notifying, ends presence and closes the server client.
  void dispose();

 private:
  // PresenceConnection::Owner
  std::optional<std::string> presenceDeviceId() const override { return deviceId_; }
  quvo::async::Task<nlohmann::json> wakeReport(std::string deviceId,
                                               std::function<bool()> current) override;
  quvo::async::Task<bool> sendWakePacket(std::string mac) override;

  quvo::async::Task<void> initializeOnce();
  quvo::async::Task<void> restoreWorkspace();
  void applyWorkspace(const nlohmann::json &profile);
  quvo::async::Task<void> loadTwoStepDue(std::optional<std::string> workspaceId);
  quvo::async::Task<nlohmann::json> loadRecentConnections();
  quvo::async::Task<std::string> enrollmentSecret(const std::string &key);
  void loadAuthOptionsInBackground();
  [[nodiscard]] std::string workspacePreference() const;
  [[nodiscard]] std::string wakeKey() const;
  [[nodiscard]] std::optional<std::string> currentUserId() const;
  [[nodiscard]] std::string role() const;
  [[nodiscard]] std::string locale() const { return arabic_ ? "ar" : "en"; }
  [[nodiscard]] bool systemArabic() const;
  // The pending challenge's "challengeId" and "challengeSecret"; fails with `message` when
  // there is no challenge.
  [[nodiscard]] nlohmann::json challengeBody(std::string_view message) const;

  quvo::prefs::Preferences &preferences_;
  const SecureVault &vault_;
  quvo::text::Random &random_;
  WakeOnLan &wakeOnLan_;
  quvo::async::Timers &timers_;
  std::function<std::optional<std::string>()> hostName_;
  std::function<std::string()> systemLanguage_;

  bool keyringUnavailable_ = false;
  std::unique_ptr<Api> api_;
  nlohmann::json user_;
  std::string workspaceName_ = "Your workspace";
  std::optional<std::string> workspaceId_;
  std::optional<std::string> homeWorkspaceId_;
  std::optional<std::string> userId_;
  bool switching_ = false;
  std::vector<nlohmann::json> devices_;
  std::vector<nlohmann::json> sessions_;
  std::vector<nlohmann::json> members_;
  std::vector<nlohmann::json> events_;
  std::vector<nlohmann::json> recentConnections_;
  std::set<std::string> permissions_;
  std::optional<std::string> error_;
  bool busy_ = false;
  bool dark_ = false;
  bool arabic_ = false;
  bool initialized_ = false;
  bool touchpadMode_ = false;
  std::optional<bool> fillPortrait_;
  std::optional<bool> fillLandscape_;
  std::optional<bool> dockRight_;
  double dockHeight_ = 0.5;
  bool autoRemoteKeyboard_ = true;
  std::unique_ptr<Thumbnails> thumbnails_;
  bool followSystem_ = false;
  int tab_ = 0;
  std::optional<std::string> deviceId_;
  nlohmann::json authOptions_ = nlohmann::json::object();
  nlohmann::json pendingAuth_;
  std::optional<std::int64_t> twoStepDue_;
  bool twoStepBannerDismissed_ = false;
  PresenceConnection presence_;
  bool disposed_ = false;
  // The start-up load: started once, awaited by any number of callers.
  bool initializing_ = false;
  bool initializeDone_ = false;
  std::exception_ptr initializeError_;
  std::vector<quvo::async::Completer<void>> initializeWaiters_;
  std::optional<bool> wakeEnabled_;
  std::optional<bool> wakeRelay_;
  // Work the workspace starts by itself checks this before touching it again.
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace quvo::app
