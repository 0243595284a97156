// The workspace against the real quvo-server on 127.0.0.1, with temporary preferences and a
// keyring kept in memory: start-up restore, enrolment, the server-address rules, sign-in with
// an e-mailed code, and a wake request relayed to a receiver on loopback.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/core/api_exception.hpp"
#include "app/core/preference_keys.hpp"
#include "app/core/secure_vault.hpp"
#include "app/core/workspace.hpp"
#include "app/core/tests/vault_map_channel.hpp"
#include "app/core/wake_on_lan_native.hpp"
#include "app/core/wake_packet.hpp"
#include "app/core/tests/udp_receiver.hpp"
#include "platform/async/ops.hpp"
#include "platform/net/web_socket_client.hpp"
#include "platform/prefs/memory_preferences.hpp"
#include "platform/text/secure_random.hpp"
#include "server/tests/server_harness.hpp"

namespace quvo::app {
namespace {

using nlohmann::json;
using quvo::async::runUntilComplete;
using quvo::server::testing::Account;

using Receiver = testing::UdpReceiver;

// Joins a real server with local replacements for what a workspace touches on the machine:
// preferences, keyring, adapter list and wake targets. Tests prepare server accounts, preferences
// and keyring first and then call `started`, because start-up reads them once. Later changes to
// `keyring` or `prefs` reach the running workspace, which is how tests lock the keyring midway.
class WorkspaceServerTest : public quvo::server::testing::ServerTest {
 protected:
  void SetUp() override {
    // The server has to be running first, since its base URL goes into the preferences and into
    // the keys built from it.
    ServerTest::SetUp();
    base = server->baseUrl();
    (void)prefs.setString(prefkeys::kServer, base);
    adapters = std::filesystem::temp_directory_path() /
               ("quvo-adapters-" + std::to_string(::getpid()));
    std::filesystem::create_directories(adapters / "eth0");
    // With this adapter file the computer has a known MAC address to report, whatever hardware
    // runs the test.
    std::ofstream(adapters / "eth0" / "address") << "52:54:00:ab:cd:ef\n";
    wake = std::make_unique<WakeOnLan>(quvo::async::systemTimers(),
                                       WakeTarget{"127.0.0.1", {first.port(), second.port()}},
                                       openBroadcastSocket, adapters.string());
  }
  // The order matters: dispose closes the presence connection, the loop gets 50 ms to send that
  // close, the workspace is destroyed, and then the server goes down. A predicate that is always
  // false makes the wait last its full time.
  void TearDown() override {
    if (workspace) {
      workspace->dispose();
      // Let the presence socket's close go out before the server stops.
      quvo::async::runUntil([] { return false; }, std::chrono::milliseconds(50));
    }
    workspace.reset();
    std::filesystem::remove_all(adapters);
    ServerTest::TearDown();
  }

  // Builds the workspace without starting it. The fixed host name is what the tests later expect
  // as the device name and as the name of the relay.
  Workspace &make() {
    workspace = std::make_unique<Workspace>(Workspace::Services{
        .preferences = prefs,
        .vault = vault,
        .connector = connector,
        .random = random,
        .wakeOnLan = *wake,
        .timers = quvo::async::systemTimers(),
        .hostName = [] { return std::optional<std::string>("test-box"); },
        .systemLanguage = [] { return std::string("en"); },
    });
    return *workspace;
  }
  // A signed-in account whose token the keyring holds for this server.
  Account signedIn(const std::string &email, const std::string &name) {
    Account account = seedUser(email, name);
    // Writing the token straight into the map makes the next start look like a return after an
    // earlier sign-in. The key contains the server address, so the token counts for this server
    // alone.
    keyring.entries[prefkeys::tokenVaultKey(base)] = account.token;
    return account;
  }
  Workspace &started() {
    Workspace &w = make();
    runUntilComplete(w.initialize());
    return w;
  }
  // Asks the server directly with the account's token, so the answer does not depend on the list
  // the workspace holds. Without a workspace id no header is sent.
  json devicesOf(const Account &account, const std::string &workspaceId = "") {
    std::map<std::string, std::string> headers;
    if (!workspaceId.empty()) {
      headers["X-Quvo-Workspace"] = workspaceId;
    }
    return http->call("GET", "/api/devices", std::nullopt, account.token, headers).body["devices"];
  }
  // A device counts as online when the server's test state lists its id. The connection is made in
  // the background, so callers poll this with `waitUntil`.
  bool presenceOnline(const std::string &deviceId) {
    const json state = http->call("GET", "/test/state").body;
    for (const json &device : state["devices"]) {
      if (device["deviceId"] == deviceId) {
        return true;
      }
    }
    return false;
  }

