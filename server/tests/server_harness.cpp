/*
 * Starts the real server binary as a child process and talks to it over HTTP, WebSockets and plain
 * TCP. Subprocess, HTTP and WebSocket results arrive as callbacks on GLib's default main context,
 * which runs only while waitUntil iterates it; the calls that look blocking start an operation and
 * then wait there for a flag or a queue to change. The raw TCP connection stays outside that loop
 * and uses poll with deadlines of its own. A test's SetUp starts the server, learns its port from
 * the first output line and then creates the client, and the later helpers build on one another:
 * account, device, session, approved pair.
 */
#include "server/tests/server_harness.hpp"

#include <gio/gio.h>
#include <glib/gstdio.h>
#include <libsoup/soup.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>
#include <csignal>

namespace quvo::server::testing {

// Runs the main context until the condition holds. The condition is checked before the deadline,
// so one that already holds succeeds even with a time-out of 0. The clock counts microseconds, so
// 5000 ms becomes 5,000,000; the cast widens the product before it could overflow an int.
bool waitUntil(const std::function<bool()> &done, int timeoutMs) {
  const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(timeoutMs) * 1000;
  GMainContext *context = g_main_context_default();
  while (!done()) {
    if (g_get_monotonic_time() >= deadline) return false;
    // A short timer keeps a blocking iteration from sleeping past the deadline.
    bool fired = false;
    const guint tick = g_timeout_add(
        10,
        [](gpointer flag) -> gboolean {
          *static_cast<bool *>(flag) = true;
          return G_SOURCE_REMOVE;
        },
        &fired);
    g_main_context_iteration(context, TRUE);
    // When some other source ended the iteration, the timer is still attached and points at
    // `fired`, which is about to go out of scope. When it did fire, it has removed itself, and
    // removing it again would log a GLib warning.
    if (!fired) g_source_remove(tick);
  }
  return true;
}

// Reads asynchronously so that the time-out can apply. A stream that ends without a line also
// returns true, with an empty `line`, so callers must check the text as well as the result.
bool firstLine(GSubprocess *process, std::string &line, int timeoutMs) {
  GDataInputStream *lines = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process));
  struct Read {
    std::string line;
    bool done = false;
  } read;
  g_data_input_stream_read_line_async(
      lines, G_PRIORITY_DEFAULT, nullptr,
      [](GObject *source, GAsyncResult *result, gpointer data) {
        auto *r = static_cast<Read *>(data);
        char *text = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result, nullptr, nullptr);
        if (text) r->line = text;
        g_free(text);
        r->done = true;
      },
      &read);
  const bool ok = waitUntil([&] { return read.done; }, timeoutMs);
  g_object_unref(lines);
  line = read.line;
  return ok;
}

// Creates a uniquely named folder under the system's temporary directory. The caller owns it and
// deletes it with removeFolder.
std::string ServerProcess::makeFolder() {
  GError *error = nullptr;
  char *dir = g_dir_make_tmp("quvo-server-XXXXXX", &error);
  if (!dir) throw std::runtime_error(error->message);
  std::string out = dir;
  g_free(dir);
  return out;
}

// Works depth first, because rmdir only removes an empty folder. Entries that cannot be deleted
// are passed over without an error.
void removeFolder(const std::string &path) {
  if (GDir *dir = g_dir_open(path.c_str(), 0, nullptr)) {
    while (const char *name = g_dir_read_name(dir)) {
      const std::string child = path + "/" + name;
      // The directory test follows symbolic links, so the second check is what keeps a link to a
      // folder from having its target emptied; the link itself is removed instead.
      if (g_file_test(child.c_str(), G_FILE_TEST_IS_DIR) && !g_file_test(child.c_str(), G_FILE_TEST_IS_SYMLINK)) {
        removeFolder(child);
      } else {
        g_remove(child.c_str());
      }
    }
    g_dir_close(dir);
  }
  g_rmdir(path.c_str());
}

