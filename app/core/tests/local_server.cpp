/*
 * Runs a loopback HTTP server for tests and turns each request to a registered path into a plain
 * record before the test's own handler answers it. The record is appended to the list of seen
 * requests first, and the handler then receives the message together with that record and can
 * answer through the static reply helper. A request reaches the list only through a path given to
 * handle. The free function at the end stands apart and finds a port number that refuses
 * connections.
 */
#include "app/core/tests/local_server.hpp"

#include <gio/gio.h>

#include <cctype>
#include <stdexcept>

namespace quvo::app::testing {

LocalServer::LocalServer() {
  server_ = soup_server_new(nullptr, nullptr);
  GError *error = nullptr;
  // Port 0 lets the system choose a free port; the number is read back from the server's URI
  // below.
  if (!soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
    std::string text = error->message;
    g_error_free(error);
    throw std::runtime_error("local server: " + text);
  }
  GSList *uris = soup_server_get_uris(server_);
  port_ = g_uri_get_port(static_cast<GUri *>(uris->data));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
}

LocalServer::~LocalServer() {
  soup_server_disconnect(server_);
  g_object_unref(server_);
}

std::string LocalServer::base() const { return "http://127.0.0.1:" + std::to_string(port_); }

int LocalServer::count(const std::string &path) const {
  int n = 0;
  for (const auto &r : seen_) {
    // The recorded path includes any query, so "/a?x=1" does not count towards "/a".
    n += r.path == path ? 1 : 0;
  }
  return n;
}

void LocalServer::handle(const std::string &path, Handler handler) {
  // The C callback keeps a raw pointer to this pair. Each pair has its own heap allocation, so it
  // stays put when the vector grows.
  handlers_.push_back(std::make_unique<std::pair<LocalServer *, Handler>>(this, std::move(handler)));
  soup_server_add_handler(
      server_, path.c_str(),
      +[](SoupServer *, SoupServerMessage *message, const char *, GHashTable *, gpointer data) {
        auto *bound = static_cast<std::pair<LocalServer *, Handler> *>(data);
        SeenRequest seen;
        seen.method = soup_server_message_get_method(message);
        GUri *uri = soup_server_message_get_uri(message);
        seen.path = g_uri_get_path(uri);
        if (const char *query = g_uri_get_query(uri)) {
          seen.path += std::string("?") + query;
        }
        SoupMessageHeadersIter iter;
        soup_message_headers_iter_init(&iter, soup_server_message_get_request_headers(message));
        const char *name = nullptr;
        const char *value = nullptr;
        while (soup_message_headers_iter_next(&iter, &name, &value)) {
          std::string key = name;
          // The cast to unsigned char matters because tolower is undefined for negative values.
          for (char &c : key) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          }
          seen.headers[key] = value;
        }
        SoupMessageBody *body = soup_server_message_get_request_body(message);
        GBytes *bytes = soup_message_body_flatten(body);
        gsize size = 0;
        const auto *bytesData = static_cast<const char *>(g_bytes_get_data(bytes, &size));
        // GLib may return null data for an empty body, which assign must not receive.
        seen.body.assign(bytesData ? bytesData : "", size);
        g_bytes_unref(bytes);
        // Recorded before the handler runs, so count already includes the current request. The
        // reference passed on lasts only until the vector grows.
        bound->first->seen_.push_back(seen);
        bound->second(message, bound->first->seen_.back());
      },
      handlers_.back().get(), nullptr);
}

void LocalServer::reply(SoupServerMessage *message, int status, const std::string &body,
                        const char *type) {
  soup_server_message_set_status(message, static_cast<guint>(status), nullptr);
  // The body is copied because the caller's string may be gone before the response is written.
  soup_server_message_set_response(message, type, SOUP_MEMORY_COPY, body.data(), body.size());
}

int closedPort() {
  GSocket *socket =
      g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr);
  GInetAddress *loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress *any = g_inet_socket_address_new(loopback, 0);
  // Binding to port 0 obtains a free port without ever listening on it.
  g_socket_bind(socket, any, FALSE, nullptr);
  GSocketAddress *bound = g_socket_get_local_address(socket, nullptr);
  const int port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
  g_object_unref(bound);
  g_object_unref(any);
  g_object_unref(loopback);
  g_object_unref(socket);  // closed: nothing listens there now
  return port;
}

}  // namespace quvo::app::testing
