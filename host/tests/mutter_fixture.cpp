/*
 * Brings up a private GNOME desktop as a group of child processes, then drives and observes it
 * through mutter's D-Bus API and a PipeWire stream. The constructor starts each process once the
 * socket it relies on exists, and sets bus_ last, so a null bus_ marks a desktop that did not come
 * up. Input and capture are set up on first use: click() goes through startInput(), and grab()
 * through startWatching(), which needs the stream node startInput() found. allowRemoteDesktop()
 * joins both, reading pixel colours to decide where to click next. The destructor takes things
 * down from the users of the desktop to its processes and then its folder.
 */
#include "host/tests/mutter_fixture.hpp"

#include <fcntl.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/tests/wayland_fixture.hpp"

namespace quvo::host::testing {

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr char kRemoteDesktop[] = "org.gnome.Mutter.RemoteDesktop";
constexpr char kScreenCast[] = "org.gnome.Mutter.ScreenCast";

// Where the portal's "Remote desktop" dialog puts its controls on a 1280 x 720 monitor
// (GNOME's default theme and fonts): the "Share" button, and the switch of "Allow remote
// interaction".
constexpr int kShareX = 852, kShareY = 232;
constexpr int kSwitchX = 830, kSwitchY = 432;
// The left end of the switch's track: under the knob while off, the accent colour once on.
constexpr int kSwitchTrackX = 813;

// The accent blue of the "Share" button and of a switch that is on.
bool isAccent(std::uint32_t rgb) {
  // For example 0x3584E4 splits into 53, 132 and 228 and passes, while white fails on red. The 0
  // that Frame::at() gives outside the picture fails on blue, so a point off the frame counts as
  // not accented.
  const int r = (rgb >> 16) & 0xff, g = (rgb >> 8) & 0xff, b = rgb & 0xff;
  return b > 180 && r < 110 && g > 90 && g < 170;
}

void pollFor(int ms) {
  // poll ignores a negative descriptor, so this is a plain sleep of `ms`.
  pollfd none{-1, 0, 0};
  poll(&none, 0, ms);
}

// Waits `ms` while this thread's main loop goes on (the code under test may run on it).
void runFor(int ms) {
  const auto until = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < until) {
    // The iteration does not block, and the short sleep comes only when nothing was dispatched, so
    // pending events are handled without delay and an idle loop does not spin.
    if (!g_main_context_iteration(nullptr, FALSE)) pollFor(5);
  }
}

// Makes one blocking call with a limit of 5000 ms. A floating `parameters` is consumed by the
// call, and the reply belongs to the caller, who must unref it. Null means failure, which is
// logged here; with a null `reply` the type of the answer is not checked.
GVariant *callSync(GDBusConnection *bus, const char *name, const std::string &path,
                   const char *interface, const char *method, GVariant *parameters,
                   const char *reply) {
  GError *error = nullptr;
  GVariant *out = g_dbus_connection_call_sync(
      bus, name, path.c_str(), interface, method, parameters,
      reply != nullptr ? G_VARIANT_TYPE(reply) : nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      &error);
  if (out == nullptr) {
    g_message("mutter fixture: %s.%s: %s", interface, method,
              error != nullptr ? error->message : "");
    g_clear_error(&error);
  }
  return out;
}

// A failed call counts as "not owned", so waitUntil() simply asks again.
bool nameOwned(GDBusConnection *bus, const char *name) {
  GVariant *reply = callSync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                             "(b)");
  gboolean owned = FALSE;
  if (reply != nullptr) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  return owned != FALSE;
}

template <typename Done>
bool waitUntil(Done done, std::chrono::milliseconds limit) {
  // The condition is tested before the clock, so it runs at least once even with a limit of zero.
  // Unlike runFor(), this does not turn the main loop, so `done` must not depend on events
  // delivered there.
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    // Processes start on their own schedule, with nothing here to wait on.
    pollFor(20);
  }
  return true;
}

}  // namespace