// Gives -1 when the process is gone or its status has no VmRSS line, as with a zombie.
long residentKiB(int pid) {
  gchar *text = nullptr;
  if (!g_file_get_contents(("/proc/" + std::to_string(pid) + "/status").c_str(), &text, nullptr, nullptr)) return -1;
  long kib = -1;
  // The leading newline ties the match to the start of a line. The pattern is 7 characters long
  // and the eighth is the tab after the colon; strtol skips the padding and stops before " kB".
  if (const char *line = strstr(text, "\nVmRSS:")) kib = std::strtol(line + 8, nullptr, 10);
  g_free(text);
  return kib;
}

namespace {

// Counts the entries of /proc/<pid>/fd, or gives -1 when that folder cannot be read.
int countDescriptors(int pid, bool socketsOnly) {
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  GDir *dir = g_dir_open(folder.c_str(), 0, nullptr);
  if (!dir) return -1;
  int count = 0;
  while (const char *name = g_dir_read_name(dir)) {
    if (socketsOnly) {
      // A socket's entry is a link whose target starts with "socket:". A descriptor closed since
      // the listing gives a null target and is not counted as a socket.
      char *target = g_file_read_link((folder + "/" + name).c_str(), nullptr);
      const bool socket = target && g_str_has_prefix(target, "socket:");
      g_free(target);
      if (!socket) continue;
    }
    ++count;
  }
  g_dir_close(dir);
  return count;
}

}  // namespace

int openDescriptors(int pid) { return countDescriptors(pid, false); }

int openSockets(int pid) { return countDescriptors(pid, true); }

