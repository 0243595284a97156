// The video surface drawn offscreen and read back pixel by pixel: a 16:9 picture letterboxed
// in a 4:3 widget, a zoomed and a cropped placement, the four rotations, rows with padding,
// and a picture that travelled through two real peers, VP8 and the renderer.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/offscreenwindow.h>
#include <sigc++/connection.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "app/core/ui/tests/gui_env.hpp"
#include "app/session_screen/video_surface.hpp"
#include "platform/webrtc/gst_media_devices.hpp"
#include "platform/webrtc/tests/peer_pair.hpp"
#include "platform/webrtc/video_renderer.hpp"

namespace quvo::app {
namespace {

using testing::settle;

struct Rgb {
  int r = 0, g = 0, b = 0, a = 0;
};

constexpr Rgb kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255},
    kWhite{255, 255, 255, 255}, kClear{0, 0, 0, 0};

// A BGRx picture in four coloured quadrants: red, green on top; blue, white below. Each
// row carries `padding` bytes of noise past its end, as decoders leave them.
struct Quadrants {
  int width, height, stride;
  std::vector<std::uint8_t> bytes;
  Quadrants(int w, int h, int padding = 0) : width(w), height(h), stride(w * 4 + padding) {
    bytes.assign(static_cast<std::size_t>(stride) * h, 0x5a);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const Rgb c = y < h / 2 ? (x < w / 2 ? kRed : kGreen) : (x < w / 2 ? kBlue : kWhite);
        std::uint8_t *p = &bytes[static_cast<std::size_t>(y) * stride + x * 4];
        p[0] = std::uint8_t(c.b);
        p[1] = std::uint8_t(c.g);
        p[2] = std::uint8_t(c.r);
        p[3] = 0;  // the x byte means nothing
      }
    }
  }
  webrtc::VideoFrame frame(int rotation = 0) const {
    return {bytes.data(), stride, width, height, rotation};
  }
};

// The surface in an offscreen window of the given size.
struct Shown {
  Gtk::OffscreenWindow window;
  VideoSurface surface;
  Shown(int width, int height, std::shared_ptr<webrtc::VideoRenderer> renderer = {})
      : surface(std::move(renderer)) {
    surface.set_size_request(width, height);
    window.add(surface);
    window.show_all();
    settle();
  }
  // The widget drawn onto a transparent image, as GTK draws it into a window.
  Cairo::RefPtr<Cairo::ImageSurface> draw() {
    settle();
    auto image = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, surface.get_allocated_width(),
                                             surface.get_allocated_height());
    auto cr = Cairo::Context::create(image);
    gtk_widget_draw(GTK_WIDGET(surface.gobj()), cr->cobj());
    image->flush();
    return image;
  }
};

Rgb pixel(const Cairo::RefPtr<Cairo::ImageSurface> &image, int x, int y) {
  const std::uint8_t *p = image->get_data() + y * image->get_stride() + x * 4;
  return {p[2], p[1], p[0], p[3]};
}

bool near(Rgb got, Rgb want, int tolerance = 8) {
  return std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
         std::abs(got.b - want.b) <= tolerance && std::abs(got.a - want.a) <= tolerance;
}

