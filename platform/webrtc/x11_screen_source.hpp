#pragma once
// "quvoscreensrc": a live GStreamer source of one X11 screen area in BGRx. It reads the
// screen only when the X server reports a change or the pointer moved, at most once per frame
// interval of the negotiated rate, so a still screen sends no frames at all and costs no
// copies. Properties: "display" (empty: $DISPLAY), "x", "y", "width", "height" (0: to the
// screen's edge), "show-pointer", "refresh-interval" (ms after which an unchanged picture is
// sent again; 0: never).
//
// Frames come from a pool of our own: nothing a frame holds points back at the element, so a
// frame that outlives its pipeline keeps only its own memory.

namespace quvo::webrtc {

// Registers the element with GStreamer for this process; called by ensureGstreamer().
void registerScreenSource();

inline constexpr const char *kScreenSourceFactory = "quvoscreensrc";

}  // namespace quvo::webrtc
