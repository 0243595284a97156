/*
 * Wraps the screen grabber in a live GStreamer push source that gives out BGRx buffers when the
 * picture changes, or after a refresh interval when it does not. Starting opens the grabber and a
 * poll set on its socket; negotiation fixes the caps to the grabber's size and builds the buffer
 * pool; after that each create call sleeps in the poll until a frame is due and grabs into a
 * pooled buffer. Settings last as long as the element, while the capture state lasts from start to
 * stop. Flushing the poll is what brings a sleeping create call back.
 */
#include "platform/webrtc/x11_screen_source.hpp"

#include <gst/base/gstpushsrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/webrtc/x11_screen_grabber.hpp"

namespace quvo::webrtc {
namespace {

// What the element holds between start and stop; touched by the streaming thread and by the
// state changes around it, never at the same time. `poll` is also set flushing from others.
struct Capture {
  // Owns the socket that `pollFd` names. Members are destroyed after the destructor's body, so the
  // poll set is gone before the socket closes.
  std::unique_ptr<X11ScreenGrabber> grabber;
  GstPoll *poll = nullptr;
  GstPollFD pollFd = GST_POLL_FD_INIT;
  GstBufferPool *pool = nullptr;
  GstVideoInfo info{};
  gint64 intervalUs = G_USEC_PER_SEC / 30;
  gint64 nextDueUs = 0;  // monotonic time of the earliest next read
  gint64 lastFrameUs = 0;
  // The pool is made inactive before its reference is dropped. Both pointers may be null here:
  // there is no pool until caps have been set.
  ~Capture() {
    if (pool != nullptr) {
      gst_buffer_pool_set_active(pool, FALSE);
      gst_object_unref(pool);
    }
    if (poll != nullptr) {
      gst_poll_free(poll);
    }
  }
};

// What the properties read and write, guarded by the element's object lock. The two totals are
// atomic because the streaming thread adds to them without that lock.
struct Settings {
  std::string display;
  int x = 0, y = 0, width = 0, height = 0;
  bool showPointer = true;
  int refreshMs = 1000;
  // The size of the area being read, between start and stop (0: not started).
  int openWidth = 0, openHeight = 0;
  // Totals over the element's life, for measurements.
  std::atomic<guint64> framesRead{0}, rowsRead{0};
};

}  // namespace
}  // namespace quvo::webrtc

// The GObject type, in the C layout GStreamer expects.
struct QuvoScreenSrc {
  // Must stay the first member: GObject casts the same pointer between the base types and this
  // one.
  GstPushSrc parent;
  quvo::webrtc::Settings *settings;
  quvo::webrtc::Capture *capture;
};
struct QuvoScreenSrcClass {
  GstPushSrcClass parent;
};

// Defines the type function and `quvo_screen_src_parent_class`, and expects the init and
// class_init functions at the end under exactly these names.
G_DEFINE_TYPE(QuvoScreenSrc, quvo_screen_src, GST_TYPE_PUSH_SRC)

