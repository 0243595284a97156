/*
 * Drives one remote-support session for either side, host or viewer, from set-up through approval,
 * negotiation and reconnects to the clean-up. An entry point such as startHost() or join() gets an
 * id and a ticket from the server, then opens the signalling socket. Its messages pass size and
 * nesting bounds; all but "ended" then queue in a serial chain and meet the phase check before a
 * handler runs. Phase, status and socket generation are shared, and coroutines test them again
 * after an await because the session may have ended meanwhile. The way out is _markEnded() first,
 * then _cleanup(), which runs once however many callers ask.
 */
#include "app/session/remote_session.hpp"
#include "app/session/session_clipboard.hpp"
#include "app/session/session_platform.hpp"
#include "app/session/session_log.hpp"

#include "app/core/json_fields.hpp"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "app/core/api.hpp"
#include "app/core/api_exception.hpp"
#include "app/core/native_host.hpp"
#include "app/core/state_error.hpp"
#include "platform/net/web_socket_client.hpp"
#include "platform/text/json_nesting.hpp"
#include "platform/text/random.hpp"
#include "platform/text/secure_random.hpp"
#include "platform/webrtc/gst_peer_connection_factory.hpp"
#if __has_include("platform/webrtc/gst_media_devices.hpp")
#include "platform/webrtc/gst_media_devices.hpp"  // where the GStreamer capture sources now live
#endif
#include "platform/webrtc/gst_support.hpp"

