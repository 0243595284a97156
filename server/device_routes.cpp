// Enrolled devices: list, enrolment, settings, wake-on-LAN through a relaying device, and
// the caller's recent connections.
#include "server/api_error.hpp"
#include "server/audit_log.hpp"
#include "server/caller.hpp"
#include "server/clock.hpp"
#include "server/crypto.hpp"
#include "server/database.hpp"
#include "server/http_exchange.hpp"
#include "server/presence_hub.hpp"
#include "server/router.hpp"
#include "server/routes.hpp"
#include "server/server_context.hpp"

#include <nlohmann/json.hpp>

#include <set>

namespace quvo::server {
namespace {

using nlohmann::json;

constexpr int kWakeAnswerMs = 5000;
// Matched exactly as sent, so "Windows" is refused while "windows" passes.
const std::set<std::string> kPlatforms = {"windows", "macos", "linux", "android", "ios", "web"};

struct DeviceRow {
  std::string id;
  std::string owner;
  std::string name;
  // Empty when the column is NULL; wakeDevice refuses such a device.
  std::optional<std::string> mac;
};

// The device, if it belongs to the caller's workspace; any other id is "not found".
DeviceRow deviceInWorkspace(ServerContext &ctx, const Caller &caller, const std::string &id) {
  auto row = ctx.db.query("SELECT id, owner, name, mac FROM devices WHERE id = ?1 AND workspace_id = ?2", id,
                          caller.workspaceId);
  if (!row.step()) throw ApiError::deviceNotFound();
  return DeviceRow{row.text(0), row.text(1), row.text(2), row.optText(3)};
}

json listDevices(ServerContext &ctx, HttpExchange &ex) {
  const Caller caller = Caller::require(ctx, ex);
  auto rows = ctx.db.query(
      "SELECT id, name, platform, group_name, owner, last_seen, mac IS NOT NULL, favorite FROM devices "
      "WHERE workspace_id = ?1 ORDER BY created, id",
      caller.workspaceId);
  json devices = json::array();
  while (rows.step()) {
    const std::string id = rows.text(0);
    // A value from the presence hub means the device is online and takes precedence over the
    // stored last_seen. With no live value and 1000 in the column, the device is listed as offline
    // with last_seen 1000.
    const auto live = ctx.presence.lastSeen(id);
    // can_wake tells only that a MAC address is stored; wakeDevice can still answer no_relay. It
    // goes out as a boolean, favorite as the stored integer.
    json device = {{"id", id},
                   {"name", rows.text(1)},
                   {"platform", rows.text(2)},
                   {"owner", rows.text(4)},
                   {"online", live.has_value()},
                   {"last_seen", live.value_or(rows.integer(5))},
                   {"can_wake", rows.integer(6) != 0},
                   {"favorite", rows.integer(7)}};
    // The key is left out for an ungrouped device, so clients must not expect it in each entry.
    if (!rows.isNull(3)) device["group_name"] = rows.text(3);
    devices.push_back(std::move(device));
  }
  return {{"devices", devices}};
}

// Enrolment can be repeated: the hash of the client's secret finds an earlier row, so a retry gets
// the same id back instead of a second device.
json enrolDevice(ServerContext &ctx, HttpExchange &ex) {
  const Caller caller = Caller::require(ctx, ex);
  if (caller.role == "viewer") throw ApiError(403, "Viewers cannot enroll hosts.", "forbidden");
  const std::string name = ex.string("name", 100);
  const std::string platform = ex.string("platform", 20);
  // Between 16 and 128 characters and not trimmed, because a changed space would give another hash
  // and so another device.
  const std::string enrollment = ex.string("enrollment", 128, 16, false);
  if (!kPlatforms.count(platform)) throw ApiError::invalidInput();
  // Only the hash is stored. It is unsalted, which lets the lookup below find it by equality.
  const std::string secretHash = crypto::sha256Hex(enrollment);

  // The same secret from the same user in the same workspace is the same device.
  auto existing = ctx.db.query("SELECT id FROM devices WHERE workspace_id = ?1 AND owner = ?2 AND enrollment_hash = ?3",
                               caller.workspaceId, caller.userId, secretHash);
  if (existing.step()) {
    const std::string id = existing.text(0);
    // Only the name and platform are refreshed; group, favorite and MAC address stay as they were,
    // and no audit entry is written.
    ctx.db.run("UPDATE devices SET name = ?1, platform = ?2 WHERE id = ?3", name, platform, id);
    return {{"device", {{"id", id}}}};
  }
  const std::string id = crypto::newId();
  ctx.db.run(
      "INSERT INTO devices (id, workspace_id, owner, name, platform, enrollment_hash, created) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
      id, caller.workspaceId, caller.userId, name, platform, secretHash, ctx.clock.nowMs());
  ctx.audit.record(caller.workspaceId, "device.enrolled", caller.userId);
  return {{"device", {{"id", id}}}};
}

json updateDevice(ServerContext &ctx, HttpExchange &ex) {
  const Caller caller = Caller::require(ctx, ex);
  const DeviceRow device = deviceInWorkspace(ctx, caller, ex.param("id"));
  // The owner may change the device, and so may a caller for whom manages() holds. The workspace
  // check has already passed, so this 403 reveals nothing about devices elsewhere.
  if (device.owner != caller.userId && !caller.manages()) {
    throw ApiError(403, "This device does not belong to your account.", "forbidden");
  }
  // Each field is optional, and an absent one leaves its column untouched. That differs from false
  // or an empty text, which are values to store.
  const auto favorite = ex.optBoolean("favorite");
  const auto name = ex.optString("name", 100);
  const auto group = ex.optString("group", 100);
  if (!favorite && !name && !group) throw ApiError::invalidInput();
  // A name of spaces is trimmed to empty and refused here; an empty group is allowed because it
  // has a meaning below.
  if (name && name->empty()) throw ApiError::invalidInput();
  // Up to three updates follow, and they take effect together at the commit.
  Transaction tx(ctx.db);
  if (favorite) ctx.db.run("UPDATE devices SET favorite = ?1 WHERE id = ?2", *favorite, device.id);
  if (name) ctx.db.run("UPDATE devices SET name = ?1 WHERE id = ?2", *name, device.id);
  // An empty group removes the device from its group by storing NULL, which listDevices then
  // leaves out.
  if (group) {
    ctx.db.run("UPDATE devices SET group_name = ?1 WHERE id = ?2",
               group->empty() ? std::optional<std::string>() : group, device.id);
  }
  tx.commit();
  // Recorded only after the commit. A change of favorite alone is not audited.
  if (name || group) ctx.audit.record(caller.workspaceId, "device.updated", caller.userId);
  return json::object();
}

json wakeDevice(ServerContext &ctx, HttpExchange &ex) {
  const Caller caller = Caller::require(ctx, ex);
  const DeviceRow device = deviceInWorkspace(ctx, caller, ex.param("id"));
  // These refusals come before the audit entry and before defer(), so they leave as ordinary
  // errors from a request that is not yet paused.
  if (ctx.presence.isOnline(device.id)) throw ApiError(409, "This device is already online.", "already_online");
  if (!device.mac) throw ApiError(409, "This device is not set up to be woken.", "wake_unavailable");
  const auto relay = ctx.presence.findRelay(caller.workspaceId, device.id);
  if (!relay) throw ApiError(409, "No device on its network is online to wake it.", "no_relay");
  // The name is read now and copied into the callback, which then needs neither the database nor
  // ctx. It stays empty if the relay has no row.
  auto relayRow = ctx.db.query("SELECT name FROM devices WHERE id = ?1", *relay);
  const std::string relayName = relayRow.step() ? relayRow.text(0) : std::string();
  // Written before the outcome is known, so the entry proves a request, not a successful wake.
  ctx.audit.record(caller.workspaceId, "device.wake_requested", caller.userId);

  // Deferring comes before the wake request, since reply() resumes the paused message only when
  // the exchange is marked deferred. The shared pointer held by the callback keeps the exchange
  // alive until then.
  auto pending = ex.defer();
  ctx.presence.requestWake(*relay, *device.mac, kWakeAnswerMs, [pending, relayName](std::optional<bool> sent) {
    // Three outcomes: false is a 502, true is a 200 with confirmed true, and no value is a 200
    // with confirmed false, as the packet may still have gone out.
    if (sent && !*sent) {
      pending->replyError(ApiError(502, "A connected device could not send the wake packet.", "wake_failed"));
    } else {
      pending->reply(200, {{"confirmed", sent.value_or(false)}, {"relay", relayName}});
    }
  });
  // The client's answer comes from the callback; this value only satisfies the handler signature.
  return json::object();
}

json recentConnections(ServerContext &ctx, HttpExchange &ex) {
  const Caller caller = Caller::require(ctx, ex);
  // Newest first, with id settling equal times so the order is stable, and at most 50 rows.
  auto rows = ctx.db.query(
      "SELECT id, device_id, name, mode, connected_at FROM recent_connections "
      "WHERE user_id = ?1 AND workspace_id = ?2 ORDER BY connected_at DESC, id LIMIT 50",
      caller.userId, caller.workspaceId);
  json list = json::array();
  while (rows.step()) {
    json row = {{"id", rows.text(0)}, {"name", rows.text(2)}, {"mode", rows.text(3)}, {"connectedAt", rows.integer(4)}};
    // A missing device is sent as an explicit null, unlike group_name in listDevices, which is
    // omitted.
    row["deviceId"] = rows.isNull(1) ? json(nullptr) : json(rows.text(1));
    list.push_back(std::move(row));
  }
  return {{"connections", list}};
}

}  // namespace

void addDeviceRoutes(Router &router, ServerContext &ctx) {
  // Adapts a handler to the router's one-argument form. The function pointer is copied but ctx is
  // held by reference, so it must outlive the routes.
  auto bindCtx = [&ctx](json (*fn)(ServerContext &, HttpExchange &)) {
    return [&ctx, fn](HttpExchange &ex) { return fn(ctx, ex); };
  };
  router.add("GET", "/api/devices", bindCtx(listDevices));
  router.add("POST", "/api/devices", bindCtx(enrolDevice));
  router.add("PATCH", "/api/devices/:id", bindCtx(updateDevice));
  router.add("POST", "/api/devices/:id/wake", bindCtx(wakeDevice));
  router.add("GET", "/api/recent-connections", bindCtx(recentConnections));
}

}  // namespace quvo::server