namespace quvo::webrtc {
namespace {

// Numbering starts at 1 because GObject reserves property id 0.
enum Property {
  PropDisplay = 1,
  PropX,
  PropY,
  PropWidth,
  PropHeight,
  PropShowPointer,
  PropRefreshInterval,
  PropFramesRead,
  PropRowsRead
};

// The highest frame rate getCaps offers. The pad template below repeats it as 60/1, so the two
// have to change together.
constexpr int kMaxRate = 60;

GstStaticPadTemplate srcTemplate = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("video/x-raw, format=(string)BGRx, width=(int)[1, 32767], "
                    "height=(int)[1, 32767], framerate=(fraction)[1/1, 60/1], "
                    "pixel-aspect-ratio=(fraction)1/1"));

QuvoScreenSrc *self(gpointer object) { return reinterpret_cast<QuvoScreenSrc *>(object); }

// May run on an application thread while the element is streaming, hence the lock. Display, area
// and pointer settings are handed to the grabber in start(), so new values reach it at the next
// start; the refresh interval is read afresh by each create call.
void setProperty(GObject *object, guint id, const GValue *value, GParamSpec *spec) {
  auto &s = *self(object)->settings;
  GST_OBJECT_LOCK(object);
  switch (id) {
    case PropDisplay: {
      const char *text = g_value_get_string(value);
      // A string property may be set to null, which cannot be assigned to a std::string; it
      // becomes the empty string.
      s.display = text != nullptr ? text : "";
      break;
    }
    case PropX: s.x = g_value_get_int(value); break;
    case PropY: s.y = g_value_get_int(value); break;
    case PropWidth: s.width = g_value_get_int(value); break;
    case PropHeight: s.height = g_value_get_int(value); break;
    case PropShowPointer: s.showPointer = g_value_get_boolean(value) != FALSE; break;
    case PropRefreshInterval: s.refreshMs = g_value_get_int(value); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
  }
  GST_OBJECT_UNLOCK(object);
}

void getProperty(GObject *object, guint id, GValue *value, GParamSpec *spec) {
  const auto &s = *self(object)->settings;
  GST_OBJECT_LOCK(object);
  switch (id) {
    case PropDisplay: g_value_set_string(value, s.display.c_str()); break;
    case PropX: g_value_set_int(value, s.x); break;
    case PropY: g_value_set_int(value, s.y); break;
    case PropWidth: g_value_set_int(value, s.width); break;
    case PropHeight: g_value_set_int(value, s.height); break;
    case PropShowPointer: g_value_set_boolean(value, s.showPointer); break;
    case PropRefreshInterval: g_value_set_int(value, s.refreshMs); break;
    case PropFramesRead: g_value_set_uint64(value, s.framesRead.load()); break;
    case PropRowsRead: g_value_set_uint64(value, s.rowsRead.load()); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
  }
  GST_OBJECT_UNLOCK(object);
}

// The parent's finalize comes last, since it ends by freeing the instance that holds both
// pointers.
void finalize(GObject *object) {
  delete self(object)->capture;
  delete self(object)->settings;
  G_OBJECT_CLASS(quvo_screen_src_parent_class)->finalize(object);
}

// Copies the settings under the lock and opens the display after releasing it, because connecting
// waits for the server and other threads may want the lock meanwhile. The new state is stored only
// when everything is open; on failure the element keeps what it had.
gboolean start(GstBaseSrc *base) {
  auto *src = self(base);
  GST_OBJECT_LOCK(base);
  const auto &s = *src->settings;
  const std::string display = s.display;
  const X11ScreenGrabber::Region region{s.x, s.y, s.width, s.height};
  const bool showPointer = s.showPointer;
  GST_OBJECT_UNLOCK(base);
  auto capture = std::make_unique<Capture>();
  try {
    capture->grabber = std::make_unique<X11ScreenGrabber>(display, region, showPointer);
  } catch (const std::exception &e) {
    // The grabber reports trouble by throwing, and an exception must not travel through
    // GStreamer's C code. It becomes an error message on the bus, with the text passed as an
    // argument so that a percent sign in it does no harm.
    GST_ELEMENT_ERROR(base, RESOURCE, OPEN_READ, ("%s", e.what()), (nullptr));
    return FALSE;
  }
  // TRUE makes the poll set controllable; unlock() needs that to wake a waiting thread.
  capture->poll = gst_poll_new(TRUE);
  capture->pollFd.fd = capture->grabber->fd();
  gst_poll_add_fd(capture->poll, &capture->pollFd);
  gst_poll_fd_ctl_read(capture->poll, &capture->pollFd, TRUE);
  delete src->capture;
  GST_OBJECT_LOCK(base);
  // Publishes the real size, which can differ from the settings when those are 0. From here on
  // getCaps offers only this size.
  src->settings->openWidth = capture->grabber->width();
  src->settings->openHeight = capture->grabber->height();
  GST_OBJECT_UNLOCK(base);
  src->capture = capture.release();
  return TRUE;
}

// Resets the size first, so getCaps goes back to the template, and then closes the display by
// deleting the capture. The totals in the settings are kept.
gboolean stop(GstBaseSrc *base) {
  auto *src = self(base);
  GST_OBJECT_LOCK(base);
  src->settings->openWidth = src->settings->openHeight = 0;
  GST_OBJECT_UNLOCK(base);
  delete src->capture;
  src->capture = nullptr;
  return TRUE;
}

// Called from another thread to get create() out of its wait. Flushing makes the current wait, and
// later ones, fail with EBUSY until unlockStop.
gboolean unlock(GstBaseSrc *base) {
  if (auto *capture = self(base)->capture; capture != nullptr) {
    gst_poll_set_flushing(capture->poll, TRUE);
  }
  return TRUE;
}

// Without this each later wait would fail at once and create() could only return flushing.
gboolean unlockStop(GstBaseSrc *base) {
  if (auto *capture = self(base)->capture; capture != nullptr) {
    gst_poll_set_flushing(capture->poll, FALSE);
  }
  return TRUE;
}

GstCaps *getCaps(GstBaseSrc *base, GstCaps *filter) {
  // Asked from any thread: the size is read under the object's lock.
  GST_OBJECT_LOCK(base);
  const int width = self(base)->settings->openWidth, height = self(base)->settings->openHeight;
  GST_OBJECT_UNLOCK(base);
  GstCaps *caps = nullptr;
  // Before start the size is not known, so the broad template is the answer. Once started, width
  // and height are fixed and only the frame rate is left open.
  if (width == 0) {
    caps = gst_pad_get_pad_template_caps(GST_BASE_SRC_PAD(base));
  } else {
    caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRx", "width",
                               G_TYPE_INT, width, "height", G_TYPE_INT, height, "framerate",
                               GST_TYPE_FRACTION_RANGE, 1, 1, kMaxRate, 1, "pixel-aspect-ratio",
                               GST_TYPE_FRACTION, 1, 1, nullptr);
  }
  if (filter != nullptr) {
    // Putting the filter first keeps the peer's order of preference. The intersection is a new
    // object, so our own caps are released.
    GstCaps *both = gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST);
    gst_caps_unref(caps);
    caps = both;
  }
  return caps;
}

