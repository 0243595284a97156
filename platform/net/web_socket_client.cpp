/*
 * An opening runs as a coroutine: it checks the request, starts libsoup's asynchronous connect
 * under a time limit and a cancel token, then turns the answer into a result with either a live
 * socket or a failure outcome. A successful connection is wrapped in an object that translates
 * libsoup signals into the owner's handlers and asks libsoup for the state instead of keeping its
 * own. Openings share one session and one list of running operations, which closing the client
 * cancels. An opened socket holds no link back to the client, so it can outlive it.
 */
#include "platform/net/web_socket_client.hpp"

#include "platform/net/bounded_operation.hpp"

#include <libsoup/soup.h>

#include <list>

#include "platform/net/async_ready.hpp"
#include "platform/net/gobject_ptr.hpp"

namespace quvo::net {

using quvo::async::Task;
using quvo::async::Timer;
using quvo::async::Timers;

namespace {

// An open libsoup WebSocket seen through `WebSocket`.
//
// Messages and errors reach the owner straight from libsoup's signals; the close report is
// posted to the loop, so it never runs inside a call the owner is making and always after
// the last message. The owner's handlers live in a shared block that the posted report
// checks: once the socket object is gone, nothing reaches the owner.
class SoupWebSocket final : public WebSocket {
 public:
  // Takes over the caller's reference to the connection. The signals carry `this` as their data,
  // so the object must stay at one address and the destructor must disconnect them before the
  // memory goes.
  explicit SoupWebSocket(GObjectPtr<SoupWebsocketConnection> connection)
      : connection_(std::move(connection)), shared_(std::make_shared<Shared>()) {
    auto *c = connection_.get();
    messageId_ = g_signal_connect(c, "message", G_CALLBACK(&SoupWebSocket::onMessage), this);
    errorId_ = g_signal_connect(c, "error", G_CALLBACK(&SoupWebSocket::onError), this);
    closedId_ = g_signal_connect(c, "closed", G_CALLBACK(&SoupWebSocket::onClosed), this);
  }

  // Marks the shared block first, so a close report already waiting in the loop finds `gone` set
  // and drops out. After `release()` the connection reference is managed by hand: it is dropped
  // here when the connection is already closed, otherwise by the "closed" handler connected below.
  ~SoupWebSocket() override {
    shared_->gone = true;
    SoupWebsocketConnection *c = connection_.release();
    g_signal_handler_disconnect(c, messageId_);
    g_signal_handler_disconnect(c, errorId_);
    g_signal_handler_disconnect(c, closedId_);
    const auto state = soup_websocket_connection_get_state(c);
    if (state == SOUP_WEBSOCKET_STATE_CLOSED) {
      g_object_unref(c);
      return;
    }
    // Let the closing handshake finish on its own: dropping the last reference now would cut
    // the connection without a close frame. libsoup bounds the handshake with its own
    // time-out, after which "closed" fires and the last reference goes.
    g_signal_connect(c, "closed", G_CALLBACK(+[](SoupWebsocketConnection *self, gpointer) {
                       g_object_unref(self);
                     }),
                     nullptr);
    // A connection already in the closing state has its handshake under way and just waits for
    // "closed". The handler above is connected before this call, so the signal that drops the
    // reference cannot be missed.
    if (state == SOUP_WEBSOCKET_STATE_OPEN) {
      soup_websocket_connection_close(c, kCloseGoingAway, nullptr);
    }
  }

  void setHandlers(Handlers handlers) override { shared_->handlers = std::move(handlers); }

  bool sendText(std::string text) override {
    if (soup_websocket_connection_get_state(connection_.get()) != SOUP_WEBSOCKET_STATE_OPEN) {
      return false;
    }
    // libsoup sends text up to the first NUL and refuses invalid UTF-8; neither would be
    // what the caller meant to send.
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
      g_warning("refused to send a text message that is not valid UTF-8 (%zu bytes)",
                text.size());
      return false;
    }
    soup_websocket_connection_send_text(connection_.get(), text.c_str());
    return true;
  }

  void close(int code, std::string reason) override {
    if (soup_websocket_connection_get_state(connection_.get()) != SOUP_WEBSOCKET_STATE_OPEN) {
      return;
    }
    const std::string sendable = sendableCloseReason(std::move(reason));
    // `sendableCloseCode` returns a value from 1000 to 4999, so the cast to 16 bits loses nothing.
    // For example, `close(1006, "")` sends code 1000 and no reason.
    soup_websocket_connection_close(connection_.get(),
                                    static_cast<gushort>(sendableCloseCode(code)),
                                    sendable.empty() ? nullptr : sendable.c_str());
  }

  WebSocketState state() const override {
    switch (soup_websocket_connection_get_state(connection_.get())) {
      case SOUP_WEBSOCKET_STATE_OPEN:
        return WebSocketState::Open;
      case SOUP_WEBSOCKET_STATE_CLOSING:
        return WebSocketState::Closing;
      case SOUP_WEBSOCKET_STATE_CLOSED:
        return WebSocketState::Closed;
    }
    return WebSocketState::Closed;
  }

