/*
 * Checks HttpClient against a local TestServer whose handlers echo, stall, trickle or oversize
 * their answers. Each test registers a handler or uses the fixture's, sends a request, and drives
 * the main loop with `runUntilComplete`, or with `spawn` and `runUntil` when it has to act while
 * the exchange is in flight. Handlers leave what they saw in `seen` or a `started` counter, so a
 * test can tell a request that never reached the server from one that failed later.
 */
#include "platform/net/http_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "platform/async/ops.hpp"
#include "platform/net/tests/test_server.hpp"

namespace quvo::net {
namespace {

using quvo::async::CancelToken;
using quvo::async::Millis;
using quvo::async::runUntil;
using quvo::async::runUntilComplete;
using testing::TestServer;
using Clock = std::chrono::steady_clock;

long long msSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

struct Seen {
  std::string method;
  std::string body;
  HttpHeaders headers;
  int count = 0;
};

// SOUP_MEMORY_COPY makes libsoup keep its own copy, so callers may pass a temporary string as the
// body.
void respond(SoupServerMessage *message, int status, const std::string &body,
             const char *type = "application/json") {
  soup_server_message_set_status(message, static_cast<guint>(status), nullptr);
  soup_server_message_set_response(message, type, SOUP_MEMORY_COPY, body.data(), body.size());
}

// Records the request and answers with the status asked for in the path's last segment.
void recordAndAnswer(Seen &seen, SoupServerMessage *message, const std::string &path) {
  seen.count++;
  seen.method = soup_server_message_get_method(message);
  SoupMessageBody *body = soup_server_message_get_request_body(message);
  // An empty body can have a null data pointer. The length is passed on because a body may contain
  // zero bytes.
  seen.body.assign(body->data ? body->data : "", static_cast<std::size_t>(body->length));
  seen.headers.clear();
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, soup_server_message_get_request_headers(message));
  const char *name;
  const char *value;
  while (soup_message_headers_iter_next(&iter, &name, &value)) {
    seen.headers.push_back({name, value});
  }
  // For "/status/404" this reads "404"; a path without a number at its end makes std::stoi throw.
  const int status = std::stoi(path.substr(path.rfind('/') + 1));
  soup_message_headers_append(soup_server_message_get_response_headers(message), "X-Answer",
                              "yes");
  // The body is put in as it came, so it must be JSON itself: a PUT of {} is answered with
  // {"method":"PUT","echo":{}}, and no body gives null.
  respond(message, status, "{\"method\":\"" + seen.method + "\",\"echo\":" +
                               (seen.body.empty() ? std::string("null") : seen.body) + "}");
}

class HttpClientTest : public ::testing::Test {
 protected:
  TestServer server;
  HttpClient client;
  Seen seen;

