/*
 * Runs the live sessions between a host and a viewer: it lets sockets in, passes their negotiation
 * messages on and ends the session. A side first joins with a single-use ticket and may get a
 * resume token, which authenticate accepts after a dropped connection. Once bound, a socket's text
 * goes through onText and its closing through onClosed, and both look the session up again by id.
 * relay passes nothing on until approve has run. Timers and handlers refer to this hub, so they
 * are cancelled before a session or the hub goes; endSession is where a session is removed.
 */
#include "server/signalling_hub.hpp"

#include "server/ice_servers.hpp"

#include "server/audit_log.hpp"
#include "server/clock.hpp"
#include "server/crypto.hpp"
#include "server/database.hpp"
#include "server/rate_limiter.hpp"
#include "server/server_context.hpp"
#include "server/server_options.hpp"
#include "server/ws_peer.hpp"

#include <glib.h>

namespace quvo::server {
namespace {

constexpr int kNormalClosure = 1000;
constexpr int kAuthFailed = 4001;
constexpr int kForbidden = 4403;
constexpr int kPolicyViolation = 1008;
constexpr const char *kSessionEnded = "Session ended";
// How long a shared code waits for its host's first "auth" (the host ticket's lifetime).
constexpr unsigned kHostArrivalMs = 5 * 60 * 1000;
// The window of a socket's message budget (--signal-rate): a client's own traffic (pings, a
// negotiation's candidates, the security check) stays far below the default 200.
constexpr std::int64_t kMessageWindowMs = 10'000;
// Control changes of one session written to the store and the audit log per minute.
constexpr int kControlWritesPerMinute = 10;
// Message types kept for the test log of one session, at most.
constexpr size_t kMaxLogEntries = 10'000;
// An agent's lease lives 30 s and is renewed every 10 s while the host allows control.
constexpr std::int64_t kLeaseMs = 30'000;
// With a lease sent at 0 s, renewals follow at 10 s and 20 s, so two of them can be lost before
// the first lease runs out at 30 s.
constexpr unsigned kLeaseRenewMs = 10'000;

// Runs `fn` once after `ms`; the closure is freed whether or not it ran.
unsigned addTimer(unsigned ms, std::function<void()> fn) {
  // GLib calls the last function when the source is removed, so the closure is freed after it ran
  // and also on g_source_remove. A callback must zero the id its owner stored before it calls code
  // that may remove that timer.
  auto *closure = new std::function<void()>(std::move(fn));
  return g_timeout_add_full(
      G_PRIORITY_DEFAULT, ms,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()> *>(data))();
        return G_SOURCE_REMOVE;
      },
      closure, [](gpointer data) { delete static_cast<std::function<void()> *>(data); });
}

std::string textOf(const nlohmann::json &object, const char *key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void refuseAuth(WsPeer &peer, const char *code, const char *error) {
  peer.send({{"type", "error"}, {"code", code}, {"error", error}});
  peer.close(kAuthFailed, "Authentication failed");
}

}  // namespace

SignallingHub::SignallingHub(ServerContext &ctx) : _ctx(ctx), _store(ctx.db) {}

// Ends no session and writes nothing, unlike closeAll. It removes the timers, whose closures hold
// this hub, and detaches the peers, which are shared and may outlive it.
SignallingHub::~SignallingHub() {
  for (auto &[id, live] : _sessions) {
    cancelGrace(live.host);
    cancelGrace(live.viewer);
    if (live.expiryTimer) g_source_remove(live.expiryTimer);
    if (live.controlWriteTimer) g_source_remove(live.controlWriteTimer);
    stopAgentTimers(live);
    for (auto *side : {&live.host, &live.viewer}) {
      if (side->peer) side->peer->setHandlers(nullptr, nullptr);
    }
  }
}

// Registers a session without any socket; the sides come later through authenticate. In a support
// session the opener is the viewer, in the other kinds the host.
void SignallingHub::openSession(const NewSession &session, const Participant &opener) {
  Live live;
  live.info = session;
  live.graceSeconds = _ctx.options.graceSeconds;
  live.control = session.control;
  live.auditedControl = session.control;
  if (session.kind == "support") {
    live.viewer.who = opener;
  } else {
    live.host.who = opener;
  }
  if (session.kind == "code") {
    // A host that never comes for its ticket would keep the device's code alive for good.
    const std::string id = session.id;
    live.expiryTimer = addTimer(kHostArrivalMs, [this, id] {
      auto it = _sessions.find(id);
      if (it == _sessions.end()) return;
      it->second.expiryTimer = 0;
      // A host that cannot resume has an empty hash too, so its socket is checked as well before
      // the host counts as never arrived.
      if (it->second.host.resumeHash.empty() && !it->second.host.peer) endSession(id, "interrupted");
    });
  } else if (session.expiresMs > 0) {
    // An expiry already past gives 0 and fires at the next turn of the main loop; a small negative
    // delay cast to unsigned would wait for weeks.
    const auto delay = std::max<std::int64_t>(0, session.expiresMs - _ctx.clock.nowMs());
    const std::string id = session.id;
    live.expiryTimer = addTimer(static_cast<unsigned>(delay), [this, id] {
      auto it = _sessions.find(id);
      if (it == _sessions.end()) return;
      it->second.expiryTimer = 0;
      if (!it->second.claimed) endSession(id, "expired");
    });
  }
  auto [it, added] = _sessions.emplace(session.id, std::move(live));
  if (added) persist(it->second);
}

