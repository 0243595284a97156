/*
 * Runs HTTP exchanges as coroutines on one libsoup session. request() and download() both enter
 * Impl::run, which checks the request, sends it, reads the body in chunks and reports failures as
 * an outcome in the response. A BoundedOperation joins the time limit, the cancel token and
 * close() in one GCancellable, and classify() asks it afterwards which of them ended the exchange.
 * Running exchanges share ownership of Impl, so the session and the in-flight list outlive the
 * client object while they are needed.
 */
#include "platform/net/http_client.hpp"

#include "platform/net/bounded_operation.hpp"

#include <libsoup/soup.h>

#include <algorithm>
#include <cctype>
#include <list>

#include "platform/net/async_ready.hpp"
#include "platform/net/gobject_ptr.hpp"

namespace quvo::net {

using quvo::async::CancelToken;
using quvo::async::Millis;
using quvo::async::Task;
using quvo::async::Timer;
using quvo::async::Timers;

namespace {

constexpr gsize kChunkBytes = 64 * 1024;
// A declared length is only a promise: reserve no more than this before bytes arrive.
constexpr std::size_t kReserveAtMost = 8 * 1024 * 1024;

// The sizes must be compared first, because std::equal reads as many characters from b as a has.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // std::tolower is undefined for negative values, which a plain char can hold, hence the
           // casts.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

// A name must be non-empty and use only bytes 0x21 to 0x7e without a colon, so "X-Id" passes and
// "X Id" does not. A value may be empty, but a line break would end the header line early and a
// NUL would cut it short at c_str().
bool isSendableHeader(const HttpHeader &header) {
  if (header.name.empty()) {
    return false;
  }
  for (unsigned char c : header.name) {
    if (c <= 0x20 || c == ':' || c >= 0x7f) {
      return false;
    }
  }
  return header.value.find_first_of("\r\n", 0) == std::string::npos &&
         header.value.find('\0') == std::string::npos;
}

namespace {

// Copies the strings, which belong to the message. A header sent several times stays as several
// entries.
HttpHeaders collectHeaders(SoupMessageHeaders *headers) {
  HttpHeaders out;
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, headers);
  const char *name = nullptr;
  const char *value = nullptr;
  while (soup_message_headers_iter_next(&iter, &name, &value)) {
    out.push_back({name, value});
  }
  return out;
}

// Host and path only: a query may carry tokens, and it is not needed to follow a log.
std::string describe(SoupMessage *message) {
  GUri *uri = soup_message_get_uri(message);
  std::string text = soup_message_get_method(message);
  text += ' ';
  if (uri) {
    const char *host = g_uri_get_host(uri);
    text += host ? host : "";
    // GLib gives -1 when it knows no port, and then none is added.
    if (g_uri_get_port(uri) > 0) {
      text += ':' + std::to_string(g_uri_get_port(uri));
    }
    text += g_uri_get_path(uri);
  }
  return text;
}

}  // namespace

// Returns the first match only, so repeated headers need a walk over the list. An empty value is
// still a value, distinct from nullopt.
std::optional<std::string> findHeader(const HttpHeaders &headers, std::string_view name) {
  for (const auto &h : headers) {
    if (equalsIgnoringCase(h.name, name)) {
      return h.value;
    }
  }
  return std::nullopt;
}

// The text is copied byte for byte. Empty text still sets a body, one of zero bytes, which is not
// the same as having no body.
void HttpRequest::setBody(std::string_view text, std::string type) {
  body = Bytes(text.begin(), text.end());
  contentType = std::move(type);
}

const char *toString(HttpOutcome outcome) {
  switch (outcome) {
    case HttpOutcome::Answered:
      return "answered";
    case HttpOutcome::TimedOut:
      return "timed out";
    case HttpOutcome::Cancelled:
      return "cancelled";
    case HttpOutcome::TransportFailed:
      return "transport failed";
    case HttpOutcome::TooLarge:
      return "too large";
  }
  return "unknown";
}

// State shared by the client and its running exchanges. The timers are held by reference, so they
// must outlive the last exchange and not just the client.
struct HttpClient::Impl {
  explicit Impl(Timers &t) : timers(t) {
    // Our own timers bound every exchange; libsoup's idle timeout would otherwise cut a
    // download whose server needs longer than a minute to start answering.
    session.reset(soup_session_new_with_options("timeout", 0u, nullptr));
  }
  Timers &timers;
  GObjectPtr<SoupSession> session;
  bool closed = false;
  BoundedOperation::List inFlight;

