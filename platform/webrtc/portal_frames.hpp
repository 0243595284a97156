#pragma once
// The portal frame source: reads the screen-cast stream that the desktop portal opened
// (a PipeWire connection and a stream node) with GStreamer's pipewiresrc, and hands every
// frame to whoever subscribed. It is part of the program (quvo_remote), which exports these
// functions: the desktop host finds them by name and attaches the portal's stream, and the
// screen capture of the application library finds them the same way and subscribes. Only
// C types cross between the two, since the library keeps its own copy of everything else.
//
// Frames arrive on a streaming thread as BGRx samples. The end of the stream (an error, or
// a stream that stopped delivering) is reported once, from that thread or from the main
// context of the thread that attached it. Attach and detach on the thread of that context.

#include <gst/gst.h>

#include <cstdint>

extern "C" {

// Called on a streaming thread for every frame; the sample is borrowed for the call.
typedef void (*QuvoPortalFrameSink)(GstSample *sample, void *data);

// Whether frames can be taken from a PipeWire stream here (GStreamer has pipewiresrc).
bool QuvoPortalFramesAvailable();
// Takes the PipeWire connection `fd` and starts reading stream `node`; true when the stream
// opened, and the descriptor is then this source's to close. On false it stays the caller's.
// A stream attached before is detached first.
bool QuvoPortalFramesAttach(int fd, std::uint32_t node);
// `ended` is called once with `data` when the attached stream ends, from any thread.
void QuvoPortalFramesWatch(void (*ended)(void *), void *data);
// The size of the latest frame; false before the first.
bool QuvoPortalFramesSize(int *width, int *height);
// Stops reading and closes the connection; harmless when nothing is attached.
void QuvoPortalFramesDetach();

// Adds a frame sink; 0 (and nothing kept) when no stream is attached. `release` runs on
// `data` once the sink will not be called again.
std::uint64_t QuvoPortalFramesSubscribe(QuvoPortalFrameSink sink, void *data,
                                        void (*release)(void *));
void QuvoPortalFramesUnsubscribe(std::uint64_t id);
}