RawConnection::RawConnection(const std::string &host, int port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return;
  for (addrinfo *a = found; a && _fd < 0; a = a->ai_next) {
    _fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (_fd >= 0 && connect(_fd, a->ai_addr, a->ai_addrlen) != 0) {
      ::close(_fd);
      _fd = -1;
    }
  }
  freeaddrinfo(found);
  if (_fd >= 0) {
    // Sends give up after a while instead of blocking a test on a peer that stopped reading.
    timeval limit{5, 0};
    setsockopt(_fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  }
}

RawConnection::~RawConnection() { close(); }

void RawConnection::close() {
  if (_fd >= 0) ::close(_fd);
  // Forgetting the number makes a second close harmless; otherwise the destructor could close a
  // descriptor that has since been given to something else.
  _fd = -1;
}

bool RawConnection::send(std::string_view bytes) {
  while (_fd >= 0 && !bytes.empty()) {
    // The kernel may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
    // closed peer into an error return instead of a SIGPIPE that would end the test process.
    const ssize_t sent = ::send(_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return _fd >= 0;
}

namespace {

// Waits for input up to the deadline; the bytes read, 0 at the end of the stream, -1 on a reset
// or time-out.
ssize_t readSome(int fd, char *buffer, size_t size, gint64 deadline) {
  // Microseconds become the milliseconds poll expects, and less than one millisecond counts as
  // timed out. A negative value must not get through, since poll would then wait without limit.
  const gint64 left = (deadline - g_get_monotonic_time()) / 1000;
  if (left <= 0) {
    errno = ETIMEDOUT;
    return -1;
  }
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(left)) <= 0) {
    // poll leaves errno alone when it times out, so it is set here; a stale ECONNRESET would make
    // waitClosed take the time-out for a reset.
    errno = ETIMEDOUT;
    return -1;
  }
  return recv(fd, buffer, size, 0);
}

}  // namespace

// Collects input until the header block and the body announced by Content-Length are complete.
// Bytes beyond that stay in _pending for the next call, so responses sent back to back come out
// one at a time. The result is empty on a time-out, a closed stream or a reset.
std::string RawConnection::readResponse(int timeoutMs) {
  const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(timeoutMs) * 1000;
  char buffer[16384];
  while (_fd >= 0) {
    const auto end = _pending.find("\r\n\r\n");
    if (end != std::string::npos) {
      size_t length = 0;
      std::string lower = _pending.substr(0, end);
      // Header names are case-insensitive, so the search runs on a lowered copy while the caller
      // gets the original bytes.
      for (char &c : lower) c = g_ascii_tolower(c);
      if (const auto at = lower.find("\r\ncontent-length:"); at != std::string::npos) {
        // 17 is the length of the search text, including its line break and colon. Without this
        // header the body length stays 0 and the response ends at the blank line.
        length = std::strtoul(lower.c_str() + at + 17, nullptr, 10);
      }
      // With the blank line at 40 and a body of 5, the response is 40 + 4 + 5 = 49 bytes long.
      if (_pending.size() >= end + 4 + length) {
        std::string out = _pending.substr(0, end + 4 + length);
        _pending.erase(0, out.size());
        return out;
      }
    }
    const ssize_t got = readSome(_fd, buffer, sizeof buffer, deadline);
    if (got <= 0) break;
    _pending.append(buffer, static_cast<size_t>(got));
  }
  return {};
}

// Reads and discards whatever still arrives, because the end of the stream only shows after the
// data before it. An orderly end and a reset both count as closed.
bool RawConnection::waitClosed(int timeoutMs) {
  const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(timeoutMs) * 1000;
  char buffer[16384];
  while (_fd >= 0 && g_get_monotonic_time() < deadline) {
    const ssize_t got = readSome(_fd, buffer, sizeof buffer, deadline);
    if (got == 0) return true;
    if (got < 0) return errno == ECONNRESET;
  }
  return false;
}

// "HTTP/1.1 404 Not Found" gives 404, since atoi stops at the next space. Anything else, including
// the empty string of a failed read, gives 0.
int statusOf(const std::string &response) {
  const auto space = response.find(' ');
  return response.rfind("HTTP/1.", 0) == 0 && space != std::string::npos ? std::atoi(response.c_str() + space + 1) : 0;
}

// Without a header end the result is null; a body that is not JSON gives nlohmann's discarded
// value instead of an exception.
json bodyOf(const std::string &response) {
  const auto end = response.find("\r\n\r\n");
  return end == std::string::npos ? json() : json::parse(response.substr(end + 4), nullptr, false);
}

ServerProcess::ServerProcess(const std::vector<std::string> &extraArgs) {
  GError *error = nullptr;
  _dir = makeFolder();
  // Compares whole arguments, so an option and its value must be passed as two entries for the
  // default to be left out.
  const auto given = [&](const char *option) {
    return std::find(extraArgs.begin(), extraArgs.end(), option) != extraArgs.end();
  };
  std::vector<const char *> argv = {QUVO_SERVER_BINARY};
  if (!given("--listen")) {
    argv.push_back("--listen");
    // Port 0 lets the kernel pick a free port, so servers running side by side do not collide; the
    // real one is read from the output below.
    argv.push_back("127.0.0.1:0");
  }
  // Declared outside the `if` because argv only borrows the pointer, which must stay valid until
  // the process is started.
  const std::string db = _dir + "/quvo.db";
  if (!given("--db")) {
    argv.push_back("--db");
    argv.push_back(db.c_str());
  }
  for (const auto &arg : extraArgs) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  _process = g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error);
  if (!_process) throw std::runtime_error(error->message);

  std::string line;
  // Waiting for this line also means the server is already listening when the constructor returns.
  const bool ok = firstLine(_process, line, 10000);
  const std::string prefix = "listening on http://";
  const auto colon = line.rfind(':');
  if (!ok || line.rfind(prefix, 0) != 0 || colon == std::string::npos) {
    // A constructor that throws never gets its destructor run, so the process and the folder are
    // cleaned up here.
    terminate();
    removeFolder(_dir);
    throw std::runtime_error("server did not start: " + line);
  }
  _port = std::stoi(line.substr(colon + 1));
}

// GLib gives no identifier once the process has ended, which becomes -1 here.
int ServerProcess::pid() const {
  const char *id = _process ? g_subprocess_get_identifier(_process) : nullptr;
  return id ? std::atoi(id) : -1;
}

// Asks the server to stop with SIGTERM and gives its exit status, or -1 when a signal ended it or
// there is no process. After a normal stop the pointer is cleared, so a test can check the status
// itself and the destructor's later call does nothing.
int ServerProcess::terminate() {
  if (!_process) return -1;
  g_subprocess_send_signal(_process, SIGTERM);
  bool done = false;
  g_subprocess_wait_async(
      _process, nullptr, [](GObject *, GAsyncResult *, gpointer d) { *static_cast<bool *>(d) = true; }, &done);
  if (!waitUntil([&] { return done; }, 5000)) {
    g_subprocess_force_exit(_process);
    return -1;
  }
  const int status = g_subprocess_get_if_exited(_process) ? g_subprocess_get_exit_status(_process) : -1;
  g_clear_object(&_process);
  return status;
}

