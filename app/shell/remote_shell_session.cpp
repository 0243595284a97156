/*
 * Lets the shell drive a `RemoteSession` through its own session type. Calls are passed to the one
 * shared session, and changes() hands out that session itself, so listeners hear it directly and
 * there is no second state to keep in step; sharingPicture() alone combines several of its
 * answers.
 */
#include "app/shell/remote_shell_session.hpp"

#include "app/session/remote_session.hpp"

namespace quvo::app {

// `hosted_` is built from the member, as the parameter is already moved from. This needs
// `session_` to be declared before `hosted_`, since members are initialised in the order of
// declaration.
RemoteShellSession::RemoteShellSession(std::shared_ptr<RemoteSession> session)
    : session_(std::move(session)), hosted_(session_) {}

quvo::ui::ChangeNotifier &RemoteShellSession::changes() { return *session_; }
bool RemoteShellSession::hosting() const { return session_->hosting(); }
bool RemoteShellSession::terminal() const { return session_->terminal(); }
bool RemoteShellSession::consentPending() const { return session_->consentPending(); }

// True only while hosting with a renderer that has a source and a size above zero both ways; 1280
// by 0 still counts as no picture. The renderer may be null, so it is tested before it is used.
bool RemoteShellSession::sharingPicture() const {
  const auto &renderer = session_->renderer();
  return session_->hosting() && renderer && renderer->source() && renderer->videoWidth() > 0 &&
         renderer->videoHeight() > 0;
}

// Hands back the session's own task instead of awaiting it, as the other task methods here do, so
// no second coroutine frame is made.
quvo::async::Task<void> RemoteShellSession::startHost(std::string deviceId) {
  return session_->startHost(std::move(deviceId));
}
quvo::async::Task<void> RemoteShellSession::startSupport(std::string deviceId) {
  return session_->startSupport(std::move(deviceId));
}
quvo::async::Task<void> RemoteShellSession::join(std::string code, std::string passcode,
                                                 std::string name) {
  return session_->join(std::move(code), std::move(passcode), std::move(name));
}
quvo::async::Task<void> RemoteShellSession::claimSupport(std::string code, std::string name) {
  return session_->claimSupport(std::move(code), std::move(name));
}
void RemoteShellSession::respondConsent(bool allow) { session_->respondConsent(allow); }
quvo::async::Task<void> RemoteShellSession::attachAsk(nlohmann::json ask,
                                                      std::optional<std::string> deviceId) {
  return session_->attachAsk(std::move(ask), std::move(deviceId));
}
quvo::async::Task<void> RemoteShellSession::attachUnattended(nlohmann::json grant,
                                                             bool waitForViewerReady) {
  return session_->attachUnattended(std::move(grant), waitForViewerReady);
}
bool RemoteShellSession::connected() const { return session_->connected(); }

bool RemoteShellSession::peerPrivacyOn() const { return session_->peerPrivacyOn(); }
std::optional<std::string> RemoteShellSession::error() const { return session_->error(); }
std::shared_ptr<quvo::webrtc::VideoRenderer> RemoteShellSession::renderer() const {
  return session_->renderer();
}
quvo::async::Task<void> RemoteShellSession::end() { return session_->end(); }
void RemoteShellSession::dispose() { session_->dispose(); }

// The returned function captures nothing and makes a new session with its own wrapper on every
// call.
SessionFactory remoteSessionFactory() {
  return [](Api &api, bool hosting) -> ShellSessionPtr {
    return std::make_shared<RemoteShellSession>(RemoteSession::create(api, hosting));
  };
}

}  // namespace quvo::app
