/*
 * Builds the names under which settings and the sign-in token are stored, and converts the session
 * dock to and from its stored text. The key functions are plain concatenation, so the same server
 * and id give the same key on each run; changing a literal leaves values saved under the old key
 * unread. parseSessionDock() accepts what encodeSessionDock() writes and falls back to the
 * defaults for other shapes.
 */
#include "app/core/preference_keys.hpp"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

namespace quvo::app::prefkeys {
namespace {

// Adds no separator, so callers pass the dots: server "s" and user "u" give
// "device.s.u.enrollment".
std::string join(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto part : parts) {
    out.append(part);
  }
  return out;
}

}  // namespace

std::string signedOutKey(std::string_view server) { return join({"signed-out.", server}); }

std::string workspaceKey(std::string_view server, std::string_view userId) {
  return join({"workspace.", server, ".", userId});
}

std::string deviceKey(std::string_view server, std::string_view userId) {
  return join({"device.", server, ".", userId});
}

std::string enrollmentKey(std::string_view server, std::string_view userId) {
  return join({"device.", server, ".", userId, ".enrollment"});
}

std::string wakeKey(std::string_view server, std::string_view deviceId) {
  return join({"wake.", server, ".", deviceId});
}

std::string wakeRelayKey(std::string_view server, std::string_view deviceId) {
  return join({"wake.", server, ".", deviceId, ".relay"});
}

std::string tokenVaultKey(std::string_view server) { return join({"quvo.token.", server}); }

SessionDock parseSessionDock(std::string_view stored) {
  SessionDock dock;
  auto value = nlohmann::json::parse(stored, nullptr, /*allow_exceptions=*/false);
  // Unparsable text becomes a discarded value, which is no array and ends here too. "[true]" gives
  // no side and 0.5; "[null,1.7]" gives no side and 1.0.
  if (!value.is_array() || value.size() != 2 || !value[1].is_number() ||
      !(value[0].is_boolean() || value[0].is_null())) {
    return dock;
  }
  double height = value[1].get<double>();
  if (!std::isfinite(height)) {
    return dock;
  }
  if (value[0].is_boolean()) {
    dock.right = value[0].get<bool>();
  }
  dock.height = std::clamp(height, 0.0, 1.0);
  return dock;
}

std::string encodeSessionDock(const SessionDock &dock) {
  nlohmann::json list = nlohmann::json::array();
  // The null keeps the list at two elements, as the parser requires.
  list.push_back(dock.right ? nlohmann::json(*dock.right) : nlohmann::json(nullptr));
  list.push_back(dock.height);
  return list.dump();
}

}  // namespace quvo::app::prefkeys
