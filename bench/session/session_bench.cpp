// Session set-up and screen sharing through quvo-server with two engines in one process.
//
//   --runs N      set-up: from the viewer's `join` to its first decoded frame, with the host
//                 answering at once (approval, screen choice and code confirmation take no
//                 human time here); the median of N runs after a cold one.
//   --seconds S   sharing a moving 1920x1080 picture for S seconds: frames shown per second
//                 on the viewer and CPU of both engines (the drawing of the picture measured
//                 alone first and taken off), beside a bare GStreamer pipeline with the same
//                 VP8 settings (test picture in the screen's BGRx -> I420 -> VP8 -> RTP -> VP8
//                 decoder) measured in the same run, and the ratio of the two.
//   --idle S      a still desktop with a blinking caret shared for S seconds: CPU of the
//                 process (both engines) and of the sender's own threads; then marks drawn
//                 on that screen one at a time and the time until the viewer shows each.
// Parts with 0 are left out.

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gst/gst.h>

#include "app/session/remote_session.hpp"
#include "app/session/tests/session_rig.hpp"
#include "bench/session/screen_painter.hpp"
#include "platform/async/ops.hpp"
#include "platform/webrtc/gst_rtp_sender.hpp"
#include "platform/webrtc/gst_support.hpp"
#include "platform/webrtc/video_renderer.hpp"

namespace {

using quvo::app::testing::SessionRig;
using quvo::async::Millis;
using quvo::bench::ScreenPainter;

double processCpu() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double nowSeconds() { return double(g_get_monotonic_time()) / 1e6; }

void idle(double seconds) { quvo::async::runUntil([] { return false; }, Millis(int(seconds * 1000))); }

// CPU seconds of this process's threads, by thread name.
std::map<std::string, double> threadCpu() {
  std::map<std::string, double> out;
  const double tick = double(sysconf(_SC_CLK_TCK));
  DIR *dir = opendir("/proc/self/task");
  while (dirent *e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream stat(std::string("/proc/self/task/") + e->d_name + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14 || i == 15) ticks += std::stod(field);
    }
    out[line.substr(open + 1, close - open - 1)] += ticks / tick;
  }
  closedir(dir);
  return out;
}

// CPU over a stretch of time: the process and its threads grouped by what they do.
struct CpuWatch {
  double cpu0 = processCpu(), t0 = nowSeconds();
  std::map<std::string, double> threads0 = threadCpu();

  static std::string group(const std::string &thread) {
    if (thread.rfind("quvoscreensrc", 0) == 0) return "capture";
    if (thread.rfind("sendq", 0) == 0) return "VP8 encoding";
    if (thread.rfind("send", 0) == 0) return "conversion to I420";
    if (thread.rfind("rtpjitterbuffer", 0) == 0) return "VP8 decoding";
    if (thread.rfind("pool", 0) == 0) return "helper threads";
    if (thread.rfind("nice", 0) == 0 || thread.rfind("queue", 0) == 0 ||
        thread.rfind("dtls", 0) == 0 || thread.rfind("SCTP", 0) == 0 ||
        thread.rfind("rtp", 0) == 0 || thread.rfind("webrtcbin", 0) == 0)
      return "transport (ICE, DTLS, SRTP, RTP)";
    if (thread.rfind("videotestsrc", 0) == 0) return "the picture's painter";
    return "main loop and other";
  }
  double elapsed() const { return nowSeconds() - t0; }
  double cores() const { return (processCpu() - cpu0) / elapsed(); }
  std::map<std::string, double> groups() const {
    std::map<std::string, double> out;
    const double seconds = elapsed();
    for (const auto &[name, cpu] : threadCpu()) {
      const auto before = threads0.find(name);
      out[group(name)] += (cpu - (before == threads0.end() ? 0 : before->second)) / seconds;
    }
    return out;
  }
};

