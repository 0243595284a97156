/*
 * Checks client WebSockets by running the same scenarios over a real libsoup connection and over
 * an in-memory one, then the opening handshake against a real server, then the in-memory classes'
 * own controls. A Backend hides which kind is in use: the fixture connects through it, hooks an
 * OwnerLog to the client socket, and drives the other side through a ServerEnd. Most results
 * arrive through callbacks, so tests wait with runUntil for a condition under a time limit. Where
 * something must not happen, they expect that wait to run out.
 */
#include "platform/net/web_socket.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "platform/async/ops.hpp"
#include "platform/net/testing/in_memory_web_socket.hpp"
#include "platform/net/tests/test_server.hpp"
#include "platform/net/web_socket_client.hpp"

namespace quvo::net {
namespace {

using quvo::async::CancelToken;
using quvo::async::Millis;
using quvo::async::runUntil;
using quvo::async::runUntilComplete;
using testing::FakeWebSocketConnector;
using testing::InMemoryWebSocket;
using testing::TestServer;
using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a change to the system time cannot distort the measured span.
long long msSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// What the owner of a socket sees, in order.
struct OwnerLog {
  // All kinds of event share one list, so a test can check the order between a text and the close
  // that follows it.
  std::vector<std::string> events;
  int closes = 0;
  int lastCode = 0;
  std::string lastReason;

  // The callbacks hold a plain pointer to this log, so it must stay in place for as long as the
  // socket may still call them. Tests declare the log before the socket, which makes the socket go
  // first.
  WebSocket::Handlers handlers() {
    WebSocket::Handlers h;
    h.onText = [this](std::string text) {
      // A long text is logged by size to keep the list readable: 1048576 bytes become
      // "text:1048576 bytes", while "one" becomes "text:one". The size is taken here, before the
      // text is moved into big.
      events.push_back(text.size() > 64 ? "text:" + std::to_string(text.size()) + " bytes"
                                        : "text:" + text);
      if (text.size() > 64) {
        big = std::move(text);
      }
    };
    h.onBinary = [this](Bytes data) { events.push_back("binary:" + std::to_string(data.size())); };
    h.onError = [this](std::string) { events.push_back("error"); };
    h.onClosed = [this](int code, std::string reason) {
      closes++;
      lastCode = code;
      lastReason = reason;
      // An empty reason leaves the trailing colon, as in "closed:1006:".
      events.push_back("closed:" + std::to_string(code) + ":" + reason);
    };
    return h;
  }
  // The latest text longer than 64 bytes, in full, for comparing content that the event list
  // leaves out.
  std::string big;
};

// The server side of one connection, as the scenarios drive it.
class ServerEnd {
 public:
  virtual ~ServerEnd() = default;
  virtual void sendText(const std::string &text) = 0;
  virtual void close(int code, const std::string &reason) = 0;
  virtual void drop() = 0;
  virtual std::vector<std::string> received() const = 0;
  virtual int closeCodeReceived() const = 0;  // 0 until closed
};

// Records what libsoup reports on a connection it does not own. TestServer holds the reference, so
// this object must be destroyed before the server is.
class SoupServerEnd final : public ServerEnd {
 public:
  explicit SoupServerEnd(SoupWebsocketConnection *c) : connection(c) {
    // The scenarios send a text of 1 MiB, which is above libsoup's default limit of 128 KiB for an
    // incoming message.
    soup_websocket_connection_set_max_incoming_payload_size(c, 16 * 1024 * 1024);
    g_signal_connect(c, "message",
                     G_CALLBACK(+[](SoupWebsocketConnection *, gint type, GBytes *message,
                                    gpointer self) {
                       gsize size = 0;
                       const char *data = static_cast<const char *>(g_bytes_get_data(message, &size));
                       // Binary messages are not recorded, so received() counts texts alone.
                       if (type == SOUP_WEBSOCKET_DATA_TEXT) {
                         // The bytes belong to the signal's message, so they are copied here with
                         // their explicit length.
                         static_cast<SoupServerEnd *>(self)->texts.emplace_back(data, size);
                       }
                     }),
                     this);
    g_signal_connect(c, "closed", G_CALLBACK(+[](SoupWebsocketConnection *conn, gpointer self) {
                       static_cast<SoupServerEnd *>(self)->code =
                           soup_websocket_connection_get_close_code(conn);
                       // Kept apart from the code, because a connection cut without a close frame
                       // ends with code 0.
                       static_cast<SoupServerEnd *>(self)->closed = true;
                     }),
                     this);
  }
  // The signals carry a plain pointer to this object. Without the disconnect, a connection that
  // outlives it would call into freed memory.
  ~SoupServerEnd() override { g_signal_handlers_disconnect_by_data(connection, this); }
  void sendText(const std::string &text) override {
    soup_websocket_connection_send_text(connection, text.c_str());
  }
  void close(int c, const std::string &reason) override {
    soup_websocket_connection_close(connection, static_cast<gushort>(c), reason.c_str());
  }
  void drop() override {
    // Cut the TCP connection under the WebSocket: no close frame goes out.
    g_io_stream_close(soup_websocket_connection_get_io_stream(connection), nullptr, nullptr);
  }
  std::vector<std::string> received() const override { return texts; }
  // Turns libsoup's 0 for "no close code came" into 1006, which leaves 0 free to mean "still
  // open". A close with 4001 gives 4001, a dropped connection gives 1006, and a live one gives 0.
  int closeCodeReceived() const override { return closed ? (code ? code : 1006) : 0; }

