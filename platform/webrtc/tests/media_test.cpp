// Media between two real peers over loopback: video tracks decoded at their size, sender
// parameters taking effect, track replacement, a renegotiation adding call audio, and screen
// capture on the test display.

#include <gtest/gtest.h>

#include <gst/webrtc/webrtc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/webrtc/gst_track.hpp"
#include "platform/webrtc/gst_media_devices.hpp"
#include "platform/webrtc/tests/peer_pair.hpp"
#include "platform/webrtc/video_renderer.hpp"

namespace quvo::webrtc::testing {
namespace {

using async::Millis;

// Sends `track` from A to B and shows what B receives on a renderer.
struct Watching {
  HeavyTestLock lock;
  PeerPair pair;
  std::shared_ptr<VideoRenderer> renderer = VideoRenderer::create();
  SenderPtr sender;
  explicit Watching(TrackPtr track) {
    pair.a->createDataChannel("quvo");
    sender = pair.a->addTrack(track, {"screen-stream"});
    pair.negotiate();
    EXPECT_TRUE(pair.waitConnected());
    EXPECT_TRUE(async::runUntil([&] { return !pair.tracksB.empty(); }, Millis(10000)));
    if (!pair.tracksB.empty()) {
      auto &event = pair.tracksB.front();
      EXPECT_EQ(event.track->kind(), TrackKind::Video);
      if (!event.streams.empty()) {
        renderer->setSource(event.streams.front());
      }
    }
  }
  bool waitSize(int w, int h, Millis limit = Millis(10000)) {
    return async::runUntil(
        [&] { return renderer->videoWidth() == w && renderer->videoHeight() == h; }, limit);
  }
};

std::optional<double> statOf(const StatsReports &reports, const std::string &type,
                             const std::string &key, const std::string &kind = "video") {
  for (auto &r : reports) {
    if (r.type == type && r.text("kind").value_or(kind) == kind) {
      if (auto v = r.number(key)) {
        return v;
      }
    }
  }
  return std::nullopt;
}

// Rates over `seconds`: bytes per second received by B, frames per second leaving A's encoder.
std::pair<double, double> measure(PeerConnection &sender, PeerConnection &receiver,
                                  double seconds) {
  auto sentBefore = run(sender.getStats());
  auto before = run(receiver.getStats());
  const gint64 start = g_get_monotonic_time();
  async::runUntil([] { return false; }, Millis(int(seconds * 1000)));
  auto after = run(receiver.getStats());
  auto sentAfter = run(sender.getStats());
  const double dt = double(g_get_monotonic_time() - start) / G_USEC_PER_SEC;
  auto bytes = [](const StatsReports &r) {
    return statOf(r, "inbound-rtp", "bytesReceived").value_or(0);
  };
  auto frames = [](const StatsReports &r) {
    return statOf(r, "outbound-rtp", "framesSent").value_or(0);
  };
  return {(bytes(after) - bytes(before)) / dt, (frames(sentAfter) - frames(sentBefore)) / dt};
}

TEST(Media, TestPatternArrivesAt1080pWithItsStreamAndStats) {
  Watching w(testVideoTrack(1920, 1080, 15));
  ASSERT_FALSE(w.pair.tracksB.empty());
  ASSERT_EQ(w.pair.tracksB[0].streams.size(), 1u);
  EXPECT_EQ(w.pair.tracksB[0].streams[0]->id(), "screen-stream");
  std::vector<std::pair<int, int>> sizes;
  std::vector<std::uint8_t> bgrx;
  w.renderer->setOnFrame([&](const VideoFrame &f) {
    sizes.emplace_back(f.width, f.height);
    // A received picture comes as the decoder made it and turns into BGRx when drawn.
    EXPECT_EQ(f.data, nullptr);
    bgrx.assign(std::size_t(f.width) * std::size_t(f.height) * 4, 0);
    f.copyTo(bgrx.data(), f.width * 4);
  });
  ASSERT_TRUE(w.waitSize(1920, 1080));
  ASSERT_TRUE(async::runUntil([&] { return w.renderer->framesShown() >= 10; }, Millis(10000)));
  EXPECT_EQ(sizes.back(), std::make_pair(1920, 1080));
  // The pattern's white ball is there in the converted picture.
  ASSERT_EQ(bgrx.size(), std::size_t(1920 * 1080 * 4));
  EXPECT_GT(std::count_if(bgrx.begin(), bgrx.end(), [](std::uint8_t v) { return v > 0xc0; }),
            1000);

  // The rates are sampled on a timer; a loaded machine can leave one sample empty, so wait
  // (bounded) for a report that shows frames flowing both ways.
  StatsReports sent, got;
  bool flowing = false;
  const gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
  while (!flowing && g_get_monotonic_time() < deadline) {
    async::runUntil([] { return false; }, Millis(250));
    sent = run(w.pair.a->getStats());
    got = run(w.pair.b->getStats());
    // The counters lag the frames shown by a report, so they are awaited as well.
    flowing = statOf(sent, "outbound-rtp", "framesPerSecond").value_or(0) > 1 &&
              statOf(got, "inbound-rtp", "framesPerSecond").value_or(0) > 1 &&
              statOf(sent, "outbound-rtp", "framesSent").value_or(0) > 10 &&
              statOf(got, "inbound-rtp", "framesDecoded").value_or(0) > 10;
  }
  EXPECT_TRUE(flowing) << "frames per second never rose above 1 on both sides";
  EXPECT_GT(statOf(sent, "outbound-rtp", "framesSent").value_or(0), 10);
  EXPECT_GT(statOf(got, "inbound-rtp", "framesDecoded").value_or(0), 10);
  EXPECT_GT(statOf(got, "inbound-rtp", "packetsReceived").value_or(0), 10);
  EXPECT_GE(statOf(got, "inbound-rtp", "packetsLost").value_or(-1), 0);
}

TEST(Media, BitrateAndFrameRateLimitsTakeEffect) {
  // A moving zone plate keeps the encoder at whatever rate it is given.
  Watching w(testVideoTrack(640, 360, 30, "zone-plate kx2=20 ky2=20 kt=1"));
  ASSERT_TRUE(w.waitSize(640, 360));
  auto params = w.sender->parameters();
  ASSERT_EQ(params.encodings.size(), 1u);
  params.encodings[0].maxBitrate = 3000000;
  run(w.sender->setParameters(params));
  async::runUntil([] { return false; }, Millis(1500));
  const auto [highRate, highFps] = measure(*w.pair.a, *w.pair.b, 3.0);

  params.encodings[0].maxBitrate = 300000;
  params.encodings[0].maxFramerate = 5;
  params.degradationPreference = DegradationPreference::MaintainResolution;
  run(w.sender->setParameters(params));
  EXPECT_EQ(w.sender->parameters().degradationPreference,
            DegradationPreference::MaintainResolution);
  async::runUntil([] { return false; }, Millis(2500));
  const auto [lowRate, lowFps] = measure(*w.pair.a, *w.pair.b, 3.0);
  SCOPED_TRACE(::testing::Message() << "high " << highRate * 8 << " bit/s " << highFps
                                  << " fps; low " << lowRate * 8 << " bit/s " << lowFps << " fps");
  // The caps hold however loaded the machine is.
  EXPECT_LT(lowRate * 8, 700000);
  EXPECT_LE(lowFps, 7.0);
  EXPECT_GT(lowFps, 1.0);
  // The uncapped figures show the change only when the machine could encode at speed.
  if (highFps >= 12) {
    EXPECT_GT(highRate, 3 * lowRate);
    EXPECT_GT(highFps, lowFps + 4);
  } else {
    std::fprintf(stderr, "machine too busy to compare rates (%.1f fps uncapped)\n", highFps);
  }

  // Refused parameters leave the old ones in place.
  auto bad = w.sender->parameters();
  bad.encodings[0].scaleResolutionDownBy = 0.5;
  EXPECT_THROW(run(w.sender->setParameters(bad)), std::runtime_error);
  bad.encodings.push_back({});
  EXPECT_THROW(run(w.sender->setParameters(bad)), std::runtime_error);
  EXPECT_EQ(w.sender->parameters().encodings.size(), 1u);

  // Scaling down halves the decoded size.
  params.encodings[0].scaleResolutionDownBy = 2.0;
  run(w.sender->setParameters(params));
  EXPECT_TRUE(w.waitSize(320, 180));
}

TEST(Media, ReplacingTheTrackNeedsNoNegotiation) {
  Watching w(testVideoTrack(640, 360, 30));
  ASSERT_TRUE(w.waitSize(640, 360));
  const auto local = w.pair.a->localDescription()->sdp;
  auto other = testVideoTrack(800, 600, 30, "smpte");
  run(w.sender->replaceTrack(other));
  EXPECT_EQ(w.sender->track(), other);
  EXPECT_TRUE(w.waitSize(800, 600, Millis(15000)));
  EXPECT_EQ(w.pair.a->localDescription()->sdp, local);
  EXPECT_THROW(run(w.sender->replaceTrack(testAudioTrack())), std::invalid_argument);
  run(w.sender->replaceTrack(nullptr));
  EXPECT_EQ(w.sender->track(), nullptr);
}

TEST(Media, RenegotiationAddsCallAudioBothWays) {
  HeavyTestLock lock;
  PeerPair pair;
  pair.a->createDataChannel("quvo");
  pair.negotiate();
  ASSERT_TRUE(pair.waitConnected());
  // The host adds its microphone and offers again; the viewer attaches its own to the answer.
  auto hostMic = testAudioTrack();
  pair.a->addTrack(hostMic, {"call-host"});
  auto viewerMic = testAudioTrack();
  run([](PeerPair *p, TrackPtr mic) -> async::Task<void> {
    auto offer = co_await p->a->createOffer();
    co_await p->a->setLocalDescription(offer);
    co_await p->b->setRemoteDescription(offer);
    p->b->addTrack(mic, {"call-viewer"});
    auto answer = co_await p->b->createAnswer();
    co_await p->b->setLocalDescription(answer);
    co_await p->a->setRemoteDescription(answer);
  }(&pair, viewerMic));
  ASSERT_TRUE(async::runUntil([&] { return !pair.tracksA.empty() && !pair.tracksB.empty(); },
                              Millis(10000)));
  EXPECT_EQ(pair.tracksB[0].track->kind(), TrackKind::Audio);
  ASSERT_FALSE(pair.tracksB[0].streams.empty());
  EXPECT_EQ(pair.tracksB[0].streams[0]->id(), "call-host");
  ASSERT_FALSE(pair.tracksA[0].streams.empty());
  EXPECT_EQ(pair.tracksA[0].streams[0]->id(), "call-viewer");
  EXPECT_EQ(pair.b->senders().size(), 1u);
  ASSERT_TRUE(async::runUntil(
      [&] {
        auto a = run(pair.a->getStats());
        auto b = run(pair.b->getStats());
        return statOf(a, "inbound-rtp", "framesDecoded", "audio").value_or(0) > 10 &&
               statOf(b, "inbound-rtp", "framesDecoded", "audio").value_or(0) > 10;
      },
      Millis(10000)));
  EXPECT_EQ(pair.a->connectionState(), PeerConnectionState::Connected);
}

TEST(Media, AnswersAnH264OnlyOfferWithH264) {
  HeavyTestLock lock;
  PeerPair pair;
  // A peer that can only receive H.264, as some phones offer (media only, no data channel).
  GstCapsPtr h264(gst_caps_from_string(
      "application/x-rtp,media=video,encoding-name=H264,payload=102,clock-rate=90000,"
      "packetization-mode=(string)1,profile-level-id=(string)42e01f"));
  GstWebRTCRTPTransceiver *trans = nullptr;
  g_signal_emit_by_name(pair.a->element(), "add-transceiver",
                        GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, h264.get(), &trans);
  ASSERT_NE(trans, nullptr);
  gst_object_unref(trans);
  auto renderer = VideoRenderer::create();
  run([](PeerPair *p) -> async::Task<void> {
    auto offer = co_await p->a->createOffer();
    co_await p->a->setLocalDescription(offer);
    co_await p->b->setRemoteDescription(offer);
    p->b->addTrack(testVideoTrack(640, 360, 30), {"phone-view"});
    auto answer = co_await p->b->createAnswer();
    EXPECT_NE(answer.sdp.find("H264/90000"), std::string::npos);
    EXPECT_EQ(answer.sdp.find("VP8/90000"), std::string::npos);
    EXPECT_EQ(answer.sdp.find("a=inactive"), std::string::npos);
    co_await p->b->setLocalDescription(answer);
    co_await p->a->setRemoteDescription(answer);
  }(&pair));
  ASSERT_TRUE(pair.waitConnected());
  ASSERT_TRUE(async::runUntil([&] { return !pair.tracksA.empty(); }, Millis(10000)));
  ASSERT_FALSE(pair.tracksA[0].streams.empty());
  renderer->setSource(pair.tracksA[0].streams[0]);
  EXPECT_TRUE(async::runUntil(
      [&] { return renderer->videoWidth() == 640 && renderer->videoHeight() == 360; },
      Millis(10000)));
}

TEST(Media, MicrophoneOfTheSoundServerDeliversSamples) {
  if (std::getenv("XDG_RUNTIME_DIR") == nullptr) {
    GTEST_SKIP() << "no session with a sound server";
  }
  GstMediaDevices devices;
  StreamPtr stream;
  try {
    stream = run(devices.userMedia(true, false));
  } catch (const std::exception &e) {
    GTEST_SKIP() << "no sound server: " << e.what();
  }
  auto mic = std::dynamic_pointer_cast<GstTrack>(stream->firstTrack(TrackKind::Audio));
  ASSERT_TRUE(mic);
  EXPECT_TRUE(async::runUntil([&] { return mic->hub()->samples() > 5 || mic->ended(); },
                              Millis(5000)));
  EXPECT_FALSE(mic->ended());
  EXPECT_THROW(run(devices.userMedia(false, true)), std::runtime_error);
  stream->stop();
  EXPECT_TRUE(mic->ended());
}

DisplayMediaOptions captureOf(const std::string &id) {
  DisplayMediaOptions options;
  options.sourceId = id;
  options.frameRate = 30;
  return options;
}

TEST(Media, ScreenOfTheTestDisplayIsListedCapturedAndDecoded) {
  if (std::getenv("DISPLAY") == nullptr) {
    GTEST_SKIP() << "no X display";
  }
  GstMediaDevices devices;
  auto screens = run(devices.screens(320, 180));
  ASSERT_FALSE(screens.empty());
  const auto &screen = screens.front();
  EXPECT_EQ(screen.thumbnailWidth, 320);
  EXPECT_EQ(screen.thumbnailHeight, 180);
  EXPECT_EQ(screen.thumbnail.size(), 320u * 180u * 3u);
  // The desktop host's display calls name a monitor by the number of its name atom; a
  // source id in any other form could be shared but never controlled.
  for (const auto &listed : screens) {
    SCOPED_TRACE(listed.id);
    ASSERT_FALSE(listed.id.empty());
    EXPECT_EQ(listed.id.find_first_not_of("0123456789"), std::string::npos);
  }
  auto stream = run(devices.displayMedia(captureOf(screen.id)));
  ASSERT_TRUE(stream->firstTrack(TrackKind::Video));
  Watching w(stream->firstTrack(TrackKind::Video));
  EXPECT_TRUE(w.waitSize(screen.width, screen.height));
  // A thumbnail of the received picture, as the session screen shows it.
  auto still = stillOf(w.pair.tracksB[0].track, 320, 180);
  ASSERT_TRUE(still);
  EXPECT_EQ(still->rgb.size(), 320u * 180u * 3u);
  EXPECT_FALSE(stillOf(testAudioTrack(), 320, 180));
  EXPECT_THROW(run(devices.displayMedia(captureOf("4294967"))),
               std::runtime_error);
  stream->stop();
}

}  // namespace
}  // namespace quvo::webrtc::testing