void printGroups(const CpuWatch &watch) {
  for (const auto &[name, cores] : watch.groups()) {
    if (cores >= 0.005) std::printf("    %-34s %5.1f %% of a core\n", name.c_str(), 100 * cores);
  }
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

bool setUp(SessionRig &rig, int runs) {
  std::vector<double> times;
  for (int i = 0; i <= runs; ++i) {
    auto session = rig.open();
    if (!session) {
      std::fprintf(stderr, "set-up run %d: %s\n", i, rig.error().c_str());
      return false;
    }
    std::printf("set-up run %d: %.0f ms%s\n", i, session->joinToFrameMs,
                i == 0 ? " (cold, not counted)" : "");
    if (i > 0) times.push_back(session->joinToFrameMs);
    rig.close(*session);
  }
  std::printf("set-up join -> first decoded frame: median %.0f ms, best %.0f ms, worst %.0f ms\n",
              median(times), *std::min_element(times.begin(), times.end()),
              *std::max_element(times.begin(), times.end()));
  return true;
}

// The same work without the sessions: a test picture in the screen's format through the
// sender's VP8 settings, RTP payloading and a VP8 decoder, in one bare pipeline; and the
// picture alone, which is taken off as the painter is for the sessions.
double barePipelineCores(double seconds) {
  auto run = [&](const std::string &tail) {
    GstElement *p = gst_parse_launch(
        ("videotestsrc is-live=true pattern=smpte horizontal-speed=8 ! "
         "video/x-raw,format=BGRx,width=1920,height=1080,framerate=30/1 ! " + tail)
            .c_str(),
        nullptr);
    gst_element_set_state(p, GST_STATE_PLAYING);
    idle(1.0);
    CpuWatch watch;
    idle(seconds);
    const double cores = watch.cores();
    gst_element_set_state(p, GST_STATE_NULL);
    gst_object_unref(p);
    return cores;
  };
  const double picture = run("fakesink sync=false");
  const double whole =
      run("videoconvert ! video/x-raw,format=I420 ! vp8enc " +
          std::string(quvo::webrtc::GstRtpSender::kVp8ScreenSettings) +
          " ! rtpvp8pay mtu=1200 picture-id-mode=2 ! rtpvp8depay ! vp8dec ! fakesink sync=false");
  std::printf("bare pipeline: %.2f cores in all, %.2f for the picture alone, %.2f for the video path\n",
              whole, picture, whole - picture);
  return whole - picture;
}

bool sharing(SessionRig &rig, double seconds) {
  double paintingCores = 0;
  {
    ScreenPainter painter(ScreenPainter::Kind::Moving);
    idle(1.0);
    CpuWatch watch;
    idle(3.0);
    paintingCores = watch.cores();
    auto session = rig.open();
    if (!session) {
      std::fprintf(stderr, "sharing: %s\n", rig.error().c_str());
      return false;
    }
    auto &renderer = *session->viewer->renderer();
    idle(3.0);  // encoder and rate control settle
    const auto shown0 = renderer.framesShown();
    CpuWatch sharing;
    idle(seconds);
    const double elapsed = sharing.elapsed();
    const double fps = double(renderer.framesShown() - shown0) / elapsed;
    const double cores = sharing.cores();
    const double sessionCores = std::max(0.0, cores - paintingCores);
    std::printf("sharing %dx%d for %.1f s: %.1f frames/s shown on the viewer\n", renderer.videoWidth(),
                renderer.videoHeight(), elapsed, fps);
    std::printf("CPU: %.2f cores in all, %.2f for the drawing alone, %.2f for both engines "
                "(%.1f ms CPU per frame); quality in force: %s\n",
                cores, paintingCores, sessionCores, fps > 0 ? sessionCores * 1000 / fps : 0.0,
                session->host->effectiveQuality().c_str());
    printGroups(sharing);
    rig.close(*session);
    const double bare = barePipelineCores(seconds);
    std::printf("video path: both engines %.2f cores, bare pipeline %.2f cores: ratio %.2f\n",
                sessionCores, bare, bare > 0 ? sessionCores / bare : 0.0);
  }
  return true;
}

bool stillDesktop(SessionRig &rig, double seconds) {
  ScreenPainter painter(ScreenPainter::Kind::Caret);
  idle(1.0);
  CpuWatch alone;
  idle(3.0);
  const double caretCores = alone.cores();
  auto session = rig.open();
  if (!session) {
    std::fprintf(stderr, "still desktop: %s\n", rig.error().c_str());
    return false;
  }
  auto &renderer = *session->viewer->renderer();
  idle(2.0);
  const auto shown0 = renderer.framesShown();
  CpuWatch watch;
  idle(seconds);
  const double cores = watch.cores();
  const auto groups = watch.groups();
  double senderCores = 0;
  for (const char *g : {"capture", "conversion to I420", "VP8 encoding"}) {
    senderCores += groups.count(g) ? groups.at(g) : 0.0;
  }
  std::printf("still 1920x1080 desktop with a blinking caret for %.1f s: %.1f frames/s shown; "
              "%.1f %% of a core for both engines (the caret's own drawing %.1f %% taken off), "
              "%.1f %% for the sender's capture, conversion and encoding\n",
              watch.elapsed(), double(renderer.framesShown() - shown0) / watch.elapsed(),
              100 * std::max(0.0, cores - caretCores), 100 * caretCores, 100 * senderCores);
  printGroups(watch);

  // A change on that screen: a mark drawn at once, timed until a frame shows its colour.
  std::atomic<std::uint32_t> wanted{0};
  std::atomic<gint64> seenAt{0};
  std::vector<std::uint8_t> bgrx;
  renderer.setOnFrame([&](const quvo::webrtc::VideoFrame &f) {
    if (f.width < 1000 || f.height < 700) return;
    // Converted as the viewer's drawing would.
    bgrx.resize(std::size_t(f.width) * std::size_t(f.height) * 4);
    f.copyTo(bgrx.data(), f.width * 4);
    const auto *p = bgrx.data() + (std::size_t(650) * std::size_t(f.width) + 950) * 4;
    const std::uint32_t rgb = std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
    auto near = [](std::uint32_t a, std::uint32_t b) {
      for (int s = 0; s < 24; s += 8) {
        if (std::abs(int((a >> s) & 0xff) - int((b >> s) & 0xff)) > 24) return false;
      }
      return true;
    };
    if (seenAt == 0 && wanted != 0 && near(rgb, wanted)) seenAt = g_get_monotonic_time();
  });
  const std::uint32_t colours[] = {0xd03030, 0x30a030, 0x3050d0, 0xd0d030};
  std::vector<double> delays;
  for (int i = 0; i < 12; ++i) {
    idle(0.4 + 0.05 * (i % 3));  // still again, and not in step with the frame interval
    seenAt = 0;
    wanted = colours[i % 4];
    const gint64 drawn = g_get_monotonic_time();
    painter.mark(900, 600, 100, 100, colours[i % 4]);
    if (!quvo::async::runUntil([&] { return seenAt != 0; }, Millis(3000))) {
      std::fprintf(stderr, "mark %d never shown\n", i);
      continue;
    }
    delays.push_back(double(seenAt - drawn) / 1000.0);
  }
  renderer.setOnFrame(nullptr);
  if (!delays.empty()) {
    std::printf("a change on the still screen shown on the viewer: median %.1f ms, worst %.1f ms "
                "(%zu marks; one frame interval is 33.3 ms)\n",
                median(delays), *std::max_element(delays.begin(), delays.end()), delays.size());
  }
  rig.close(*session);
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  int runs = 3;
  double seconds = 10, still = 10;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::atoi(argv[i + 1]);
    else if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
    else if (std::strcmp(argv[i], "--idle") == 0) still = std::atof(argv[i + 1]);
    else {
      std::fprintf(stderr, "usage: session_bench [--runs N] [--seconds S] [--idle S]\n");
      return 2;
    }
  }
  if (std::getenv("DISPLAY") == nullptr) {
    std::fprintf(stderr, "session_bench needs an X display to share (DISPLAY)\n");
    return 2;
  }
  quvo::bench::quietSessionLogs();
  quvo::webrtc::ensureGstreamer();
  SessionRig rig;
  if (!rig.error().empty()) {
    std::fprintf(stderr, "%s\n", rig.error().c_str());
    return 1;
  }
  if (runs > 0 && !setUp(rig, runs)) return 1;
  if (seconds > 0 && !sharing(rig, seconds)) return 1;
  if (still > 0 && !stillDesktop(rig, still)) return 1;
  return 0;
}