  SoupWebsocketConnection *connection;
  std::vector<std::string> texts;
  int code = 0;
  bool closed = false;
};

class FakeServerEnd final : public ServerEnd {
 public:
  // Installs its own handlers on the server half of the pair, so texts and the close code are
  // collected here the way SoupServerEnd collects them from signals.
  explicit FakeServerEnd(InMemoryWebSocket *s) : socket(s) {
    WebSocket::Handlers h;
    h.onText = [this](std::string text) { texts.push_back(std::move(text)); };
    h.onClosed = [this](int c, std::string) { code = c; };
    socket->setHandlers(std::move(h));
  }
  // The interface returns nothing, so the send result is dropped on purpose; tests judge by what
  // the client receives.
  void sendText(const std::string &text) override { (void)socket->sendText(text); }
  void close(int c, const std::string &reason) override { socket->close(c, reason); }
  void drop() override { socket->drop(); }
  std::vector<std::string> received() const override { return texts; }
  int closeCodeReceived() const override { return code; }

  InMemoryWebSocket *socket;
  std::vector<std::string> texts;
  int code = 0;
};

// Opens a client socket through a real libsoup server or through the in-memory fake, and
// gives the test the server's end of it, so every scenario runs against both.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual WebSocketConnector &connector() = 0;
  virtual std::string url() = 0;
  // The server end of the newest connection, once it exists.
  virtual ServerEnd *serverEnd() = 0;
};

class SoupBackend final : public Backend {
 public:
  SoupBackend() {
    // Runs for each accepted connection and appends its end, which makes the last element the
    // newest.
    server.handleWebSocket("/ws", [this](SoupWebsocketConnection *c) {
      ends.push_back(std::make_unique<SoupServerEnd>(c));
    });
  }
  WebSocketConnector &connector() override { return client; }
  std::string url() override { return server.wsUrl("/ws"); }
  ServerEnd *serverEnd() override { return ends.empty() ? nullptr : ends.back().get(); }

  // Members are destroyed in reverse order, so the ends disconnect their signals first, while the
  // server still holds its connection references.
  TestServer server;
  WebSocketClient client;
  std::vector<std::unique_ptr<SoupServerEnd>> ends;
};

class FakeBackend final : public Backend {
 public:
  WebSocketConnector &connector() override { return fake; }
  std::string url() override { return "ws://fake/ws"; }
  ServerEnd *serverEnd() override {
    // The end is made on the first call that finds a server socket and is then reused, so texts
    // collected so far are kept. The wait in open() makes that call, which puts the handlers in
    // place before a test sends anything.
    if (!end && fake.lastServer()) {
      end = std::make_unique<FakeServerEnd>(fake.lastServer());
    }
    return end.get();
  }
  FakeWebSocketConnector fake;
  std::unique_ptr<FakeServerEnd> end;
};

enum class Kind { Soup, Fake };

class WebSocketBehaviour : public ::testing::TestWithParam<Kind> {
 protected:
  // Tests that loop over cases also call this directly, to replace the backend with a fresh one
  // for each case.
  void SetUp() override {
    if (GetParam() == Kind::Soup) {
      backend = std::make_unique<SoupBackend>();
    } else {
      backend = std::make_unique<FakeBackend>();
    }
  }

