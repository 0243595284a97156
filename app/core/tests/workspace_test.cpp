// The workspace without a server, or against a scripted local one: `run`, the sign-in answer
// shapes, code normalising, the provider address check and the derived names.

#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/core/api_exception.hpp"
#include "app/core/preference_keys.hpp"
#include "app/core/secure_vault.hpp"
#include "app/core/workspace.hpp"
#include "app/core/tests/local_server.hpp"
#include "app/core/tests/vault_map_channel.hpp"
#include "app/core/wake_on_lan_native.hpp"
#include "platform/async/ops.hpp"
#include "platform/net/testing/in_memory_web_socket.hpp"
#include "platform/prefs/memory_preferences.hpp"
#include "platform/text/seeded_random.hpp"

namespace quvo::app {
namespace {

using nlohmann::json;
using quvo::async::runUntilComplete;
using quvo::async::Task;

// Members are destroyed in reverse order, so the subscription goes before the workspace, and the
// workspace before the fakes it was built with. Keep new fakes above `workspace`.
class WorkspaceTest : public ::testing::Test {
 protected:
  // Builds a fresh workspace over the same fakes, so a test can fill `prefs` first and read them
  // afterwards. The default base is a port nobody listens on, so a request made by mistake fails
  // instead of reaching a server. `notified` is not reset here.
  Workspace &make(std::string base = "http://127.0.0.1:" + std::to_string(testing::closedPort())) {
    workspace = std::make_unique<Workspace>(Workspace::Services{
        .preferences = prefs,
        .vault = vault,
        .connector = connector,
        .random = random,
        .wakeOnLan = wake,
        .timers = quvo::async::systemTimers(),
        .hostName = [this] { return hostName; },
        .systemLanguage = [] { return std::string("en_GB.UTF-8"); },
    });
    workspace->api().setBase(std::move(base));
    subscription = workspace->addListener([this] { ++notified; });
    return *workspace;
  }

