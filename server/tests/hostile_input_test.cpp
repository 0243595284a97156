// Malformed and hostile input: bad JSON, wrong types, SQL metacharacters, oversized bodies,
// unknown paths. Every answer is a JSON error with a fitting status, and the server lives on.
#include "server/tests/server_harness.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace quvo::server::testing {
namespace {

// Adds nothing to the base fixture; it gives these tests a suite name of their own.
class HostileInputTest : public ServerTest {};

// Combines what could break out of a query: quotes, a statement end, both comment openers, the
// LIKE wildcards % and _ and a backslash. The C++ escapes mean that the text ends in a single
// backslash.
const std::string kSql = "Robert'); DROP TABLE users; -- \" OR 1=1 /* % _ \\";

TEST_F(HostileInputTest, MalformedBodiesGetJsonErrors) {
  // The calls carry a valid token, so that a refusal comes from the body or the path and not from
  // a missing sign-in.
  const Account ann = seedUser("ann@example.org", "Ann");
  struct Case {
    const char *name;
    std::string method;
    std::string path;
    // Raw text rather than a json value, since broken JSON and invalid UTF-8 could not be built as
    // one.
    std::string body;
    // Where two things are wrong, the expected status shows which check decides. The text given
    // for a boolean expects 404, not 400, because device "x" does not exist.
    int status;
  } cases[] = {
      {"broken JSON", "POST", "/api/auth/login", "{\"email\":", 400},
      {"array body", "POST", "/api/auth/login", "[1,2,3]", 400},
      {"string body", "POST", "/api/sessions/join", "\"hello\"", 400},
      {"number for text", "POST", "/api/auth/login", R"({"email":1,"password":2})", 400},
      {"object for text", "POST", "/api/devices", R"({"name":{},"platform":"linux","enrollment":"abcdefghijklmnopqrstuv"})", 400},
      {"text for boolean", "PATCH", "/api/devices/x", R"({"favorite":"yes"})", 404},
      {"unknown platform", "POST", "/api/devices", R"({"name":"a","platform":"amiga","enrollment":"abcdefghijklmnopqrstuv"})", 400},
      {"letters in code", "POST", "/api/sessions/join", R"({"code":"abcdefghi","passcode":"123456","name":"x"})", 400},
      {"NUL in name", "POST", "/api/auth/register", R"({"email":"n@x.io","password":"twelve chars!","name":"a\u0000b"})", 400},
      {"invalid UTF-8", "POST", "/api/auth/login", "{\"email\":\"\xff\xfe\",\"password\":\"x\"}", 400},
      {"unknown path", "GET", "/api/nothing/here", "", 404},
      {"encoded slash in id", "PATCH", "/api/devices/a%2Fb", R"({"name":"x"})", 404},
      {"wrong method", "DELETE", "/api/me", "", 405},
      {"test hooks are not API", "GET", "/api/test/mail", "", 404},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // An empty body in the table means that none is sent, which is different from sending one of
    // length zero.
    const Reply reply = http->start(c.method, c.path, c.body.empty() ? std::nullopt : std::optional(c.body),
                                    ann.token)->wait();
    EXPECT_EQ(reply.status, c.status) << reply.raw;
    EXPECT_FALSE(reply.error().empty()) << reply.raw;
  }
  // After the whole table the same token and an ordinary page still work, so none of the inputs
  // took the server down.
  EXPECT_EQ(http->call("GET", "/api/me", std::nullopt, ann.token).status, 200);
  EXPECT_EQ(http->call("GET", "/en/privacy").status, 200);
}

// Sends one awkward string through registration, a device, a group, a session note and a guest's
// name, then reads it back from several endpoints. It must come back unchanged, and the tables
// must still be there.
TEST_F(HostileInputTest, SqlMetacharactersAreStoredAsPlainText) {
  const Reply reg = http->call("POST", "/api/auth/register",
                               json{{"email", "o'brien+x@example.org"}, {"password", kSql}, {"name", kSql}, {"locale", kSql}});
  ASSERT_EQ(reg.status, 200) << reg.raw;
  const Reply login = http->call("POST", "/api/auth/login", json{{"email", "o'brien+x@example.org"}, {"password", kSql}});
  ASSERT_EQ(login.body["verificationRequired"], true);
  // The plus sign is written as %2B because a bare one in a query may be read as a space.
  const Reply mail = http->call("GET", "/test/mail?to=o'brien%2Bx@example.org");
  ASSERT_FALSE(mail.body["messages"].empty()) << mail.raw;
  // The challenge comes from the sign-in, not the registration, so the first message listed must
  // be the later of the two mails.
  const Reply ok = http->call("POST", "/api/auth/email/verify",
                              json{{"challengeId", login.body["challengeId"]},
                                   {"challengeSecret", login.body["challengeSecret"]},
                                   {"code", mail.body["messages"][0]["code"]}});
  ASSERT_EQ(ok.status, 200);
  // Filled by position: user id, workspace id, token, address.
  Account ann{ok.body["user"]["id"], ok.body["user"]["org"], ok.body["token"], "o'brien+x@example.org"};
  EXPECT_EQ(ok.body["user"]["name"], kSql);

  const Reply enrolled = http->call(
      "POST", "/api/devices", json{{"name", kSql}, {"platform", "linux"}, {"enrollment", kSql}}, ann.token);
  ASSERT_EQ(enrolled.status, 200) << enrolled.raw;
  const std::string device = enrolled.body["device"]["id"];
  ASSERT_EQ(http->call("PATCH", "/api/devices/" + device, json{{"group", kSql}}, ann.token).status, 200);
  const SharedSession s = share(ann, device);
  ASSERT_EQ(http->call("PATCH", "/api/sessions/" + s.id + "/note", json{{"note", kSql}}, ann.token).status, 200);
  auto host = signallingSocket(s.ticket);
  // Joins without a token, as a guest, so the name typed here is what the host sees and what the
  // session list later shows as peer_name.
  const Reply joined = http->call("POST", "/api/sessions/join",
                                  json{{"code", s.code}, {"passcode", s.passcode}, {"name", kSql}});
  ASSERT_EQ(joined.status, 200);
  auto viewer = signallingSocket(joined.body["ticket"]);
  EXPECT_EQ(host->expect("request")["name"], kSql);

  const Reply devices = http->call("GET", "/api/devices", std::nullopt, ann.token);
  ASSERT_EQ(devices.body["devices"].size(), 1u);
  EXPECT_EQ(devices.body["devices"][0]["name"], kSql);
  // The field is written as "group" but read back as "group_name".
  EXPECT_EQ(devices.body["devices"][0]["group_name"], kSql);
  const Reply search = http->call("GET", "/api/sessions?limit=30&search=" + std::string("DROP%20TABLE"),
                                  std::nullopt, ann.token);
  ASSERT_EQ(search.body["sessions"].size(), 1u);
  EXPECT_EQ(search.body["sessions"][0]["note"], kSql);
  EXPECT_EQ(search.body["sessions"][0]["peer_name"], kSql);
  // %25 decodes to a single percent sign. kSql contains one, so the session is found.
  const Reply none = http->call("GET", "/api/sessions?limit=30&search=%25", std::nullopt, ann.token);
  EXPECT_EQ(none.body["sessions"].size(), 1u) << "a % is a literal, not a wildcard";
  // Decodes to zz%zz, a text that occurs in none of the stored fields.
  const Reply wild = http->call("GET", "/api/sessions?limit=30&search=zz%25zz", std::nullopt, ann.token);
  EXPECT_TRUE(wild.body["sessions"].empty());
  EXPECT_EQ(http->call("GET", "/api/me", std::nullopt, ann.token).body["user"]["name"], kSql);
}

TEST_F(HostileInputTest, OversizedBodiesAreRefusedBeforeTheyAreRead) {
  const Account ann = seedUser("ann@example.org", "Ann");
  // One MiB of letters plus 11 bytes of JSON around them: 1048587 bytes, valid JSON that is
  // refused for its size alone.
  const std::string big = "{\"note\":\"" + std::string(1024 * 1024, 'a') + "\"}";
  struct Case {
    const char *method;
    const char *path;
  } cases[] = {{"POST", "/api/auth/login"}, {"POST", "/api/sessions/join"}, {"PATCH", "/api/sessions/x/note"},
               {"POST", "/api/auth/register"}};
  // Session "x" does not exist, yet its row expects 413 and not 404: size is judged before the
  // path's own lookup.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    const Reply reply = http->start(c.method, c.path, big, ann.token)->wait();
    EXPECT_EQ(reply.status, 413);
    EXPECT_EQ(reply.error(), "The request is too large.");
  }
  // A real session, so the note itself is what gets refused. 4001 characters fit the body limit
  // but exceed the field's, which is why the answer is 400 and not 413.
  const Reply longNote = http->call("POST", "/api/sessions", json{{"deviceId", enrol(ann, "pc")}}, ann.token);
  const Reply tooLong = http->call("PATCH", "/api/sessions/" + longNote.body["session"]["id"].get<std::string>() + "/note",
                                   json{{"note", std::string(4001, 'n')}}, ann.token);
  EXPECT_EQ(tooLong.status, 400);
  EXPECT_EQ(http->call("GET", "/api/me", std::nullopt, ann.token).status, 200);
}

