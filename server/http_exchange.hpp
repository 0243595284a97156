#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "server/json_body.hpp"

typedef struct _SoupServerMessage SoupServerMessage;

namespace quvo::server {

class ApiError;

// One REST request and its answer. Gives the handlers checked access to the JSON body
// (a wrong type or a missing key is a 400, never an exception escaping to libsoup) and
// lets a handler defer its answer (wake waits for a device's report).
class HttpExchange : public std::enable_shared_from_this<HttpExchange> {
public:
  // Requests bigger than this are refused before their body is read.
  static constexpr std::int64_t kMaxBodyBytes = 256 * 1024;

  // What the request line and headers announce about the body, before any of it arrives.
  enum class DeclaredBody { Fits, TooLarge, Malformed, Chunked };
  // `contentLength` is the Content-Length header as received (repeats joined by ", "), or
  // null; `chunked` tells a chunked Transfer-Encoding.
  [[nodiscard]] static DeclaredBody declaredBody(const char *contentLength, bool chunked);
  // Answers `msg` with `error` and ends its connection without reading the body it announced:
  // the connection is taken from libsoup, the answer written, further input read and dropped
  // for a moment (so the answer is not lost to a reset), then the socket closed.
  static void refuseUnread(SoupServerMessage *msg, const ApiError &error);

  explicit HttpExchange(SoupServerMessage *msg);
  ~HttpExchange();
  HttpExchange(const HttpExchange &) = delete;
  HttpExchange &operator=(const HttpExchange &) = delete;

  [[nodiscard]] const std::string &method() const { return _method; }
  [[nodiscard]] const std::string &path() const { return _path; }
  [[nodiscard]] std::string header(const char *name) const;
  [[nodiscard]] std::optional<std::string> query(const std::string &name) const;
  [[nodiscard]] const std::map<std::string, std::string> &queryParams() const { return _query; }
  [[nodiscard]] const std::string &remoteAddress() const { return _remote; }
  // The caller is on this machine (a loopback address, IPv4-mapped ones included).
  [[nodiscard]] bool fromLoopback() const;
  // Origin the request arrived on ("http://host:port").
  [[nodiscard]] std::string origin() const;

  void setParam(const std::string &name, std::string value) { _params[name] = std::move(value); }
  [[nodiscard]] const std::string &param(const std::string &name) const;

  // Parses the body as a JSON object; an empty body is {}. Throws ApiError on bad JSON.
  void parseBody();
  [[nodiscard]] const nlohmann::json &body() const { return _body.json(); }
  [[nodiscard]] bool has(const char *key) const { return _body.has(key); }
  // Text field, trimmed when `trim`; length in characters within [minLen, maxLen].
  [[nodiscard]] std::string string(const char *key, size_t maxLen, size_t minLen = 1, bool trim = true) const {
    return _body.string(key, maxLen, minLen, trim);
  }
  [[nodiscard]] std::optional<std::string> optString(const char *key, size_t maxLen, bool trim = true) const {
    return _body.optString(key, maxLen, trim);
  }
  [[nodiscard]] bool boolean(const char *key) const { return _body.boolean(key); }
  [[nodiscard]] std::optional<bool> optBoolean(const char *key) const { return _body.optBoolean(key); }
  [[nodiscard]] std::int64_t integer(const char *key, std::int64_t min, std::int64_t max) const {
    return _body.integer(key, min, max);
  }

  void reply(int status, const nlohmann::json &body);
  void replyError(const ApiError &error);
  void replyHtml(int status, const std::string &html);
  // Keeps the request open past the handler; answer later through reply().
  [[nodiscard]] std::shared_ptr<HttpExchange> defer();
  [[nodiscard]] bool deferred() const { return _deferred; }
  [[nodiscard]] bool answered() const { return _answered; }

private:
  SoupServerMessage *_msg;
  std::string _method;
  std::string _path;
  std::string _remote;
  std::map<std::string, std::string> _query;
  std::map<std::string, std::string> _params;
  JsonBody _body;
  bool _deferred = false;
  bool _answered = false;
  bool _disconnected = false;
  unsigned long _disconnectHandler = 0;
};

}  // namespace quvo::server
