// The screen source on a display of the test's own: a change reaches the picture and only its
// rows are read, a still screen sends nothing (or its refresh), changes elsewhere are ignored,
// the pointer is drawn where it is, and a still screen still reaches a receiver that comes
// later.

#include <gtest/gtest.h>

#include <gst/app/gstappsink.h>

#include <deque>
#include <mutex>
#include <optional>

#include "platform/webrtc/gst_support.hpp"
#include "platform/webrtc/gst_track.hpp"
#include "platform/webrtc/tests/peer_pair.hpp"
#include "platform/webrtc/tests/private_display.hpp"
#include "platform/webrtc/video_renderer.hpp"
#include "platform/webrtc/x11_screen_source.hpp"

namespace quvo::webrtc::testing {
namespace {

using async::Millis;

// Written as 0xRRGGBB, the form that both PrivateDisplay::fill and Frame::rgb use, so drawn and
// captured colours compare directly.
constexpr std::uint32_t kRed = 0xff0000, kBlue = 0x0000ff, kBlack = 0x000000;

struct Frame {
  int width = 0, height = 0;
  std::vector<std::uint8_t> bgrx;
  // Assumes rows without padding, 4 bytes per pixel, and does not check the coordinates. In a 320
  // wide frame, pixel (55, 65) starts at byte (65 * 320 + 55) * 4 = 83420. Bytes 00 00 ff there
  // are blue, green, red and give 0xff0000.
  std::uint32_t rgb(int x, int y) const {
    const auto *p = bgrx.data() + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4;
    return std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
  }
};

// A pipeline from the screen source into frames the test reads on its loop.
class Capture {
 public:
  explicit Capture(const std::string &properties) {
    ensureGstreamer();
    GError *raw = nullptr;
    // gst_parse_launch returns a floating reference; sinking it gives pipeline_ a reference of its
    // own to release.
    pipeline_.reset(GST_ELEMENT(gst_object_ref_sink(gst_parse_launch(
        (std::string(kScreenSourceFactory) + " name=source " + properties +
         " ! appsink name=sink sync=false")
            .c_str(),
        &raw))));
    GErrorPtr error(raw);
    EXPECT_FALSE(error) << (error ? error->message : "");
    GstPtr<GstElement> sink(gst_bin_get_by_name(GST_BIN(pipeline_.get()), "sink"));
    GstAppSinkCallbacks callbacks{};
    // Runs on a GStreamer streaming thread, not on the test's loop, so frames_ is touched only
    // under the mutex.
    callbacks.new_sample = [](GstAppSink *appsink, gpointer data) {
      GstSample *sample = gst_app_sink_pull_sample(appsink);
      auto *self = static_cast<Capture *>(data);
      Frame frame;
      GstStructure *s = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
      gst_structure_get_int(s, "width", &frame.width);
      gst_structure_get_int(s, "height", &frame.height);
      GstMapInfo map;
      if (gst_buffer_map(gst_sample_get_buffer(sample), &map, GST_MAP_READ)) {
        // The mapped bytes are valid only until the unmap, so the frame takes a copy.
        frame.bgrx.assign(map.data, map.data + map.size);
        gst_buffer_unmap(gst_sample_get_buffer(sample), &map);
      }
      gst_sample_unref(sample);
      // Locked only for the push, after the copying is done, so the reader is not held up by it.
      std::lock_guard lock(self->mutex_);
      self->frames_.push_back(std::move(frame));
      return GST_FLOW_OK;
    };
    gst_app_sink_set_callbacks(GST_APP_SINK(sink.get()), &callbacks, this, nullptr);
    started_ = gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING) !=
               GST_STATE_CHANGE_FAILURE;
  }
  // Stops the streaming thread before the members go. Members are destroyed in reverse order,
  // frames_ and mutex_ before pipeline_, so without this a late callback could use a destroyed
  // queue.
  ~Capture() { gst_element_set_state(pipeline_.get(), GST_STATE_NULL); }

