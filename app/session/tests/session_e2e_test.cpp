// Two sessions, a host and a viewer, through the real quvo-server on loopback.

#include <gio/gio.h>
#include <glib/gstdio.h>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>

#include "app/core/api.hpp"
#include "app/core/native_host.hpp"
#include "app/core/testing/fake_host_channel.hpp"
#include "app/session/remote_session.hpp"
#include "platform/async/ops.hpp"
#include "server/tests/server_harness.hpp"

namespace quvo::app {
namespace {

using nlohmann::json;
using quvo::async::Millis;
using quvo::async::runUntil;
using quvo::async::runUntilComplete;

// The server binary with a database that outlives one run, so it can be killed and started
// again on the same port.
class RestartableServer {
 public:
  // The path goes into a std::string before the GLib buffer is freed, so every later path is built
  // from `dir_` alone.
  RestartableServer() {
    char *dir = g_dir_make_tmp("quvo-session-e2e-XXXXXX", nullptr);
    dir_ = dir;
    g_free(dir);
  }
  // The process goes first, so nothing still writes to the database while its files are removed. A
  // killed SQLite process can leave its `-wal` and `-shm` files behind, and g_rmdir removes only
  // an empty directory, so they are deleted by name too.
  ~RestartableServer() {
    kill();
    for (const char *name : {"quvo.db", "quvo.db-wal", "quvo.db-shm"}) {
      g_remove((dir_ + "/" + name).c_str());
    }
    g_rmdir(dir_.c_str());
  }

  // The first call passes port 0, so the system picks a free port, which is then read from the
  // server's output. Later calls pass that same port again. Call it only when no process is
  // running: before the first start or after `kill()`.
  void start() {
    const std::string listen = "127.0.0.1:" + std::to_string(port_);
    const std::string db = dir_ + "/quvo.db";
    const char *argv[] = {QUVO_SERVER_BINARY, "--listen", listen.c_str(), "--db", db.c_str(),
                          "--test-hooks", nullptr};
    GError *error = nullptr;
    process_ = g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error);
    ASSERT_TRUE(process_) << (error ? error->message : "");
    GDataInputStream *lines = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_));
    struct Read {
      std::string line;
      bool done = false;
    } read;
    // Read asynchronously so that `runUntil` can keep the main loop turning and enforce a time
    // limit. The callback writes into `read` on this stack frame.
    g_data_input_stream_read_line_async(
        lines, G_PRIORITY_DEFAULT, nullptr,
        [](GObject *source, GAsyncResult *result, gpointer data) {
          auto *r = static_cast<Read *>(data);
          char *line = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result,
                                                            nullptr, nullptr);
          // End of output or a read error gives null. `line` then stays empty and the prefix check
          // below fails the test.
          if (line) {
            r->line = line;
          }
          g_free(line);
          r->done = true;
        },
        &read);
    ASSERT_TRUE(runUntil([&] { return read.done; }, Millis(10000)));
    g_object_unref(lines);
    const std::string prefix = "listening on http://127.0.0.1:";
    ASSERT_EQ(read.line.rfind(prefix, 0), 0u) << read.line;
    port_ = std::stoi(read.line.substr(prefix.size()));
  }

  // Gone at once, as a crash would leave it: no close frames, nothing said to anyone.
  void kill() {
    // Makes a second call harmless, as when the destructor runs after a test has already killed
    // the server.
    if (!process_) {
      return;
    }
    g_subprocess_send_signal(process_, SIGKILL);
    bool done = false;
    // Waiting for the exit matters: the port and the database are released only once the process
    // is gone, and the next `start()` needs both.
    g_subprocess_wait_async(
        process_, nullptr,
        [](GObject *, GAsyncResult *, gpointer d) { *static_cast<bool *>(d) = true; }, &done);
    runUntil([&] { return done; }, Millis(5000));
    g_clear_object(&process_);
  }

  // Meaningful only after the first `start()`. It stays the same over a restart, so clients built
  // from it need no new address.
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  std::string dir_;
  GSubprocess *process_ = nullptr;
  int port_ = 0;
};

class SessionEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    server.start();
    http = std::make_unique<quvo::server::testing::HttpClient>(server.base());
    NativeHost::reset();
    NativeHost::setChannel(&host);
    host.answer("audioServer", true);
  }
  // Weak pointers are taken before the strong ones are dropped, so the loop can run until
  // unfinished work has released its sessions. Only then is the host channel they may use taken
  // away.
  void TearDown() override {
    for (auto &session : sessions) {
      session->dispose();
    }
    std::vector<std::weak_ptr<RemoteSession>> weak(sessions.begin(), sessions.end());
    sessions.clear();
    runUntil([&] {
      for (auto &w : weak) {
        if (!w.expired()) {
          return false;
        }
      }
      return true;
    });
    NativeHost::reset();
    NativeHost::setChannel(nullptr);
  }

  struct Account {
    std::string token;
    std::string deviceId;
  };
  // Creates an already verified user through a `/test` route, then registers a device with that
  // user's token. The checks are EXPECT because ASSERT cannot be used in a function that returns a
  // value.
  Account account(const std::string &email, const std::string &name) {
    auto user = http->call("POST", "/test/users",
                           json{{"email", email}, {"password", "correct horse battery"},
                                {"name", name}, {"verified", true}});
    EXPECT_EQ(user.status, 200) << user.raw;
    Account out{user.body.value("token", ""), ""};
    auto device = http->call("POST", "/api/devices",
                             json{{"name", name + "'s computer"}, {"platform", "linux"},
                                  {"enrollment", "secret-" + email}},
                             out.token);
    EXPECT_EQ(device.status, 200) << device.raw;
    out.deviceId = device.body["device"].value("id", "");
    return out;
  }

  // The media engine start is replaced by an empty function. The session is also kept in
  // `sessions`, which is how TearDown finds it to dispose of it.
  std::shared_ptr<RemoteSession> make(Api &api, bool hosting) {
    RemoteSession::Outside outside;
    outside.startMediaEngine = [] {};
    auto session = RemoteSession::create(api, hosting, {}, std::move(outside));
    sessions.push_back(session);
    return session;
  }

  static bool waitFor(const std::function<bool()> &done) { return runUntil(done, Millis(15000)); }

  // Declared first and so destroyed last: the HTTP client and any remaining sessions go before the
  // server does.
  RestartableServer server;
  std::unique_ptr<quvo::server::testing::HttpClient> http;
  testing::FakeHostChannel host;
  std::vector<std::shared_ptr<RemoteSession>> sessions;
};

