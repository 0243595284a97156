// Keeping live signalling sessions across a server restart.
#include "server/clock.hpp"
#include "server/database.hpp"
#include "server/server_context.hpp"
#include "server/signalling_hub.hpp"
#include "server/ws_peer.hpp"

#include <glib.h>

namespace quvo::server {
namespace {

constexpr int kGoingAway = 1001;

// Writes a missing value as JSON null and not as an empty string, so textOrNone can tell "not set"
// from "set to empty" when the snapshot is read back.
nlohmann::json optionalText(const std::optional<std::string> &text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

// A missing key, a null and a value of another type all give nullopt. The json value() helper
// would throw on the null that optionalText writes, so optional fields have to be read through
// here.
std::optional<std::string> textOrNone(const nlohmann::json &object, const char *key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

nlohmann::json participantJson(const std::optional<SignallingHub::Participant> &who) {
  if (!who) return nullptr;
  return {{"userId", optionalText(who->userId)},
          {"name", who->name},
          {"verified", who->verified},
          {"workspaceId", optionalText(who->workspaceId)},
          {"workspaceName", optionalText(who->workspaceName)},
          {"emailDomain", optionalText(who->emailDomain)},
          {"address", who->address}};
}

// Inverse of participantJson: null, which stands for a side nobody has taken, comes back as
// nullopt, while an object gives a participant even if its fields are missing. The keys in both
// functions must match, or a field is silently lost over a restart.
std::optional<SignallingHub::Participant> participantFrom(const nlohmann::json &value) {
  if (!value.is_object()) return std::nullopt;
  SignallingHub::Participant who;
  who.userId = textOrNone(value, "userId");
  who.name = textOrNone(value, "name").value_or("");
  who.verified = value.value("verified", false);
  who.workspaceId = textOrNone(value, "workspaceId");
  who.workspaceName = textOrNone(value, "workspaceName");
  who.emailDomain = textOrNone(value, "emailDomain");
  who.address = textOrNone(value, "address").value_or("");
  return who;
}

nlohmann::json agentJson(const std::optional<SignallingHub::AgentSide> &agent) {
  if (!agent) return nullptr;
  return {{"agentId", agent->agentId},
          {"onBehalfOfId", agent->onBehalfOfId},
          {"name", agent->name},
          {"onBehalfOfName", agent->onBehalfOfName},
          {"requestedMode", agent->requestedMode}};
}

std::optional<SignallingHub::AgentSide> agentFrom(const nlohmann::json &value) {
  if (!value.is_object()) return std::nullopt;
  SignallingHub::AgentSide agent;
  agent.agentId = textOrNone(value, "agentId").value_or("");
  agent.onBehalfOfId = textOrNone(value, "onBehalfOfId").value_or("");
  agent.name = textOrNone(value, "name").value_or("");
  agent.onBehalfOfName = textOrNone(value, "onBehalfOfName").value_or("");
  // An empty optional never equals "full", so a missing or unknown mode falls back to supervised
  // and a damaged snapshot can't widen what the agent asked for.
  agent.requestedMode = textOrNone(value, "requestedMode") == "full" ? "full" : "supervised";
  return agent;
}

}  // namespace

void SignallingHub::persist(const Live &live) { _store.save(live.info.id, snapshotOf(live)); }

// Holds only what can outlive the process: sockets, timer ids, the lease and the end-to-end flags
// are left out. A field added here needs its counterpart in liveFrom, where an absent key takes a
// default.
nlohmann::json SignallingHub::snapshotOf(const Live &live) {
  auto side = [](const SideState &state) {
    return nlohmann::json{{"resumeHash", state.resumeHash},
                          {"resumable", state.resumable},
                          {"who", participantJson(state.who)}};
  };
  return {{"id", live.info.id},
          {"workspaceId", live.info.workspaceId},
          {"kind", live.info.kind},
          {"code", live.info.code},
          {"ownerId", live.info.ownerId},
          {"hostDeviceId", optionalText(live.info.hostDeviceId)},
          {"passcodeHash", live.info.passcodeHash},
          {"expiresMs", live.info.expiresMs},
          {"host", side(live.host)},
          {"viewer", side(live.viewer)},
          {"requestPending", live.requestPending},
          {"approved", live.approved},
          {"control", live.control},
          {"claimed", live.claimed},
          {"connected", live.connected},
          {"hostAgent", live.hostAgent},
          {"agent", agentJson(live.agent)},
          {"agentMode", live.agentMode},
          {"agentModeExpires", live.agentModeExpires},
          {"graceSeconds", live.graceSeconds}};
}

SignallingHub::Live SignallingHub::liveFrom(const nlohmann::json &snapshot) {
  Live live;
  live.info.id = snapshot.value("id", "");
  live.info.workspaceId = snapshot.value("workspaceId", "");
  live.info.kind = snapshot.value("kind", "");
  live.info.code = snapshot.value("code", "");
  live.info.ownerId = snapshot.value("ownerId", "");
  live.info.hostDeviceId = textOrNone(snapshot, "hostDeviceId");
  live.info.passcodeHash = snapshot.value("passcodeHash", "");
  live.info.expiresMs = snapshot.value("expiresMs", std::int64_t(0));
  auto side = [](const nlohmann::json &value, SideState &state) {
    // The side then keeps its empty resumeHash, which restore() reads as nobody to wait for.
    if (!value.is_object()) return;
    state.resumeHash = value.value("resumeHash", "");
    state.resumable = value.value("resumable", true);
    state.who = participantFrom(value.value("who", nlohmann::json()));
  };
  side(snapshot.value("host", nlohmann::json()), live.host);
  side(snapshot.value("viewer", nlohmann::json()), live.viewer);
  live.requestPending = snapshot.value("requestPending", false);
  live.approved = snapshot.value("approved", false);
  live.control = snapshot.value("control", false);
  // The audited state isn't stored. Starting it equal to control keeps the restart itself from
  // looking like a control change that needs an audit row.
  live.auditedControl = live.control;
  live.claimed = snapshot.value("claimed", false);
  live.connected = snapshot.value("connected", false);
  live.hostAgent = snapshot.value("hostAgent", false);
  live.agent = agentFrom(snapshot.value("agent", nlohmann::json()));
  // Needs live.agent to be filled in first: "full" survives only together with an agent, so a
  // snapshot with mode "full" and a null agent comes back as supervised.
  live.agentMode = live.agent && snapshot.value("agentMode", "") == "full" ? "full" : "supervised";
  live.agentModeExpires = snapshot.value("agentModeExpires", std::int64_t(0));
  live.graceSeconds = snapshot.value("graceSeconds", 120);
  return live;
}

// Leaves the store untouched, so restore() finds each session as persist() last saved it. Unused
// tickets are dropped for good, since snapshots don't carry them.
void SignallingHub::suspendAll() {
  for (auto &[id, live] : _sessions) {
    cancelGrace(live.host);
    cancelGrace(live.viewer);
    // GLib sources live on independently of the map entry, so they are removed before the sessions
    // are cleared. Zero means no timer and is not a valid source id.
    if (live.expiryTimer) g_source_remove(live.expiryTimer);
    live.expiryTimer = 0;
    stopAgentTimers(live);
    for (auto *side : {&live.host, &live.viewer}) {
      // Moving the pointer out empties the side's slot, while the local copy keeps the peer alive
      // through the close.
      auto peer = std::move(side->peer);
      if (!peer) continue;
      // Handlers come off before the close, so that closing can't call back into the hub and
      // change sessions while this loop walks them.
      peer->setHandlers(nullptr, nullptr);
      peer->close(kGoingAway, "Server restarting");
    }
  }
  _sessions.clear();
  _tickets.clear();
}

std::vector<std::string> SignallingHub::restore() {
  std::vector<std::string> restored;
  const auto now = _ctx.clock.nowMs();
  for (const auto &snapshot : _store.loadAll()) {
    Live live = liveFrom(snapshot);
    // With no resume hash on either side nobody could get back in, because tickets aren't
    // restored.
    const bool anySide = !live.host.resumeHash.empty() || !live.viewer.resumeHash.empty();
    // Only an unclaimed support code can lapse here. With expiresMs 5000 it is dropped at now 5000
    // but kept at 4999; 0 means no expiry, and a claimed session stays whatever the time.
    const bool expired = live.info.kind == "support" && !live.claimed && live.info.expiresMs > 0 &&
                         live.info.expiresMs <= now;
    if (live.info.id.empty() || !anySide || expired) {
      _store.remove(snapshot.value("id", ""));
      continue;
    }
    // Copied first, because the move on the next line empties live.
    const std::string id = live.info.id;
    auto [it, added] = _sessions.emplace(id, std::move(live));
    // An id that is already live wins over its stored copy: its timers aren't touched and it isn't
    // reported as taken back.
    if (!added) continue;
    // Both sides lost their sockets with the old server: each gets its grace period anew.
    for (Side side : {Side::Host, Side::Viewer}) {
      // Runs on the map's own entry, not the moved-from local. If just the host has a hash, just
      // the host gets a timer.
      if (!sideOf(it->second, side).resumeHash.empty()) startGrace(it->second, side);
    }
    // Full control still runs out on time; a lease comes with the next control change.
    armAgentMode(it->second);
    restored.push_back(id);
    g_message("signalling %.8s: taken back after a restart", id.c_str());
  }
  return restored;
}

}  // namespace quvo::server
