/*
 * Declares the adapter through which session features reach a RemoteSession while knowing only the
 * SessionLink interface. Its single member is a reference, so state queries, sends and lifetime
 * handles resolve to the same live session.
 */
#pragma once
// The one `SessionLink` a `RemoteSession` gives all its features. Owned by the session.

#include "app/session/session_extension.hpp"

namespace quvo::app {

// A forward declaration is enough, since only a reference is stored here; the source file includes
// the full type because it calls into it.
class RemoteSession;

class SessionExtensionLink final : public SessionLink {
 public:
  explicit SessionExtensionLink(RemoteSession &session) : session_(session) {}

  [[nodiscard]] bool hosting() const override;
  [[nodiscard]] ProtocolPhase phase() const override;
  [[nodiscard]] bool ready() const override;
  [[nodiscard]] bool preview() const override;
  [[nodiscard]] bool unattended() const override;
  [[nodiscard]] bool codeConfirmed() const override;
  [[nodiscard]] bool reconnecting() const override;
  [[nodiscard]] bool control() const override;
  [[nodiscard]] std::uint64_t controlEpoch() const override;
  [[nodiscard]] const std::optional<std::string> &sessionId() const override;
  [[nodiscard]] std::int64_t maxFileBytes() const override;
  [[nodiscard]] std::int64_t uptimeMs() const override;
  [[nodiscard]] std::int64_t nowMs() const override;
  [[nodiscard]] quvo::async::Timers &timers() override;
  [[nodiscard]] quvo::text::Random &random() override;
  [[nodiscard]] Api &api() override;
  [[nodiscard]] const quvo::webrtc::PeerPtr &peerConnection() const override;
  [[nodiscard]] bool offering() const override;
  [[nodiscard]] const std::shared_ptr<quvo::webrtc::VideoRenderer> &renderer() const override;
  [[nodiscard]] bool rendererReady() const override;

  void send(const nlohmann::json &message) override;
  void signal(const nlohmann::json &message) override;
  [[nodiscard]] quvo::webrtc::DataChannelPtr openChannel(const std::string &label) override;
  [[nodiscard]] quvo::async::Task<void> renegotiate() override;
  void connectionLost() override;
  void notify() override;
  void fail(const std::string &text) override;
  [[nodiscard]] std::shared_ptr<void> hold() override;
  [[nodiscard]] std::weak_ptr<void> weak() override;

 private:
  // Does not own the session. A caller that keeps using the link after a suspension has to keep
  // the session alive through hold(), or lock weak() first, or this reference dangles.
  RemoteSession &session_;
};

}  // namespace quvo::app