// Compares the server's open descriptors before and after a hundred connections that the client
// drops without asking for a close.
TEST_F(HostileInputTest, ClosedKeepAliveConnectionsLeaveNoDescriptorsBehind) {
  const int pid = server->pid();
  {
    // The inner block closes this connection at its end. The request before the count lets the
    // server open whatever it first needs when serving a page, so that is not mistaken for a leak.
    RawConnection first("127.0.0.1", server->port());
    ASSERT_TRUE(first.send("GET /en/privacy HTTP/1.1\r\nHost: quvo\r\n\r\n"));
    ASSERT_EQ(statusOf(first.readResponse()), 200);
  }
  // Once only the listening socket is left, the count is where a quiet server keeps it.
  ASSERT_TRUE(waitUntil([&] { return openSockets(pid) == 1; })) << openSockets(pid) << " sockets";
  const int before = openDescriptors(pid);

  // Holding the clients in a vector keeps all hundred connections open at the same time.
  std::vector<std::unique_ptr<RawConnection>> clients;
  for (int i = 0; i < 100; ++i) {
    auto client = std::make_unique<RawConnection>("127.0.0.1", server->port());
    ASSERT_TRUE(client->send("GET /en/privacy HTTP/1.1\r\nHost: quvo\r\nConnection: keep-alive\r\n\r\n"));
    ASSERT_EQ(statusOf(client->readResponse()), 200);
    clients.push_back(std::move(client));
  }
  for (auto &client : clients) client->close();
  // The server notices the closed peers in its own time, so the count is polled. Fewer descriptors
  // than before is fine; more is a leak.
  EXPECT_TRUE(waitUntil([&] { return openDescriptors(pid) <= before; }))
      << openDescriptors(pid) << " descriptors open, " << before << " before";
}

