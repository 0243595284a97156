#pragma once
// What the page shell uses of one remote-support session: the four start operations, the end
// and the release, consent, and the few fields that decide what Back does.
//
// The shell holds its current session through this interface so that the session engine
// stays one replaceable outside operation (`SessionFactory`): the program makes engine
// sessions (`RemoteShellSession`), tests make scripted ones.

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/async/task.hpp"
#include "platform/ui/change_notifier.hpp"

namespace quvo::webrtc {
class VideoRenderer;
}

namespace quvo::app {

class Api;
class HostedSession;

class ShellSession {
 public:
  ShellSession() = default;
  ShellSession(const ShellSession &) = delete;
  ShellSession &operator=(const ShellSession &) = delete;
  virtual ~ShellSession() = default;

  // Notifies after every change of the session's fields.
  [[nodiscard]] virtual quvo::ui::ChangeNotifier &changes() = 0;
  // This computer shares its screen (false: it watches the other one).
  [[nodiscard]] virtual bool hosting() const = 0;
  // The status is "Ended", "Denied", "Expired" or "Interrupted".
  [[nodiscard]] virtual bool terminal() const = 0;
  // A claimed support session waits for this user's consent.
  [[nodiscard]] virtual bool consentPending() const = 0;
  // Hosting, and this computer's screen capture has a picture.
  [[nodiscard]] virtual bool sharingPicture() const = 0;
  // The session as the desktop host's status icon follows it.
  [[nodiscard]] virtual HostedSession *hosted() = 0;

  [[nodiscard]] virtual quvo::async::Task<void> startHost(std::string deviceId) = 0;
  [[nodiscard]] virtual quvo::async::Task<void> startSupport(std::string deviceId) = 0;
  [[nodiscard]] virtual quvo::async::Task<void> join(std::string code, std::string passcode,
                                                     std::string name) = 0;
  [[nodiscard]] virtual quvo::async::Task<void> claimSupport(std::string code,
                                                             std::string name) = 0;
  virtual void respondConsent(bool allow) = 0;
  // Joins the session the server opened for an answered ask to share (hosting: with this
  // computer's device id), or for an accepted anytime-access request.
  [[nodiscard]] virtual quvo::async::Task<void> attachAsk(
      nlohmann::json ask, std::optional<std::string> deviceId = std::nullopt) = 0;
  [[nodiscard]] virtual quvo::async::Task<void> attachUnattended(nlohmann::json grant,
                                                                 bool waitForViewerReady) = 0;
  // The peer connection is connected.
  [[nodiscard]] virtual bool connected() const = 0;
  // The session's last failure text, or none.
  [[nodiscard]] virtual std::optional<std::string> error() const = 0;
  // The host's privacy screen hides its picture.
  [[nodiscard]] virtual bool peerPrivacyOn() const { return false; }
  // The other side's picture (the viewer's renderer), or none.
  [[nodiscard]] virtual std::shared_ptr<quvo::webrtc::VideoRenderer> renderer() const = 0;
  // Ends once; later calls wait for the same end.
  [[nodiscard]] virtual quvo::async::Task<void> end() = 0;
  // Ends without waiting and drops every listener; a second call does nothing.
  virtual void dispose() = 0;
};

using ShellSessionPtr = std::shared_ptr<ShellSession>;

// Makes a new session with the server client, hosting (this computer shares) or viewing.
using SessionFactory = std::function<ShellSessionPtr(Api &api, bool hosting)>;

// Ends a session whose outcome changes nothing for the caller; a failure goes to the debug
// log only.
[[nodiscard]] quvo::async::Task<void> endQuietly(ShellSessionPtr session);

// Failures of an ask to share that the asker words itself.
class ShareAskDeclined : public std::runtime_error {
 public:
  ShareAskDeclined() : std::runtime_error("The ask was declined.") {}
};
class ShareAskExpired : public std::runtime_error {
 public:
  ShareAskExpired() : std::runtime_error("The ask expired.") {}
};

}  // namespace quvo::app