  std::string base;
  quvo::prefs::MemoryPreferences prefs;
  testing::VaultMapChannel keyring;
  // Members are initialised in declaration order, so the vault has to stay below the keyring it is
  // built on.
  SecureVault vault{keyring};
  quvo::net::WebSocketClient connector;
  quvo::text::SecureRandom random;
  Receiver first;
  Receiver second;
  std::filesystem::path adapters;
  std::unique_ptr<WakeOnLan> wake;
  std::unique_ptr<Workspace> workspace;
};

TEST_F(WorkspaceServerTest, StartUpRestoresThePreferredWorkspaceThenListsThenEnrols) {
  Account owner = signedIn("ada@example.com", "Ada");
  // Ada also belongs to Bo's team and last used it.
  Account bo = seedUser("bo@example.com", "Bo");
  // Bo's token issues the invitation and Ada's token redeems it, which leaves Ada with two
  // workspaces and a different role in each.
  const auto invite = http->call("POST", "/api/team/invite",
                                 json{{"email", "ada@example.com"}, {"role", "technician"}}, bo.token);
  ASSERT_EQ(invite.status, 200) << invite.raw;
  const auto joined = http->call("POST", "/api/workspaces/join",
                                 json{{"code", invite.body["invitation"]}}, owner.token);
  ASSERT_EQ(joined.status, 200) << joined.raw;
  (void)prefs.setString(prefkeys::workspaceKey(base, owner.userId), bo.workspaceId);
  (void)prefs.setBool(prefkeys::kDark, true);
  (void)prefs.setString(prefkeys::kSessionDock, "[true, 1.7]");

  Workspace &w = started();
  EXPECT_TRUE(w.initialized());
  EXPECT_TRUE(w.dark());
  // No preference for following the system was stored; the saved dark choice is enough to turn it
  // off.
  EXPECT_FALSE(w.followSystem());
  EXPECT_EQ(w.dockRight(), true);
  // The stored pair is `[true, 1.7]`: the first part puts the dock on the right, and the height of
  // 1.7 comes back limited to 1.0.
  EXPECT_EQ(w.dockHeight(), 1.0);
  // The token was looked up under the server read from the preferences.
  ASSERT_FALSE(keyring.readKeys.empty());
  EXPECT_EQ(keyring.readKeys[0], prefkeys::tokenVaultKey(base));
  EXPECT_EQ(w.api().base(), base);
  EXPECT_EQ(w.userId(), owner.userId);
  // The home workspace stays Ada's own while the current one is Bo's; mixing up the two would send
  // requests to the wrong team.
  EXPECT_EQ(w.homeWorkspaceId(), owner.workspaceId);
  EXPECT_EQ(w.workspaceId(), bo.workspaceId);
  EXPECT_EQ(w.api().workspaceId(), bo.workspaceId);
  // The role comes from the invitation, so the user record was loaded for Bo's workspace and not
  // for Ada's own.
  EXPECT_EQ(w.user()["role"], "technician");
  // Enrolled in the preferred workspace after its lists were loaded, then listed again.
  ASSERT_TRUE(w.deviceId());
  ASSERT_EQ(w.devices().size(), 1u);
  EXPECT_EQ(w.devices()[0]["id"], *w.deviceId());
  EXPECT_EQ(w.devices()[0]["name"], "test-box");
  // The server confirms where the device went: one in Bo's workspace, none in Ada's. Enrolling
  // before the preferred workspace was restored would swap these counts.
  EXPECT_EQ(devicesOf(bo).size(), 1u);
  EXPECT_EQ(devicesOf(owner).size(), 0u);
  EXPECT_EQ(prefs.getString(prefkeys::deviceKey(base, owner.userId)), *w.deviceId());
  // `initialize` may return before the presence connection is registered, so this polls; on a
  // timeout the message shows both the server's and the client's view.
  EXPECT_TRUE(quvo::server::testing::waitUntil([&] { return presenceOnline(*w.deviceId()); }))
      << http->call("GET", "/test/state").raw << " channel "
      << (w.presence().presenceChannel() != nullptr) << " reconnect "
      << w.presence().reconnectPending();
  EXPECT_TRUE(quvo::server::testing::waitUntil([&] { return w.authOptions().contains("providers"); }));
}

// The keyring does hold a valid token here. Zero reads show that the signed-out mark is checked
// first, so a start after signing out does not touch the keyring at all.
TEST_F(WorkspaceServerTest, ASignedOutServerNeverReadsTheKeyring) {
  signedIn("ada@example.com", "Ada");
  (void)prefs.setBool(prefkeys::signedOutKey(base), true);
  Workspace &w = started();
  EXPECT_TRUE(w.initialized());
  EXPECT_EQ(keyring.reads, 0);
  EXPECT_FALSE(w.api().token());
  EXPECT_TRUE(w.user().is_null());
}

// The token is there but the read answers with an error. Start-up has to finish all the same,
// without a token and without a message for the user.
TEST_F(WorkspaceServerTest, ALockedKeyringLeavesTheUserSignedOutQuietly) {
  signedIn("ada@example.com", "Ada");
  keyring.locked = true;
  Workspace &w = started();
  EXPECT_TRUE(w.initialized());
  EXPECT_FALSE(w.api().token());
  EXPECT_FALSE(w.error());
}

// A refused workspace must not cost the user the session: the token stays, the home workspace
// takes over and the stored choice is removed, so the next start does not try it again. The API
// then carries no workspace id at all, not the home id.
TEST_F(WorkspaceServerTest, APreferredWorkspaceTheServerRefusesIsForgotten) {
  Account owner = signedIn("ada@example.com", "Ada");
  const std::string key = prefkeys::workspaceKey(base, owner.userId);
  (void)prefs.setString(key, "no-such-workspace");
  Workspace &w = started();
  EXPECT_EQ(w.workspaceId(), owner.workspaceId);
  EXPECT_FALSE(w.api().workspaceId());
  EXPECT_FALSE(prefs.contains(key));
  EXPECT_TRUE(w.api().token());
}

TEST_F(WorkspaceServerTest, AViewerEnrolsNoDeviceAndOpensNoPresence) {
  Account owner = seedUser("owner@example.com", "Owner");
  // The viewer is seeded into the owner's workspace, so a device enrolled by mistake would appear
  // in the owner's list below.
  Account viewer = seedUser("viewer@example.com", "Vi", owner.workspaceId, "viewer");
  keyring.entries[prefkeys::tokenVaultKey(base)] = viewer.token;
  Workspace &w = started();
  EXPECT_EQ(w.user()["role"], "viewer");
  EXPECT_FALSE(w.deviceId());
  EXPECT_EQ(w.presence().presenceChannel(), nullptr);
  EXPECT_EQ(devicesOf(owner).size(), 0u);
  // Enrolment would store its secret in the keyring, so zero writes show that it was not even
  // begun.
  EXPECT_EQ(keyring.writes, 0);
}

TEST_F(WorkspaceServerTest, EnrolmentKeepsItsSecretInTheKeyringAndSendsItAgain) {
  Account owner = signedIn("ada@example.com", "Ada");
  Workspace &w = started();
  ASSERT_TRUE(w.deviceId());
  const std::string device = *w.deviceId();
  const std::string secretKey = prefkeys::enrollmentKey(base, owner.userId);
  ASSERT_TRUE(keyring.entries.contains(secretKey));
  EXPECT_EQ(keyring.entries[secretKey].size(), 22u);
  // The same key name serves both stores, so this checks that the secret was not also left in the
  // plain preferences.
  EXPECT_FALSE(prefs.contains(secretKey));

  // The stored id no longer matches a device of this user: enrolling again sends the same
  // secret, which the server recognises as the same device.
  (void)prefs.setString(prefkeys::deviceKey(base, owner.userId), "someone-elses");
  // With the stored id useless, the secret is the one thing that ties this computer to its device.
  // A fresh secret would give a second device, so the id and the count of one are both checked.
  runUntilComplete(w.enroll());
  EXPECT_EQ(w.deviceId(), device);
  EXPECT_EQ(devicesOf(owner).size(), 1u);
}

// Follows the secret through three states: the keyring is lost, the keyring is still lost, and the
// keyring is back. Before each enrolment the stored device id is overwritten, so the outcome
// depends on the secret and not on a remembered id.
TEST_F(WorkspaceServerTest, EnrolmentFallsBackToThePreferencesWithoutAKeyring) {
  Account owner = signedIn("ada@example.com", "Ada");
  Workspace &w = started();
  ASSERT_TRUE(w.deviceId());
  const std::string device = *w.deviceId();
  const std::string secretKey = prefkeys::enrollmentKey(base, owner.userId);
  // Locking alone would leave the old secret in the map for the last step to find. Erasing it too
  // means the secret in the preferences is the only copy left.
  keyring.entries.erase(secretKey);
  keyring.locked = true;
  // Without the keyring a new secret goes to the preferences and enrolment still works; it
  // is a different secret, so the server sees a second device.
  (void)prefs.setString(prefkeys::deviceKey(base, owner.userId), "gone");
  runUntilComplete(w.enroll());
  ASSERT_TRUE(w.deviceId());
  EXPECT_NE(w.deviceId(), device);
  const std::optional<std::string> fallback = prefs.getString(secretKey);
  ASSERT_TRUE(fallback);
  const std::string second = *w.deviceId();
  (void)prefs.setString(prefkeys::deviceKey(base, owner.userId), "gone");
  runUntilComplete(w.enroll());
  // The second enrolment with a locked keyring has to reuse the secret in the preferences; making
  // a new one each time would add a device on every attempt.
  EXPECT_EQ(w.deviceId(), second);

  // Once the keyring works again the secret moves there.
  keyring.locked = false;
  (void)prefs.setString(prefkeys::deviceKey(base, owner.userId), "gone");
  runUntilComplete(w.enroll());
  EXPECT_EQ(w.deviceId(), second);
  // The value is moved, not replaced: the keyring holds the same secret, the device id stays the
  // same and the copy in the preferences is gone.
  EXPECT_EQ(keyring.entries[secretKey], *fallback);
  EXPECT_FALSE(prefs.contains(secretKey));
}

TEST_F(WorkspaceServerTest, ServerAddressRules) {
  Account owner = signedIn("ada@example.com", "Ada");
  Workspace &w = started();
  ASSERT_TRUE(w.api().token());

  // One address for each rule: plain HTTP to a host that is not local, another scheme,
  // credentials, a query, a fragment, and no host at all.
  const char *refused[] = {
      "http://example.com",
      "ftp://h.example",
      "https://user:pw@h.example",
      "https://h.example/?a=1",
      "https://h.example/#top",
      "https://",
  };
  for (const char *address : refused) {
    SCOPED_TRACE(address);
    try {
      // The theme travels in the same call as the refused address. The call throws, yet the theme
      // is kept, which the check of `kDark` further down relies on.
      runUntilComplete(w.settings({.arabic = std::nullopt, .dark = true, .followSystem = false,
                                   .server = std::string(address)}));
      ADD_FAILURE() << "accepted";
    } catch (const ApiException &e) {
      EXPECT_EQ(e.message(),
                "Use a secure HTTPS address, or localhost for development, without credentials "
                "or a query.");
      EXPECT_EQ(e.status(), 400);
    }
  }
  // The prefix has 18 characters, so 233 more give 251. The rest of the address is acceptable,
  // which leaves its length as the reason for the refusal.
  std::string tooLong = "https://h.example/" + std::string(233, 'a');
  ASSERT_EQ(tooLong.size(), 251u);
  EXPECT_THROW(runUntilComplete(w.settings({.server = tooLong})), ApiException);
  // Still signed in; the theme change stayed.
  EXPECT_TRUE(w.api().token());
  // A refused address must not sign anyone out, so the server still has to accept the old token as
  // well.
  EXPECT_EQ(http->call("GET", "/api/me", std::nullopt, owner.token).status, 200);
  EXPECT_EQ(prefs.getBool(prefkeys::kDark), true);

  // Surrounding blanks and all trailing slashes are dropped before the address is stored, so one
  // server does not end up under several keys.
  runUntilComplete(w.settings({.server = std::string("  https://h.example/// ")}));
  EXPECT_EQ(w.api().base(), "https://h.example");
  EXPECT_EQ(prefs.getString(prefkeys::kServer), "https://h.example");
  EXPECT_FALSE(w.api().token());
  EXPECT_TRUE(w.user().is_null());
  // `base` is still the old server here. The mark and the token key belong to the server that was
  // left, not to the new one.
  EXPECT_EQ(prefs.getBool(prefkeys::signedOutKey(base)), true);
  EXPECT_FALSE(keyring.entries.contains(prefkeys::tokenVaultKey(base)));
  // Signing out revoked the token on the old server.
  EXPECT_EQ(http->call("GET", "/api/me", std::nullopt, owner.token).status, 401);
  // The same address again still signs out first (nothing to sign out of now).
  runUntilComplete(w.settings({.server = std::string("https://h.example")}));
  EXPECT_EQ(w.api().base(), "https://h.example");
}

TEST_F(WorkspaceServerTest, SignInWithAnEmailedCode) {
  Workspace &w = started();
  ASSERT_FALSE(w.api().token());
  // The address is not known to the server yet, so the call with a name registers an account. It
  // ends in a pending state, and no token is given until the code is confirmed.
  runUntilComplete(w.signIn("new@example.com", "a long enough password", std::string("Nia")));
  ASSERT_TRUE(w.pendingAuth().is_object());
  EXPECT_EQ(w.pendingAuth()["verificationRequired"], true);
  EXPECT_FALSE(w.api().token());

  const auto mail = http->call("GET", "/test/mail?to=new@example.com");
  ASSERT_EQ(mail.status, 200) << mail.raw;
  const std::string code = mail.body["messages"][0]["code"];
  // Typed with Arabic-Indic digits and a blank, as a phone keyboard may give it.
  std::string typed;
  for (std::size_t i = 0; i < code.size(); ++i) {
    // Arabic-Indic digits take two bytes in UTF-8, 0xD9 and then 0xA0 plus the digit: a 7 becomes
    // D9 A7. The blank after the third digit splits the code as a person might.
    typed += "\xD9";
    typed += static_cast<char>(0xA0 + (code[i] - '0'));
    if (i == 2) {
      typed += " ";
    }
  }
  // Fatal, so that a digit conversion gone wrong is reported here and not as a code the server
  // refuses.
  ASSERT_EQ(normalizeCode(typed), code);
  runUntilComplete(w.verifyEmail(normalizeCode(typed)));

  ASSERT_TRUE(w.api().token());
  EXPECT_TRUE(w.pendingAuth().is_null());
  EXPECT_EQ(w.user()["email"], "new@example.com");
  EXPECT_EQ(keyring.entries[prefkeys::tokenVaultKey(base)], *w.api().token());
  // The mark is stored as false, not merely absent: a successful sign-in has to undo an earlier
  // sign-out, or the next start would skip the keyring.
  EXPECT_EQ(prefs.getBool(prefkeys::signedOutKey(base)), false);
  EXPECT_FALSE(w.keyringUnavailable());
  EXPECT_TRUE(w.needsOnboarding());
  EXPECT_EQ(w.teamName(), "Nia");
  ASSERT_TRUE(w.deviceId());
  EXPECT_TRUE(quvo::server::testing::waitUntil([&] { return presenceOnline(*w.deviceId()); }));
}

TEST_F(WorkspaceServerTest, AKeyringThatRefusesTheTokenKeepsTheSignInForThisRunOnly) {
  seedUser("ada@example.com", "Ada");
  Workspace &w = started();
  // Locked after start-up, so the refusal meets the write of the new token and not the read at the
  // start.
  keyring.locked = true;
  runUntilComplete(w.signIn("ada@example.com", "correct horse battery"));
  EXPECT_TRUE(w.api().token());
  EXPECT_TRUE(w.keyringUnavailable());
  // The mark stays true although the user is signed in now, because the keyring has no token for
  // the next start to find.
  EXPECT_EQ(prefs.getBool(prefkeys::signedOutKey(base)), true);
  // Enrolment still worked, with its secret in the preferences.
  EXPECT_TRUE(w.deviceId());
}

TEST_F(WorkspaceServerTest, SignOutWhileTheServerIsGoneStillSignsOutHere) {
  signedIn("ada@example.com", "Ada");
  Workspace &w = started();
  ASSERT_TRUE(w.api().token());
  // Stopped while signed in, so the request that revokes the token cannot reach the server.
  server->terminate();
  // `run` still reports success, since the local sign-out went through; the failed part shows up
  // as the message in `error`.
  EXPECT_TRUE(runUntilComplete(w.run(w.signOut())));
  EXPECT_FALSE(w.api().token());
  EXPECT_FALSE(w.deviceId());
  EXPECT_TRUE(w.devices().empty());
  ASSERT_TRUE(w.error());
  EXPECT_TRUE(w.error()->starts_with("You’re signed out here"));
}

TEST_F(WorkspaceServerTest, AWakeRelayedByTheServerSendsTheMagicPacket) {
  Account owner = signedIn("ada@example.com", "Ada");
  Workspace &w = started();
  ASSERT_TRUE(w.deviceId());
  // Waking has to be allowed before relaying: this step reports the MAC address from the test's
  // adapter file, and the next one offers this computer as a relay for others.
  ASSERT_TRUE(runUntilComplete(w.setWakeEnabled(true)));
  runUntilComplete(w.setWakeRelayEnabled(true));
  EXPECT_TRUE(w.wakeRelayEnabled());
  EXPECT_EQ(prefs.getBool(prefkeys::wakeRelayKey(base, *w.deviceId())), true);
  // The server learns of the relay in the background. Asking for a wake before it lists this
  // device as one would find nobody to pass the request to.
  ASSERT_TRUE(quvo::server::testing::waitUntil([&] {
    const json state = http->call("GET", "/test/state").body;
    for (const json &device : state["devices"]) {
      if (device["deviceId"] == *w.deviceId() && device["relay"] == true) {
        return true;
      }
    }
    return false;
  }));
  // This computer reported its address: the server may now wake it.
  runUntilComplete(w.refresh());
  // The workspace holds a copy of the device list, so the refresh above is needed before the new
  // `can_wake` value can be seen.
  EXPECT_EQ(w.devices()[0]["can_wake"], true);

  // The sleeping device shares the owner and the workspace, and its address has dashes and upper
  // case. The packet is compared with one built from the lower-case form with colons, so the
  // notation must not matter.
  const auto asleep = http->call("POST", "/test/devices",
                                 json{{"workspaceId", owner.workspaceId},
                                      {"owner", owner.userId},
                                      {"name", "Desk"},
                                      {"platform", "windows"},
                                      {"mac", "0A-1B-2C-3D-4E-5F"}});
  ASSERT_EQ(asleep.status, 200) << asleep.raw;
  // Accepts the new id either inside a `device` object or at the top level of the answer.
  const std::string asleepId = asleep.body.contains("device") ? asleep.body["device"]["id"]
                                                               : asleep.body["id"];
  const Workspace::WakeOutcome outcome = runUntilComplete(w.wakeDevice(asleepId));
  // Confirmation has to come before the receivers are read, because `received` does not wait: it
  // returns just what has already arrived.
  EXPECT_TRUE(outcome.confirmed);
  EXPECT_EQ(outcome.relay, "test-box");
  const auto expected = *magicPacket("0a:1b:2c:3d:4e:5f");
  for (Receiver *receiver : {&first, &second}) {
    const auto packets = receiver->received();
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(packets[0].size(), 102u);
    EXPECT_EQ(packets[0], expected);
  }
}

// Starts the server with one provider switched on. `--test-hooks` has to be repeated, since this
// list replaces that of the base class and the test uses a `/test` route.
class ProviderSignInTest : public WorkspaceServerTest {
 protected:
  std::vector<std::string> serverArgs() const override {
    return {"--test-hooks", "--providers", "google"};
  }
};

TEST_F(ProviderSignInTest, PollsUntilTheProviderStepFinishedThenSignsIn) {
  Workspace &w = started();
  json request = runUntilComplete(w.startProvider("google"));
  EXPECT_TRUE(request["authorizationUrl"].get<std::string>().starts_with(
      base + "/api/auth/oauth/continue/"));
  // False means still pending, which is no error: the caller keeps the request and polls again
  // later.
  EXPECT_FALSE(runUntilComplete(w.pollProvider(request)));
  EXPECT_FALSE(w.api().token());

  // Plays the part of the browser. The pairing code links this finished step to the request that
  // is being polled.
  const auto done = http->call("POST", "/test/oauth/complete",
                               json{{"pairingCode", request["pairingCode"]},
                                    {"email", "pat@example.com"},
                                    {"name", "Pat"},
                                    {"outcome", "ok"}});
  ASSERT_EQ(done.status, 200) << done.raw;
  // The poll that returns true also completes the sign-in, so the user and the stored token are
  // there without a further call.
  EXPECT_TRUE(runUntilComplete(w.pollProvider(request)));
  EXPECT_EQ(w.user()["email"], "pat@example.com");
  EXPECT_EQ(keyring.entries[prefkeys::tokenVaultKey(base)], *w.api().token());

  // A cancelled request is gone: polling it again fails with the server's words.
  json second = runUntilComplete(w.startProvider("google"));
  runUntilComplete(w.cancelProvider(second));
  // Written as try and catch because the message matters as well as the type; the added failure
  // covers a poll that returns normally.
  try {
    (void)runUntilComplete(w.pollProvider(second));
    ADD_FAILURE() << "still pending";
  } catch (const ApiException &e) {
    EXPECT_EQ(e.message(), "This sign-in request is unavailable. Start again.");
  }
  // An unknown provider is refused by the server.
  EXPECT_THROW((void)runUntilComplete(w.startProvider("apple")), ApiException);
}

}  // namespace
}  // namespace quvo::app