// Picks the rate nearest to 30 that is still allowed: a peer that takes at most 15 gets 15. Left
// to the default, a range would settle at its lowest value, 1 frame a second. The parent fixes
// whatever is still open.
GstCaps *fixate(GstBaseSrc *base, GstCaps *caps) {
  caps = gst_caps_make_writable(caps);
  for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
    gst_structure_fixate_field_nearest_fraction(gst_caps_get_structure(caps, i), "framerate",
                                                30, 1);
  }
  return GST_BASE_SRC_CLASS(quvo_screen_src_parent_class)->fixate(base, caps);
}

// Accepts only caps whose size and row length equal the grabber's, because grab() writes straight
// into the buffer with its own stride and does no scaling or padding.
gboolean setCaps(GstBaseSrc *base, GstCaps *caps) {
  auto *capture = self(base)->capture;
  GstVideoInfo info;
  if (capture == nullptr || !gst_video_info_from_caps(&info, caps) ||
      GST_VIDEO_INFO_WIDTH(&info) != capture->grabber->width() ||
      GST_VIDEO_INFO_HEIGHT(&info) != capture->grabber->height() ||
      GST_VIDEO_INFO_PLANE_STRIDE(&info, 0) != capture->grabber->stride()) {
    return FALSE;
  }
  capture->info = info;
  const int num = GST_VIDEO_INFO_FPS_N(&info), den = GST_VIDEO_INFO_FPS_D(&info);
  // At 30/1 this gives 1000000 * 1 / 30 = 33333 microseconds. A rate of 0 would divide by zero, so
  // it falls back to 30 frames a second.
  capture->intervalUs = num > 0 ? gint64(G_USEC_PER_SEC) * den / num : G_USEC_PER_SEC / 30;
  // Caps may be set more than once between start and stop; the former pool was configured for the
  // old caps and is replaced.
  if (capture->pool != nullptr) {
    gst_buffer_pool_set_active(capture->pool, FALSE);
    gst_object_unref(capture->pool);
  }
  capture->pool = gst_buffer_pool_new();
  GstStructure *config = gst_buffer_pool_get_config(capture->pool);
  // Two buffers are allocated up front, and 0 sets no upper limit, so a slow consumer makes the
  // pool grow instead of blocking the grab.
  gst_buffer_pool_config_set_params(config, caps, guint(GST_VIDEO_INFO_SIZE(&info)), 2, 0);
  if (!gst_buffer_pool_set_config(capture->pool, config) ||
      !gst_buffer_pool_set_active(capture->pool, TRUE)) {
    return FALSE;
  }
  return TRUE;
}