  std::string protocol() const override {
    const char *p = soup_websocket_connection_get_protocol(connection_.get());
    return p ? p : "";
  }

 private:
  // State that a posted close report may still need to look at after the socket object has been
  // destroyed. `reported` keeps `onClosed` to a single call.
  struct Shared {
    Handlers handlers;
    bool gone = false;
    bool reported = false;
  };
  // Holds the shared block weakly, so a waiting report does not keep the owner's handlers, and
  // whatever they captured, alive after the socket is gone.
  struct ClosedReport {
    std::weak_ptr<Shared> shared;
    int code;
    std::string reason;
  };

  static void onMessage(SoupWebsocketConnection *, gint type, GBytes *message, gpointer data) {
    auto *self = static_cast<SoupWebSocket *>(data);
    gsize size = 0;
    const auto *bytes = static_cast<const char *>(g_bytes_get_data(message, &size));
    // Copies: the handler may replace the handlers or destroy this socket while it runs.
    if (type == SOUP_WEBSOCKET_DATA_TEXT) {
      // `self` may be dangling once `fn` returns, so nothing below the call may touch it. A text
      // message that arrives while `onText` is unset is dropped.
      if (auto fn = self->shared_->handlers.onText) {
        fn(std::string(bytes, size));
      }
    } else if (auto fn = self->shared_->handlers.onBinary) {
      fn(Bytes(bytes, bytes + size));
    }
  }

  static void onError(SoupWebsocketConnection *, GError *error, gpointer data) {
    auto *self = static_cast<SoupWebSocket *>(data);
    g_debug("WebSocket error: %s", error->message);
    // A protocol failure on our side (a message over the size limit, bad data) makes libsoup
    // send a close frame with the code carried in the error and cut the connection without
    // waiting for an answer; that code, not "abnormal", is what ended the socket.
    if (error->domain == SOUP_WEBSOCKET_ERROR && error->code >= 1000 && error->code < 5000) {
      self->ownCloseCode_ = error->code;
    }
    if (auto fn = self->shared_->handlers.onError) {
      fn(error->message);
    }
  }

  // Works out the final code now but delivers it from a later turn of the loop. Until then
  // `state()` can already say Closed while `onClosed` has yet to run.
  static void onClosed(SoupWebsocketConnection *connection, gpointer data) {
    auto *self = static_cast<SoupWebSocket *>(data);
    int code = soup_websocket_connection_get_close_code(connection);
    const char *reason = soup_websocket_connection_get_close_data(connection);
    // No close frame came: the connection broke off.
    if (code == 0) {
      code = self->ownCloseCode_ != 0 ? self->ownCloseCode_ : kCloseAbnormal;
      reason = nullptr;
    }
    g_debug("WebSocket closed: %d", code);
    // The reason text belongs to the connection, which may be gone when the report runs, so it is
    // copied into the report.
    auto *report = new ClosedReport{self->shared_, code, reason ? reason : ""};
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer p) -> gboolean {
          auto *r = static_cast<ClosedReport *>(p);
          auto shared = r->shared.lock();
          if (!shared || shared->gone || shared->reported) {
            return G_SOURCE_REMOVE;
          }
          shared->reported = true;
          // The handler is looked up at delivery, so one set after the connection closed but
          // before this turn still gets the report. The local `shared` keeps the block alive if
          // the handler destroys the socket.
          if (auto fn = shared->handlers.onClosed) {
            fn(r->code, r->reason);
          }
          return G_SOURCE_REMOVE;
        },
        report, +[](gpointer p) { delete static_cast<ClosedReport *>(p); });
  }

  GObjectPtr<SoupWebsocketConnection> connection_;
  std::shared_ptr<Shared> shared_;
  gulong messageId_ = 0;
  gulong errorId_ = 0;
  gulong closedId_ = 0;
  // Close code taken from a libsoup error, 0 while there has been none.
  int ownCloseCode_ = 0;
};

WebSocketConnectResult failedOpen(WebSocketConnectOutcome outcome, std::string error,
                                  int status = 0) {
  WebSocketConnectResult r;
  r.outcome = outcome;
  r.error = std::move(error);
  r.httpStatus = status;
  return r;
}

}  // namespace

struct WebSocketClient::Impl {
  explicit Impl(Timers &t) : timers(t) {
    // A value of 0 turns off libsoup's own socket time-out, leaving the limit on an opening to the
    // request's `openTimeLimit`.
    session.reset(soup_session_new_with_options("timeout", 0u, nullptr));
  }
  Timers &timers;
  GObjectPtr<SoupSession> session;
  bool closed = false;
  BoundedOperation::List inFlight;

  static Task<WebSocketConnectResult> run(std::shared_ptr<Impl> self,
                                          WebSocketConnectRequest request);
};

