#pragma once
// What `SessionAgent` reads and does of the `RemoteSession` it belongs to, beyond the common
// feature link. Owned by the session.

#include "app/session/session_agent.hpp"

namespace quvo::app {

class RemoteSession;

class SessionAgentLink final : public AgentSessionView {
 public:
  explicit SessionAgentLink(RemoteSession &session) : session_(session) {}

  [[nodiscard]] bool terminal() const override;
  [[nodiscard]] std::optional<std::string> deviceId() const override;
  [[nodiscard]] int permissionStrikes() const override;
  [[nodiscard]] std::int64_t inputPauseUntil() const override;
  [[nodiscard]] std::int64_t agentDisplayIndex() const override;
  [[nodiscard]] std::int64_t layoutRevision() const override;
  [[nodiscard]] std::optional<std::string> captureSourceId() const override;
  void setCaptureEnabled(bool enabled) override;
  void touchActivity() override;
  void fullControlEnded() override;
  void sendText(const std::string &type, const std::string &text) override;

 private:
  RemoteSession &session_;
};

}  // namespace quvo::app
