#pragma once
// Screen capture on Wayland: the frames of the desktop portal's stream, taken from the
// portal frame source that the program carries (found by name among the loaded code, as
// the desktop host finds it). The capture selects this source whenever the host has
// attached a portal stream to it.

#include "platform/webrtc/media_stream_track.hpp"

namespace quvo::webrtc {

// A video track fed by the portal frame source, or none when it has no stream attached
// (or is not part of this program). Its frames are labelled with `frameRate`. Stopping the
// track ends its subscription.
TrackPtr portalScreenTrack(int frameRate);

}  // namespace quvo::webrtc
