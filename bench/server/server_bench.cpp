// Measures quvo-server on loopback:
//  1. signalling relay latency: a host socket sends N messages one at a time, each timed
//     until the viewer socket receives it (p50, p99);
//  2. presence: N device sockets authenticate and ping every 20 s for S seconds; the
//     server's resident memory and CPU time are read from /proc.
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <libsoup/soup.h>
#include <nlohmann/json.hpp>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>

#include "platform/async/gerror_ptr.hpp"
#include <vector>

namespace {

using nlohmann::json;

// Runs the default main loop until `done` holds or the time is up. The condition is tested before
// the deadline, so a timeout of 0 still tests it once. A blocking iteration could sleep past the
// deadline on a quiet loop, so a 10 ms one-shot timer bounds each pass.
bool waitUntil(const std::function<bool()> &done, int timeoutMs) {
  const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(timeoutMs) * 1000;
  while (!done()) {
    if (g_get_monotonic_time() >= deadline) return false;
    bool fired = false;
    const guint tick = g_timeout_add(
        10,
        [](gpointer flag) -> gboolean {
          *static_cast<bool *>(flag) = true;
          return G_SOURCE_REMOVE;
        },
        &fired);
    g_main_context_iteration(nullptr, TRUE);
    // The timer points at a local flag, so it must be gone before the pass ends. If it fired, GLib
    // has already removed it, and removing the id again would log a critical warning.
    if (!fired) g_source_remove(tick);
  }
  return true;
}

// Being noreturn, it lets callers go on after a check as if the condition held, with no error path
// of their own.
[[noreturn]] void fail(const std::string &what) {
  std::fprintf(stderr, "quvo_server_bench: %s\n", what.c_str());
  std::exit(1);
}

// A plain handle with no destructor: stopServer has to release the process and the directory.
// pid() needs a running process, as GLib gives no identifier once it has exited.
struct Server {
  GSubprocess *process = nullptr;
  std::string dir;
  int port = 0;
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
  std::string ws() const { return "ws://127.0.0.1:" + std::to_string(port) + "/ws"; }
  pid_t pid() const { return static_cast<pid_t>(std::stoi(g_subprocess_get_identifier(process))); }
};

Server startServer() {
  Server server;
  char *dir = g_dir_make_tmp("quvo-bench-XXXXXX", nullptr);
  server.dir = dir;
  g_free(dir);
  const std::string db = server.dir + "/bench.db";
  // The relay test sends far faster than any client: the socket's message budget is lifted.
  const char *argv[] = {QUVO_SERVER_BINARY, "--listen", "127.0.0.1:0", "--db", db.c_str(), "--test-hooks",
                        "--signal-rate", "1000000000", nullptr};
  quvo::GErrorPtr error;
  server.process = g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_STDOUT_PIPE, quvo::out(error));
  if (!server.process) fail(error ? error->message : "the server did not start");
  GDataInputStream *lines = g_data_input_stream_new(g_subprocess_get_stdout_pipe(server.process));
  char *line = g_data_input_stream_read_line(lines, nullptr, nullptr, nullptr);
  // If the server exits before printing, the line is null; the empty text then fails the prefix
  // test below.
  const std::string text = line ? line : "";
  g_free(line);
  g_object_unref(lines);
  const std::string prefix = "listening on http://127.0.0.1:";
  if (text.rfind(prefix, 0) != 0) fail("server did not start");
  server.port = std::stoi(text.substr(prefix.size()));
  return server;
}

void stopServer(Server &server) {
  g_subprocess_send_signal(server.process, SIGTERM);
  // The exit is waited for before the files go, so the server no longer has its database open.
  g_subprocess_wait(server.process, nullptr, nullptr);
  g_object_unref(server.process);
  // SQLite may leave its -wal and -shm files beside the database. g_rmdir removes only an empty
  // directory, so all three names are tried; one that does not exist is no error here.
  for (const char *name : {"bench.db", "bench.db-wal", "bench.db-shm"}) g_remove((server.dir + "/" + name).c_str());
  g_rmdir(server.dir.c_str());
}

