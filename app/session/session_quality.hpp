#pragma once
// The link as the statistics show it, and the automatic stepping of the shared video.
//
// Every 3 s while connected the session reads the peer connection's statistics into a
// `LinkSample` (`LinkMeter` keeps the packet totals between reads), rates it for the user
// (`rateConnection`) and, on a host in automatic mode, gives it to the `QualityGovernor`,
// which steps between three presets: down after two troubled samples in a row, up after a
// run of clear ones whose length doubles with every step down (5, then 10 up to 80).

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "app/session/session_types.hpp"
#include "platform/webrtc/types.hpp"

namespace quvo::app {

// The limits of one preset; any name but "Data saver" and "High detail" gives "Balanced".
struct QualityLimits {
  int maxBitrate;
  int maxFramerate;
  double scaleDownBy;
};
[[nodiscard]] QualityLimits qualityLimits(const std::string &preset);

// The three presets in stepping order, and the four names a user may ask for.
inline constexpr std::array<const char *, 3> kQualityLadder = {"Data saver", "Balanced",
                                                               "High detail"};
[[nodiscard]] bool isQualityPreset(const std::string &name);
[[nodiscard]] bool isQualityChoice(const std::string &name);  // a preset or "Auto"

struct LinkSample {
  std::optional<double> roundTripMs;
  std::optional<double> packetLoss;  // fraction 0..1
  std::optional<double> availableBitrate;
  std::optional<std::string> limitation;
  std::optional<double> framesPerSecond;
};

struct LinkMeter {
  std::int64_t packetsLost = 0;
  std::int64_t packetsReceived = 0;
  LinkSample read(const quvo::webrtc::StatsReports &reports);
};

[[nodiscard]] ConnectionQuality rateConnection(const LinkSample &sample);
[[nodiscard]] const char *toString(ConnectionQuality quality);

// Sum of the numeric values under `key` in every report of `type`; none when none has one.
[[nodiscard]] std::optional<std::int64_t> framesIn(const quvo::webrtc::StatsReports &reports,
                                                   const std::string &type,
                                                   const std::string &key);

struct QualityGovernor {
  std::string preset = "High detail";
  int troubledRun = 0;
  int clearRun = 0;
  int calmRun = 0;
  int clearNeeded = 5;
  int backoff = 10;

  // One measurement; gives the preset to apply when it changed.
  std::optional<std::string> sample(const LinkSample &sample);
  [[nodiscard]] bool _troubled(const LinkSample &sample) const;
  [[nodiscard]] bool _clear(const LinkSample &sample) const;
};

}  // namespace quvo::app
