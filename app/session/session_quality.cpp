/*
 * Condenses a batch of WebRTC statistics into one link sample, which then feeds two separate
 * judgements: a three-level rating for display, and a governor that moves the video preset along
 * the ladder. The meter subtracts the previous packet totals from the current ones, so it has to
 * see the reports of one connection in time order. The governor keeps run counters between samples
 * and returns a preset name only when it has moved.
 */
#include "app/session/session_quality.hpp"

#include <algorithm>
#include <cmath>

namespace quvo::app {

namespace {

bool isVideo(const quvo::webrtc::StatsReport &report) {
  return report.text("kind") == "video" || report.text("mediaType") == "video";
}

int ladderIndex(const std::string &preset) {
  for (std::size_t i = 0; i < kQualityLadder.size(); ++i) {
    if (preset == kQualityLadder[i]) {
      return static_cast<int>(i);
    }
  }
  // An unknown name counts as Balanced, the same fallback qualityLimits uses.
  return 1;
}

}  // namespace

QualityLimits qualityLimits(const std::string &preset) {
  if (preset == "Data saver") {
    return {600000, 12, 2.0};
  }
  if (preset == "High detail") {
    return {6000000, 30, 1.0};
  }
  return {2500000, 24, 1.0};
}

bool isQualityPreset(const std::string &name) {
  return std::find(kQualityLadder.begin(), kQualityLadder.end(), name) != kQualityLadder.end();
}

bool isQualityChoice(const std::string &name) { return name == "Auto" || isQualityPreset(name); }

LinkSample LinkMeter::read(const quvo::webrtc::StatsReports &reports) {
  LinkSample sample;
  std::int64_t lostTotal = 0;
  std::int64_t receivedTotal = 0;
  bool inboundSeen = false;
  for (const auto &report : reports) {
    if (report.type == "candidate-pair") {
      if (report.text("state") != "succeeded" || report.flag("nominated") == false) {
        continue;
      }
      if (auto rtt = report.number("currentRoundTripTime")) {
        sample.roundTripMs = *rtt * 1000;
      }
      if (auto bitrate = report.number("availableOutgoingBitrate")) {
        sample.availableBitrate = *bitrate;
      }
    } else if (report.type == "remote-inbound-rtp" && isVideo(report)) {
      if (auto lost = report.number("fractionLost")) {
        sample.packetLoss = *lost;
      }
      // The candidate pair's round trip wins in either order: it is not replaced here, and a pair
      // report that comes later overwrites this one.
      if (!sample.roundTripMs) {
        if (auto rtt = report.number("roundTripTime")) {
          sample.roundTripMs = *rtt * 1000;
        }
      }
    } else if (report.type == "outbound-rtp" && isVideo(report)) {
      if (auto reason = report.text("qualityLimitationReason")) {
        sample.limitation = *reason;
      }
      if (auto fps = report.number("framesPerSecond")) {
        sample.framesPerSecond = *fps;
      }
    } else if (report.type == "inbound-rtp" && isVideo(report)) {
      lostTotal += static_cast<std::int64_t>(report.number("packetsLost").value_or(0));
      receivedTotal += static_cast<std::int64_t>(report.number("packetsReceived").value_or(0));
      if (auto fps = report.number("framesPerSecond")) {
        sample.framesPerSecond = *fps;
      }
      inboundSeen = true;
    }
  }
  if (inboundSeen) {
    // The counters are running totals, so loss is taken from their growth since the last read.
    // Going from 1000 received and 10 lost to 1190 and 20 gives 10 / (190 + 10) = 0.05, which
    // replaces any fractionLost found above.
    const std::int64_t lost = lostTotal - packetsLost;
    const std::int64_t received = receivedTotal - packetsReceived;
    packetsLost = lostTotal;
    packetsReceived = receivedTotal;
    // No new packets would mean dividing by zero, and a lost total that shrank says nothing about
    // this interval. Neither sets a loss here, but the stored totals have already moved on.
    if (received + lost > 0 && lost >= 0) {
      sample.packetLoss = double(lost) / double(received + lost);
    }
  }
  return sample;
}

ConnectionQuality rateConnection(const LinkSample &sample) {
  // A missing figure counts as zero, so an empty sample rates Good.
  const double rtt = sample.roundTripMs.value_or(0);
  const double loss = sample.packetLoss.value_or(0);
  if (rtt >= 400 || loss >= 0.08) {
    return ConnectionQuality::Poor;
  }
  if (rtt >= 150 || loss >= 0.02 || sample.limitation == "bandwidth") {
    return ConnectionQuality::Fair;
  }
  return ConnectionQuality::Good;
}

const char *toString(ConnectionQuality quality) {
  switch (quality) {
    case ConnectionQuality::Good:
      return "ConnectionQuality.good";
    case ConnectionQuality::Fair:
      return "ConnectionQuality.fair";
    case ConnectionQuality::Poor:
      return "ConnectionQuality.poor";
  }
  return "ConnectionQuality.good";
}

std::optional<std::int64_t> framesIn(const quvo::webrtc::StatsReports &reports,
                                     const std::string &type, const std::string &key) {
  std::optional<std::int64_t> total;
  for (const auto &report : reports) {
    if (report.type != type) {
      continue;
    }
    // A NaN or infinite value is skipped, since converting it to an integer is undefined.
    if (auto value = report.number(key); value && std::isfinite(*value)) {
      total = total.value_or(0) + static_cast<std::int64_t>(*value);
    }
  }
  return total;
}

// A bandwidth limitation is trouble only together with an estimate below 90 % of the preset's cap,
// which is 2250000 for Balanced.
bool QualityGovernor::_troubled(const LinkSample &sample) const {
  const double bitrate = qualityLimits(preset).maxBitrate;
  return sample.packetLoss.value_or(0) >= 0.05 || sample.roundTripMs.value_or(0) >= 350 ||
         (sample.limitation == "bandwidth" && sample.availableBitrate &&
          *sample.availableBitrate < 0.9 * bitrate);
}

// This is stricter than the opposite of _troubled: 3 % loss is neither, so it ends a clear run
// without starting a troubled one. The top preset is never clear, which keeps index + 1 inside the
// ladder both here and in sample.
bool QualityGovernor::_clear(const LinkSample &sample) const {
  const int index = ladderIndex(preset);
  if (preset == "High detail" || index + 1 >= int(kQualityLadder.size())) {
    return false;
  }
  const double next = qualityLimits(kQualityLadder[index + 1]).maxBitrate;
  return sample.packetLoss.value_or(0) < 0.015 && sample.roundTripMs.value_or(0) < 200 &&
         sample.limitation != "bandwidth" &&
         (!sample.availableBitrate || *sample.availableBitrate >= 0.4 * next);
}

std::optional<std::string> QualityGovernor::sample(const LinkSample &sample) {
  if (_troubled(sample)) {
    clearRun = 0;
    calmRun = 0;
    ++troubledRun;
    if (troubledRun >= 2) {
      troubledRun = 0;
      if (preset != "Data saver") {
        // The wait is taken before doubling, so steps down without a long calm between them ask
        // for 10, 20, 40, 80 and again 80 clear samples before the next step up.
        clearNeeded = backoff;
        backoff = std::min(backoff * 2, 80);
        preset = kQualityLadder[std::max(0, ladderIndex(preset) - 1)];
        return preset;
      }
    }
    return std::nullopt;
  }
  troubledRun = 0;
  ++calmRun;
  // A hundred untroubled samples in a row, clear or not, bring the next wait back to 10; the wait
  // already set in clearNeeded stays.
  if (calmRun >= 100) {
    backoff = 10;
  }
  if (_clear(sample)) {
    ++clearRun;
    if (clearRun >= clearNeeded) {
      clearRun = 0;
      clearNeeded = 5;
      preset = kQualityLadder[ladderIndex(preset) + 1];
      return preset;
    }
  } else {
    clearRun = 0;
  }
  return std::nullopt;
}

}  // namespace quvo::app