ServerProcess::~ServerProcess() {
  // The process has to be gone first, or it could still write into the folder while it is being
  // deleted.
  terminate();
  removeFolder(_dir);
}

// A time-out is recorded as a test failure without stopping the test, and the reply is returned as
// it stands.
Reply PendingReply::wait(int timeoutMs) {
  EXPECT_TRUE(waitUntil([this] { return _done; }, timeoutMs)) << "no HTTP answer in time";
  return _reply;
}

HttpClient::HttpClient(std::string baseUrl, const std::string &localAddress)
    : _base(std::move(baseUrl)), _session(nullptr) {
  GInetSocketAddress *local = nullptr;
  if (!localAddress.empty()) {
    // Fixes the source address, so that one test can appear to the server as clients from several
    // addresses; port 0 leaves the source port to the kernel.
    local = G_INET_SOCKET_ADDRESS(g_inet_socket_address_new_from_string(localAddress.c_str(), 0));
  }
  _session = soup_session_new_with_options("local-address", local, nullptr);
  g_clear_object(&local);
  soup_session_set_timeout(_session, 20);
}

HttpClient::~HttpClient() { g_object_unref(_session); }

// Returns at once; the reply is filled in when the main context runs. The callback shares
// ownership of it, so the caller may drop its own pointer early.
std::shared_ptr<PendingReply> HttpClient::start(const std::string &method, const std::string &path,
                                                const std::optional<std::string> &body, const std::string &token,
                                                const std::map<std::string, std::string> &headers) {
  auto pending = std::make_shared<PendingReply>();
  SoupMessage *msg = soup_message_new(method.c_str(), (_base + path).c_str());
  if (!msg) {
    // A URL that cannot be parsed gives a reply that is already done, so waiting on it does not
    // run into the time-out.
    pending->_done = true;
    return pending;
  }
  SoupMessageHeaders *request = soup_message_get_request_headers(msg);
  if (!token.empty()) soup_message_headers_replace(request, "Authorization", ("Bearer " + token).c_str());
  // These come after the token, so an "Authorization" entry in `headers` replaces the bearer
  // token.
  for (const auto &[name, value] : headers) soup_message_headers_replace(request, name.c_str(), value.c_str());
  if (body) {
    GBytes *bytes = g_bytes_new(body->data(), body->size());
    soup_message_set_request_body_from_bytes(msg, "application/json; charset=utf-8", bytes);
    g_bytes_unref(bytes);
  }
  struct Call {
    std::shared_ptr<PendingReply> pending;
    SoupMessage *msg;
  };
  soup_session_send_and_read_async(
      _session, msg, G_PRIORITY_DEFAULT, nullptr,
      [](GObject *source, GAsyncResult *result, gpointer data) {
        // Takes back ownership of the heap-allocated Call, which is freed when the callback
        // returns.
        std::unique_ptr<Call> call(static_cast<Call *>(data));
        GBytes *bytes = soup_session_send_and_read_finish(SOUP_SESSION(source), result, nullptr);
        auto &reply = call->pending->_reply;
        reply.status = static_cast<int>(soup_message_get_status(call->msg));
        if (bytes) {
          gsize size = 0;
          const auto *data = static_cast<const char *>(g_bytes_get_data(bytes, &size));
          reply.raw.assign(data ? data : "", size);
          // Parsing does not throw, so an answer that is not JSON still arrives, with its text in
          // `raw`.
          reply.body = json::parse(reply.raw, nullptr, false);
          g_bytes_unref(bytes);
        }
        call->pending->_done = true;
        g_object_unref(call->msg);
      },
      new Call{pending, msg});
  return pending;
}

// No body at all and a JSON null are different: the second is sent as the text "null".
Reply HttpClient::call(const std::string &method, const std::string &path, const std::optional<json> &body,
                       const std::string &token, const std::map<std::string, std::string> &headers) {
  std::optional<std::string> text;
  if (body) text = body->dump();
  return start(method, path, text, token, headers)->wait();
}