// A blocking request that returns only on status 200; anything else ends the program, so callers
// use the reply without testing the status.
json call(SoupSession *session, const std::string &method, const std::string &url, const json &body,
          const std::string &token = "") {
  SoupMessage *msg = soup_message_new(method.c_str(), url.c_str());
  if (!token.empty()) {
    soup_message_headers_replace(soup_message_get_request_headers(msg), "Authorization", ("Bearer " + token).c_str());
  }
  const std::string text = body.dump();
  GBytes *bytes = g_bytes_new(text.data(), text.size());
  soup_message_set_request_body_from_bytes(msg, "application/json", bytes);
  g_bytes_unref(bytes);
  GBytes *reply = soup_session_send_and_read(session, msg, nullptr, nullptr);
  const guint status = soup_message_get_status(msg);
  g_object_unref(msg);
  if (!reply) fail("no answer from " + url);
  gsize size = 0;
  const auto *data = static_cast<const char *>(g_bytes_get_data(reply, &size));
  // Parsing does not throw: a body that is not JSON becomes a discarded value, so the failure
  // message below can still be built from an error page.
  json out = json::parse(std::string(data ? data : "", size), nullptr, false);
  g_bytes_unref(reply);
  if (status != 200) fail(method + " " + url + " gave " + std::to_string(status) + ": " + out.dump());
  return out;
}

// The signal handlers keep the address of this object, so it must not move or die before its
// connection. That is why the sockets are held by unique_ptr: a growing vector moves the pointers,
// not the objects.
struct Socket {
  SoupWebsocketConnection *conn = nullptr;
  std::vector<std::string> inbox;
  // On the same monotonic clock as the send times in relayBench, so the two can be subtracted.
  gint64 lastReceiveUs = 0;
  bool closed = false;
};

void onMessage(SoupWebsocketConnection *, gint, GBytes *bytes, gpointer data) {
  auto *socket = static_cast<Socket *>(data);
  // Stamped before the text is copied, which keeps the cost of the copy out of the latency.
  socket->lastReceiveUs = g_get_monotonic_time();
  gsize size = 0;
  const auto *text = static_cast<const char *>(g_bytes_get_data(bytes, &size));
  socket->inbox.emplace_back(text ? text : "", size);
}

void onClosed(SoupWebsocketConnection *, gpointer data) { static_cast<Socket *>(data)->closed = true; }

// Declared ahead because the connect callback in openSockets sends the first message.
void send(Socket &socket, const std::string &text);

// Opens `count` sockets concurrently and sends firstMessage(i) on each as soon as it opens
// (the server closes sockets that stay silent); gives them once all are open.
std::vector<std::unique_ptr<Socket>> openSockets(SoupSession *session, const std::string &url, size_t count,
                                                 const std::function<std::string(size_t)> &firstMessage = {}) {
  std::vector<std::unique_ptr<Socket>> sockets;
  size_t done = 0;
  for (size_t i = 0; i < count; ++i) {
    sockets.push_back(std::make_unique<Socket>());
    SoupMessage *msg = soup_message_new("GET", url.c_str());
    // One per connection, handed to the callback, which frees it. It points at the local counter,
    // so openSockets may not return while a callback is outstanding; if the wait times out, fail
    // ends the process instead.
    struct Ctx {
      Socket *socket;
      size_t *done;
      std::string first;
    };
    soup_session_websocket_connect_async(
        session, msg, nullptr, nullptr, G_PRIORITY_DEFAULT, nullptr,
        [](GObject *source, GAsyncResult *result, gpointer data) {
          std::unique_ptr<Ctx> ctx(static_cast<Ctx *>(data));
          ctx->socket->conn = soup_session_websocket_connect_finish(SOUP_SESSION(source), result, nullptr);
          if (ctx->socket->conn) {
            // The handlers are connected before control returns to the loop, so the first message
            // from the server finds them in place.
            g_signal_connect(ctx->socket->conn, "message", G_CALLBACK(onMessage), ctx->socket);
            g_signal_connect(ctx->socket->conn, "closed", G_CALLBACK(onClosed), ctx->socket);
            if (!ctx->first.empty()) send(*ctx->socket, ctx->first);
          }
          // A failed connection counts too; otherwise one refusal would hold the wait for its full
          // 60 s. The null connection is reported after the wait.
          ++*ctx->done;
        },
        new Ctx{sockets.back().get(), &done, firstMessage ? firstMessage(i) : std::string()});
    g_object_unref(msg);
  }
  if (!waitUntil([&] { return done == count; }, 60000)) fail("sockets did not open in time");
  for (auto &s : sockets) {
    if (!s->conn) fail("a socket failed to open");
  }
  return sockets;
}