// Only the hash is kept, so the ticket itself is known from the return value alone. Issuing one
// does not cancel earlier tickets; with ttlMs 60,000 it is valid for one minute from now.
std::string SignallingHub::issueTicket(const std::string &sessionId, Side side, std::int64_t ttlMs) {
  const std::string ticket = crypto::randomToken();
  _tickets[crypto::sha256Hex(ticket)] = Ticket{sessionId, side, _ctx.clock.nowMs() + ttlMs, false};
  return ticket;
}

void SignallingHub::setParticipant(const std::string &sessionId, Side side, const Participant &who) {
  auto it = _sessions.find(sessionId);
  if (it != _sessions.end()) {
    sideOf(it->second, side).who = who;
    persist(it->second);
  }
}

void SignallingHub::setAgent(const std::string &sessionId, const AgentSide &agent) {
  auto it = _sessions.find(sessionId);
  if (it != _sessions.end()) {
    it->second.agent = agent;
    // An agent starts supervised whatever mode it requested; only decide raises it to full.
    it->second.agentMode = "supervised";
    it->second.agentModeExpires = 0;
    persist(it->second);
  }
}

void SignallingHub::markClaimed(const std::string &sessionId) {
  auto it = _sessions.find(sessionId);
  if (it != _sessions.end()) {
    it->second.claimed = true;
    persist(it->second);
  }
}

std::optional<SignallingHub::SessionView> SignallingHub::find(const std::string &sessionId) const {
  auto it = _sessions.find(sessionId);
  if (it == _sessions.end()) return std::nullopt;
  const Live &live = it->second;
  SessionView view;
  view.id = live.info.id;
  view.workspaceId = live.info.workspaceId;
  view.kind = live.info.kind;
  view.ownerId = live.info.ownerId;
  view.hostDeviceId = live.info.hostDeviceId;
  view.passcodeHash = live.info.passcodeHash;
  view.hostOnline = live.host.peer != nullptr;
  view.hostAway = live.host.graceTimer != 0;
  view.viewerOnline = live.viewer.peer != nullptr;
  view.viewerAway = live.viewer.graceTimer != 0;
  view.requestPending = live.requestPending;
  view.claimed = live.claimed;
  view.expiresMs = live.info.expiresMs;
  view.hostAgent = live.hostAgent;
  if (live.host.who) {
    view.hostUserId = live.host.who->userId;
    view.hostAddress = live.host.who->address;
  }
  if (live.viewer.who) {
    view.viewerUserId = live.viewer.who->userId;
    view.viewerAddress = live.viewer.who->address;
  }
  // A viewer ticket that was handed out but not used yet marks the place as taken, which closes
  // the gap between issuing it and its holder's arrival. A used or expired ticket does not count.
  bool ticketOutstanding = false;
  const auto now = _ctx.clock.nowMs();
  for (const auto &[hash, ticket] : _tickets) {
    if (ticket.sessionId == sessionId && ticket.side == Side::Viewer && !ticket.used && ticket.expiresMs > now) {
      ticketOutstanding = true;
    }
  }
  view.viewerBusy = live.viewer.peer || live.viewer.graceTimer || live.requestPending || live.approved ||
                    ticketOutstanding;
  return view;
}

std::optional<SignallingHub::SessionView> SignallingHub::findByCode(const std::string &kind,
                                                                    const std::string &code) const {
  for (const auto &[id, live] : _sessions) {
    if (live.info.kind == kind && live.info.code == code) return find(id);
  }
  return std::nullopt;
}

std::optional<std::string> SignallingHub::liveSessionOfDevice(const std::string &deviceId) const {
  for (const auto &[id, live] : _sessions) {
    if (live.info.kind == "code" && live.info.hostDeviceId == deviceId) return id;
  }
  return std::nullopt;
}

std::optional<std::string> SignallingHub::liveSupportOfUser(const std::string &userId) const {
  for (const auto &[id, live] : _sessions) {
    if (live.info.kind == "support" && live.info.ownerId == userId) return id;
  }
  return std::nullopt;
}

std::optional<std::string> SignallingHub::sessionOfTicket(const std::string &ticket) const {
  auto it = _tickets.find(crypto::sha256Hex(ticket));
  if (it == _tickets.end() || !_sessions.count(it->second.sessionId)) return std::nullopt;
  // The expiry matters only until first use: a used ticket still leads to its session, however
  // old, as long as that session lives.
  if (!it->second.used && it->second.expiresMs <= _ctx.clock.nowMs()) return std::nullopt;
  return it->second.sessionId;
}

// Tells which side a request comes from, by resume token or by ticket, without using the ticket
// up. The resume tokens are tried first; a ticket counts even after it was used, so a side without
// a resume token can still be recognised.
std::optional<SignallingHub::Side> SignallingHub::sideOfCredential(const std::string &sessionId,
                                                                   const std::string &credential) const {
  auto it = _sessions.find(sessionId);
  if (it == _sessions.end() || credential.empty()) return std::nullopt;
  const auto hash = crypto::sha256Hex(credential);
  if (!it->second.host.resumeHash.empty() && crypto::constantTimeEqual(hash, it->second.host.resumeHash)) {
    return Side::Host;
  }
  if (!it->second.viewer.resumeHash.empty() && crypto::constantTimeEqual(hash, it->second.viewer.resumeHash)) {
    return Side::Viewer;
  }
  auto ticket = _tickets.find(hash);
  if (ticket != _tickets.end() && ticket->second.sessionId == sessionId) return ticket->second.side;
  return std::nullopt;
}