  void SetUp() override {
    server.handle("/status", [this](SoupServerMessage *m, const std::string &p) {
      recordAndAnswer(seen, m, p);
    });
  }
};

TEST_F(HttpClientTest, RequestsCarryMethodHeadersAndBodyAndHandBackStatusAndBody) {
  struct Case {
    const char *name;
    const char *method;
    const char *body;  // null: no body
    int status;
  };
  // Statuses from 200 to 500 all count as Answered. The accented name takes more bytes than
  // characters in UTF-8, so a length counted in characters would cut the body short.
  const Case cases[] = {
      {"GET ok", "GET", nullptr, 200},
      {"POST created", "POST", "{\"name\":\"Désirée\",\"n\":1}", 201},
      {"PATCH refused", "PATCH", "{\"a\":[1,2]}", 403},
      {"DELETE missing", "DELETE", nullptr, 404},
      {"PUT server error", "PUT", "{}", 500},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest request;
    request.method = c.method;
    request.url = server.url("/status/" + std::to_string(c.status)) + "?q=1";
    request.headers = {{"Authorization", "Bearer secret-token"},
                       {"X-Quvo-Workspace", "ws-1"},
                       {"X-Repeat", "one"},
                       {"X-Repeat", "two"}};
    if (c.body) {
      request.setBody(c.body, "application/json; charset=utf-8");
    }
    HttpResponse response = runUntilComplete(client.request(request), Millis(5000));
    ASSERT_EQ(response.outcome, HttpOutcome::Answered) << response.error;
    EXPECT_EQ(response.status, c.status);
    const std::string expectedEcho = c.body ? c.body : "null";
    EXPECT_EQ(response.bodyText(),
              std::string("{\"method\":\"") + c.method + "\",\"echo\":" + expectedEcho + "}");
    EXPECT_EQ(response.header("x-answer"), "yes");
    EXPECT_EQ(response.header("Content-Type"), "application/json");

    EXPECT_EQ(seen.method, c.method);
    EXPECT_EQ(seen.body, c.body ? c.body : "");
    EXPECT_EQ(findHeader(seen.headers, "authorization"), "Bearer secret-token");
    EXPECT_EQ(findHeader(seen.headers, "X-Quvo-Workspace"), "ws-1");
    EXPECT_EQ(findHeader(seen.headers, "Content-Type"),
              c.body ? std::optional<std::string>("application/json; charset=utf-8")
                     : std::nullopt);
    // `findHeader` stops at the first value, so repeated headers are gathered by hand to check
    // that both arrive in order.
    std::vector<std::string> repeats;
    for (const auto &h : seen.headers) {
      if (h.name == "X-Repeat") {
        repeats.push_back(h.value);
      }
    }
    EXPECT_EQ(repeats, (std::vector<std::string>{"one", "two"}));
  }
}

TEST_F(HttpClientTest, HeaderThatCouldSmuggleAnotherIsRefusedWithoutSending) {
  // A line break in a value, a space in a name, an empty name and a NUL in a value. The last needs
  // its length spelled out, since a plain literal would end at the NUL and become "a".
  const HttpHeader bad[] = {{"X-Id", "a\r\nX-Admin: 1"}, {"X Bad", "v"}, {"", "v"},
                            {"X-Id", std::string("a\0b", 3)}};
  for (const auto &h : bad) {
    SCOPED_TRACE(h.name);
    HttpRequest request;
    request.url = server.url("/status/200");
    request.headers = {h};
    HttpResponse response = runUntilComplete(client.request(request), Millis(5000));
    EXPECT_EQ(response.outcome, HttpOutcome::TransportFailed);
  }
  // The outcome alone could also come from a failed connection; the zero count shows that nothing
  // reached the handler.
  EXPECT_EQ(seen.count, 0);
}

TEST_F(HttpClientTest, RedirectIsHandedBackNotFollowed) {
  server.handle("/moved", [](SoupServerMessage *m, const std::string &) {
    soup_server_message_set_redirect(m, 302, "/status/200");
  });
  HttpRequest request;
  request.url = server.url("/moved");
  request.headers = {{"Authorization", "Bearer secret-token"}};
  HttpResponse response = runUntilComplete(client.request(request), Millis(5000));
  ASSERT_EQ(response.outcome, HttpOutcome::Answered) << response.error;
  EXPECT_EQ(response.status, 302);
  EXPECT_EQ(response.header("Location"), server.url("/status/200"));
  // The redirect points at the counting handler, so following it would raise the count.
  EXPECT_EQ(seen.count, 0);
}

TEST_F(HttpClientTest, InvalidAddressIsATransportFailure) {
  HttpRequest request;
  request.url = "not an address";
  HttpResponse response = runUntilComplete(client.request(request), Millis(5000));
  EXPECT_EQ(response.outcome, HttpOutcome::TransportFailed);
  EXPECT_FALSE(response.error.empty());
}

TEST_F(HttpClientTest, RefusedConnectionFailsFastWithTheSystemsText) {
  HttpRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(testing::unusedPort()) + "/x";
  request.timeLimit = Millis(5000);
  const auto start = Clock::now();
  HttpResponse response = runUntilComplete(client.request(request), Millis(5000));
  EXPECT_EQ(response.outcome, HttpOutcome::TransportFailed);
  EXPECT_FALSE(response.error.empty());
  EXPECT_EQ(response.status, 0);
  // Well under the 5000 ms limit, so the refusal ended the exchange and not the timer.
  EXPECT_LT(msSince(start), 2000);
}

// A server that sends its headers and the first bytes of a chunked body, then stalls.
class StallingServerTest : public HttpClientTest {
 protected:
  // Counts requests that reached a stalling handler, so a test can wait for the stall before
  // acting.
  int started = 0;
  void SetUp() override {
    HttpClientTest::SetUp();
    server.handle("/stall-body", [this](SoupServerMessage *m, const std::string &) {
      started++;
      soup_server_message_set_status(m, 200, nullptr);
      SoupMessageHeaders *headers = soup_server_message_get_response_headers(m);
      soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
      soup_message_headers_set_content_type(headers, "application/json", nullptr);
      // Eleven bytes are appended and the body is never completed, so the chunked answer stays
      // open after its headers.
      soup_message_body_append(soup_server_message_get_response_body(m), SOUP_MEMORY_COPY,
                               "{\"partial\":", 11);
    });
    server.handle("/stall-headers", [this](SoupServerMessage *m, const std::string &) {
      started++;
      // Paused before a status is set, so not even the headers are written.
      soup_server_message_pause(m);
    });
  }
};

TEST_F(StallingServerTest, TimeLimitCoversTheWholeBody) {
  struct Case {
    const char *path;
    int statusSeen;  // the headers came before the limit
  };
  const int scale = testing::timeScale();
  for (const auto &[path, statusSeen] : {Case{"/stall-body", 200}, Case{"/stall-headers", 0}}) {
    SCOPED_TRACE(path);
    HttpRequest request;
    request.url = server.url(path);
    request.timeLimit = Millis(300 * scale);
    const auto start = Clock::now();
    HttpResponse response = runUntilComplete(client.request(request), Millis(5000 * scale));
    const auto elapsed = msSince(start);
    EXPECT_EQ(response.outcome, HttpOutcome::TimedOut);
    EXPECT_EQ(response.status, statusSeen);
    EXPECT_TRUE(response.body.empty());
    // The lower bound sits 10 ms (times the scale) under the limit, leaving room for rounding in
    // the timers and in `msSince`, which cuts to whole milliseconds.
    EXPECT_GE(elapsed, 290 * scale);
    EXPECT_LT(elapsed, 2000 * scale);
  }
  EXPECT_EQ(started, 2);
}

// Silence before the headers ends a download too;
// `SlowSteadyBodyCompletesAsADownloadButNotAsARequest` checks that the limit stops counting after
// them.
TEST_F(StallingServerTest, DownloadLimitCoversTheStartOnly) {
  HttpRequest request;
  request.url = server.url("/stall-headers");
  request.timeLimit = Millis(300);
  HttpResponse response = runUntilComplete(client.download(request), Millis(5000));
  EXPECT_EQ(response.outcome, HttpOutcome::TimedOut);
}

TEST_F(StallingServerTest, CancelTokenStopsARequestInFlightAndOneAlreadyCancelled) {
  CancelToken cancel;
  HttpRequest request;
  request.url = server.url("/stall-body");
  request.timeLimit = Millis(10000);
  // The request holds a copy of the token; `cancel.cancel()` below must reach it, so copies have
  // to share one state.
  request.cancel = cancel;
  std::optional<HttpResponse> result;
  // A coroutine lambda without captures: the closure is a temporary that dies at the end of this
  // statement, while parameters are kept in the coroutine frame. The client and the result go by
  // reference and must outlive the exchange.
  quvo::async::spawn([](HttpClient &c, HttpRequest r,
                        std::optional<HttpResponse> &out) -> quvo::async::Task<void> {
    out.emplace(co_await c.request(std::move(r)));
  }(client, request, result));
  ASSERT_TRUE(runUntil([&] { return started == 1; }, Millis(5000)));
  const auto start = Clock::now();
  cancel.cancel();
  ASSERT_TRUE(runUntil([&] { return result.has_value(); }, Millis(2000)));
  EXPECT_EQ(result->outcome, HttpOutcome::Cancelled);
  EXPECT_LT(msSince(start), 1000);

  // The same request again, its token already cancelled: it ends without reaching the server, so
  // `started` stays 1.
  HttpResponse again = runUntilComplete(client.download(request), Millis(2000));
  EXPECT_EQ(again.outcome, HttpOutcome::Cancelled);
  EXPECT_EQ(started, 1);
}

TEST_F(StallingServerTest, ClosingTheClientCancelsWhatIsInFlight) {
  HttpRequest request;
  request.url = server.url("/stall-headers");
  std::optional<HttpResponse> result;
  quvo::async::spawn([](HttpClient &c, HttpRequest r,
                        std::optional<HttpResponse> &out) -> quvo::async::Task<void> {
    out.emplace(co_await c.download(std::move(r)));
  }(client, request, result));
  ASSERT_TRUE(runUntil([&] { return started == 1; }, Millis(5000)));
  client.close();
  // The default limit of 15000 ms is far longer than this wait, so the time limit cannot be what
  // ends the exchange.
  ASSERT_TRUE(runUntil([&] { return result.has_value(); }, Millis(2000)));
  EXPECT_EQ(result->outcome, HttpOutcome::Cancelled);
  HttpResponse later = runUntilComplete(client.request(request), Millis(2000));
  EXPECT_EQ(later.outcome, HttpOutcome::Cancelled);
  EXPECT_EQ(started, 1);
}

// Streams `chunks` pieces of `chunkBytes`, one every `everyMs`, then ends the body.
struct SlowBody {
  SoupServerMessage *message;
  int left;
  std::size_t chunkBytes;
  // Moves on by one letter per chunk, so a lost, repeated or swapped chunk changes the text.
  char fill;
  bool over = false;  // the exchange ended (a client that gave up included)
};

// The handler pauses the message and returns; a repeating timer then appends one chunk per tick.
// Completion takes a tick of its own: 6 chunks at 100 ms end the body at about 700 ms.
void serveSlowly(TestServer &server, const std::string &path, int chunks, std::size_t chunkBytes,
                 guint everyMs) {
  server.handle(path, [=](SoupServerMessage *m, const std::string &) {
    soup_server_message_set_status(m, 200, nullptr);
    soup_message_headers_set_encoding(soup_server_message_get_response_headers(m),
                                      SOUP_ENCODING_CHUNKED);
    soup_server_message_pause(m);
    // Holds its own reference to the message, because the timer goes on using it after the handler
    // returned; the timer's destroy function gives it back.
    auto *slow = new SlowBody{static_cast<SoupServerMessage *>(g_object_ref(m)), chunks,
                              chunkBytes, 'a'};
    // Either signal tells the timer to stop before it touches a message whose exchange is over.
    for (const char *signal : {"finished", "disconnected"}) {
      g_signal_connect(m, signal, G_CALLBACK(+[](SoupServerMessage *, gpointer data) {
                         static_cast<SlowBody *>(data)->over = true;
                       }),
                       slow);
    }
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, everyMs,
        +[](gpointer data) -> gboolean {
          auto *s = static_cast<SlowBody *>(data);
          if (s->over) {
            return G_SOURCE_REMOVE;
          }
          SoupMessageBody *body = soup_server_message_get_response_body(s->message);
          if (s->left == 0) {
            soup_message_body_complete(body);
            soup_server_message_unpause(s->message);
            return G_SOURCE_REMOVE;
          }
          std::string piece(s->chunkBytes, s->fill++);
          soup_message_body_append(body, SOUP_MEMORY_COPY, piece.data(), piece.size());
          // Appending alone does not restart a paused message; libsoup writes the chunk once it is
          // unpaused.
          soup_server_message_unpause(s->message);
          s->left--;
          return G_SOURCE_CONTINUE;
        },
        slow, +[](gpointer data) {
          auto *s = static_cast<SlowBody *>(data);
          // Disconnected before `delete`: the message may outlive `s`, and a later signal would
          // write into freed memory.
          g_signal_handlers_disconnect_by_data(s->message, s);
          g_object_unref(s->message);
          delete s;
        });
  });
}

