/*
 * Keeps a local copy of one screen rectangle in step with an X server and makes frames from it.
 * Damage events only set a flag; the damaged area is then fetched, cut down to row bands and read
 * into the mirror, so a small change costs few rows. The pointer is blended into the caller's
 * frame and never into the mirror, so moving it needs no screen read. Callers run pollEvents, then
 * changed, then grab; the flags these share say what the next read must cover. A read answered
 * with an X error marks the whole region for another read.
 */
#include "platform/webrtc/x11_screen_grabber.hpp"

#include <glib.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/damage.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace quvo::webrtc {

namespace {

// XCB hands replies over as malloc'ed blocks that the caller must free; this frees one at the end
// of its scope. Null is an ordinary value (the request failed or the connection broke), so test it
// before using `->`. Copying is off because two holders would free the same block.
template <typename T>
struct Reply {
  T *value = nullptr;
  explicit Reply(T *v) : value(v) {}
  ~Reply() { std::free(value); }
  Reply(const Reply &) = delete;
  Reply &operator=(const Reply &) = delete;
  T *operator->() const { return value; }
  explicit operator bool() const { return value != nullptr; }
};

// Bands closer than this are read as one: a request costs more than a few extra rows.
constexpr int kBandGap = 16;

// Walks to the screen xcb_connect picked, since the iterator only moves forward. Gives null when
// the number is past the last screen. The result points into the connection's setup data, so it is
// valid only while the connection is open.
const xcb_screen_t *screenNumber(const xcb_setup_t *setup, int number) {
  auto it = xcb_setup_roots_iterator(setup);
  for (int i = 0; it.rem > 0; xcb_screen_next(&it), ++i) {
    if (i == number) {
      return it.data;
    }
  }
  return nullptr;
}

// BGRx in memory: 32 bits a pixel, least significant byte first, red in the high bits.
bool isBgrx(const xcb_setup_t *setup, const xcb_screen_t *screen) {
  if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) {
    return false;
  }
  // Depth alone does not settle the memory layout: a server may store depth 24 in 24 or 32 bits a
  // pixel, so the pixmap format for that depth has to be looked up.
  bool bits = false;
  for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem > 0; xcb_format_next(&f)) {
    if (f.data->depth == screen->root_depth) {
      bits = f.data->bits_per_pixel == 32;
    }
  }
  if (!bits) {
    return false;
  }
  for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem > 0; xcb_depth_next(&d)) {
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem > 0; xcb_visualtype_next(&v)) {
      if (v.data->visual_id == screen->root_visual) {
        // With these masks and the byte order checked above, the pixel 0x112233 lies in memory as
        // 33 22 11 and a filler byte, which is B, G, R, x. The rest of the code copies pixels
        // unconverted and relies on this.
        return v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR && v.data->red_mask == 0xff0000 &&
               v.data->green_mask == 0xff00 && v.data->blue_mask == 0xff;
      }
    }
  }
  return false;
}

}  // namespace

// The server-side ids, all tied to this one connection. `damageEvent` and `fixesEvent` are the
// first event codes the server gave the two extensions; event types are compared relative to them.
struct X11ScreenGrabber::Connection {
  xcb_connection_t *c = nullptr;
  xcb_window_t root = 0;
  std::uint8_t damageEvent = 0, fixesEvent = 0;
  xcb_damage_damage_t damage = 0;
  xcb_xfixes_region_t changes = 0;
  xcb_shm_seg_t segment = 0;
  // Also runs when the grabber's constructor throws, because the member holding this is already
  // built by then. A failed xcb_connect still returns an object, which is released here too.
  ~Connection() {
    if (c != nullptr) {
      // Closing the connection frees what the server holds for us, the segment included.
      xcb_disconnect(c);
    }
  }
};

