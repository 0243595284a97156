// ICE servers handed to clients: the configured list, STUN servers, and TURN servers with
// time-limited credentials in the REST form a TURN server with the shared secret accepts.
#include "server/tests/server_harness.hpp"

#include <glib.h>
#include <glib/gstdio.h>

#include <fstream>

#include "server/ice_servers.hpp"

namespace quvo::server::testing {
namespace {

// HMAC-SHA1 of the username with the secret, Base64: computed here apart from the server.
std::string expectedCredential(const std::string &secret, const std::string &username) {
  // In and out value: the size of the digest buffer going in, the number of bytes written coming
  // out. SHA-1 gives 20 bytes, which Base64 turns into 28 characters.
  gsize length = 20;
  guint8 digest[20];
  GHmac *hmac = g_hmac_new(G_CHECKSUM_SHA1, reinterpret_cast<const guchar *>(secret.data()), secret.size());
  g_hmac_update(hmac, reinterpret_cast<const guchar *>(username.data()), static_cast<gssize>(username.size()));
  g_hmac_get_digest(hmac, digest, &length);
  g_hmac_unref(hmac);
  gchar *text = g_base64_encode(digest, length);
  std::string out = text;
  g_free(text);
  return out;
}

// A fixed answer from outside the code, so a mistake shared by turnCredential and
// expectedCredential would still show.
TEST(TurnCredential, IsTheBase64OfHmacSha1OverTheUsername) {
  // The HMAC-SHA1 example vector of RFC 2104's usual test text.
  EXPECT_EQ(turnCredential("key", "The quick brown fox jumps over the lazy dog"), "3nybhbi3iqa8ino29wqQcBydtNk=");
}

class IceTest : public ServerTest {
protected:
  // The secret file has to be there before the base class sets up, because serverArgs passes its
  // path to the server. TearDown goes the other way round: the base first, the folder after.
  void SetUp() override {
    secretFolder = ServerProcess::makeFolder();
    // The file ends in a newline but checkTurn signs with the bare word, so the credentials match
    // only if the server drops the line end. The temporary stream closes, and so flushes, at the
    // end of this statement.
    std::ofstream(secretFolder + "/turn-secret") << "north-wind-secret\n";
    ServerTest::SetUp();
  }
  void TearDown() override {
    ServerTest::TearDown();
    removeFolder(secretFolder);
  }
  std::vector<std::string> serverArgs() const override {
    return {"--test-hooks", "--ice-servers", R"([{"urls":"stun:configured.test:3478"}])",
            "--stun", "stun:10.0.0.1:3478", "--turn", "turn:10.0.0.1:3478?transport=udp",
            "--turn", "turn:10.0.0.1:3478?transport=tcp", "--turn-secret", secretFolder + "/turn-secret"};
  }

  // Checks the TURN entry: username "expiry:user" with the expiry a day ahead, credential
  // from the secret; gives the user part.
  std::string checkTurn(const json &entry) {
    // The two --turn options arrive as one entry, in command-line order, sharing one username and
    // credential.
    EXPECT_EQ(entry["urls"], json({"turn:10.0.0.1:3478?transport=udp", "turn:10.0.0.1:3478?transport=tcp"}));
    const std::string username = entry.value("username", "");
    // The first colon splits the name: "1700086400:abc" gives expiry 1700086400 and user "abc". A
    // later colon would stay in the user part.
    const auto colon = username.find(':');
    EXPECT_NE(colon, std::string::npos) << username;
    const std::int64_t expiry = std::stoll(username.substr(0, colon));
    const std::int64_t now = g_get_real_time() / G_USEC_PER_SEC;
    // A minute either way allows for the time between the server's clock reading and this one.
    EXPECT_GE(expiry, now + kTurnCredentialSeconds - 60);
    EXPECT_LE(expiry, now + kTurnCredentialSeconds + 60);
    // The HMAC covers the whole username, expiry included, so a changed expiry needs a new
    // credential.
    EXPECT_EQ(entry.value("credential", ""), expectedCredential("north-wind-secret", username));
    return username.substr(colon + 1);
  }