  // Opens a socket, hands its events to `log` and waits for the server end.
  std::unique_ptr<WebSocket> open(OwnerLog &log) {
    WebSocketConnectRequest request;
    request.url = backend->url();
    request.openTimeLimit = Millis(5000);
    auto result = runUntilComplete(backend->connector().connect(request), Millis(5000));
    EXPECT_TRUE(result.open()) << toString(result.outcome) << ": " << result.error;
    if (!result.open()) {
      return nullptr;
    }
    // The log takes over before the wait for the server end, so it is in place for whatever the
    // test sends later.
    result.socket->setHandlers(log.handlers());
    EXPECT_TRUE(runUntil([&] { return backend->serverEnd() != nullptr; }, Millis(5000)));
    // The socket is a member of a local, not a local itself, so it is not moved implicitly on
    // return.
    return std::move(result.socket);
  }

  std::unique_ptr<Backend> backend;
};

TEST_P(WebSocketBehaviour, TextTravelsBothWaysInOrderIncludingAOneMebibyteMessage) {
  OwnerLog log;
  auto socket = open(log);
  ASSERT_TRUE(socket);
  ServerEnd *server = backend->serverEnd();
  // Every 997th byte gets a letter that depends on its position: 'a' at 0, 'j' at 997 (997 % 26 is
  // 9), 's' at 1994. Lost, repeated or swapped pieces then show up, which a run of equal bytes
  // would hide.
  std::string big(1024 * 1024, 'x');
  for (std::size_t i = 0; i < big.size(); i += 997) {
    big[i] = static_cast<char>('a' + i % 26);
  }
  EXPECT_TRUE(socket->sendText("hello"));
  // Non-ASCII text checks that UTF-8 crosses unchanged.
  EXPECT_TRUE(socket->sendText("{\"type\":\"ping\",\"name\":\"مرحبا\"}"));
  EXPECT_TRUE(socket->sendText(big));
  ASSERT_TRUE(runUntil([&] { return server->received().size() == 3; }, Millis(5000)));
  EXPECT_EQ(server->received()[0], "hello");
  EXPECT_EQ(server->received()[1], "{\"type\":\"ping\",\"name\":\"مرحبا\"}");
  // Compared inside EXPECT_TRUE, so a mismatch does not print a mebibyte of text.
  EXPECT_TRUE(server->received()[2] == big);

  server->sendText("one");
  // The large message sits between two short ones, so a short one overtaking it would change the
  // event order below.
  server->sendText(big);
  server->sendText("three");
  ASSERT_TRUE(runUntil([&] { return log.events.size() == 3; }, Millis(5000)));
  EXPECT_EQ(log.events, (std::vector<std::string>{"text:one", "text:1048576 bytes",
                                                  "text:three"}));
  EXPECT_TRUE(log.big == big);
  EXPECT_EQ(socket->state(), WebSocketState::Open);
}

TEST_P(WebSocketBehaviour, ServerCloseCodeAndReasonArriveIntactAndOnce) {
  struct Case {
    int code;
    const char *reason;
  };
  // Covers a standard code, codes from the 4000 range left to applications, and an empty reason,
  // which must arrive as "closed:4001:".
  const Case cases[] = {{1000, "Session ended"}, {4403, "Forbidden"}, {1008, "policy"},
                        {4001, ""}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.code);
    SetUp();
    OwnerLog log;
    auto socket = open(log);
    ASSERT_TRUE(socket);
    // Sent right before the close with no wait between them, so the text must still be delivered,
    // and ahead of the close event.
    backend->serverEnd()->sendText("last words");
    backend->serverEnd()->close(c.code, c.reason);
    ASSERT_TRUE(runUntil([&] { return log.closes == 1; }, Millis(5000)));
    EXPECT_EQ(log.events, (std::vector<std::string>{"text:last words",
                                                    "closed:" + std::to_string(c.code) + ":" +
                                                        c.reason}));
    EXPECT_EQ(socket->state(), WebSocketState::Closed);
    EXPECT_FALSE(socket->sendText("too late"));
    // Closing a closed socket must do nothing. The next line gives a second report 100 ms to turn
    // up.
    socket->close(1000, "again");
    EXPECT_FALSE(runUntil([&] { return log.closes > 1; }, Millis(100)));
  }
}