// Sends the text exactly as given but still labelled as JSON, which lets a test submit a malformed
// body.
Reply HttpClient::raw(const std::string &method, const std::string &path, const std::string &body,
                      const std::string &token) {
  return start(method, path, body, token)->wait();
}

// A refused handshake is recorded as a test failure and gives null.
std::unique_ptr<TestSocket> TestSocket::connect(HttpClient &client, const std::string &url) {
  std::unique_ptr<TestSocket> socket(new TestSocket());
  SoupMessage *msg = soup_message_new("GET", url.c_str());
  struct Connect {
    SoupWebsocketConnection *conn = nullptr;
    bool done = false;
  } state;
  soup_session_websocket_connect_async(
      client.session(), msg, nullptr, nullptr, G_PRIORITY_DEFAULT, nullptr,
      [](GObject *source, GAsyncResult *result, gpointer data) {
        auto *s = static_cast<Connect *>(data);
        s->conn = soup_session_websocket_connect_finish(SOUP_SESSION(source), result, nullptr);
        s->done = true;
      },
      &state);
  EXPECT_TRUE(waitUntil([&] { return state.done; }));
  g_object_unref(msg);
  if (!state.conn) {
    ADD_FAILURE() << "WebSocket did not open";
    return nullptr;
  }
  socket->_conn = state.conn;
  // libsoup ends the connection when a message exceeds this limit, so it is raised to 4 MiB.
  soup_websocket_connection_set_max_incoming_payload_size(socket->_conn, 4 * 1024 * 1024);
  // The handlers keep a plain pointer to the object, which therefore must not move; the unique_ptr
  // guarantees that. They are connected before the main context is run again, since a message
  // delivered without a handler would be lost.
  g_signal_connect(socket->_conn, "message", G_CALLBACK(onMessage), socket.get());
  g_signal_connect(socket->_conn, "closed", G_CALLBACK(onClosed), socket.get());
  return socket;
}

TestSocket::~TestSocket() {
  if (!_conn) return;
  // Must come before the close, as a later "closed" signal would otherwise call into a destroyed
  // object.
  g_signal_handlers_disconnect_by_data(_conn, this);
  if (soup_websocket_connection_get_state(_conn) == SOUP_WEBSOCKET_STATE_OPEN) {
    soup_websocket_connection_close(_conn, 1000, nullptr);
  }
  g_object_unref(_conn);
}

void TestSocket::onMessage(SoupWebsocketConnection *, int, void *bytes, void *self) {
  gsize size = 0;
  const auto *data = static_cast<const char *>(g_bytes_get_data(static_cast<GBytes *>(bytes), &size));
  // An exception must not travel through the C code that emits the signal, so invalid JSON is
  // queued as a discarded value instead.
  static_cast<TestSocket *>(self)->_queue.push_back(json::parse(std::string(data ? data : "", size), nullptr, false));
}

void TestSocket::onClosed(SoupWebsocketConnection *conn, void *self) {
  auto *socket = static_cast<TestSocket *>(self);
  // The queue is left as it is, so messages that arrived before the close can still be read.
  socket->_closed = true;
  socket->_closeCode = soup_websocket_connection_get_close_code(conn);
  const char *reason = soup_websocket_connection_get_close_data(conn);
  socket->_closeReason = reason ? reason : "";
}

void TestSocket::send(const json &message) { sendText(message.dump()); }

void TestSocket::sendText(const std::string &text) {
  GBytes *bytes = g_bytes_new(text.data(), text.size());
  soup_websocket_connection_send_message(_conn, SOUP_WEBSOCKET_DATA_TEXT, bytes);
  g_bytes_unref(bytes);
}

// Gives the oldest queued message, even after the close. Null means that the time ran out or that
// the socket closed with nothing left to read.
json TestSocket::next(int timeoutMs) {
  waitUntil([this] { return !_queue.empty() || _closed; }, timeoutMs);
  if (_queue.empty()) return json();
  json out = std::move(_queue.front());
  _queue.pop_front();
  return out;
}

