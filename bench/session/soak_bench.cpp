// A long day of sessions in one process, through quvo-server on loopback:
//   --minutes N   one session sharing a changing 1920x1080 screen for N minutes; every
//                 --every S seconds the process's resident memory, open descriptors and
//                 threads and the frames shown so far; resident growth per minute from a
//                 least-squares line over the samples after the first minute;
//   --sessions N  N sessions opened to the first frame and closed one after another;
//                 resident memory after the first and after the last, and per session;
//   --clients N   N HTTP keep-alive clients that each send a request and hang up; the
//                 server's open descriptors before, while they are open and after (/proc).
// Parts with 0 are left out.

#include <dirent.h>
#include <gst/gst.h>
#include <libsoup/soup.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "app/session/remote_session.hpp"
#include "app/session/tests/session_rig.hpp"
#include "bench/session/screen_painter.hpp"
#include "platform/async/ops.hpp"
#include "platform/webrtc/video_renderer.hpp"
#include "server/tests/server_harness.hpp"

namespace {

using quvo::app::testing::SessionRig;
using quvo::async::Millis;

long statusField(const std::string &pid, const char *field) {
  std::ifstream status("/proc/" + pid + "/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) {
      return std::atol(line.c_str() + key.size());
    }
  }
  return -1;
}

long descriptors(const std::string &pid) {
  long count = 0;
  if (DIR *dir = opendir(("/proc/" + pid + "/fd").c_str())) {
    while (dirent *e = readdir(dir)) {
      count += e->d_name[0] != '.';
    }
    closedir(dir);
  }
  return count;
}

double residentMiB(const std::string &pid = "self") { return double(statusField(pid, "VmRSS")) / 1024; }

void idle(int ms) { quvo::async::runUntil([] { return false; }, Millis(ms)); }

double seconds() { return double(g_get_monotonic_time()) / 1e6; }

// Slope of y over x (per unit of x) by least squares.
double slope(const std::vector<double> &x, const std::vector<double> &y) {
  const double n = double(x.size());
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    sx += x[i];
    sy += y[i];
    sxx += x[i] * x[i];
    sxy += x[i] * y[i];
  }
  const double d = n * sxx - sx * sx;
  return d == 0 ? 0 : (n * sxy - sx * sy) / d;
}

bool longSharing(SessionRig &rig, int minutes, int every) {
  quvo::bench::ScreenPainter painter(quvo::bench::ScreenPainter::Kind::Moving);
  auto session = rig.open();
  if (!session) {
    std::fprintf(stderr, "sharing: %s\n", rig.error().c_str());
    return false;
  }
  auto &renderer = *session->viewer->renderer();
  std::vector<double> at, rss;
  const double start = seconds();
  std::uint64_t shownBefore = renderer.framesShown();
  double last = start;
  std::printf("one session for %d min (minute, resident MiB, descriptors, threads, frames shown, fps):\n",
              minutes);
  while (seconds() - start < minutes * 60.0) {
    idle(every * 1000);
    const double now = seconds();
    const auto shown = renderer.framesShown();
    const double minute = (now - start) / 60;
    std::printf("  %5.1f  %7.1f  %4ld  %3ld  %8llu  %5.1f\n", minute, residentMiB(), descriptors("self"),
                statusField("self", "Threads"), static_cast<unsigned long long>(shown),
                double(shown - shownBefore) / (now - last));
    std::fflush(stdout);
    if (minute >= 1) {
      at.push_back(minute);
      rss.push_back(residentMiB());
    }
    shownBefore = shown;
    last = now;
  }
  if (at.size() >= 2) {
    std::printf("resident growth after the first minute: %+.2f MiB per minute\n", slope(at, rss));
  }
  rig.close(*session);
  return true;
}

bool manySessions(SessionRig &rig, int count) {
  double first = 0, previous = 0;
  std::printf("%d sessions opened to the first frame and closed (session, resident MiB, descriptors, threads):\n",
              count);
  for (int i = 1; i <= count; ++i) {
    auto session = rig.open();
    if (!session) {
      std::fprintf(stderr, "session %d: %s\n", i, rig.error().c_str());
      return false;
    }
    rig.close(*session);
    idle(200);
    const double now = residentMiB();
    if (i == 1) {
      first = now;
    }
    if (i == 1 || i % 10 == 0 || i == count) {
      std::printf("  %3d  %7.1f  %4ld  %3ld\n", i, now, descriptors("self"), statusField("self", "Threads"));
      std::fflush(stdout);
    }
    previous = now;
  }
  std::printf("resident after the first session %.1f MiB, after the last %.1f MiB: %+.1f MiB (%+.2f MiB per session)\n",
              first, previous, previous - first, count > 1 ? (previous - first) / (count - 1) : 0.0);
  return true;
}

void keepAliveClients(SessionRig &rig, int count) {
  const std::string pid = std::to_string(rig.server().pid());
  const long before = descriptors(pid);
  std::vector<SoupSession *> clients;
  for (int i = 0; i < count; ++i) {
    clients.push_back(soup_session_new());
  }
  long open = 0;
  int answered = 0;
  for (auto *client : clients) {
    SoupMessage *message = soup_message_new("GET", (rig.server().baseUrl() + "/api/auth/options").c_str());
    GBytes *body = soup_session_send_and_read(client, message, nullptr, nullptr);
    answered += body != nullptr && soup_message_get_status(message) > 0;
    if (body != nullptr) {
      g_bytes_unref(body);
    }
    g_object_unref(message);
  }
  idle(200);
  open = descriptors(pid);
  // The clients hang up: their sessions go, and with them their idle connections.
  for (auto *client : clients) {
    soup_session_abort(client);
    g_object_unref(client);
  }
  long after = open;
  quvo::async::runUntil([&] { return (after = descriptors(pid)) <= before; }, Millis(5000));
  std::printf("server descriptors with %d keep-alive clients (%d answered): %ld before, %ld while open, "
              "%ld after they hung up (%+ld)\n",
              count, answered, before, open, after, after - before);
}

}  // namespace

int main(int argc, char **argv) {
  int minutes = 10, every = 30, sessions = 50, clients = 100;
  for (int i = 1; i + 1 < argc; i += 2) {
    const int value = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--minutes") == 0) minutes = value;
    else if (std::strcmp(argv[i], "--every") == 0) every = std::max(1, value);
    else if (std::strcmp(argv[i], "--sessions") == 0) sessions = value;
    else if (std::strcmp(argv[i], "--clients") == 0) clients = value;
    else {
      std::fprintf(stderr, "usage: soak_bench [--minutes N] [--every S] [--sessions N] [--clients N]\n");
      return 2;
    }
  }
  if (std::getenv("DISPLAY") == nullptr) {
    std::fprintf(stderr, "soak_bench needs an X display to share (DISPLAY)\n");
    return 2;
  }
  quvo::bench::quietSessionLogs();
  SessionRig rig;
  if (!rig.error().empty()) {
    std::fprintf(stderr, "%s\n", rig.error().c_str());
    return 1;
  }
  if (clients > 0) keepAliveClients(rig, clients);
  if (sessions > 0 && !manySessions(rig, sessions)) return 1;
  if (minutes > 0 && !longSharing(rig, minutes, every)) return 1;
  return 0;
}
