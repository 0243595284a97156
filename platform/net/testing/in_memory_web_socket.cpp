/*
 * Both ends of a pair share one Link, which keeps the state of the two sides and a single queue of
 * events. Sending, closing and dropping only append to that queue; an idle source or
 * `deliverPending` later pumps it and calls the receiving side's handlers. The connector records
 * each `connect` as an Attempt and lets the coroutine wait on its completer. `accept` and `refuse`
 * settle it, whether called by the test, the time limit, the cancel token or the destructor, and
 * `pending` lets just the first of them through.
 */
#include "platform/net/testing/in_memory_web_socket.hpp"

#include <glib.h>

#include <array>
#include <utility>

namespace quvo::net::testing {

using quvo::async::Completer;
using quvo::async::Task;
using quvo::async::Timer;
using quvo::async::Timers;

// The wire between the two ends: a queue of events in delivery order, pumped by one idle
// source on the default main context.
struct InMemoryWebSocket::Link {
  enum class Kind { Text, Binary, CloseFrame, Dropped, Error };
  // `to` is the index (0 or 1) of the receiving end. `text` carries a message, a close reason or
  // an error text, depending on `kind`; `code` matters for close frames alone.
  struct Event {
    int to;
    Kind kind;
    std::string text;
    Bytes data;
    int code = 0;
  };
  struct End {
    Handlers handlers;
    WebSocketState state = WebSocketState::Open;
    // Keeps the ends from answering each other's close frames without end. When end 0 closes, end
    // 1 has not sent a frame yet and answers; end 0 then finds this flag set and just reports.
    bool closeSent = false;
    // False once the owning InMemoryWebSocket is destroyed; the entry itself stays, because the
    // other end may still use the Link.
    bool alive = true;
    bool reported = false;
    std::vector<std::string> sent;
  };

  std::array<End, 2> ends;
  std::deque<Event> queue;
  std::string protocol;
  bool broken = false;
  guint idleId = 0;

  ~Link() {
    if (idleId != 0) {
      g_source_remove(idleId);
    }
  }

  // Takes the owning pointer along because the idle source needs a weak one: a scheduled delivery
  // must not keep a Link alive whose ends are both gone. One source serves several events, since
  // `pump` empties the queue.
  void push(Event event, const std::shared_ptr<Link> &self) {
    queue.push_back(std::move(event));
    if (idleId == 0) {
      auto *weak = new std::weak_ptr<Link>(self);
      idleId = g_idle_add_full(
          G_PRIORITY_DEFAULT,
          +[](gpointer p) -> gboolean {
            if (auto link = static_cast<std::weak_ptr<Link> *>(p)->lock()) {
              // Cleared before pumping, so the destructor does not remove a source that is already
              // running and a `push` from a handler can schedule a fresh one.
              link->idleId = 0;
              link->pump(link);
            }
            return G_SOURCE_REMOVE;
          },
          weak, +[](gpointer p) { delete static_cast<std::weak_ptr<Link> *>(p); });
    }
  }

  void sendCloseFrame(int from, int code, std::string reason, const std::shared_ptr<Link> &self) {
    End &end = ends[from];
    end.closeSent = true;
    if (end.state == WebSocketState::Open) {
      end.state = WebSocketState::Closing;
    }
    if (!broken) {
      push({1 - from, Kind::CloseFrame, std::move(reason), {}, code}, self);
    }
  }

  void report(int side, int code, const std::string &reason) {
    End &end = ends[side];
    end.state = WebSocketState::Closed;
    if (!end.alive || end.reported) {
      return;
    }
    end.reported = true;
    // Called through a copy, since the handler may destroy its end or replace the handlers, which
    // would otherwise destroy the function while it runs.
    if (auto fn = end.handlers.onClosed) {
      fn(code, reason);
    }
  }