  std::string secretFolder;
};

TEST_F(IceTest, ConfigAndIceGiveStunAndTimeLimitedTurnCredentials) {
  const Reply config = http->call("GET", "/api/config");
  ASSERT_EQ(config.status, 200);
  const json &list = config.body["iceServers"];
  ASSERT_EQ(list.size(), 3u) << list.dump();
  // The configured entry keeps its plain string form, while the one made from --stun holds an
  // array of URLs.
  EXPECT_EQ(list[0], json({{"urls", "stun:configured.test:3478"}}));
  EXPECT_EQ(list[1], json({{"urls", {"stun:10.0.0.1:3478"}}}));
  const std::string configUser = checkTurn(list[2]);
  EXPECT_FALSE(configUser.empty());
  // Each answer names a caller of its own.
  EXPECT_NE(checkTurn(http->call("GET", "/api/config").body["iceServers"][2]), configUser);

  // A session's credentials name the session, in "/api/ice", "approved" and a resumed "ready".
  const Account host = seedUser("host@example.org", "Hannah");
  Pair pair = approvedPair(host, enrol(host, "desk"));
  const Reply ice = http->call("POST", "/api/ice", json{{"ticket", pair.session.ticket}});
  ASSERT_EQ(ice.status, 200);
  EXPECT_EQ(checkTurn(ice.body["iceServers"][2]), pair.session.id);
  EXPECT_EQ(http->call("POST", "/api/ice", json{{"ticket", "unknown"}}).status, 404);

  pair.viewer->close(4000);
  auto again = openSocket();
  // The old viewer socket is closed first; this one takes its place with the resume value and
  // session id instead of a ticket.
  again->send({{"type", "auth"}, {"resume", pair.viewerResume}, {"sessionId", pair.session.id}});
  const json ready = again->expect("ready");
  ASSERT_TRUE(ready["iceServers"].is_array());
  EXPECT_EQ(checkTurn(ready["iceServers"][2]), pair.session.id);
}

TEST(IceOptions, RefusesIncompleteOrMalformedRelaySettings) {
  const std::string folder = ServerProcess::makeFolder();
  const std::string empty = folder + "/empty";
  std::ofstream(empty).close();
  struct Case {
    const char *name;
    std::vector<std::string> args;
  } cases[] = {
      {"turn without secret", {"--turn", "turn:10.0.0.1:3478"}},
      {"secret without turn", {"--turn-secret", empty}},
      {"empty secret file", {"--turn", "turn:10.0.0.1", "--turn-secret", empty}},
      {"missing secret file", {"--turn", "turn:10.0.0.1", "--turn-secret", folder + "/none"}},
      {"stun with a turn URI", {"--stun", "turn:10.0.0.1"}},
      {"turn with an http URI", {"--turn", "http://10.0.0.1", "--turn-secret", empty}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Everything but the case's own options is valid, so a refusal comes from the relay settings.
    std::vector<std::string> argv = {QUVO_SERVER_BINARY, "--db", ":memory:", "--listen", "127.0.0.1:0"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // These pointers lead into the strings of argv, which must not change until the spawn is over.
    // The array ends with a null pointer, as g_spawn_sync requires.
    std::vector<char *> raw;
    for (auto &a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    int status = 0;
    gchar *err = nullptr;
    // Waits for the process to exit, so each case relies on the server refusing to start. TRUE
    // says only that the program was launched; its outcome is in status.
    ASSERT_TRUE(g_spawn_sync(nullptr, raw.data(), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr, nullptr,
                             &err, &status, nullptr));
    EXPECT_NE(status, 0);
    // The usage text tells a refused command line from a crash, which would also give a non-zero
    // status.
    EXPECT_NE(std::string(err != nullptr ? err : "").find("usage"), std::string::npos) << err;
    g_free(err);
  }
  removeFolder(folder);
}

}  // namespace
}  // namespace quvo::server::testing
