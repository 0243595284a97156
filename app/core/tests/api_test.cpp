/*
 * Runs the API client against a local HTTP server and checks how answers become values or
 * failures, which headers go out, which base addresses are refused, and what time limits, closing
 * and the step-up confirmation do. Each test registers handlers by path, runs the client's tasks
 * to their end, then often reads the server's record of what really arrived. The step-up tests
 * share a fixture whose confirmation callback sets the flag its handlers read. The last few tests
 * check small conversions and need no server.
 */
#include <gtest/gtest.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "app/core/api.hpp"
#include "app/core/api_exception.hpp"
#include "app/core/tests/local_server.hpp"
#include "platform/async/ops.hpp"

namespace quvo::app {
namespace {

using nlohmann::json;
using quvo::async::Millis;
using quvo::async::runUntil;
using quvo::async::runUntilComplete;
using quvo::async::Task;
using testing::LocalServer;

constexpr const char *kCannotReach =
    "Cannot reach your Quvo server. Check the address and connection, then try again.";
constexpr const char *kUseHttps = "Use HTTPS to connect securely to your Quvo server.";
constexpr const char *kUnexpected = "The server returned an unexpected response.";

// The parts of an `ApiException` that tests compare. The status starts at -1 because 0 is a real
// value here, the one for a server that gave no usable answer.
struct Failure {
  std::string message;
  int status = -1;
  std::optional<std::string> code;
};

// Runs a call that is expected to fail, for at most ten seconds. A success fails the test and
// gives the default `Failure`; exceptions of other types pass through to the test.
template <typename T>
Failure failureOf(Task<T> task) {
  try {
    (void)runUntilComplete(std::move(task), Millis(10000));
  } catch (const ApiException &e) {
    return {e.what(), e.status(), e.code()};
  }
  ADD_FAILURE() << "the call succeeded";
  return {};
}

long msSince(std::chrono::steady_clock::time_point start) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - start)
                               .count());
}

class ApiTest : public ::testing::Test {
 protected:
  // Declared before `api`, whose constructor needs the server's base address. Members are
  // destroyed in reverse, so the client goes first.
  LocalServer server;
  Api api{server.base()};
};