TEST_F(SessionEndToEnd, JoinApproveSurviveARestartAndEnd) {
  Account hostUser = account("hana@example.com", "Hana");
  Api hostApi(server.base());
  hostApi.setToken(hostUser.token);
  Api viewerApi(server.base());

  auto hostSession = make(hostApi, true);
  ASSERT_NO_THROW(runUntilComplete(hostSession->startHost(hostUser.deviceId)));
  EXPECT_EQ(hostSession->status(), "Waiting for a request");
  ASSERT_TRUE(hostSession->sessionCode());
  // The token is awaited on its own, before the later restart, since `startHost` completing does
  // not show that it has arrived.
  ASSERT_TRUE(waitFor([&] { return hostSession->resumeToken().has_value(); }));

  auto viewer = make(viewerApi, false);
  // Splits the code after its third character, "123456" becoming "123 456", to check that `join`
  // accepts the spaced form.
  const std::string code = hostSession->sessionCode()->substr(0, 3) + " " +
                           hostSession->sessionCode()->substr(3);
  // `viewerApi` was given no token, so this also shows that a viewer can join without an account.
  ASSERT_NO_THROW(runUntilComplete(viewer->join(code, *hostSession->passcode(), "Vera")));
  EXPECT_EQ(viewer->status(), "Waiting for approval");
  EXPECT_EQ(viewer->sessionId(), hostSession->sessionId());

  ASSERT_TRUE(waitFor([&] { return hostSession->status() == "Approval requested"; }));
  EXPECT_EQ(hostSession->requesterName(), "Vera");
  ASSERT_NO_THROW(runUntilComplete(hostSession->approve(true)));
  ASSERT_TRUE(waitFor([&] { return hostSession->approved() && viewer->approved(); }));
  EXPECT_EQ(hostSession->status(), "Choose a screen to share");
  EXPECT_EQ(viewer->status(), "Waiting for the host to share");
  EXPECT_EQ(viewer->peerName(), "Hana");

  // The server goes away and comes back on the same port with the same data.
  server.kill();
  // Both sides must notice the loss before the restart. Otherwise the wait for `!reconnecting()`
  // below could pass at once, without any reconnection having happened.
  ASSERT_TRUE(waitFor([&] { return hostSession->reconnecting() && viewer->reconnecting(); }));
  // A lower bound of 100 seconds rather than an exact value, because the countdown has been
  // running while the test waited.
  EXPECT_GT(viewer->reconnectTimeLeft(), Millis(100000));
  server.start();
  ASSERT_TRUE(waitFor([&] { return !hostSession->reconnecting() && !viewer->reconnecting(); }));
  EXPECT_FALSE(hostSession->terminal());
  EXPECT_FALSE(viewer->terminal());
  EXPECT_FALSE(viewer->reconnectDeadline());

  // The viewer ends; the host hears it from the service.
  ASSERT_NO_THROW(runUntilComplete(viewer->end()));
  EXPECT_EQ(viewer->status(), "Ended");
  ASSERT_TRUE(waitFor([&] { return hostSession->terminal(); }));
  EXPECT_EQ(hostSession->status(), "Ended");
  EXPECT_FALSE(hostSession->error());
  EXPECT_FALSE(viewer->error());
  // Ending a session that the other side has already ended must still complete without throwing.
  ASSERT_NO_THROW(runUntilComplete(hostSession->end()));
}

// Here the roles are turned round: the technician opens the session as the non-hosting side, and
// the customer, who has no account, claims it as the host.
TEST_F(SessionEndToEnd, RefusedConsentIsDeniedOnBothSides) {
  Account technician = account("tom@example.com", "Tom");
  Api technicianApi(server.base());
  technicianApi.setToken(technician.token);
  Api customerApi(server.base());

  auto support = make(technicianApi, false);
  ASSERT_NO_THROW(runUntilComplete(support->startSupport(technician.deviceId)));
  EXPECT_EQ(support->status(), "Waiting for the customer");
  ASSERT_TRUE(support->sessionCode());

  auto customer = make(customerApi, true);
  ASSERT_NO_THROW(runUntilComplete(customer->claimSupport(*support->sessionCode(), "Cleo")));
  EXPECT_EQ(customer->status(), "Waiting for your answer");
  EXPECT_EQ(customer->technicianName(), "Tom");
  ASSERT_TRUE(waitFor([&] { return support->status() == "Waiting for their answer"; }));
  EXPECT_EQ(support->peerName(), "Cleo");

  // The answer takes effect locally at once, so the customer's status is checked without waiting.
  // The technician learns of it through the server and needs `waitFor`.
  customer->respondConsent(false);
  EXPECT_EQ(customer->status(), "Denied");
  ASSERT_TRUE(waitFor([&] { return support->terminal(); }));
  EXPECT_EQ(support->status(), "Denied");
}

}  // namespace
}  // namespace quvo::app
