#pragma once
// Small readers and rewriters of SDP text: ICE credentials, media ids, stream ids.

#include <optional>
#include <string>
#include <vector>

namespace quvo::webrtc::sdp {

struct IceCredentials {
  std::string ufrag;
  std::string pwd;
  bool operator==(const IceCredentials &) const = default;
};

// The first ICE credentials of the description (session level or first media section).
std::optional<IceCredentials> iceCredentials(const std::string &sdp);
// Replaces every a=ice-ufrag / a=ice-pwd line; adds none where there was none.
std::string withIceCredentials(const std::string &sdp, const IceCredentials &credentials);
// Fresh random credentials: 16 and 24 ICE characters.
IceCredentials randomIceCredentials();

// a=mid of media section `index`, if any.
std::optional<std::string> midOfMLine(const std::string &sdp, int index);
// Index of the media section carrying a=mid:`mid`.
std::optional<int> mlineOfMid(const std::string &sdp, const std::string &mid);
// Media type of section `index` ("audio", "video", "application"), empty when there is none.
std::string mediaOfMLine(const std::string &sdp, int index);
// Number of media sections.
int mlineCount(const std::string &sdp);
// Stream ids of media section `index` (a=msid lines, first token each).
std::vector<std::string> streamIdsOfMLine(const std::string &sdp, int index);

// Payload type that media section `index` gives to `encoding` (case-insensitive, e.g. "opus").
std::optional<int> payloadTypeFor(const std::string &sdp, int index, const std::string &encoding);

}  // namespace quvo::webrtc::sdp