TEST_F(ApiTest, AnswersBecomeObjectsOrFailures) {
  struct Case {
    const char *name;
    int status;
    std::string body;
    const char *type;
    std::optional<Failure> failure;  // nothing: success
  };
  // A success status whose body is not a JSON object becomes 502, while an error answer keeps its
  // own status, so the HTML page stays 404. Numbers turn into text (code 42 is expected as "42",
  // error 7 as "7"), and null counts as absent, which brings in the general message.
  const std::vector<Case> cases = {
      {"object", 200, R"({"ok":true})", "application/json", std::nullopt},
      {"object with 201", 201, R"({"id":"s1"})", "application/json", std::nullopt},
      {"list with 200", 200, "[1,2]", "application/json", Failure{kUnexpected, 502, {}}},
      {"empty body", 200, "", "application/json", Failure{kUnexpected, 502, {}}},
      {"not JSON with 200", 200, "hello", "text/plain", Failure{kUnexpected, 502, {}}},
      {"string with 200", 200, "\"ok\"", "application/json", Failure{kUnexpected, 502, {}}},
      {"HTML 404", 404, "<html><body>Not found</body></html>", "text/html",
       Failure{kUnexpected, 404, {}}},
      {"error and code", 403,
       R"({"error":"Only the owner can change roles.","code":"owner_only"})", "application/json",
       Failure{"Only the owner can change roles.", 403, "owner_only"}},
      {"numeric code only", 500, R"({"code":42})", "application/json",
       Failure{"Unable to complete the request.", 500, "42"}},
      {"null error and code", 400, R"({"error":null,"code":null})", "application/json",
       Failure{"Unable to complete the request.", 400, {}}},
      {"numeric error", 409, R"({"error":7})", "application/json", Failure{"7", 409, {}}},
      {"401 is ordinary", 401, R"({"error":"Please sign in."})", "application/json",
       Failure{"Please sign in.", 401, {}}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case &c = cases[i];
    SCOPED_TRACE(c.name);
    // A path of its own for each case, so an earlier handler cannot answer for it.
    std::string path = "/case" + std::to_string(i);
    // The handler keeps a reference to the case, which works because `cases` outlives each request
    // made in this loop.
    server.handle(path, [&c](SoupServerMessage *m, const testing::SeenRequest &) {
      LocalServer::reply(m, c.status, c.body, c.type);
    });
    if (!c.failure) {
      json answer = runUntilComplete(api.request("GET", path), Millis(10000));
      EXPECT_EQ(answer, json::parse(c.body));
      continue;
    }
    Failure f = failureOf(api.request("GET", path));
    EXPECT_EQ(f.message, c.failure->message);
    EXPECT_EQ(f.status, c.failure->status);
    EXPECT_EQ(f.code, c.failure->code);
  }
}

TEST_F(ApiTest, HeadersFollowTheTokenAndWorkspace) {
  for (const char *path : {"/api/x", "/api/me"}) {
    server.handle(path, [](SoupServerMessage *m, const testing::SeenRequest &) {
      LocalServer::reply(m, 200, "{}");
    });
  }
  // The workspace is set before the token on purpose of order: the first request then shows that
  // no workspace header goes out while there is no token.
  api.setWorkspaceId("w1");
  (void)runUntilComplete(api.request("GET", "/api/x"));
  api.setToken("tok");
  (void)runUntilComplete(api.request("POST", "/api/x", json{{"name", "Łódź"}}));
  (void)runUntilComplete(api.requestInWorkspace(std::nullopt, "DELETE", "/api/x"));
  (void)runUntilComplete(api.workspaceProfile("w9"));

  // The checks below index the requests in the order they arrived, so a wrong count has to stop
  // the test here.
  ASSERT_EQ(server.seen().size(), 4u);
  const auto &anonymous = server.seen()[0];
  EXPECT_FALSE(anonymous.has("authorization"));
  EXPECT_FALSE(anonymous.has("x-quvo-workspace"));

  const auto &post = server.seen()[1];
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.headers.at("authorization"), "Bearer tok");
  EXPECT_EQ(post.headers.at("x-quvo-workspace"), "w1");
  EXPECT_EQ(post.headers.at("content-type"), "application/json; charset=utf-8");
  // The non-ASCII name must come back unchanged after its trip through the UTF-8 body.
  EXPECT_EQ(json::parse(post.body), json({{"name", "Łódź"}}));

  // An explicit empty workspace leaves the header out even though "w1" is still set. With no body
  // there is no content type either.
  const auto &home = server.seen()[2];
  EXPECT_EQ(home.method, "DELETE");
  EXPECT_EQ(home.headers.at("authorization"), "Bearer tok");
  EXPECT_FALSE(home.has("x-quvo-workspace"));
  EXPECT_FALSE(home.has("content-type"));
  EXPECT_TRUE(home.body.empty());

  EXPECT_EQ(server.seen()[3].path, "/api/me");
  // The workspace passed to the call wins over the current one, "w1".
  EXPECT_EQ(server.seen()[3].headers.at("x-quvo-workspace"), "w9");
}

TEST_F(ApiTest, PlainHttpOnlyToThisComputer) {
  server.handle("/api/x", [](SoupServerMessage *m, const testing::SeenRequest &) {
    LocalServer::reply(m, 200, R"({"ok":1})");
  });
  api.setToken("secret");
  struct Case {
    std::string base;
    int status;  // 400 refused, 0 tried and not answered, 200 answered
  };
  const std::string port = std::to_string(server.port());
  for (const Case &c : {
           Case{"http://192.168.1.10", 400},
           Case{"http://192.168.1.10:" + port, 400},
           Case{"http://example.com", 400},
           Case{"http://localhost.example.com:" + port, 400},
           Case{"http://127.0.0.1@192.168.1.10:" + port, 400},
           Case{"ftp://127.0.0.1:" + port, 400},
           Case{"not an address", 400},
           Case{"http://127.0.0.1:" + port, 200},
           Case{"HTTP://LOCALHOST:" + port, 200},
           Case{"http://localhost:" + port, 200},
           Case{"http://[::1]:" + std::to_string(testing::closedPort()), 0},
       }) {
    SCOPED_TRACE(c.base);
    api.setBase(c.base);
    const auto start = std::chrono::steady_clock::now();
    if (c.status == 200) {
      EXPECT_EQ(runUntilComplete(api.request("GET", "/api/x")), json({{"ok", 1}}));
      continue;
    }
    Failure f = failureOf(api.request("GET", "/api/x"));
    EXPECT_EQ(f.status, c.status);
    EXPECT_EQ(f.message, c.status == 400 ? kUseHttps : kCannotReach);
    if (c.status == 400) {
      // Measured before the download below starts, so the time covers the first request alone.
      EXPECT_LT(msSince(start), 50) << "refused before any connection was tried";
      // Downloads must apply the same address rule and report it in the same words.
      Failure d = failureOf(api.download("/api/file", "f.bin"));
      EXPECT_EQ(d.status, 400);
      EXPECT_EQ(d.message, kUseHttps);
    }
  }
  // Only the three loopback bases reached the server.
  EXPECT_EQ(server.count("/api/x"), 3);
}