  static Task<HttpResponse> run(std::shared_ptr<Impl> self, HttpRequest request,
                                bool limitCoversBody);
};

namespace {

HttpResponse failed(HttpOutcome outcome, std::string error) {
  HttpResponse r;
  r.outcome = outcome;
  r.error = std::move(error);
  return r;
}

// The outcome of an exchange that ended with `error`.
void classify(HttpResponse &response, const BoundedOperation &exchange, const GError *error) {
  // The time limit and a cancellation both reach GLib as the same cancelled error, so the
  // exchange's own flags are asked before the error code. The first cause to arrive sets its flag
  // and later ones are ignored.
  if (exchange.timedOut()) {
    response.outcome = HttpOutcome::TimedOut;
    response.error = "time limit reached";
  } else if (exchange.cancelled() || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    response.outcome = HttpOutcome::Cancelled;
    response.error = "cancelled";
  } else {
    response.outcome = HttpOutcome::TransportFailed;
    response.error = error ? error->message : "unknown failure";
  }
}

}  // namespace

// self is taken by value so that the coroutine keeps Impl alive across each co_await, even when
// the HttpClient is destroyed meanwhile.
Task<HttpResponse> HttpClient::Impl::run(std::shared_ptr<Impl> self, HttpRequest request,
                                         bool limitCoversBody) {
  if (self->closed) {
    co_return failed(HttpOutcome::Cancelled, "client closed");
  }
  if (request.cancel && request.cancel->cancelled()) {
    co_return failed(HttpOutcome::Cancelled, "cancelled");
  }
  for (const auto &h : request.headers) {
    if (!isSendableHeader(h)) {
      co_return failed(HttpOutcome::TransportFailed, "invalid header \"" + h.name + "\"");
    }
  }
  // libsoup returns null for an address it cannot parse.
  GObjectPtr<SoupMessage> message(soup_message_new(request.method.c_str(), request.url.c_str()));
  if (!message) {
    co_return failed(HttpOutcome::TransportFailed, "invalid address");
  }
  // Redirects are handed back as answers, not followed: following one would carry the
  // caller's "Authorization" and workspace headers to wherever the answer points.
  soup_message_add_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);
  SoupMessageHeaders *outgoing = soup_message_get_request_headers(message.get());
  for (const auto &h : request.headers) {
    soup_message_headers_append(outgoing, h.name.c_str(), h.value.c_str());
  }
  if (request.body) {
    // g_bytes_new copies the body and the message takes its own reference, so this holder can
    // release its own at the end of the block.
    GBytesPtr bytes(g_bytes_new(request.body->data(), request.body->size()));
    soup_message_set_request_body_from_bytes(
        message.get(), request.contentType.empty() ? nullptr : request.contentType.c_str(),
        bytes.get());
  }

  // The clock starts here, after the early returns, so refused requests take no timer and no place
  // in the list. Being a local, the operation leaves the list whenever the coroutine ends.
  BoundedOperation exchange(self->inFlight, self->timers, request.timeLimit, request.cancel);

  HttpResponse response;
  const std::string what = describe(message.get());
  GCancellable *cancellable = exchange.cancellable();
  GError *rawError = nullptr;

  AsyncReady sent;
  soup_session_send_async(self->session.get(), message.get(), G_PRIORITY_DEFAULT, cancellable,
                          AsyncReady::callback(), sent.userData());
  // A cancelled send still calls back, so the coroutine resumes and gets null with an error. An
  // HTTP status such as 404 does give a stream and counts as answered.
  GObjectPtr<GInputStream> stream(
      soup_session_send_finish(self->session.get(), (co_await sent).get(), &rawError));
  GErrorPtr error(rawError);

