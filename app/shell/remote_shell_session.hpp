#pragma once
// The shell's session backed by the session engine: each `ShellSession` call goes to one
// `RemoteSession`. `remoteSessionFactory` is what the program hands to `WorkspaceView`.

#include <memory>

#include "app/session/hosted_remote_session.hpp"
#include "app/core/shell_session.hpp"

namespace quvo::app {

class RemoteSession;

class RemoteShellSession final : public ShellSession {
 public:
  explicit RemoteShellSession(std::shared_ptr<RemoteSession> session);

  [[nodiscard]] const std::shared_ptr<RemoteSession> &engine() const { return session_; }

  quvo::ui::ChangeNotifier &changes() override;
  bool hosting() const override;
  bool terminal() const override;
  bool consentPending() const override;
  bool sharingPicture() const override;
  HostedSession *hosted() override { return &hosted_; }
  quvo::async::Task<void> startHost(std::string deviceId) override;
  quvo::async::Task<void> startSupport(std::string deviceId) override;
  quvo::async::Task<void> join(std::string code, std::string passcode,
                               std::string name) override;
  quvo::async::Task<void> claimSupport(std::string code, std::string name) override;
  void respondConsent(bool allow) override;
  quvo::async::Task<void> attachAsk(nlohmann::json ask,
                                    std::optional<std::string> deviceId) override;
  quvo::async::Task<void> attachUnattended(nlohmann::json grant, bool waitForViewerReady) override;
  bool connected() const override;
  bool peerPrivacyOn() const override;
  std::optional<std::string> error() const override;
  std::shared_ptr<quvo::webrtc::VideoRenderer> renderer() const override;
  quvo::async::Task<void> end() override;
  void dispose() override;

 private:
  std::shared_ptr<RemoteSession> session_;
  // What the desktop host's status icon and notices read of this session.
  HostedRemoteSession hosted_;
};

// Engine sessions with their default outside operations.
[[nodiscard]] SessionFactory remoteSessionFactory();

}  // namespace quvo::app