// Static, with the Impl passed as a shared pointer: the coroutine frame then owns a reference, so
// the session and the `inFlight` list stay valid even if the client is destroyed while an opening
// is suspended.
Task<WebSocketConnectResult> WebSocketClient::Impl::run(std::shared_ptr<Impl> self,
                                                        WebSocketConnectRequest request) {
  if (self->closed) {
    co_return failedOpen(WebSocketConnectOutcome::Cancelled, "client closed");
  }
  if (request.cancel && request.cancel->cancelled()) {
    co_return failedOpen(WebSocketConnectOutcome::Cancelled, "cancelled");
  }
  // One bad header fails the whole opening before anything is sent, instead of being left out
  // silently.
  for (const auto &h : request.headers) {
    if (!isSendableHeader(h)) {
      co_return failedOpen(WebSocketConnectOutcome::TransportFailed,
                           "invalid header \"" + h.name + "\"");
    }
  }
  GObjectPtr<SoupMessage> message(soup_message_new("GET", request.url.c_str()));
  if (!message) {
    co_return failedOpen(WebSocketConnectOutcome::TransportFailed, "invalid address");
  }
  SoupMessageHeaders *outgoing = soup_message_get_request_headers(message.get());
  for (const auto &h : request.headers) {
    soup_message_headers_append(outgoing, h.name.c_str(), h.value.c_str());
  }
  // libsoup expects a null-terminated array of C strings. The pointers refer into
  // `request.protocols`, which lives in the coroutine frame and must not change while the array is
  // in use.
  std::vector<char *> protocols;
  for (auto &p : request.protocols) {
    protocols.push_back(p.data());
  }
  protocols.push_back(nullptr);

  // Must exist before the connect call, which takes its cancellable. Being tied to `inFlight` is
  // what lets `close()` reach this opening.
  BoundedOperation opening(self->inFlight, self->timers, request.openTimeLimit, request.cancel);

  AsyncReady ready;
  soup_session_websocket_connect_async(
      self->session.get(), message.get(),
      request.origin.empty() ? nullptr : request.origin.c_str(),
      request.protocols.empty() ? nullptr : protocols.data(), G_PRIORITY_DEFAULT,
      opening.cancellable(), AsyncReady::callback(), ready.userData());
  GError *rawError = nullptr;
  GObjectPtr<SoupWebsocketConnection> connection(soup_session_websocket_connect_finish(
      self->session.get(), (co_await ready).get(), &rawError));
  GErrorPtr error(rawError);


  GUri *uri = soup_message_get_uri(message.get());
  const std::string where = uri && g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
  // Success is tested before the time limit and the cancel token, so a connection that completed
  // just as one of them fired is still handed over and not lost.
  if (connection) {
    soup_websocket_connection_set_max_incoming_payload_size(connection.get(),
                                                            request.maxIncomingPayloadBytes);
    const auto keepAliveMs = request.keepAliveInterval.count();
    // libsoup takes whole seconds, so the interval is rounded up: 1500 ms gives 2499 / 1000 = 2 s,
    // and 1 ms gives 1 s where plain division would give 0 and turn pings off.
    soup_websocket_connection_set_keepalive_interval(
        connection.get(), keepAliveMs <= 0 ? 0u : static_cast<guint>((keepAliveMs + 999) / 1000));
    g_debug("WebSocket to %s open", where.c_str());
    WebSocketConnectResult result;
    result.outcome = WebSocketConnectOutcome::Open;
    result.socket = std::make_unique<SoupWebSocket>(std::move(connection));
    co_return result;
  }

  WebSocketConnectResult result;
  // The time limit is asked about first, because an opening it ended through the cancellable would
  // otherwise look like an ordinary cancellation.
  if (opening.timedOut()) {
    result = failedOpen(WebSocketConnectOutcome::TimedOut, "time limit reached");
  } else if (opening.cancelled() || g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    result = failedOpen(WebSocketConnectOutcome::Cancelled, "cancelled");
  } else {
    const int status = static_cast<int>(soup_message_get_status(message.get()));
    const std::string text = error ? error->message : "unknown failure";
    // The status stays 0 when no answer came, which makes it a transport failure. A 403 becomes
    // UpgradeRefused with `httpStatus` 403, while a 101 whose handshake then failed counts as a
    // transport failure.
    if (status >= 100 && status != SOUP_STATUS_SWITCHING_PROTOCOLS) {
      result = failedOpen(WebSocketConnectOutcome::UpgradeRefused, text, status);
    } else {
      result = failedOpen(WebSocketConnectOutcome::TransportFailed, text, status);
    }
  }
  g_debug("WebSocket to %s: %s (%s)", where.c_str(), toString(result.outcome),
          result.error.c_str());
  co_return result;
}

// `timers` is kept by reference and must outlive the client and the openings still running, since
// those keep the Impl alive.
WebSocketClient::WebSocketClient(Timers &timers) : impl_(std::make_shared<Impl>(timers)) {}

WebSocketClient::~WebSocketClient() { close(); }

Task<WebSocketConnectResult> WebSocketClient::connect(WebSocketConnectRequest request) {
  return Impl::run(impl_, std::move(request));
}

void WebSocketClient::close() {
  if (impl_->closed) {
    return;
  }
  // Set before cancelling, so a caller that reacts to its cancelled opening by connecting again is
  // refused.
  impl_->closed = true;
  impl_->inFlight.cancelAll();
}

}  // namespace quvo::net