TEST_P(WebSocketBehaviour, ClientCloseCodeReachesTheServerAndIsReportedOnce) {
  struct Case {
    int code;
    std::string reason;
    int sent;  // what goes out on the wire
  };
  // 1006 is reserved for local reporting and must not appear in a close frame, so 1000 is expected
  // in its place. The 200-byte reason cannot fit either: a close frame's payload is at most 125
  // bytes, two of them for the code.
  const Case cases[] = {{1000, "Session ended", 1000},
                        {4001, "bye", 4001},
                        {1006, "reserved codes are not sent", 1000},
                        {4403, std::string(200, 'r'), 4403}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.code);
    SetUp();
    OwnerLog log;
    auto socket = open(log);
    ASSERT_TRUE(socket);
    // This text was accepted before the close, so it must still reach the server, while "after
    // close" below is refused. The received list at the end checks both.
    EXPECT_TRUE(socket->sendText("before close"));
    socket->close(c.code, c.reason);
    // The state changes inside the call, although the owner hears of the close later from the
    // loop.
    EXPECT_EQ(socket->state(), WebSocketState::Closing);
    EXPECT_FALSE(socket->sendText("after close"));
    EXPECT_EQ(log.closes, 0);  // never from inside the call
    ASSERT_TRUE(runUntil([&] { return log.closes == 1; }, Millis(5000)));
    EXPECT_EQ(log.lastCode, c.sent);
    // The owner gets the reason as it was sent, not as it was passed in, so the long one comes
    // back shortened.
    EXPECT_EQ(log.lastReason, sendableCloseReason(c.reason));
    EXPECT_LE(log.lastReason.size(), kMaxCloseReasonBytes);
    // The two sides learn of the close separately, so the server's side needs its own wait.
    ASSERT_TRUE(runUntil([&] { return backend->serverEnd()->closeCodeReceived() != 0; },
                         Millis(5000)));
    EXPECT_EQ(backend->serverEnd()->closeCodeReceived(), c.sent);
    EXPECT_EQ(backend->serverEnd()->received(), std::vector<std::string>{"before close"});
    EXPECT_FALSE(runUntil([&] { return log.closes > 1; }, Millis(100)));
  }
}

TEST_P(WebSocketBehaviour, DroppedConnectionIsReported1006Once) {
  OwnerLog log;
  auto socket = open(log);
  ASSERT_TRUE(socket);
  backend->serverEnd()->drop();
  ASSERT_TRUE(runUntil([&] { return log.closes == 1; }, Millis(5000)));
  EXPECT_EQ(log.lastCode, kCloseAbnormal);
  // Just the last event is checked, which leaves room for an error event before the close. The
  // reason is empty because no close frame carried one.
  EXPECT_EQ(log.events.back(), "closed:1006:");
  EXPECT_EQ(socket->state(), WebSocketState::Closed);
  EXPECT_FALSE(socket->sendText("x"));
  EXPECT_FALSE(runUntil([&] { return log.closes > 1; }, Millis(150)));
}

TEST_P(WebSocketBehaviour, DestroyingTheSocketClosesItWithoutCallingTheOwner) {
  // The log is on the heap so that it can be freed in the middle of the test, right after the
  // socket.
  auto log = std::make_unique<OwnerLog>();
  auto socket = open(*log);
  ASSERT_TRUE(socket);
  // The backend owns the server end, so this pointer stays valid after the client socket is gone.
  ServerEnd *server = backend->serverEnd();
  server->sendText("in flight");
  // The loop has not run since the send, so the socket goes away with a message still on its way
  // to it.
  socket.reset();
  log.reset();  // any later callback would touch freed memory (and fail under sanitizers)
  ASSERT_TRUE(runUntil([&] { return server->closeCodeReceived() != 0; }, Millis(5000)));
  // Destruction still tells the peer, with a going-away code instead of a bare disconnect.
  EXPECT_EQ(server->closeCodeReceived(), kCloseGoingAway);
}