// Rebuilds what `serveSlowly` sends: 3 chunks of 2 bytes give "aabbcc".
std::string slowBodyText(int chunks, std::size_t chunkBytes) {
  std::string text;
  for (int i = 0; i < chunks; ++i) {
    text += std::string(chunkBytes, static_cast<char>('a' + i));
  }
  return text;
}

TEST_F(HttpClientTest, SlowSteadyBodyCompletesAsADownloadButNotAsARequest) {
  const int scale = testing::timeScale();
  serveSlowly(server, "/slow", 6, 1000, guint(100 * scale));  // about 700 ms in all

  HttpRequest request;
  request.url = server.url("/slow");
  // The headers go out with the first chunk after about 100 ms, inside the 300 ms limit, while the
  // body needs about 700 ms (all times the scale). The download therefore completes and the
  // request is cut off.
  request.timeLimit = Millis(300 * scale);
  HttpResponse downloaded = runUntilComplete(client.download(request), Millis(5000 * scale));
  ASSERT_EQ(downloaded.outcome, HttpOutcome::Answered) << downloaded.error;
  EXPECT_EQ(downloaded.status, 200);
  EXPECT_EQ(downloaded.bodyText(), slowBodyText(6, 1000));

  HttpResponse requested = runUntilComplete(client.request(request), Millis(5000 * scale));
  EXPECT_EQ(requested.outcome, HttpOutcome::TimedOut);
}