TEST_F(ApiTest, UnreachableServerHasStatusZero) {
  api.setBase("http://127.0.0.1:" + std::to_string(testing::closedPort()));
  Failure f = failureOf(api.request("GET", "/api/x"));
  EXPECT_EQ(f.message, kCannotReach);
  EXPECT_EQ(f.status, 0);
  // No answer arrived, so there is no server code to report.
  EXPECT_FALSE(f.code.has_value());
}

TEST_F(ApiTest, TimeLimitCoversTheWholeAnswer) {
  // Sends the headers and the first eleven bytes of an object, then leaves the chunked body open.
  // A limit that stopped counting once the headers had arrived would let this request hang.
  server.handle("/stall", [](SoupServerMessage *m, const testing::SeenRequest &) {
    soup_server_message_set_status(m, 200, nullptr);
    SoupMessageHeaders *headers = soup_server_message_get_response_headers(m);
    soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
    soup_message_headers_set_content_type(headers, "application/json", nullptr);
    soup_message_body_append(soup_server_message_get_response_body(m), SOUP_MEMORY_COPY,
                             "{\"partial\":", 11);
  });
  api.setRequestTimeLimit(Millis(300));
  const auto start = std::chrono::steady_clock::now();
  Failure f = failureOf(api.request("GET", "/stall"));
  EXPECT_EQ(f.message, kCannotReach);
  EXPECT_EQ(f.status, 0);
  // The lower bound leaves 20 ms of slack under the 300 ms limit; the upper one shows that the
  // shortened limit was the one in force.
  EXPECT_GE(msSince(start), 280);
  EXPECT_LT(msSince(start), 3000);
}

TEST_F(ApiTest, DownloadsNameTheFileAndMapErrors) {
  struct Case {
    const char *name;
    int status;
    const char *disposition;  // nullptr: no header
    std::string body;
    std::optional<Failure> failure;
    const char *fileName;
  };
  // A name is taken from the header only when it is quoted, not empty and free of slashes and
  // backslashes, and the parameter is matched in lower case; otherwise the caller's default is
  // used. The search goes on past an unusable name: "a/b" is passed over and "ok.txt" taken. An
  // error body that is not JSON gives status 0 here, whereas an ordinary request keeps the
  // server's status.
  const std::vector<Case> cases = {
      {"quoted name", 200, "attachment; filename=\"audit.csv\"", "a,b\n", {}, "audit.csv"},
      {"name with a slash", 200, "attachment; filename=\"../x/audit.csv\"", "a", {}, "default.bin"},
      {"name with a backslash", 200, "attachment; filename=\"a\\\\b\"", "a", {}, "default.bin"},
      {"later good name", 200, "attachment; filename=\"a/b\"; filename=\"ok.txt\"", "a", {},
       "ok.txt"},
      {"unquoted name", 200, "attachment; filename=plain.txt", "a", {}, "default.bin"},
      {"empty quoted name", 200, "attachment; filename=\"\"", "a", {}, "default.bin"},
      {"other letter case", 200, "attachment; FILENAME=\"up.txt\"", "a", {}, "default.bin"},
      {"no header", 200, nullptr, std::string("\x00\x01\x02", 3), {}, "default.bin"},
      {"JSON error", 403, nullptr, R"({"error":"Workspace administrator access is required.","code":"admin"})",
       Failure{"Workspace administrator access is required.", 403, "admin"}, nullptr},
      {"JSON list error", 500, nullptr, "[]", Failure{"Unable to complete the request.", 500, {}},
       nullptr},
      {"error that is not JSON", 502, nullptr, "<html>bad gateway</html>",
       Failure{kCannotReach, 0, {}}, nullptr},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case &c = cases[i];
    SCOPED_TRACE(c.name);
    std::string path = "/file" + std::to_string(i);
    server.handle(path, [&c](SoupServerMessage *m, const testing::SeenRequest &) {
      // Each answer has the same binary type, so a JSON error has to be recognised by its content.
      LocalServer::reply(m, c.status, c.body, "application/octet-stream");
      if (c.disposition) {
        soup_message_headers_append(soup_server_message_get_response_headers(m),
                                    "Content-Disposition", c.disposition);
      }
    });
    if (c.failure) {
      Failure f = failureOf(api.download(path, "default.bin"));
      EXPECT_EQ(f.message, c.failure->message);
      EXPECT_EQ(f.status, c.failure->status);
      EXPECT_EQ(f.code, c.failure->code);
      continue;
    }
    ApiFile file = runUntilComplete(api.download(path, "default.bin"));
    EXPECT_EQ(file.name, c.fileName);
    // Built from the byte range, so the zero byte in the "no header" case is compared too and does
    // not end the string.
    EXPECT_EQ(std::string(file.bytes.begin(), file.bytes.end()), c.body);
  }
}

