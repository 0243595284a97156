#pragma once
// What the session actions read of their `RemoteSession` and ask of it: the facts behind the
// gate, sending on "quvo", notifying listeners, the uptime clock, the host's announcement of
// its input capabilities and the modifier holds. One per session, owned by it.

#include "app/session/session_interactions.hpp"

namespace quvo::app {

class RemoteSession;

class SessionActionsLink final : public SessionInteractions::Session {
 public:
  explicit SessionActionsLink(RemoteSession &session) : session_(session) {}

  [[nodiscard]] bool hosting() const override;
  [[nodiscard]] SessionInteractions::Situation situation() const override;
  void send(const nlohmann::json &message) override;
  void notify() override;
  [[nodiscard]] std::int64_t uptimeMs() const override;
  [[nodiscard]] bool canControl() const override;
  [[nodiscard]] quvo::async::Task<void> announceNativeTools() override;
  void invalidateModifierHolds() override;
  [[nodiscard]] SessionClipboard *clipboardSync() override;
  [[nodiscard]] quvo::webrtc::DataChannelPtr openChannel(const std::string &label) override;

 private:
  RemoteSession &session_;
};

}  // namespace quvo::app