// Messages of other types are dropped on the way, so a test has to expect messages in the order
// they arrive; asking for a later one first loses the earlier.
json TestSocket::expect(const std::string &type, int timeoutMs) {
  const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(timeoutMs) * 1000;
  while (g_get_monotonic_time() < deadline) {
    const int left = static_cast<int>((deadline - g_get_monotonic_time()) / 1000);
    // Each wait gets only the time that is left, so a stream of other messages cannot stretch the
    // total. At least 1 ms is used when the rest rounds down to 0.
    json message = next(std::max(left, 1));
    if (message.is_object() && message.value("type", "") == type) return message;
    // A JSON null sent by the server looks the same as no message, so the search stops early only
    // when the socket is closed and the queue is empty as well.
    if (message.is_null() && _closed && _queue.empty()) break;
  }
  ADD_FAILURE() << "no \"" << type << "\" message arrived";
  return json();
}

// A message that is already queued fails this at once, so expected messages must be read first. A
// close does not count as noise.
bool TestSocket::quietFor(int ms) {
  waitUntil([this] { return !_queue.empty(); }, ms);
  return _queue.empty();
}

int TestSocket::waitClosed(int timeoutMs) {
  if (!waitUntil([this] { return _closed; }, timeoutMs)) return -1;
  return _closeCode;
}

// Only starts the closing handshake; waitClosed is what sees it through.
void TestSocket::close(int code) { soup_websocket_connection_close(_conn, static_cast<gushort>(code), nullptr); }

void ServerTest::SetUp() {
  // The server comes first because its port, and with it the base URL, is known only once it is
  // listening.
  server = std::make_unique<ServerProcess>(serverArgs());
  http = std::make_unique<HttpClient>(server->baseUrl());
}

void ServerTest::TearDown() {
  http.reset();
  server.reset();
}

// Creates the account through the server's test endpoint, which returns a token directly, so no
// sign-in is needed. An empty workspace or role is left out of the request, and the workspace used
// is read from the answer.
Account ServerTest::seedUser(const std::string &email, const std::string &name, const std::string &workspaceId,
                             const std::string &role) {
  json body = {{"email", email}, {"password", "correct horse battery"}, {"name", name}};
  if (!workspaceId.empty()) body["workspaceId"] = workspaceId;
  if (!role.empty()) body["role"] = role;
  const Reply reply = http->call("POST", "/test/users", body);
  EXPECT_EQ(reply.status, 200) << reply.raw;
  return Account{reply.body["user"]["id"], reply.body["workspaceId"], reply.body["token"], email};
}

std::string ServerTest::enrol(const Account &account, const std::string &name) {
  const Reply reply = http->call(
      "POST", "/api/devices",
      json{{"name", name}, {"platform", "linux"}, {"enrollment", "secret-" + name + "-" + account.userId.substr(0, 8)}},
      account.token);
  EXPECT_EQ(reply.status, 200) << reply.raw;
  return reply.body["device"]["id"];
}

SharedSession ServerTest::share(const Account &host, const std::string &deviceId) {
  const Reply reply = http->call("POST", "/api/sessions", json{{"deviceId", deviceId}}, host.token);
  EXPECT_EQ(reply.status, 200) << reply.raw;
  return SharedSession{reply.body["session"]["id"], reply.body["session"]["code"], reply.body["passcode"],
                       reply.body["ticket"]};
}

std::unique_ptr<TestSocket> ServerTest::openSocket() { return TestSocket::connect(*http, server->wsUrl()); }

// Authenticates with a session ticket rather than an account token. `ready` receives the whole
// greeting, from which approvedPair takes the resume value.
std::unique_ptr<TestSocket> ServerTest::signallingSocket(const std::string &ticket, json *ready) {
  auto socket = openSocket();
  socket->send({{"type", "auth"}, {"ticket", ticket}, {"resumable", true}});
  json message = socket->expect("ready");
  if (ready) *ready = message;
  return socket;
}

std::unique_ptr<TestSocket> ServerTest::presenceSocket(const Account &account, const std::string &deviceId,
                                                       const json &extra) {
  auto socket = openSocket();
  json auth = {{"type", "auth"}, {"token", account.token}, {"deviceId", deviceId}, {"shareRequests", true}};
  // Merged last, so a test can override the fields above as well as add its own, such as "wake".
  auth.update(extra);
  socket->send(auth);
  // Presence has no greeting: a ping answered proves the socket was accepted.
  socket->send({{"type", "ping"}});
  socket->expect("pong");
  return socket;
}