TEST_F(ApiTest, DownloadWaitsOnlyForTheStartOfTheAnswer) {
  server.handle("/never", [](SoupServerMessage *m, const testing::SeenRequest &) {
    // A paused message sends nothing, not even the status line, so the download is still waiting
    // for its start when the limit passes.
    soup_server_message_pause(m);
  });
  api.setDownloadTimeLimit(Millis(300));
  const auto start = std::chrono::steady_clock::now();
  Failure f = failureOf(api.download("/never", "x"));
  EXPECT_EQ(f.message, kCannotReach);
  EXPECT_EQ(f.status, 0);
  EXPECT_LT(msSince(start), 3000);
}

// A server that refuses each path with "step_up_required" until the test lets it through.
class StepUpTest : public ApiTest {
 protected:
  // Set by the confirmation callback and read by the handlers, which is how a confirmation makes
  // the retry succeed.
  bool confirmedOnServer = false;
  // Keeps the refusal in place after a confirmation, so that the retry is refused as well.
  bool refuseAlways = false;
  int stepUpCalls = 0;
  std::optional<bool> answer = true;
  bool confirmationThrows = false;

  void SetUp() override {
    for (std::string path : {"/a", "/b"}) {
      server.handle(path, [this, path](SoupServerMessage *m, const testing::SeenRequest &) {
        if (confirmedOnServer && !refuseAlways) {
          LocalServer::reply(m, 200, json{{"path", path}}.dump());
        } else {
          // The path at the end of the message shows whose refusal a caller was given when two run
          // together.
          LocalServer::reply(
              m, 403,
              json{{"error", "Confirm it is you before changing security settings." + path},
                   {"code", "step_up_required"}}
                  .dump());
        }
      });
    }
    api.setToken("t");
    // The call is counted before the wait, so a test can watch `stepUpCalls` to know that a
    // confirmation is open. The 50 ms leave time for a second refusal to arrive and join it.
    api.setOnStepUp([this]() -> Task<bool> {
      ++stepUpCalls;
      // The confirmation takes a while, as a dialog would.
      co_await quvo::async::sleep(quvo::async::systemTimers(), Millis(50));
      if (confirmationThrows) {
        throw std::runtime_error("dialog failed");
      }
      // Must be set before the answer is returned, because the client repeats the request once it
      // gets true.
      confirmedOnServer = answer.value_or(false);
      co_return *answer;
    });
  }

  // What a spawned request left behind. It must outlive the task, which writes through a pointer
  // to it; `other` holds the text of exceptions that are not `ApiException`.
  struct Outcome {
    bool done = false;
    std::optional<json> value;
    std::optional<Failure> failure;
    std::string other;
  };

  void start(Task<json> task, Outcome &out) {
    // The task and the pointer are parameters, not captures: a coroutine's captures live in the
    // lambda object, which is gone once this statement ends, while parameters are kept in the
    // coroutine's own frame.
    quvo::async::spawn([](Task<json> t, Outcome *o) -> Task<void> {
      try {
        o->value = co_await std::move(t);
      } catch (const ApiException &e) {
        o->failure = Failure{e.what(), e.status(), e.code()};
      } catch (const std::exception &e) {
        o->other = e.what();
      }
      // Set last, so a test that waits for it finds the outcome complete.
      o->done = true;
    }(std::move(task), &out));
  }
};