// Queues the text, which goes out as the main loop runs. On a socket that is not open the text is
// dropped silently, and a caller waiting for an answer finds out by its timeout.
void send(Socket &socket, const std::string &text) {
  if (soup_websocket_connection_get_state(socket.conn) != SOUP_WEBSOCKET_STATE_OPEN) return;
  GBytes *bytes = g_bytes_new(text.data(), text.size());
  soup_websocket_connection_send_message(socket.conn, SOUP_WEBSOCKET_DATA_TEXT, bytes);
  g_bytes_unref(bytes);
}

// Takes messages from the front until one has the wanted type, and discards those before it. Calls
// must therefore follow the order of arrival: with "ready" and "request" queued, expecting "ready"
// leaves "request" for the next call, but expecting "request" first loses "ready".
json expect(Socket &socket, const std::string &type) {
  json found;
  const bool ok = waitUntil(
      [&] {
        while (!socket.inbox.empty()) {
          json message = json::parse(socket.inbox.front(), nullptr, false);
          socket.inbox.erase(socket.inbox.begin());
          if (message.is_object() && message.value("type", "") == type) {
            found = std::move(message);
            return true;
          }
        }
        return false;
      },
      10000);
  if (!ok) fail("no \"" + type + "\" message");
  return found;
}

long rssKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // From "VmRSS:     5120 kB" the label's six characters are cut, and stol skips the blanks and
    // stops at the unit, giving 5120.
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

double cpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The second field is the program's name in parentheses and may itself hold spaces or a
  // parenthesis, so the last ")" is the reliable end. Two characters further on starts field 3,
  // where the count below begins.
  const auto close = content.rfind(')');
  std::istringstream rest(content.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  // Fields 14 and 15 are user and system time in clock ticks: 150 and 50 ticks at 100 per second
  // make 2.0 s.
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Takes a host and a viewer through the server's own steps (account, device, session, join,
// approval) before timing, using HTTP for the requests and the sockets for the notices that
// follow.
void relayBench(Server &server, SoupSession *session, int messages) {
  const json host = call(session, "POST", server.base() + "/test/users",
                         {{"email", "host@bench.test"}, {"password", "bench password 1"}, {"name", "Host"}});
  const std::string token = host["token"];
  const json device = call(session, "POST", server.base() + "/api/devices",
                           {{"name", "bench-host"}, {"platform", "linux"}, {"enrollment", "bench-enrolment-secret"}},
                           token);
  const json shared = call(session, "POST", server.base() + "/api/sessions", {{"deviceId", device["device"]["id"]}},
                           token);
  // Opened without a first message, because the viewer's ticket exists only after the join. Both
  // sockets stay silent until their ticket is sent below.
  auto sockets = openSockets(session, server.ws(), 2);
  Socket &hostSocket = *sockets[0];
  Socket &viewer = *sockets[1];
  send(hostSocket, json{{"type", "auth"}, {"ticket", shared["ticket"]}}.dump());
  // The host is ready before the viewer joins; the join then shows up on the host's socket as
  // "request".
  expect(hostSocket, "ready");
  const json joined = call(session, "POST", server.base() + "/api/sessions/join",
                           {{"code", shared["session"]["code"]}, {"passcode", shared["passcode"]}, {"name", "Viewer"}});
  send(viewer, json{{"type", "auth"}, {"ticket", joined["ticket"]}}.dump());
  expect(viewer, "ready");
  expect(hostSocket, "request");
  call(session, "POST", server.base() + "/api/sessions/" + shared["session"]["id"].get<std::string>() + "/decision",
       {{"approve", true}}, token);
  expect(hostSocket, "approved");
  expect(viewer, "approved");

  std::vector<double> latencies;
  latencies.reserve(static_cast<size_t>(messages));
  // Built once, outside the loop, so that no JSON work falls within the measured time.
  const std::string candidate =
      json{{"type", "ice"},
           {"candidate",
            {{"candidate", "candidate:1 1 UDP 2122252543 192.168.1.20 50000 typ host"}, {"sdpMid", "0"},
             {"sdpMLineIndex", 0}}}}
          .dump();
  for (int i = 0; i < messages; ++i) {
    // Only one message is under way at a time. With the inbox emptied first, the next thing in it
    // is taken as the message just sent.
    viewer.inbox.clear();
    const gint64 sent = g_get_monotonic_time();
    send(hostSocket, candidate);
    if (!waitUntil([&] { return !viewer.inbox.empty(); }, 5000)) fail("a relayed message was lost");
    // Uses the arrival stamp and not the moment the wait ends, so the wait's own overhead is left
    // out: sent at 1,000,000 us and received at 1,000,350 us is 0.35 ms.
    latencies.push_back(static_cast<double>(viewer.lastReceiveUs - sent) / 1000.0);
  }
  std::sort(latencies.begin(), latencies.end());
  // The rank is rounded down: for 10000 messages p50 is index 4999 and p99 index 9899 of the
  // sorted list.
  const auto at = [&](double q) { return latencies[static_cast<size_t>(q * static_cast<double>(latencies.size() - 1))]; };
  std::printf("relay: %d messages host -> viewer: p50 %.3f ms, p99 %.3f ms, max %.3f ms\n", messages, at(0.5),
              at(0.99), latencies.back());
  for (auto &s : sockets) {
    soup_websocket_connection_close(s->conn, 1000, nullptr);
  }
  // The closing handshake needs the loop to run. The result is ignored, so a peer that does not
  // answer costs at most 2 s.
  waitUntil([&] { return sockets[0]->closed && sockets[1]->closed; }, 2000);
  // The connections are released while the Socket objects their handlers point at still exist.
  for (auto &s : sockets) g_object_unref(s->conn);
}

// Takes CPU readings at three moments: before the sockets open, once they have answered, and after
// the hold. The differences separate the cost of accepting devices from the cost of keeping them.
void presenceBench(Server &server, SoupSession *session, int count, int seconds) {
  const json user = call(session, "POST", server.base() + "/test/users",
                         {{"email", "fleet@bench.test"}, {"password", "bench password 1"}, {"name", "Fleet"}});
  const std::string token = user["token"];
  std::vector<std::string> devices;
  for (int i = 0; i < count; ++i) {
    const json d = call(session, "POST", server.base() + "/test/devices",
                        {{"workspaceId", user["workspaceId"]},
                         {"owner", user["user"]["id"]},
                         {"name", "device-" + std::to_string(i)},
                         {"platform", "linux"}});
    devices.push_back(d["id"]);
  }
  // Read after the devices are created, so creating them is not charged to the sockets.
  const long rssBefore = rssKb(server.pid());
  const double cpuBefore = cpuSeconds(server.pid());
  auto sockets = openSockets(session, server.ws(), static_cast<size_t>(count), [&](size_t i) {
    return json{{"type", "auth"}, {"token", token}, {"deviceId", devices[i]}, {"shareRequests", true},
                {"wake", nullptr}}
        .dump();
  });
  // A ping follows the authentication at once, and a socket counts as soon as anything has arrived
  // on it. If the 30 s run out, the bench goes on and the printed count shows the shortfall.
  for (auto &socket : sockets) send(*socket, R"({"type":"ping"})");
  size_t pongs = 0;
  waitUntil(
      [&] {
        pongs = static_cast<size_t>(std::count_if(sockets.begin(), sockets.end(), [](auto &s) { return !s->inbox.empty(); }));
        return pongs == sockets.size();
      },
      30000);
  // Ends the accepting period and is also the starting point for the CPU time of the hold.
  const double cpuOpen = cpuSeconds(server.pid());
  std::printf("presence: %zu of %d sockets authenticated; server RSS %ld KiB before, %ld KiB with all open; "
              "server CPU %.2f s to accept them\n",
              pongs, count, rssBefore, rssKb(server.pid()), cpuOpen - cpuBefore);

  // Each socket pings every 20 s, spread evenly, for the whole period.
  const gint64 start = g_get_monotonic_time();
  const gint64 end = start + static_cast<gint64>(seconds) * 1'000'000;
  const gint64 period = 20'000'000;
  std::vector<gint64> nextPing(sockets.size());
  // Multiplying before dividing keeps the spread even: with 1000 sockets they start 20 ms apart,
  // and socket 500 first pings after 10 s.
  for (size_t i = 0; i < sockets.size(); ++i) nextPing[i] = start + period * static_cast<gint64>(i) / count;
  size_t pingsSent = 0;
  while (g_get_monotonic_time() < end) {
    const gint64 now = g_get_monotonic_time();
    for (size_t i = 0; i < sockets.size(); ++i) {
      if (now >= nextPing[i] && !sockets[i]->closed) {
        // Earlier answers are dropped so that the inboxes do not grow over a long hold.
        sockets[i]->inbox.clear();
        send(*sockets[i], R"({"type":"ping"})");
        // Advances from the planned time and not from now, so a late pass does not shift the later
        // pings.
        nextPing[i] += period;
        ++pingsSent;
      }
    }
    // The condition is never true, so this simply runs the loop for about 50 ms. Without it the
    // queued pings would not go out and no answer or close would be noticed.
    waitUntil([] { return false; }, 50);
  }
  // Counted before the bench closes anything itself, so these are sockets that ended during the
  // run.
  const size_t closed = static_cast<size_t>(std::count_if(sockets.begin(), sockets.end(), [](auto &s) { return s->closed; }));
  const double cpu = cpuSeconds(server.pid()) - cpuOpen;
  std::printf("presence: %d sockets held %d s, %zu pings, %zu closed early; server RSS %ld KiB (%.1f MiB), "
              "server CPU while held %.2f s (%.2f%% of one core)\n",
              count, seconds, pingsSent, closed, rssKb(server.pid()), static_cast<double>(rssKb(server.pid())) / 1024.0,
              cpu, 100.0 * cpu / seconds);
  for (auto &s : sockets) {
    if (!s->closed) soup_websocket_connection_close(s->conn, 1000, nullptr);
  }
  waitUntil([&] { return std::all_of(sockets.begin(), sockets.end(), [](auto &s) { return s->closed; }); }, 5000);
  for (auto &s : sockets) g_object_unref(s->conn);
}

}  // namespace

int main(int argc, char **argv) {
  int messages = 10000;
  int sockets = 1000;
  int seconds = 60;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    const int value = std::atoi(argv[i + 1]);
    if (arg == "--messages") messages = value;
    else if (arg == "--sockets") sockets = value;
    else if (arg == "--seconds") seconds = value;
    else fail("usage: quvo_server_bench [--messages N] [--sockets N] [--seconds S]");
  }
  // Both ends of every socket live on this machine: lift the descriptor limit for this
  // process and for the server it starts.
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  // The soft limit may be set up to the hard one without privileges: a hard limit of 524288 gives
  // 65536, one of 4096 gives 4096. A child inherits it, so this has to come before startServer.
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 65536);
  setrlimit(RLIMIT_NOFILE, &limit);

  Server server = startServer();
  // All connections go to one host, and libsoup's default limits are far below the number opened
  // at once.
  SoupSession *session = soup_session_new_with_options("max-conns", 4096, "max-conns-per-host", 4096, nullptr);
  // Runs first and closes its two sockets, so the relay is timed without the device sockets. The
  // presence baseline is then read from the same, already used server.
  relayBench(server, session, messages);
  presenceBench(server, session, sockets, seconds);
  g_object_unref(session);
  stopServer(server);
  return 0;
}