// Binds a socket in one of two ways: "resume" puts a returning side back in its place, a ticket
// takes a place for the first time. A refusal leaves both sides as they were.
void SignallingHub::authenticate(const std::shared_ptr<WsPeer> &peer, const nlohmann::json &auth) {
  if (auth.contains("resume")) {
    const std::string token = textOf(auth, "resume");
    const std::string sessionId = textOf(auth, "sessionId");
    auto it = _sessions.find(sessionId);
    std::optional<Side> side;
    if (it != _sessions.end() && !token.empty()) {
      const auto hash = crypto::sha256Hex(token);
      if (!it->second.host.resumeHash.empty() && crypto::constantTimeEqual(hash, it->second.host.resumeHash)) {
        side = Side::Host;
      } else if (!it->second.viewer.resumeHash.empty() &&
                 crypto::constantTimeEqual(hash, it->second.viewer.resumeHash)) {
        side = Side::Viewer;
      }
    }
    if (!side) {
      refuseAuth(*peer, "resume_refused", "This session cannot be resumed.");
      return;
    }
    Live &live = it->second;
    SideState &state = sideOf(live, *side);
    if (state.peer) {
      // The client gave up on a socket this server still thinks is open.
      auto old = std::move(state.peer);
      // The handlers go first, so the closing of the old socket cannot be taken for this side
      // leaving.
      old->setHandlers(nullptr, nullptr);
      old->close(kNormalClosure, "Replaced");
    }
    cancelGrace(state);
    bind(live, *side, peer);
    persist(live);
    nlohmann::json ready = {{"type", "ready"},
                            {"graceSeconds", live.graceSeconds},
                            {"resumed", true},
                            {"control", live.control},
                            {"approved", live.approved},
                            {"iceServers", iceServersFor(_ctx.options, _ctx.clock.nowMs(), live.info.id)}};
    // The same token is handed back: resuming does not replace it, so it serves for the next drop
    // too.
    if (state.resumable) ready["resume"] = token;
    sendToSide(live, *side, ready);
    sendToSide(live, other(*side), {{"type", "peer"}, {"state", "back"}});
    // A request sent while the deciding side was away was dropped by sendToSide, so it is sent
    // again on return. The host is asked about a shared code, the viewer about a support code.
    if (*side == Side::Host && live.info.kind == "code" && live.requestPending && !live.approved) sendRequest(live);
    if (*side == Side::Viewer && live.info.kind == "support" && live.requestPending && !live.approved) {
      sendRequest(live);
    }
    return;
  }

  const std::string ticketText = textOf(auth, "ticket");
  auto ticketIt = ticketText.empty() ? _tickets.end() : _tickets.find(crypto::sha256Hex(ticketText));
  if (ticketIt == _tickets.end() || ticketIt->second.used || ticketIt->second.expiresMs <= _ctx.clock.nowMs() ||
      !_sessions.count(ticketIt->second.sessionId)) {
    refuseAuth(*peer, "ticket_invalid", "Session not found.");
    return;
  }
  ticketIt->second.used = true;
  const Side side = ticketIt->second.side;
  Live &live = _sessions.at(ticketIt->second.sessionId);
  SideState &state = sideOf(live, side);
  // A taken side, or one in its grace period, can be reached only with its resume token. If an
  // asker polled twice and holds two tickets, the first joins and the second is refused here.
  if (state.peer || state.graceTimer) {
    refuseAuth(*peer, "ticket_invalid", "Session not found.");
    return;
  }
  // Resuming is the default: only an explicit boolean false turns it off, while a missing field or
  // the text "false" leaves it on.
  state.resumable = !(auth.contains("resumable") && auth["resumable"].is_boolean() && !auth["resumable"].get<bool>());
  const std::string resume = crypto::randomToken();
  state.resumeHash = state.resumable ? crypto::sha256Hex(resume) : std::string();
  // Only the host's client details are read. hostAgent becomes true when the list holds exactly
  // this entry; a value that is not an array leaves it false.
  if (side == Side::Host && auth.contains("client") && auth["client"].is_object()) {
    const auto &agents = auth["client"].value("agent", nlohmann::json::array());
    live.hostAgent = agents.is_array() && std::find(agents.begin(), agents.end(), "quvo-agent/1") != agents.end();
  }
  bind(live, side, peer);
  persist(live);
  nlohmann::json ready = {
      {"type", "ready"}, {"graceSeconds", live.graceSeconds}, {"resumed", false}, {"control", live.control}};
  if (state.resumable) ready["resume"] = resume;
  sendToSide(live, side, ready);

  // An answered ask or a granted anytime request was decided before either side came: the
  // session is approved as soon as both are here.
  const bool decidedBefore = live.info.kind == "ask" || live.info.kind == "anytime";
  // The first side to arrive fails this test, as the other has no socket yet; the second one's
  // arrival approves.
  if (decidedBefore && !live.approved && live.host.peer && live.viewer.peer) {
    approve(live);
    return;
  }

  // The requester's arrival is what asks the other side for a decision: the viewer joining a
  // shared code, or the customer claiming a technician's support code.
  const bool requesterArrived = (live.info.kind == "code" && side == Side::Viewer) ||
                                (live.info.kind == "support" && side == Side::Host);
  if (requesterArrived && !live.approved) {
    live.requestPending = true;
    setStatus(live, "pending");
    const auto &requester = sideOf(live, side).who;
    if (requester) {
      _ctx.db.run("UPDATE sessions SET peer_name = ?1 WHERE id = ?2", requester->name, live.info.id);
      if (side == Side::Viewer && requester->userId) {
        _ctx.db.run("UPDATE sessions SET viewer_user = ?1 WHERE id = ?2", *requester->userId, live.info.id);
      }
    }
    _ctx.audit.record(live.info.workspaceId, "session.requested", requester && requester->userId ? *requester->userId : "");
    sendRequest(live);
  }
}