X11ScreenGrabber::X11ScreenGrabber(const std::string &display, Region region, bool showPointer)
    : x_(std::make_unique<Connection>()), region_(region), showPointer_(showPointer) {
  int number = 0;
  x_->c = xcb_connect(display.empty() ? nullptr : display.c_str(), &number);
  if (xcb_connection_has_error(x_->c) != 0) {
    throw std::runtime_error("cannot open the display " + display);
  }
  const xcb_setup_t *setup = xcb_get_setup(x_->c);
  const xcb_screen_t *screen = screenNumber(setup, number);
  if (screen == nullptr) {
    throw std::runtime_error("the display has no screen " + std::to_string(number));
  }
  if (!isBgrx(setup, screen)) {
    throw std::runtime_error("only 24-bit true-colour screens can be captured");
  }
  x_->root = screen->root;
  screenWidth_ = screen->width_in_pixels;
  screenHeight_ = screen->height_in_pixels;
  // Only the top left corner is checked. An area reaching past the right or bottom edge is
  // accepted, and fetchRows reads just the part that is on the screen.
  if (region_.x < 0 || region_.y < 0 || region_.x >= screenWidth_ || region_.y >= screenHeight_) {
    throw std::runtime_error("the area to capture is outside the screen");
  }
  // The frame size is settled here for the object's whole life, even if the screen is resized
  // later. On a screen 1920 wide, x = 1600 with width 0 gives 320.
  width_ = region_.width > 0 ? region_.width : screenWidth_ - region_.x;
  height_ = region_.height > 0 ? region_.height : screenHeight_ - region_.y;

  // Sends the three extension queries together, so the lookups that follow share one wait instead
  // of taking a round trip each.
  xcb_prefetch_extension_data(x_->c, &xcb_damage_id);
  xcb_prefetch_extension_data(x_->c, &xcb_xfixes_id);
  xcb_prefetch_extension_data(x_->c, &xcb_shm_id);
  const auto *damage = xcb_get_extension_data(x_->c, &xcb_damage_id);
  const auto *fixes = xcb_get_extension_data(x_->c, &xcb_xfixes_id);
  if (damage == nullptr || !damage->present || fixes == nullptr || !fixes->present) {
    throw std::runtime_error("the display lacks the Damage or XFixes extension");
  }
  // Extension event codes are handed out by each server, so they must be read at run time.
  x_->damageEvent = damage->first_event;
  x_->fixesEvent = fixes->first_event;
  // Both extensions want their version asked before any other request.
  Reply fixesVersion(xcb_xfixes_query_version_reply(
      x_->c, xcb_xfixes_query_version(x_->c, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION),
      nullptr));
  Reply damageVersion(xcb_damage_query_version_reply(
      x_->c, xcb_damage_query_version(x_->c, XCB_DAMAGE_MAJOR_VERSION, XCB_DAMAGE_MINOR_VERSION),
      nullptr));
  if (!fixesVersion || !damageVersion) {
    throw std::runtime_error("the display refused the Damage or XFixes extension");
  }
  x_->damage = xcb_generate_id(x_->c);
  // At this level the server sends one event when the damage goes from empty to non-empty, then
  // stays quiet until the damage is subtracted. A busy screen therefore does not flood the socket,
  // but collectDamage has to subtract or no further event comes.
  xcb_damage_create(x_->c, x_->damage, x_->root, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
  x_->changes = xcb_generate_id(x_->c);
  // Starts empty; collectDamage has the server fill it with the damage it takes over.
  xcb_xfixes_create_region(x_->c, x_->changes, 0, nullptr);
  if (showPointer_) {
    xcb_xfixes_select_cursor_input(x_->c, x_->root,
                                   XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
  }
  // The screen's size changes arrive as configure events of the root window.
  const std::uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb_change_window_attributes(x_->c, x_->root, XCB_CW_EVENT_MASK, &events);

  // The copy of the region: a segment only this user may map, shared with the server when
  // it accepts it (a server on another machine or of another user does not).
  const std::size_t size = std::size_t(stride()) * std::size_t(height_);
  const auto *shm = xcb_get_extension_data(x_->c, &xcb_shm_id);
  if (shm != nullptr && shm->present) {
    const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id >= 0) {
      void *address = shmat(id, nullptr, 0);
      if (address != reinterpret_cast<void *>(-1)) {
        x_->segment = xcb_generate_id(x_->c);
        // The checked attach waits for the server's verdict. That wait also matters for the
        // removal below: the server must have attached by id before the segment is marked to go.
        xcb_generic_error_t *error =
            xcb_request_check(x_->c, xcb_shm_attach_checked(x_->c, x_->segment, id, 0));
        if (error == nullptr) {
          shmAddress_ = static_cast<std::uint8_t *>(address);
        } else {
          std::free(error);
          shmdt(address);
        }
      }
      // The segment goes away once both sides have let go of it.
      shmctl(id, IPC_RMID, nullptr);
    }
  }
  if (shmAddress_ != nullptr) {
    mirror_ = shmAddress_;
  } else {
    // Without a shared segment the mirror is ordinary memory, and fetchRows copies each reply into
    // it.
    plain_.assign(size, 0);
    mirror_ = plain_.data();
  }
  xcb_flush(x_->c);
}

// The segment was marked for removal at creation, so its memory is released once the server has
// dropped its mapping with the connection and this side has detached.
X11ScreenGrabber::~X11ScreenGrabber() {
  x_.reset();
  if (shmAddress_ != nullptr) {
    shmdt(shmAddress_);
  }
}

// The socket still belongs to XCB: callers may wait on it but must not read from it or close it.
int X11ScreenGrabber::fd() const { return xcb_get_file_descriptor(x_->c); }

bool X11ScreenGrabber::pollEvents() {
  while (xcb_generic_event_t *event = xcb_poll_for_event(x_->c)) {
    // The top bit only tells that another client sent the event, so it is masked off before
    // comparing.
    const std::uint8_t type = event->response_type & 0x7f;
    if (type == x_->damageEvent + XCB_DAMAGE_NOTIFY) {
      damaged_ = true;
      ++counters_.damageEvents;
    } else if (type == x_->fixesEvent + XCB_XFIXES_CURSOR_NOTIFY) {
      cursorChanged_ = true;
    } else if (type == XCB_CONFIGURE_NOTIFY) {
      const auto *configure = reinterpret_cast<xcb_configure_notify_event_t *>(event);
      if (configure->window == x_->root &&
          (configure->width != screenWidth_ || configure->height != screenHeight_)) {
        screenWidth_ = configure->width;
        screenHeight_ = configure->height;
        // A resize can uncover or remove part of the region, so the copy is rebuilt. `width_` and
        // `height_` stay as they were; only the readable part changes.
        everything_ = true;
      }
    } else if (type == 0) {
      // Errors of requests sent without a check arrive in the event queue as type 0. They are
      // logged and the capture goes on.
      const auto *error = reinterpret_cast<xcb_generic_error_t *>(event);
      g_debug("screen capture: X error %u on request %u", unsigned(error->error_code),
              unsigned(error->major_code));
    }
    std::free(event);
  }
  return xcb_connection_has_error(x_->c) == 0;
}

// Costs a round trip. The position is cleared first, so a failed query, or a pointer on another X
// screen, leaves no pointer to draw.
void X11ScreenGrabber::queryPointer() {
  Reply where(xcb_query_pointer_reply(x_->c, xcb_query_pointer(x_->c, x_->root), nullptr));
  pointer_.reset();
  if (where && where->same_screen) {
    pointer_ = std::make_pair(int(where->root_x), int(where->root_y));
  }
}

bool X11ScreenGrabber::changed() {
  // Damage elsewhere on the screen (another monitor, say) changes nothing here.
  collectDamage();
  if (everything_ || !bands_.empty()) {
    return true;
  }
  if (!showPointer_) {
    return false;
  }
  queryPointer();
  // A pointer away from the region changes nothing in the picture.
  auto visible = [&](const std::optional<std::pair<int, int>> &p) {
    // The picture extends around the hot spot, so a pointer just outside the region can still
    // reach into it. The floor of 64 stands in while no cursor image has been read and both sizes
    // are 0.
    const int margin = std::max({cursorWidth_, cursorHeight_, 64});
    return p && p->first >= region_.x - margin && p->second >= region_.y - margin &&
           p->first < region_.x + width_ + margin && p->second < region_.y + height_ + margin;
  };
  // The last drawn position counts as well: a pointer that has just left the region needs one more
  // frame to disappear.
  if ((visible(pointer_) || visible(drawnPointer_)) &&
      (cursorChanged_ || pointer_ != drawnPointer_)) {
    return true;
  }
  // Events read while waiting for the answer count too.
  pollEvents();
  collectDamage();
  return everything_ || !bands_.empty();
}

// Reads rows of the region into the same rows of the mirror. `firstRow` is relative to the region,
// not to the screen. Nothing is written when the rows lie wholly off the screen.
void X11ScreenGrabber::fetchRows(int firstRow, int rows) {
  // Only what is on the screen now: after the screen shrank, the rest stays black.
  const int visibleWidth = std::min(width_, screenWidth_ - region_.x);
  const int visibleRows = std::min(firstRow + rows, screenHeight_ - region_.y) - firstRow;
  if (visibleWidth <= 0 || visibleRows <= 0) {
    return;
  }
  counters_.rowsFetched += std::uint64_t(visibleRows);
  const auto x = std::int16_t(region_.x), y = std::int16_t(region_.y + firstRow);
  // A narrower visible part cannot take this path: the server would pack the rows at that width,
  // while the mirror keeps its rows stride() bytes apart.
  if (shmAddress_ != nullptr && visibleWidth == width_) {
    // The server writes whole rows of our width, one after another: exactly our layout.
    xcb_generic_error_t *error = nullptr;
    Reply image(xcb_shm_get_image_reply(
        x_->c,
        xcb_shm_get_image(x_->c, x_->root, x, y, std::uint16_t(width_), std::uint16_t(visibleRows),
                          ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, x_->segment,
                          std::uint32_t(firstRow) * std::uint32_t(stride())),
        &error));
    // The request can fail when the screen shrank and its configure event has not been read yet.
    // The flag makes the next refresh start over with the whole region.
    if (error != nullptr) {
      std::free(error);
      everything_ = true;
    }
    return;
  }
  xcb_generic_error_t *error = nullptr;
  Reply image(xcb_get_image_reply(
      x_->c,
      xcb_get_image(x_->c, XCB_IMAGE_FORMAT_Z_PIXMAP, x_->root, x, y, std::uint16_t(visibleWidth),
                    std::uint16_t(visibleRows), ~0u),
      &error));
  if (error != nullptr || !image) {
    std::free(error);
    everything_ = true;
    return;
  }
  const std::uint8_t *data = xcb_get_image_data(image.value);
  const std::size_t length = std::size_t(xcb_get_image_data_length(image.value));
  const std::size_t row = std::size_t(visibleWidth) * 4;
  // Copies only rows that are complete in the reply. Four-byte pixels need no padding at the row
  // end, so rows follow each other directly.
  for (int r = 0; r < visibleRows && (std::size_t(r) + 1) * row <= length; ++r) {
    std::memcpy(mirror_ + std::size_t(firstRow + r) * std::size_t(stride()), data + r * row, row);
  }
}

// Turns reported damage into bands of region rows. Clearing the flag before asking the server
// keeps a later event from being lost.
void X11ScreenGrabber::collectDamage() {
  if (!damaged_) {
    return;
  }
  damaged_ = false;
  // Takes the damage over: a change after this point is reported again.
  xcb_damage_subtract(x_->c, x_->damage, XCB_NONE, x_->changes);
  Reply region(xcb_xfixes_fetch_region_reply(x_->c, xcb_xfixes_fetch_region(x_->c, x_->changes),
                                             nullptr));
  // The damage has already been taken from the server and will not be reported again, so without
  // the list only a full read is sure to cover it.
  if (!region) {
    everything_ = true;
    return;
  }
  const xcb_rectangle_t *rects = xcb_xfixes_fetch_region_rectangles(region.value);
  const int count = xcb_xfixes_fetch_region_rectangles_length(region.value);
  for (int i = 0; i < count; ++i) {
    const auto &r = rects[i];
    if (r.x >= region_.x + width_ || r.x + r.width <= region_.x) {
      continue;
    }
    // Cuts the rectangle to the region and makes it relative: with region y = 100 and height 200,
    // a change at y = 90 of height 30 covers rows 90 to 120 and becomes the band [0, 20).
    const int top = std::max(int(r.y), region_.y) - region_.y;
    const int bottom = std::min(r.y + r.height, region_.y + height_) - region_.y;
    if (top < bottom) {
      bands_.push_back({top, bottom});
    }
  }
}

// Brings the mirror up to date with as few requests as is sensible. The flag and the bands are
// cleared before the reads, because fetchRows may set `everything_` again and that must survive
// until the next call.
void X11ScreenGrabber::refresh() {
  collectDamage();
  if (everything_) {
    // What was damaged before this read is in it.
    xcb_damage_subtract(x_->c, x_->damage, XCB_NONE, XCB_NONE);
    everything_ = false;
    damaged_ = false;
    bands_.clear();
    std::fill(mirror_, mirror_ + std::size_t(stride()) * std::size_t(height_), 0);
    fetchRows(0, height_);
    return;
  }
  if (bands_.empty()) {
    return;
  }
  std::sort(bands_.begin(), bands_.end(),
            [](const Band &a, const Band &b) { return a.top < b.top; });
  std::vector<Band> merged;
  for (const auto &b : bands_) {
    // Bands are sorted by top, so only the last merged one can touch the next. [0, 10) and [20,
    // 30) join to [0, 30) as 20 <= 26; [50, 60) stays apart as 50 > 46. The larger bottom is kept
    // because a band may lie inside the one before it.
    if (!merged.empty() && b.top <= merged.back().bottom + kBandGap) {
      merged.back().bottom = std::max(merged.back().bottom, b.bottom);
    } else {
      merged.push_back(b);
    }
  }
  bands_.clear();
  int rows = 0;
  for (const auto &b : merged) {
    rows += b.bottom - b.top;
  }
  // From three quarters of the height on, one full read replaces the separate ones: for 1080 rows
  // that is 810 or more.
  if (rows * 4 >= height_ * 3) {
    fetchRows(0, height_);
    return;
  }
  for (const auto &b : merged) {
    fetchRows(b.top, b.bottom - b.top);
  }
}

// The flag is cleared before the request, so a shape change reported after it sets the flag again.
void X11ScreenGrabber::readCursorImage() {
  cursorChanged_ = false;
  Reply image(xcb_xfixes_get_cursor_image_reply(x_->c, xcb_xfixes_get_cursor_image(x_->c),
                                                nullptr));
  // An empty image makes drawPointer draw nothing until a later shape change triggers another
  // read.
  if (!image) {
    cursor_.clear();
    return;
  }
  cursorWidth_ = image->width;
  cursorHeight_ = image->height;
  cursorHotX_ = image->xhot;
  cursorHotY_ = image->yhot;
  const std::uint32_t *pixels = xcb_xfixes_get_cursor_image_cursor_image(image.value);
  const int length = xcb_xfixes_get_cursor_image_cursor_image_length(image.value);
  cursor_.assign(pixels, pixels + std::min(length, cursorWidth_ * cursorHeight_));
}

// Blends the cursor into a finished frame. The size check skips an image with fewer pixels than
// its width and height call for, so the indexing below stays in bounds.
void X11ScreenGrabber::drawPointer(std::uint8_t *out) const {
  if (!pointer_ || cursor_.size() < std::size_t(cursorWidth_) * std::size_t(cursorHeight_)) {
    return;
  }
  const int left = pointer_->first - cursorHotX_ - region_.x;
  const int top = pointer_->second - cursorHotY_ - region_.y;
  // Starting at -top skips the cursor rows above the frame: at top = -5 drawing begins with cursor
  // row 5 on frame row 0. Columns are clipped the same way.
  for (int r = std::max(0, -top); r < cursorHeight_ && top + r < height_; ++r) {
    std::uint8_t *row = out + std::size_t(top + r) * std::size_t(stride());
    for (int c = std::max(0, -left); c < cursorWidth_ && left + c < width_; ++c) {
      const std::uint32_t p = cursor_[std::size_t(r) * std::size_t(cursorWidth_) + std::size_t(c)];
      const std::uint32_t alpha = p >> 24;
      if (alpha == 0) {
        continue;
      }
      // Premultiplied: source plus what shows through.
      std::uint8_t *d = row + std::size_t(left + c) * 4;
      // Blue, green and red sit in the low three bytes of the cursor pixel, in the frame's own
      // order. With alpha 128, source 100 and background 200 the result is 100 + 200 * 127 / 255 =
      // 199. The fourth byte is left alone.
      for (int k = 0; k < 3; ++k) {
        const std::uint32_t s = (p >> (8 * k)) & 0xff;
        d[k] = std::uint8_t(std::min<std::uint32_t>(255, s + d[k] * (255 - alpha) / 255));
      }
    }
  }
}

// `out` must hold height() rows of stride() bytes. The whole frame is written each time, even when
// no row had to be read.
void X11ScreenGrabber::grab(std::uint8_t *out) {
  ++counters_.frames;
  refresh();
  std::memcpy(out, mirror_, std::size_t(stride()) * std::size_t(height_));
  if (!showPointer_) {
    return;
  }
  if (cursorChanged_) {
    readCursorImage();
  }
  queryPointer();
  drawPointer(out);
  // changed() compares against this to tell whether the pointer has moved since the last frame.
  drawnPointer_ = pointer_;
}

}  // namespace quvo::webrtc
