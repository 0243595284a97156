/*
 * Runs a libsoup server on a loopback port that the system picks, and passes its HTTP requests and
 * WebSocket connections to std::function handlers. Registered handlers live in the server object,
 * because libsoup keeps plain pointers to them. A request reaches its handler while the GLib loop
 * runs, so a test has to keep that loop turning while it waits.
 */
#include "platform/net/tests/test_server.hpp"

#include <gio/gio.h>

#include <cstdlib>
#include <stdexcept>

#include "platform/async/test_time_scale.hpp"

namespace quvo::net::testing {

TestServer::TestServer() {
  server_ = soup_server_new(nullptr, nullptr);
  GError *error = nullptr;
  // Port 0 lets the system choose a free one, so the real number is read back from the server's
  // URI below.
  if (!soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
    // The text is copied before the error that owns it is freed.
    std::string text = error->message;
    g_error_free(error);
    throw std::runtime_error("test server: " + text);
  }
  GSList *uris = soup_server_get_uris(server_);
  port_ = g_uri_get_port(static_cast<GUri *>(uris->data));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
}

TestServer::~TestServer() {
  // Gives back the references taken in handleWebSocket.
  for (auto *c : connections_) {
    g_object_unref(c);
  }
  soup_server_disconnect(server_);
  g_object_unref(server_);
}

std::string TestServer::url(const std::string &path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string TestServer::wsUrl(const std::string &path) const {
  return "ws://127.0.0.1:" + std::to_string(port_) + path;
}

void TestServer::handle(const std::string &path, Handler handler) {
  // Each handler has its own heap allocation, so the pointer given to libsoup stays valid when the
  // vector grows.
  handlers_.push_back(std::make_unique<Handler>(std::move(handler)));
  soup_server_add_handler(
      server_, path.c_str(),
      +[](SoupServer *, SoupServerMessage *message, const char *p, GHashTable *, gpointer data) {
        (*static_cast<Handler *>(data))(message, p);
      },
      handlers_.back().get(), nullptr);
}

void TestServer::handleWebSocket(const std::string &path, WebSocketHandler handler) {
  wsHandlers_.push_back(std::make_unique<WebSocketHandler>(std::move(handler)));
  struct Bound {
    TestServer *self;
    WebSocketHandler *handler;
  };
  soup_server_add_websocket_handler(
      server_, path.c_str(), nullptr, nullptr,
      +[](SoupServer *, SoupServerMessage *, const char *, SoupWebsocketConnection *connection,
          gpointer data) {
        // Bound carries both pointers through libsoup's single data argument, and the destroy
        // callback below deletes it.
        auto *bound = static_cast<Bound *>(data);
        bound->self->connections_.push_back(
            static_cast<SoupWebsocketConnection *>(g_object_ref(connection)));
        (*bound->handler)(connection);
      },
      new Bound{this, wsHandlers_.back().get()},
      +[](gpointer data) { delete static_cast<Bound *>(data); });
}

int timeScale() { return quvo::async::testTimeScale(); }

int unusedPort() {
  GError *error = nullptr;
  GSocket *socket = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM,
                                 G_SOCKET_PROTOCOL_TCP, &error);
  GInetAddress *loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress *any = g_inet_socket_address_new(loopback, 0);
  g_socket_bind(socket, any, FALSE, &error);
  // Read after the bind, since port 0 becomes a real number there.
  GSocketAddress *bound = g_socket_get_local_address(socket, &error);
  const int port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
  g_object_unref(bound);
  g_object_unref(any);
  g_object_unref(loopback);
  g_object_unref(socket);  // closes it: nothing listens there now
  return port;
}

}  // namespace quvo::net::testing