// The handlers keep the session id and the side, not a Live reference, because the session may be
// gone when the socket speaks or closes.
void SignallingHub::bind(Live &live, Side side, const std::shared_ptr<WsPeer> &peer) {
  const std::string sessionId = live.info.id;
  sideOf(live, side).peer = peer;
  peer->setHandlers([this, sessionId, side](WsPeer &p, std::string_view text) { onText(sessionId, side, p, text); },
                    [this, sessionId, side](WsPeer &p) { onClosed(sessionId, side, p); });
}

void SignallingHub::sendRequest(Live &live) {
  const Side requester = live.info.kind == "support" ? Side::Host : Side::Viewer;
  nlohmann::json request = aboutSide(live, requester);
  request["type"] = "request";
  request["name"] = request["peer"];
  request.erase("peer");
  if (live.agent) request["participant"] = agentParticipant(live, false);
  sendToSide(live, other(requester), request);
}

// What one side may learn of the other: name, verified flag, workspace and email domain. User id
// and address are left out.
nlohmann::json SignallingHub::aboutSide(const Live &live, Side side) const {
  const auto &who = side == Side::Host ? live.host.who : live.viewer.who;
  nlohmann::json out = {{"peer", who ? who->name : std::string()}, {"verified", who && who->verified}};
  if (who && who->workspaceName) out["workspace"] = *who->workspaceName;
  if (who && who->emailDomain) out["emailDomain"] = *who->emailDomain;
  return out;
}

// Answers the pending request once: either way the flag is cleared, so a second decision gets
// NoRequest. fullMinutes counts only for an agent and only when above 0.
SignallingHub::DecisionOutcome SignallingHub::decide(const std::string &sessionId, bool approveIt, int fullMinutes) {
  auto it = _sessions.find(sessionId);
  if (it == _sessions.end() || !it->second.requestPending) return DecisionOutcome::NoRequest;
  Live &live = it->second;
  if (approveIt) {
    if (live.agent && fullMinutes > 0) {
      // Set before approve, which persists the session and sends the mode to the host with the
      // agent's details.
      live.agentMode = "full";
      // 15 minutes become 900,000 ms. The 64-bit product matters for large values: 40,000 minutes
      // are 2,400,000,000 ms, more than a 32-bit int holds.
      live.agentModeExpires = _ctx.clock.nowMs() + std::int64_t(fullMinutes) * 60'000;
      armAgentMode(live);
    }
    approve(live);
    if (live.agent && live.agentMode == "full") sendAgentMode(live);
    return DecisionOutcome::Done;
  }
  stopAgentTimers(live);
  live.agent.reset();
  // A decline turns the requester away; the host keeps its code and waits for the next one.
  live.requestPending = false;
  // The socket is taken out and the grace timer cancelled before the side is reset; otherwise the
  // viewer could not be told, and a forgotten timer would later end the waiting session.
  auto viewer = std::move(live.viewer.peer);
  cancelGrace(live.viewer);
  live.viewer = SideState{};
  revokeTickets(sessionId, Side::Viewer);
  setStatus(live, "waiting");
  persist(live);
  _ctx.audit.record(live.info.workspaceId, "session.denied", live.info.ownerId);
  if (viewer) {
    viewer->setHandlers(nullptr, nullptr);
    record(live, "out", Side::Viewer, "ended");
    viewer->send({{"type", "ended"}, {"reason", "denied"}});
    viewer->close(kNormalClosure, kSessionEnded);
  }
  return DecisionOutcome::Done;
}

// Runs after a decision, or when both sides of a session decided beforehand are present. The flag
// is set before the messages go out because relay lets nothing through without it.
void SignallingHub::approve(Live &live) {
  live.requestPending = false;
  live.approved = true;
  setStatus(live, "approved");
  persist(live);
  _ctx.audit.record(live.info.workspaceId, "session.approved", live.info.ownerId);
  for (Side side : {Side::Host, Side::Viewer}) {
    nlohmann::json message = aboutSide(live, other(side));
    message["type"] = "approved";
    message["iceServers"] = iceServersFor(_ctx.options, _ctx.clock.nowMs(), live.info.id);
    if (side == Side::Host && live.agent) message["participant"] = agentParticipant(live, true);
    sendToSide(live, side, message);
  }
}

// ---- an agent on the viewer side ----

nlohmann::json SignallingHub::agentParticipant(const Live &live, bool withMode) const {
  // The session must have an agent; the callers check. Before the decision withMode is false and
  // the mode reads "supervised", whatever the agent asked for.
  const AgentSide &agent = *live.agent;
  nlohmann::json out = {{"kind", "agent"},
                        {"agent", agent.name},
                        {"onBehalfOf", agent.onBehalfOfName},
                        {"requestedMode", agent.requestedMode},
                        {"mode", withMode ? live.agentMode : std::string("supervised")},
                        {"agentId", agent.agentId},
                        {"onBehalfOfId", agent.onBehalfOfId}};
  if (withMode && live.agentMode == "full") out["modeExpiresAt"] = live.agentModeExpires;
  return out;
}