TEST_F(HttpClientTest, LargeBodyIsReadWhole) {
  // 3145745 bytes, so the end falls on no round buffer size. The fill repeats every 251 bytes, out
  // of step with power-of-two buffers, so a misplaced block shows up in the comparison.
  std::string big(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) {
    big[i] = static_cast<char>((i * 131) % 251);
  }
  server.handle("/big", [&](SoupServerMessage *m, const std::string &) {
    respond(m, 200, big, "application/octet-stream");
  });
  HttpRequest request;
  request.url = server.url("/big");
  HttpResponse response = runUntilComplete(client.download(request), Millis(10000));
  ASSERT_EQ(response.outcome, HttpOutcome::Answered) << response.error;
  EXPECT_EQ(response.body.size(), big.size());
  // EXPECT_TRUE keeps a failure from printing both three-megabyte strings, as EXPECT_EQ would.
  EXPECT_TRUE(response.bodyText() == big);
}

TEST_F(HttpClientTest, BodyLargerThanTheCapIsRefused) {
  server.handle("/sized", [](SoupServerMessage *m, const std::string &) {
    respond(m, 200, std::string(5000, 'x'), "text/plain");
  });
  serveSlowly(server, "/chunked", 5, 1000, 1);
  struct Case {
    const char *name;
    const char *path;
    std::size_t cap;
    HttpOutcome expected;
  };
  // The cap itself is allowed: 5000 bytes pass a cap of 5000 and fail one of 4999. A chunked body
  // declares no length, so with a cap of 4500 four chunks (4000 bytes) still fit and the fifth
  // (5000) breaks it.
  const Case cases[] = {
      {"declared length above the cap", "/sized", 4999, HttpOutcome::TooLarge},
      {"declared length at the cap", "/sized", 5000, HttpOutcome::Answered},
      {"chunked body growing past the cap", "/chunked", 4500, HttpOutcome::TooLarge},
      {"chunked body within the cap", "/chunked", 5000, HttpOutcome::Answered},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    for (bool asDownload : {false, true}) {
      HttpRequest request;
      request.url = server.url(c.path);
      request.maxBodyBytes = c.cap;
      HttpResponse response = runUntilComplete(
          asDownload ? client.download(request) : client.request(request), Millis(5000));
      EXPECT_EQ(response.outcome, c.expected) << response.error;
      // The headers came before the refusal, so the status is known even for TooLarge; the bytes
      // read so far are not handed back.
      EXPECT_EQ(response.status, 200);
      EXPECT_EQ(response.body.size(), c.expected == HttpOutcome::Answered ? 5000u : 0u);
    }
  }
}

