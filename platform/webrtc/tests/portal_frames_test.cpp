// The portal frame source on its own, before anything is attached. Frames from a real portal
// stream, their size and the detach are covered by the Wayland session test.

#include <gtest/gtest.h>

#include "platform/webrtc/portal_frames.hpp"

namespace {

void sink(GstSample *, void *) {}

TEST(PortalFrames, NothingIsAttachedAtFirst) {
  EXPECT_TRUE(QuvoPortalFramesAvailable());
  int width = 0, height = 0;
  EXPECT_FALSE(QuvoPortalFramesSize(&width, &height));
  int released = 0;
  EXPECT_EQ(QuvoPortalFramesSubscribe(sink, &released, [](void *d) { ++*static_cast<int *>(d); }),
            0u);
  EXPECT_EQ(released, 0);  // nothing was kept, so nothing is released
  EXPECT_FALSE(QuvoPortalFramesAttach(-1, 7));
  QuvoPortalFramesDetach();  // harmless
}

}  // namespace
