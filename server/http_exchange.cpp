#include "server/http_exchange.hpp"

#include "server/api_error.hpp"

#include <libsoup/soup.h>

namespace quvo::server {
namespace {

std::string trimmed(const std::string &text) {
  const auto begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return {};
  const auto end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

// Length in characters (code points) of valid UTF-8 text.
size_t characters(const std::string &text) { return g_utf8_strlen(text.c_str(), static_cast<gssize>(text.size())); }

void onDisconnected(SoupServerMessage *, gpointer data) { *static_cast<bool *>(data) = true; }

}  // namespace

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
  std::string_view text(data ? data : "", size);
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  g_bytes_unref(bytes);
  if (parsed.is_discarded() || !parsed.is_object()) {
    throw ApiError(400, "Please check the highlighted information.", "invalid_json");
  }
  _body = std::move(parsed);
}

std::string HttpExchange::string(const char *key, size_t maxLen, size_t minLen, bool trim) const {
  auto value = optString(key, maxLen, trim);
  if (!value || characters(*value) < minLen) throw ApiError::invalidInput();
  return *value;
}

std::optional<std::string> HttpExchange::optString(const char *key, size_t maxLen, bool trim) const {
  if (!has(key)) return std::nullopt;
  const auto &v = _body[key];
  if (!v.is_string()) throw ApiError::invalidInput();
  std::string text = trim ? trimmed(v.get<std::string>()) : v.get<std::string>();
  // JSON text may still carry a NUL; names and notes never do.
  if (text.find('\0') != std::string::npos || characters(text) > maxLen) throw ApiError::invalidInput();
  return text;
}

bool HttpExchange::boolean(const char *key) const {
  auto value = optBoolean(key);
  if (!value) throw ApiError::invalidInput();
  return *value;
}

std::optional<bool> HttpExchange::optBoolean(const char *key) const {
  if (!has(key)) return std::nullopt;
  if (!_body[key].is_boolean()) throw ApiError::invalidInput();
  return _body[key].get<bool>();
}

std::int64_t HttpExchange::integer(const char *key, std::int64_t min, std::int64_t max) const {
  if (!has(key) || !_body[key].is_number_integer()) throw ApiError::invalidInput();
  const auto value = _body[key].get<std::int64_t>();
  if (value < min || value > max) throw ApiError::invalidInput();
  return value;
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