TEST_F(HttpClientTest, TimeLimitRunsOnTheInjectedTimers) {
  // With a virtual clock that never moves, a stalled exchange never times out by itself;
  // moving the clock past the limit ends it.
  quvo::async::FakeTimers timers;
  HttpClient fakeTimed(timers);
  int started = 0;
  server.handle("/hang", [&](SoupServerMessage *m, const std::string &) {
    started++;
    soup_server_message_pause(m);
  });
  HttpRequest request;
  request.url = server.url("/hang");
  request.timeLimit = Millis(15000);
  std::optional<HttpResponse> result;
  quvo::async::spawn([](HttpClient &c, HttpRequest r,
                        std::optional<HttpResponse> &out) -> quvo::async::Task<void> {
    out.emplace(co_await c.request(std::move(r)));
  }(fakeTimed, request, result));
  ASSERT_TRUE(runUntil([&] { return started == 1; }, Millis(5000)));
  EXPECT_FALSE(runUntil([&] { return result.has_value(); }, Millis(200)));
  // 14999 ms is one short of the limit; the last millisecond brings the clock to exactly 15000,
  // which must be enough to fire.
  timers.advance(Millis(14999));
  EXPECT_FALSE(runUntil([&] { return result.has_value(); }, Millis(100)));
  timers.advance(Millis(1));
  ASSERT_TRUE(runUntil([&] { return result.has_value(); }, Millis(2000)));
  EXPECT_EQ(result->outcome, HttpOutcome::TimedOut);
}

}  // namespace
}  // namespace quvo::net