std::uint32_t HeadlessMutter::Frame::at(int x, int y) const {
  if (x < 0 || y < 0 || x >= width || y >= height) return 0;
  // Pixels are packed three bytes each without row padding: on a picture 1280 wide, (852, 232)
  // starts at (232 * 1280 + 852) * 3 = 893436.
  const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
  return (rgb[i] << 16) | (rgb[i + 1] << 8) | rgb[i + 2];
}

bool HeadlessMutter::Frame::save(const std::string &path) const {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << width << " " << height << "\n255\n";
  out.write(reinterpret_cast<const char *>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
  return static_cast<bool>(out);
}

// Each early return leaves bus_ null, which running() reports as false. Processes already started
// stay in pids_, so the destructor still ends them. Every wait has its own kDesktopWait, so a slow
// start can take several times that limit.
HeadlessMutter::HeadlessMutter(int width, int height) : width_(width), height_(height) {
  char pattern[] = "/tmp/quvo-gnome.XXXXXX";
  // mkdtemp fills in the X's in place, hence the writable array. On failure runtime_ stays empty,
  // which tells the destructor that there is no folder to remove.
  if (mkdtemp(pattern) == nullptr) return;
  runtime_ = pattern;
  chmod(runtime_.c_str(), 0700);
  for (const char *sub : {"config", "data", "cache"}) fs::create_directories(runtime_ + "/" + sub);

  std::vector<std::string> env;
  for (const auto &[key, value] : environment()) env.push_back(key + "=" + value);
  env.push_back("XDG_CURRENT_DESKTOP=GNOME");
  env.push_back("PATH=/usr/bin:/bin");
  // No settings daemon here: defaults from memory.
  env.push_back("GSETTINGS_BACKEND=memory");
  env.push_back("NO_AT_BRIDGE=1");
  const int log = open((runtime_ + "/desktop.log").c_str(),
                       O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  auto start = [&](const std::vector<std::string> &argv) {
    // The first process is started with group 0 and the later ones with its pid, which is the
    // group that stop() signals as a whole.
    int pid = SpawnWith(argv, env, log, log, pids_.empty() ? 0 : pids_.front());
    if (pid > 0) pids_.push_back(pid);
    return pid > 0;
  };
  auto exists = [&](const char *name) { return fs::exists(runtime_ + "/" + name); };

  // The bus first, so that what it starts inherits the display's name.
  if (!writeBusConfig() ||
      !start({"dbus-daemon", "--config-file=" + runtime_ + "/bus.conf", "--nofork",
              "--address=" + busAddress()}) ||
      !waitUntil([&] { return exists("bus"); }, kDesktopWait)) {
    if (log >= 0) close(log);
    return;
  }
  // The order matters: wireplumber and mutter are clients of PipeWire, so its socket must exist
  // first. The && chain stops at the first step that fails. The keyring daemon reads its password
  // from standard input, and printf adds no newline to it.
  bool up = start({"pipewire"}) && waitUntil([&] { return exists("pipewire-0"); }, kDesktopWait) &&
            start({"wireplumber"}) &&
            start({"mutter", "--headless", "--wayland", "--no-x11", "--virtual-monitor",
                   std::to_string(width) + "x" + std::to_string(height),
                   std::string("--wayland-display=") + kDisplayName}) &&
            waitUntil([&] { return exists(kDisplayName); }, kDesktopWait) &&
            start({"sh", "-c",
                   "printf quvo-test | exec gnome-keyring-daemon --foreground --unlock "
                   "--components=secrets"});
  if (log >= 0) close(log);
  if (!up) return;
  // The message-bus flag makes GIO register with the daemon, without which the daemon would not
  // route calls to other names.
  GDBusConnection *bus = g_dbus_connection_new_for_address_sync(
      busAddress().c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (bus == nullptr) return;
  // A socket in the folder does not mean the services answer yet. startInput() calls both mutter
  // names, so they must be owned before bus_ is set.
  if (!waitUntil(
          [&] {
            return nameOwned(bus, kRemoteDesktop) && nameOwned(bus, kScreenCast) &&
                   nameOwned(bus, "org.freedesktop.secrets");
          },
          kDesktopWait)) {
    g_object_unref(bus);
    return;
  }
  bus_ = bus;
}

// Builds a folder of links to the system's service files and a copy of the standard session
// configuration that points to it. False makes the constructor give up before it starts the bus.
bool HeadlessMutter::writeBusConfig() {
  // The standard session services, but for the document portal: it would mount a FUSE file
  // system in the runtime folder, and nothing here hands out documents.
  const std::string services = runtime_ + "/services";
  fs::create_directories(services);
  std::error_code ignored;
  for (const char *dir : {"/usr/local/share/dbus-1/services", "/usr/share/dbus-1/services"}) {
    // With an error code instead of an exception, a directory that does not exist gives an empty
    // loop.
    for (const auto &entry : fs::directory_iterator(dir, ignored)) {
      const std::string name = entry.path().filename().string();
      // The first directory wins for a file name found in both, so a service under /usr/local
      // hides the one under /usr/share.
      if (name != "org.freedesktop.portal.Documents.service" &&
          !fs::exists(services + "/" + name)) {
        fs::create_symlink(entry.path(), services + "/" + name, ignored);
      }
    }
  }
  std::ifstream in("/usr/share/dbus-1/session.conf");
  std::stringstream text;
  text << in.rdbuf();
  std::string config = text.str();
  const std::string standard = "<standard_session_servicedirs />";
  const auto at = config.find(standard);
  // Without this element there is nothing to replace, and the bus would run without the filtered
  // service folder.
  if (at == std::string::npos) return false;
  config.replace(at, standard.size(), "<servicedir>" + services + "</servicedir>");
  std::ofstream out(runtime_ + "/bus.conf");
  out << config;
  return static_cast<bool>(out);
}

// The pipeline stops before its socket is closed, and both go before the PipeWire process that
// feeds them. The folder goes last, because the processes keep their sockets and log in it.
HeadlessMutter::~HeadlessMutter() {
  if (watcher_ != nullptr) {
    gst_element_set_state(watcher_, GST_STATE_NULL);
    gst_object_unref(watcher_);
    close(watcherFd_);
  }
  if (bus_ != nullptr) {
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
    bus_ = nullptr;
  }
  stop();
  if (!runtime_.empty()) {
    std::error_code ignored;
    fs::remove_all(runtime_, ignored);
  }
}

void HeadlessMutter::stop() {
  if (pids_.empty()) return;
  // Everything of this desktop, the services the bus started included, is one group.
  const int group = pids_.front();
  // A negative pid addresses the whole process group.
  kill(-group, SIGTERM);
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  std::vector<int> left = pids_;
  while (!left.empty() && Clock::now() < deadline) {
    for (auto it = left.begin(); it != left.end();) {
      // waitpid returns the pid only once that child has ended and been reaped; with WNOHANG a
      // running child gives 0 and stays in the list.
      it = waitpid(*it, nullptr, WNOHANG) == *it ? left.erase(it) : it + 1;
    }
    if (!left.empty()) pollFor(10);
  }
  // Sent even when `left` is empty: services started by the bus are not children of this process,
  // so the loop above cannot see whether they ended.
  kill(-group, SIGKILL);
  // These children have just been sent SIGKILL, so the blocking wait is short and leaves no
  // zombies.
  for (int pid : left) waitpid(pid, nullptr, 0);
  pids_.clear();
}

// The constructor gives the desktop's own processes this same map, so a test program started with
// it meets them at the same bus, display and folders.
std::map<std::string, std::string> HeadlessMutter::environment() const {
  return {
      {"HOME", runtime_},
      {"XDG_RUNTIME_DIR", runtime_},
      {"XDG_CONFIG_HOME", runtime_ + "/config"},
      {"XDG_DATA_HOME", runtime_ + "/data"},
      {"XDG_CACHE_HOME", runtime_ + "/cache"},
      {"XDG_SESSION_TYPE", "wayland"},
      {"WAYLAND_DISPLAY", kDisplayName},
      {"DBUS_SESSION_BUS_ADDRESS", busAddress()},
  };
}

// Returns at most the last 6000 bytes, so the first line may be cut. A log that cannot be opened
// gives an empty string.
std::string HeadlessMutter::logTail() const {
  std::ifstream in(runtime_ + "/desktop.log");
  std::stringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  return all.size() > 6000 ? all.substr(all.size() - 6000) : all;
}

// Creates a remote-desktop session, ties a screen-cast session to it by id, records the monitor
// and starts the pair. stream_ is set only at the very end and serves as the mark of success, so
// after a failure the next call begins again from the first step.
bool HeadlessMutter::startInput() {
  if (!stream_.empty()) return true;
  if (bus_ == nullptr) return false;
  GVariant *reply = callSync(bus_, kRemoteDesktop, "/org/gnome/Mutter/RemoteDesktop",
                             kRemoteDesktop, "CreateSession", nullptr, "(o)");
  if (reply == nullptr) return false;
  const char *path = nullptr;
  // "&o" borrows the string from the reply, so it must be copied before the unref.
  g_variant_get(reply, "(&o)", &path);
  rdSession_ = path;
  g_variant_unref(reply);
  reply = callSync(bus_, kRemoteDesktop, rdSession_, "org.freedesktop.DBus.Properties", "Get",
                   g_variant_new("(ss)", "org.gnome.Mutter.RemoteDesktop.Session", "SessionId"),
                   "(v)");
  if (reply == nullptr) return false;
  GVariant *id = nullptr;
  g_variant_get(reply, "(v)", &id);
  const std::string sessionId = g_variant_get_string(id, nullptr);
  g_variant_unref(id);
  g_variant_unref(reply);

  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  // This id links the cast to the input session, which lets move() name the cast's stream as the
  // space its coordinates refer to.
  g_variant_builder_add(&options, "{sv}", "remote-desktop-session-id",
                        g_variant_new_string(sessionId.c_str()));
  reply = callSync(bus_, kScreenCast, "/org/gnome/Mutter/ScreenCast", kScreenCast,
                   "CreateSession", g_variant_new("(a{sv})", &options), "(o)");
  if (reply == nullptr) return false;
  g_variant_get(reply, "(&o)", &path);
  const std::string castSession = path;
  g_variant_unref(reply);
  GVariantBuilder record;
  g_variant_builder_init(&record, G_VARIANT_TYPE_VARDICT);
  // The cursor stays out of the pictures, so that it never hides what the test looks at.
  g_variant_builder_add(&record, "{sv}", "cursor-mode", g_variant_new_uint32(0));
  reply = callSync(bus_, kScreenCast, castSession, "org.gnome.Mutter.ScreenCast.Session",
                   "RecordMonitor", g_variant_new("(sa{sv})", "Meta-0", &record), "(o)");
  if (reply == nullptr) return false;
  g_variant_get(reply, "(&o)", &path);
  const std::string stream = path;
  g_variant_unref(reply);

  std::uint32_t node = 0;
  // Subscribed before Start, because the signal may come as soon as the session starts and would
  // otherwise be missed.
  const unsigned added = g_dbus_connection_signal_subscribe(
      bus_, kScreenCast, "org.gnome.Mutter.ScreenCast.Stream", "PipeWireStreamAdded",
      stream.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection *, const char *, const char *, const char *, const char *,
         GVariant *parameters, gpointer data) {
        g_variant_get(parameters, "(u)", static_cast<std::uint32_t *>(data));
      },
      &node, nullptr);
  // Only the remote-desktop session is started; the linked cast starts with it. If Start fails, no
  // node arrives and the loop below runs out after ten seconds.
  reply = callSync(bus_, kRemoteDesktop, rdSession_, "org.gnome.Mutter.RemoteDesktop.Session",
                   "Start", nullptr, nullptr);
  if (reply != nullptr) g_variant_unref(reply);
  // The signal comes on this thread's default context.
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (node == 0 && Clock::now() < deadline) {
    if (!g_main_context_iteration(nullptr, FALSE)) pollFor(5);
  }
  // The callback writes to the local `node`, so the subscription must end before this function
  // returns.
  g_dbus_connection_signal_unsubscribe(bus_, added);
  if (node == 0) return false;
  node_ = node;
  stream_ = stream;
  return true;
}

// Coordinates are relative to the recorded stream, which covers the whole monitor, so they equal
// screen positions. stream_ and rdSession_ must be set, which click() ensures through
// startInput().
bool HeadlessMutter::move(double x, double y) {
  GVariant *reply = callSync(bus_, kRemoteDesktop, rdSession_,
                             "org.gnome.Mutter.RemoteDesktop.Session",
                             "NotifyPointerMotionAbsolute",
                             g_variant_new("(sdd)", stream_.c_str(), x, y), nullptr);
  if (reply != nullptr) g_variant_unref(reply);
  return reply != nullptr;
}

bool HeadlessMutter::button(bool down) {
  GVariant *reply = callSync(bus_, kRemoteDesktop, rdSession_,
                             "org.gnome.Mutter.RemoteDesktop.Session", "NotifyPointerButton",
                             g_variant_new("(ib)", 272, down ? TRUE : FALSE), nullptr);
  if (reply != nullptr) g_variant_unref(reply);
  return reply != nullptr;
}

bool HeadlessMutter::click(double x, double y) {
  // The second move stands in for the first, which mutter may drop on a new virtual device. True
  // means that mutter accepted the calls, not that anything on the screen reacted.
  return startInput() && move(x, y) && move(x, y) && button(true) && button(false);
}

// Builds the capture pipeline once and keeps it for later grabs. It returns without waiting for
// the pipeline to play; grab() does the waiting.
bool HeadlessMutter::startWatching() {
  if (watcher_ != nullptr) return true;
  if (!startInput()) return false;
  if (!gst_is_initialized()) gst_init(nullptr, nullptr);
  // The desktop's PipeWire socket, connected here and handed to pipewiresrc.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = runtime_ + "/pipewire-0";
  // The address was zeroed and the copy stops one byte short, so the path stays terminated.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
    if (fd >= 0) close(fd);
    return false;
  }
  // Frames come when the screen changes; the sink keeps the latest one.
  const std::string description =
      "pipewiresrc fd=" + std::to_string(fd) + " path=" + std::to_string(node_) +
      " always-copy=true ! videoconvert ! video/x-raw,format=RGB ! appsink name=sink "
      "sync=false max-buffers=1 drop=true enable-last-sample=true";
  watcher_ = gst_parse_launch(description.c_str(), nullptr);
  if (watcher_ == nullptr) {
    // The destructor closes watcherFd_ only when watcher_ is set, so a failure here has to close
    // the socket itself.
    close(fd);
    return false;
  }
  // gst_parse_launch returns a floating reference; sinking it makes this object the owner that the
  // destructor's unref expects.
  gst_object_ref_sink(watcher_);
  watcherFd_ = fd;
  gst_element_set_state(watcher_, GST_STATE_PLAYING);
  return true;
}

// Waits up to five seconds for a first frame, then copies it into a tightly packed Frame. Returns
// nothing when the pipeline cannot start, no frame comes or the buffer cannot be mapped.
std::optional<HeadlessMutter::Frame> HeadlessMutter::grab() {
  if (!startWatching()) return std::nullopt;
  GstElement *sink = gst_bin_get_by_name(GST_BIN(watcher_), "sink");
  GstSample *sample = nullptr;
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (sample == nullptr && Clock::now() < deadline) {
    // The sink keeps its last sample after it was pulled, so a screen that has stopped changing
    // still gives a picture. Each read returns a new reference, released below.
    g_object_get(sink, "last-sample", &sample, nullptr);
    // Drained so that the newest frame always replaces the one held.
    if (GstSample *queued = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 0)) {
      gst_sample_unref(queued);
    }
    if (sample == nullptr) runFor(20);
  }
  gst_object_unref(sink);
  if (sample == nullptr) return std::nullopt;
  std::optional<Frame> frame;
  const GstStructure *s = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
  Frame f;
  gst_structure_get_int(s, "width", &f.width);
  gst_structure_get_int(s, "height", &f.height);
  GstBuffer *buffer = gst_sample_get_buffer(sample);
  GstMapInfo map;
  if (f.width > 0 && f.height > 0 && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    // Rows of RGB are padded to four bytes.
    const std::size_t row = static_cast<std::size_t>(f.width) * 3;
    // Rounds up to a multiple of four: a width of 1366 has rows of 4098 bytes and a stride of
    // 4100, while 1280 gives 3840 for both.
    const std::size_t stride = (row + 3) & ~std::size_t(3);
    f.rgb.resize(row * static_cast<std::size_t>(f.height));
    // The size check counts the row without its padding, as the last row may lack it. Rows beyond
    // the buffer stay black.
    for (std::size_t y = 0; y < static_cast<std::size_t>(f.height) && y * stride + row <= map.size;
         ++y) {
      std::memcpy(&f.rgb[y * row], map.data + y * stride, row);
    }
    gst_buffer_unmap(buffer, &map);
    frame = std::move(f);
  }
  gst_sample_unref(sample);
  // A failed grab keeps the previous picture for the failure report.
  if (frame) lastFrame_ = frame;
  return frame;
}

