/*
 * Gives the facility's enums their lowercase names and looks up typed values in a statistics
 * report. The three lookups share one pattern: find the key, then ask the variant for exactly one
 * type, with no conversion between types.
 */
#include "platform/webrtc/types.hpp"

namespace quvo::webrtc {

const char *toString(PeerConnectionState state) {
  // There is no default case, so a compiler can warn when a new enumerator lacks a name. The "?"
  // below serves values outside the enum.
  switch (state) {
    case PeerConnectionState::New: return "new";
    case PeerConnectionState::Connecting: return "connecting";
    case PeerConnectionState::Connected: return "connected";
    case PeerConnectionState::Disconnected: return "disconnected";
    case PeerConnectionState::Failed: return "failed";
    case PeerConnectionState::Closed: return "closed";
  }
  return "?";
}

const char *toString(IceConnectionState state) {
  switch (state) {
    case IceConnectionState::New: return "new";
    case IceConnectionState::Checking: return "checking";
    case IceConnectionState::Connected: return "connected";
    case IceConnectionState::Completed: return "completed";
    case IceConnectionState::Failed: return "failed";
    case IceConnectionState::Disconnected: return "disconnected";
    case IceConnectionState::Closed: return "closed";
  }
  return "?";
}

const char *toString(DataChannelState state) {
  switch (state) {
    case DataChannelState::Connecting: return "connecting";
    case DataChannelState::Open: return "open";
    case DataChannelState::Closing: return "closing";
    case DataChannelState::Closed: return "closed";
  }
  return "?";
}

// Two-valued enums: whatever is not Offer reads as "answer", so a third type would need a switch
// here.
const char *toString(SdpType type) { return type == SdpType::Offer ? "offer" : "answer"; }

const char *toString(TrackKind kind) { return kind == TrackKind::Audio ? "audio" : "video"; }

std::optional<double> StatsReport::number(const std::string &key) const {
  auto it = values.find(key);
  if (it != values.end()) {
    // get_if gives null when another type is stored, so a missing key and a bool or string value
    // both end as nullopt.
    if (auto *d = std::get_if<double>(&it->second)) {
      return *d;
    }
  }
  return std::nullopt;
}

std::optional<std::string> StatsReport::text(const std::string &key) const {
  auto it = values.find(key);
  if (it != values.end()) {
    if (auto *s = std::get_if<std::string>(&it->second)) {
      return *s;
    }
  }
  return std::nullopt;
}

std::optional<bool> StatsReport::flag(const std::string &key) const {
  auto it = values.find(key);
  if (it != values.end()) {
    if (auto *b = std::get_if<bool>(&it->second)) {
      // A stored false comes back as an optional holding false, which differs from nullopt for an
      // absent key; callers must test for presence before the value.
      return *b;
    }
  }
  return std::nullopt;
}

}  // namespace quvo::webrtc
