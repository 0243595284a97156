// RemoteSession: the main peer connection's offers, ICE restarts with their back-off,
// received tracks and the statistics timer.

#include <glib.h>

#include <algorithm>
#include <array>

#include "app/core/native_host.hpp"
#include "app/session/remote_session.hpp"
#include "app/session/session_log.hpp"
#include "app/core/json_fields.hpp"
#include "app/session/verification_failure.hpp"

namespace quvo::app {

using nlohmann::json;
using quvo::async::Millis;
using quvo::async::Task;
using namespace wire;

namespace {

// Waits before each ICE retry since the connection was last connected; the last repeats.
constexpr std::array<int, 5> kIceRetryDelaysMs = {1000, 2000, 4000, 8000, 15000};

json offerMessage(const std::string &sdp, int generation) {
  json out = typed("offer");
  out["sdp"] = sdp;
  out["gen"] = generation;
  return out;
}

// Carries only the commitment; the code it stands for is not in the message.
json commitMessage(const std::string &commitment) {
  json out = typed("verify");
  out["commit"] = commitment;
  return out;
}

// With negotiated false the channel is announced in-band and the other side receives it as an
// event. The id would matter only if both sides had agreed on the channel beforehand.
quvo::webrtc::DataChannelInit mainChannelInit() {
  quvo::webrtc::DataChannelInit init;
  init.ordered = true;
  init.protocol = "sctp";
  init.negotiated = false;
  init.id = 0;
  return init;
}

}  // namespace

// Makes the first offer. It returns silently without a capture stream, while another offer is
// being made, or once a peer exists. The offering_ flag is set before the first suspension, so a
// second call that arrives during an await stops at the guard.
Task<void> RemoteSession::_offer() {
  // A member coroutine holds only a raw this; the shared pointer keeps the session alive across
  // each suspension.
  auto self = shared_from_this();
  if (!captureStream_ || offering_ || peerConnection_) {
    co_return;
  }
  offering_ = true;
  std::exception_ptr failure;
  try {
    if (verification_) {
      // The commitment is signalled before the offer is created, so it goes out ahead of the SDP
      // that the verification later covers.
      signal(commitMessage(verification_->commitment()));
    }
    co_await _makePeer();
    // The session may have ended while the peer was being made. This return skips the common
    // ending below, so it has to clear offering_ itself, or later offers would stay blocked.
    if (_over() || !peerConnection_) {
      offering_ = false;
      co_return;
    }
    quvo::webrtc::PeerPtr peer = peerConnection_;
    // Until the host's user confirmed the code the first offer carries no picture.
    if (captureStream_ && (!verification_ || verification_->confirmed())) {
      for (const auto &track : captureStream_->tracks()) {
        (void)peer->addTrack(track, {captureStream_->id()});
      }
    }
    // The channel must exist before createOffer so that the SDP has a data section, even when no
    // track was added above.
    _bindData(peer->createDataChannel("quvo", mainChannelInit()));
    quvo::webrtc::SessionDescription offer = co_await peer->createOffer({});
    co_await peer->setLocalDescription(offer);
    if (verification_) {
      verification_->localDescription(offer.sdp);
    }
    (void)pin_.local(offer.sdp);
    // Set before the offer is signalled, so the flag already stands when an answer comes in.
    awaitingAnswer_ = true;
    signal(offerMessage(offer.sdp, offerGeneration_));
    _setStatus(kConnecting);
  } catch (...) {
    failure = std::current_exception();
  }
  offering_ = false;
  _notify();
  if (failure) {
    std::rethrow_exception(failure);
  }
}

// Sends a new offer on the existing peer; only the host does this. A call made while another offer
// is in progress is dropped, not queued. With iceRestart set, the offer carries fresh ICE
// credentials.
Task<void> RemoteSession::_renegotiate(bool iceRestart) {
  auto self = shared_from_this();
  if (!hosting_ || !peerConnection_ || offering_ || _over()) {
    co_return;
  }
  offering_ = true;
  remoteDescriptionSet_ = false;  // candidates from now on wait for the answer
  quvo::webrtc::PeerPtr peer = peerConnection_;
  std::exception_ptr failure;
  // C++ does not allow co_await inside a catch handler, so the message is kept here and the
  // failure is handled after offering_ has been cleared.
  std::optional<std::string> verificationMessage;
  try {
    quvo::webrtc::OfferOptions options;
    options.iceRestart = iceRestart;
    quvo::webrtc::SessionDescription offer = co_await peer->createOffer(options);
    co_await peer->setLocalDescription(offer);
    if (verification_) {
      verification_->localDescription(offer.sdp);
    }
    (void)pin_.local(offer.sdp);
    awaitingAnswer_ = true;
    // Raised only after the local description is set, so a failed attempt uses up no number. If
    // the previous offer carried 4, this one carries 5.
    ++offerGeneration_;
    signal(offerMessage(offer.sdp, offerGeneration_));
  } catch (const VerificationFailure &f) {
    verificationMessage = f.message();
  } catch (...) {
    failure = std::current_exception();
  }
  offering_ = false;
  if (verificationMessage) {
    co_await _verificationFailed(*verificationMessage);
  } else if (failure) {
    std::rethrow_exception(failure);
  }
}

// For spawned re-offers, which have no awaiting caller to receive an exception; standard
// exceptions end in the debug log.
Task<void> RemoteSession::_renegotiateReportingFailure(bool iceRestart) {
  auto self = shared_from_this();
  try {
    co_await _renegotiate(iceRestart);
  } catch (const std::exception &e) {
    g_debug("session %s: re-offer failed: %s", shortId(sessionId_).c_str(), e.what());
  }
}

// Keeps at most one retry pending. The host needs a peer to restart, while the viewer can wait
// without one because its retry is only a signal.
void RemoteSession::_scheduleIceRetry() {
  if (iceRetryTimer_.active() || !approved() || _over() ||
      (hosting_ && !peerConnection_)) {
    return;
  }
  // The index is capped at the last entry: attempt 0 waits 1000 ms, attempt 3 waits 8000 ms, and
  // attempts 4 and 9 both wait 15000 ms.
  const int delay = kIceRetryDelaysMs[std::min<std::size_t>(std::size_t(iceRetryAttempt_),
                                                            kIceRetryDelaysMs.size() - 1)];
  // A weak pointer lets the session be destroyed while the timer is pending; the callback then
  // does nothing.
  std::weak_ptr<RemoteSession> weak = weak_from_this();
  iceRetryTimer_ = timers_.after(Millis(delay), [weak] {
    if (auto session = weak.lock()) {
      quvo::async::spawn(session->_iceRetryFired());
    }
  });
}

// One link of the retry chain: it tries once, then schedules the next attempt if there is still no
// connection. A timer that fires after the connection is back changes nothing, not even the count.
Task<void> RemoteSession::_iceRetryFired() {
  auto self = shared_from_this();
  if (connected() || _over()) {
    co_return;
  }
  // Counted before rescheduling, so the first retry, made after 1000 ms, is followed by a wait of
  // 2000 ms.
  ++iceRetryAttempt_;
  g_message("session %s: ICE retry %d", shortId(sessionId_).c_str(), iceRetryAttempt_);
  try {
    if (hosting_) {
      co_await _restartIce();
    } else {
      _askForOffer();
    }
  } catch (const std::exception &e) {
    g_debug("session %s: ICE retry failed: %s", shortId(sessionId_).c_str(), e.what());
  }
  if (!connected() && !_over()) {
    _scheduleIceRetry();
  }
}

// Stricter than _renegotiate: it also does nothing while the session is reconnecting or the peer
// is away. Callers see a normal return and keep their retry schedule.
Task<void> RemoteSession::_restartIce() {
  auto self = shared_from_this();
  if (!hosting_ || !peerConnection_ || _over() || reconnecting() || peerAway_) {
    co_return;
  }
  co_await _renegotiate(true);
}

// The viewer never creates a re-offer itself, so it asks the host for one, and only when it holds
// a resume token.
void RemoteSession::_askForOffer() {
  if (!hosting_ && resumeToken_) {
    signal(typed("renegotiate"));
  }
}

Task<void> RemoteSession::_onRenegotiate() {
  auto self = shared_from_this();
  if (!hosting_ || !peerConnection_) {
    co_return;
  }
  // The restart happens now, so the pending retry is dropped and a new wait begins afterwards if
  // needed.
  iceRetryTimer_.cancel();
  co_await _restartIce();
  if (!connected()) {
    _scheduleIceRetry();
  }
}

// Acts at once instead of waiting for the back-off. The host calls _renegotiate without the
// reconnecting and peer-away checks of _restartIce; both sides then leave a retry scheduled in
// case this attempt brings nothing.
void RemoteSession::_recoverMedia() {
  if (connected() || !approved() || _over()) {
    return;
  }
  if (hosting_) {
    if (!peerConnection_) {
      return;
    }
    iceRetryTimer_.cancel();
    quvo::async::spawn(_renegotiateReportingFailure(true));
  } else {
    _askForOffer();
  }
  _scheduleIceRetry();
}

// The host counts audio with a stream as call audio. The viewer compares stream ids with the
// screen being rendered, so before a screen source is set the answer is false.
bool RemoteSession::_isCallAudio(const std::vector<quvo::webrtc::StreamPtr> &streams) const {
  if (streams.empty() || !streams.front()) {
    return false;
  }
  if (hosting_) {
    return true;
  }
  const auto &source = renderer_ ? renderer_->source() : nullptr;
  if (!source) {
    return false;
  }
  return streams.front()->id() != source->id();
}

// The order decides who owns a track: extensions choose first, then call audio is separated, and
// what remains on the viewer belongs to the shared screen.
void RemoteSession::_onTrack(const quvo::webrtc::TrackEvent &event) {
  if (_over() || !event.track) {
    return;
  }
  for (const auto &feature : extensions_) {
    if (feature->takeTrack(event)) {
      return;
    }
  }
  const bool audio = event.track->kind() == quvo::webrtc::TrackKind::Audio;
  if (preview_ && audio) {
    return;
  }
  if (audio && _isCallAudio(event.streams)) {
    receivedAudio_.push_back(event.track);
    _applyCallAudio();
    return;
  }
  if (hosting_) {
    // The host uses no other received track; any sound on it stays silent.
    if (audio) {
      event.track->setEnabled(false);
    }
    return;
  }
  if (!event.streams.empty() && event.streams.front()) {
    renderer_->setSource(event.streams.front());
    // A new source brings its own tracks, so the stored mute choice has to be applied to them
    // again.
    _applyScreenSound();
    _notify();
  }
}

void RemoteSession::setSoundMuted(bool muted) {
  if (soundMuted_ == muted) {
    return;
  }
  soundMuted_ = muted;
  _applyScreenSound();
  _notify();
}

void RemoteSession::_applyScreenSound() {
  const auto &source = renderer_ ? renderer_->source() : nullptr;
  if (hosting_ || !source) {
    return;
  }
  for (const auto &track : source->tracksOf(quvo::webrtc::TrackKind::Audio)) {
    // The call's own audio follows the call, not the screen's sound.
    if (std::find(receivedAudio_.begin(), receivedAudio_.end(), track) == receivedAudio_.end()) {
      track->setEnabled(!soundMuted_);
    }
  }
}

void RemoteSession::_applyCallAudio() {
  // The host hears the viewer only inside a voice call its user accepted: a peer that sends
  // sound without one is not heard.
  const bool play = !hosting_ || callPhase_ == CallPhase::Active;
  for (const auto &track : receivedAudio_) {
    track->setEnabled(play);
  }
}

void RemoteSession::_startStatsTimer() {
  std::weak_ptr<RemoteSession> weak = weak_from_this();
  statsTimer_ = timers_.every(kStatsPeriod, [weak] {
    auto session = weak.lock();
    if (!session || session->statsRunning_) {
      return;  // a slow read is not stacked up behind another
    }
    quvo::async::spawn(session->_statsTick());
  });
}

Task<void> RemoteSession::_statsTick() {
  auto self = shared_from_this();
  if (_over() || disposed_) {
    co_return;
  }
  // Makes the timer skip its ticks until this read is done; standard exceptions are caught below
  // so that the flag is cleared after them too.
  statsRunning_ = true;
  try {
    quvo::webrtc::PeerPtr peer = peerConnection_;
    if (peer) {
      // Spawned rather than awaited, so a slow check does not hold up the statistics.
      quvo::async::spawn(_checkControlService());
      quvo::webrtc::StatsReports statistics = co_await peer->getStats();
      // The connection may have dropped during the read, in which case the figures are discarded.
      if (connected() && !_over()) {
        co_await _measure(std::move(statistics));
      }
    }
  } catch (const std::exception &e) {
    g_debug("session %s: statistics: %s", shortId(sessionId_).c_str(), e.what());
  }
  statsRunning_ = false;
  _notify();
}

}  // namespace quvo::app
