#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/live_session_store.hpp"

namespace quvo::server {

struct ServerContext;
class WsPeer;

// Live sessions and their two signalling sockets. A session has a host side (shares its
// screen) and a viewer side; each side gets in with a single-use ticket and back in with its
// resume token, and neither opens any other session or the other side. The hub carries the
// request/decision exchange, relays the peer-to-peer messages to the other side only, keeps a
// dropped side for the grace period and ends the session as one unit.
class SignallingHub {
public:
  enum class Side { Host, Viewer };

  // What one side is known as to the other ("request" and "approved").
  struct Participant {
    std::optional<std::string> userId;
    std::string name;
    bool verified = false;
    std::optional<std::string> workspaceId;  // where the participant acted from
    std::optional<std::string> workspaceName;
    std::optional<std::string> emailDomain;
    std::string address;
  };

  // An AI agent that joined as the viewer, acting for a member of a workspace.
  struct AgentSide {
    std::string agentId;
    std::string onBehalfOfId;
    std::string name;
    std::string onBehalfOfName;
    std::string requestedMode = "supervised";
  };

  struct NewSession {
    std::string id;
    std::string workspaceId;
    std::string kind;  // "code" (share by code), "support", "ask" or "anytime"
    std::string code;
    std::string ownerId;
    std::optional<std::string> hostDeviceId;
    std::string passcodeHash;
    std::int64_t expiresMs = 0;  // support code expiry, 0 = none
    bool control = false;        // anytime access granted with control from the start
  };

  struct SessionView {
    std::string id;
    std::string workspaceId;
    std::string kind;
    std::string ownerId;
    std::optional<std::string> hostDeviceId;
    std::string passcodeHash;
    bool hostOnline = false;
    bool hostAway = false;
    bool viewerOnline = false;
    bool viewerAway = false;
    bool viewerBusy = false;
    bool requestPending = false;
    bool claimed = false;
    std::int64_t expiresMs = 0;
    std::optional<std::string> hostUserId;
    std::optional<std::string> viewerUserId;
    std::string hostAddress;
    std::string viewerAddress;
    bool hostAgent = false;  // the host's client speaks the agent protocol
  };

  explicit SignallingHub(ServerContext &ctx);
  ~SignallingHub();
  SignallingHub(const SignallingHub &) = delete;
  SignallingHub &operator=(const SignallingHub &) = delete;

  // The opener is the host of a shared code, or the technician (viewer side) of a support code.
  void openSession(const NewSession &session, const Participant &opener);
  // A fresh ticket for one side; unused tickets lapse after `ttlMs`.
  [[nodiscard]] std::string issueTicket(const std::string &sessionId, Side side, std::int64_t ttlMs);
  void setParticipant(const std::string &sessionId, Side side, const Participant &who);
  void markClaimed(const std::string &sessionId);
  // The viewer side of this session is an agent.
  void setAgent(const std::string &sessionId, const AgentSide &agent);

  [[nodiscard]] std::optional<SessionView> find(const std::string &sessionId) const;
  [[nodiscard]] std::optional<SessionView> findByCode(const std::string &kind, const std::string &code) const;
  [[nodiscard]] std::optional<std::string> liveSessionOfDevice(const std::string &deviceId) const;
  [[nodiscard]] std::optional<std::string> liveSupportOfUser(const std::string &userId) const;
  // Session of a valid ticket (used or not), for the ICE server look-up.
  [[nodiscard]] std::optional<std::string> sessionOfTicket(const std::string &ticket) const;
  // Side that `credential` (a resume token or a ticket) belongs to in this session.
  [[nodiscard]] std::optional<Side> sideOfCredential(const std::string &sessionId, const std::string &credential) const;

  enum class DecisionOutcome { Done, NoRequest };
  // `fullMinutes` above 0 gives an agent full control for that long.
  [[nodiscard]] DecisionOutcome decide(const std::string &sessionId, bool approve, int fullMinutes = 0);
  enum class AgentModeOutcome { Done, NoAgent };
  // The host returns its agent to supervised: both sides hear "agent.mode".
  [[nodiscard]] AgentModeOutcome setAgentSupervised(const std::string &sessionId);
  // Ends the session: "ended" to every side but `by`, then close 1000 "Session ended".
  void endSession(const std::string &sessionId, const std::string &reason, std::optional<Side> by = std::nullopt);
  // Closes every signalling socket of the given participant address or user (a block) with 4403.
  void closeSideForbidden(const std::string &sessionId, Side side);

