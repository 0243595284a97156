// What the server keeps on disk: the database folder and files for its own account only,
// authenticator secrets sealed under a key that lives beside the database, not in it.
#include "server/tests/server_harness.hpp"

#include <glib.h>
#include <sqlite3.h>
#include <sys/stat.h>

namespace quvo::server::testing {
namespace {

int modeOf(const std::string &path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

std::string fileText(const std::string &path) {
  gchar *text = nullptr;
  gsize size = 0;
  if (!g_file_get_contents(path.c_str(), &text, &size, nullptr)) return {};
  std::string out(text, size);
  g_free(text);
  return out;
}

// A server whose database lives in a folder it has to create itself.
class StorageTest : public ServerTest {
protected:
  StorageTest() : root(ServerProcess::makeFolder()), folder(root + "/data"), db(folder + "/quvo.db") {}
  ~StorageTest() override { removeFolder(root); }
  std::vector<std::string> serverArgs() const override { return {"--test-hooks", "--db", db}; }

  void restart() {
    http.reset();
    server.reset();
    server = std::make_unique<ServerProcess>(serverArgs());
    http = std::make_unique<HttpClient>(server->baseUrl());
  }
  // Runs one statement on the stopped server's database.
  std::string sql(const std::string &statement) {
    sqlite3 *handle = nullptr;
    std::string out;
    EXPECT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
    sqlite3_exec(
        handle, statement.c_str(),
        [](void *text, int, char **values, char **) {
          if (values[0]) *static_cast<std::string *>(text) = values[0];
          return 0;
        },
        &out, nullptr);
    sqlite3_close(handle);
    return out;
  }

  std::string root, folder, db;
};

TEST_F(StorageTest, DatabaseFolderAndFilesAreOwnerOnly) {
  (void)seedUser("ann@example.org", "Ann");  // writes, so the WAL holds something
  EXPECT_EQ(modeOf(folder), 0700);
  for (const char *suffix : {"", "-wal", "-shm"}) {
    SCOPED_TRACE(suffix);
    EXPECT_EQ(modeOf(db + suffix), 0600);
  }
  // Files an earlier run left readable to others are narrowed at the next start.
  server.reset();
  for (const char *suffix : {"", "-wal", "-shm"}) chmod((db + suffix).c_str(), 0644);
  restart();
  for (const char *suffix : {"", "-wal", "-shm"}) {
    SCOPED_TRACE(suffix);
    if (modeOf(db + suffix) != -1) {
      EXPECT_EQ(modeOf(db + suffix), 0600);
    }
  }
  EXPECT_EQ(http->call("GET", "/api/auth/options").status, 200);
}

TEST_F(StorageTest, AuthenticatorSecretsAreSealedAtRest) {
  const Account ann = seedUser("ann@example.org", "Ann");
  const Reply setup = http->call("POST", "/api/auth/mfa/start", std::nullopt, ann.token);
  ASSERT_EQ(setup.status, 200) << setup.raw;
  const std::string secret = setup.body["setupKey"];
  const Reply enrolled = http->call("POST", "/api/auth/mfa/enroll",
                                    json{{"setupId", setup.body["setupId"]}, {"code", totpNow(secret)}}, ann.token);
  ASSERT_EQ(enrolled.status, 200) << enrolled.raw;

  const std::string key = db + ".key";
  EXPECT_EQ(modeOf(key), 0600);
  EXPECT_EQ(fileText(key).size(), 65u) << "64 hexadecimal digits and a line feed";
  server.reset();
  const std::string stored = sql("SELECT mfa_secret FROM users WHERE email = 'ann@example.org'");
  EXPECT_EQ(stored.rfind("sealed1:", 0), 0u) << stored;
  for (const char *suffix : {"", "-wal"}) {
    EXPECT_EQ(fileText(db + suffix).find(secret), std::string::npos) << "the secret in the clear in " << suffix;
  }

  auto signIn = [&]() {
    const Reply challenge = http->call("POST", "/api/auth/login",
                                       json{{"email", "ann@example.org"}, {"password", "correct horse battery"}});
    return http->call("POST", "/api/auth/mfa/verify",
                      json{{"challengeId", challenge.body["challengeId"]},
                           {"challengeSecret", challenge.body["challengeSecret"]},
                           {"code", totpNow(secret)}});
  };
  // The key beside the database opens it again after a restart.
  restart();
  EXPECT_EQ(signIn().status, 200);

  // A secret an earlier build stored in the clear is sealed at the next start and still works.
  server.reset();
  sql("UPDATE users SET mfa_secret = '" + secret + "' WHERE email = 'ann@example.org'");
  restart();
  EXPECT_EQ(signIn().status, 200);
  server.reset();
  EXPECT_EQ(sql("SELECT mfa_secret FROM users WHERE email = 'ann@example.org'").rfind("sealed1:", 0), 0u);

  // A key file others may read is refused: the server does not start with it.
  chmod(key.c_str(), 0644);
  EXPECT_THROW(ServerProcess{serverArgs()}, std::runtime_error);
  chmod(key.c_str(), 0600);
  // Without the key the secret does not open: the code is refused, nothing crashes.
  const std::string other = root + "/other.key";
  server = std::make_unique<ServerProcess>(std::vector<std::string>{"--test-hooks", "--db", db, "--secrets-key", other});
  http = std::make_unique<HttpClient>(server->baseUrl());
  EXPECT_EQ(signIn().status, 400);
}

}  // namespace
}  // namespace quvo::server::testing
