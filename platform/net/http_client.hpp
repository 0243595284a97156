#pragma once
// HTTP over one libsoup session, on the GLib main loop.
//
// `request` sends one request and reads the whole answer, body included, within the request's
// time limit. libsoup's own session timeout only measures idle time between bytes, so a
// server that answers slowly but steadily (or sends headers and then nothing) would never hit
// it; here a timer cancels the whole exchange instead. `download` bounds only the start of
// the answer (status line and headers) and then reads the body in chunks to its end.
//
// Redirects are not followed: a 3xx is handed back like any other answer, so headers meant
// for one server (a bearer token) never travel to another.
//
// Outcomes a caller branches on (time-out, cancellation, no connection, an answer too large)
// are values in `HttpResponse`; nothing is thrown for them. Bodies and the "Authorization"
// header are never logged.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/async/ops.hpp"
#include "platform/async/task.hpp"
#include "platform/async/timers.hpp"

namespace quvo::net {

using Bytes = std::vector<std::uint8_t>;

struct HttpHeader {
  std::string name;
  std::string value;
};
// Headers in the order they were given or received; a name may repeat.
using HttpHeaders = std::vector<HttpHeader>;

// The first value of `name` (compared without regard to case), if present.
std::optional<std::string> findHeader(const HttpHeaders &headers, std::string_view name);
// False for a header that could smuggle another header or request into the message (a name
// with spaces, colons or controls; a value with CR, LF or NUL). Such requests are not sent.
bool isSendableHeader(const HttpHeader &header);

struct HttpRequest {
  std::string method = "GET";
  // Full address: scheme, host, optional port, path and query.
  std::string url;
  HttpHeaders headers;
  // Sent when set, with `contentType` as its "Content-Type".
  std::optional<Bytes> body;
  std::string contentType;
  // `request`: the whole exchange, body included. `download`: until the headers arrived.
  quvo::async::Millis timeLimit{15000};
  // Cancels the exchange at any point, the body read included.
  std::optional<quvo::async::CancelToken> cancel;
  // Answers whose body is larger are refused with `HttpOutcome::TooLarge`.
  std::optional<std::size_t> maxBodyBytes;

  // Sets the body from text (for example JSON) with its content type.
  void setBody(std::string_view text, std::string type);
};

enum class HttpOutcome {
  Answered,         // an answer came, whatever its status: see `status`
  TimedOut,         // the time limit passed first
  Cancelled,        // the request's CancelToken fired, or the client was closed
  TransportFailed,  // no connection: refused, name not found, TLS failure, invalid address
  TooLarge,         // the body exceeded `maxBodyBytes`
};

const char *toString(HttpOutcome outcome);

struct [[nodiscard]] HttpResponse {
  HttpOutcome outcome = HttpOutcome::TransportFailed;
  int status = 0;  // HTTP status when `outcome` is Answered (or when headers came before a failure)
  HttpHeaders headers;
  Bytes body;
  // What went wrong, in libsoup's/GLib's words, for outcomes other than Answered.
  std::string error;

  bool answered() const { return outcome == HttpOutcome::Answered; }
  std::string bodyText() const { return std::string(body.begin(), body.end()); }
  std::optional<std::string> header(std::string_view name) const {
    return findHeader(headers, name);
  }
};

class HttpClient {
 public:
  explicit HttpClient(quvo::async::Timers &timers = quvo::async::systemTimers());
  ~HttpClient();
  HttpClient(const HttpClient &) = delete;
  HttpClient &operator=(const HttpClient &) = delete;

  // One request; the answer is read to its end within `request.timeLimit`.
  quvo::async::Task<HttpResponse> request(HttpRequest request);
  // Like `request`, but `request.timeLimit` only bounds the start of the answer; the body is
  // then read to its end, in chunks, with no time limit (still cancellable).
  quvo::async::Task<HttpResponse> download(HttpRequest request);

  // Cancels every exchange in flight (they end as Cancelled) and refuses new ones.
  void close();
  bool closed() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace quvo::net
