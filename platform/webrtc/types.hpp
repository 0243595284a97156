#pragma once
// Value types of the WebRTC facility: configuration, descriptions, candidates, options,
// sender parameters and statistics. Plain data, copied freely.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quvo::webrtc {

enum class PeerConnectionState { New, Connecting, Connected, Disconnected, Failed, Closed };
enum class IceConnectionState { New, Checking, Connected, Completed, Failed, Disconnected, Closed };
enum class SignalingState { Stable, HaveLocalOffer, HaveRemoteOffer, Closed };
enum class DataChannelState { Connecting, Open, Closing, Closed };
enum class SdpType { Offer, Answer };
enum class TrackKind { Audio, Video };
enum class DegradationPreference { Balanced, MaintainFramerate, MaintainResolution };

const char *toString(PeerConnectionState state);
const char *toString(IceConnectionState state);
const char *toString(DataChannelState state);
const char *toString(SdpType type);
const char *toString(TrackKind kind);

struct IceServer {
  std::vector<std::string> urls;
  std::string username;
  std::string credential;
};

// Test-only knobs; the defaults are what a real session uses.
struct TestHooks {
  // Local addresses added to the ICE agent by hand. libnice leaves loopback interfaces out
  // when it gathers, so two peers on one machine name 127.0.0.1 (and 127.0.0.2 for a second
  // path) here; with this set, only these addresses are used.
  std::vector<std::string> localAddresses;
  // Silence from a peer that speaks the liveness marker after which the connection reads as
  // disconnected, and as failed.
  int silenceDisconnectedMs = 3000;
  int silenceFailedMs = 15000;
};

struct Configuration {
  std::vector<IceServer> iceServers;
  TestHooks test;
};

struct OfferOptions {
  bool iceRestart = false;
};

struct SessionDescription {
  SdpType type = SdpType::Offer;
  std::string sdp;
};

struct IceCandidate {
  std::string candidate;
  std::optional<std::string> sdpMid;
  std::optional<int> sdpMLineIndex;
};

struct DataChannelInit {
  bool ordered = true;
  std::optional<int> maxPacketLifeTime;  // ms
  std::optional<int> maxRetransmits;
  std::string protocol;
  bool negotiated = false;
  int id = -1;  // only meaningful with `negotiated`, as in browsers
};

struct RtpEncodingParameters {
  std::optional<int> maxBitrate;        // bit/s
  std::optional<double> maxFramerate;   // frames per second
  std::optional<double> scaleResolutionDownBy;
  bool active = true;
};

struct RtpParameters {
  std::vector<RtpEncodingParameters> encodings;
  std::optional<DegradationPreference> degradationPreference;
};

// One statistics report: an id, a type ("outbound-rtp", "candidate-pair", ...) and values under
// browser-style camelCase keys.
using StatValue = std::variant<bool, double, std::string>;
struct StatsReport {
  std::string id;
  std::string type;
  std::map<std::string, StatValue> values;

  std::optional<double> number(const std::string &key) const;
  std::optional<std::string> text(const std::string &key) const;
  std::optional<bool> flag(const std::string &key) const;
};
using StatsReports = std::vector<StatsReport>;

// A capture source offered to the user: one monitor.
struct ScreenSource {
  std::string id;
  std::string name;
  int x = 0, y = 0, width = 0, height = 0;
  // Thumbnail as tightly packed RGB bytes (width * 3 per row); empty when none was asked for.
  std::vector<std::uint8_t> thumbnail;
  int thumbnailWidth = 0, thumbnailHeight = 0;
};

}  // namespace quvo::webrtc
