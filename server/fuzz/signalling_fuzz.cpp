// Fuzz target: the server's signalling reader. An approved session of a real SignallingHub
// (the whole server, in-process, on an in-memory database) with its two sides on WebSockets
// over socket pairs; each input is one text frame from the host or the viewer (the first
// byte chooses), followed by a ping whose answer shows the frame was handled.

#include <gio/gio.h>
#include <libsoup/soup.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "server/clock.hpp"
#include "server/crypto.hpp"
#include "server/quvo_server.hpp"
#include "server/server_context.hpp"
#include "server/signalling_hub.hpp"
#include "server/ws_peer.hpp"

namespace {

using quvo::server::SignallingHub;

// The client end of one side's socket: what it received, and whether it closed.
struct ClientEnd {
  SoupWebsocketConnection *conn = nullptr;
  std::deque<std::string> received;
  bool closed = false;

  ~ClientEnd() {
    if (!conn) return;
    g_signal_handlers_disconnect_by_data(conn, this);
    g_object_unref(conn);
  }
  void send(const std::string &text) {
    if (closed || soup_websocket_connection_get_state(conn) != SOUP_WEBSOCKET_STATE_OPEN) return;
    GBytes *bytes = g_bytes_new(text.data(), text.size());
    soup_websocket_connection_send_message(conn, SOUP_WEBSOCKET_DATA_TEXT, bytes);
    g_bytes_unref(bytes);
  }
};

void onClientMessage(SoupWebsocketConnection *, int, GBytes *message, gpointer data) {
  gsize size = 0;
  const auto *bytes = static_cast<const char *>(g_bytes_get_data(message, &size));
  static_cast<ClientEnd *>(data)->received.emplace_back(bytes ? bytes : "", size);
}

void onClientClosed(SoupWebsocketConnection *, gpointer data) { static_cast<ClientEnd *>(data)->closed = true; }

// Runs the loop until `done` holds or a second passes.
template <typename Done>
bool runUntil(Done done) {
  const gint64 deadline = g_get_monotonic_time() + G_USEC_PER_SEC;
  while (!done()) {
    if (g_get_monotonic_time() >= deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
  }
  return true;
}

class Session {
public:
  explicit Session(quvo::server::ServerContext &ctx) : _ctx(ctx) {
    SignallingHub::NewSession info;
    info.id = quvo::server::crypto::newId();
    info.workspaceId = "workspace";
    info.kind = "code";
    info.code = "123456789";
    info.ownerId = "owner";
    info.hostDeviceId = "device";
    SignallingHub::Participant hostUser;
    hostUser.userId = "owner";
    hostUser.name = "Hannah";
    hostUser.address = "127.0.0.1";
    _id = info.id;
    _ctx.signalling.openSession(info, hostUser);
    attach(_host, SignallingHub::Side::Host);
    SignallingHub::Participant helper;
    helper.name = "Hal";
    helper.address = "127.0.0.2";
    _ctx.signalling.setParticipant(_id, SignallingHub::Side::Viewer, helper);
    attach(_viewer, SignallingHub::Side::Viewer);
    if (_ctx.signalling.decide(_id, true) != SignallingHub::DecisionOutcome::Done) {
      std::fprintf(stderr, "signalling fuzz: the session was not approved\n");
      std::abort();
    }
    runUntil([&] { return _host.received.size() >= 3 && _viewer.received.size() >= 2; });
  }

  ~Session() {
    // A side that is only away would be kept for its grace period; the fuzz target is done with it.
    if (_ctx.signalling.find(_id)) _ctx.signalling.endSession(_id, "ended");
  }
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  [[nodiscard]] bool usable() const {
    return !_host.closed && !_viewer.closed && _ctx.signalling.find(_id).has_value();
  }

  void feed(bool fromHost, const std::string &text) {
    ClientEnd &from = fromHost ? _host : _viewer;
    _host.received.clear();
    _viewer.received.clear();
    from.send(text);
    from.send(R"({"type":"ping"})");
    runUntil([&] {
      if (from.closed) return true;
      for (const auto &m : from.received) {
        if (m.find("\"pong\"") != std::string::npos) return true;
      }
      return false;
    });
  }

private:
  void attach(ClientEnd &end, SignallingHub::Side side) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
    GUri *uri = g_uri_parse("ws://127.0.0.1/ws", G_URI_FLAGS_NONE, nullptr);
    auto connection = [&](int fd, SoupWebsocketConnectionType type) {
      GSocket *socket = g_socket_new_from_fd(fd, nullptr);
      GSocketConnection *stream = g_socket_connection_factory_create_connection(socket);
      g_object_unref(socket);
      SoupWebsocketConnection *conn =
          soup_websocket_connection_new(G_IO_STREAM(stream), uri, type, nullptr, nullptr, nullptr);
      g_object_unref(stream);
      return conn;
    };
    SoupWebsocketConnection *serverEnd = connection(fds[0], SOUP_WEBSOCKET_CONNECTION_SERVER);
    end.conn = connection(fds[1], SOUP_WEBSOCKET_CONNECTION_CLIENT);
    g_uri_unref(uri);
    soup_websocket_connection_set_max_incoming_payload_size(end.conn, 0);
    g_signal_connect(end.conn, "message", G_CALLBACK(onClientMessage), &end);
    g_signal_connect(end.conn, "closed", G_CALLBACK(onClientClosed), &end);

    auto peer = std::make_shared<quvo::server::WsPeer>(serverEnd, side == SignallingHub::Side::Host ? "127.0.0.1"
                                                                                                     : "127.0.0.2");
    g_object_unref(serverEnd);
    peer->start();
    const std::string ticket = _ctx.signalling.issueTicket(_id, side, 60'000);
    _ctx.signalling.authenticate(peer, {{"type", "auth"}, {"ticket", ticket}});
  }

  quvo::server::ServerContext &_ctx;
  std::string _id;
  ClientEnd _host;
  ClientEnd _viewer;
};

std::unique_ptr<quvo::server::QuvoServer> server;
std::unique_ptr<Session> session;
std::int64_t clockOffsetMs = 0;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  quvo::server::ServerOptions options;
  options.dbPath = ":memory:";
  server = std::make_unique<quvo::server::QuvoServer>(options);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0) return 0;
  auto &ctx = server->context();
  // A minute passes between inputs, so no socket runs out of its message budget.
  clockOffsetMs += 60'000;
  ctx.clock.setOffsetMs(clockOffsetMs);
  if (!session || !session->usable()) {
    session.reset();
    session = std::make_unique<Session>(ctx);
  }
  session->feed((data[0] & 1) != 0, std::string(reinterpret_cast<const char *>(data) + 1, size - 1));
  return 0;
}