::testing::AssertionResult looksLike(const Cairo::RefPtr<Cairo::ImageSurface> &image, int x,
                                     int y, Rgb want, int tolerance = 8) {
  const Rgb got = pixel(image, x, y);
  if (near(got, want, tolerance)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "at (" << x << ", " << y << ") rgba " << got.r << "," << got.g << "," << got.b
         << "," << got.a << " wanted " << want.r << "," << want.g << "," << want.b << ","
         << want.a;
}

struct Probe {
  int x, y;
  Rgb want;
};

void expectPixels(const Cairo::RefPtr<Cairo::ImageSurface> &image,
                  std::initializer_list<Probe> probes) {
  for (const auto &p : probes) {
    EXPECT_TRUE(looksLike(image, p.x, p.y, p.want));
  }
}

TEST(VideoSurface, DrawsNothingBeforeTheFirstFrame) {
  QUVO_REQUIRE_DISPLAY();
  Shown shown(200, 150);
  EXPECT_FALSE(shown.surface.hasPicture());
  auto image = shown.draw();
  for (int y = 0; y < 150; y += 7) {
    for (int x = 0; x < 200; x += 7) {
      ASSERT_TRUE(looksLike(image, x, y, kClear, 0));
    }
  }
}

TEST(VideoSurface, FitsA16By9PictureInA4By3WidgetWithBarsAboveAndBelow) {
  QUVO_REQUIRE_DISPLAY();
  Shown shown(400, 300);
  int changes = 0;
  sigc::connection watch = shown.surface.signalVideoChanged().connect([&] { ++changes; });
  Quadrants q(160, 90, 12);
  shown.surface.showFrame(q.frame());
  shown.surface.showFrame(q.frame());
  EXPECT_EQ(changes, 1) << "the same size again is no change";
  EXPECT_EQ(shown.surface.videoWidth(), 160);
  EXPECT_EQ(shown.surface.videoHeight(), 90);
  // 400 x 225 centred: bars of 37.5 pixels above and below.
  auto image = shown.draw();
  expectPixels(image, {{200, 10, kClear},
                       {200, 290, kClear},
                       {0, 36, kClear},
                       {100, 100, kRed},
                       {300, 100, kGreen},
                       {100, 220, kBlue},
                       {300, 220, kWhite},
                       {2, 40, kRed},
                       {397, 259, kWhite}});
  watch.disconnect();
}

TEST(VideoSurface, PlacementsZoomAndCropThePicture) {
  QUVO_REQUIRE_DISPLAY();
  Shown shown(400, 300);
  Quadrants q(160, 90);
  shown.surface.showFrame(q.frame());

  // Zoom 2 about the centre: the fitted 400 x 225 picture grows to 800 x 450 and is placed
  // so its centre stays at the widget's; the bars are covered and the quadrants meet in the
  // middle of the widget.
  shown.surface.setPictureRect({-200, -75, 800, 450});
  auto zoomed = shown.draw();
  expectPixels(zoomed, {{100, 100, kRed},
                        {300, 100, kGreen},
                        {100, 200, kBlue},
                        {300, 200, kWhite},
                        {190, 2, kRed},
                        {190, 297, kBlue},
                        {0, 0, kRed},
                        {399, 299, kWhite}});

  // Only the top-left quadrant, stretched over the fitted rectangle: no other colour
  // spills in, and the bars stay clear.
  shown.surface.setPlacement(VideoSurface::Placement{{0, 0, 80, 45}, {0, 37.5, 400, 225}});
  auto cropped = shown.draw();
  expectPixels(cropped, {{200, 10, kClear},
                         {200, 290, kClear},
                         {5, 40, kRed},
                         {395, 40, kRed},
                         {5, 259, kRed},
                         {395, 259, kRed},
                         {200, 150, kRed}});

  // Back to fitting.
  shown.surface.setPlacement(std::nullopt);
  expectPixels(shown.draw(), {{200, 10, kClear}, {300, 220, kWhite}});
}

TEST(VideoSurface, TurnsThePictureByItsRotation) {
  QUVO_REQUIRE_DISPLAY();
  struct Case {
    int rotation;
    int displayWidth, displayHeight;
    // Colours of the shown picture's quadrants: top-left, top-right, bottom-left, bottom-right.
    Rgb tl, tr, bl, br;
  };
  const Case cases[] = {
      {0, 160, 90, kRed, kGreen, kBlue, kWhite},
      {90, 90, 160, kBlue, kRed, kWhite, kGreen},
      {180, 160, 90, kWhite, kBlue, kGreen, kRed},
      {270, 90, 160, kGreen, kWhite, kRed, kBlue},
  };
  Quadrants q(160, 90);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.rotation);
    Shown shown(400, 300);
    int changes = 0;
    sigc::connection watch = shown.surface.signalVideoChanged().connect([&] { ++changes; });
    shown.surface.showFrame(q.frame(c.rotation));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(shown.surface.rotation(), c.rotation);
    EXPECT_EQ(shown.surface.displayWidth(), c.displayWidth);
    EXPECT_EQ(shown.surface.displayHeight(), c.displayHeight);
    const auto fit = VideoSurface::fitted(c.displayWidth, c.displayHeight, {0, 0, 400, 300});
    const int left = int(fit.x + fit.width / 4), right = int(fit.x + fit.width * 3 / 4);
    const int top = int(fit.y + fit.height / 4), bottom = int(fit.y + fit.height * 3 / 4);
    auto image = shown.draw();
    expectPixels(image, {{left, top, c.tl}, {right, top, c.tr}, {left, bottom, c.bl},
                         {right, bottom, c.br}});
    if (c.rotation % 180 != 0) {
      // A portrait picture: bars at the sides.
      expectPixels(image, {{20, 150, kClear}, {380, 150, kClear}});
    }
    // A turn of the same stream is a change the owner hears of.
    shown.surface.showFrame(q.frame((c.rotation + 90) % 360));
    EXPECT_EQ(changes, 2);
    watch.disconnect();
  }
}

