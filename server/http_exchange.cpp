#include "server/http_exchange.hpp"

#include "server/api_error.hpp"

#include <libsoup/soup.h>

#include <charconv>
#include <cstring>

namespace quvo::server {
namespace {

void onDisconnected(SoupServerMessage *, gpointer data) { *static_cast<bool *>(data) = true; }

// How long, and how much, a refused request's connection is still read (and dropped) after
// its answer went out.
constexpr guint kLingerMs = 2000;
constexpr gssize kLingerBytes = 1024 * 1024;

// The connection of a request refused before its body: libsoup no longer owns it. The answer
// goes out, the sending side is shut, input is read and dropped until the client stops or a
// bound is reached, then the socket closes. Closing with unread input at once would make the
// kernel reset the connection, and the client could lose the answer with it.
class UnreadRefusal {
public:
  static void start(GIOStream *stream, GSocket *socket, std::string answer) {
    auto *self = new UnreadRefusal(stream, socket, std::move(answer));
    self->_timer = g_timeout_add(kLingerMs, onTimeUp, self);
    g_output_stream_write_all_async(g_io_stream_get_output_stream(stream), self->_answer.data(),
                                    self->_answer.size(), G_PRIORITY_DEFAULT, self->_cancel, onWritten, self);
  }

private:
  UnreadRefusal(GIOStream *stream, GSocket *socket, std::string answer)
      : _stream(stream), _socket(socket), _cancel(g_cancellable_new()), _answer(std::move(answer)) {}

  ~UnreadRefusal() {
    if (_timer) g_source_remove(_timer);
    g_io_stream_close(_stream, nullptr, nullptr);
    if (_socket) g_socket_close(_socket, nullptr);
    g_clear_object(&_socket);
    g_object_unref(_stream);
    g_object_unref(_cancel);
  }

  void readMore() {
    g_input_stream_read_async(g_io_stream_get_input_stream(_stream), _buffer, sizeof _buffer, G_PRIORITY_DEFAULT,
                              _cancel, onRead, this);
  }

  static void onWritten(GObject *source, GAsyncResult *result, gpointer data) {
    auto *self = static_cast<UnreadRefusal *>(data);
    const bool written = g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, nullptr);
    if (!written) {
      delete self;
      return;
    }
    if (self->_socket) g_socket_shutdown(self->_socket, FALSE, TRUE, nullptr);
    self->readMore();
  }

  static void onRead(GObject *source, GAsyncResult *result, gpointer data) {
    auto *self = static_cast<UnreadRefusal *>(data);
    const gssize read = g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr);
    if (read <= 0 || (self->_dropped += read) >= kLingerBytes) {
      delete self;
      return;
    }
    self->readMore();
  }

  static gboolean onTimeUp(gpointer data) {
    auto *self = static_cast<UnreadRefusal *>(data);
    self->_timer = 0;
    // The pending write or read ends as cancelled, and that ends the refusal.
    g_cancellable_cancel(self->_cancel);
    return G_SOURCE_REMOVE;
  }

  GIOStream *_stream;
  GSocket *_socket;
  GCancellable *_cancel;
  std::string _answer;
  guint _timer = 0;
  gssize _dropped = 0;
  char _buffer[16384];
};

}  // namespace

HttpExchange::DeclaredBody HttpExchange::declaredBody(const char *contentLength, bool chunked) {
  if (chunked) return DeclaredBody::Chunked;
  if (!contentLength) return DeclaredBody::Fits;
  // Digits only: no sign, no list of repeats, nothing beyond 64 bits.
  const std::string_view text(contentLength);
  std::uint64_t length = 0;
  const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), length);
  if (text.empty() || failure != std::errc() || end != text.data() + text.size()) return DeclaredBody::Malformed;
  return length > static_cast<std::uint64_t>(kMaxBodyBytes) ? DeclaredBody::TooLarge : DeclaredBody::Fits;
}

void HttpExchange::refuseUnread(SoupServerMessage *msg, const ApiError &error) {
  nlohmann::json body = {{"error", error.error()}};
  if (!error.code().empty()) body["code"] = error.code();
  const std::string text = body.dump();
  std::string answer = "HTTP/1.1 " + std::to_string(error.status()) + " " +
                       soup_status_get_phrase(static_cast<guint>(error.status())) +
                       "\r\nServer: quvo-server\r\nContent-Type: application/json; charset=utf-8\r\n"
                       "Content-Length: " + std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n" + text;
  GSocket *socket = soup_server_message_get_socket(msg);
  if (socket) g_object_ref(socket);
  GIOStream *stream = soup_server_message_steal_connection(msg);
  if (!stream) {
    // Nothing to take over: let libsoup answer and close.
    g_clear_object(&socket);
    soup_server_message_set_status(msg, static_cast<guint>(error.status()), nullptr);
    soup_server_message_set_response(msg, "application/json; charset=utf-8", SOUP_MEMORY_COPY, text.data(),
                                     text.size());
    soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Connection", "close");
    return;
  }
  UnreadRefusal::start(stream, socket, std::move(answer));
}