  if (stream) {
    response.status = static_cast<int>(soup_message_get_status(message.get()));
    SoupMessageHeaders *incoming = soup_message_get_response_headers(message.get());
    response.headers = collectHeaders(incoming);
    // For a download the limit covers only the wait for the headers. After that the token or
    // close() can still stop the body.
    if (!limitCoversBody) {
      exchange.stopTimer();
    }
    // Stays empty for chunked answers and others without a Content-Length, which only the check in
    // the loop can bound.
    std::optional<std::size_t> declared;
    if (soup_message_headers_get_encoding(incoming) == SOUP_ENCODING_CONTENT_LENGTH) {
      declared = static_cast<std::size_t>(soup_message_headers_get_content_length(incoming));
    }
    if (request.maxBodyBytes && declared && *declared > *request.maxBodyBytes) {
      response.outcome = HttpOutcome::TooLarge;
      response.error = "answer of " + std::to_string(*declared) + " bytes refused";
    } else {
      if (declared && (!request.maxBodyBytes || *declared <= *request.maxBodyBytes)) {
        // With 20 MiB declared, 8 MiB are reserved and the vector grows from there as data
        // arrives.
        response.body.reserve(std::min<std::size_t>(*declared, kReserveAtMost));
      }
      // Holds unless a failed read or the size check in the loop overwrites it.
      response.outcome = HttpOutcome::Answered;
      for (;;) {
        AsyncReady read;
        g_input_stream_read_bytes_async(stream.get(), kChunkBytes, G_PRIORITY_DEFAULT,
                                        cancellable, AsyncReady::callback(), read.userData());
        // GLib needs a null error location for each call, and the previous error already belongs
        // to the holder.
        rawError = nullptr;
        GBytesPtr chunk(
            g_input_stream_read_bytes_finish(stream.get(), (co_await read).get(), &rawError));
        error.reset(rawError);
        // A null chunk is a failure, while an empty chunk further down is the normal end of the
        // stream.
        if (!chunk) {
          classify(response, exchange, error.get());
          break;
        }
        gsize size = 0;
        const auto *data = static_cast<const std::uint8_t *>(g_bytes_get_data(chunk.get(), &size));
        if (size == 0) {
          break;
        }
        // Checked before appending, so the body never exceeds the maximum. With a maximum of
        // 100000, a first chunk of 65536 is kept and a second one of that size would make 131072,
        // so the answer is refused.
        if (request.maxBodyBytes && response.body.size() + size > *request.maxBodyBytes) {
          response.outcome = HttpOutcome::TooLarge;
          response.error = "answer larger than " + std::to_string(*request.maxBodyBytes) +
                           " bytes refused";
          break;
        }
        response.body.insert(response.body.end(), data, data + size);
      }
    }
    if (response.outcome != HttpOutcome::Answered) {
      // Leave the connection: the rest of this body is not wanted.
      g_cancellable_cancel(cancellable);
      response.body.clear();
    }
  } else {
    classify(response, exchange, error.get());
  }

  if (response.answered()) {
    g_debug("%s: %d, %zu bytes", what.c_str(), response.status, response.body.size());
  } else {
    g_debug("%s: %s (%s)", what.c_str(), toString(response.outcome), response.error.c_str());
  }
  co_return response;
}

HttpClient::HttpClient(Timers &timers) : impl_(std::make_shared<Impl>(timers)) {}

// Exchanges still in flight are cancelled rather than abandoned, so their callers still get a
// response.
HttpClient::~HttpClient() { close(); }

Task<HttpResponse> HttpClient::request(HttpRequest request) {
  return impl_->run(impl_, std::move(request), true);
}

Task<HttpResponse> HttpClient::download(HttpRequest request) {
  return impl_->run(impl_, std::move(request), false);
}

void HttpClient::close() {
  if (impl_->closed) {
    return;
  }
  // Set before cancelling, because a caller resumed by its cancellation may send a new request at
  // once, and that one must be refused.
  impl_->closed = true;
  impl_->inFlight.cancelAll();
}

bool HttpClient::closed() const { return impl_->closed; }

}  // namespace quvo::net