// Walks through a whole session start: the host shares and connects, the viewer joins with code
// and passcode and connects, and the host approves.
ServerTest::Pair ServerTest::approvedPair(const Account &host, const std::string &deviceId,
                                          const std::string &viewerToken) {
  Pair pair;
  pair.session = share(host, deviceId);
  json ready;
  pair.host = signallingSocket(pair.session.ticket, &ready);
  // Read before the viewer connects, because `ready` is used again for the viewer's greeting.
  pair.hostResume = ready.value("resume", "");
  const Reply join = http->call(
      "POST", "/api/sessions/join",
      json{{"code", pair.session.code}, {"passcode", pair.session.passcode}, {"name", "Helper"}}, viewerToken);
  EXPECT_EQ(join.status, 200) << join.raw;
  pair.viewer = signallingSocket(join.body["ticket"], &ready);
  pair.viewerResume = ready.value("resume", "");
  // The decision is sent only once the host has been told of the viewer.
  pair.host->expect("request");
  const Reply decision =
      http->call("POST", "/api/sessions/" + pair.session.id + "/decision", json{{"approve", true}}, host.token);
  EXPECT_EQ(decision.status, 200) << decision.raw;
  // Taking "approved" off both queues here lets a test begin with the messages that follow it.
  pair.host->expect("approved");
  pair.viewer->expect("approved");
  return pair;
}

// ---- authenticator codes ----

std::string totpAt(const std::string &base32, std::int64_t unixSeconds) {
  // Computes the standard time-based code (TOTP) with HMAC-SHA1, 30-second steps and six digits.
  // The key must be upper-case base32 without padding or spaces, since the lookup handles no other
  // characters.
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::vector<guint8> key;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : base32) {
    // Each letter adds 5 bits, and a byte is taken whenever 8 are there. "MZ" is 01100 11001,
    // which gives the byte 01100110 (0x66) and leaves 2 bits; the cast cuts off older bits still
    // in the buffer.
    buffer = (buffer << 5) | static_cast<unsigned>(alphabet.find(c));
    bits += 5;
    if (bits >= 8) {
      key.push_back(static_cast<guint8>(buffer >> (bits - 8)));
      bits -= 8;
    }
  }
  // Times within one 30-second step give the same code: 30 to 59 are all step 1. Moving the time
  // by 30 gives the neighbouring code.
  std::int64_t counter = unixSeconds / 30;
  std::array<guint8, 8> message{};
  // Filled from the last byte backwards, because the standard hashes the counter as 8 big-endian
  // bytes; step 1 becomes seven zero bytes and a 1.
  for (int i = 7; i >= 0; --i, counter >>= 8) message[static_cast<size_t>(i)] = static_cast<guint8>(counter);
  std::array<guint8, 20> digest{};
  gsize length = digest.size();
  GHmac *hmac = g_hmac_new(G_CHECKSUM_SHA1, key.data(), key.size());
  g_hmac_update(hmac, message.data(), message.size());
  g_hmac_get_digest(hmac, digest.data(), &length);
  g_hmac_unref(hmac);
  // The low 4 bits of the last byte give 0 to 15, so the four bytes read from there end at index
  // 18 at most, inside the 20-byte digest.
  const unsigned offset = digest[19] & 15U;
  // The mask clears the top bit, so the value has 31 bits and reads the same signed or unsigned.
  const unsigned value = ((digest[offset] & 0x7FU) << 24) | (digest[offset + 1] << 16) | (digest[offset + 2] << 8) |
                         digest[offset + 3];
  char out[8];
  // Padding keeps leading zeros, so 4821 becomes "004821".
  g_snprintf(out, sizeof out, "%06u", value % 1000000);
  return out;
}

// The real-time clock counts microseconds, and totpAt takes seconds.
std::string totpNow(const std::string &base32) { return totpAt(base32, g_get_real_time() / 1000000); }

}  // namespace quvo::server::testing