TEST_P(WebSocketBehaviour, OwnerMayDestroyTheSocketFromItsOwnHandler) {
  // Declared ahead of the handlers because one of them destroys it through a reference.
  std::unique_ptr<WebSocket> socket;
  OwnerLog log;
  socket = open(log);
  ASSERT_TRUE(socket);
  int texts = 0;
  WebSocket::Handlers h;
  h.onText = [&](std::string) {
    texts++;
    // Destroys the socket while it is still calling this handler, so the delivery code must not
    // touch the socket or its handlers once the call returns.
    socket.reset();
  };
  h.onClosed = [&](int, std::string) { ADD_FAILURE() << "closed after destruction"; };
  // Replaces the log's handlers that open() installed.
  socket->setHandlers(std::move(h));
  backend->serverEnd()->sendText("a");
  // Both texts are sent before the loop runs again. The first destroys the socket, so the second
  // must be dropped and not delivered to a dead owner.
  backend->serverEnd()->sendText("b");
  ASSERT_TRUE(runUntil([&] { return texts == 1 && !socket; }, Millis(5000)));
  EXPECT_FALSE(runUntil([&] { return texts > 1; }, Millis(150)));
}

INSTANTIATE_TEST_SUITE_P(RealAndFake, WebSocketBehaviour,
                         ::testing::Values(Kind::Soup, Kind::Fake),
                         [](const auto &info) {
                           // Puts the backend's name in each test's name in place of an index, so
                           // a failure shows which of the two broke.
                           return std::string(info.param == Kind::Soup ? "Soup" : "InMemory");
                         });

// ---- opening, against a real server ----

class WebSocketClientTest : public ::testing::Test {
 protected:
  TestServer server;
  WebSocketClient client;
};

TEST_F(WebSocketClientTest, HeadersOriginAndProtocolReachTheServer) {
  std::string seenAuth;
  std::string seenOrigin;
  std::string seenProtocol;
  server.handle("/", [&](SoupServerMessage *, const std::string &) {});
  soup_server_add_early_handler(
      server.raw(), "/ws",
      +[](SoupServer *, SoupServerMessage *m, const char *, GHashTable *, gpointer data) {
        // The callback is a plain function pointer and cannot capture, so pointers to the three
        // result strings travel in an array that the destroy callback frees. As an early handler
        // it runs once the request headers are in, before the upgrade completes.
        auto *out = static_cast<std::array<std::string *, 3> *>(data);
        auto *headers = soup_server_message_get_request_headers(m);
        // The lookup gives null for a header that was not sent, which is stored below as an empty
        // string.
        const char *a = soup_message_headers_get_one(headers, "Authorization");
        const char *o = soup_message_headers_get_one(headers, "Origin");
        const char *p = soup_message_headers_get_one(headers, "Sec-WebSocket-Protocol");
        *(*out)[0] = a ? a : "";
        *(*out)[1] = o ? o : "";
        *(*out)[2] = p ? p : "";
      },
      new std::array<std::string *, 3>{&seenAuth, &seenOrigin, &seenProtocol},
      +[](gpointer d) { delete static_cast<std::array<std::string *, 3> *>(d); });
  // libsoup reads this list up to the null entry.
  static const char *protocols[] = {"quvo.v1", nullptr};
  soup_server_add_websocket_handler(
      server.raw(), "/ws", nullptr, const_cast<char **>(protocols),
      +[](SoupServer *, SoupServerMessage *, const char *, SoupWebsocketConnection *, gpointer) {},
      nullptr, nullptr);

  WebSocketConnectRequest request;
  request.url = server.wsUrl("/ws");
  request.headers = {{"Authorization", "Bearer t"}};
  request.origin = "https://app.example";
  request.protocols = {"quvo.v1"};
  auto result = runUntilComplete(client.connect(request), Millis(5000));
  ASSERT_TRUE(result.open()) << result.error;
  // The agreed protocol is taken from the server's answer, so this covers the reply as well as the
  // request.
  EXPECT_EQ(result.socket->protocol(), "quvo.v1");
  EXPECT_EQ(seenAuth, "Bearer t");
  EXPECT_EQ(seenOrigin, "https://app.example");
  EXPECT_EQ(seenProtocol, "quvo.v1");
}

