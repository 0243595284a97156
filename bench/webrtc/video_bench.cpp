// 1080p video between two peers in one process over loopback: frames per second out of the
// encoder and out of the decoder, with CPU time of the whole process and of the sender's
// threads (conversion to I420, rate limit and VP8 encoding).

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "platform/webrtc/gst_support.hpp"
#include "platform/webrtc/gst_media_devices.hpp"
#include "platform/webrtc/tests/peer_pair.hpp"
#include "platform/webrtc/video_renderer.hpp"

using namespace quvo;
using namespace quvo::webrtc;

namespace {

// CPU seconds per thread name.
std::map<std::string, double> threadCpu() {
  // Keyed by name rather than thread id, so threads sharing a name are added together.
  std::map<std::string, double> out;
  // The kernel reports thread times in clock ticks; at 100 ticks per second, 250 ticks are 2.5 s.
  const double tick = double(sysconf(_SC_CLK_TCK));
  DIR *dir = opendir("/proc/self/task");
  while (dirent *e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream stat(std::string("/proc/self/task/") + e->d_name + "/stat");
    std::string line;
    std::getline(stat, line);
    // The name sits in parentheses and may itself contain spaces or parentheses, so it is cut from
    // the first opening one to the last closing one.
    const auto open = line.find('('), close = line.rfind(')');
    // A thread that exits during the walk leaves an empty line, which is skipped.
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string name = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    // Counting starts at 3 because the id and the name, fields 1 and 2, are already behind; user
    // time is field 14 and system time field 15.
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) utime = std::stod(field);
      if (i == 15) stime = std::stod(field);
    }
    out[name] += (utime + stime) / tick;
  }
  closedir(dir);
  return out;
}

double processCpu() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Gives the value from the first matching report, not a sum. A report without a kind is accepted
// as video, and 0 stands for no value, so a counter that has not appeared yet can still be
// subtracted.
double number(const StatsReports &reports, const char *type, const char *key) {
  for (auto &r : reports) {
    if (r.type == type && r.text("kind").value_or("video") == "video") {
      if (auto v = r.number(key)) return *v;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  int seconds = 10, width = 1920, height = 1080;
  std::string source = "test";
  bool animate = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--source") == 0) source = argv[i + 1];
    if (std::strcmp(argv[i], "--width") == 0) width = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--height") == 0) height = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--animate") == 0) animate = std::strcmp(argv[i + 1], "yes") == 0;
  }
  // A moving picture on the display being captured, drawn by a window of our own.
  GstElement *painter = nullptr;
  // Started before the capture below, so the display is already being given a moving picture.
  if (animate) {
    ensureGstreamer();
    painter = gst_parse_launch(
        "videotestsrc is-live=true pattern=smpte horizontal-speed=8 ! "
        "video/x-raw,width=1920,height=1080,framerate=30/1 ! videoconvert ! ximagesink sync=false",
        nullptr);
    gst_element_set_state(painter, GST_STATE_PLAYING);
  }
  TrackPtr track;
  if (source == "screen") {
    GstMediaDevices devices;
    auto stream = async::runUntilComplete(devices.displayMedia(DisplayMediaOptions{}));
    track = stream->firstTrack(TrackKind::Video);
  } else {
    // A moving pattern with detail, so the encoder has real work every frame.
    track = testVideoTrack(width, height, 30, "smpte horizontal-speed=8");
  }
  testing::PeerPair pair;
  pair.a->createDataChannel("quvo");
  // Added before negotiating, so the first offer carries the video.
  auto sender = pair.a->addTrack(track, {"screen"});
  pair.negotiate();
  auto renderer = VideoRenderer::create();
  // A connection alone is not enough: the far peer must also have announced a track, since the
  // renderer's source is taken from it.
  if (!pair.waitConnected() ||
      !async::runUntil([&] { return !pair.tracksB.empty(); }, async::Millis(10000))) {
    std::fprintf(stderr, "no video\n");
    return 1;
  }
  renderer->setSource(pair.tracksB[0].streams.empty() ? nullptr : pair.tracksB[0].streams[0]);
  // The condition is never true, so this runs the loop for the full two seconds and keeps
  // connection start-up out of the figures.
  async::runUntil([] { return false; }, async::Millis(2000));  // warm-up

  // The counters are running totals, so each is read before and after and only the difference is
  // used. Stats are fetched outside the timed span on both sides, which keeps waiting for them out
  // of the wall and process CPU time.
  auto sentBefore = async::runUntilComplete(pair.a->getStats());
  auto gotBefore = async::runUntilComplete(pair.b->getStats());
  const auto threadsBefore = threadCpu();
  const double cpuBefore = processCpu();
  const std::uint64_t shownBefore = renderer->framesShown();
  const gint64 start = g_get_monotonic_time();
  // Waits by running the main loop rather than sleeping, so work that depends on the loop goes on
  // during the measurement.
  async::runUntil([] { return false; }, async::Millis(seconds * 1000));
  const double wall = double(g_get_monotonic_time() - start) / G_USEC_PER_SEC;
  const double cpu = processCpu() - cpuBefore;
  const auto threadsAfter = threadCpu();
  auto sentAfter = async::runUntilComplete(pair.a->getStats());
  auto gotAfter = async::runUntilComplete(pair.b->getStats());

  double encodeCpu = 0;
  for (auto &[name, t] : threadsAfter) {
    // The sender's chain runs on its app source's thread ("sendN:src": conversion, rate
    // limit) and its queue's ("sendqN:src": VP8, with encoder workers named after it); the
    // capture source's own threads are separate.
    if (name.rfind("send", 0) == 0) {
      // A thread name first seen after the start has no earlier reading, so all its time counts.
      encodeCpu += t - (threadsBefore.count(name) ? threadsBefore.at(name) : 0);
    }
  }
  // 300 more frames over 10 s of wall time give 30 fps.
  const double sentFps =
      (number(sentAfter, "outbound-rtp", "framesSent") - number(sentBefore, "outbound-rtp", "framesSent")) / wall;
  const double decodedFps =
      (number(gotAfter, "inbound-rtp", "framesDecoded") - number(gotBefore, "inbound-rtp", "framesDecoded")) / wall;
  // Bytes become megabits: 2,500,000 bytes in 10 s are 2 Mbit/s.
  const double mbps = (number(gotAfter, "inbound-rtp", "bytesReceived") -
                       number(gotBefore, "inbound-rtp", "bytesReceived")) * 8 / wall / 1e6;
  // The percentages are relative to one core and can pass 100: 15 CPU seconds in 10 s of wall time
  // print as 150%.
  std::printf(
      "video %s %dx%d: encoded %.1f fps, decoded %.1f fps, shown %.1f fps, %.2f Mbit/s; "
      "CPU %.0f%% of one core for the process, %.0f%% for encoding (%d cores)\n",
      source.c_str(), renderer->videoWidth(), renderer->videoHeight(), sentFps, decodedFps,
      double(renderer->framesShown() - shownBefore) / wall, mbps, 100 * cpu / wall,
      100 * encodeCpu / wall, int(sysconf(_SC_NPROCESSORS_ONLN)));
  if (painter != nullptr) {
    // GStreamer requires an element to be back in the NULL state before its last reference is
    // dropped.
    gst_element_set_state(painter, GST_STATE_NULL);
    gst_object_unref(painter);
  }
  return 0;
}