// Works as a loop that looks, acts once and looks again, so the screen itself holds the state: no
// dialog means wait, switch off means click the switch, switch on means click Share. The fixed
// positions require the 1280 x 720 default size. A grab may wait five seconds, so the call can run
// somewhat past `limit`.
bool HeadlessMutter::allowRemoteDesktop(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  bool shared = false;
  // Each click is checked on the screen before the next, because mutter drops the first
  // events of a new virtual device and a click that did not land must be repeated.
  auto settle = [&](auto changed) {
    // One click gets at most 1.5 seconds to show its effect, and less when the overall deadline is
    // nearer.
    const auto until = std::min(deadline, Clock::now() + std::chrono::milliseconds(1500));
    while (Clock::now() < until) {
      auto frame = grab();
      if (frame && changed(*frame)) return true;
      runFor(50);
    }
    return false;
  };
  auto dialogShown = [](const Frame &f) { return isAccent(f.at(kShareX, kShareY)); };
  auto switchOn = [](const Frame &f) { return isAccent(f.at(kSwitchTrackX, kSwitchY)); };
  while (Clock::now() < deadline) {
    auto frame = grab();
    if (!frame) {
      runFor(100);
      continue;
    }
    if (!dialogShown(*frame)) {
      // A missing dialog counts as answered only after Share was clicked; before that it has just
      // not appeared yet.
      if (shared) return true;
      runFor(100);
      continue;
    }
    if (!switchOn(*frame)) {
      // The switch is clicked only when the latest picture shows it off, since a second click on a
      // switch that is on would turn it off again.
      click(kSwitchX, kSwitchY);
      settle(switchOn);
    } else {
      // Answered once the dialog is gone, whether that shows within the settling time or
      // on a later look.
      click(kShareX, kShareY);
      shared = true;
      if (settle([&](const Frame &f) { return !dialogShown(f); })) return true;
    }
  }
  return false;
}

// Introspects the parent object and lists its child nodes, one for each session. An empty list can
// also mean that the desktop is not running or the call failed. The session made by startInput()
// counts too.
std::vector<std::string> HeadlessMutter::remoteDesktopSessions() {
  std::vector<std::string> names;
  if (bus_ == nullptr) return names;
  GVariant *reply = callSync(bus_, kRemoteDesktop, "/org/gnome/Mutter/RemoteDesktop/Session",
                             "org.freedesktop.DBus.Introspectable", "Introspect", nullptr, "(s)");
  if (reply == nullptr) return names;
  const char *xml = nullptr;
  g_variant_get(reply, "(&s)", &xml);
  GDBusNodeInfo *info = g_dbus_node_info_new_for_xml(xml, nullptr);
  if (info != nullptr) {
    for (GDBusNodeInfo **node = info->nodes; node != nullptr && *node != nullptr; ++node) {
      // The names are copied, because both the node tree and the XML it was parsed from are
      // released below.
      if ((*node)->path != nullptr) names.emplace_back((*node)->path);
    }
    g_dbus_node_info_unref(info);
  }
  g_variant_unref(reply);
  return names;
}

}  // namespace quvo::host::testing