TEST_F(StepUpTest, ConcurrentRefusalsShareOneConfirmationAndRetryOnce) {
  Outcome a, b;
  start(api.request("POST", "/a"), a);
  start(api.request("POST", "/b"), b);
  ASSERT_TRUE(runUntil([&] { return a.done && b.done; }));
  // Two refusals, one confirmation. Each path is then seen twice below: the refused attempt and
  // its single retry.
  EXPECT_EQ(stepUpCalls, 1);
  ASSERT_TRUE(a.value && b.value);
  EXPECT_EQ((*a.value)["path"], "/a");
  EXPECT_EQ((*b.value)["path"], "/b");
  EXPECT_EQ(server.count("/a"), 2);
  EXPECT_EQ(server.count("/b"), 2);
}

// The two requests share one declined confirmation, yet each reports its own refusal, told apart
// by the path in the message. One arrival per path shows that nothing was retried.
TEST_F(StepUpTest, DeclinedConfirmationGivesEachItsOwnFirstFailure) {
  answer = false;
  Outcome a, b;
  start(api.request("POST", "/a"), a);
  start(api.request("POST", "/b"), b);
  ASSERT_TRUE(runUntil([&] { return a.done && b.done; }));
  EXPECT_EQ(stepUpCalls, 1);
  ASSERT_TRUE(a.failure && b.failure);
  EXPECT_EQ(a.failure->message, "Confirm it is you before changing security settings./a");
  EXPECT_EQ(b.failure->message, "Confirm it is you before changing security settings./b");
  EXPECT_EQ(a.failure->code, "step_up_required");
  EXPECT_EQ(server.count("/a"), 1);
  EXPECT_EQ(server.count("/b"), 1);
}

// The first request is refused, confirmed, repeated and refused again, which makes two arrivals
// and one confirmation. The second request then raises the confirmation count to 2, so an earlier
// confirmation is not reused once it has finished.
TEST_F(StepUpTest, SecondRefusalIsFinalAndALaterOneOpensANewConfirmation) {
  refuseAlways = true;
  Outcome a;
  start(api.request("POST", "/a"), a);
  ASSERT_TRUE(runUntil([&] { return a.done; }));
  EXPECT_EQ(stepUpCalls, 1);
  ASSERT_TRUE(a.failure);
  EXPECT_EQ(a.failure->status, 403);
  EXPECT_EQ(server.count("/a"), 2);

  Outcome again;
  start(api.request("POST", "/a"), again);
  ASSERT_TRUE(runUntil([&] { return again.done; }));
  EXPECT_EQ(stepUpCalls, 2);
}

TEST_F(StepUpTest, FailedConfirmationIsWhatTheRequestReports) {
  confirmationThrows = true;
  Outcome a;
  start(api.request("GET", "/a"), a);
  ASSERT_TRUE(runUntil([&] { return a.done; }));
  // The callback's own exception replaces the 403, and the request is not repeated.
  EXPECT_EQ(a.other, "dialog failed");
  EXPECT_EQ(server.count("/a"), 1);
}

TEST_F(StepUpTest, RetryKeepsTheWorkspaceOfTheFirstAttempt) {
  api.setWorkspaceId("first");
  Outcome a;
  start(api.request("GET", "/a"), a);
  // The user switches workspace while the confirmation is open.
  ASSERT_TRUE(runUntil([&] { return stepUpCalls == 1; }));
  // The count rises before the callback's 50 ms wait, so this switch falls between the refusal and
  // the retry. The retry must still carry "first", or the action would be repeated in a different
  // workspace.
  api.setWorkspaceId("second");
  ASSERT_TRUE(runUntil([&] { return a.done; }));
  ASSERT_EQ(server.seen().size(), 2u);
  EXPECT_EQ(server.seen()[1].headers.at("x-quvo-workspace"), "first");
}

TEST_F(StepUpTest, WithoutHandlerTheRefusalPasses) {
  // With no handler there is nobody to ask, so the 403 goes straight to the caller after a single
  // attempt.
  api.setOnStepUp(nullptr);
  Failure f = failureOf(api.request("GET", "/a"));
  EXPECT_EQ(f.code, "step_up_required");
  EXPECT_EQ(server.count("/a"), 1);
}

TEST_F(StepUpTest, DownloadsRecoverToo) {
  // Does not look at `refuseAlways`; one confirmation is enough to turn the refusal into the
  // file's bytes.
  server.handle("/file", [this](SoupServerMessage *m, const testing::SeenRequest &) {
    if (confirmedOnServer) {
      LocalServer::reply(m, 200, "data", "text/plain");
    } else {
      LocalServer::reply(m, 403, R"({"error":"x","code":"step_up_required"})");
    }
  });
  ApiFile file = runUntilComplete(api.download("/file", "f.txt"));
  EXPECT_EQ(stepUpCalls, 1);
  EXPECT_EQ(file.name, "f.txt");
  EXPECT_EQ(std::string(file.bytes.begin(), file.bytes.end()), "data");
}

