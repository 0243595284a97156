#pragma once
// The host shell's view of a session of the engine: what the tray and the status card read
// and the two things they may do. Holds the session for as long as the shell follows it.

#include <memory>

#include "app/core/hosted_session.hpp"

namespace quvo::app {

class RemoteSession;

class HostedRemoteSession final : public HostedSession {
 public:
  explicit HostedRemoteSession(std::shared_ptr<RemoteSession> session);

  [[nodiscard]] const std::shared_ptr<RemoteSession> &engine() const { return session_; }

  quvo::ui::ChangeNotifier &changes() override;
  bool hosting() const override;
  bool terminal() const override;
  bool approved() const override;
  bool hasCaptureStream() const override;
  bool connected() const override;
  std::optional<std::string> requesterName() const override;
  std::optional<std::string> peerName() const override;
  std::optional<Agent> agentParticipant() const override;
  bool controlRequestPending() const override;
  bool control() const override;
  bool agentFullControl() const override;
  quvo::async::Task<void> setControl(bool enabled) override;
  quvo::async::Task<void> end() override;

 private:
  std::shared_ptr<RemoteSession> session_;
};

}  // namespace quvo::app
