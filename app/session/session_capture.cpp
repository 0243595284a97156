// RemoteSession: the host's screen capture, its publication on the peer connection once the
// security code is confirmed, the quality presets and the link measurements.

#include <glib.h>

#include <algorithm>

#include "app/core/native_host.hpp"
#include "app/core/state_error.hpp"
#include "app/session/remote_session.hpp"
#include "app/session/session_log.hpp"
#include "app/core/json_fields.hpp"

namespace quvo::app {

using nlohmann::json;
using quvo::async::Task;
using quvo::webrtc::TrackKind;
using namespace wire;

namespace {

constexpr const char *kLayoutChanged = "Display permission or layout changed.";
constexpr const char *kNotGranted = "Screen sharing was not granted.";
constexpr const char *kQualityRefused = "This device could not change video quality.";

// Carries both the user's choice and the preset in force, because they differ under automatic
// control: the value stays "Auto" while the effective preset follows the governor.
json qualityState(const std::string &value, const std::string &effective) {
  json out = typed("quality.state");
  out["value"] = value;
  out["effective"] = effective;
  return out;
}

json qualitySet(const std::string &value) {
  json out = typed("quality.set");
  out["value"] = value;
  return out;
}

// An absent measurement becomes JSON null rather than 0, so a reader can tell "not measured" from
// a real zero.
json sampleJson(const std::optional<double> &value) { return value ? json(*value) : json(nullptr); }

}  // namespace

Task<std::vector<quvo::webrtc::ScreenSource>> RemoteSession::screens() {
  return outside_.screenList();
}

Task<void> RemoteSession::share(ShareOptions options) {
  // Holds the session through every suspension below; the caller may drop its last reference while
  // the capture prompt is open.
  auto self = shared_from_this();
  // A call that does not apply returns without an error, and a second call during a running share
  // is ignored. Only failures inside _share reach the caller as exceptions.
  if (!hosting_ || !approved() || _over() || shareInProgress_) {
    co_return;
  }
  shareInProgress_ = true;
  _invalidateActions();
  // The failure is kept and thrown again at the end, so the flag is cleared and listeners are told
  // on both outcomes. Otherwise one failed share would block the later ones.
  std::exception_ptr failure;
  try {
    co_await _share(std::move(options));
  } catch (...) {
    failure = std::current_exception();
  }
  shareInProgress_ = false;
  _notify();
  if (failure) {
    std::rethrow_exception(failure);
  }
}

// Works in two phases: everything up to the assignment of captureStream_ can fail and leaves the
// earlier capture in place, and what follows makes the new capture the current one. allowCapture
// is asked in both halves of the first phase, because the answer may change while capture starts.
// Only an explicit true passes; an empty answer counts as a refusal.
Task<void> RemoteSession::_share(ShareOptions options) {
  auto self = shared_from_this();
  if (options.allowCapture) {
    auto allowed = co_await options.allowCapture();
    if (allowed != std::optional<bool>(true)) {
      throw StateError(kLayoutChanged);
    }
  }
  error_.reset();
  co_await NativeHost::prepareCapture();

  quvo::webrtc::DisplayMediaOptions media;
  if (options.source) {
    media.sourceId = options.source->id;
  }
  media.frameRate = options.fps;
  media.audio = options.audio;
  quvo::webrtc::StreamPtr capture;
  std::exception_ptr captureFailure;
  try {
    capture = co_await outside_.displayMedia(media);
  } catch (...) {
    captureFailure = std::current_exception();
  }
  if (captureFailure || !capture) {
    // captureStream_ still holds the earlier capture here, if there is one. Native capture is
    // stopped only when there is none, so a failed switch does not end a share that is running.
    if (!captureStream_) {
      try {
        co_await NativeHost::stopCapture();
      } catch (...) {
        g_debug("capture not stopped after a failed start: %s",
                quvo::async::failureText(std::current_exception()).c_str());
      }
    }
    if (captureFailure) {
      std::rethrow_exception(captureFailure);
    }
    throw StateError(kNotGranted);
  }
  // A capture without video is useless as a screen share, so it is stopped at once and reported as
  // not granted.
  if (!capture->firstTrack(TrackKind::Video)) {
    capture->stop();
    throw StateError(kNotGranted);
  }

  const std::optional<std::string> sourceId =
      options.source ? std::optional<std::string>(options.source->id) : std::nullopt;
  bool controllable = false;
  // C++ does not allow co_await inside a catch handler. The exception is therefore stored, and the
  // rollback that has to await runs after the handler.
  std::exception_ptr stepFailure;
  try {
    // Remote control ends before the native side is pointed at another source, so input meant for
    // the old picture is not carried over to the new one.
    if (control_ || desiredControl_) {
      co_await _setControl(false);
    }
    controllable = co_await NativeHost::configureCapture(sourceId);
    bool stillAllowed = true;
    if (options.allowCapture) {
      stillAllowed = (co_await options.allowCapture()) == std::optional<bool>(true);
    }
    if (_over() || !stillAllowed) {
      throw StateError(kLayoutChanged);
    }
  } catch (...) {
    stepFailure = std::current_exception();
  }
  if (stepFailure) {
    capture->stop();
    // Native configuration may already name the new source. captureSourceId_ is not yet
    // overwritten, so it serves to point the native side back at the capture that stays; a failure
    // here is only logged and the first error is the one reported.
    if (!_over() && captureStream_) {
      try {
        captureControllable_ = co_await NativeHost::configureCapture(captureSourceId_);
      } catch (...) {
        g_debug("capture not configured again: %s",
                quvo::async::failureText(std::current_exception()).c_str());
      }
    }
    std::rethrow_exception(stepFailure);
  }

  captureControllable_ = controllable;
  // captureStream_ must be replaced before _publishCapture runs, since _publishStep drops any
  // stream that is not the current one. The old stream is kept in a local and stopped only after
  // its successor has been handed to publication.
  quvo::webrtc::StreamPtr previous = captureStream_;
  captureStream_ = capture;
  captureSourceId_ = sourceId;
  layoutChanged();
  captureAudio_ = options.audio;
  captureFrameRate_ = options.fps;

  if (peerConnection_ && previous) {
    co_await _publishCapture(capture);
    try {
      // With "Auto" the governor's present preset is used, because "Auto" itself has no limits to
      // apply. A refusal is logged and the switch still stands.
      co_await _applyQuality(requestedQuality_ == "Auto" ? governor_.preset : requestedQuality_);
    } catch (const std::exception &e) {
      g_debug("session %s: quality after a switch: %s", shortId(sessionId_).c_str(), e.what());
    }
  }
  if (renderer_) {
    renderer_->setSource(capture);  // the host sees what it shares
  }
  if (previous) {
    previous->stop();
  }
  if (!peerConnection_) {
    co_await _offer();
  }
  // Displays are announced with display switching; a desktop host sends no share state.
  _notify();
}

// The raised revision lets holders of an older number notice that their view of the display is
// stale; pending actions are invalidated for the same reason.
void RemoteSession::layoutChanged() {
  ++layoutRevision_;
  _invalidateActions();
  _actions->refreshNativeCapabilities();
}

Task<void> RemoteSession::_publishCapture(quvo::webrtc::StreamPtr stream) {
  // The queued step holds only a weak reference, so waiting in the chain does not keep the session
  // alive. If the session is gone when its turn comes, the step is an empty task.
  std::weak_ptr<RemoteSession> weak = weak_from_this();
  return publicationChain_.add([weak, stream]() -> Task<void> {
    auto session = weak.lock();
    if (!session) {
      return []() -> Task<void> { co_return; }();
    }
    return session->_publishStep(stream);
  });
}

Task<void> RemoteSession::_publishStep(quvo::webrtc::StreamPtr stream) {
  auto self = shared_from_this();
  quvo::webrtc::PeerPtr peer = peerConnection_;
  // A step may run long after it was queued. It goes on only for the same peer, a live session and
  // the stream that is still current, and, where verification exists, only after confirmation. The
  // check is repeated after the senders are fetched.
  auto current = [&] {
    return peer && peerConnection_ == peer && !_over() && captureStream_ == stream &&
           (!verification_ || verification_->confirmed());
  };
  if (!current()) {
    co_return;
  }
  if (agent_->secretEntry()) {
    // The host user is typing a secret: the picture stays dark until they finish.
    for (const auto &track : stream->tracksOf(TrackKind::Video)) {
      track->setEnabled(false);
    }
  }
  std::vector<quvo::webrtc::SenderPtr> senders = peer->senders();
  if (!current()) {
    co_return;
  }
  // The call's microphone is also an audio sender. It is excluded from the search below so that
  // screen sound does not replace the user's voice.
  quvo::webrtc::TrackPtr callTrack =
      microphone_ ? microphone_->firstTrack(TrackKind::Audio) : nullptr;
  bool added = false;
  for (TrackKind kind : {TrackKind::Video, TrackKind::Audio}) {
    quvo::webrtc::TrackPtr track = stream->firstTrack(kind);
    quvo::webrtc::SenderPtr sender;
    for (const auto &candidate : senders) {
      auto held = candidate->track();
      if (held && held->kind() == kind && held != callTrack) {
        sender = candidate;
        break;
      }
    }
    if (sender) {
      // Replacing a track needs no new offer. Example: after a capture with video and sound, a
      // video-only one puts its picture on the video sender and null on the sound sender; nothing
      // is added, so no renegotiation follows.
      co_await sender->replaceTrack(track);
    } else if (track) {
      (void)peer->addTrack(track, {stream->id()});
      added = true;
    }
  }
  if (added) {
    if (offering_ || awaitingAnswer_) {
      renegotiationPending_ = true;  // re-offered as soon as the answer is in
    } else {
      co_await _renegotiate();
    }
  }
}

// Writes the preset's limits to each encoding of each video sender. effectiveQuality_ changes and
// is announced only after the loop ends without a refusal, so a failed call leaves the last
// announced preset in place. Without a peer connection nothing happens.
Task<void> RemoteSession::_applyQuality(std::string preset) {
  auto self = shared_from_this();
  quvo::webrtc::PeerPtr peer = peerConnection_;
  if (!peer) {
    co_return;
  }
  const QualityLimits limits = qualityLimits(preset);
  for (const auto &sender : peer->senders()) {
    auto track = sender->track();
    if (!track || track->kind() != TrackKind::Video) {
      continue;
    }
    quvo::webrtc::RtpParameters parameters = sender->parameters();
    if (parameters.encodings.empty()) {
      continue;
    }
    // Only a capture with a chosen source gets a preference. MaintainResolution lets the frame
    // rate drop first, which keeps text readable; "Data saver" lets both give way.
    if (captureSourceId_) {
      parameters.degradationPreference =
          preset == "Data saver" ? quvo::webrtc::DegradationPreference::Balanced
                                 : quvo::webrtc::DegradationPreference::MaintainResolution;
    }
    for (auto &encoding : parameters.encodings) {
      encoding.maxBitrate = limits.maxBitrate;
      encoding.maxFramerate = limits.maxFramerate;
      encoding.scaleResolutionDownBy = limits.scaleDownBy;
    }
    bool refused = false;
    try {
      co_await sender->setParameters(std::move(parameters));
    } catch (const std::exception &e) {
      g_message("session %s: sender refused %s: %s", shortId(sessionId_).c_str(), preset.c_str(),
                e.what());
      refused = true;
    }
    if (refused) {
      throw StateError(kQualityRefused);
    }
  }
  effectiveQuality_ = preset;
  _announceQuality();
  _notify();
}

void RemoteSession::_announceQuality() {
  if (hosting_) {
    send(qualityState(requestedQuality_, effectiveQuality_));
  }
}

Task<void> RemoteSession::setQuality(std::string preset) {
  auto self = shared_from_this();
  if (!hosting_ || !peerConnection_ || !isQualityChoice(preset)) {
    co_return;
  }
  std::string apply = preset;
  // Choosing "Auto" starts a fresh governor, so earlier samples do not influence it, and applies
  // its initial preset. requestedQuality_ keeps "Auto", which is what lets _measure steer later.
  if (preset == "Auto") {
    governor_ = QualityGovernor{};
    apply = governor_.preset;
  }
  requestedQuality_ = preset;
  co_await _applyQuality(apply);
}

// Viewer side only. The wish is sent and recorded, while effectiveQuality_ is left alone because
// the host decides what is really applied.
void RemoteSession::requestQuality(std::string preset) {
  if (hosting_) {
    return;
  }
  send(qualitySet(preset));
  requestedQuality_ = std::move(preset);
  _notify();
}

Task<void> RemoteSession::_measure(quvo::webrtc::StatsReports statistics) {
  auto self = shared_from_this();
  LinkSample sample = linkMeter_.read(statistics);
  linkSample_ = sample;
  // A sample without a round trip keeps the last known value instead of clearing it.
  if (sample.roundTripMs) {
    roundTripMs_ = sample.roundTripMs;
  }
  recentRatings_.push_back(rateConnection(sample));
  if (recentRatings_.size() > 3) {
    recentRatings_.erase(recentRatings_.begin());
  }
  // The highest of the last three ratings wins, in the rating type's own order. With 2, 0, 0 the
  // result is still 2; one more 0 pushes the 2 out and gives 0.
  linkQuality_ = *std::max_element(recentRatings_.begin(), recentRatings_.end());
  // The governor sees samples only while the host is on "Auto", and it returns a preset only when
  // it wants a step, so most of the work is skipped on a steady link.
  if (hosting_ && requestedQuality_ == "Auto") {
    if (auto preset = governor_.sample(sample)) {
      g_message("session %s: quality steps to %s", shortId(sessionId_).c_str(), preset->c_str());
      co_await _applyQuality(*preset);
    }
  }
}

Task<json> RemoteSession::mediaDiagnostics() {
  auto self = shared_from_this();
  quvo::webrtc::StatsReports reports;
  if (quvo::webrtc::PeerPtr peer = peerConnection_) {
    reports = co_await peer->getStats();
  }
  std::vector<std::string> selected;
  for (const auto &report : reports) {
    if (report.type == "transport") {
      if (auto id = report.text("selectedCandidatePairId")) {
        selected.push_back(*id);
      }
    }
  }
  // The returned pointer refers into reports, which must stay unchanged while it is used. A
  // missing id or an unknown one gives null.
  auto find = [&reports](const std::optional<std::string> &id) -> const quvo::webrtc::StatsReport * {
    if (!id) {
      return nullptr;
    }
    for (const auto &report : reports) {
      if (report.id == *id) {
        return &report;
      }
    }
    return nullptr;
  };
  json types = json::array();
  for (const auto &report : reports) {
    if (report.type != "candidate-pair") {
      continue;
    }
    const bool isSelected =
        std::find(selected.begin(), selected.end(), report.id) != selected.end();
    // A pair counts when a transport names it as selected or when it is flagged nominated, which
    // still finds pairs if no transport report carries a selection.
    if (!isSelected && report.flag("nominated") != true) {
      continue;
    }
    for (const char *key : {"localCandidateId", "remoteCandidateId"}) {
      if (const auto *candidate = find(report.text(key))) {
        // Each type is listed once: a host/relay pair gives ["host", "relay"], a host/host pair
        // just ["host"].
        if (auto type = candidate->text("candidateType");
            type && std::find(types.begin(), types.end(), json(*type)) == types.end()) {
          types.push_back(*type);
        }
      }
    }
  }
  json out = json::object();
  out["candidateTypes"] = types;
  out["videoWidth"] = renderer_ ? renderer_->videoWidth() : 0;
  out["videoHeight"] = renderer_ ? renderer_->videoHeight() : 0;
  out["connected"] = connected();
  // Link figures come from the last _measure call, not from the statistics fetched above, and are
  // null until a first sample exists.
  out["framesPerSecond"] = linkSample_ ? sampleJson(linkSample_->framesPerSecond) : json(nullptr);
  out["packetLoss"] = linkSample_ ? sampleJson(linkSample_->packetLoss) : json(nullptr);
  out["availableBitrate"] =
      linkSample_ ? sampleJson(linkSample_->availableBitrate) : json(nullptr);
  out["limitation"] = linkSample_ && linkSample_->limitation ? json(*linkSample_->limitation)
                                                             : json(nullptr);
  out["quality"] = requestedQuality_;
  out["effectiveQuality"] = effectiveQuality_;
  co_return out;
}

}  // namespace quvo::app