void SignallingHub::sendAgentMode(Live &live) {
  const bool full = live.agentMode == "full";
  const nlohmann::json message = {{"type", "agent.mode"},
                                  {"mode", live.agentMode},
                                  {"expiresAt", full ? nlohmann::json(live.agentModeExpires) : nlohmann::json(nullptr)}};
  sendToSide(live, Side::Host, message);
  sendToSide(live, Side::Viewer, message);
}

// Sets the end of full control anew: the old timer is dropped first, so two cannot run for one
// session. With 15 minutes left it waits 900,000 ms; an expiry already past fires at the next turn
// of the main loop, and the wait is capped at 3,600,000 ms, one hour.
void SignallingHub::armAgentMode(Live &live) {
  if (live.agentModeTimer) g_source_remove(live.agentModeTimer);
  live.agentModeTimer = 0;
  if (live.agentMode != "full") return;
  const auto left = std::max<std::int64_t>(0, live.agentModeExpires - _ctx.clock.nowMs());
  const std::string id = live.info.id;
  live.agentModeTimer = addTimer(static_cast<unsigned>(std::min<std::int64_t>(left, 3'600'000)), [this, id] {
    auto it = _sessions.find(id);
    if (it == _sessions.end()) return;
    it->second.agentModeTimer = 0;
    endFullControl(it->second);
  });
}

void SignallingHub::endFullControl(Live &live) {
  if (live.agentModeTimer) g_source_remove(live.agentModeTimer);
  live.agentModeTimer = 0;
  live.agentMode = "supervised";
  live.agentModeExpires = 0;
  persist(live);
  sendAgentMode(live);
}

SignallingHub::AgentModeOutcome SignallingHub::setAgentSupervised(const std::string &sessionId) {
  auto it = _sessions.find(sessionId);
  if (it == _sessions.end() || !it->second.agent) return AgentModeOutcome::NoAgent;
  endFullControl(it->second);
  return AgentModeOutcome::Done;
}

// Follows a change of control in an approved session with an agent. Turning control on starts a
// new lease, with a new id and an epoch one higher, so a receiver can tell it from a revoked one;
// turning it off revokes the lease. The old renewal timer goes in both cases.
void SignallingHub::onAgentControl(Live &live) {
  if (live.leaseTimer) g_source_remove(live.leaseTimer);
  live.leaseTimer = 0;
  if (!live.control) {
    // The host dropped its lease; only a lease of a higher epoch is taken after this.
    const nlohmann::json revoked = {{"type", "agent.lease"}, {"revoked", true}};
    sendToSide(live, Side::Host, revoked);
    sendToSide(live, Side::Viewer, revoked);
    return;
  }
  live.leaseId = crypto::randomToken().substr(0, 32);
  ++live.leaseEpoch;
  sendLease(live);
  const std::string id = live.info.id;
  // addTimer runs once, so a repeating source is made here. It never ends itself; onAgentControl
  // and stopAgentTimers remove it, which keeps leaseTimer a valid id until then.
  live.leaseTimer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, kLeaseRenewMs,
      [](gpointer data) -> gboolean { return (*static_cast<std::function<gboolean()> *>(data))(); },
      new std::function<gboolean()>([this, id]() -> gboolean {
        auto it = _sessions.find(id);
        if (it == _sessions.end() || !it->second.control) return G_SOURCE_CONTINUE;
        sendLease(it->second);
        return G_SOURCE_CONTINUE;
      }),
      [](gpointer data) { delete static_cast<std::function<gboolean()> *>(data); });
}

// Sent for a new lease and for each renewal, with id and epoch unchanged between renewals. The
// lifetime is given as a duration, so the clients' clocks need not agree with the server's.
void SignallingHub::sendLease(Live &live) {
  const nlohmann::json lease = {{"type", "agent.lease"},
                                {"leaseId", live.leaseId},
                                {"epoch", live.leaseEpoch},
                                {"expiresInMs", kLeaseMs},
                                {"mode", live.agentMode}};
  sendToSide(live, Side::Host, lease);
  sendToSide(live, Side::Viewer, lease);
}

void SignallingHub::stopAgentTimers(Live &live) {
  if (live.agentModeTimer) g_source_remove(live.agentModeTimer);
  if (live.leaseTimer) g_source_remove(live.leaseTimer);
  live.agentModeTimer = 0;
  live.leaseTimer = 0;
}