TEST_F(WebSocketClientTest, OpeningFailuresAreValues) {
  server.handle("/forbidden", [](SoupServerMessage *m, const std::string &) {
    soup_server_message_set_status(m, 403, nullptr);
  });
  int hung = 0;
  server.handle("/hang", [&](SoupServerMessage *m, const std::string &) {
    hung++;
    // A paused message gets no reply, so the client's own time limit has to end the attempt.
    soup_server_message_pause(m);
  });
  struct Case {
    const char *name;
    std::string url;
    WebSocketConnectOutcome expected;
    int status;
  };
  // The status is 403 where the server did answer, and 0 where no HTTP response came at all.
  const Case cases[] = {
      {"upgrade refused", server.wsUrl("/forbidden"), WebSocketConnectOutcome::UpgradeRefused,
       403},
      {"no listener", "ws://127.0.0.1:" + std::to_string(testing::unusedPort()) + "/ws",
       WebSocketConnectOutcome::TransportFailed, 0},
      {"never answers", server.wsUrl("/hang"), WebSocketConnectOutcome::TimedOut, 0},
      {"not an address", "::::", WebSocketConnectOutcome::TransportFailed, 0},
  };
  // Stretches the limits together for slow builds. At scale 3 the opening limit is 900 ms and the
  // attempt must end within 6000 ms.
  const int scale = testing::timeScale();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    WebSocketConnectRequest request;
    request.url = c.url;
    request.openTimeLimit = Millis(300 * scale);
    const auto start = Clock::now();
    // The outer limit is well above the 2000 ms checked below, so a late result is still collected
    // and fails on its elapsed time.
    auto result = runUntilComplete(client.connect(request), Millis(5000 * scale));
    EXPECT_EQ(result.outcome, c.expected) << result.error;
    EXPECT_EQ(result.httpStatus, c.status);
    EXPECT_FALSE(result.socket);
    EXPECT_LT(msSince(start), 2000 * scale);
  }
  // The hanging address was requested exactly once, so a time-out does not lead to a second try.
  EXPECT_EQ(hung, 1);
}

TEST_F(WebSocketClientTest, CancellingAnOpening) {
  int hung = 0;
  server.handle("/hang", [&](SoupServerMessage *m, const std::string &) {
    hung++;
    soup_server_message_pause(m);
  });
  CancelToken cancel;
  WebSocketConnectRequest request;
  request.url = server.wsUrl("/hang");
  // The request's copy shares its state with the token kept here, which is how the later cancel()
  // reaches the attempt.
  request.cancel = cancel;
  // Stays empty until the coroutine finishes, so has_value() doubles as the completion flag.
  std::optional<WebSocketConnectResult> result;
  // The lambda takes parameters instead of captures because it is a temporary that is gone while
  // the coroutine is still suspended. Parameters are kept in the coroutine frame; the client and
  // result are references and must outlive it.
  quvo::async::spawn([](WebSocketClient &c, WebSocketConnectRequest r,
                        std::optional<WebSocketConnectResult> &out) -> quvo::async::Task<void> {
    out.emplace(co_await c.connect(std::move(r)));
  }(client, request, result));
  // Waits until the server holds the request, so the cancel hits an opening in progress and not
  // one that has yet to start.
  ASSERT_TRUE(runUntil([&] { return hung == 1; }, Millis(5000)));
  cancel.cancel();
  ASSERT_TRUE(runUntil([&] { return result.has_value(); }, Millis(2000)));
  EXPECT_EQ(result->outcome, WebSocketConnectOutcome::Cancelled);
}

TEST_F(WebSocketClientTest, IncomingLimitIsConfigurable) {
  std::vector<std::unique_ptr<SoupServerEnd>> ends;
  server.handleWebSocket("/ws", [&](SoupWebsocketConnection *c) {
    ends.push_back(std::make_unique<SoupServerEnd>(c));
  });
  WebSocketConnectRequest request;
  request.url = server.wsUrl("/ws");
  // With a limit of 1000 bytes, the 900-byte text passes and the 2000-byte one must close the
  // connection as too big.
  request.maxIncomingPayloadBytes = 1000;
  auto result = runUntilComplete(client.connect(request), Millis(5000));
  ASSERT_TRUE(result.open()) << result.error;
  OwnerLog log;
  result.socket->setHandlers(log.handlers());
  ASSERT_TRUE(runUntil([&] { return !ends.empty(); }, Millis(5000)));
  ends.back()->sendText(std::string(900, 'a'));
  ends.back()->sendText(std::string(2000, 'b'));
  ASSERT_TRUE(runUntil([&] { return log.closes == 1; }, Millis(5000)));
  // The first event shows that the smaller text was delivered before the larger one ended the
  // connection.
  EXPECT_EQ(log.events.front(), "text:900 bytes");
  EXPECT_EQ(log.lastCode, kCloseTooBig);
}

