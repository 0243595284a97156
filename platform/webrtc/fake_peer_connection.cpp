/*
 * Stands in for a peer connection without any network: calls are recorded in public lists and
 * answered with numbered, made-up descriptions. Setting a description moves the signaling state,
 * and the `raise...` methods let a test fire the handlers itself. An exception stored in a
 * `failNext...` member is thrown by the next matching call, before that call records anything.
 */
#include "platform/webrtc/fake_peer_connection.hpp"

#include <algorithm>
#include <stdexcept>

#include "platform/webrtc/thread_check.hpp"

namespace quvo::webrtc {

namespace {
// The slot is emptied before throwing, as nothing after the throw would run; the following call
// then succeeds.
void rethrowOnce(std::exception_ptr &failure) {
  if (failure) {
    auto f = std::exchange(failure, nullptr);
    std::rethrow_exception(f);
  }
}
}  // namespace

FakePeerConnection::FakePeerConnection(Configuration configuration)
    : configuration_(std::move(configuration)) {
  // The initial configuration is entry 0, so changes made through `setConfiguration` start at
  // entry 1.
  configurations.push_back(configuration_);
}

async::Task<SessionDescription> FakePeerConnection::createOffer(OfferOptions options) {
  QUVO_WEBRTC_MAIN_THREAD();
  rethrowOnce(failNextOffer);
  // Recorded before the text is built, so numbering starts at 1: a plain first offer is named
  // fake-offer-1, and a second with an ICE restart fake-offer-2-restart.
  offers.push_back(options);
  co_return SessionDescription{SdpType::Offer, "v=0\r\ns=fake-offer-" +
                                                   std::to_string(offers.size()) +
                                                   (options.iceRestart ? "-restart" : "") +
                                                   "\r\n"};
}

async::Task<SessionDescription> FakePeerConnection::createAnswer() {
  QUVO_WEBRTC_MAIN_THREAD();
  rethrowOnce(failNextAnswer);
  // The latest remote description must be an offer; once a remote answer has replaced it, this
  // throws as well. A refused call does not use up an answer number.
  if (!remote_ || remote_->type != SdpType::Offer) {
    throw std::runtime_error("no remote offer to answer");
  }
  ++answers;
  co_return SessionDescription{SdpType::Answer,
                               "v=0\r\ns=fake-answer-" + std::to_string(answers) + "\r\n"};
}

async::Task<void> FakePeerConnection::setLocalDescription(SessionDescription description) {
  QUVO_WEBRTC_MAIN_THREAD();
  rethrowOnce(failNextLocal);
  localDescriptions.push_back(description);
  // The new state depends on the description's type alone, not on the state before: an offer gives
  // HaveLocalOffer, anything else Stable.
  signaling_ = description.type == SdpType::Offer ? SignalingState::HaveLocalOffer
                                                  : SignalingState::Stable;
  local_ = std::move(description);
  co_return;
}

async::Task<void> FakePeerConnection::setRemoteDescription(SessionDescription description) {
  QUVO_WEBRTC_MAIN_THREAD();
  rethrowOnce(failNextRemote);
  // Checked before recording, so a refused description leaves the list, the signaling state and
  // `remote_` as they were.
  if (description.sdp.empty()) {
    throw std::invalid_argument("the session description cannot be read");
  }
  remoteDescriptions.push_back(description);
  signaling_ = description.type == SdpType::Offer ? SignalingState::HaveRemoteOffer
                                                  : SignalingState::Stable;
  remote_ = std::move(description);
  co_return;
}

async::Task<void> FakePeerConnection::addIceCandidate(IceCandidate candidate) {
  QUVO_WEBRTC_MAIN_THREAD();
  // Unlike the one-shot failures, this flag is not cleared here and refuses candidates for as long
  // as it is set. Refused ones are not recorded.
  if (rejectCandidates) {
    throw std::invalid_argument("candidate rejected");
  }
  candidates.push_back(std::move(candidate));
  co_return;
}

void FakePeerConnection::setConfiguration(const Configuration &configuration) {
  QUVO_WEBRTC_MAIN_THREAD();
  configurations.push_back(configuration);
  configuration_ = configuration;
}

DataChannelPtr FakePeerConnection::createDataChannel(const std::string &label,
                                                     const DataChannelInit &init) {
  QUVO_WEBRTC_MAIN_THREAD();
  auto [local, remote] = FakeDataChannel::pair(label, init);
  // Keeping both ends here matters for the remote one, which `local` refers to only weakly. Both
  // are still connecting until a test calls `open` on either.
  channels.push_back({label, init, local, remote});
  return local;
}

SenderPtr FakePeerConnection::addTrack(TrackPtr track, std::vector<std::string> streamIds) {
  QUVO_WEBRTC_MAIN_THREAD();
  if (!track) {
    throw std::invalid_argument("no track");
  }
  auto sender = std::make_shared<FakeRtpSender>(std::move(track), std::move(streamIds));
  fakeSenders.push_back(sender);
  return sender;
}

void FakePeerConnection::removeTrack(const SenderPtr &sender) {
  QUVO_WEBRTC_MAIN_THREAD();
  for (auto &s : fakeSenders) {
    if (s == sender) {
      // The sender stays in `fakeSenders`, so `senders()` still returns it; the removal shows as a
      // null entry at the end of `replaced`. An unknown sender changes nothing.
      s->replaced.push_back(nullptr);
    }
  }
}

std::vector<SenderPtr> FakePeerConnection::senders() const {
  return {fakeSenders.begin(), fakeSenders.end()};
}

async::Task<StatsReports> FakePeerConnection::getStats() {
  QUVO_WEBRTC_MAIN_THREAD();
  co_return stats;
}

void FakePeerConnection::close() {
  QUVO_WEBRTC_MAIN_THREAD();
  // Only the state changes; no handler is called. A test that wants the event uses `raiseState`.
  closed = true;
  state_ = PeerConnectionState::Closed;
  signaling_ = SignalingState::Closed;
}

void FakePeerConnection::raiseState(PeerConnectionState state) {
  // Stored first, so a handler that asks for the state sees the new one. `keep` holds the
  // connection should the handler drop the last other reference.
  state_ = state;
  auto keep = shared_from_this();
  emit(onConnectionState_, state);
}

void FakePeerConnection::raiseIceCandidate(const IceCandidate &candidate) {
  emit(onIceCandidate_, candidate);
}

void FakePeerConnection::raiseDataChannel(DataChannelPtr channel) {
  emit(onDataChannel_, std::move(channel));
}

void FakePeerConnection::raiseTrack(const TrackEvent &event) { emit(onTrack_, event); }

void FakePeerConnection::raiseNegotiationNeeded() { emit(onNegotiationNeeded_); }

}  // namespace quvo::webrtc