TEST(VideoSurface, ClearingForgetsThePicture) {
  QUVO_REQUIRE_DISPLAY();
  Shown shown(200, 150);
  Quadrants q(64, 36);
  shown.surface.showFrame(q.frame());
  ASSERT_TRUE(looksLike(shown.draw(), 50, 50, kRed));
  int changes = 0;
  sigc::connection watch = shown.surface.signalVideoChanged().connect([&] { ++changes; });
  shown.surface.clear();
  EXPECT_EQ(changes, 1);
  EXPECT_FALSE(shown.surface.hasPicture());
  EXPECT_EQ(shown.surface.videoWidth(), 0);
  EXPECT_TRUE(looksLike(shown.draw(), 50, 50, kClear, 0));
  watch.disconnect();
}

TEST(VideoSurface, ShowsThePictureReceivedFromARealPeer) {
  QUVO_REQUIRE_DISPLAY();
  using async::Millis;
  using namespace webrtc;
  webrtc::testing::HeavyTestLock lock;
  webrtc::testing::PeerPair pair;
  pair.a->addTrack(testVideoTrack(320, 240, 15, "red"), {"screen-stream"});
  pair.negotiate();
  ASSERT_TRUE(pair.waitConnected());
  ASSERT_TRUE(async::runUntil([&] { return !pair.tracksB.empty(); }, Millis(10000)));
  ASSERT_FALSE(pair.tracksB[0].streams.empty());
  auto renderer = VideoRenderer::create();
  renderer->setSource(pair.tracksB[0].streams[0]);

  Shown shown(400, 400);
  int changes = 0;
  sigc::connection watch = shown.surface.signalVideoChanged().connect([&] { ++changes; });
  const auto renderedBefore = renderer->framesShown();
  shown.surface.setRenderer(renderer);
  ASSERT_TRUE(async::runUntil([&] { return shown.surface.framesShown() >= 3; }, Millis(10000)));
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(shown.surface.videoWidth(), 320);
  EXPECT_EQ(shown.surface.videoHeight(), 240);
  EXPECT_EQ(renderer->framesShown() - renderedBefore, shown.surface.framesShown());
  // 4:3 in a square: 400 x 300 with bars of 50 pixels; the decoded red within codec error.
  auto image = shown.draw();
  EXPECT_TRUE(looksLike(image, 200, 200, kRed, 40));
  EXPECT_TRUE(looksLike(image, 200, 20, kClear, 0));
  EXPECT_TRUE(looksLike(image, 200, 380, kClear, 0));

  // A newer surface on the same renderer takes the frames, and the older one going away
  // does not cut it off (a page rebuilt around its picture does exactly this).
  {
    auto newer = std::make_unique<Shown>(200, 200);
    newer->surface.setRenderer(renderer);
    const auto older = shown.surface.framesShown();
    ASSERT_TRUE(async::runUntil([&] { return newer->surface.framesShown() >= 2; }, Millis(10000)));
    EXPECT_EQ(shown.surface.framesShown(), older);
    shown.surface.setRenderer(nullptr);
    ASSERT_TRUE(async::runUntil([&] { return newer->surface.framesShown() >= 4; }, Millis(10000)));
    shown.surface.setRenderer(renderer);
    newer.reset();
    const auto again = shown.surface.framesShown();
    ASSERT_TRUE(
        async::runUntil([&] { return shown.surface.framesShown() > again + 1; }, Millis(10000)));
  }

  // A surface that lets go stops taking the renderer's frames.
  const auto before = shown.surface.framesShown();
  shown.surface.setRenderer(nullptr);
  EXPECT_FALSE(shown.surface.hasPicture());
  const auto rendered = renderer->framesShown();
  ASSERT_TRUE(async::runUntil([&] { return renderer->framesShown() > rendered + 2; },
                              Millis(10000)));
  EXPECT_EQ(shown.surface.framesShown(), before);
  watch.disconnect();
}

}  // namespace
}  // namespace quvo::app