// ---- the fake connector's own controls ----

TEST(FakeWebSocketConnector, HeldAttemptsOpenFailOrTimeOutOnTheInjectedClock) {
  // Time moves when the test calls advance(), so an eight-second limit costs no real waiting.
  quvo::async::FakeTimers timers;
  FakeWebSocketConnector fake(timers);
  // Held attempts stay open until the test accepts or refuses them by index, or until their time
  // limit passes.
  fake.setMode(FakeWebSocketConnector::Mode::Hold);
  auto start = [&](std::optional<WebSocketConnectResult> &out) {
    WebSocketConnectRequest request;
    request.url = "ws://x/ws";
    request.openTimeLimit = Millis(8000);
    quvo::async::spawn([](WebSocketConnector &c, WebSocketConnectRequest r,
                          std::optional<WebSocketConnectResult> &o) -> quvo::async::Task<void> {
      o.emplace(co_await c.connect(std::move(r)));
    }(fake, request, out));
  };
  std::optional<WebSocketConnectResult> first;
  std::optional<WebSocketConnectResult> second;
  std::optional<WebSocketConnectResult> third;
  start(first);
  start(second);
  start(third);
  // No loop has run yet, so each attempt must register with the connector as soon as it is
  // spawned.
  ASSERT_EQ(fake.attempts(), 3u);
  EXPECT_EQ(fake.request(0).url, "ws://x/ws");
  EXPECT_TRUE(fake.accept(0));
  // The result is there straight after accept(), again without running the loop.
  ASSERT_TRUE(first && first->open());
  EXPECT_NE(fake.server(0), nullptr);
  EXPECT_TRUE(fake.refuse(1, WebSocketConnectOutcome::UpgradeRefused, 401));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->httpStatus, 401);
  // Checks the exact edge of the 8000 ms limit: still pending at 7999 ms, timed out one
  // millisecond later.
  timers.advance(Millis(7999));
  EXPECT_FALSE(third);
  timers.advance(Millis(1));
  ASSERT_TRUE(third);
  EXPECT_EQ(third->outcome, WebSocketConnectOutcome::TimedOut);
  // An attempt that has timed out is settled, so accepting it late must report failure.
  EXPECT_FALSE(fake.accept(2));

  fake.setMode(FakeWebSocketConnector::Mode::AcceptAtOnce);
  // Applies to a single attempt: the fourth fails, and the fifth opens under the mode set above.
  fake.failNext(WebSocketConnectOutcome::TransportFailed);
  std::optional<WebSocketConnectResult> fourth;
  std::optional<WebSocketConnectResult> fifth;
  start(fourth);
  start(fifth);
  ASSERT_TRUE(fourth && fifth);
  EXPECT_EQ(fourth->outcome, WebSocketConnectOutcome::TransportFailed);
  EXPECT_TRUE(fifth->open());
}

TEST(InMemoryWebSocket, DeliverPendingRunsWithoutTheLoop) {
  auto pair = testing::makeInMemoryWebSocketPair();
  OwnerLog client;
  OwnerLog server;
  pair.client->setHandlers(client.handlers());
  pair.server->setHandlers(server.handlers());
  EXPECT_TRUE(pair.client->sendText("hi"));
  EXPECT_TRUE(pair.server->sendBinary({1, 2, 3}));
  // The injected error goes to the server's own handlers and is absent from the client's events.
  pair.server->injectError("boom");
  pair.client->close(4001, "done");
  // Sending, injecting and closing call no handler by themselves; the events stay queued.
  EXPECT_TRUE(server.events.empty());
  // One call on the client half empties the queues of both ends. Each end keeps its own order, and
  // the close comes last on both with the same code and reason.
  pair.client->deliverPending();
  EXPECT_EQ(server.events, (std::vector<std::string>{"text:hi", "error", "closed:4001:done"}));
  EXPECT_EQ(client.events, (std::vector<std::string>{"binary:3", "closed:4001:done"}));
  EXPECT_EQ(pair.client->sentTexts(), std::vector<std::string>{"hi"});
}

}  // namespace
}  // namespace quvo::net