// The gates come in a fixed order: the socket must still be the side's own, then within its
// budget, and only then is the text parsed, so a flood is dropped unread.
void SignallingHub::onText(const std::string &sessionId, Side side, WsPeer &peer, std::string_view text) {
  auto it = _sessions.find(sessionId);
  if (it == _sessions.end() || sideOf(it->second, side).peer.get() != &peer) return;
  Live &live = it->second;
  if (!withinMessageBudget(live, side, peer)) return;
  auto message = readSocketMessage(text);
  if (!message.is_object()) {
    peer.close(kPolicyViolation, "Protocol violation");
    return;
  }
  const std::string type = textOf(message, "type");
  record(live, "in", side, type);

  if (type == "ping") {
    sendToSide(live, side, {{"type", "pong"}});
  } else if (type == "auth") {
    peer.close(kPolicyViolation, "Protocol violation");
  } else if (type == "end") {
    // The reason becomes a status and part of an audit event, so the client's text is reduced to
    // two values. The session behind live is gone after this call.
    endSession(sessionId, textOf(message, "reason") == "interrupted" ? "interrupted" : "ended", side);
  } else if (type == "consent") {
    if (side != Side::Host || live.info.kind != "support" || live.approved) return;
    if (!message.contains("allow") || !message["allow"].is_boolean()) return;
    if (message["allow"].get<bool>()) {
      // Consent counts only once a request is waiting. A refusal below needs none and ends the
      // session, whereas decide would keep it waiting.
      if (live.requestPending) approve(live);
    } else {
      endSession(sessionId, "denied", Side::Host);
    }
  } else if (type == "control") {
    if (side != Side::Host || !message.contains("enabled") || !message["enabled"].is_boolean()) return;
    const bool enabled = message["enabled"].get<bool>();
    if (enabled == live.control) return;  // a repeat changes nothing
    live.control = enabled;
    if (live.approved) sendToSide(live, Side::Viewer, {{"type", "control"}, {"enabled", live.control}});
    if (live.approved && live.agent) onAgentControl(live);
    writeControl(live);
  } else if (type == "media") {
    if (side == Side::Host && textOf(message, "state") == "connected") onMediaConnected(live);
  } else {
    relay(live, side, type, message, text);
  }
}

bool SignallingHub::withinMessageBudget(Live &live, Side side, WsPeer &peer) {
  SideState &state = sideOf(live, side);
  // The budget is counted per socket, by peer id, so one side cannot use up the other's. The
  // limiter gives nothing while there is room and otherwise the seconds to wait.
  const auto wait = _ctx.limiter.hit("signal-messages:" + std::to_string(peer.id()), _ctx.options.signalMessages,
                                     kMessageWindowMs, _ctx.clock.nowMs());
  if (!wait) {
    state.throttled = false;
    return true;
  }
  // One refusal per burst: answering every dropped message would only echo the flood.
  if (!state.throttled) {
    state.throttled = true;
    g_message("signalling %.8s: %s sends too fast, dropping its messages", live.info.id.c_str(), sideName(side));
    peer.send(nlohmann::json{{"type", "error"},
                             {"code", "rate_limited"},
                             {"error", "Rate limit exceeded. Try again in " + std::to_string(*wait) + " seconds."}});
  }
  return false;
}

// Writes the control state when it differs from the last one written. Over the budget of 10 a
// minute, one timer waits for all further changes: if the host turns control on and then off again
// meanwhile, the timer finds the two equal and writes nothing.
void SignallingHub::writeControl(Live &live) {
  if (live.controlWriteTimer || live.control == live.auditedControl) return;
  const auto wait = _ctx.limiter.hit("signal-writes:" + live.info.id, kControlWritesPerMinute, 60'000,
                                     _ctx.clock.nowMs());
  if (wait) {
    // Over the budget: the state as it then is gets written when the budget allows.
    const std::string id = live.info.id;
    live.controlWriteTimer = addTimer(static_cast<unsigned>(*wait) * 1000u, [this, id] {
      auto it = _sessions.find(id);
      if (it == _sessions.end()) return;
      // Must be 0 before the call, or writeControl would return at its first test.
      it->second.controlWriteTimer = 0;
      writeControl(it->second);
    });
    return;
  }
  live.auditedControl = live.control;
  persist(live);
  _ctx.audit.record(live.info.workspaceId, live.control ? "control.enabled" : "control.disabled", live.info.ownerId);
}

void SignallingHub::relay(Live &live, Side from, const std::string &type, const nlohmann::json &message,
                          std::string_view text) {
  // Which side may send what; everything passes only once the session is approved, so a
  // requester cannot reach the host's media stack before its user said yes.
  static const std::map<std::string, int, std::less<>> kDirections = {
      {"offer", 1},          {"privacy.state", 1}, {"media.state", 1},     // host to viewer
      {"answer", 2},         {"renegotiate", 2},   {"privacy.request", 2},  // viewer to host
      {"ice", 3},            {"verify", 3},                                 // either way
  };
  auto it = kDirections.find(type);
  if (it == kDirections.end() || !live.approved) {
    g_debug("signalling %.8s: dropped \"%s\" from %s", live.info.id.c_str(), type.c_str(), sideName(from));
    return;
  }
  // The value 1 lets only the host send and 2 only the viewer; 3 is neither, so it passes both
  // tests below from either side.
  const int allowed = it->second;
  if ((allowed == 1 && from != Side::Host) || (allowed == 2 && from != Side::Viewer)) return;
  if (type == "verify") {
    // Only the host's user confirms the code; either side may report a mismatch. Each is
    // written once per session, however often it is repeated.
    const std::string result = textOf(message, "result");
    if (result == "confirmed") {
      // A viewer's "confirmed" stops here: it is neither audited nor passed on.
      if (from != Side::Host) return;
      if (!live.e2eConfirmed) {
        live.e2eConfirmed = true;
        _ctx.audit.record(live.info.workspaceId, "session.e2e_confirmed", live.info.ownerId);
      }
    } else if (result == "mismatch" && !live.e2eFailed) {
      live.e2eFailed = true;
      _ctx.audit.record(live.info.workspaceId, "session.e2e_failed", live.info.ownerId);
    }
  }
  SideState &target = sideOf(live, other(from));
  if (!target.peer) return;
  record(live, "out", other(from), type);
  // The original text is passed on, not the parsed message, so fields the server does not know
  // arrive unchanged.
  target.peer->sendText(text);
}