// Builds the request by hand so that odd headers reach the server exactly as written. The headers
// passed in must end in their own line break, because the one added here forms the blank line
// before the body. No Content-Length is supplied for the caller.
std::string requestWith(const std::string &headers, const std::string &body = "") {
  return "POST /api/auth/login HTTP/1.1\r\nHost: quvo\r\nContent-Type: application/json\r\n" + headers + "\r\n" +
         body;
}

TEST_F(HostileInputTest, HugeDeclaredBodyIsRefusedUnreadAndTheConnectionClosed) {
  const std::string chunk(1 << 20, 'a');
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    RawConnection c("127.0.0.1", server->port());
    // Declares 2 to the 40th bytes, one TiB, and sends none of them, so the refusal has to come
    // from the header alone.
    ASSERT_TRUE(c.send(requestWith("Content-Length: 1099511627776\r\n")));
    const std::string answer = c.readResponse();
    EXPECT_EQ(statusOf(answer), 413) << answer;
    EXPECT_EQ(bodyOf(answer)["error"], "The request is too large.");
    // Whatever the client goes on sending is dropped, and soon the server stops taking it.
    int sent = 0;
    while (sent < 256 && c.send(chunk)) ++sent;
    // Up to 256 chunks of one MiB are offered. Reaching 256 would mean that the server, or the
    // buffers in between, took the lot; a failed send ends the loop earlier.
    EXPECT_LT(sent, 256) << "the server kept reading a body it had refused";
    EXPECT_TRUE(c.waitClosed());
  }
  const long resident = residentKiB(server->pid());
  // A reading of zero would pass the upper bound without proving anything, so it is ruled out
  // first.
  EXPECT_GT(resident, 0);
  // 40 MiB is far below what three rounds of offered data add up to, so buffering the refused
  // bodies would show.
  EXPECT_LT(resident, 40 * 1024) << "resident memory in KiB";
  EXPECT_EQ(http->call("GET", "/en/privacy").status, 200);
}

