// Malformed and hostile input: bad JSON, wrong types, SQL metacharacters, oversized bodies,
// unknown paths. Every answer is a JSON error with a fitting status, and the server lives on.
#include "server/tests/server_harness.hpp"

namespace quvo::server::testing {
namespace {

class HostileInputTest : public ServerTest {};

const std::string kSql = "Robert'); DROP TABLE users; -- \" OR 1=1 /* % _ \\";

TEST_F(HostileInputTest, MalformedBodiesGetJsonErrors) {
  const Account ann = seedUser("ann@example.org", "Ann");
  struct Case {
    const char *name;
    std::string method;
    std::string path;
    std::string body;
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
    const Reply reply = http->start(c.method, c.path, c.body.empty() ? std::nullopt : std::optional(c.body),
                                    ann.token)->wait();
    EXPECT_EQ(reply.status, c.status) << reply.raw;
    EXPECT_FALSE(reply.error().empty()) << reply.raw;
  }
  EXPECT_EQ(http->call("GET", "/api/me", std::nullopt, ann.token).status, 200);
  EXPECT_EQ(http->call("GET", "/en/privacy").status, 200);
}

TEST_F(HostileInputTest, SqlMetacharactersAreStoredAsPlainText) {
  const Reply reg = http->call("POST", "/api/auth/register",
                               json{{"email", "o'brien+x@example.org"}, {"password", kSql}, {"name", kSql}, {"locale", kSql}});
  ASSERT_EQ(reg.status, 200) << reg.raw;
  const Reply login = http->call("POST", "/api/auth/login", json{{"email", "o'brien+x@example.org"}, {"password", kSql}});
  ASSERT_EQ(login.body["verificationRequired"], true);
  const Reply mail = http->call("GET", "/test/mail?to=o'brien%2Bx@example.org");
  ASSERT_FALSE(mail.body["messages"].empty()) << mail.raw;
  const Reply ok = http->call("POST", "/api/auth/email/verify",
                              json{{"challengeId", login.body["challengeId"]},
                                   {"challengeSecret", login.body["challengeSecret"]},
                                   {"code", mail.body["messages"][0]["code"]}});
  ASSERT_EQ(ok.status, 200);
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
  const Reply joined = http->call("POST", "/api/sessions/join",
                                  json{{"code", s.code}, {"passcode", s.passcode}, {"name", kSql}});
  ASSERT_EQ(joined.status, 200);
  auto viewer = signallingSocket(joined.body["ticket"]);
  EXPECT_EQ(host->expect("request")["name"], kSql);

  const Reply devices = http->call("GET", "/api/devices", std::nullopt, ann.token);
  ASSERT_EQ(devices.body["devices"].size(), 1u);
  EXPECT_EQ(devices.body["devices"][0]["name"], kSql);
  EXPECT_EQ(devices.body["devices"][0]["group_name"], kSql);
  const Reply search = http->call("GET", "/api/sessions?limit=30&search=" + std::string("DROP%20TABLE"),
                                  std::nullopt, ann.token);
  ASSERT_EQ(search.body["sessions"].size(), 1u);
  EXPECT_EQ(search.body["sessions"][0]["note"], kSql);
  EXPECT_EQ(search.body["sessions"][0]["peer_name"], kSql);
  const Reply none = http->call("GET", "/api/sessions?limit=30&search=%25", std::nullopt, ann.token);
  EXPECT_EQ(none.body["sessions"].size(), 1u) << "a % is a literal, not a wildcard";
  const Reply wild = http->call("GET", "/api/sessions?limit=30&search=zz%25zz", std::nullopt, ann.token);
  EXPECT_TRUE(wild.body["sessions"].empty());
  EXPECT_EQ(http->call("GET", "/api/me", std::nullopt, ann.token).body["user"]["name"], kSql);
}

TEST_F(HostileInputTest, OversizedBodiesAreRefusedBeforeTheyAreRead) {
  const Account ann = seedUser("ann@example.org", "Ann");
  const std::string big = "{\"note\":\"" + std::string(1024 * 1024, 'a') + "\"}";
  struct Case {
    const char *method;
    const char *path;
  } cases[] = {{"POST", "/api/auth/login"}, {"POST", "/api/sessions/join"}, {"PATCH", "/api/sessions/x/note"},
               {"POST", "/api/auth/register"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    const Reply reply = http->start(c.method, c.path, big, ann.token)->wait();
    EXPECT_EQ(reply.status, 413);
    EXPECT_EQ(reply.error(), "The request is too large.");
  }
  const Reply longNote = http->call("POST", "/api/sessions", json{{"deviceId", enrol(ann, "pc")}}, ann.token);
  const Reply tooLong = http->call("PATCH", "/api/sessions/" + longNote.body["session"]["id"].get<std::string>() + "/note",
                                   json{{"note", std::string(4001, 'n')}}, ann.token);
  EXPECT_EQ(tooLong.status, 400);
  EXPECT_EQ(http->call("GET", "/api/me", std::nullopt, ann.token).status, 200);
}

TEST_F(HostileInputTest, TestHooksExistOnlyWhenAskedFor) {
  ServerProcess plain(std::vector<std::string>{});
  HttpClient client(plain.baseUrl());
  for (const char *path : {"/test/mail?to=a@b.c", "/test/state"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(client.call("GET", path).status, 404);
  }
  EXPECT_EQ(client.call("POST", "/test/users", json{{"email", "a@b.c"}, {"password", "p"}, {"name", "n"}}).status,
            404);
  EXPECT_EQ(plain.terminate(), 0) << "SIGTERM shuts the server down cleanly";
}

}  // namespace
}  // namespace quvo::server::testing
