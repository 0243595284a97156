// Link samples, ratings and the automatic quality governor.

#include "app/session/session_quality.hpp"

#include <gtest/gtest.h>

namespace quvo::app {
namespace {

namespace webrtc = quvo::webrtc;

// Braced initialisers are evaluated from left to right, so the id is built from type before type
// is moved away.
webrtc::StatsReport report(std::string type, std::map<std::string, webrtc::StatValue> values) {
  return webrtc::StatsReport{type + "-id", std::move(type), std::move(values)};
}

// The fields are positional: round trip in milliseconds, packet loss as a fraction, available
// bitrate, then the limitation. A round trip of 400 ms is the only trouble here.
LinkSample troubled() { return LinkSample{400.0, 0.0, std::nullopt, std::nullopt, 30.0}; }
LinkSample clear() { return LinkSample{20.0, 0.0, std::nullopt, std::nullopt, 30.0}; }

// Samples are fed by hand and no clock is involved, so each wait is a number of samples. A result
// is returned only when the preset changes.
TEST(QualityGovernor, StepsDownOnTwoTroubledSamplesAndUpAfterAGrowingClearRun) {
  QualityGovernor governor;
  EXPECT_FALSE(governor.sample(troubled()));
  EXPECT_EQ(governor.sample(troubled()), "Balanced");
  EXPECT_EQ(governor.clearNeeded, 10);
  EXPECT_EQ(governor.backoff, 20);
  // The step up needs ten clear samples in a row, so the first nine must stay silent.
  for (int i = 0; i < 9; ++i) {
    EXPECT_FALSE(governor.sample(clear())) << i;
  }
  EXPECT_EQ(governor.sample(clear()), "High detail");
  EXPECT_EQ(governor.clearNeeded, 5);
  // Further trouble doubles the wait each time, up to 80.
  const int waits[] = {20, 40, 80, 80};
  // The first step down waited 10 and left the back-off at 20, which is the wait this loop starts
  // with. Each round goes down on two troubled samples and up on exactly the last clear one.
  for (int wait : waits) {
    SCOPED_TRACE(wait);
    governor.sample(troubled());
    ASSERT_EQ(governor.sample(troubled()), "Balanced");
    EXPECT_EQ(governor.clearNeeded, wait);
    for (int i = 0; i < wait - 1; ++i) {
      ASSERT_FALSE(governor.sample(clear()));
    }
    ASSERT_EQ(governor.sample(clear()), "High detail");
  }
  // A hundred calm samples bring the back-off home.
  for (int i = 0; i < 100; ++i) {
    governor.sample(clear());
  }
  // This equals the wait that followed the first step down, so old trouble no longer slows a
  // recovery.
  EXPECT_EQ(governor.backoff, 10);
}

TEST(QualityGovernor, StaysOnDataSaverAndBandwidthLimitWithoutBitrateIsNeverClear) {
  QualityGovernor governor;
  governor.preset = "Data saver";
  // Two troubled samples would lower a higher preset, but there is none below this one.
  EXPECT_FALSE(governor.sample(troubled()));
  EXPECT_FALSE(governor.sample(troubled()));
  EXPECT_EQ(governor.preset, "Data saver");
  LinkSample limited{20.0, 0.0, std::nullopt, std::string("bandwidth"), 30.0};
  // Such a sample is neither troubled nor clear, as the limit is known but not how tight it is.
  EXPECT_FALSE(governor._troubled(limited));
  EXPECT_FALSE(governor._clear(limited));
  limited.availableBitrate = 100000;  // below 0.9 x 600000
  EXPECT_TRUE(governor._troubled(limited));
  LinkSample roomy = clear();
  // The bound is 0.4 x 2,500,000 = 1,000,000 and is inclusive: 999,999 is not clear, 1,000,000 is.
  roomy.availableBitrate = 0.4 * 2500000 - 1;
  EXPECT_FALSE(governor._clear(roomy));
  roomy.availableBitrate = 0.4 * 2500000;
  EXPECT_TRUE(governor._clear(roomy));
  QualityGovernor top;
  EXPECT_FALSE(top._clear(clear()));  // nothing above "High detail"
}

TEST(LinkMeter, ReadsPairsRtpReportsAndLossBetweenReads) {
  LinkMeter meter;
  // The pair marked as not nominated is passed over, so its 0.9 s is ignored; the other has no
  // such mark and counts, with 0.05 s read as 50 ms. Video is recognised by kind or by mediaType,
  // and the 500 lost audio packets stay out of the loss.
  webrtc::StatsReports first = {
      report("candidate-pair", {{"state", std::string("succeeded")},
                                {"nominated", false},
                                {"currentRoundTripTime", 0.9}}),
      report("candidate-pair", {{"state", std::string("succeeded")},
                                {"currentRoundTripTime", 0.05},
                                {"availableOutgoingBitrate", 3e6}}),
      report("outbound-rtp", {{"kind", std::string("video")},
                              {"qualityLimitationReason", std::string("bandwidth")},
                              {"framesPerSecond", 29.0}}),
      report("inbound-rtp", {{"mediaType", std::string("video")},
                             {"packetsLost", 10.0},
                             {"packetsReceived", 990.0}}),
      report("inbound-rtp", {{"kind", std::string("audio")}, {"packetsLost", 500.0}}),
  };
  LinkSample a = meter.read(first);
  EXPECT_DOUBLE_EQ(*a.roundTripMs, 50.0);
  EXPECT_DOUBLE_EQ(*a.availableBitrate, 3e6);
  EXPECT_EQ(a.limitation, "bandwidth");
  // The first read has nothing to compare with and uses the totals: 10 / (10 + 990).
  EXPECT_DOUBLE_EQ(*a.packetLoss, 0.01);
  EXPECT_EQ(rateConnection(a), ConnectionQuality::Fair);  // bandwidth-limited

  // The counters are running totals, so the meter works on the differences: 30 - 10 = 20 lost and
  // 1070 - 990 = 80 received.
  webrtc::StatsReports second = {report("inbound-rtp", {{"kind", std::string("video")},
                                                         {"packetsLost", 30.0},
                                                         {"packetsReceived", 1070.0}})};
  LinkSample b = meter.read(second);
  EXPECT_DOUBLE_EQ(*b.packetLoss, 0.2);  // 20 lost of the last 100
  // The round trip of the first read is not carried over when a report lacks it.
  EXPECT_FALSE(b.roundTripMs);
  EXPECT_EQ(rateConnection(b), ConnectionQuality::Poor);
  // Without a video report the loss is unknown, which is not the same as zero.
  EXPECT_FALSE(meter.read({}).packetLoss);
}

TEST(LinkRating, Thresholds) {
  struct Case {
    std::optional<double> rtt, loss;
    ConnectionQuality expected;
  };
  // A value on a threshold already gets the worse rating, and one bad measurement is enough
  // whatever the other says. Missing measurements do not lower the rating.
  const Case cases[] = {
      {std::nullopt, std::nullopt, ConnectionQuality::Good},
      {149.9, 0.0199, ConnectionQuality::Good},
      {150.0, 0.0, ConnectionQuality::Fair},
      {0.0, 0.02, ConnectionQuality::Fair},
      {400.0, 0.0, ConnectionQuality::Poor},
      {0.0, 0.08, ConnectionQuality::Poor},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(rateConnection(LinkSample{c.rtt, c.loss, {}, {}, {}}), c.expected)
        << c.rtt.value_or(-1) << " " << c.loss.value_or(-1);
  }
}

TEST(QualityLimits, PresetsAndFrameCounts) {
  EXPECT_EQ(qualityLimits("Data saver").maxBitrate, 600000);
  EXPECT_EQ(qualityLimits("High detail").maxFramerate, 30);
  // An unknown preset name gets usable limits instead of an error.
  EXPECT_EQ(qualityLimits("anything").maxBitrate, 2500000);
  webrtc::StatsReports reports = {report("inbound-rtp", {{"framesDecoded", 10.7}}),
                                  report("inbound-rtp", {{"framesDecoded", 5.0}}),
                                  report("outbound-rtp", {{"framesSent", 99.0}})};
  // Reports of the same type are added up and the fraction is dropped: 10.7 and 5.0 give 15.
  EXPECT_EQ(framesIn(reports, "inbound-rtp", "framesDecoded"), 15);
  // The counter exists only in the outbound report, so for inbound there is no number, not 0.
  EXPECT_FALSE(framesIn(reports, "inbound-rtp", "framesSent"));
}

}  // namespace
}  // namespace quvo::app
