/*
 * Translates the session's current state into the list of notices for the stage, and carries
 * button presses and closings back to the session. `notices` builds its list anew on each call, so
 * a notice disappears once its condition no longer holds. `press` and `close` know a notice only
 * by its kind, and a button only by its index, so the button order set in `notices` must match the
 * indexes read in `press`. In the two-button notices, index 0 refuses and index 1 accepts.
 */
#include "app/session_screen/stage_notices.hpp"

#include "app/core/l10n.hpp"
#include "app/core/labels.hpp"
#include "app/session_screen/host_sharing_messages.hpp"
#include "app/session_screen/screen_messages.hpp"
#include "app/session_screen/session_view_model.hpp"

namespace quvo::app {
namespace {

namespace say = msg::sharing;

std::string text(const AppLocalizations &l10n, const Message &message) {
  return std::string(l10n(message));
}

// Gives `press` a task to return on the paths that have nothing to wait for.
quvo::async::Task<void> nothing() { co_return; }

}  // namespace

// The state is held by reference and must outlive this object.
StageNotices::StageNotices(SessionViewState &state) : state_(state) {}

std::string StageNotices::peerLabel() const {
  // An empty name counts as a missing one, so no notice is formatted with a blank in place of the
  // person.
  const auto name = state_.session().peerName();
  return name && !name->empty() ? *name : text(state_.l10n(), msg::kTheOtherPersonLower);
}

std::vector<StageNotice> StageNotices::notices(bool drawing) const {
  const AppLocalizations &t = state_.l10n();
  const ScreenSession &s = state_.session();
  const std::string name = peerLabel();
  // The order of the blocks below is the order of the list, and several notices can be in it at
  // once.
  std::vector<StageNotice> out;
  // Read once, so the ringing notice and the call pill exclude each other within one list.
  const CallPhase phase = s.callPhase();
  if (phase == CallPhase::Ringing) {
    StageNotice notice{StageNoticeKind::IncomingCall, t.format(say::kWantsVoiceCall, {name})};
    notice.live = true;
    // "Answer" must stay second: `press` passes `button == 1` to `answerCall`.
    notice.buttons = {{text(t, say::kNotNow), true}, {text(t, say::kAnswer), true}};
    out.push_back(std::move(notice));
  }
  if (phase == CallPhase::Calling || phase == CallPhase::Active) {
    // While the microphone is muted, that fact replaces the call's status text.
    StageNotice pill{StageNoticeKind::CallPill,
                     s.micMuted() ? text(t, say::kYouAreMuted) : callStatusText(s, t)};
    pill.muted = s.micMuted();
    pill.centred = true;
    out.push_back(std::move(pill));
  }
  if (const auto result = callNoticeText(s, t)) {
    StageNotice notice{StageNoticeKind::CallResult, *result};
    notice.closable = true;
    out.push_back(std::move(notice));
  }
  const auto code = s.securityCode();
  // The code is shown while control is being requested, or while connected before a picture has a
  // width. Once the picture arrives it goes away, unless a control request is still open.
  if (code && (s.controlRequested() || (s.connected() && s.pictureWidth() == 0))) {
    StageNotice notice{StageNoticeKind::SecurityCode, t.format(msg::kReadThisCode, {name})};
    notice.code = code;
    notice.centred = true;
    out.push_back(std::move(notice));
  }
  if (s.displayRequestDeclined()) {
    StageNotice notice{StageNoticeKind::DisplayRefused,
                       t.format(say::kDidNotAllowScreens, {name})};
    notice.closable = true;
    out.push_back(std::move(notice));
  }
  if (s.controlDeclined()) {
    StageNotice notice{StageNoticeKind::ControlRefused,
                       t.format(say::kDidNotAllowControl, {name})};
    notice.closable = true;
    out.push_back(std::move(notice));
  }
  if (const auto error = state_.errorBanner()) {
    StageNotice notice{StageNoticeKind::Failure, *error};
    notice.closable = true;
    out.push_back(std::move(notice));
  }
  // A running reconnect deadline takes precedence, so the plain connection state is listed only
  // when disconnected without one.
  if (s.reconnectDeadline()) {
    StageNotice notice{StageNoticeKind::Reconnecting, text(t, msg::kReconnectingTitle)};
    notice.lines = state_.reconnectLines();
    notice.live = true;
    notice.buttons = {{text(t, msg::kTryNow), true}};
    out.push_back(std::move(notice));
  } else if (!s.connected()) {
    StageNotice notice{StageNoticeKind::ConnectionState,
                       localizedState(s.status(), state_.arabic())};
    notice.centred = true;
    out.push_back(std::move(notice));
  }
  if (const auto display = s.displayNotice()) {
    StageNotice notice{StageNoticeKind::DisplayNotice, errorText(*display, state_.arabic())};
    notice.live = true;
    out.push_back(std::move(notice));
  }
  if (s.recordingRequested()) {
    StageNotice notice{StageNoticeKind::RecordingRequest, text(t, say::kRecordRequestNotice)};
    // The answer to a recording request comes with voice calls; a build without them shows
    // the request and offers no answer it cannot give.
    if (s.featureAvailable(SessionFeature::Call)) {
      notice.buttons = {{text(t, say::kDeclineRecording), true},
                        {text(t, say::kAllowRecording), true}};
    }
    out.push_back(std::move(notice));
  }
  if (s.peerRecording()) {
    StageNotice notice{StageNoticeKind::Recording, text(t, say::kBeingRecorded)};
    notice.buttons = {{text(t, say::kStopRecording), true}};
    out.push_back(std::move(notice));
  }
  // Either side's drawing brings up the one notice; when both apply, the text about the peer's
  // guide wins.
  if (drawing || s.peerGuideVisible()) {
    StageNotice notice{StageNoticeKind::Drawing,
                       text(t, s.peerGuideVisible() ? say::kGuideVisible : say::kDrawingOn)};
    notice.centred = true;
    out.push_back(std::move(notice));
  }
  return out;
}

// Only answering a call yields a task with work in it, and it runs through `act` so that a failure
// shows as a notice. The other actions take effect at once and return the finished task.
quvo::async::Task<void> StageNotices::press(StageNoticeKind kind, std::size_t button) {
  ScreenSession &s = state_.session();
  switch (kind) {
    case StageNoticeKind::IncomingCall:
      // Checked again because the call may have stopped ringing since the list was built; a late
      // press then does nothing.
      if (s.callPhase() == CallPhase::Ringing) {
        return state_.act(s.answerCall(button == 1));
      }
      break;
    case StageNoticeKind::Reconnecting:
      s.retryNow();
      break;
    case StageNoticeKind::RecordingRequest:
      // The same condition under which `notices` offers the two buttons.
      if (s.featureAvailable(SessionFeature::Call)) {
        s.answerRecording(button == 1);
      }
      break;
    case StageNoticeKind::Recording:
      s.stopPeerRecording();
      break;
    default:
      break;
  }
  return nothing();
}

void StageNotices::close(StageNoticeKind kind) {
  ScreenSession &s = state_.session();
  switch (kind) {
    case StageNoticeKind::CallResult:
      s.dismissCallNotice();
      break;
    case StageNoticeKind::DisplayRefused:
      s.dismissDisplayDeclined();
      break;
    case StageNoticeKind::ControlRefused:
      s.dismissControlDeclined();
      break;
    case StageNoticeKind::Failure:
      // Forgets the failure and rebuilds; the session itself does not notify.
      state_.dismissError();
      return;
    default:
      return;
  }
  // Reached only after a dismissal on the session, and makes the listeners rebuild without the
  // closed notice. Kinds that cannot be closed return earlier and cause no rebuild.
  state_.notifyListeners();
}

}  // namespace quvo::app