  bool started() const { return started_; }
  // The next frame, waiting at most `limit` for it.
  std::optional<Frame> next(Millis limit = Millis(10000)) {
    std::optional<Frame> out;
    // The condition also takes the frame, so testing for one and removing it happen under a single
    // lock. On timeout the result stays empty.
    async::runUntil(
        [&] {
          std::lock_guard lock(mutex_);
          if (frames_.empty()) {
            return false;
          }
          out = std::move(frames_.front());
          frames_.pop_front();
          return true;
        },
        limit);
    return out;
  }
  // The first frame for which `wanted` holds, skipping others.
  std::optional<Frame> until(const std::function<bool(const Frame &)> &wanted) {
    // One deadline covers the whole search, so a steady flow of unwanted frames cannot extend it.
    // The clock counts microseconds, hence the division by 1000 for the milliseconds that next
    // expects.
    const gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
    while (g_get_monotonic_time() < deadline) {
      auto frame = next(Millis(int((deadline - g_get_monotonic_time()) / 1000)));
      if (frame && wanted(*frame)) {
        return frame;
      }
    }
    return std::nullopt;
  }
  guint64 counter(const char *name) {
    GstPtr<GstElement> source(gst_bin_get_by_name(GST_BIN(pipeline_.get()), "source"));
    // g_object_get writes through the pointer in the property's own width, so this may be used
    // only for 64-bit unsigned properties.
    guint64 value = 0;
    g_object_get(source.get(), name, &value, nullptr);
    return value;
  }

 private:
  GstPtr<GstElement> pipeline_;
  bool started_ = false;
  std::mutex mutex_;
  std::deque<Frame> frames_;
};

// GoogleTest builds a new fixture for each test, so each one has its own X server and nothing
// drawn or pointed at carries over.
class ScreenSource : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!display.running()) {
      GTEST_SKIP() << "Xvfb did not start";
    }
    // A known black background, which the colour checks and the search for the pointer compare
    // against.
    display.fill(0, 0, 640, 480, kBlack);
  }
  std::string area(int x, int y, int w, int h) const {
    return "display=" + display.name() + " x=" + std::to_string(x) + " y=" + std::to_string(y) +
           " width=" + std::to_string(w) + " height=" + std::to_string(h);
  }
  PrivateDisplay display{640, 480};
};

TEST_F(ScreenSource, AChangeIsReadAloneAndAStillScreenSendsNothing) {
  Capture capture(area(0, 0, 320, 240) + " show-pointer=false refresh-interval=0");
  ASSERT_TRUE(capture.started());
  auto first = capture.next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->width, 320);
  EXPECT_EQ(first->height, 240);
  EXPECT_EQ(first->rgb(10, 10), kBlack);
  const auto rowsAfterFirst = capture.counter("rows-read");
  // The first frame has nothing to build on, so all 240 rows of the area are read.
  EXPECT_EQ(rowsAfterFirst, 240u);

  // Covers rows 60 to 69, which is where the 10 rows expected below come from. Pixel (55, 65) lies
  // inside it and (45, 65) just left of it.
  display.fill(50, 60, 20, 10, kRed);
  auto changed = capture.until([](const Frame &f) { return f.rgb(55, 65) == kRed; });
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->rgb(45, 65), kBlack);
  // Only the changed rows came from the server.
  EXPECT_EQ(capture.counter("rows-read") - rowsAfterFirst, 10u);

  // Still, or changed only outside the area: no frame at all.
  EXPECT_FALSE(capture.next(Millis(400)));
  // The first rectangle lies right of and below the 320 by 240 area. The second shares its columns
  // but starts at row 250, so it would show up if only x were compared.
  display.fill(400, 300, 50, 50, kBlue);
  display.fill(10, 250, 50, 50, kBlue);
  EXPECT_FALSE(capture.next(Millis(400)));
  // The first picture and the red change; neither the still periods nor the outside changes added
  // a read.
  EXPECT_EQ(capture.counter("frames-read"), 2u);
}

TEST_F(ScreenSource, AnAreaAwayFromTheCornerIsReadFromItsOwnOrigin) {
  // Screen position (300, 200) is the captured area's (0, 0), so this square fills its first 10
  // columns and rows: (5, 5) is red and (15, 5) still black.
  display.fill(300, 200, 10, 10, kRed);
  Capture capture(area(300, 200, 100, 50) + " show-pointer=false refresh-interval=0");
  auto first = capture.next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->rgb(5, 5), kRed);
  EXPECT_EQ(first->rgb(15, 5), kBlack);
  // Becomes columns 90 to 99 and rows 40 to 49 of the area, its far corner, so the last row and
  // column are covered too.
  display.fill(390, 240, 10, 10, kBlue);
  ASSERT_TRUE(capture.until([](const Frame &f) { return f.rgb(95, 45) == kBlue; }));
}

TEST_F(ScreenSource, AStillPictureIsSentAgainAfterTheRefreshInterval) {
  Capture capture(area(0, 0, 64, 64) + " show-pointer=false refresh-interval=150");
  ASSERT_TRUE(capture.next());
  const auto rows = capture.counter("rows-read");
  // Nothing is drawn in between, so only the refresh can produce these two frames.
  ASSERT_TRUE(capture.next(Millis(5000)));
  ASSERT_TRUE(capture.next(Millis(5000)));
  // The same picture again: nothing was read for it.
  EXPECT_EQ(capture.counter("rows-read"), rows);
}