// The body is "{}", two bytes long, so the rows with a 2 in them are right in value and fail for
// their form. 18446744073709551616 does not fit into 64 bits and counts as malformed (400); one
// less does fit and is merely too large (413). A chunked body declares no length at all and gets
// 411.
TEST_F(HostileInputTest, MalformedContentLengthGetsABadRequestAndAClose) {
  struct Case {
    const char *name;
    std::string headers;
    int status;
  } cases[] = {
      {"negative", "Content-Length: -1\r\n", 400},
      {"twice", "Content-Length: 2\r\nContent-Length: 2\r\n", 400},
      {"two values", "Content-Length: 2, 2\r\n", 400},
      {"not a number", "Content-Length: two\r\n", 400},
      {"sign", "Content-Length: +2\r\n", 400},
      {"hexadecimal", "Content-Length: 0x2\r\n", 400},
      {"two to the 64th", "Content-Length: 18446744073709551616\r\n", 400},
      {"largest 64-bit value", "Content-Length: 18446744073709551615\r\n", 413},
      {"chunked", "Transfer-Encoding: chunked\r\n", 411},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection connection("127.0.0.1", server->port());
    ASSERT_TRUE(connection.send(requestWith(c.headers, "{}")));
    const std::string answer = connection.readResponse();
    EXPECT_EQ(statusOf(answer), c.status) << answer;
    EXPECT_TRUE(connection.waitClosed()) << "the connection is not left hanging";
  }
}

// The first IPv4 address of this machine that is not a loopback one, or nothing.
std::optional<std::string> outsideAddress() {
  ifaddrs *list = nullptr;
  // On failure there is no list to free, so returning here is fine.
  if (getifaddrs(&list) != 0) return std::nullopt;
  std::optional<std::string> found;
  for (ifaddrs *a = list; a && !found; a = a->ifa_next) {
    // ifa_addr may be null for an interface without an address, so it is tested before the family
    // is read through it.
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || (a->ifa_flags & IFF_LOOPBACK)) continue;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(a->ifa_addr)->sin_addr, text, sizeof text);
    // Copies the text into a string, so the result stays valid after the list is freed.
    found = text;
  }
  freeifaddrs(list);
  return found;
}

TEST(TestHooksReach, OnlyCallersOnThisMachine) {
  const auto address = outsideAddress();
  if (!address) GTEST_SKIP() << "this machine has no address but loopback";
  // Port 0 lets the system choose a free one, which is read back through server.port(). Listening
  // on the outside address means that the client's connection does not arrive over loopback.
  ServerProcess server({"--test-hooks", "--listen", *address + ":0", "--providers", "google"});
  HttpClient outside("http://" + *address + ":" + std::to_string(server.port()));
  // Mixes known hooks, one with an encoded letter (%74 is "t") and one that does not exist. They
  // all get the same 404, so the reply does not tell an outside caller which hooks there are.
  struct Route {
    const char *method;
    const char *path;
  } routes[] = {
      {"POST", "/test/oauth/complete"}, {"GET", "/test/state"},          {"POST", "/test/users"},
      {"POST", "/test/reset"},          {"GET", "/test/mail?to=a@b.c"},  {"GET", "/test/totp?email=a@b.c"},
      {"POST", "/test/step-up"},        {"GET", "/test/share-asks"},     {"POST", "/test/unattended/hosts"},
      {"POST", "/test/clock"},          {"GET", "/%74est/state"},        {"GET", "/test/no-such-hook"},
  };
  for (const Route &r : routes) {
    SCOPED_TRACE(r.path);
    // The method is wrapped in a std::string because comparing two char pointers with == would
    // compare addresses, not text.
    const Reply reply = outside.call(r.method, r.path, std::string(r.method) == "POST" ? std::optional(json::object())
                                                                                        : std::nullopt);
    EXPECT_EQ(reply.status, 404) << reply.raw;
    EXPECT_EQ(reply.error(), "Not found.");
  }
  // The same server still answers the rest of its API to that caller.
  EXPECT_EQ(outside.call("GET", "/api/auth/options").status, 200);
}

TEST_F(HostileInputTest, TestHooksExistOnlyWhenAskedFor) {
  // A second server started without arguments; the fixture's own one offers the hooks and could
  // not show this.
  ServerProcess plain(std::vector<std::string>{});
  HttpClient client(plain.baseUrl());
  for (const char *path : {"/test/mail?to=a@b.c", "/test/state"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(client.call("GET", path).status, 404);
  }
  // The body has the fields that the hook requires, so the 404 comes from the missing route and
  // not from bad input.
  EXPECT_EQ(client.call("POST", "/test/users", json{{"email", "a@b.c"}, {"password", "p"}, {"name", "n"}}).status,
            404);
  EXPECT_EQ(plain.terminate(), 0) << "SIGTERM shuts the server down cleanly";
}

}  // namespace
}  // namespace quvo::server::testing