HttpExchange::HttpExchange(SoupServerMessage *msg) : _msg(SOUP_SERVER_MESSAGE(g_object_ref(msg))) {
  _method = soup_server_message_get_method(msg);
  GUri *uri = soup_server_message_get_uri(msg);
  _path = g_uri_get_path(uri);
  if (const char *q = g_uri_get_query(uri)) {
    GHashTable *params = g_uri_parse_params(q, -1, "&", G_URI_PARAMS_WWW_FORM, nullptr);
    if (params) {
      GHashTableIter iter;
      gpointer key = nullptr, value = nullptr;
      g_hash_table_iter_init(&iter, params);
      while (g_hash_table_iter_next(&iter, &key, &value)) {
        _query[static_cast<const char *>(key)] = static_cast<const char *>(value);
      }
      g_hash_table_unref(params);
    }
  }
  if (const char *host = soup_server_message_get_remote_host(msg)) _remote = host;
  // Every answer closes its connection. libsoup 3.2 keeps a kept-alive connection open for
  // good once its client hangs up while it waits for the next request (the socket stays in
  // CLOSE-WAIT with its descriptor), and on loopback a new connection per request costs
  // next to nothing.
  soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Connection", "close");
  _disconnectHandler = g_signal_connect(msg, "disconnected", G_CALLBACK(onDisconnected), &_disconnected);
}

HttpExchange::~HttpExchange() {
  g_signal_handler_disconnect(_msg, _disconnectHandler);
  g_object_unref(_msg);
}

std::string HttpExchange::header(const char *name) const {
  const char *value = soup_message_headers_get_one(soup_server_message_get_request_headers(_msg), name);
  return value ? value : "";
}

std::optional<std::string> HttpExchange::query(const std::string &name) const {
  auto it = _query.find(name);
  if (it == _query.end()) return std::nullopt;
  return it->second;
}

std::string HttpExchange::origin() const {
  GUri *uri = soup_server_message_get_uri(_msg);
  std::string out = std::string(g_uri_get_scheme(uri)) + "://";
  const std::string host = header("Host");
  if (!host.empty()) return out + host;
  out += g_uri_get_host(uri);
  if (g_uri_get_port(uri) > 0) out += ":" + std::to_string(g_uri_get_port(uri));
  return out;
}

const std::string &HttpExchange::param(const std::string &name) const {
  static const std::string kEmpty;
  auto it = _params.find(name);
  return it == _params.end() ? kEmpty : it->second;
}

void HttpExchange::parseBody() {
  SoupMessageBody *request = soup_server_message_get_request_body(_msg);
  if (!request || request->length == 0) return;
  GBytes *bytes = soup_message_body_flatten(request);
  gsize size = 0;
  const auto *data = static_cast<const char *>(g_bytes_get_data(bytes, &size));
  try {
    _body.parse(std::string_view(data ? data : "", size));
  } catch (...) {
    g_bytes_unref(bytes);
    throw;
  }
  g_bytes_unref(bytes);
}

bool HttpExchange::fromLoopback() const {
  GInetAddress *address = g_inet_address_new_from_string(_remote.c_str());
  if (!address) return false;
  bool loopback = g_inet_address_get_is_loopback(address);
  // "::ffff:127.0.0.1": an IPv4 loopback caller reaching a socket that listens on IPv6.
  if (!loopback && g_inet_address_get_family(address) == G_SOCKET_FAMILY_IPV6) {
    const guint8 *b = g_inet_address_to_bytes(address);
    static constexpr guint8 kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    loopback = std::memcmp(b, kMapped, sizeof kMapped) == 0 && b[12] == 127;
  }
  g_object_unref(address);
  return loopback;
}

void HttpExchange::reply(int status, const nlohmann::json &body) {
  if (_answered) return;
  _answered = true;
  if (_disconnected) return;
  const std::string text = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  soup_server_message_set_status(_msg, static_cast<guint>(status), nullptr);
  soup_server_message_set_response(_msg, "application/json; charset=utf-8", SOUP_MEMORY_COPY, text.data(),
                                   text.size());
  if (_deferred) soup_server_message_unpause(_msg);
}

void HttpExchange::replyError(const ApiError &error) {
  nlohmann::json body = {{"error", error.error()}};
  if (!error.code().empty()) body["code"] = error.code();
  reply(error.status(), body);
}

void HttpExchange::replyHtml(int status, const std::string &html) {
  if (_answered) return;
  _answered = true;
  soup_server_message_set_status(_msg, static_cast<guint>(status), nullptr);
  soup_server_message_set_response(_msg, "text/html; charset=utf-8", SOUP_MEMORY_COPY, html.data(), html.size());
}

std::shared_ptr<HttpExchange> HttpExchange::defer() {
  if (!_deferred) {
    _deferred = true;
    soup_server_message_pause(_msg);
  }
  return shared_from_this();
}

}  // namespace quvo::server