TEST_F(ScreenSource, ThePointerIsDrawnWhereItIs) {
  // Outside the captured area, so the first frame must show no pointer.
  display.movePointer(600, 400);
  Capture capture(area(0, 0, 320, 240) + " show-pointer=true refresh-interval=0");
  auto first = capture.next();
  ASSERT_TRUE(first);
  // Looks at a 16 by 16 square. Starting at 92 it spans 92 to 107, which leaves room around a
  // pointer at 100 whatever its exact shape.
  auto blank = [](const Frame &f, int x0, int y0) {
    for (int y = y0; y < y0 + 16; ++y) {
      for (int x = x0; x < x0 + 16; ++x) {
        if (f.rgb(x, y) != kBlack) {
          return false;
        }
      }
    }
    return true;
  };
  EXPECT_TRUE(blank(*first, 92, 92));
  // Moving the pointer alone gives a frame with the pointer drawn around its place.
  display.movePointer(100, 100);
  auto drawn = capture.until([&](const Frame &f) { return !blank(f, 92, 92); });
  ASSERT_TRUE(drawn);
  display.movePointer(200, 200);
  auto moved = capture.until([&](const Frame &f) { return !blank(f, 192, 192); });
  ASSERT_TRUE(moved);
  // The pointer's old place must be restored, not just the new one painted.
  EXPECT_TRUE(blank(*moved, 92, 92));
}

TEST_F(ScreenSource, AnAreaOffTheScreenDoesNotStart) {
  Capture capture(area(700, 0, 10, 10) + " show-pointer=false");
  // Both outcomes pass: the pipeline refuses to start, or it starts and delivers no frame within 2
  // s. The && skips the wait when it did not start.
  EXPECT_FALSE(capture.started() && capture.next(Millis(2000)));
}

TEST_F(ScreenSource, AStillScreenReachesAReceiverThatComesLater) {
  // Taken before any media work, since encoding and decoding here compete with other heavy tests
  // for the CPU.
  HeavyTestLock lock;
  display.fill(0, 0, 64, 64, kRed);
  // With the refresh interval at 0 the source does not repeat a still picture, so whatever the
  // late receiver gets cannot come from a refresh.
  auto track = GstTrack::fromPipeline(
      TrackKind::Video, "screen",
      std::string(kScreenSourceFactory) + " " + area(0, 0, 320, 240) +
          " show-pointer=false refresh-interval=0 ! appsink name=sink sync=false");
  // The one frame of the still screen is long gone when the peers meet.
  ASSERT_TRUE(async::runUntil([&] { return track->hub()->samples() >= 1; }, Millis(10000)));
  PeerPair pair;
  pair.a->createDataChannel("quvo");
  pair.a->addTrack(track, {"screen-stream"});
  pair.negotiate();
  ASSERT_TRUE(pair.waitConnected());
  ASSERT_TRUE(async::runUntil([&] { return !pair.tracksB.empty(); }, Millis(10000)));
  auto renderer = VideoRenderer::create();
  ASSERT_FALSE(pair.tracksB.front().streams.empty());
  renderer->setSource(pair.tracksB.front().streams.front());
  std::optional<std::uint32_t> corner;
  std::vector<std::uint8_t> bgrx;
  renderer->setOnFrame([&](const VideoFrame &f) {
    bgrx.resize(std::size_t(f.width) * std::size_t(f.height) * 4);
    // Copied inside the callback because the renderer unmaps the frame as soon as it returns.
    f.copyTo(bgrx.data(), f.width * 4);
    const auto *p = bgrx.data() + (std::size_t(10) * std::size_t(f.width) + 10) * 4;
    corner = std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
  });
  ASSERT_TRUE(async::runUntil([&] { return corner.has_value(); }, Millis(10000)));
  EXPECT_GT(*corner >> 16, 0xc0u);  // red, give or take the encoder
  // Still one sample after the receiver has its picture, so that picture was the earlier one and
  // not a new capture.
  EXPECT_EQ(track->hub()->samples(), 1u);
  // A change still arrives.
  display.fill(0, 0, 64, 64, kBlue);
  // Blue is the low byte. The earlier red frame keeps it small, so this waits for the new picture.
  ASSERT_TRUE(async::runUntil([&] { return corner && (*corner & 0xff) > 0xc0; },
                              Millis(10000)));
  track->stop();
}

}  // namespace
}  // namespace quvo::webrtc::testing