TEST_F(ApiTest, CloseEndsWhatIsInFlight) {
  server.handle("/never", [](SoupServerMessage *m, const testing::SeenRequest &) {
    soup_server_message_pause(m);
  });
  bool done = false;
  std::optional<Failure> failure;
  quvo::async::spawn([](Api &a, bool *d, std::optional<Failure> *f) -> Task<void> {
    try {
      (void)co_await a.request("GET", "/never");
    } catch (const ApiException &e) {
      *f = Failure{e.what(), e.status(), e.code()};
    }
    *d = true;
  }(api, &done, &failure));
  // Waits until the server has the request, so that `close` really meets one in flight and not one
  // still to be sent.
  ASSERT_TRUE(runUntil([&] { return server.count("/never") == 1; }));
  api.close();
  ASSERT_TRUE(runUntil([&] { return done; }));
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->status, 0);
  // The client stays closed: a request made afterwards fails with status 0 too and does not hang
  // on the paused handler.
  EXPECT_EQ(failureOf(api.request("GET", "/never")).status, 0);
}

// Entries that are not objects are skipped, so five entries give two rows. A null or absent key
// means no rows, but a value of another type throws, even an empty object.
TEST(ApiRows, ObjectsUnderAKey) {
  json response = json::parse(R"({"devices":[{"id":"a"},1,"x",null,{"id":"b"}],"none":null,
                                  "text":"x","map":{}})");
  auto rows = Api::rows(response, "devices");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["id"], "a");
  EXPECT_EQ(rows[1]["id"], "b");
  EXPECT_TRUE(Api::rows(response, "none").empty());
  EXPECT_TRUE(Api::rows(response, "absent").empty());
  EXPECT_THROW((void)Api::rows(response, "text"), ApiException);
  EXPECT_THROW((void)Api::rows(response, "map"), ApiException);
}

// https becomes wss and http becomes ws, and host and port are kept. The base's own path is
// replaced, not extended: "/tenant" does not appear in the socket address.
TEST(ApiSocketUri, SchemeAndPathFollowTheBase) {
  struct Case {
    const char *base;
    const char *socket;
  };
  for (const Case &c : {Case{"https://quvo.example.com:8443", "wss://quvo.example.com:8443/ws"},
                        Case{"https://quvo.example.com", "wss://quvo.example.com/ws"},
                        Case{"https://quvo.example.com/tenant", "wss://quvo.example.com/ws"},
                        Case{"http://localhost:8080", "ws://localhost:8080/ws"},
                        Case{"http://[::1]:9000", "ws://[::1]:9000/ws"}}) {
    SCOPED_TRACE(c.base);
    EXPECT_EQ(Api(c.base).socketUri(), c.socket);
  }
}

TEST(ApiException, TextFormIsTheMessage) {
  ApiException e("Session not found.", 404, "not_found");
  EXPECT_STREQ(e.what(), "Session not found.");
  EXPECT_EQ(e.message(), "Session not found.");
  EXPECT_EQ(ApiException("x", 0).code(), std::nullopt);
}

// Letters, digits and the marks - _ . ~ stay as they are; other bytes become percent codes, so "é"
// gives its two UTF-8 bytes, %C3%A9. A dot inside a longer id is kept, but "." and ".." alone are
// escaped, since as path segments they mean the current and the parent level. The id with a zero
// byte is built with its length, because a plain literal would end at that byte.
TEST(PathSegment, EscapesEverythingThatCouldChangeThePath) {
  struct Case {
    std::string id;
    const char *segment;
  };
  for (const Case &c : {Case{"abc-DEF_1.2~", "abc-DEF_1.2~"}, Case{"a/b", "a%2Fb"},
                        Case{"x?y=1#z", "x%3Fy%3D1%23z"}, Case{"..", "%2E%2E"}, Case{".", "%2E"},
                        Case{"a b%", "a%20b%25"}, Case{"é", "%C3%A9"},
                        Case{std::string("a\0b", 3), "a%00b"}, Case{"", ""}}) {
    SCOPED_TRACE(c.segment);
    EXPECT_EQ(pathSegment(c.id), c.segment);
  }
}

}  // namespace
}  // namespace quvo::app
