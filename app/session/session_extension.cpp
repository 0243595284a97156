/*
 * Supplies neutral answers for hooks a feature leaves alone: the claiming hooks decline, the
 * admission check passes, and the waiting hooks return tasks with no work in them.
 */
#include "app/session/session_extension.hpp"

namespace quvo::app {

using nlohmann::json;
using quvo::async::Task;

SessionExtension::Intake SessionExtension::takes(std::string_view) const { return Intake::No; }

Task<void> SessionExtension::receive(json) { co_return; }

// True, because one feature's false would drop messages that belong to others too.
bool SessionExtension::admits(const json &) const { return true; }

void SessionExtension::refused(const json &, std::string_view) {}

bool SessionExtension::takesSignal(std::string_view, const json &) const { return false; }

Task<void> SessionExtension::onSignal(json) { co_return; }

void SessionExtension::describeClient(json &) const {}

bool SessionExtension::takesChannel(std::string_view) const { return false; }

// Reached when a feature claims a label but leaves this hook alone; closing keeps the peer's
// channel from staying open unused.
void SessionExtension::onChannel(quvo::webrtc::DataChannelPtr channel) {
  if (channel) {
    channel->close();
  }
}

bool SessionExtension::takeTrack(const quvo::webrtc::TrackEvent &) { return false; }

Task<void> SessionExtension::beforeAnswer(quvo::webrtc::PeerConnection &) { co_return; }

void SessionExtension::onConnectionState(quvo::webrtc::PeerConnectionState) {}

// True here would stall loss handling, since nothing in this class calls connectionLost later.
bool SessionExtension::holdsConnectionLoss() { return false; }

void SessionExtension::onPhase(ProtocolPhase, ProtocolPhase) {}

void SessionExtension::onReady(bool) {}

void SessionExtension::onCodeConfirmed() {}

void SessionExtension::onControl(bool) {}

Task<void> SessionExtension::close() { co_return; }

}  // namespace quvo::app