  quvo::prefs::MemoryPreferences prefs;
  testing::VaultMapChannel keyring;
  SecureVault vault{keyring};
  quvo::net::testing::FakeWebSocketConnector connector;
  // A fixed seed keeps random values the same from run to run.
  quvo::text::SeededRandom random{3};
  // The socket factory throws instead of opening a socket, so no test can send a datagram.
  WakeOnLan wake{quvo::async::systemTimers(), {"127.0.0.1", {9}},
                 []() -> std::unique_ptr<DatagramSocket> { throw WakeSocketError("none"); },
                 "/nonexistent"};
  // The workspace reads this through a lambda, so a test can change it after make().
  std::optional<std::string> hostName = std::string("box");
  std::unique_ptr<Workspace> workspace;
  quvo::ui::Subscription subscription;
  int notified = 0;
};

// The unreachable co_return makes this a coroutine. Without it the exception would leave at the
// call itself, before `run` had a task to await.
Task<void> failWith(std::string message) {
  throw ApiException(message, 500);
  co_return;
}
// The gate is taken by value, so the coroutine frame holds its own copy; completing the test's
// copy must release this one too.
Task<void> waitFor(quvo::async::Completer<void> gate) { co_await gate; }

TEST_F(WorkspaceTest, RunAdmitsOneActionAndKeepsTheFailureMessage) {
  Workspace &w = make();
  quvo::async::Completer<void> gate;
  bool firstResult = false;
  bool firstDone = false;
  // The lambda captures nothing and gets everything as parameters: the lambda object is gone after
  // this statement, while the coroutine frame lives on until the gate opens.
  quvo::async::spawn([](Workspace &w, quvo::async::Completer<void> gate, bool &result,
                        bool &done) -> Task<void> {
    result = co_await w.run(waitFor(gate));
    done = true;
  }(w, gate, firstResult, firstDone));
  EXPECT_TRUE(w.busy());
  // One notification marks the start of an action and a second one its end, which brings the count
  // to 2 below.
  EXPECT_EQ(notified, 1);
  // A second action while the first runs is refused without a trace.
  EXPECT_FALSE(runUntilComplete(w.run(failWith("not run"))));
  EXPECT_EQ(notified, 1);
  EXPECT_FALSE(w.error());
  // No loop is run after this line, so the assertions below also require complete() to resume the
  // whole waiting chain before it returns.
  gate.complete();
  ASSERT_TRUE(firstDone);
  EXPECT_TRUE(firstResult);
  EXPECT_FALSE(w.busy());
  EXPECT_EQ(notified, 2);

  // The earlier action has released the workspace, so this one is admitted. Its exception is
  // turned into a false result and an error text rather than thrown to the caller.
  EXPECT_FALSE(runUntilComplete(w.run(failWith("Device not found."))));
  EXPECT_EQ(w.error(), "Device not found.");
  EXPECT_FALSE(w.busy());
}

// The first half feeds replies that ask for a further step: each is kept whole as the pending
// challenge and notifies once. The second half feeds replies that are neither a challenge nor a
// full sign-in, which must throw and leave the earlier challenge and token as they were.
TEST_F(WorkspaceTest, AcceptAuthenticationTakesChallengesAndRefusesIncompleteAnswers) {
  struct Case {
    const char *name;
    json reply;
    std::optional<std::string> token;  // the API token afterwards
  } challenges[] = {
      {"enrolment with a token that is not used",
       {{"enrollmentRequired", true}, {"enrollmentToken", "enrol-1"}, {"token", "t"},
        {"user", json::object()}},
       "enrol-1"},
      {"enrolment without its token", {{"enrollmentRequired", true}}, std::nullopt},
      {"address confirmation", {{"verificationRequired", true}, {"challengeId", "c"}}, "before"},
      {"second factor", {{"mfaRequired", true}, {"purpose", "authenticator"}}, "before"},
  };
  Workspace &w = make();
  for (const Case &c : challenges) {
    SCOPED_TRACE(c.name);
    // A known token beforehand tells three outcomes apart: replaced by "enrol-1", cleared when the
    // enrolment reply has no token, or left at "before" by the other challenges.
    w.api().setToken("before");
    // Notifications add up over the cases, so each case is measured from its own starting count.
    const int before = notified;
    runUntilComplete(w.acceptAuthentication(c.reply));
    EXPECT_EQ(w.pendingAuth(), c.reply);
    EXPECT_EQ(w.api().token(), c.token);
    EXPECT_EQ(notified, before + 1);
    EXPECT_TRUE(w.user().is_null());
  }

  const json pending = {{"mfaRequired", true}, {"challengeId", "keep"}};
  // A full sign-in needs a string token and an object as user. A challenge flag counts only as the
  // JSON value true, so the text "true" does not make the fourth reply a challenge, and it has no
  // user either.
  const json incomplete[] = {
      {{"token", "t"}, {"user", "s"}},
      {{"token", 5}, {"user", json::object()}},
      {{"user", json::object()}},
      {{"verificationRequired", "true"}, {"token", "t"}},
      json::array({1, 2}),
      json(),
  };
  for (const json &reply : incomplete) {
    SCOPED_TRACE(reply.dump());
    // A valid challenge is set before each bad reply, so the check after the exception can show
    // that it survived.
    runUntilComplete(w.acceptAuthentication(pending));
    w.api().setToken("before");
    try {
      runUntilComplete(w.acceptAuthentication(reply));
      ADD_FAILURE() << "accepted";
    } catch (const ApiException &e) {
      EXPECT_EQ(e.message(), "The sign-in response was incomplete. Try again.");
      EXPECT_EQ(e.status(), 502);
    }
    EXPECT_EQ(w.pendingAuth(), pending);
    EXPECT_EQ(w.api().token(), "before");
  }
  // Neither the challenges nor the refused replies may put anything in the keyring.
  EXPECT_EQ(keyring.writes, 0);
}

// No challenge is pending at first, so each operation must refuse with its own text and status
// 400. The base is a closed port, so that answer cannot have come from a server.
TEST_F(WorkspaceTest, CodeOperationsNeedTheirChallenge) {
  Workspace &w = make();
  struct Case {
    const char *name;
    // The call is stored and made only inside the try block, so an exception is caught whether it
    // comes from the call or from running the task.
    std::function<Task<void>()> call;
    const char *message;
  } cases[] = {
      {"verifyEmail", [&] { return w.verifyEmail("123456"); }, "Start your sign-in request again."},
      {"resendCode", [&] { return w.resendCode(); }, "Start your sign-in request again."},
      {"verifyAuthenticator", [&] { return w.verifyAuthenticator("123456"); },
       "Start your sign-in request again."},
      {"resetPassword", [&] { return w.resetPassword("123456", "new password!!"); },
       "Start your reset request again."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    try {
      runUntilComplete(c.call());
      ADD_FAILURE() << "sent";
    } catch (const ApiException &e) {
      EXPECT_EQ(e.message(), c.message);
      EXPECT_EQ(e.status(), 400);
    }
  }
  // An e-mail challenge is not a second-factor challenge.
  runUntilComplete(w.acceptAuthentication({{"verificationRequired", true}}));
  EXPECT_THROW(runUntilComplete(w.verifyAuthenticator("123456")), ApiException);

  // Only an enrolment challenge is cancelled, with its token.
  w.api().setToken("t");
  w.cancelEnrollment();
  EXPECT_FALSE(w.pendingAuth().is_null());
  // The enrolment challenge replaces the e-mail one and sets "e" as the API token, which the
  // cancel must then clear.
  runUntilComplete(w.acceptAuthentication({{"enrollmentRequired", true}, {"enrollmentToken", "e"}}));
  w.cancelEnrollment();
  EXPECT_TRUE(w.pendingAuth().is_null());
  EXPECT_FALSE(w.api().token());
}

// Digits from U+0660 to U+0669 and from U+06F0 to U+06F9 become 0 to 9, while fullwidth digits
// pass unchanged. The no-break space is dropped like a blank, tab or newline; letters and the
// hyphen stay.
TEST(NormalizeCode, MakesDigitsAsciiAndDropsWhiteSpace) {
  struct Case {
    const char *name;
    std::string text;
    std::string expected;
  } cases[] = {
      {"Arabic-Indic with a blank", "١٢٣ ٤٥٦", "123456"},
      {"Extended Arabic-Indic mixed with ASCII and a tab", "۱2۳\t4۵6", "123456"},
      {"letters untouched", " Ab-c\u00A0d\n", "Ab-cd"},
      {"every digit", "٠١٢٣٤٥٦٧٨٩۰۱۲۳۴۵۶۷۸۹", "01234567890123456789"},
      {"other scripts stay", "１２３", "１２３"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(normalizeCode(c.text), c.expected);
  }
}

TEST_F(WorkspaceTest, StartProviderSendsTheBrowserOnlyToThisServer) {
  testing::LocalServer server;
  // The handler captures this by reference and so answers with the address of the current case.
  // When it is empty, the reply has no authorizationUrl at all.
  std::string address;
  server.handle("/api/auth/oauth/start", [&](SoupServerMessage *message, const testing::SeenRequest &) {
    json answer = {{"pairingCode", "ABCD"}, {"pollId", "p"}, {"pollSecret", "s"}};
    if (!address.empty()) {
      answer["authorizationUrl"] = address;
    }
    testing::LocalServer::reply(message, 200, answer.dump());
  });
  Workspace &w = make(server.base());
  const std::string origin = server.base();
  const std::string otherPort = "http://127.0.0.1:" + std::to_string(server.port() + 1);
  // An address passes when scheme, host and port match the server's and the path has something
  // after "/continue/". The scheme is compared without regard to case; the next port up is already
  // another origin.
  struct Case {
    std::string address;
    bool accepted;
  } cases[] = {
      {origin + "/api/auth/oauth/continue/abc", true},
      {"HTTP://127.0.0.1:" + std::to_string(server.port()) + "/api/auth/oauth/continue/x", true},
      {otherPort + "/api/auth/oauth/continue/abc", false},
      {origin + "/api/auth/oauth/continue", false},
      {origin + "/api/auth/oauth/other/abc", false},
      {"https://evil.example/api/auth/oauth/continue/abc", false},
      {"javascript:alert(1)", false},
      {"", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.address);
    address = c.address;
    try {
      json request = runUntilComplete(w.startProvider("google", "inv"));
      // Getting here means nothing was thrown, so the case must be an accepted one; the catch
      // branch checks the reverse.
      EXPECT_TRUE(c.accepted);
      EXPECT_EQ(request["pollId"], "p");
    } catch (const ApiException &e) {
      EXPECT_FALSE(c.accepted);
      EXPECT_EQ(e.message(), "The server returned an unexpected sign-in address.");
      EXPECT_EQ(e.status(), 502);
    }
  }
  // Parsing the body makes the comparison independent of key order. The locale "en" is derived
  // from the fixture's "en_GB.UTF-8".
  const json sent = json::parse(server.seen().back().body);
  EXPECT_EQ(sent, json({{"provider", "google"},
                        {"client", "native"},
                        {"device", "Quvo on linux"},
                        {"locale", "en"},
                        {"invitation", "inv"}}));
}

TEST_F(WorkspaceTest, DerivedNames) {
  Workspace &w = make();
  EXPECT_EQ(w.teamName(), "Your team");
  EXPECT_EQ(w.defaultDeviceName(), "box");
  // The host name is trimmed first. A blank or absent name, or "localhost" in any case, gives the
  // general name instead.
  struct Case {
    std::optional<std::string> host;
    std::string expected;
  } hosts[] = {{std::string("  desk \n"), "desk"},
               {std::string("LocalHost"), "Linux computer"},
               {std::string(" "), "Linux computer"},
               {std::nullopt, "Linux computer"}};
  for (const Case &c : hosts) {
    hostName = c.host;
    EXPECT_EQ(w.defaultDeviceName(), c.expected);
  }
  // `hostName` is still empty from the last case, so the Arabic form of the general name is
  // expected.
  runUntilComplete(w.settings({.arabic = true}));
  EXPECT_EQ(w.defaultDeviceName(), "جهاز لينكس");
  EXPECT_EQ(w.teamName(), "فريقك");
  EXPECT_FALSE(w.needsOnboarding());
}

// The dock preference is a JSON array of exactly a boolean and a number. A height of -3 is raised
// to 0.0, while a wrong length, type or syntax discards the whole value and leaves no side and a
// height of 0.5.
TEST_F(WorkspaceTest, StartUpReadsTheSessionViewPreferences) {
  struct Case {
    const char *dock;
    std::optional<bool> right;
    double height;
  } cases[] = {
      {"[false, 0.25]", false, 0.25},
      {"[true, -3]", true, 0.0},
      {"[true, 0.5, 1]", std::nullopt, 0.5},
      {"not json", std::nullopt, 0.5},
      {"[\"true\", 0.5]", std::nullopt, 0.5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.dock);
    (void)prefs.setString(prefkeys::kSessionDock, c.dock);
    (void)prefs.setBool(prefkeys::kSessionFillPortrait, true);
    Workspace &w = make();
    runUntilComplete(w.initialize());
    EXPECT_EQ(w.dockRight(), c.right);
    EXPECT_EQ(w.dockHeight(), c.height);
    EXPECT_EQ(w.fillPortrait(), true);
    // This preference was never stored, and unset stays distinct from false.
    EXPECT_EQ(w.fillLandscape(), std::nullopt);
    EXPECT_TRUE(w.autoRemoteKeyboard());
    EXPECT_TRUE(w.followSystem());
    EXPECT_FALSE(w.arabic());
    // No token anywhere: start-up ends signed out.
    EXPECT_TRUE(w.initialized());
    EXPECT_FALSE(w.api().token());
    workspace->dispose();
  }
  Workspace &w = make();
  // This workspace was never initialized, so the setters must write the preferences without a
  // start-up before them.
  runUntilComplete(w.setSessionDock(true, 0.75));
  runUntilComplete(w.setSessionFit(true, false));
  EXPECT_EQ(prefs.getString(prefkeys::kSessionDock), "[true,0.75]");
  EXPECT_EQ(prefs.getBool(prefkeys::kSessionFillLandscape), false);
}

}  // namespace
}  // namespace quvo::app