// Waits until the screen changed and a frame interval has passed since the last read, then
// reads it. On a still screen this thread sleeps in poll(); with the pointer drawn it wakes
// once an interval to ask where the pointer is, and once a refresh interval it sends the
// picture again, so the receiver's picture sharpens and recovers without a change.
GstFlowReturn create(GstPushSrc *push, GstBuffer **out) {
  auto *capture = self(push)->capture;
  if (capture == nullptr || capture->pool == nullptr) {
    return GST_FLOW_NOT_NEGOTIATED;
  }
  GST_OBJECT_LOCK(push);
  const bool showPointer = self(push)->settings->showPointer;
  const gint64 refreshUs = gint64(self(push)->settings->refreshMs) * 1000;
  GST_OBJECT_UNLOCK(push);
  auto &grabber = *capture->grabber;
  for (;;) {
    // Empties XCB's queue before any sleep. Events can be read in along with a reply, and those no
    // longer make the socket readable, so poll() would not wake for them.
    if (!grabber.pollEvents()) {
      GST_ELEMENT_ERROR(push, RESOURCE, READ, ("The connection to the display was lost."),
                        (nullptr));
      return GST_FLOW_ERROR;
    }
    const gint64 now = g_get_monotonic_time();
    gint64 waitUs = -1;
    // Too early for another frame. Screen events can still end the wait before its time; the loop
    // then takes them in and waits for the remainder.
    if (now < capture->nextDueUs) {
      waitUs = capture->nextDueUs - now;
    } else if (grabber.changed() ||
               (refreshUs > 0 && now - capture->lastFrameUs >= refreshUs)) {
      // Counts on from the due time, not from now, so small delays do not add up: due at 100000
      // with an interval of 33333 and read at 104000, the next is due at 133333. After a long
      // still spell the due time is brought up to now, so missed intervals leave no backlog.
      capture->nextDueUs = std::max(capture->nextDueUs + capture->intervalUs, now);
      capture->lastFrameUs = now;
      break;
    } else {
      if (showPointer) {
        // Pointer movement is not among the events the grabber listens for, so only a timed
        // wake-up notices it.
        waitUs = capture->intervalUs;
      }
      if (refreshUs > 0) {
        // Positive here, since the branch above takes a refresh that is already due. The sooner of
        // the two deadlines wins; -1 means no deadline so far.
        const gint64 untilRefresh = capture->lastFrameUs + refreshUs - now;
        waitUs = waitUs < 0 ? untilRefresh : std::min(waitUs, untilRefresh);
      }
    }
    const GstClockTime wait = waitUs < 0 ? GST_CLOCK_TIME_NONE : GstClockTime(waitUs) * GST_USECOND;
    if (gst_poll_wait(capture->poll, wait) < 0) {
      // The poll set is flushing, as unlock() asked. This is the normal way out, not an error.
      if (errno == EBUSY) {
        return GST_FLOW_FLUSHING;
      }
      // An interrupted wait is harmless: the loop checks events and times again.
      if (errno != EINTR && errno != EAGAIN) {
        GST_ELEMENT_ERROR(push, RESOURCE, READ, ("Waiting for the display failed."),
                          ("%s", g_strerror(errno)));
        return GST_FLOW_ERROR;
      }
    }
  }
  GstBuffer *buffer = nullptr;
  const GstFlowReturn got = gst_buffer_pool_acquire_buffer(capture->pool, &buffer, nullptr);
  if (got != GST_FLOW_OK) {
    return got;
  }
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
    // Returns the buffer to the pool, as nobody downstream has received it.
    gst_buffer_unref(buffer);
    return GST_FLOW_ERROR;
  }
  const auto rowsBefore = grabber.counters().rowsFetched;
  grabber.grab(map.data);
  gst_buffer_unmap(buffer, &map);
  self(push)->settings->framesRead += 1;
  // The grabber's counter starts from zero at each start, so only the difference is added; this
  // keeps the total running across restarts.
  self(push)->settings->rowsRead += grabber.counters().rowsFetched - rowsBefore;
  *out = buffer;
  return GST_FLOW_OK;
}

}  // namespace
}  // namespace quvo::webrtc

