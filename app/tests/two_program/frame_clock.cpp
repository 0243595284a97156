/*
 * Draws a running frame counter as a row of black and white tiles on an X display, and reads such
 * a row back from the pixels of a display. FrameClock paints from its own thread; PictureWatch
 * samples the tile centres it was given and turns them into a number. The two share no state but
 * the tile layout: a white reference, a black reference, then the counter's bits, lowest first.
 * Waiting, rate and motion checks all rest on repeated calls to PictureWatch::read(). A separate
 * helper saves a whole screen as an image file.
 */
#include "app/tests/two_program/frame_clock.hpp"

#include <X11/Xutil.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace quvo::app::testing {
namespace {

constexpr int kCell = 16;

// Override-redirect keeps a window manager from moving or framing the window, so the tiles stay at
// the coordinates asked for.
Window overrideWindow(Display *d, int x, int y, int width, int height) {
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = BlackPixel(d, DefaultScreen(d));
  const Window w = XCreateWindow(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(width),
                                 static_cast<unsigned>(height), 0, CopyFromParent, InputOutput,
                                 CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
  XMapRaised(d, w);
  return w;
}

// Expects eight bits per channel with red highest. The weights add up to 1000, so the result stays
// within 0 to 255: white gives 255 and pure green 149.
int luma(unsigned long pixel) {
  const int r = static_cast<int>((pixel >> 16) & 0xff);
  const int g = static_cast<int>((pixel >> 8) & 0xff);
  const int b = static_cast<int>(pixel & 0xff);
  return (r * 299 + g * 587 + b * 114) / 1000;
}

}  // namespace

FrameClock::FrameClock(const std::string &display, int fps, bool noise) {
  thread_ = std::thread([this, display, fps, noise] { run(display, fps, noise); });
  // Ready once the windows are mapped, or never (bounded).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // A failed XOpenDisplay sets stop_, which ends this wait at once instead of after the full five
  // seconds.
  while (!ready_ && !stop_ && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

FrameClock::~FrameClock() {
  // The thread looks at the flag once per frame, so the join can take about one frame period.
  // Destroying a thread that is still joinable would end the program.
  stop_ = true;
  thread_.join();
}

// The connection is opened, used and closed on this thread alone, so no other thread shares it.
void FrameClock::run(std::string name, int fps, bool noise) {
  Display *d = XOpenDisplay(name.c_str());
  if (d == nullptr) {
    stop_ = true;
    return;
  }
  const int screen = DefaultScreen(d);
  const Window tiles = overrideWindow(d, kLeft, kTop, kTiles * kTile, kTile);
  Window noiseWindow = 0;
  XImage *image = nullptr;
  if (noise) {
    noiseWindow = overrideWindow(d, kNoiseLeft, kNoiseTop, kNoiseWidth, kNoiseHeight);
    // XDestroyImage releases the pixel buffer together with the image using free, so it has to
    // come from malloc.
    auto *data = static_cast<char *>(std::malloc(std::size_t(kNoiseWidth) * kNoiseHeight * 4));
    image = XCreateImage(d, DefaultVisual(d, screen), 24, ZPixmap, 0, data, kNoiseWidth,
                         kNoiseHeight, 32, 0);
  }
  GC gc = XCreateGC(d, tiles, 0, nullptr);
  const unsigned long white = WhitePixel(d, screen), black = BlackPixel(d, screen);
  // Waits until the server has handled the window requests, so ready_ is not set while they are
  // still queued.
  XSync(d, False);
  ready_ = true;

  // The shifts and xors below would keep a zero state at zero for good, so the seed must not be
  // zero. Being fixed, it repeats the same colours on each run.
  std::uint64_t state = 0x9e3779b97f4a7c15ULL;
  // A rate of zero or less counts as 1, which avoids dividing by zero; 30 gives 33333
  // microseconds.
  const auto period = std::chrono::microseconds(1000000 / std::max(1, fps));
  auto next = std::chrono::steady_clock::now();
  for (unsigned counter = 0; !stop_; ++counter) {
    // The references and the set bits in white, the rest in black, in two requests.
    std::vector<XRectangle> on, off;
    for (int i = 0; i < kTiles; ++i) {
      // Tile 0 is always white and tile 1 always black. Counter 5 has bits 0 and 2 set, so it
      // lights tiles 0, 2 and 4.
      const bool lit = i == 0 || (i >= 2 && ((counter >> (i - 2)) & 1U) != 0);
      XRectangle r{static_cast<short>(i * kTile), 0, kTile, kTile};
      (lit ? on : off).push_back(r);
    }
    XSetForeground(d, gc, white);
    XFillRectangles(d, tiles, gc, on.data(), static_cast<int>(on.size()));
    XSetForeground(d, gc, black);
    XFillRectangles(d, tiles, gc, off.data(), static_cast<int>(off.size()));
    // Raised on every frame, so a window that was opened on top covers the tiles only until the
    // next drawing.
    XRaiseWindow(d, tiles);
    if (image != nullptr) {
      // A fresh colour for every 16×16 cell (the encoder's block size): sharp edges that
      // take all the bits a high preset offers, while a low one can still send each picture
      // coarsely instead of dropping it.
      auto *pixels = reinterpret_cast<std::uint32_t *>(image->data);
      for (int cy = 0; cy < kNoiseHeight; cy += kCell) {
        for (int cx = 0; cx < kNoiseWidth; cx += kCell) {
          state ^= state << 13;
          state ^= state >> 7;
          state ^= state << 17;
          const auto colour = static_cast<std::uint32_t>(state) & 0xffffffU;
          // The limits cut off the last row and column of cells when the size is not a multiple of
          // the cell.
          for (int y = cy; y < std::min(cy + kCell, kNoiseHeight); ++y) {
            std::fill_n(pixels + std::size_t(y) * kNoiseWidth + cx,
                        std::min(kCell, kNoiseWidth - cx), colour);
          }
        }
      }
      XPutImage(d, noiseWindow, gc, image, 0, 0, 0, 0, kNoiseWidth, kNoiseHeight);
      XRaiseWindow(d, noiseWindow);
    }
    // Each drawing reaches the server before the next starts: no queue builds up.
    XSync(d, False);
    // Deadlines advance by whole periods, so drawing time does not add up as drift. When a frame
    // overruns its deadline, the schedule restarts from now rather than catching up in a burst.
    next += period;
    const auto now = std::chrono::steady_clock::now();
    if (next < now) next = now;
    std::this_thread::sleep_until(next);
  }
  XFreeGC(d, gc);
  if (image != nullptr) XDestroyImage(image);
  // Closing the connection also destroys the windows it created.
  XCloseDisplay(d);
}

PictureWatch::PictureWatch(const std::string &display, std::vector<std::pair<int, int>> centres)
    : display_(XOpenDisplay(display.c_str())), centres_(std::move(centres)) {}

PictureWatch::~PictureWatch() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

// Gives the counter's low eight bits, or nothing when the display, the number of centres, the
// image or the references do not fit.
std::optional<int> PictureWatch::read() {
  if (display_ == nullptr || centres_.size() != std::size_t(FrameClock::kTiles)) {
    return std::nullopt;
  }
  // One row through every tile's centre, read in one request.
  int left = centres_[0].first, right = left, top = centres_[0].second, bottom = top;
  for (const auto &[x, y] : centres_) {
    left = std::min(left, x);
    right = std::max(right, x);
    top = std::min(top, y);
    bottom = std::max(bottom, y);
  }
  // Both ends are included, hence the added 1: centres at 100 and 460 need 361 columns. The
  // rectangle must lie within the screen, or the server answers with a BadMatch error.
  XImage *row = XGetImage(display_, DefaultRootWindow(display_), left, top,
                          static_cast<unsigned>(right - left + 1),
                          static_cast<unsigned>(bottom - top + 1), AllPlanes, ZPixmap);
  if (row == nullptr) return std::nullopt;
  std::vector<int> levels;
  for (const auto &[x, y] : centres_) levels.push_back(luma(XGetPixel(row, x - left, y - top)));
  XDestroyImage(row);
  // The references must stand apart, or this is not the clock's picture.
  if (levels[0] - levels[1] < 100) return std::nullopt;
  // The threshold follows the picture's own levels, so dulled colours still read: references at
  // 220 and 40 put it at 130, and a tile at 180 counts as set.
  const int middle = (levels[0] + levels[1]) / 2;
  int value = 0;
  // With eight bits the value wraps from 255 to 0, so callers compare for a difference and not for
  // order.
  for (int bit = 0; bit < 8; ++bit) {
    if (levels[std::size_t(bit) + 2] > middle) value |= 1 << bit;
  }
  return value;
}

// The time returned is taken after the successful read, so it trails the picture's appearance by
// up to a polling pause plus the reads. A limit of zero gives nothing without reading.
std::optional<PictureWatch::Clock::time_point> PictureWatch::waitForPicture(
    std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (read()) return Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(4));
  }
  return std::nullopt;
}

double PictureWatch::framesPerSecond(std::chrono::milliseconds span) {
  const auto start = Clock::now();
  std::optional<int> last;
  int changes = 0;
  while (Clock::now() - start < span) {
    const auto value = read();
    // Unreadable samples are skipped and the last good value is kept: 7, 7, 8, none, 10 counts two
    // changes. Frames that pass between two samples are not counted, so the polling pace caps the
    // result.
    if (value && last && *value != *last) ++changes;
    if (value) last = value;
    std::this_thread::sleep_for(std::chrono::milliseconds(4));
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return changes / seconds;
}

bool PictureWatch::moving(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  std::optional<int> first;
  while (Clock::now() < deadline) {
    const auto value = read();
    // Compares with the first readable value, so one visible change is enough to return early.
    if (value && first && *value != *first) return true;
    if (value && !first) first = value;
    std::this_thread::sleep_for(std::chrono::milliseconds(4));
  }
  return false;
}

// When the display or its image cannot be had, it returns quietly and leaves no new file.
void saveScreen(const std::string &name, const std::string &path) {
  Display *display = XOpenDisplay(name.c_str());
  if (display == nullptr) return;
  const int screen = DefaultScreen(display);
  const int width = DisplayWidth(display, screen), height = DisplayHeight(display, screen);
  XImage *image = XGetImage(display, DefaultRootWindow(display), 0, 0,
                            static_cast<unsigned>(width), static_cast<unsigned>(height),
                            AllPlanes, ZPixmap);
  if (image == nullptr) {
    XCloseDisplay(display);
    return;
  }
  std::ofstream out(path, std::ios::binary);
  // A binary PPM header: size, highest channel value, then three bytes per pixel from the top row
  // down.
  out << "P6\n" << width << " " << height << "\n255\n";
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      const char rgb[3] = {static_cast<char>((p >> 16) & 0xff), static_cast<char>((p >> 8) & 0xff),
                           static_cast<char>(p & 0xff)};
      out.write(rgb, 3);
    }
  }
  XDestroyImage(image);
  XCloseDisplay(display);
}

}  // namespace quvo::app::testing