// Acts on the first report only; later ones return at once, so the status, the audit entry and the
// recent connection are written once per session.
void SignallingHub::onMediaConnected(Live &live) {
  if (live.connected) return;
  live.connected = true;
  setStatus(live, "connected");
  _ctx.audit.record(live.info.workspaceId, "session.connected", live.info.ownerId);
  const auto &viewer = live.viewer.who;
  const auto &host = live.host.who;
  if (!viewer || !viewer->userId) return;
  const bool support = live.info.kind == "support";
  // Part of the key the insert below conflicts on: connecting to device d1 twice gives "device:d1"
  // both times and updates one row, while a support session is known by its code.
  const std::string target = support ? "code:" + live.info.code : "device:" + live.info.hostDeviceId.value_or("");
  std::string name = host ? host->name : std::string();
  if (!support && live.info.hostDeviceId) {
    auto device = _ctx.db.query("SELECT name FROM devices WHERE id = ?1", *live.info.hostDeviceId);
    if (device.step()) name = device.text(0);
  }
  _ctx.db.run(
      "INSERT INTO recent_connections (id, user_id, workspace_id, target, device_id, name, mode, connected_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) ON CONFLICT (user_id, workspace_id, target) DO UPDATE SET "
      "name = excluded.name, mode = excluded.mode, connected_at = excluded.connected_at",
      crypto::newId(), *viewer->userId, viewer->workspaceId.value_or(live.info.workspaceId), target,
      support ? std::optional<std::string>() : live.info.hostDeviceId, name, support ? "support" : "code",
      _ctx.clock.nowMs());
}

// Runs when a socket closes without the hub having detached it. A side that can resume gets a
// grace period and the other side hears "away"; otherwise the session ends.
void SignallingHub::onClosed(const std::string &sessionId, Side side, WsPeer &peer) {
  auto it = _sessions.find(sessionId);
  if (it == _sessions.end()) return;
  Live &live = it->second;
  SideState &state = sideOf(live, side);
  // A socket that has been replaced must not free the place of its successor.
  if (state.peer.get() != &peer) return;
  state.peer.reset();
  record(live, "closed", side, std::to_string(peer.closeCode()));
  if (!state.resumable) {
    // A side without a resume token cannot come back: the session ends with it.
    endSession(sessionId, "interrupted", side);
    return;
  }
  startGrace(live, side);
  sendToSide(live, other(side), {{"type", "peer"}, {"state", "away"}});
}

// Also restarts a running period. With graceSeconds 30 the side has 30,000 ms to resume before the
// session ends; the length is read now, so a later change needs a new call.
void SignallingHub::startGrace(Live &live, Side side) {
  SideState &state = sideOf(live, side);
  cancelGrace(state);
  const std::string id = live.info.id;
  state.graceTimer = addTimer(static_cast<unsigned>(live.graceSeconds) * 1000u, [this, id, side] {
    auto it = _sessions.find(id);
    if (it == _sessions.end()) return;
    sideOf(it->second, side).graceTimer = 0;
    onGraceOver(id, side);
  });
}

void SignallingHub::cancelGrace(SideState &state) {
  if (state.graceTimer) g_source_remove(state.graceTimer);
  state.graceTimer = 0;
}

void SignallingHub::onGraceOver(const std::string &sessionId, Side side) {
  g_message("signalling %.8s: %s did not come back in time", sessionId.c_str(), sideName(side));
  endSession(sessionId, "interrupted", side);
}

// Takes the session out of the map first, so anything that runs while the rest is undone finds no
// session, and a second call does nothing. A Live reference held by a caller is invalid
// afterwards. The side in "by" caused the end and gets no "ended" message.
void SignallingHub::endSession(const std::string &sessionId, const std::string &reason, std::optional<Side> by) {
  auto it = _sessions.find(sessionId);
  if (it == _sessions.end()) return;
  Live live = std::move(it->second);
  _sessions.erase(it);
  cancelGrace(live.host);
  cancelGrace(live.viewer);
  if (live.expiryTimer) g_source_remove(live.expiryTimer);
  stopAgentTimers(live);
  if (live.controlWriteTimer) {
    g_source_remove(live.controlWriteTimer);
    // The last control change still waiting for the budget is written before the end.
    if (live.control != live.auditedControl) {
      _ctx.audit.record(live.info.workspaceId, live.control ? "control.enabled" : "control.disabled",
                        live.info.ownerId);
    }
  }
  revokeTickets(sessionId, std::nullopt);
  _store.remove(sessionId);
  _ctx.db.run("UPDATE sessions SET status = ?1, ended = ?2 WHERE id = ?3", reason, _ctx.clock.nowMs(), sessionId);
  _ctx.audit.record(live.info.workspaceId, "session." + reason, live.info.ownerId);
  g_message("signalling %.8s: session %s", sessionId.c_str(), reason.c_str());
  for (Side side : {Side::Host, Side::Viewer}) {
    auto peer = std::move(sideOf(live, side).peer);
    if (!peer) continue;
    // The handlers are detached first, so that closing does not come back through onClosed. When
    // "by" is empty the test below holds for both sides, so both are told.
    peer->setHandlers(nullptr, nullptr);
    if (side != by) peer->send({{"type", "ended"}, {"reason", reason}});
    peer->close(kNormalClosure, kSessionEnded);
  }
}