namespace quvo::app {

using nlohmann::json;
using quvo::async::Completer;
using quvo::async::Millis;
using quvo::async::Task;

using namespace wire;

namespace {

// Waits between attempts to resume the signalling socket. _scheduleSocketRetry() indexes them by
// attempt and stays on the last entry, so the sixth and later attempts wait about 15000 ms.
constexpr std::array<int, 6> kRetryDelaysMs = {500, 1000, 2000, 4000, 8000, 15000};
constexpr const char *kSetupLost = "Connection lost while setting up the remote session.";
constexpr const char *kConnectionLost =
    "Connection lost. End this session and request a fresh invitation.";
constexpr const char *kUnexpected = "The server returned an unexpected response.";
constexpr const char *kUnreachable =
    "Cannot reach your Quvo server. Check the address and connection, then try again.";

// A text the server must give; an answer without it is malformed.
std::string requiredText(const json &object, const char *key) {
  auto text = textOf(object, key);
  if (!text) {
    throw ApiException(kUnexpected, 502);
  }
  return *text;
}

std::string withoutSpaces(std::string text) {
  std::erase_if(text, [](char c) { return g_ascii_isspace(c); });
  return text;
}

json objectWith(const char *key, const json &value) {
  json out = json::object();
  out[key] = value;
  return out;
}

json verifyMessage(const char *key, const std::string &value) {
  json out = typed("verify");
  out[key] = value;
  return out;
}

json endInterrupted() {
  json out = typed("end");
  out["reason"] = "interrupted";
  return out;
}

json controlMessage(bool enabled) {
  json out = typed("control");
  out["enabled"] = enabled;
  return out;
}

json consentMessage(bool allow) {
  json out = typed("consent");
  out["allow"] = allow;
  return out;
}

json privacyState() {
  json out = typed("privacy.state");
  out["on"] = false;
  out["supported"] = false;
  return out;
}

// A missing sdpMid or sdpMLineIndex is sent as null rather than left out, so both keys are present
// in each candidate.
json candidateMessage(const quvo::webrtc::IceCandidate &candidate) {
  json body = json::object();
  body["candidate"] = candidate.candidate;
  body["sdpMid"] = candidate.sdpMid ? json(*candidate.sdpMid) : json(nullptr);
  body["sdpMLineIndex"] = candidate.sdpMLineIndex ? json(*candidate.sdpMLineIndex) : json(nullptr);
  json out = typed("ice");
  out["candidate"] = body;
  return out;
}

// Takes a list of any shape and skips what does not fit instead of failing. An entry whose urls is
// ["a", 5] gives one server with the URL "a"; an entry without a string URL is dropped.
std::vector<quvo::webrtc::IceServer> iceServersOf(const json &list) {
  std::vector<quvo::webrtc::IceServer> out;
  if (!list.is_array()) {
    return out;
  }
  for (const json &entry : list) {
    if (!entry.is_object()) {
      continue;
    }
    quvo::webrtc::IceServer server;
    if (const json *urls = member(entry, "urls")) {
      if (urls->is_string()) {
        server.urls.push_back(urls->get<std::string>());
      } else if (urls->is_array()) {
        for (const json &url : *urls) {
          if (url.is_string()) {
            server.urls.push_back(url.get<std::string>());
          }
        }
      }
    }
    server.username = textOf(entry, "username").value_or("");
    server.credential = textOf(entry, "credential").value_or("");
    if (!server.urls.empty()) {
      out.push_back(std::move(server));
    }
  }
  return out;
}

// Milliseconds since the first call in this process, from a clock that a change of the system time
// does not move. GLib counts microseconds, so a difference of 2500000 becomes 2500.
std::int64_t monotonicUptime() {
  // One stopwatch for every session, started at its first use.
  static const gint64 start = g_get_monotonic_time();
  return (g_get_monotonic_time() - start) / 1000;
}

// This and the next three helpers build their object at first use and share it between sessions.
quvo::net::WebSocketConnector &defaultConnector() {
  static quvo::net::WebSocketClient client;
  return client;
}

quvo::webrtc::PeerConnectionFactory &defaultPeerFactory() {
  static quvo::webrtc::GstPeerConnectionFactory factory;
  return factory;
}

quvo::webrtc::MediaDevices &defaultMediaDevices() {
  static quvo::webrtc::GstMediaDevices devices;
  return devices;
}

quvo::text::Random &defaultRandom() {
  static quvo::text::SecureRandom random;
  return random;
}

// Turns a waiter into a task that waitAtMost() can limit. The waiter is taken by value, so this
// copy stays valid in the coroutine frame after setupWaiter_ is reset.
Task<bool> awaitWaiter(Completer<bool> waiter) { co_return co_await waiter; }

}  // namespace

// ---------------------------------------------------------------------------------------
// Construction

std::shared_ptr<RemoteSession> RemoteSession::create(Api &api, bool hosting) {
  return create(api, hosting, Options{}, Outside{});
}

std::shared_ptr<RemoteSession> RemoteSession::create(Api &api, bool hosting, Options options,
                                                     Outside outside) {
  return std::make_shared<RemoteSession>(Passkey{}, api, hosting, options, std::move(outside));
}

// timers_ and random_ are chosen from outside_, so outside_ must be declared before them in the
// class: members are initialised in declaration order, not in the order written here. Each hook
// the caller left empty is then filled with the real platform's version, so a caller can replace
// just the ones it needs.
RemoteSession::RemoteSession(Passkey, Api &api, bool hosting, Options options, Outside outside)
    : api_(api),
      hosting_(hosting),
      options_(options),
      outside_(std::move(outside)),
      timers_(outside_.timers ? *outside_.timers : quvo::async::systemTimers()),
      random_(outside_.random ? *outside_.random : defaultRandom()) {
  if (!outside_.socketConnect) {
    outside_.socketConnect = [](std::string url, quvo::async::CancelToken cancel) {
      quvo::net::WebSocketConnectRequest request;
      request.url = std::move(url);
      request.openTimeLimit = kOpenTimeLimit;
      request.cancel = cancel;
      // The socket layer closes on anything far beyond the reader's own bound.
      request.maxIncomingPayloadBytes = 2 * kMaxSignalBytes;
      return defaultConnector().connect(std::move(request));
    };
  }
  if (!outside_.peerFactory) {
    outside_.peerFactory = [](quvo::webrtc::Configuration configuration) {
      return defaultPeerFactory().create(std::move(configuration));
    };
  }
  if (!outside_.displayIdentity) {
    outside_.displayIdentity = [](std::string sourceId) {
      return NativeHost::displayIdentity(std::move(sourceId));
    };
  }
  if (!outside_.localStream) {
    outside_.localStream = [] { return quvo::webrtc::MediaStream::create(); };
  }
  if (!outside_.screenList) {
    outside_.screenList = [] {
      return defaultMediaDevices().screens(kThumbnailWidth, kThumbnailHeight);
    };
  }
  if (!outside_.displayMedia) {
    outside_.displayMedia = [](quvo::webrtc::DisplayMediaOptions media) {
      return defaultMediaDevices().displayMedia(std::move(media));
    };
  }
  if (!outside_.microphone) {
    outside_.microphone = [] { return defaultMediaDevices().userMedia(true, false); };
  }
  if (!outside_.uptime) {
    outside_.uptime = monotonicUptime;
  }
  if (!outside_.clock) {
    quvo::async::Timers *timers = &timers_;
    outside_.clock = [timers] { return timers->wallMs(); };
  }
  if (!outside_.startMediaEngine) {
    outside_.startMediaEngine = [] { quvo::webrtc::ensureGstreamer(); };
  }
  renderer_ = quvo::webrtc::VideoRenderer::create();
  // shared_from_this() does not work in a constructor, so these callbacks hold a plain this and
  // rely on the feature not outliving the session.
  clipboard_ = &attach<SessionClipboard>(
      outside_.textClipboard != nullptr ? outside_.textClipboard : SessionPlatform::textClipboard(),
      [this](const json &message) { _sendClipboard(message); },
      [this](std::int64_t generation) {
        // A reset of the exchange starts a new action epoch, then the screens hear of it.
        _actions->clipboardChanged(generation);
        _notify();
      });
  clipboard_->setActionBusy([this] { return clipboardActionBusy(); });
  lastActivity_ = _now();
  (void)options_;
  agent_ = &attach<SessionAgent>(agentLink_);
}

RemoteSession::~RemoteSession() {
  // Whatever the clean-up did not reach goes now, without reports to a dying object.
  if (socket_) {
    // The socket could still call back while it is destroyed, so its handlers go first.
    socket_->setHandlers({});
  }
  if (peerConnection_) {
    peerConnection_->close();
  }
}

// ---------------------------------------------------------------------------------------
// Public state

bool RemoteSession::terminal() const {
  // Judged by the public status, whereas approved() goes by the phase. _markEnded() sets both
  // together.
  return status_ == kEnded || status_ == kDenied || status_ == kExpired ||
         status_ == kInterrupted;
}

bool RemoteSession::approved() const {
  // After the end, the answer comes from the phase the session ended in: Connected to Ended still
  // counts as approved, Waiting to Ended does not.
  switch (phase_ == ProtocolPhase::Ended ? endedFrom_ : phase_) {
    case ProtocolPhase::Approved:
    case ProtocolPhase::Connected:
    case ProtocolPhase::Reconnecting:
      return true;
    case ProtocolPhase::Preparing:
    case ProtocolPhase::Waiting:
    case ProtocolPhase::Ended:
      return false;
  }
  return false;
}

bool RemoteSession::ready() const {
  return connected() && dataChannel_ &&
         dataChannel_->state() == quvo::webrtc::DataChannelState::Open;
}

bool RemoteSession::canAddNote() const {
  // A note needs a signed-in account and a session id. It is not offered to the person being
  // helped in a claimed session, where technicianName_ is set.
  return api_.token().has_value() && sessionId_.has_value() && !technicianName_.has_value();
}

Millis RemoteSession::reconnectTimeLeft() const {
  if (!reconnectDeadline_) {
    return Millis(0);
  }
  // With a deadline of 90000 and a clock at 60000 this gives 30000 ms. A deadline already passed
  // gives 0, never a negative time.
  return Millis(std::max<std::int64_t>(0, *reconnectDeadline_ - _now()));
}

void RemoteSession::discardRecording() {
  recordingBytes_.reset();
  _notify();
}

void RemoteSession::_notify() {
  // The end still runs after dispose() and still calls this, but listeners are no longer told.
  if (!disposed_) {
    notifyListeners();
  }
}

void RemoteSession::_fail(std::exception_ptr error) {
  // Rethrowing is how the type is found: a std::exception shows its own text, anything else a
  // general sentence.
  try {
    std::rethrow_exception(error);
  } catch (const std::exception &e) {
    _fail(std::string(e.what()));
  } catch (...) {
    _fail(std::string("Unable to complete the request."));
  }
}

void RemoteSession::_fail(const std::string &text) {
  g_message("session %s: failure: %s", shortId(sessionId_).c_str(), text.c_str());
  error_ = text;
  _notify();
}

void RemoteSession::_setStatus(const std::string &status) {
  // A terminal status stays.
  if (_over() || status_ == status) {
    return;
  }
  g_debug("session %s: status %s -> %s", shortId(sessionId_).c_str(), status_.c_str(), status.c_str());
  status_ = status;
}

void RemoteSession::_enterPhase(ProtocolPhase next) {
  const ProtocolPhase from = phase_;
  if (from == next || from == ProtocolPhase::Ended) {
    return;  // the end is final
  }
  g_message("session %s: %s -> %s", shortId(sessionId_).c_str(), toString(from),
            toString(next));
  if (next == ProtocolPhase::Ended) {
    // Stored before phase_ is overwritten, because approved() needs to know how far the session
    // had come.
    endedFrom_ = from;
  }
  phase_ = next;
  // phase_ already holds the new value here, so a feature that asks the session during onPhase()
  // sees the phase it was told about.
  for (const auto &feature : extensions_) {
    feature->onPhase(from, next);
  }
}

void RemoteSession::_invalidateActions() {
  ++actionEpoch_;
  _actions->invalidate();
}

// ---------------------------------------------------------------------------------------
// Set-up

Task<void> RemoteSession::_initialise() {
  // The entry points await this first, so an object whose session has ended or been disposed
  // cannot be started again.
  if (_over() || disposed_) {
    throw StateError("This session has ended.");
  }
  // Set first: from here the clean-up lets go of media, whatever fails next.
  mediaEngineReady_ = true;
  outside_.startMediaEngine();
  // No peer connection can work without an audio server; say so before anyone waits.
  co_await NativeHost::ensureMediaEngine();
  rendererReady_ = true;
  const json config = co_await api_.request("GET", "/api/config");
  const json *ice = member(config, "iceServers");
  // An answer without a list leaves an empty array, and the file limit changes only if the server
  // gives an integer. _connect() may later replace the list with the one given for the ticket.
  iceServers_ = ice != nullptr && ice->is_array() ? *ice : json::array();
  if (auto bytes = integerOf(config, "maxFileBytes")) {
    maxFileBytes_ = *bytes;
  }
}

void RemoteSession::_beginVerification() {
  // The check is built from the session id, so a server answer that lacked one fails here, before
  // _connect() opens anything.
  if (!sessionId_) {
    throw ApiException(kUnexpected, 502);
  }
  verification_ = std::make_unique<SessionVerification>(hosting_, *sessionId_, random_);
}

Task<void> RemoteSession::startHost(std::string deviceId) {
  // The other entry points keep much the same order. self holds the session alive across the
  // awaits. The id and the ticket are stored first, as _beginVerification() needs the one and
  // _connect() the other. verification_ must exist before the socket opens, since _onApproved()
  // and _onVerify() consult it as soon as messages arrive.
  auto self = shared_from_this();
  co_await _initialise();
  deviceId_ = deviceId;
  const json body = objectWith("deviceId", deviceId);
  const json answer = co_await api_.request("POST", "/api/sessions", body);
  const json *session = member(answer, "session");
  // A missing field leaves an empty optional here; for the id, _beginVerification() turns that
  // into an error.
  sessionId_ = session ? textOf(*session, "id") : std::nullopt;
  sessionCode_ = session ? textOf(*session, "code") : std::nullopt;
  passcode_ = textOf(answer, "passcode");
  ticket_ = textOf(answer, "ticket");
  _setStatus(kWaitingForRequest);
  _enterPhase(ProtocolPhase::Waiting);
  _beginVerification();
  co_await _connect();
  _notify();
}

Task<void> RemoteSession::startSupport(std::string deviceId) {
  auto self = shared_from_this();
  co_await _initialise();
  const json body = objectWith("deviceId", deviceId);
  const json answer = co_await api_.request("POST", "/api/support/sessions", body);
  const json *session = member(answer, "session");
  sessionId_ = session ? textOf(*session, "id") : std::nullopt;
  sessionCode_ = session ? textOf(*session, "code") : std::nullopt;
  codeExpires_ = session ? integerOf(*session, "expires") : std::nullopt;
  ticket_ = textOf(answer, "ticket");
  _setStatus(kWaitingForCustomer);
  _enterPhase(ProtocolPhase::Waiting);
  _beginVerification();
  co_await _connect();
  _notify();
}

Task<void> RemoteSession::join(std::string code, std::string passcode, std::string name) {
  auto self = shared_from_this();
  co_await _initialise();
  // A code entered as "123 456" is sent, and kept for reports and blocks, as "123456". The
  // passcode is sent unchanged.
  const std::string stripped = withoutSpaces(code);
  json body = objectWith("code", stripped);
  body["passcode"] = passcode;
  body["name"] = name;
  const json answer = co_await api_.request("POST", "/api/sessions/join", body);
  sessionId_ = textOf(answer, "sessionId");
  ticket_ = textOf(answer, "ticket");
  joinCode_ = stripped;
  _setStatus(kWaitingForApproval);
  _enterPhase(ProtocolPhase::Waiting);
  _beginVerification();
  co_await _connect();
  _notify();
}

Task<void> RemoteSession::claimSupport(std::string code, std::string name) {
  auto self = shared_from_this();
  co_await _initialise();
  const std::string stripped = withoutSpaces(code);
  json body = objectWith("code", stripped);
  body["name"] = name;
  const json answer = co_await api_.request("POST", "/api/support/claim", body);
  sessionId_ = textOf(answer, "sessionId");
  ticket_ = textOf(answer, "ticket");
  joinCode_ = stripped;
  if (const json *signal = member(answer, "signal"); signal != nullptr && signal->is_object()) {
    riskSignal_ = *signal;
  }
  if (const json *technician = member(answer, "technician")) {
    technicianName_ = textOf(*technician, "name");
    technicianWorkspace_ = textOf(*technician, "workspace");
    technicianEmailDomain_ = textOf(*technician, "emailDomain");
  }
  peerName_ = technicianName_;
  // Set before the socket opens. respondConsent() acts only in this state, and _onApproved()
  // clears it if an approval comes without this user's answer.
  decision_ = LocalDecision::ConsentAsked;
  _setStatus(kWaitingForYourAnswer);
  _enterPhase(ProtocolPhase::Waiting);
  _beginVerification();
  co_await _connect();
  _notify();
}

Task<void> RemoteSession::attachAsk(json ask, std::optional<std::string> deviceId) {
  auto self = shared_from_this();
  co_await _initialise();
  sessionId_ = requiredText(ask, "sessionId");
  ticket_ = requiredText(ask, "ticket");
  // On the host the ask was already answered, so the approval is recorded before connecting.
  // Otherwise _onApproved() would turn the service's "approved" away as something this user has
  // not decided.
  if (hosting_) {
    deviceId_ = deviceId;
    decision_ = LocalDecision::Approved;
    peerName_ = textOf(ask, "peer");
    requesterName_ = peerName_;
    peerVerified_ = true;
    requesterWorkspace_ = textOf(ask, "workspace");
    _setStatus(kConnecting);
  } else {
    _setStatus(kWaitingForHost);
  }
  _enterPhase(ProtocolPhase::Waiting);
  _beginVerification();
  co_await _connect();
  _notify();
}

// Starts a session from an anytime-access grant. _beginVerification() is not called, so
// verification_ stays null and the steps that depend on a security code are passed over.
Task<void> RemoteSession::attachUnattended(json grant, bool waitForViewerReady) {
  auto self = shared_from_this();
  co_await _initialise();
  unattended_ = true;
  preview_ = isTrue(grant, "preview");
  // A preview gets no control, even where the grant says it does.
  unattendedControl_ = !preview_ && isTrue(grant, "control");
  sessionId_ = requiredText(grant, "sessionId");
  ticket_ = requiredText(grant, "ticket");
  _setStatus(kConnecting);
  _enterPhase(ProtocolPhase::Approved);  // the grant is the approval
  if (preview_) {
    requestedQuality_ = "Data saver";
    const auto seconds = integerOf(grant, "previewSeconds");
    // A preview needs a time limit, so a missing or negative one is refused as a malformed answer.
    // A value of 30 gives a timer of 30000 ms; 0 ends the preview as soon as the loop runs the
    // timer.
    if (!seconds || *seconds < 0) {
      throw ApiException(kUnexpected, 502);
    }
    // Timers and peer callbacks hold the session weakly. A strong pointer kept in one of its own
    // members would be a cycle, and the session could not be freed while that callback was stored.
    std::weak_ptr<RemoteSession> weak = weak_from_this();
    previewTimer_ = timers_.after(Millis(*seconds * 1000), [weak] {
      if (auto session = weak.lock()) {
        quvo::async::spawn(session->_endReportingFailure());
      }
    });
  }
  // Lets the caller learn whether the service became ready. _onReady() completes the waiter with
  // true; a service error, a lost socket or the end of the session completes it with false.
  if (waitForViewerReady && !preview_) {
    setupWaiter_.emplace();
  }
  const bool waiting = setupWaiter_.has_value();
  std::exception_ptr failure;
  try {
    co_await _connect();
    if (waiting) {
      auto ready = awaitWaiter(*setupWaiter_);
      auto outcome = co_await quvo::async::waitAtMost(timers_, kSetupWaitLimit, std::move(ready));
      // A timeout gives an empty outcome, which value_or() reads as false, so a late answer and a
      // refused one end in the same error.
      if (!outcome.value_or(false)) {
        throw ApiException(kSetupLost, 0);
      }
    }
    _notify();
    setupWaiter_.reset();
  } catch (...) {
    failure = std::current_exception();
  }
  // Only a start that waited for readiness marks the session interrupted, and only if it has not
  // ended already with a status of its own. The waiter is removed before the rethrow, so later
  // socket trouble is not mistaken for a failed set-up.
  if (failure) {
    if (waiting && !terminal()) {
      _markEnded(kInterrupted);
    }
    setupWaiter_.reset();
    std::rethrow_exception(failure);
  }
}

json RemoteSession::_clientReport() const {
  json report = json::object();
  report["build"] = "0.2.4+18";
  // The agent protocols this host speaks: none unless a feature adds its own.
  report["agent"] = json::array();
  for (const auto &feature : extensions_) {
    feature->describeClient(report);
  }
  return report;
}

Task<void> RemoteSession::_connect() {
  // The ticket's ICE servers are fetched before signalling opens: an offer may follow soon after,
  // and _makePeer() builds the connection from the list stored at that moment.
  const json body = objectWith("ticket", ticket_ ? json(*ticket_) : json(nullptr));
  const json answer = co_await api_.request("POST", "/api/ice", body);
  if (const json *list = member(answer, "iceServers"); list != nullptr && list->is_array()) {
    _useIceServers(*list);
  }
  co_await openSignalling();
}

// The first authentication uses the ticket; _resumeSocket() later presents the resume token
// instead. A preview asks not to be resumable, and only a host describes its client.
Task<void> RemoteSession::openSignalling() {
  json auth = typed("auth");
  auth["ticket"] = ticket_ ? json(*ticket_) : json(nullptr);
  auth["resumable"] = !preview_;
  if (hosting_) {
    auth["client"] = _clientReport();
  }
  co_await _openSocket(std::move(auth));
}

Task<void> RemoteSession::_loadRiskSignal() {
  auto self = shared_from_this();
  if (!api_.token() || !sessionId_) {
    co_return;
  }
  try {
    const std::string path = "/api/abuse/signal/session/" + pathSegment(*sessionId_);
    json signal = co_await api_.request("GET", path);
    riskSignal_ = std::move(signal);
    _notify();
  } catch (...) {
    g_debug("session risk signal not loaded: %s",
            quvo::async::failureText(std::current_exception()).c_str());
    // The risk signal is advice; the request card shows without it.
  }
}

// ---------------------------------------------------------------------------------------
// The signalling socket

Task<void> RemoteSession::_openSocket(json first) {
  auto self = shared_from_this();
  // Each attempt takes a new generation and silences the old socket. Callbacks carry the number
  // they were made with, so one that belongs to a replaced socket no longer matches and is
  // ignored.
  const std::uint64_t generation = ++socketGeneration_;
  if (socket_) {
    socket_->setHandlers({});
  }
  std::optional<quvo::net::WebSocketConnectResult> result;
  std::exception_ptr connectFailure;
  try {
    std::string url = api_.socketUri();
    auto opening = outside_.socketConnect(std::move(url), openings_);
    result = co_await quvo::async::waitAtMost(timers_, kOpenTimeLimit, std::move(opening));
  } catch (...) {
    connectFailure = std::current_exception();
  }
  // An exception, a timeout and an outcome that is not open all arrive here. While a set-up is
  // being waited for, each becomes the same set-up error. Otherwise the original exception is
  // passed on, or the server is reported as unreachable.
  if (!result || !result->open()) {
    if (result && result->socket) {
      result->socket->close();
    }
    if (setupWaiter_) {
      throw ApiException(kSetupLost, 0);
    }
    if (connectFailure) {
      std::rethrow_exception(connectFailure);
    }
    g_message("session %s: signalling did not open: %s", shortId(sessionId_).c_str(),
              result ? quvo::net::toString(result->outcome) : "timed out");
    throw ApiException(kUnreachable, 0);
  }
  std::unique_ptr<quvo::net::WebSocket> socket = std::move(result->socket);
  // Opening took time. If a newer attempt began or the session ended meanwhile, this socket is no
  // longer wanted and is closed without touching the current one.
  if (generation != socketGeneration_ || _over()) {
    socket->close();
    co_return;
  }
  _dropSocket();
  socket_ = std::move(socket);
  // Authentication is sent before any handler or ping timer is set, with no await between, so no
  // other message can go ahead of it on this socket.
  socket_->sendText(first.dump());
  std::weak_ptr<RemoteSession> weak = weak_from_this();
  quvo::net::WebSocket::Handlers handlers;
  handlers.onText = [weak, generation](std::string text) {
    if (auto session = weak.lock()) {
      session->_onSocketText(generation, text);
    }
  };
  handlers.onError = [weak, generation](std::string) {
    if (auto session = weak.lock()) {
      session->_onSocketError(generation);
    }
  };
  handlers.onClosed = [weak, generation](int code, std::string reason) {
    if (auto session = weak.lock()) {
      session->_socketClosed(generation, code, reason);
    }
  };
  socket_->setHandlers(std::move(handlers));
  // Each ping also starts the answer timer. _expectAnswer() does nothing without a resume token,
  // so silence leads to a new socket only where the session can be resumed.
  pingTimer_ = timers_.every(kPingPeriod, [weak] {
    auto session = weak.lock();
    if (!session || !session->socket_) {
      return;
    }
    session->signal(typed("ping"));
    session->_expectAnswer(kPingAnswerLimit);
  });
}

void RemoteSession::_dropSocket() {
  if (!socket_) {
    return;
  }
  // A socket may be what is calling us right now: it is closed at once and destroyed later
  // from the loop, never inside its own callback.
  auto old = std::shared_ptr<quvo::net::WebSocket>(std::move(socket_));
  old->setHandlers({});
  old->close();
  quvo::async::postToMain([old] {});
}

void RemoteSession::signal(const json &message) {
  // Messages are dropped silently once the session is over. Code that ends the session must
  // therefore send its last message before it calls _markEnded().
  if (_over() || disposed_ || !socket_) {
    return;
  }
  // A sink that already closed drops the message; the close handling takes it from there.
  (void)socket_->sendText(message.dump());
}

void RemoteSession::_onSocketText(std::uint64_t generation, const std::string &text) {
  if (generation != socketGeneration_ || _over()) {
    return;
  }
  answerTimer_.cancel();  // any message answers a ping
  // No message of the service comes near these bounds; text beyond them is refused before a
  // decoder spends memory or stack on it.
  if (text.size() > kMaxSignalBytes || !quvo::text::jsonNestingWithin(text, kMaxMessageDepth)) {
    g_message("session %s: refused a signalling message of %zu bytes",
              shortId(sessionId_).c_str(), text.size());
    _fail(std::string(kUnexpected));
    return;
  }
  json message;
  try {
    message = json::parse(text);
  } catch (const json::exception &e) {
    _fail(std::string(e.what()));
    return;
  }
  if (!message.is_object()) {
    return;
  }
  if (textOf(message, "type") == "ended") {
    // Not queued behind earlier messages: the end wins at once.
    _endFromService(textOf(message, "reason"));
    return;
  }
  // Handlers can suspend, so messages are queued and handled one at a time; an "ice" cannot
  // overtake the "offer" sent before it. The step compares the generation again, because the
  // socket may be replaced while the message waits its turn.
  std::weak_ptr<RemoteSession> weak = weak_from_this();
  (void)signallingChain_.add([weak, generation, message]() {
    return _chainStep(weak, generation, message);
  });
}

Task<void> RemoteSession::_chainStep(std::weak_ptr<RemoteSession> weak, std::uint64_t generation,
                                     json message) {
  auto self = weak.lock();
  if (!self || generation != self->socketGeneration_) {
    co_return;
  }
  // C++ does not allow co_await inside a catch block, so the failure is stored and acted on below.
  // A failed security check ends the session; any other failure is shown and the session goes on.
  std::exception_ptr failure;
  std::optional<std::string> verificationMessage;
  try {
    co_await self->_signal(std::move(message));
  } catch (const VerificationFailure &f) {
    verificationMessage = f.message();
  } catch (...) {
    failure = std::current_exception();
  }
  // If the session ended while the handler ran, its failure is most likely a result of that end
  // and is not reported.
  if (self->_over()) {
    co_return;
  }
  if (verificationMessage) {
    co_await self->_verificationFailed(*verificationMessage);
  } else if (failure) {
    self->_fail(failure);
  }
}

// Decides by type and phase alone and changes nothing. An "offer" in Waiting is refused, but an
// "ice" is let through because _onIce() can hold candidates until there is a connection to give
// them to.
bool RemoteSession::_admitSignal(const std::string &type, const json &message) const {
  const char *refusal = nullptr;
  switch (phase_) {
    case ProtocolPhase::Ended:
      refusal = "the session has ended";
      break;
    case ProtocolPhase::Preparing:
    case ProtocolPhase::Waiting:
      // The peer connection is made only once the session is approved.
      if (type == "offer" || type == "answer" || type == "renegotiate") {
        refusal = "not approved yet";
      }
      break;
    case ProtocolPhase::Approved:
    case ProtocolPhase::Connected:
    case ProtocolPhase::Reconnecting:
      // The request was decided; a repeated one changes nothing.
      if (type == "request") {
        refusal = "already approved";
      }
      break;
  }
  if (refusal != nullptr) {
    g_debug("session %s: refused signalling %s in phase %s: %s", shortId(sessionId_).c_str(),
            textOf(message, "leg") == "media" ? "media leg" : loggableType(type).c_str(), toString(phase_),
            refusal);
  }
  return refusal == nullptr;
}

Task<void> RemoteSession::_signal(json message) {
  const std::string type = textOf(message, "type").value_or("");
  if (!_admitSignal(type, message)) {
    co_return;
  }
  // Features hear a message before the session acts on it, so one can refuse what it
  // describes (a helper that changed ends the session before the approval is stored).
  for (const auto &feature : extensions_) {
    if (feature->takesSignal(type, message)) {
      co_await feature->onSignal(message);
    }
  }
  if (_over()) {
    co_return;
  }
  if (type == "ready") {
    _onReady(message);
  } else if (type == "peer") {
    // When the peer returns it may have missed messages, so the verification messages are repeated
    // and the media connection is looked at again.
    if (textOf(message, "state") == "away") {
      peerAway_ = true;
    } else {
      peerAway_ = false;
      _repeatVerification();
      _recoverMedia();
    }
  } else if (type == "request") {
    _onRequest(message);
  } else if (type == "approved") {
    _onApproved(message);
    // approved() is asked once more because _onApproved() may have turned the message down. A host
    // whose capture was ready before the approval makes its offer here; the peerConnection_ test
    // keeps a repeated "approved" from making another.
    if (hosting_ && approved() && captureStream_ && !peerConnection_ && !_over()) {
      co_await _offer();
    }
  } else if (type == "renegotiate") {
    co_await _onRenegotiate();
  } else if (type == "relay") {
    if (const json *list = member(message, "iceServers"); list != nullptr && list->is_array()) {
      _useIceServers(*list);
    }
  } else if (type == "offer") {
    co_await _onOffer(message);
  } else if (type == "answer") {
    co_await _onAnswer(message);
  } else if (type == "ice") {
    _onIce(message);
  } else if (type == "verify") {
    _onVerify(message);
  } else if (type == "control") {
    _onServiceControl(message);
  } else if (type == "privacy.request") {
    if (hosting_ && !preview_) {
      signal(privacyState());
    }
  } else if (type == "privacy.state") {
    if (!hosting_) {
      peerPrivacyOn_ = isTrue(message, "on");
      const json *supported = member(message, "supported");
      // Support is assumed unless the host plainly says false; a missing or non-boolean value
      // counts as true.
      peerPrivacySupported_ = !(supported && supported->is_boolean() && !supported->get<bool>());
    }
  } else if (type == "error") {
    // During a waited set-up the error goes to the waiter, and attachUnattended() reports it by
    // throwing. Showing it here too would report one failure twice.
    if (setupWaiter_ && !setupWaiter_->done()) {
      setupWaiter_->complete(false);
      co_return;
    }
    if (textOf(message, "code") != "media_ticket_rate") {
      _fail(textOf(message, "error").value_or("Session request failed."));
    }
  }
  // "control", "renegotiate", "media.state", "agent.mode" and "agent.lease" belong to control
  // handling, ICE restarts, the media leg and the agent; "media.ticket" and unknown types are
  // ignored.
  _notify();
}

void RemoteSession::_useGraceSeconds(const json &message) {
  if (auto seconds = integerOf(message, "graceSeconds")) {
    // The server's value is kept within fixed bounds, so an extreme number can neither end a
    // reconnect at once nor hold a dead session open for very long.
    graceSeconds_ = static_cast<int>(
        std::clamp<std::int64_t>(*seconds, kMinGraceSeconds, kMaxGraceSeconds));
  }
}

void RemoteSession::_onReady(const json &message) {
  // Without a resume token a closed socket ends the session, so this decides whether
  // _socketClosed() may try again.
  if (auto resume = textOf(message, "resume")) {
    resumeToken_ = resume;
    _useGraceSeconds(message);
  }
  // On a first "ready" the viewer takes the control state from the service. A resumed one goes
  // through _signallingBack(), which also repairs what differed during the gap.
  if (isTrue(message, "resumed")) {
    _signallingBack(message);
  } else if (!hosting_) {
    _storeControl(isTrue(message, "control"));
  }
  if (setupWaiter_) {
    setupWaiter_->complete(true);
  }
}

void RemoteSession::_signallingBack(const json &message) {
  // Stops the wait for "ready" that _resumeSocket() started; left running, it could abandon a
  // socket that works. The retry delays start again from the shortest.
  resumeTimer_.cancel();
  signalling_ = SignallingState::Up;
  retryAttempt_ = 0;
  _useGraceSeconds(message);
  if (const json *list = member(message, "iceServers"); list != nullptr && list->is_array()) {
    _useIceServers(*list);
  }
  if (_over()) {
    return;
  }
  const bool serviceControl = isTrue(message, "control");
  // The host decides about control, so on a mismatch it repeats its own value to the service. The
  // viewer instead adopts the service's value and drops any request it had pending.
  if (hosting_) {
    if (serviceControl != control_) {
      signal(controlMessage(control_));
    }
  } else if (serviceControl != control_) {
    _storeControl(serviceControl);
    controlRequested_ = false;
  }
  // The consent may have been lost with the old socket. If the service does not yet count the
  // session as approved, it is sent again.
  if (decision_ == LocalDecision::Consented && !isTrue(message, "approved")) {
    signal(consentMessage(true));
  }
  _repeatVerification();
  _recoverMedia();
  _settleReconnect();
  g_message("session %s: signalling resumed", shortId(sessionId_).c_str());
}

void RemoteSession::_onSocketError(std::uint64_t generation) {
  if (generation != socketGeneration_ || _over() || resumeToken_) {
    return;  // with a resume token the close that follows decides
  }
  // A start that is still waiting learns of the loss through its waiter, so no separate error is
  // shown.
  if (setupWaiter_ && !setupWaiter_->done()) {
    setupWaiter_->complete(false);
    return;
  }
  _fail(std::string(kConnectionLost));
}

void RemoteSession::_socketClosed(std::uint64_t generation, int code, const std::string &reason) {
  if (generation != socketGeneration_ || _over()) {
    return;
  }
  g_message("session %s: signalling closed %d", shortId(sessionId_).c_str(), code);
  _dropSocket();
  answerTimer_.cancel();
  resumeTimer_.cancel();
  // A normal close with this reason is the service's way of ending the session, so it must be
  // tested before any attempt to resume.
  if (code == quvo::net::kCloseNormal && reason == "Session ended") {
    _endFromService(std::nullopt);
    return;
  }
  if (setupWaiter_ && !setupWaiter_->done()) {
    setupWaiter_->complete(false);
    return;
  }
  // After one of these codes the session is not resumed, even with a token. For other codes the
  // token decides: with one the reconnect clock starts, without one the session ends as
  // interrupted.
  const bool forGood = code == 4403 || code == quvo::net::kClosePolicyViolation || code == 4001;
  if (resumeToken_ && !forGood) {
    _loseSignalling();
    return;
  }
  _endFromService(std::string("interrupted"));
}

void RemoteSession::_expectAnswer(Millis limit) {
  // A timer already running is left alone. Were it restarted by each ping, regular pings could
  // keep postponing the moment when a silent socket is given up.
  if (!resumeToken_ || !socket_ || answerTimer_.active()) {
    return;
  }
  std::weak_ptr<RemoteSession> weak = weak_from_this();
  answerTimer_ = timers_.after(limit, [weak] {
    if (auto session = weak.lock()) {
      g_message("session %s: no answer from signalling", shortId(session->sessionId_).c_str());
      session->_abandonSocket();
    }
  });
}

void RemoteSession::_probeSocket() {
  if (!socket_) {
    return;
  }
  signal(typed("ping"));
  // Cancelled first so that the probe's own limit applies, not what remains of an earlier ping's
  // wait.
  answerTimer_.cancel();
  _expectAnswer(kProbeAnswerLimit);
}

void RemoteSession::_abandonSocket() {
  if (_over()) {
    return;
  }
  // The new generation makes late callbacks and queued messages of this socket stale before the
  // loss is handled.
  ++socketGeneration_;
  resumeTimer_.cancel();
  _dropSocket();
  _loseSignalling();
}

void RemoteSession::_loseSignalling() {
  if (_over()) {
    return;
  }
  // Resuming is left as it is, because an attempt is already under way and _resumeSocket() decides
  // what follows.
  if (signalling_ == SignallingState::Up) {
    signalling_ = SignallingState::Lost;
  }
  pingTimer_.cancel();
  _startReconnectClock();
  _scheduleSocketRetry();
  _notify();
}

void RemoteSession::_startReconnectClock() {
  // Signalling and media share one deadline, set by whichever is lost first. With 60 seconds of
  // grace, signalling lost at 0 s and media at 20 s, the session still ends at 60 s.
  if (!reconnectDeadline_) {
    _invalidateActions();
    reconnectDeadline_ = _now() + std::int64_t(graceSeconds_) * 1000;
  }
  if (graceTimer_.active()) {
    return;
  }
  std::weak_ptr<RemoteSession> weak = weak_from_this();
  graceTimer_ = timers_.after(Millis(std::int64_t(graceSeconds_) * 1000), [weak] {
    auto session = weak.lock();
    if (!session || session->_over()) {
      return;
    }
    g_message("session %s: grace period over", shortId(session->sessionId_).c_str());
    // Sent before the end is marked, since signal() drops messages afterwards. If signalling
    // itself is what was lost there may be no socket, and nothing is sent.
    session->signal(endInterrupted());
    session->_endFromService(std::string("interrupted"));
  });
}

void RemoteSession::_settleReconnect() {
  // Both connections must be back before the clock stops. Signalling that resumes while the media
  // is still down leaves the grace period running.
  if (reconnecting() || peerReconnecting()) {
    return;
  }
  reconnectDeadline_.reset();
  graceTimer_.cancel();
}

void RemoteSession::_scheduleSocketRetry() {
  // One retry at a time: a pending timer, a resume in progress or a socket that is up makes this a
  // no-op, so it can be called from several places.
  if (retryTimer_.active() || signalling_ != SignallingState::Lost || _over()) {
    return;
  }
  // The factor spreads attempts so that clients cut off together do not all return together. On
  // the first attempt a draw of 0 waits 400 ms and a draw of 0.5 waits 500 ms; from the sixth on,
  // a draw of 0.5 waits 15000 ms.
  const int base = kRetryDelaysMs[std::min<std::size_t>(retryAttempt_, kRetryDelaysMs.size() - 1)];
  const auto delay = static_cast<std::int64_t>(
      std::llround(base * (0.8 + 0.4 * random_.nextDouble())));
  ++retryAttempt_;
  std::weak_ptr<RemoteSession> weak = weak_from_this();
  retryTimer_ = timers_.after(Millis(delay), [weak] {
    if (auto session = weak.lock()) {
      quvo::async::spawn(session->_resumeSocket());
    }
  });
}

Task<void> RemoteSession::_resumeSocket() {
  auto self = shared_from_this();
  if (signalling_ != SignallingState::Lost || _over()) {
    co_return;
  }
  signalling_ = SignallingState::Resuming;
  json auth = typed("auth");
  auth["resume"] = resumeToken_ ? json(*resumeToken_) : json(nullptr);
  auth["sessionId"] = sessionId_ ? json(*sessionId_) : json(nullptr);
  if (hosting_) {
    auth["client"] = _clientReport();
  }
  bool opened = false;
  try {
    co_await _openSocket(std::move(auth));
    opened = true;
  } catch (const std::exception &e) {
    g_debug("session %s: resume attempt failed: %s", shortId(sessionId_).c_str(), e.what());
  }
  // An open socket is not yet a resumed session; that comes with "ready". The test for Resuming
  // matters because _signallingBack() or the end may have set Up already, and that must not be
  // undone.
  if (signalling_ == SignallingState::Resuming) {
    signalling_ = SignallingState::Lost;  // until the resumed socket says "ready"
  }
  if (!opened) {
    _scheduleSocketRetry();
  } else if (!_over()) {
    std::weak_ptr<RemoteSession> weak = weak_from_this();
    // If "ready" does not come in time, the socket is abandoned. That goes back through
    // _loseSignalling() and schedules the next attempt, while the grace period keeps running.
    resumeTimer_ = timers_.after(kResumeReadyLimit, [weak] {
      auto session = weak.lock();
      if (session && session->reconnecting()) {
        session->_abandonSocket();
      }
    });
  }
}

void RemoteSession::retryNow() {
  if (_over()) {
    return;
  }
  // A retry asked for by the user skips the remaining wait and starts the delays afresh. If
  // signalling seems up but the media is down, the socket is probed, because it may be dead
  // without having reported a close.
  if (signalling_ == SignallingState::Lost) {
    retryTimer_.cancel();
    retryAttempt_ = 0;
    quvo::async::spawn(_resumeSocket());
  } else if (!connected()) {
    _probeSocket();
  }
  iceRetryAttempt_ = 0;
  _recoverMedia();
}

// ---------------------------------------------------------------------------------------
// Request, approval and consent

void RemoteSession::_onRequest(const json &message) {
  // The phase check refuses a request after the approval. This also covers the time between the
  // host user's answer and the service's "approved".
  if (hosting_ && (approved() || localApproval())) {
    return;  // a repeated request changes nothing
  }
  requesterName_ = textOf(message, "name");
  peerVerified_ = isTrue(message, "verified");
  requesterWorkspace_ = textOf(message, "workspace");
  requesterEmailDomain_ = textOf(message, "emailDomain");
  if (hosting_) {
    // The agent feature already read "participant".
    _setStatus(kApprovalRequested);
    quvo::async::spawn(_loadRiskSignal());
  } else {
    peerName_ = requesterName_;
    _setStatus(kWaitingForTheirAnswer);
  }
}

void RemoteSession::_onApproved(const json &message) {
  // The service's word alone does not approve a session on the host; this user's own decision must
  // be there too. Anytime-access sessions have no verification_ and pass.
  if (hosting_ && verification_ && !localApproval()) {
    return;  // the host's own user has not decided yet
  }
  // An anytime-access grant approved the session before the service's first "approved".
  const bool first = approvalsSeen_++ == 0;
  if (decision_ == LocalDecision::ConsentAsked) {
    decision_ = LocalDecision::None;  // approved without this user's answer
  }
  if (auto peer = textOf(message, "peer")) {
    peerName_ = peer;
  }
  if (hosting_) {
    if (const json *verified = member(message, "verified");
        verified != nullptr && verified->is_boolean()) {
      peerVerified_ = verified->get<bool>();
      requesterWorkspace_ = textOf(message, "workspace");
      requesterEmailDomain_ = textOf(message, "emailDomain");
    }
  }
  if (const json *list = member(message, "iceServers"); list != nullptr && list->is_array()) {
    _useIceServers(*list);
  }
  if (_over()) {
    return;
  }
  _enterPhase(ProtocolPhase::Approved);
  if (first) {
    // A host that already captures a screen offers from here once capture lands.
    _setStatus(hosting_ ? kChooseScreen : kWaitingForHost);
  }
}

Task<void> RemoteSession::approve(bool allow, std::string agentMode, int fullMinutes) {
  auto self = shared_from_this();
  if (!hosting_ || approved() || _over()) {
    co_return;
  }
  // Recorded before the request is sent, because "approved" may arrive on the socket before the
  // HTTP answer does, and _onApproved() ignores it without a local approval.
  decision_ = allow ? LocalDecision::Approved : LocalDecision::None;
  json body = objectWith("approve", allow);
  // The agent feature sees the body before it is sent. The number it returns tells it, if the
  // request fails, which decision to take back.
  const int decision = agent_->decisionStarted(allow, agentMode, fullMinutes, body);
  std::exception_ptr failure;
  try {
    const std::string path = "/api/sessions/" + pathSegment(sessionId_.value_or("")) + "/decision";
    (void)co_await api_.request("POST", path, body);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    agent_->decisionFailed(decision);
    // If "approved" came through although the request reported a failure, the session is approved
    // and the decision stands.
    if (!approved()) {
      decision_ = LocalDecision::None;
    }
    std::rethrow_exception(failure);
  }
  // Cleared only after success. A failed request keeps the name, so the host's user can answer
  // again.
  requesterName_.reset();
  _notify();
}

void RemoteSession::respondConsent(bool allow) {
  // Either answer leaves ConsentAsked, so a second press does nothing.
  if (decision_ != LocalDecision::ConsentAsked) {
    return;
  }
  // Sent before the refusal below marks the end, after which signal() would drop it.
  signal(consentMessage(allow));
  if (allow) {
    decision_ = LocalDecision::Consented;
    _setStatus(kConnecting);
  } else {
    decision_ = LocalDecision::Declined;
    // The service learns the refusal from the message: no end request of our own.
    if (!_over()) {
      _markEnded(kDenied);
    }
    quvo::async::spawn(_cleanupReportingFailure());
  }
  _notify();
}

Task<void> RemoteSession::saveNote(std::string note) {
  auto self = shared_from_this();
  if (!sessionId_) {
    co_return;
  }
  const std::string path = "/api/sessions/" + pathSegment(*sessionId_) + "/note";
  const json body = objectWith("note", note);
  (void)co_await api_.request("PATCH", path, body);
}

Task<void> RemoteSession::report(std::string contact, std::string details, std::string reason) {
  auto self = shared_from_this();
  json body = json::object();
  // Someone without an account or session id is identified by the code they joined with; null is
  // sent if there is none.
  if (!api_.token() || !sessionId_) {
    body["code"] = joinCode_ ? json(*joinCode_) : json(nullptr);
  } else {
    body["sessionId"] = *sessionId_;
  }
  body["reason"] = reason;
  body["details"] = details;
  body["contact"] = contact;
  body["blockCode"] = false;
  (void)co_await api_.request("POST", "/api/abuse/reports", body);
}

Task<void> RemoteSession::blockPeer() {
  auto self = shared_from_this();
  json body = objectWith("kind", "technician");
  if (technicianName_) {
    body["code"] = joinCode_ ? json(*joinCode_) : json(nullptr);
  } else {
    // A claimed session names the technician by code. Otherwise the session id is used, and a host
    // blocks an unverified viewer as a guest.
    if (hosting_ && !peerVerified_) {
      body["kind"] = "guest";
    }
    body["sessionId"] = sessionId_ ? json(*sessionId_) : json(nullptr);
  }
  (void)co_await api_.request("POST", "/api/abuse/blocks", body);
}

// ---------------------------------------------------------------------------------------
// Peer connection: descriptions and candidates

quvo::webrtc::Configuration RemoteSession::_peerConfiguration() const {
  quvo::webrtc::Configuration configuration;
  configuration.iceServers = iceServersOf(iceServers_);
  return configuration;
}

void RemoteSession::_useIceServers(const json &list) {
  iceServers_ = list;
  // A live connection gets the new list at once, and one made later reads the stored copy. A
  // connection that will not take it keeps running with what it had.
  if (peerConnection_) {
    try {
      peerConnection_->setConfiguration(_peerConfiguration());
    } catch (const std::exception &e) {
      g_debug("session %s: ICE servers not applied: %s", shortId(sessionId_).c_str(), e.what());
    }
  }
}

Task<void> RemoteSession::_makePeer() {
  auto self = shared_from_this();
  if (peerConnection_ || _over()) {
    co_return;
  }
  // The session can end during either await below, so _over() is tested after each; otherwise a
  // connection could be created that the clean-up has already passed by.
  co_await NativeHost::ensureMediaEngine();
  if (_over()) {
    co_return;
  }
  quvo::webrtc::Configuration configuration = _peerConfiguration();
  quvo::webrtc::PeerPtr peer = co_await outside_.peerFactory(std::move(configuration));
  if (!peer) {
    co_return;
  }
  // Another caller may have made a connection while the factory ran. The first one stays and this
  // one is closed, so peerConnection_ is not replaced under code that uses it.
  if (_over() || peerConnection_) {
    peer->close();
    co_return;
  }
  peerConnection_ = peer;
  std::weak_ptr<RemoteSession> weak = weak_from_this();
  peer->setOnIceCandidate([weak](const quvo::webrtc::IceCandidate &candidate) {
    auto session = weak.lock();
    // In WebRTC an empty candidate marks the end of gathering; it is not passed on.
    if (session && !candidate.candidate.empty()) {
      session->signal(candidateMessage(candidate));
    }
  });
  peer->setOnConnectionState([weak](quvo::webrtc::PeerConnectionState state) {
    if (auto session = weak.lock()) {
      session->handleConnectionState(state);
    }
  });
  peer->setOnDataChannel([weak](quvo::webrtc::DataChannelPtr channel) {
    if (auto session = weak.lock()) {
      session->_incomingChannel(std::move(channel));
    }
  });
  peer->setOnTrack([weak](const quvo::webrtc::TrackEvent &event) {
    if (auto session = weak.lock()) {
      session->_onTrack(event);
    }
  });
  _startStatsTimer();
}

void RemoteSession::handleConnectionState(quvo::webrtc::PeerConnectionState state) {
  if (disposed_) {
    return;
  }
  // Features hear of each state change, even in phases where the session itself ignores it below.
  for (const auto &feature : extensions_) {
    feature->onConnectionState(state);
  }
  switch (phase_) {
    case ProtocolPhase::Ended:
      return;
    case ProtocolPhase::Preparing:
    case ProtocolPhase::Waiting:
      // No peer connection is made before the approval.
      g_debug("session %s: peer connection state before the approval ignored",
              shortId(sessionId_).c_str());
      return;
    case ProtocolPhase::Approved:
    case ProtocolPhase::Connected:
    case ProtocolPhase::Reconnecting:
      break;
  }
  using State = quvo::webrtc::PeerConnectionState;
  if (state == State::Connected) {
    // Read before _enterPhase() changes the phase; afterwards a first connection and a recovery
    // look the same.
    const bool reconnection = phase_ == ProtocolPhase::Reconnecting;
    iceRetryTimer_.cancel();
    iceRetryAttempt_ = 0;
    _enterPhase(ProtocolPhase::Connected);
    // Keeps the time of the first connection, so a reconnect does not restart the session's
    // duration.
    if (!connectedAt_) {
      connectedAt_ = _now();
    }
    _setStatus(kConnected);
    error_.reset();
    _settleReconnect();
    if (reconnection) {
      if (hosting_) {
        // Input that was in flight across the loss is stale: hold it back for a moment.
        inputPauseUntil_ = _now() + kReconnectInputPause.count();
      } else {
        // Keys or buttons held when the connection broke may still be down on the host, so the
        // viewer asks for their release.
        send(typed("input.release"));
      }
    }
    if (hosting_) {
      json media = typed("media");
      media["state"] = "connected";
      signal(media);
      // Runs beside this callback, which cannot await. The session is passed as a parameter
      // because parameters are copied into the coroutine frame, while the captures of a temporary
      // lambda would be gone after the first suspension.
      quvo::async::spawn([](std::shared_ptr<RemoteSession> self) -> Task<void> {
        try {
          co_await self->_applyQuality(self->effectiveQuality_);
        } catch (const std::exception &e) {
          g_debug("session %s: quality not applied: %s", shortId(self->sessionId_).c_str(),
                  e.what());
        }
      }(shared_from_this()));
    }
  } else if (state == State::Disconnected || state == State::Failed) {
    if (phase_ == ProtocolPhase::Reconnecting) {
      // Already healing: a failed state after a disconnected one changes nothing more.
      _announceTools();
      _notify();
      return;
    }
    // A feature may hold the loss back. The phase then stays as it is, and neither the reconnect
    // clock nor a retry starts.
    for (const auto &feature : extensions_) {
      if (feature->holdsConnectionLoss()) {
        g_debug("session %s: connection loss held by %s", shortId(sessionId_).c_str(),
                feature->name());
        _notify();
        return;
      }
    }
    _enterPhase(ProtocolPhase::Reconnecting);
    _setStatus(kReconnecting);
    _startReconnectClock();
    // Whatever broke the media may have broken signalling too, and an ICE restart needs
    // signalling, so the socket is tested now and not at the next ping.
    _probeSocket();
    _scheduleIceRetry();
    // With the viewer cut off, nothing would lift a key it was holding. If the release fails,
    // control is switched off and the failure shown, so input is not left half pressed under a
    // remote hand.
    if (hosting_ && control_) {
      _inputReleased();
      quvo::async::spawn([](std::shared_ptr<RemoteSession> self) -> Task<void> {
        std::exception_ptr failure;
        try {
          co_await NativeHost::releasePressed();
        } catch (...) {
          failure = std::current_exception();
        }
        if (failure) {
          co_await self->setControl(false);
          self->_fail(failure);
        }
      }(shared_from_this()));
    }
  } else {
    return;
  }
  _announceTools();
  _notify();
}

Task<void> RemoteSession::_onOffer(json message) {
  auto self = shared_from_this();
  if (textOf(message, "leg") == "media") {
    co_return;  // a phone host's separate media leg; this build takes only the main leg
  }
  // Only an approved viewer takes offers; the host is the side that makes them.
  if (hosting_ || !approved()) {
    co_return;
  }
  auto sdp = textOf(message, "sdp");
  if (!sdp) {
    co_return;
  }
  // The host must commit before its description is accepted, as a commitment made later would bind
  // it to nothing. The failure thrown here reaches _chainStep(), which ends the session.
  if (verification_) {
    if (!verification_->receivedCommitment()) {
      throw VerificationFailure("The other device did not start the security check.");
    }
    verification_->remoteDescription(*sdp);
  }
  (void)pin_.remote(*sdp);
  co_await _makePeer();
  if (_over() || !peerConnection_) {
    co_return;
  }
  // The clean-up can empty peerConnection_ during the awaits below, so this handle keeps the
  // object alive until the answer is done.
  quvo::webrtc::PeerPtr peer = peerConnection_;
  quvo::webrtc::SessionDescription offer{quvo::webrtc::SdpType::Offer, *sdp};
  co_await peer->setRemoteDescription(std::move(offer));
  // Set before the flush: from here _onIce() hands new candidates straight to the connection, and
  // the queue only has to be emptied once.
  remoteDescriptionSet_ = true;
  co_await _flushCandidates();
  for (const auto &feature : extensions_) {
    co_await feature->beforeAnswer(*peer);
  }
  quvo::webrtc::SessionDescription answer = co_await peer->createAnswer();
  co_await peer->setLocalDescription(answer);
  // The check covers both descriptions, so the answer is recorded as soon as it is final and
  // before _sendNonce() is called.
  if (verification_) {
    verification_->localDescription(answer.sdp);
  }
  (void)pin_.local(answer.sdp);
  json reply = typed("answer");
  reply["sdp"] = answer.sdp;
  // The host's offer number is returned with the answer, so the host can tell which offer it
  // belongs to.
  if (auto gen = integerOf(message, "gen")) {
    reply["gen"] = *gen;
  }
  signal(reply);
  _sendNonce();
  // An offer on a session that has connected before is a renegotiation and must not put the status
  // back to connecting.
  if (!_over() && !connectedAt_) {
    _setStatus(kConnecting);
  }
}

Task<void> RemoteSession::_onAnswer(json message) {
  auto self = shared_from_this();
  if (!hosting_ || !peerConnection_ || !awaitingAnswer_) {
    co_return;
  }
  // With offerGeneration_ at 3, an answer to offer 2 is ignored and the wait for the right one
  // goes on. An answer without a number is accepted.
  if (auto gen = integerOf(message, "gen"); gen && *gen != offerGeneration_) {
    co_return;  // the answer to an offer that was superseded
  }
  auto sdp = textOf(message, "sdp");
  if (!sdp) {
    co_return;
  }
  if (verification_) {
    verification_->remoteDescription(*sdp);
  }
  (void)pin_.remote(*sdp);
  // Cleared before the first await, so a duplicate answer finds nothing to answer and is ignored.
  awaitingAnswer_ = false;
  quvo::webrtc::SessionDescription answer{quvo::webrtc::SdpType::Answer, *sdp};
  quvo::webrtc::PeerPtr peer = peerConnection_;
  co_await peer->setRemoteDescription(std::move(answer));
  remoteDescriptionSet_ = true;
  co_await _flushCandidates();
  // A renegotiation asked for while this offer was open had to wait, since a connection handles
  // one offer at a time. It starts now, and the flag is cleared first so that a new request during
  // it is kept.
  if (renegotiationPending_) {
    renegotiationPending_ = false;
    co_await _renegotiate();
  }
}

void RemoteSession::_onIce(const json &message) {
  if (textOf(message, "leg") == "media") {
    return;
  }
  const json *body = member(message, "candidate");
  if (body == nullptr || !body->is_object()) {
    return;
  }
  quvo::webrtc::IceCandidate candidate;
  candidate.candidate = textOf(*body, "candidate").value_or("");
  candidate.sdpMid = textOf(*body, "sdpMid");
  if (auto index = integerOf(*body, "sdpMLineIndex")) {
    candidate.sdpMLineIndex = static_cast<int>(*index);
  }
  // A connection cannot use candidates before it has the remote description, so early ones wait
  // for _flushCandidates(). The queue is bounded; once it is full, further candidates are dropped.
  if (!remoteDescriptionSet_ || !peerConnection_) {
    if (pendingCandidates_.size() < kMaxPendingCandidates) {
      pendingCandidates_.push_back(std::move(candidate));
    }
    return;
  }
  // Not awaited, so a slow candidate does not hold up the messages queued behind it.
  quvo::async::spawn(_addCandidate(std::move(candidate)));
}

Task<void> RemoteSession::_addCandidate(quvo::webrtc::IceCandidate candidate) {
  auto self = shared_from_this();
  quvo::webrtc::PeerPtr peer = peerConnection_;
  if (!peer) {
    co_return;
  }
  try {
    co_await peer->addIceCandidate(std::move(candidate));
  } catch (...) {
    g_debug("ICE candidate not added: %s",
            quvo::async::failureText(std::current_exception()).c_str());
    // A candidate the connection cannot use is dropped.
  }
}

Task<void> RemoteSession::_flushCandidates() {
  auto self = shared_from_this();
  // The list is moved out first, because the member may be changed or cleared while a candidate is
  // being added.
  auto candidates = std::move(pendingCandidates_);
  pendingCandidates_.clear();
  for (auto &candidate : candidates) {
    // The end of the session can remove the connection between two candidates.
    if (!peerConnection_) {
      break;
    }
    try {
      co_await peerConnection_->addIceCandidate(std::move(candidate));
    } catch (...) {
      g_debug("ICE candidate not added: %s",
              quvo::async::failureText(std::current_exception()).c_str());
      // A candidate the connection cannot use is dropped.
    }
  }
}

// ---------------------------------------------------------------------------------------
// Security code

void RemoteSession::_onVerify(const json &message) {
  if (!verification_) {
    return;
  }
  // The commitment is handled before the nonce, so a message with both gives the check its
  // commitment first.
  if (auto commit = textOf(message, "commit")) {
    verification_->peerCommitment(*commit);
  }
  if (auto nonce = textOf(message, "nonce")) {
    verification_->peerNonce(*nonce);
    // The peer's nonce may be what ours was waiting for. takeNonce() decides, and returns nothing
    // while it is not yet due.
    _sendNonce();
  }
  if (!hosting_ && textOf(message, "result") == "confirmed") {
    for (const auto &feature : extensions_) {
      feature->onCodeConfirmed();
    }
    // The host now takes what it refused before its user confirmed the code: announce
    // again, or the host would never learn this side's capabilities.
    _announceTools();
  }
}

void RemoteSession::_sendNonce() {
  if (!verification_) {
    return;
  }
  if (auto nonce = verification_->takeNonce()) {
    signal(verifyMessage("nonce", *nonce));
  }
}

void RemoteSession::_repeatVerification() {
  if (!verification_) {
    return;
  }
  // The peer may have missed these while its socket or ours was down. The commitment is repeated
  // only once a connection exists, and the nonce only if it was already sent, so repeating reveals
  // nothing early.
  if (hosting_ && peerConnection_) {
    signal(verifyMessage("commit", verification_->commitment()));
  }
  if (verification_->nonceSent()) {
    signal(verifyMessage("nonce", verification_->nonce()));
  }
}

Task<void> RemoteSession::confirmSharePeer() {
  auto self = shared_from_this();
  // A second confirmation, or one from the viewer or without a check, does nothing. One that comes
  // too early throws instead, so the user learns that the code is not ready.
  if (!hosting_ || !verification_ || verification_->confirmed()) {
    co_return;
  }
  if (!approved() || !ready() || _over() || !verification_->code()) {
    throw StateError("The security check has not finished yet.");
  }
  // Confirmed before the capture is published and before any feature is told, so code that asks
  // the check from here on finds it passed.
  verification_->setConfirmed();
  json confirmed = typed("verify");
  confirmed["result"] = "confirmed";
  signal(confirmed);
  for (const auto &feature : extensions_) {
    feature->onCodeConfirmed();
  }
  // A capture chosen before the confirmation is published now. If that fails the session is ended,
  // and the caller gets the publishing error even when the end fails as well.
  if (captureStream_) {
    std::exception_ptr failure;
    try {
      co_await _publishCapture(captureStream_);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      try {
        co_await end();
      } catch (...) {
        g_debug("end after a failed publication: %s",
                quvo::async::failureText(std::current_exception()).c_str());
      }
      std::rethrow_exception(failure);
    }
  }
  _announceTools();
  _notify();
}

Task<void> RemoteSession::reportCodeMismatch() {
  auto self = shared_from_this();
  std::string message = "The security codes did not match.";
  co_await _verificationFailed(std::move(message));
}

Task<void> RemoteSession::_verificationFailed(std::string message) {
  auto self = shared_from_this();
  if (_over()) {
    co_return;
  }
  g_message("session %s: security check failed", shortId(sessionId_).c_str());
  // Read before anything is sent or ended: _markEnded() sets the signalling state back to Up, so a
  // later look would not show that the socket was lost.
  const bool signallingUp = socket_ && !reconnecting();
  json mismatch = typed("verify");
  mismatch["result"] = "mismatch";
  signal(mismatch);
  signal(typed("end"));
  // With signalling down the messages above did not arrive, so the server is told over HTTP
  // instead.
  if (!signallingUp) {
    quvo::async::spawn(_requestSessionEnd());
  }
  // The reason is stored before _markEnded() notifies, so listeners see the ended status together
  // with its cause.
  error_ = message;
  codeMismatch_ = true;
  _markEnded(kEnded);
  co_await _cleanup();
}

// ---------------------------------------------------------------------------------------
// The end

Task<void> RemoteSession::end() {
  // The first caller starts _end() and later ones wait for the same run. The lambda holds the
  // session alive until the body has started.
  return endStep_.run([self = shared_from_this()] { return self->_end(); });
}

Task<void> RemoteSession::_end() {
  auto self = shared_from_this();
  if (!_over()) {
    // The end goes out three ways, as any of them may be down: the signalling message, an HTTP
    // request and a message to the peer. The first must precede _markEnded(), because signal() is
    // silent afterwards.
    signal(typed("end"));
    quvo::async::spawn(_requestSessionEnd());
    // The peer end starts now, while the session still counts as connected.
    Completer<void> peerEnd;
    quvo::async::spawn([](std::shared_ptr<RemoteSession> session,
                          Completer<void> done) -> Task<void> {
      co_await session->_sendPeerEnd();
      done.complete();
    }(self, peerEnd));
    _markEnded(kEnded);
    // Gives the peer's message a limited time to leave before the clean-up closes the channel. A
    // peer that is gone cannot delay the end beyond the limit.
    auto waitPeerEnd = [](Completer<void> done) -> Task<void> { co_await done; };
    auto peerEndSent = waitPeerEnd(peerEnd);
    (void)co_await quvo::async::waitAtMost(timers_, kPeerEndLimit, std::move(peerEndSent));
  }
  // Also reached when the session was already over, for example ended by the service. The caller
  // then waits for the clean-up that is running or has run.
  co_await _cleanup();
}

Task<void> RemoteSession::_requestSessionEnd() {
  auto self = shared_from_this();
  if (!sessionId_) {
    co_return;
  }
  // The resume token is preferred, then the ticket; with neither, the body is empty and the
  // account's own sign-in has to do. With none of the three the request is not made.
  if (!resumeToken_ && !ticket_ && !api_.token()) {
    co_return;
  }
  json body = json::object();
  if (resumeToken_) {
    body["resume"] = *resumeToken_;
  } else if (ticket_) {
    body["ticket"] = *ticket_;
  }
  try {
    const std::string path = "/api/sessions/" + pathSegment(*sessionId_) + "/end";
    (void)co_await api_.request("POST", path, body);
  } catch (const std::exception &e) {
    g_debug("session %s: end request failed: %s", shortId(sessionId_).c_str(), e.what());
  }
}

Task<void> RemoteSession::_sendPeerEnd() {
  auto self = shared_from_this();
  // The channel is copied below because the clean-up may let go of the member while the send is
  // awaited.
  if (!_canExchangeSessionEnd() || !dataChannel_) {
    co_return;
  }
  quvo::webrtc::DataChannelPtr channel = dataChannel_;
  try {
    // Straight on the channel: the peer must learn of the end even where the message gates
    // would hold other traffic back.
    if (channel->sendText(typed("session.end").dump())) {
      auto sent = channel->sent();
      (void)co_await quvo::async::waitAtMost(timers_, kPeerEndLimit, std::move(sent));
    }
  } catch (const std::exception &e) {
    g_debug("session %s: session.end not sent: %s", shortId(sessionId_).c_str(), e.what());
  }
}

// A host with a security check takes part only after its user confirmed the code. The viewer, and
// a host session without a check, need just an open channel and an approval.
bool RemoteSession::_canExchangeSessionEnd() const {
  return ready() && approved() &&
         (!hosting_ || !verification_ || verification_->confirmed());
}

void RemoteSession::_peerSessionEnd() {
  if (!_canExchangeSessionEnd() || _over()) {
    return;
  }
  // The service is told before _endFromService() marks the session over. The HTTP request covers
  // the case where signalling is down.
  signal(typed("end"));
  quvo::async::spawn(_requestSessionEnd());
  _endFromService(std::nullopt);
}

// Callers first make sure the session has not ended, since this writes status_ without the guard
// in _setStatus(). It only records the end; freeing resources is left to _cleanup().
void RemoteSession::_markEnded(const std::string &status) {
  // A start still waiting for readiness wakes with false instead of running into its time limit.
  if (setupWaiter_ && !setupWaiter_->done()) {
    setupWaiter_->complete(false);
  }
  previewTimer_.cancel();
  g_message("session %s: status %s -> %s", shortId(sessionId_).c_str(), status_.c_str(),
            status.c_str());
  status_ = status;
  _enterPhase(ProtocolPhase::Ended);
  _invalidateActions();
  ++controlGeneration_;
  desiredControl_ = false;
  // Control is withdrawn at once and does not wait for the clean-up, which has several awaits to
  // get through.
  _storeControl(false);
  signalling_ = SignallingState::Up;
  reconnectDeadline_.reset();
  _notify();
}

void RemoteSession::_endFromService(std::optional<std::string> reason) {
  if (_over()) {
    return;
  }
  // An unknown or absent reason gives the plain ended status; "expired" gives kExpired, for
  // example.
  std::string status = kEnded;
  if (reason == "denied") {
    status = kDenied;
  } else if (reason == "expired") {
    status = kExpired;
  } else if (reason == "interrupted") {
    status = kInterrupted;
  }
  _markEnded(status);
  quvo::async::spawn(_cleanupReportingFailure());
}

Task<void> RemoteSession::_cleanupReportingFailure() {
  auto self = shared_from_this();
  try {
    co_await _cleanup();
  } catch (...) {
    _fail(std::current_exception());
  }
}

Task<void> RemoteSession::_endReportingFailure() {
  auto self = shared_from_this();
  try {
    co_await end();
  } catch (...) {
    _fail(std::current_exception());
  }
}

// Several paths can ask for this at once, such as a service end and a user pressing end. They
// share one run and get the same outcome.
Task<void> RemoteSession::_cleanup() {
  return cleanupStep_.run([self = shared_from_this()] { return self->_cleanupResources(); });
}

Task<void> RemoteSession::_cleanupResources() {
  auto self = shared_from_this();
  // Every step runs even when an earlier one failed, so nothing stays open after the end;
  // the first failure is the clean-up's outcome.
  std::exception_ptr firstFailure;
  auto keep = [&firstFailure](std::exception_ptr failure) {
    if (!firstFailure) {
      firstFailure = failure;
    }
  };

  previewTimer_.cancel();
  ++controlGeneration_;
  // On a host, input still held down by the viewer is let go first, before the slower steps below.
  if (hosting_ && mediaEngineReady_) {
    try {
      co_await NativeHost::release();
    } catch (...) {
      keep(std::current_exception());
    }
  }
  desiredControl_ = false;
  _invalidateActions();
  // Features close while the data channel and peer connection still exist, so they can finish what
  // they have on them.
  co_await _closeExtensions(firstFailure);

  callNoAnswerTimer_.cancel();
  callPhase_ = CallPhase::Idle;
  if (microphone_) {
    microphone_->stop();
    microphone_.reset();
  }

  // A socket still being opened is cancelled, and if it opens all the same the generation check in
  // _openSocket() closes it.
  ++socketGeneration_;
  openings_.cancel();
  // Stopped before the remaining awaits, so no retry, ping or grace timer can act on a session
  // that is being taken apart.
  retryTimer_.cancel();
  graceTimer_.cancel();
  answerTimer_.cancel();
  resumeTimer_.cancel();
  pingTimer_.cancel();
  statsTimer_.cancel();
  shareWatchTimer_.cancel();
  peerFrameTimer_.cancel();
  reconnectDeadline_.reset();
  signalling_ = SignallingState::Up;

  displaySwitchWarningTimer_.cancel();
  displaySwitching_ = false;
  peerDisplayNames_.clear();
  selectedDisplay_.reset();
  peerDisplayCount_ = 0;
  displayRequestPending_ = false;
  displayRequestSent_ = false;

  iceRetryTimer_.cancel();
  displays_.clear();
  ++displayRevision_;

  if (mediaEngineReady_) {
    try {
      co_await NativeHost::release();
    } catch (...) {
      keep(std::current_exception());
    }
  }
  if (captureStream_) {
    // The tracks stop before the native capture does, and both before the connection closes.
    captureStream_->stop();
    captureStream_.reset();
  }
  if (mediaEngineReady_) {
    try {
      co_await NativeHost::stopCapture();
    } catch (...) {
      keep(std::current_exception());
    }
  }
  if (dataChannel_) {
    // Moved into a local before closing, so a callback that runs during close() finds the member
    // already empty.
    auto channel = std::move(dataChannel_);
    channel->close();
  }
  if (peerConnection_) {
    auto peer = std::move(peerConnection_);
    peer->close();
  }
  pendingCandidates_.clear();
  receivedAudio_.clear();
  if (rendererReady_ && renderer_) {
    // The renderer lives as long as the session, so it has to let go of the remote video here.
    renderer_->setSource(nullptr);
  }
  _dropSocket();
  // OnceStep hands this failure to everyone who waited for the clean-up.
  if (firstFailure) {
    std::rethrow_exception(firstFailure);
  }
}

// One feature's failure does not stop the others from closing. Only the first is stored, and one
// from an earlier step is not overwritten.
Task<void> RemoteSession::_closeExtensions(std::exception_ptr &firstFailure) {
  for (const auto &feature : extensions_) {
    try {
      co_await feature->close();
    } catch (...) {
      g_debug("session %s: %s did not close cleanly", shortId(sessionId_).c_str(),
              feature->name());
      if (!firstFailure) {
        firstFailure = std::current_exception();
      }
    }
  }
}

// Gives null for a preview, an ended session or a missing connection, so callers must test the
// result. As negotiated is false, WebRTC announces the channel to the peer, which gets it through
// its own data-channel callback.
quvo::webrtc::DataChannelPtr RemoteSession::_openExtensionChannel(const std::string &label) {
  if (preview_ || _over() || !peerConnection_) {
    return nullptr;
  }
  quvo::webrtc::DataChannelInit init;
  init.ordered = true;
  init.protocol = "sctp";
  init.negotiated = false;
  init.id = -1;
  return peerConnection_->createDataChannel(label, init);
}

void RemoteSession::dispose() {
  if (disposed_) {
    return;
  }
  // Set before the end starts, so _notify() stays quiet during it and a second dispose() returns
  // at once.
  disposed_ = true;
  // dispose() returns without waiting. The session pointer passed to the coroutine keeps the
  // object alive until the end and its clean-up are through.
  quvo::async::spawn([](std::shared_ptr<RemoteSession> session) -> Task<void> {
    try {
      co_await session->end();
    } catch (const std::exception &e) {
      g_debug("session %s: end after dispose: %s", shortId(session->sessionId_).c_str(),
              e.what());
    }
    if (session->rendererReady_) {
      session->renderer_->setSource(nullptr);
      session->rendererReady_ = false;
    }
  }(shared_from_this()));
  ChangeNotifier::dispose();
}

}  // namespace quvo::app