// Both structs are plain C++ objects behind raw pointers, because GObject allocates the instance
// as zeroed memory and runs no C++ constructors. finalize() deletes them.
static void quvo_screen_src_init(QuvoScreenSrc *src) {
  src->settings = new quvo::webrtc::Settings();
  src->capture = nullptr;
  // A live source produces data only while playing and does not preroll in the paused state.
  gst_base_src_set_live(GST_BASE_SRC(src), TRUE);
  gst_base_src_set_format(GST_BASE_SRC(src), GST_FORMAT_TIME);
  // The base class stamps each buffer with the running time at which it was produced. create()
  // sets no times itself, which suits frames that come at irregular intervals.
  gst_base_src_set_do_timestamp(GST_BASE_SRC(src), TRUE);
}

// Runs once for the type, before the first instance is made. Property ids given here must match
// the cases in setProperty and getProperty.
static void quvo_screen_src_class_init(QuvoScreenSrcClass *klass) {
  using namespace quvo::webrtc;
  auto *object = G_OBJECT_CLASS(klass);
  object->set_property = setProperty;
  object->get_property = getProperty;
  object->finalize = finalize;
  const auto flags = GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  g_object_class_install_property(
      object, PropDisplay,
      g_param_spec_string("display", "Display", "X display to read (empty: $DISPLAY)", "", flags));
  g_object_class_install_property(
      object, PropX, g_param_spec_int("x", "X", "Left edge of the area", 0, 32767, 0, flags));
  g_object_class_install_property(
      object, PropY, g_param_spec_int("y", "Y", "Top edge of the area", 0, 32767, 0, flags));
  g_object_class_install_property(
      object, PropWidth,
      g_param_spec_int("width", "Width", "Width of the area (0: to the edge)", 0, 32767, 0,
                       flags));
  g_object_class_install_property(
      object, PropHeight,
      g_param_spec_int("height", "Height", "Height of the area (0: to the edge)", 0, 32767, 0,
                       flags));
  g_object_class_install_property(
      object, PropRefreshInterval,
      g_param_spec_int("refresh-interval", "Refresh interval",
                       "Milliseconds after which an unchanged picture is sent again (0: never)",
                       0, 3600000, 1000, flags));
  // The totals cannot be set from outside, which is why setProperty has no case for them.
  const auto readOnly = GParamFlags(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS);
  g_object_class_install_property(
      object, PropFramesRead,
      g_param_spec_uint64("frames-read", "Frames read", "Frames produced so far", 0,
                          G_MAXUINT64, 0, readOnly));
  g_object_class_install_property(
      object, PropRowsRead,
      g_param_spec_uint64("rows-read", "Rows read", "Screen rows read from the server so far", 0,
                          G_MAXUINT64, 0, readOnly));
  g_object_class_install_property(
      object, PropShowPointer,
      g_param_spec_boolean("show-pointer", "Show pointer", "Draw the pointer into the picture",
                           TRUE, flags));

  auto *element = GST_ELEMENT_CLASS(klass);
  gst_element_class_set_static_metadata(element, "Screen area source", "Source/Video",
                                        "Reads an X11 screen area when it changes",
                                        "Quvo Remote");
  // The base source class creates its pad from the template named "src", so this has to be in
  // place before an instance exists.
  gst_element_class_add_static_pad_template(element, &srcTemplate);

  auto *base = GST_BASE_SRC_CLASS(klass);
  base->start = start;
  base->stop = stop;
  base->unlock = unlock;
  base->unlock_stop = unlockStop;
  base->get_caps = getCaps;
  base->fixate = fixate;
  base->set_caps = setCaps;
  GST_PUSH_SRC_CLASS(klass)->create = create;
}

namespace quvo::webrtc {

// Call after gst_init and before building a pipeline that names this element. The null plugin
// registers it for this process only, and rank NONE keeps automatic element selection from
// choosing it, so it must be asked for by name.
void registerScreenSource() {
  gst_element_register(nullptr, kScreenSourceFactory, GST_RANK_NONE, quvo_screen_src_get_type());
}

}  // namespace quvo::webrtc
