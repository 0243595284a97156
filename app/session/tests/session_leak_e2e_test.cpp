// Sessions opened and closed one after another in one process leave nothing of their screen
// capture behind. Runs under GStreamer's leaks tracer (GST_TRACERS=leaks, set for this test
// binary): after five sessions from `join` to the first frame and back, no capture element and
// no buffer made during them is alive.

#include <gtest/gtest.h>

#include <gst/gst.h>

#include <cstdlib>
#include <map>
#include <string>

#include "app/session/remote_session.hpp"
#include "app/session/tests/session_rig.hpp"
#include "platform/webrtc/gst_support.hpp"

namespace quvo::app::testing {
namespace {

using quvo::async::Millis;

GstTracer *leaksTracer() {
  GstTracer *found = nullptr;
  GList *tracers = gst_tracing_get_active_tracers();
  for (GList *l = tracers; l != nullptr; l = l->next) {
    if (std::string(G_OBJECT_TYPE_NAME(l->data)) == "GstLeaksTracer") {
      found = GST_TRACER(gst_object_ref(l->data));
    }
  }
  g_list_free_full(tracers, gst_object_unref);
  return found;
}

// Objects made since tracking started and still alive, by type name: the checkpoint lists
// what was made and what went away since the previous one, by address.
class AliveSince {
 public:
  explicit AliveSince(GstTracer *tracer) : tracer_(tracer) {
    g_signal_emit_by_name(tracer_, "activity-start-tracking");
  }
  ~AliveSince() { g_signal_emit_by_name(tracer_, "activity-stop-tracking"); }
  std::map<std::string, int> read() {
    GstStructure *checkpoint = nullptr;
    g_signal_emit_by_name(tracer_, "activity-get-checkpoint", &checkpoint);
    if (checkpoint != nullptr) {
      apply(checkpoint, "objects-created-list", 1);
      apply(checkpoint, "objects-removed-list", -1);
      gst_structure_free(checkpoint);
    }
    std::map<std::string, int> byType;
    for (const auto &[address, entry] : alive_) {
      if (entry.second > 0) {
        byType[entry.first] += entry.second;
      }
    }
    return byType;
  }

 private:
  void apply(const GstStructure *checkpoint, const char *field, int step) {
    const GValue *list = gst_structure_get_value(checkpoint, field);
    if (list == nullptr) {
      return;
    }
    for (guint i = 0; i < gst_value_list_get_size(list); ++i) {
      const GstStructure *o = gst_value_get_structure(gst_value_list_get_value(list, i));
      const char *type = gst_structure_get_string(o, "type-name");
      const char *address = gst_structure_get_string(o, "address");
      if (type != nullptr && address != nullptr) {
        auto &entry = alive_[address];
        entry.first = type;
        entry.second += step;
      }
    }
  }
  GstTracer *tracer_;
  std::map<std::string, std::pair<std::string, int>> alive_;
};

std::string describe(const std::map<std::string, int> &alive) {
  std::string out;
  for (const auto &[type, count] : alive) {
    out += " " + type + " x" + std::to_string(count);
  }
  return out.empty() ? " nothing" : out;
}

TEST(SessionLeaks, FiveSessionsLeaveNoCaptureAndNoFrameBehind) {
  const char *display = std::getenv("DISPLAY");
  if (display == nullptr || *display == 0) {
    GTEST_SKIP() << "needs an X display to share";
  }
  quvo::webrtc::ensureGstreamer();
  GstTracer *tracer = leaksTracer();
  ASSERT_NE(tracer, nullptr) << "run with GST_TRACERS=leaks";
  SessionRig rig;
  ASSERT_EQ(rig.error(), "");
  // The first session makes what lasts as long as the process (the certificate, element
  // types, the decoder's tables); the next four are counted.
  auto first = rig.open();
  ASSERT_TRUE(first) << rig.error();
  rig.close(*first);
  {
    AliveSince since(tracer);
    for (int i = 0; i < 4; ++i) {
      auto session = rig.open();
      ASSERT_TRUE(session) << "session " << i + 2 << ": " << rig.error();
      rig.close(*session);
    }
    // The last buffers go when GStreamer's threads let go of them.
    std::map<std::string, int> alive;
    quvo::async::runUntil(
        [&] {
          alive = since.read();
          return alive.count("GstBuffer") == 0 && alive.count("QuvoScreenSrc") == 0;
        },
        Millis(5000));
    EXPECT_EQ(alive.count("QuvoScreenSrc"), 0u) << describe(alive);
    EXPECT_EQ(alive.count("GstXImageSrc"), 0u) << describe(alive);
    EXPECT_EQ(alive.count("GstBuffer"), 0u) << describe(alive);
    EXPECT_EQ(alive.count("GstBufferPool"), 0u) << describe(alive);
    EXPECT_EQ(alive.count("GstPipeline"), 0u) << describe(alive);
    EXPECT_EQ(alive.count("GstWebRTCBin"), 0u) << describe(alive);
  }
  gst_object_unref(tracer);
}

}  // namespace
}  // namespace quvo::app::testing
