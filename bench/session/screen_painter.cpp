/*
 * Puts benchmark content on the X display: a GStreamer pipeline plays the moving picture, while
 * the still desktop, caret and marks are rectangles filled on the root window. Those fills share
 * one xcb connection and graphics context, and each blocks until the server replies. The caret
 * blinks from a GLib timeout, so it changes only while the default main context is being iterated.
 */
#include "bench/session/screen_painter.hpp"

#include <glib.h>
#include <gst/gst.h>
#include <xcb/xcb.h>

#include <cstdlib>

#include "platform/webrtc/gst_support.hpp"

namespace quvo::bench {

struct ScreenPainter::Parts {
  GstElement *moving = nullptr;
  xcb_connection_t *x = nullptr;
  xcb_window_t root = 0;
  xcb_gcontext_t gc = 0;
  guint blink = 0;
  bool caretShown = false;

  void fill(int x0, int y0, int w, int h, std::uint32_t rgb) {
    xcb_change_gc(x, gc, XCB_GC_FOREGROUND, &rgb);
    // The casts keep 16 bits, so a width of 65536 would become 0.
    const xcb_rectangle_t rect{std::int16_t(x0), std::int16_t(y0), std::uint16_t(w),
                               std::uint16_t(h)};
    xcb_poly_fill_rectangle(x, root, gc, 1, &rect);
    // A round trip: the server has drawn once it answers.
    std::free(xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr));
  }
};

ScreenPainter::ScreenPainter(Kind kind) : parts_(std::make_unique<Parts>()) {
  parts_->x = xcb_connect(nullptr, nullptr);
  parts_->root = xcb_setup_roots_iterator(xcb_get_setup(parts_->x)).data->root;
  parts_->gc = xcb_generate_id(parts_->x);
  xcb_create_gc(parts_->x, parts_->gc, parts_->root, 0, nullptr);
  if (kind == Kind::Moving) {
    quvo::webrtc::ensureGstreamer();
    parts_->moving = gst_parse_launch(
        "videotestsrc is-live=true pattern=smpte horizontal-speed=8 ! "
        "video/x-raw,width=1920,height=1080,framerate=30/1 ! videoconvert ! ximagesink sync=false",
        nullptr);
    gst_element_set_state(parts_->moving, GST_STATE_PLAYING);
    // Leaves blink at 0, which tells the destructor there is no timer to remove.
    return;
  }
  // A plain grey desktop with a text caret.
  parts_->fill(0, 0, 1920, 1080, 0x3c3c3c);
  parts_->blink = g_timeout_add(
      530,
      [](gpointer data) -> gboolean {
        auto *p = static_cast<Parts *>(data);
        p->caretShown = !p->caretShown;
        // caretShown starts false, so the first tick at 530 ms paints white and the second, near
        // 1060 ms, restores the grey.
        p->fill(400, 300, 2, 18, p->caretShown ? 0xffffff : 0x3c3c3c);
        return G_SOURCE_CONTINUE;
      },
      parts_.get());
}

ScreenPainter::~ScreenPainter() {
  // The timer goes first because its callback uses the Parts and the connection released below.
  if (parts_->blink != 0) {
    g_source_remove(parts_->blink);
  }
  if (parts_->moving != nullptr) {
    // GStreamer requires the NULL state before the last reference is dropped.
    gst_element_set_state(parts_->moving, GST_STATE_NULL);
    gst_object_unref(parts_->moving);
  }
  xcb_disconnect(parts_->x);
}

void ScreenPainter::mark(int x, int y, int width, int height, std::uint32_t rgb) {
  parts_->fill(x, y, width, height, rgb);
}

void quietSessionLogs() {
  for (const char *domain : {"quvo-session", "quvo-webrtc"}) {
    // Only message-level output is swallowed; warnings and errors in these domains keep their
    // handling.
    g_log_set_handler(domain, G_LOG_LEVEL_MESSAGE,
                      [](const gchar *, GLogLevelFlags, const gchar *, gpointer) {}, nullptr);
  }
}

}  // namespace quvo::bench