  // Delivers queued events one at a time; a handler may queue more, or destroy its end.
  void pump(const std::shared_ptr<Link> &self) {
    while (!queue.empty()) {
      // Taken out of the queue before a handler runs, so a handler that calls `deliverPending`
      // continues with the next event instead of meeting this one again.
      Event event = std::move(queue.front());
      queue.pop_front();
      End &end = ends[event.to];
      switch (event.kind) {
        case Kind::Text:
        case Kind::Binary:
          // An end in Closing still receives messages: the peer may have sent them before it saw
          // the close frame.
          if (!end.alive || end.state == WebSocketState::Closed) {
            break;
          }
          if (event.kind == Kind::Text) {
            if (auto fn = end.handlers.onText) {
              fn(std::move(event.text));
            }
          } else if (auto fn = end.handlers.onBinary) {
            fn(std::move(event.data));
          }
          break;
        case Kind::CloseFrame:
          if (end.state == WebSocketState::Closed) {
            break;
          }
          // Answer a close frame with the same code and reason, as the protocol asks.
          if (!end.closeSent) {
            sendCloseFrame(event.to, event.code, event.text, self);
          }
          // The answer is queued first. By the time the handler runs the state is Closed, so
          // destroying the end there sends no second frame.
          report(event.to, event.code, event.text);
          break;
        case Kind::Dropped:
          // A close that got through before the break keeps its own code. If end 0 closes with
          // 1000 and the pair is dropped before delivery, end 1 reports 1000 but its answer is not
          // queued, so end 0 reports 1006.
          if (end.state != WebSocketState::Closed) {
            report(event.to, kCloseAbnormal, "");
          }
          break;
        case Kind::Error:
          if (end.alive && end.state != WebSocketState::Closed) {
            if (auto fn = end.handlers.onError) {
              fn(std::move(event.text));
            }
          }
          break;
      }
    }
  }
};

InMemoryWebSocketPair makeInMemoryWebSocketPair(std::string protocol) {
  auto link = std::make_shared<InMemoryWebSocket::Link>();
  link->protocol = std::move(protocol);
  return {std::make_unique<InMemoryWebSocket>(link, 0),
          std::make_unique<InMemoryWebSocket>(link, 1)};
}

InMemoryWebSocket::InMemoryWebSocket(std::shared_ptr<Link> link, int side)
    : link_(std::move(link)), side_(side) {}

// The handlers go first, so the owner hears nothing more. An end already in Closing sends no
// second frame; the peer's answer then merely marks it Closed.
InMemoryWebSocket::~InMemoryWebSocket() {
  auto &end = link_->ends[side_];
  end.alive = false;
  end.handlers = {};
  if (end.state == WebSocketState::Open) {
    link_->sendCloseFrame(side_, kCloseGoingAway, "", link_);
  }
}

void InMemoryWebSocket::setHandlers(Handlers handlers) {
  link_->ends[side_].handlers = std::move(handlers);
}

// True means accepted, not delivered: between `drop` and the delivery of its event the state can
// still be Open, so the text is recorded in `sent` but goes nowhere.
bool InMemoryWebSocket::sendText(std::string text) {
  auto &end = link_->ends[side_];
  if (end.state != WebSocketState::Open) {
    return false;
  }
  end.sent.push_back(text);
  if (!link_->broken) {
    link_->push({1 - side_, Link::Kind::Text, std::move(text), {}, 0}, link_);
  }
  return true;
}

bool InMemoryWebSocket::sendBinary(Bytes data) {
  if (link_->ends[side_].state != WebSocketState::Open) {
    return false;
  }
  if (!link_->broken) {
    link_->push({1 - side_, Link::Kind::Binary, {}, std::move(data), 0}, link_);
  }
  return true;
}

void InMemoryWebSocket::close(int code, std::string reason) {
  if (link_->ends[side_].state != WebSocketState::Open) {
    return;
  }
  link_->sendCloseFrame(side_, sendableCloseCode(code), sendableCloseReason(std::move(reason)),
                        link_);
}

WebSocketState InMemoryWebSocket::state() const { return link_->ends[side_].state; }

std::string InMemoryWebSocket::protocol() const { return link_->protocol; }

// The Dropped events join the end of the queue, behind everything already sent, so both directions
// are drained before the break is reported.
void InMemoryWebSocket::drop() {
  if (link_->broken) {
    return;
  }
  link_->broken = true;
  for (int side = 0; side < 2; ++side) {
    link_->push({side, Link::Kind::Dropped, {}, {}, 0}, link_);
  }
}

void InMemoryWebSocket::injectError(std::string message) {
  link_->push({side_, Link::Kind::Error, std::move(message), {}, 0}, link_);
}

const std::vector<std::string> &InMemoryWebSocket::sentTexts() const {
  return link_->ends[side_].sent;
}

void InMemoryWebSocket::deliverPending() {
  auto link = link_;  // an end destroyed by a handler must not take the link with it
  if (link->idleId != 0) {
    g_source_remove(link->idleId);
    link->idleId = 0;
  }
  link->pump(link);
}

// ---- FakeWebSocketConnector ----

struct FakeWebSocketConnector::Attempt {
  WebSocketConnectRequest request;
  std::unique_ptr<InMemoryWebSocket> server;
  Completer<WebSocketConnectResult> result;
  Timer limit;
  std::uint64_t cancelId = 0;
  bool pending = false;
};

namespace {
WebSocketConnectResult failure(WebSocketConnectOutcome outcome, int status, std::string error) {
  WebSocketConnectResult r;
  r.outcome = outcome;
  r.httpStatus = status;
  r.error = std::move(error);
  return r;
}
}  // namespace

FakeWebSocketConnector::FakeWebSocketConnector(Timers &timers) : timers_(timers) {}

// Attempts still held end as Cancelled, which also releases the timer and token callbacks that
// point at this object.
FakeWebSocketConnector::~FakeWebSocketConnector() {
  for (std::size_t i = 0; i < attempts_.size(); ++i) {
    (void)refuse(i, WebSocketConnectOutcome::Cancelled);
  }
}

Task<WebSocketConnectResult> FakeWebSocketConnector::connect(WebSocketConnectRequest request) {
  auto attempt = std::make_shared<Attempt>();
  attempt->request = request;
  const std::size_t index = attempts_.size();
  attempts_.push_back(attempt);

  // A scripted failure comes before the token check and the mode, so even a cancelled or held
  // attempt uses it up. Its `pending` stays false, and `accept` on it returns false.
  if (!failures_.empty()) {
    auto [outcome, status] = failures_.front();
    failures_.pop_front();
    co_return failure(outcome, status, toString(outcome));
  }
  if (request.cancel && request.cancel->cancelled()) {
    co_return failure(WebSocketConnectOutcome::Cancelled, 0, "cancelled");
  }
  if (mode_ == Mode::AcceptAtOnce) {
    // Must be set before `accept`, which otherwise returns false and leaves the await below
    // without a result.
    attempt->pending = true;
    (void)accept(index);
    co_return co_await attempt->result;
  }

  attempt->pending = true;
  attempt->limit = timers_.after(request.openTimeLimit, [this, index] {
    (void)refuse(index, WebSocketConnectOutcome::TimedOut);
  });
  if (request.cancel) {
    attempt->cancelId = request.cancel->onCancel(
        [this, index] { (void)refuse(index, WebSocketConnectOutcome::Cancelled); });
  }
  co_return co_await attempt->result;
}

void FakeWebSocketConnector::setMode(Mode mode) { mode_ = mode; }

void FakeWebSocketConnector::failNext(WebSocketConnectOutcome outcome, int httpStatus) {
  failures_.emplace_back(outcome, httpStatus);
}

std::size_t FakeWebSocketConnector::attempts() const { return attempts_.size(); }

// Throws std::out_of_range for an attempt not made yet, as do the other lookups by index.
const WebSocketConnectRequest &FakeWebSocketConnector::request(std::size_t attempt) const {
  return attempts_.at(attempt)->request;
}

InMemoryWebSocket *FakeWebSocketConnector::server(std::size_t attempt) const {
  return attempts_.at(attempt)->server.get();
}

InMemoryWebSocket *FakeWebSocketConnector::lastServer() const {
  return attempts_.empty() ? nullptr : attempts_.back()->server.get();
}

bool FakeWebSocketConnector::pending(std::size_t attempt) const {
  return attempts_.at(attempt)->pending;
}

bool FakeWebSocketConnector::accept(std::size_t index) {
  auto attempt = attempts_.at(index);
  if (!attempt->pending) {
    return false;
  }
  attempt->pending = false;
  attempt->limit.cancel();
  if (attempt->request.cancel && attempt->cancelId != 0) {
    attempt->request.cancel->forget(attempt->cancelId);
  }
  std::string protocol = attempt->request.protocols.empty() ? "" : attempt->request.protocols[0];
  auto pair = makeInMemoryWebSocketPair(std::move(protocol));
  // Stored before completing, so the code that resumes with the client end can already ask for
  // `server(index)`.
  attempt->server = std::move(pair.server);
  WebSocketConnectResult result;
  result.outcome = WebSocketConnectOutcome::Open;
  result.socket = std::move(pair.client);
  attempt->result.complete(std::move(result));
  return true;
}

// Returns false on settled attempts, so a time limit, a cancellation and the test may all call it
// for one attempt and the first outcome stands.
bool FakeWebSocketConnector::refuse(std::size_t index, WebSocketConnectOutcome outcome,
                                    int httpStatus) {
  auto attempt = attempts_.at(index);
  if (!attempt->pending) {
    return false;
  }
  attempt->pending = false;
  attempt->limit.cancel();
  if (attempt->request.cancel && attempt->cancelId != 0) {
    attempt->request.cancel->forget(attempt->cancelId);
  }
  attempt->result.complete(failure(outcome, httpStatus, toString(outcome)));
  return true;
}

}  // namespace quvo::net::testing
