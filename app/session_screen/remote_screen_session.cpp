/*
 * Adapts a shared `RemoteSession` to the interface the session screen uses. Most calls go straight
 * to the session, which holds the state and is also the change notifier, so values are read afresh
 * and not cached here. The exception is the list of screen sources: `screens()` stores it and
 * `share()` looks up the chosen one in it. Operations that take time are returned as tasks or
 * spawned without a result, while call and folder actions end in a refusal that matches what
 * `featureAvailable()` reports.
 */
#include "app/session_screen/remote_screen_session.hpp"

#include "app/core/api.hpp"
#include "app/core/state_error.hpp"
#include "app/session/remote_session.hpp"

namespace quvo::app {

// Shares ownership of the session. The pointer must not be null, since the methods dereference it
// without a check.
RemoteScreenSession::RemoteScreenSession(std::shared_ptr<RemoteSession> session)
    : session_(std::move(session)) {}

// Listeners attach to the session itself, not to this adapter, so a change raised by the session
// reaches them without being relayed here. The reference is good only while the session lives.
quvo::ui::ChangeNotifier &RemoteScreenSession::changes() { return *session_; }
bool RemoteScreenSession::hosting() const { return session_->hosting(); }
std::string RemoteScreenSession::status() const { return session_->status(); }
bool RemoteScreenSession::terminal() const { return session_->terminal(); }
bool RemoteScreenSession::consentPending() const { return session_->consentPending(); }
bool RemoteScreenSession::approved() const { return session_->approved(); }
bool RemoteScreenSession::connected() const { return session_->connected(); }
std::optional<std::int64_t> RemoteScreenSession::connectedAt() const {
  return session_->connectedAt();
}
std::optional<std::int64_t> RemoteScreenSession::reconnectDeadline() const {
  return session_->reconnectDeadline();
}
std::chrono::milliseconds RemoteScreenSession::reconnectTimeLeft() const {
  return session_->reconnectTimeLeft();
}
std::optional<std::string> RemoteScreenSession::error() const { return session_->error(); }
void RemoteScreenSession::clearError() { session_->clearError(); }
bool RemoteScreenSession::codeMismatch() const { return session_->codeMismatch(); }
bool RemoteScreenSession::control() const { return session_->control(); }
bool RemoteScreenSession::canSendInput() const { return session_->canSendInput(); }
bool RemoteScreenSession::canHoldHostModifiers() const {
  return session_->canHoldHostModifiers();
}
int RemoteScreenSession::inputResetCount() const { return session_->inputResetCount(); }
// Starts the refresh and returns at once. The caller gets no result, so it has to read the new
// values from the session's state later.
void RemoteScreenSession::refreshSessionCapabilities() {
  quvo::async::spawn(session_->refreshSessionCapabilities());
}

// A renderer alone is not enough: it can exist before a source is attached, and then there is
// still nothing to show. The role is not checked, so this can be true for a host as well as for a
// viewer.
bool RemoteScreenSession::hasPicture() const {
  const auto &renderer = session_->renderer();
  return renderer && renderer->source() != nullptr;
}
std::optional<std::string> RemoteScreenSession::peerName() const { return session_->peerName(); }
std::optional<std::string> RemoteScreenSession::requesterName() const {
  return session_->requesterName();
}
std::optional<std::string> RemoteScreenSession::requesterWorkspace() const {
  return session_->requesterWorkspace();
}
std::optional<std::string> RemoteScreenSession::requesterEmailDomain() const {
  return session_->requesterEmailDomain();
}
bool RemoteScreenSession::peerVerified() const { return session_->peerVerified(); }
std::optional<std::string> RemoteScreenSession::technicianName() const {
  return session_->technicianName();
}
std::optional<std::string> RemoteScreenSession::technicianWorkspace() const {
  return session_->technicianWorkspace();
}
std::optional<std::string> RemoteScreenSession::technicianEmailDomain() const {
  return session_->technicianEmailDomain();
}
// The JSON is passed on as the session holds it, with no fields checked. An empty optional and a
// JSON null inside a filled one are different results, so callers have to tell them apart.
std::optional<nlohmann::json> RemoteScreenSession::riskSignal() const {
  return session_->riskSignal();
}
std::optional<nlohmann::json> RemoteScreenSession::participant() const {
  return session_->participant();
}
std::optional<std::string> RemoteScreenSession::sessionCode() const {
  return session_->sessionCode();
}
std::optional<std::string> RemoteScreenSession::passcode() const { return session_->passcode(); }
std::optional<std::int64_t> RemoteScreenSession::codeExpires() const {
  return session_->codeExpires();
}
std::string RemoteScreenSession::serverAddress() const { return session_->api().base(); }
// Empty when the session has no verification object, and otherwise whatever that object gives as
// its code. `codeExchange()` tests the same pointer, so it tells whether there is a verification
// at all.
std::optional<std::string> RemoteScreenSession::securityCode() const {
  const SessionVerification *verification = session_->verification();
  return verification ? verification->code() : std::nullopt;
}
std::optional<int> RemoteScreenSession::selectedDisplay() const {
  return session_->selectedDisplay();
}
std::optional<int> RemoteScreenSession::peerDisplayRevision() const {
  return session_->peerDisplayRevision();
}
std::vector<std::string> RemoteScreenSession::peerDisplayNames() const {
  return session_->peerDisplayNames();
}

// Hands back the session's own task instead of wrapping it in a coroutine here; `approve()` and
// `setAgentMode()` do the same.
quvo::async::Task<void> RemoteScreenSession::end() { return session_->end(); }

quvo::async::Task<void> RemoteScreenSession::approve(bool allow, std::string agentMode,
                                                     int fullMinutes) {
  return session_->approve(allow, std::move(agentMode), fullMinutes);
}

void RemoteScreenSession::respondConsent(bool allow) { session_->respondConsent(allow); }
void RemoteScreenSession::retryNow() { session_->retryNow(); }

quvo::async::Task<std::vector<ScreenChoice>> RemoteScreenSession::screens() {
  std::shared_ptr<RemoteSession> session = session_;
  std::vector<quvo::webrtc::ScreenSource> sources = co_await session->screens();
  std::vector<ScreenChoice> out;
  // The choices carry just what a picker needs to show and identify a source. The id is the link
  // back to the full source, so it must be copied unchanged for `share()` to find it again.
  for (const auto &source : sources) {
    ScreenChoice choice;
    choice.id = source.id;
    choice.name = source.name;
    choice.thumbnail = source.thumbnail;
    choice.thumbnailWidth = source.thumbnailWidth;
    choice.thumbnailHeight = source.thumbnailHeight;
    out.push_back(std::move(choice));
  }
  // Keeps the full sources for a later `share()`, replacing the list from the previous call. This
  // comes after the loop because the move empties `sources`, which the loop still reads.
  listed_ = std::move(sources);
  co_return out;
}

// Turns the screen's choice back into a capture source. With no choice, `options.source` stays
// unset and the session is asked to share without a named source.
quvo::async::Task<void> RemoteScreenSession::share(std::optional<ScreenChoice> source,
                                                   bool audio) {
  RemoteSession::ShareOptions options;
  options.audio = audio;
  if (source) {
    // Matches on id alone, so a name that changed since the listing does not matter. With "a" and
    // "b" listed, a choice with id "b" takes the stored "b" complete with the fields
    // `ScreenChoice` does not carry. The loop does not stop at a match, so the last one would win
    // if an id were repeated.
    for (const auto &listed : listed_) {
      if (listed.id == source->id) {
        options.source = listed;
      }
    }
    // Reached when the id is not in the stored list, for example when `screens()` has not been
    // called on this adapter. The source is then built from id and name alone, and its other
    // fields keep their defaults.
    if (!options.source) {
      quvo::webrtc::ScreenSource chosen;
      chosen.id = source->id;
      chosen.name = source->name;
      options.source = chosen;
    }
  }
  // The local copy lives in the coroutine's frame and keeps the session alive while the share is
  // suspended. Nothing of this adapter is touched after the await.
  std::shared_ptr<RemoteSession> session = session_;
  co_await session->share(std::move(options));
}

// ---- the host's live sharing panel and the stage notices ----

namespace {

// The engine of this build has no side for these yet: the screen shows their tools as
// unavailable, and a call that still arrives is refused in words rather than pretended.
quvo::async::Task<void> notInThisBuild() {
  throw StateError("This is not available in this version yet.");
  // Never reached, but its presence makes the function a coroutine. The exception therefore goes
  // through the task's promise, like a failure of a real operation, and callers can handle both in
  // the same way.
  co_return;
}

}  // namespace

// Tells the screen which tools to offer. The answers have to agree with the methods below: a
// feature turned on here while its action still ends in `notInThisBuild()` would show a tool that
// only fails. The agent is the one feature that depends on the role, being offered to the host
// alone.
bool RemoteScreenSession::featureAvailable(SessionFeature feature) const {
  switch (feature) {
    case SessionFeature::Control:
    case SessionFeature::Displays:
      return true;
    case SessionFeature::Call:
    case SessionFeature::Files:
    case SessionFeature::Clipboard:
    case SessionFeature::Folder:
    case SessionFeature::Keyboard:
    case SessionFeature::Chat:
    case SessionFeature::Report:
      return false;
    case SessionFeature::Agent:
      return session_->hosting();
  }
  // Covers a value outside the listed enumerators. Leaving out a default case lets the compiler
  // warn when a new feature is added without an answer here.
  return false;
}
bool RemoteScreenSession::ready() const { return session_->ready(); }
bool RemoteScreenSession::codeExchange() const { return session_->verification() != nullptr; }
// False both when there is no verification and when there is one still unconfirmed;
// `codeExchange()` separates the two cases.
bool RemoteScreenSession::codeConfirmed() const {
  const SessionVerification *verification = session_->verification();
  return verification != nullptr && verification->confirmed();
}
bool RemoteScreenSession::controlRequestPending() const {
  return session_->controlRequestPending();
}
// Reads the session's `captureControllable()`; the two names differ, so a search for one does not
// find the other. `displayNotice()` likewise reads `hostNotice()`.
bool RemoteScreenSession::displayControllable() const {
  return session_->captureControllable();
}
bool RemoteScreenSession::displayRequestPending() const {
  return session_->displayRequestPending();
}
bool RemoteScreenSession::displaySwitchAllowed() const {
  return session_->displaySwitchAllowed();
}
bool RemoteScreenSession::controlRequested() const { return session_->controlRequested(); }
bool RemoteScreenSession::controlDeclined() const { return session_->controlDeclined(); }
bool RemoteScreenSession::displayRequestDeclined() const {
  return session_->displayRequestDeclined();
}
std::optional<std::string> RemoteScreenSession::displayNotice() const {
  return session_->hostNotice();
}
bool RemoteScreenSession::agentFullControl() const { return session_->agentFullControl(); }
std::chrono::milliseconds RemoteScreenSession::agentFullTimeLeft() const {
  return session_->agentFullTimeLeft();
}
bool RemoteScreenSession::agentModeUnconfirmed() const { return session_->agentModeUnconfirmed(); }
bool RemoteScreenSession::secretEntry() const { return session_->secretEntry(); }
std::vector<std::array<double, 2>> RemoteScreenSession::marks() const {
  return session_->marks();
}
// Zero means that there is no renderer, so callers must check before dividing by it, for instance
// when working out an aspect ratio. `pictureHeight()` follows the same rule.
int RemoteScreenSession::pictureWidth() const {
  const auto &renderer = session_->renderer();
  return renderer ? renderer->videoWidth() : 0;
}
std::optional<ConnectionQuality> RemoteScreenSession::linkQuality() const {
  return session_->linkQuality();
}
std::optional<LinkFigures> RemoteScreenSession::linkSample() const {
  const auto &sample = session_->linkSample();
  if (!sample) {
    return std::nullopt;
  }
  // The fields are filled by position, so this order must follow the declaration of `LinkFigures`.
  // Reordering members of similar numeric types there could swap figures without a compile error.
  return LinkFigures{sample->framesPerSecond, sample->packetLoss, sample->availableBitrate,
                     sample->limitation};
}
std::optional<double> RemoteScreenSession::roundTripMs() const {
  return session_->roundTripMs();
}
std::string RemoteScreenSession::requestedQuality() const {
  return session_->requestedQuality();
}
std::string RemoteScreenSession::effectiveQuality() const {
  return session_->effectiveQuality();
}
CallPhase RemoteScreenSession::callPhase() const { return session_->callPhase(); }
std::optional<CallNotice> RemoteScreenSession::callNotice() const {
  return session_->callNotice();
}
bool RemoteScreenSession::micMuted() const { return session_->micMuted(); }
bool RemoteScreenSession::peerMuted() const { return session_->peerMuted(); }
// Fixed to false, in step with `featureAvailable()` and with the refusal from `startCall()`. The
// call's phase, notice and mute flags are still read from the session.
bool RemoteScreenSession::canCall() const { return false; }
std::optional<std::string> RemoteScreenSession::sharedFolder() const { return std::nullopt; }
bool RemoteScreenSession::recordingRequested() const { return session_->recordingRequested(); }
bool RemoteScreenSession::peerRecording() const { return session_->peerRecording(); }
bool RemoteScreenSession::peerGuideVisible() const { return session_->peerGuideVisible(); }

void RemoteScreenSession::offerControl() {
  // The engine turns a failed grant into the session's error; nothing comes back here.
  quvo::async::spawn(session_->offerControl());
}
// Awaits inside a coroutine of its own so that the local pointer keeps the session alive until the
// answer is done, even if the adapter's own pointer goes away meanwhile. The awaiting methods that
// follow use the same pattern; calling through `session_` alone would lose that hold.
quvo::async::Task<void> RemoteScreenSession::answerControlRequest(bool allow) {
  std::shared_ptr<RemoteSession> session = session_;
  co_await session->answerControlRequest(allow);
}
quvo::async::Task<void> RemoteScreenSession::setControl(bool on) {
  std::shared_ptr<RemoteSession> session = session_;
  co_await session->setControl(on);
}
quvo::async::Task<void> RemoteScreenSession::confirmSharePeer() {
  std::shared_ptr<RemoteSession> session = session_;
  co_await session->confirmSharePeer();
}
quvo::async::Task<void> RemoteScreenSession::reportCodeMismatch() {
  std::shared_ptr<RemoteSession> session = session_;
  co_await session->reportCodeMismatch();
}
quvo::async::Task<void> RemoteScreenSession::answerDisplayRequest(bool allow) {
  std::shared_ptr<RemoteSession> session = session_;
  co_await session->answerDisplayRequest(allow);
}
quvo::async::Task<void> RemoteScreenSession::allowDisplaySwitching(bool allow) {
  std::shared_ptr<RemoteSession> session = session_;
  co_await session->allowDisplaySwitching(allow);
}
void RemoteScreenSession::dismissControlDeclined() { session_->dismissControlDeclined(); }
void RemoteScreenSession::dismissDisplayDeclined() { session_->dismissDisplayDeclined(); }
// The preset is taken by value, so the coroutine frame owns the text and a caller's string need
// not last until the task runs. It is then moved into the session's call.
quvo::async::Task<void> RemoteScreenSession::setQuality(std::string preset) {
  std::shared_ptr<RemoteSession> session = session_;
  co_await session->setQuality(std::move(preset));
}
void RemoteScreenSession::clearMarks() { session_->clearMarks(); }
quvo::async::Task<void> RemoteScreenSession::startCall() { return notInThisBuild(); }
quvo::async::Task<void> RemoteScreenSession::answerCall(bool) { return notInThisBuild(); }
quvo::async::Task<void> RemoteScreenSession::hangUp() { return notInThisBuild(); }
// Returns nothing, so unlike `startCall()` it has no task through which to report a refusal, and
// the value is dropped. `micMuted()` keeps giving the session's own flag.
void RemoteScreenSession::setMicMuted(bool) {}
void RemoteScreenSession::dismissCallNotice() {}
void RemoteScreenSession::answerRecording(bool) {}
// Only sends the request to the other side. No flag is changed here, so `peerRecording()` goes on
// reporting what the session says until the session itself updates it.
void RemoteScreenSession::stopPeerRecording() {
  session_->send(nlohmann::json{{"type", "record.stop"}});
}
quvo::async::Task<void> RemoteScreenSession::setAgentMode() { return session_->setAgentMode(); }
void RemoteScreenSession::setSecretEntry(bool on) { session_->setSecretEntry(on); }
// The folder argument is ignored and the task fails when it runs. `sharedFolder()` accordingly
// reports none.
quvo::async::Task<void> RemoteScreenSession::publishFolder(std::optional<std::string>) {
  return notInThisBuild();
}
// Returns the session's JSON unchanged. The local pointer holds the session for as long as the
// collection is suspended.
quvo::async::Task<nlohmann::json> RemoteScreenSession::mediaDiagnostics() {
  std::shared_ptr<RemoteSession> session = session_;
  co_return co_await session->mediaDiagnostics();
}

// ---- the viewer's tools ----

int RemoteScreenSession::peerDisplayCount() const { return session_->peerDisplayCount(); }
bool RemoteScreenSession::displaySwitching() const { return session_->displaySwitching(); }
bool RemoteScreenSession::displayRequestSent() const { return session_->displayRequestSent(); }
bool RemoteScreenSession::unattended() const { return session_->unattended(); }
bool RemoteScreenSession::peerViewOnly() const { return session_->peerViewOnly(); }
bool RemoteScreenSession::soundMuted() const { return session_->soundMuted(); }
int RemoteScreenSession::unreadChat() const { return session_->unreadChat(); }
// Incoming files come with the engine's transfers; none can be waiting before then.
int RemoteScreenSession::incomingFileOffers() const { return 0; }
bool RemoteScreenSession::canBrowseFolders() const { return false; }
void RemoteScreenSession::requestControl() { session_->requestControl(); }
void RemoteScreenSession::requestDisplays() { session_->requestDisplays(); }
// The index is passed on without a range check here.
void RemoteScreenSession::switchRemoteDisplay(int index) { session_->switchRemoteDisplay(index); }
// Takes the same kind of preset as `setQuality()`, but goes to a different session call and gives
// the caller no task to wait on. `requestedQuality()` and `effectiveQuality()` are where the
// session's values can be read back.
void RemoteScreenSession::requestQuality(std::string preset) {
  session_->requestQuality(std::move(preset));
}
void RemoteScreenSession::setSoundMuted(bool muted) { session_->setSoundMuted(muted); }
void RemoteScreenSession::markChatRead() { session_->markChatRead(); }

// ---- the viewer's stage ----

std::shared_ptr<quvo::webrtc::VideoRenderer> RemoteScreenSession::videoRenderer() const {
  return session_->hosting() ? nullptr : session_->renderer();
}

std::shared_ptr<quvo::webrtc::VideoRenderer> RemoteScreenSession::sharedRenderer() const {
  // A host's session renders what it captures (the viewer's stage renders what it receives).
  return session_->hosting() ? session_->renderer() : nullptr;
}
int RemoteScreenSession::pictureHeight() const {
  const auto &renderer = session_->renderer();
  return renderer ? renderer->videoHeight() : 0;
}
// Zero stands both for an unrotated picture and for no renderer; `hasPicture()` can tell whether
// there is anything to rotate.
int RemoteScreenSession::pictureRotation() const {
  const auto &renderer = session_->renderer();
  return renderer ? renderer->rotation() : 0;
}
bool RemoteScreenSession::canSendText() const { return session_->canSendText(); }
bool RemoteScreenSession::hasHostModifierHolds() const {
  return session_->hasHostModifierHolds();
}
// The phone host's broadcast state comes with the engine's picture legs; until then the stage
// shows no cover.
std::optional<std::string> RemoteScreenSession::peerScreen() const { return std::nullopt; }
quvo::async::Task<std::optional<nlohmann::json>> RemoteScreenSession::requestEditableFocus() {
  auto session = session_;  // the screen may let go of this adapter while the probe runs
  co_return co_await session->requestEditableFocus();
}
std::optional<std::string> RemoteScreenSession::peerPlatform() const {
  return session_->peerPlatform();
}
bool RemoteScreenSession::peerScrollTarget() const { return session_->peerScrollTarget(); }
bool RemoteScreenSession::peerHorizontalScroll() const {
  return session_->peerHorizontalScroll();
}
bool RemoteScreenSession::peerEditableFocus() const { return session_->peerEditableFocus(); }
// Passes a message on as it is, with no check of its type or of whether the session can send now.
// Callers are responsible for building a message the other side understands.
void RemoteScreenSession::send(const nlohmann::json &message) { session_->send(message); }
void RemoteScreenSession::annotate(double x, double y) { session_->annotate(x, y); }

}  // namespace quvo::app