void SignallingHub::closeSideForbidden(const std::string &sessionId, Side side) {
  auto it = _sessions.find(sessionId);
  if (it == _sessions.end()) return;
  SideState &state = sideOf(it->second, side);
  // Taken out before endSession, which would otherwise close it as a normal end; this way it gets
  // the code 4403 instead.
  auto peer = std::move(state.peer);
  cancelGrace(state);
  if (peer) peer->setHandlers(nullptr, nullptr);
  // Forbidden ends the side for good: no grace period, and the session ends with it.
  endSession(sessionId, "ended", side);
  if (peer) peer->close(kForbidden, "Forbidden");
}

// Without a side it removes those of both. Used tickets go too, so sideOfCredential stops
// recognising them.
void SignallingHub::revokeTickets(const std::string &sessionId, std::optional<Side> side) {
  for (auto it = _tickets.begin(); it != _tickets.end();) {
    if (it->second.sessionId == sessionId && (!side || it->second.side == *side)) {
      it = _tickets.erase(it);
    } else {
      ++it;
    }
  }
}

void SignallingHub::setStatus(const Live &live, const std::string &status) {
  _ctx.db.run("UPDATE sessions SET status = ?1 WHERE id = ?2", status, live.info.id);
}

void SignallingHub::sendToSide(Live &live, Side side, const nlohmann::json &message) {
  SideState &state = sideOf(live, side);
  if (!state.peer) return;
  record(live, "out", side, textOf(message, "type"));
  state.peer->send(message);
}

void SignallingHub::record(Live &live, const char *direction, Side side, const std::string &type) {
  if (!_ctx.options.testHooks) return;
  // Types only: message bodies carry SDP, candidates and verification values.
  auto &entries = _logs[live.info.id];
  // A new entry starts as JSON null and is turned into an array here. The log is kept apart from
  // the session, so it can still be read after the end.
  if (!entries.is_array()) entries = nlohmann::json::array();
  if (entries.size() >= kMaxLogEntries) return;
  entries.push_back({{"direction", direction}, {"side", sideName(side)}, {"type", type}, {"time", _ctx.clock.nowMs()}});
}

bool SignallingHub::closeSockets(const std::string &sessionId, const std::string &side, int code,
                                 const std::string &reason, bool abrupt) {
  auto it = _sessions.find(sessionId);
  if (it == _sessions.end()) return false;
  // The sockets are collected before any is closed: the handlers stay attached, and a close that
  // reaches onClosed may end the session and invalidate the iterator.
  std::vector<std::shared_ptr<WsPeer>> peers;
  if ((side == "host" || side == "both") && it->second.host.peer) peers.push_back(it->second.host.peer);
  if ((side == "viewer" || side == "both") && it->second.viewer.peer) peers.push_back(it->second.viewer.peer);
  for (auto &peer : peers) {
    if (abrupt) {
      peer->abort();
    } else {
      peer->close(code, reason);
    }
  }
  return !peers.empty();
}

bool SignallingHub::sendTo(const std::string &sessionId, const std::string &side, const nlohmann::json &message) {
  auto it = _sessions.find(sessionId);
  if (it == _sessions.end()) return false;
  bool sent = false;
  for (Side s : {Side::Host, Side::Viewer}) {
    if ((side == sideName(s) || side == "both") && sideOf(it->second, s).peer) {
      sendToSide(it->second, s, message);
      sent = true;
    }
  }
  return sent;
}

bool SignallingHub::setGrace(const std::string &sessionId, int seconds) {
  auto it = _sessions.find(sessionId);
  if (it == _sessions.end()) return false;
  it->second.graceSeconds = seconds;
  persist(it->second);
  // A side already away gets the new period from now.
  for (Side s : {Side::Host, Side::Viewer}) {
    // startGrace drops the running timer: with 20 of 30 seconds gone, a new period of 5 ends the
    // session 5 seconds from now.
    if (sideOf(it->second, s).graceTimer) startGrace(it->second, s);
  }
  return true;
}

bool SignallingHub::expireSupportCode(const std::string &code) {
  for (auto &[id, live] : _sessions) {
    if (live.info.kind == "support" && live.info.code == code && !live.claimed) {
      // endSession erases the entry that id refers to, so it needs a copy. The loop must not go on
      // afterwards, hence the return.
      const std::string sessionId = id;
      endSession(sessionId, "expired");
      return true;
    }
  }
  return false;
}

nlohmann::json SignallingHub::log(const std::string &sessionId) const {
  auto it = _logs.find(sessionId);
  return it == _logs.end() ? nlohmann::json::array() : it->second;
}

nlohmann::json SignallingHub::state() const {
  auto out = nlohmann::json::array();
  for (const auto &[id, live] : _sessions) {
    out.push_back({{"id", id},
                   {"kind", live.info.kind},
                   {"approved", live.approved},
                   {"requestPending", live.requestPending},
                   {"control", live.control},
                   {"graceSeconds", live.graceSeconds},
                   {"host", {{"open", live.host.peer != nullptr}, {"away", live.host.graceTimer != 0}}},
                   {"viewer", {{"open", live.viewer.peer != nullptr}, {"away", live.viewer.graceTimer != 0}}}});
  }
  return out;
}

void SignallingHub::closeAll() {
  // The ids are copied first because endSession erases from the map being walked. Each session is
  // ended in full, with status, audit entry and a last message to its sockets.
  std::vector<std::string> ids;
  for (const auto &[id, live] : _sessions) ids.push_back(id);
  for (const auto &id : ids) endSession(id, "interrupted");
  _tickets.clear();
  _logs.clear();
}

}  // namespace quvo::server