  // Takes over a socket whose first message was a signalling "auth".
  void authenticate(const std::shared_ptr<WsPeer> &peer, const nlohmann::json &auth);

  // Test hooks.
  bool closeSockets(const std::string &sessionId, const std::string &side, int code, const std::string &reason,
                    bool abrupt);
  bool sendTo(const std::string &sessionId, const std::string &side, const nlohmann::json &message);
  bool setGrace(const std::string &sessionId, int seconds);
  bool expireSupportCode(const std::string &code);
  [[nodiscard]] nlohmann::json log(const std::string &sessionId) const;
  [[nodiscard]] nlohmann::json state() const;
  void closeAll();
  // Server shutdown: closes every signalling socket with 1001 and keeps the sessions stored,
  // so that the clients resume them once the server is back.
  void suspendAll();
  // Start-up: takes back the sessions stored by the previous run; each side that had a
  // socket gets a fresh grace period to resume in. Gives the ids taken back.
  std::vector<std::string> restore();

private:
  struct SideState {
    std::shared_ptr<WsPeer> peer;
    bool throttled = false;  // its socket sent more than the message budget allows
    std::string resumeHash;
    bool resumable = true;
    unsigned graceTimer = 0;
    std::optional<Participant> who;
  };
  struct Live {
    NewSession info;
    SideState host;
    SideState viewer;
    bool requestPending = false;
    bool approved = false;
    bool control = false;
    bool claimed = false;
    bool connected = false;
    bool hostAgent = false;
    int graceSeconds = 120;
    unsigned expiryTimer = 0;
    // Audit rows the sockets cause are written on a change of state only, and control changes
    // within a budget: beyond it the latest state is written once the budget allows.
    bool auditedControl = false;
    unsigned controlWriteTimer = 0;
    bool e2eConfirmed = false;
    bool e2eFailed = false;
    // An agent on the viewer side: its mode, when full control ends, and its lease.
    std::optional<AgentSide> agent;
    std::string agentMode = "supervised";
    std::int64_t agentModeExpires = 0;
    unsigned agentModeTimer = 0;
    std::string leaseId;
    std::int64_t leaseEpoch = 0;
    unsigned leaseTimer = 0;
  };
  struct Ticket {
    std::string sessionId;
    Side side;
    std::int64_t expiresMs;
    bool used = false;
  };

  SideState &sideOf(Live &live, Side side) { return side == Side::Host ? live.host : live.viewer; }
  static Side other(Side side) { return side == Side::Host ? Side::Viewer : Side::Host; }
  static const char *sideName(Side side) { return side == Side::Host ? "host" : "viewer"; }

  void bind(Live &live, Side side, const std::shared_ptr<WsPeer> &peer);
  void onText(const std::string &sessionId, Side side, WsPeer &peer, std::string_view text);
  void onClosed(const std::string &sessionId, Side side, WsPeer &peer);
  void onGraceOver(const std::string &sessionId, Side side);
  void sendRequest(Live &live);
  void approve(Live &live);
  void sendToSide(Live &live, Side side, const nlohmann::json &message);
  void relay(Live &live, Side from, const std::string &type, const nlohmann::json &message, std::string_view text);
  [[nodiscard]] bool withinMessageBudget(Live &live, Side side, WsPeer &peer);
  void writeControl(Live &live);
  void onMediaConnected(Live &live);
  [[nodiscard]] nlohmann::json agentParticipant(const Live &live, bool withMode) const;
  void sendAgentMode(Live &live);
  void armAgentMode(Live &live);
  void endFullControl(Live &live);
  void onAgentControl(Live &live);
  void sendLease(Live &live);
  void stopAgentTimers(Live &live);
  void revokeTickets(const std::string &sessionId, std::optional<Side> side);
  void setStatus(const Live &live, const std::string &status);
  void record(Live &live, const char *direction, Side side, const std::string &type);
  [[nodiscard]] nlohmann::json aboutSide(const Live &live, Side side) const;
  void startGrace(Live &live, Side side);
  void persist(const Live &live);
  [[nodiscard]] static nlohmann::json snapshotOf(const Live &live);
  [[nodiscard]] static Live liveFrom(const nlohmann::json &snapshot);
  void cancelGrace(SideState &state);

  ServerContext &_ctx;
  std::unordered_map<std::string, Live> _sessions;
  std::unordered_map<std::string, Ticket> _tickets;  // by ticket hash
  std::unordered_map<std::string, nlohmann::json> _logs;  // test hooks only
  LiveSessionStore _store;
};

}  // namespace quvo::server
