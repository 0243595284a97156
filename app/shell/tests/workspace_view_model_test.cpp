// The page shell's model against a real `Workspace` talking to a scripted local server, with
// scripted sessions: destinations, layout, the one-session rule, the start paths and their
// checks, Back, closing, workspaces and sign-out.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/core/secure_vault.hpp"
#include "app/core/workspace.hpp"
#include "app/core/tests/local_server.hpp"
#include "app/core/tests/vault_map_channel.hpp"
#include "app/core/wake_on_lan_native.hpp"
#include "app/shell/join_workspace_model.hpp"
#include "app/core/testing/fake_shell_session.hpp"
#include "app/shell/workspace_view_model.hpp"
#include "platform/async/ops.hpp"
#include "platform/net/testing/in_memory_web_socket.hpp"
#include "platform/prefs/memory_preferences.hpp"
#include "platform/text/seeded_random.hpp"

namespace quvo::app {
namespace {

using nlohmann::json;
using quvo::async::runUntilComplete;
using quvo::async::Task;
using testing::FakeShellSession;
using testing::LocalServer;

// The refusal shown when a start or a workspace switch is tried while a session is current;
// comparing the full text shows that no other check spoke first.
constexpr const char *kEndFirst = "End your current session first.";
constexpr const char *kJoinInvalid =
    "Enter a 9-digit session code, a 6-digit passcode, and your name.";

// Every fake reads its settings from the fixture's fields, most of them at the moment it is
// called, so a test changes an answer by assigning a field between two steps. Tests call make()
// first unless they need only static functions; until then `workspace` and `model` are null.
class ShellModelTest : public ::testing::Test {
 protected:
  ShellModelTest() {
    // Answers with whatever `profile` holds when the request arrives, so assigning it before a
    // refresh stands for a change made on the server.
    server.handle("/api/me", [this](SoupServerMessage *m, const testing::SeenRequest &) {
      LocalServer::reply(m, 200,
                         json{{"user", profile},
                              {"workspace", {{"id", "w1"}, {"name", "Acme's workspace"}}}}
                             .dump());
    });
    // A POST registers this computer and hands out "dev-1", the id that startHost later passes to
    // its session and that the inbox key ends with. Other methods list `devices`, which starts
    // empty.
    server.handle("/api/devices", [this](SoupServerMessage *m, const testing::SeenRequest &r) {
      if (r.method == "POST") {
        LocalServer::reply(m, 200, R"({"device":{"id":"dev-1"}})");
      } else {
        LocalServer::reply(m, 200, json{{"devices", devices}}.dump());
      }
    });
    // Makes a handler that answers with an empty list under the given key, for example
    // {"members":[]}. The handler keeps only the pointer, which is sound because the callers pass
    // string literals.
    auto empty = [](const char *key) {
      return [key](SoupServerMessage *m, const testing::SeenRequest &) {
        LocalServer::reply(m, 200, json{{key, json::array()}}.dump());
      };
    };
    server.handle("/api/sessions", empty("sessions"));
    server.handle("/api/team", empty("members"));
    server.handle("/api/audit", empty("events"));
    server.handle("/api/recent-connections",
                  [this](SoupServerMessage *m, const testing::SeenRequest &) {
                    LocalServer::reply(m, 200, json{{"connections", recent}}.dump());
                  });
    // One handler serves the paths under /api/auth/ and tells them apart by the request's path.
    // Only logout has an adjustable status; the others succeed with an empty object.
    server.handle("/api/auth/", [this](SoupServerMessage *m, const testing::SeenRequest &r) {
      if (r.path == "/api/auth/logout") {
        LocalServer::reply(m, logoutStatus, "{}");
      } else {
        LocalServer::reply(m, 200, "{}");
      }
    });
    // "GOOD" is the one code that works. A different code, or a body without one, gets the 404
    // whose `code` field the shell turns into its own wording.
    server.handle("/api/workspaces/join",
                  [](SoupServerMessage *m, const testing::SeenRequest &r) {
                    if (json::parse(r.body).value("code", "") == "GOOD") {
                      LocalServer::reply(m, 200, R"({"workspace":{"id":"w2","name":"Beta"}})");
                    } else {
                      LocalServer::reply(
                          m, 404, R"({"error":"Invite not found.","code":"workspace_invite_invalid"})");
                    }
                  });
  }

  // The model was built on a reference to the workspace, so it has to go first. The null check
  // covers tests that never called make().
  ~ShellModelTest() override {
    model.reset();
    if (workspace) {
      workspace->dispose();
    }
  }

  // A started workspace, signed out, and the shell over it.
  WorkspaceViewModel &make() {
    workspace = std::make_unique<Workspace>(Workspace::Services{
        .preferences = prefs,
        .vault = vault,
        .connector = connector,
        .random = random,
        .wakeOnLan = wake,
        .timers = quvo::async::systemTimers(),
        .hostName = [] { return std::optional<std::string>("box"); },
        .systemLanguage = [] { return std::string("en_GB.UTF-8"); },
    });
    // The address must be set before initialize(), so that anything sent while starting goes to
    // the local server.
    workspace->api().setBase(server.base());
    runUntilComplete(workspace->initialize());

    WorkspaceViewModel::Outside outside;
    // The hold and failure settings are copied into the session when it is made, so a test has to
    // set them before the start it wants to affect. `made` shares ownership, which lets a test
    // count disposals after the model has let go of the session.
    outside.makeSession = [this](Api &, bool hosting) {
      auto session = std::make_shared<FakeShellSession>(hosting);
      session->hold = holdStarts;
      if (failStarts) {
        session->failWith = *failStarts;
      }
      made.push_back(session);
      return session;
    };
    // Stands in for the sign-in dialog. By default it finishes at once without signing in, like a
    // user who closes it. With `signInFromDialog` set it signs in before it finishes, and with
    // `holdAuthDialog` set it then stays open until `authGate` completes. The count goes up first,
    // so an open dialog is already counted while it waits.
    outside.openAuthDialog = [this](bool) -> Task<void> {
      ++authDialogs;
      if (signInFromDialog) {
        co_await signIn(*signInFromDialog);
      }
      if (holdAuthDialog) {
        co_await authGate;
      }
    };
    // Records the sheet it was asked to show and answers from `sheetAnswer`: false stays in the
    // session, true confirms.
    outside.askBackSheet = [this](BackSheet sheet) -> Task<bool> {
      sheets.push_back(sheet);
      co_return sheetAnswer;
    };
    outside.setAppFullscreen = [this](bool on) -> Task<void> {
      fullscreenCalls.push_back(on);
      co_return;
    };
    // Nothing is drawn here, so the steps are only queued; a test decides when the screen "has
    // been drawn" by calling runDrawn().
    outside.afterDraw = [this](std::function<void()> step) { drawn.push_back(std::move(step)); };
    // Keeps the wiring, so a test can act as the inbox and hand over a session through
    // `inboxWiring->onSession`. The handle does nothing but count its disposal in the fixture,
    // where the number can still be read once the handle is gone.
    outside.makeInbox = [this](WorkspaceViewModel::InboxWiring wiring) {
      inboxWiring = wiring;
      ++inboxesMade;
      struct Inbox : ShareAskInboxHandle {
        int *disposed;
        explicit Inbox(int *d) : disposed(d) {}
        void dispose() override { ++*disposed; }
      };
      return std::unique_ptr<ShareAskInboxHandle>(new Inbox(&inboxesDisposed));
    };
    model = std::make_unique<WorkspaceViewModel>(*workspace, outside);
    // Collects the notices in the order they were given; the tests compare this list to see both
    // what was said and that nothing else was.
    noticeSubscription =
        model->notices().addListener([this](const std::string &text) { notices.push_back(text); });
    return *model;
  }

  // Built outside the coroutine (GCC 12 cannot take braced string lists inside one).
  static json signedInAnswer(const json &user) { return json{{"token", "tok"}, {"user", user}}; }
  // Sets `profile` before the workspace accepts the token, so that /api/me describes the same user
  // as the sign-in answer. The user is taken by value because a coroutine may outlive its caller's
  // temporary; the copy lives in the coroutine's frame.
  Task<void> signIn(json user) {
    profile = std::move(user);
    co_await workspace->acceptAuthentication(signedInAnswer(profile));
  }
  void signInNow(json user) { runUntilComplete(signIn(std::move(user))); }
  // The id and email are the same for each role, so signing in again with another role stands for
  // one account whose role changed.
  static json person(const char *role, const char *name = "Dana") {
    return json{{"id", "u1"}, {"name", name}, {"email", "dana@example.com"}, {"role", role}};
  }

  // Takes the whole queue out before running it. A step that queues another one then adds to a
  // fresh list, which waits for the next call, and the loop's own list does not change under it.
  void runDrawn() {
    for (auto &step : std::exchange(drawn, {})) {
      step();
    }
  }

  // A session made current through the Devices page's hand-over.
  std::shared_ptr<FakeShellSession> current(bool hosting = false) {
    auto session = std::make_shared<FakeShellSession>(hosting);
    model->onSession(session);
    return session;
  }

  // The workspace's services are declared before it and so are destroyed after it, which its
  // references to them need. Keep new services above `workspace`, and `keyring` above the vault
  // that is built on it.
  LocalServer server;
  json profile;
  json devices = json::array();
  json recent = json::array();
  int logoutStatus = 200;
  quvo::prefs::MemoryPreferences prefs;
  testing::VaultMapChannel keyring;
  SecureVault vault{keyring};
  quvo::net::testing::FakeWebSocketConnector connector;
  // A fixed seed gives the same sequence on each run.
  quvo::text::SeededRandom random{5};
  // Asking this one for a socket throws, so no wake packet can leave the test.
  WakeOnLan wake{quvo::async::systemTimers(), {"127.0.0.1", {9}},
                 []() -> std::unique_ptr<DatagramSocket> { throw WakeSocketError("none"); },
                 "/nonexistent"};
  std::unique_ptr<Workspace> workspace;
  std::unique_ptr<WorkspaceViewModel> model;
  quvo::ui::Subscription noticeSubscription;

  std::vector<std::shared_ptr<FakeShellSession>> made;
  bool holdStarts = false;
  std::optional<std::string> failStarts;
  int authDialogs = 0;
  std::optional<json> signInFromDialog;
  bool holdAuthDialog = false;
  quvo::async::Completer<void> authGate;
  std::vector<BackSheet> sheets;
  bool sheetAnswer = false;
  std::vector<bool> fullscreenCalls;
  std::vector<std::function<void()>> drawn;
  // Empty until an inbox is first made, which takes a sign-in that gives this computer a device
  // id.
  std::optional<WorkspaceViewModel::InboxWiring> inboxWiring;
  int inboxesMade = 0;
  int inboxesDisposed = 0;
  std::vector<std::string> notices;
};

// Reduces destinations to their labels, in order, so that a failed comparison prints readable
// text.
std::vector<std::string> labels(const std::vector<Destination> &list) {
  std::vector<std::string> out;
  for (const Destination &d : list) {
    out.push_back(d.label);
  }
  return out;
}

// A null user means signed out, while an empty object is a signed-in user without a role, who gets
// Devices and Sessions but not Team. Only owners and administrators are offered Team.
TEST(ShellDestinations, FollowSignInAndRole) {
  using V = std::vector<std::string>;
  struct Case {
    const char *name;
    json user;
    V labels;
  } cases[] = {
      {"signed out", nullptr, V{"Home", "Settings"}},
      {"owner", {{"role", "owner"}}, V{"Home", "Devices", "Sessions", "Team", "Settings"}},
      {"admin", {{"role", "admin"}}, V{"Home", "Devices", "Sessions", "Team", "Settings"}},
      {"technician", {{"role", "technician"}}, V{"Home", "Devices", "Sessions", "Settings"}},
      {"viewer", {{"role", "viewer"}}, V{"Home", "Devices", "Sessions", "Settings"}},
      {"no role", json::object(), V{"Home", "Devices", "Sessions", "Settings"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(labels(WorkspaceViewModel::destinationsFor(c.user, false)), c.labels);
  }
  // The language changes the label and not the id: Team keeps id 3, so a selected tab stays valid
  // when the language is switched.
  auto arabic = WorkspaceViewModel::destinationsFor(json{{"role", "owner"}}, true);
  ASSERT_EQ(arabic.size(), 5u);
  EXPECT_EQ(arabic[3].id, 3);
  EXPECT_EQ(arabic[3].label, "الفريق");
}

// The rows sit on both sides of each limit. The rail appears from a width of 740 and is wide from
// 1080; below 740 the bottom bar takes its place, and below 460 the top bar turns compact. The
// signature needs both a width of 1080 and a height of 550, so 1280x549 has the wide rail but no
// signature.
TEST(ShellLayoutRules, BreakpointsAreExact) {
  struct Case {
    int width;
    int height;
    bool rail, wide, bottom, compact, signature;
  } cases[] = {
      {1080, 550, true, true, false, false, true},  {1079, 800, true, false, false, false, false},
      {1280, 549, true, true, false, false, false}, {740, 800, true, false, false, false, false},
      {739, 800, false, false, true, false, false}, {460, 800, false, false, true, false, false},
      {459, 800, false, false, true, true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    ShellLayout layout = ShellLayout::forSize(c.width, c.height);
    EXPECT_EQ(layout.rail, c.rail);
    EXPECT_EQ(layout.wideRail, c.wide);
    EXPECT_EQ(layout.bottomBar, c.bottom);
    EXPECT_EQ(layout.compactTopBar, c.compact);
    EXPECT_EQ(layout.signature, c.signature);
  }
}

TEST_F(ShellModelTest, RootShowsPagesOnceLoadedAndTabsFollowTheOfferedDestinations) {
  WorkspaceViewModel &m = make();
  EXPECT_EQ(m.build(), RootContent::Pages);
  EXPECT_EQ(labels(m.destinations()), (std::vector<std::string>{"Home", "Settings"}));
  EXPECT_TRUE(m.signInEnabled());

  signInNow(person("admin"));
  EXPECT_EQ(labels(m.destinations()),
            (std::vector<std::string>{"Home", "Devices", "Sessions", "Team", "Settings"}));
  // An administrator's list has Team at id 3, so the rail can mark it.
  m.selectTab(3);
  EXPECT_EQ(m.railSelection(), 3);

  // The role changed away from administrator: the Team page still shows, nothing is marked
  // in the rail and the bottom bar marks the first destination.
  profile = person("technician");
  runUntilComplete(workspace->refresh());
  signInNow(person("technician"));
  // The technician's list still has a fourth entry, Settings, but none with id 3. The selection is
  // therefore looked up by id; using 3 as a position would wrongly mark Settings.
  workspace->setTab(3);
  EXPECT_EQ(m.railSelection(), std::nullopt);
  EXPECT_EQ(m.bottomBarSelection(), 0);
  // The first Back is used up by going to Home and returns false. The second finds Home already
  // showing and returns true, as there is no page left to go back to.
  EXPECT_FALSE(m.backFromPage());
  EXPECT_EQ(workspace->tab(), 0);
  EXPECT_TRUE(m.backFromPage());
}

// The forms are filled in correctly and the device is registered beforehand, so the one possible
// reason for a refusal is the current session.
TEST_F(ShellModelTest, FiveStartsAreRefusedWhileASessionIsCurrentAndSendNothing) {
  WorkspaceViewModel &m = make();
  signInNow(person("owner"));
  ASSERT_TRUE(workspace->deviceId());
  m.forms().connectFormShown = m.forms().helpFormShown = true;
  m.forms().code = "123 456 789";
  m.forms().passcode = "123456";
  m.forms().helpCode = "987654321";
  auto session = current();
  EXPECT_EQ(m.build(), RootContent::Session);
  // Counted after the setup and the build, so a request sent by one of the refused calls would
  // show as a difference.
  const std::size_t requestsBefore = server.seen().size();

  runUntilComplete(m.getHelp());
  runUntilComplete(m.joinSession());
  runUntilComplete(m.startSupport());
  runUntilComplete(m.startHost());
  runUntilComplete(m.reconnect(json{{"deviceId", "d9"}, {"mode", "anytime"}, {"name", "X"}}));
  runUntilComplete(m.showWorkspaces());
  runUntilComplete(m.selectWorkspace("w2"));

  // Seven calls, seven equal notices: starting or reconnecting a session and both workspace
  // actions are covered by the same rule.
  EXPECT_EQ(notices, std::vector<std::string>(7, kEndFirst));
  EXPECT_TRUE(made.empty());
  EXPECT_EQ(server.seen().size(), requestsBefore);
  EXPECT_EQ(m.session(), session);
  // The passcode is still there because the refusal comes before the form is read and emptied.
  EXPECT_EQ(m.forms().passcode, "123456");
}

// Spaces are forgiven in the session code only: "123 456 789" joins as "123456789", while the
// passcode "123 45" is refused although it is six characters long. A guest who is signed out has
// to give a name, and one made of spaces counts as none.
TEST_F(ShellModelTest, JoinSessionChecksTheFormAndJoinsWithSpacesRemoved) {
  struct Case {
    const char *name;
    const char *code;
    const char *passcode;
    const char *guest;
    bool joins;
  } cases[] = {
      {"grouped code", "123 456 789", "123456", "Sam", true},
      {"code without spaces", "123456789", "123456", "Sam", true},
      {"eight digits", "12345678", "123456", "Sam", false},
      {"ten digits", "1234567890", "123456", "Sam", false},
      {"space in the passcode", "123456789", "123 45", "Sam", false},
      {"five-digit passcode", "123456789", "12345", "Sam", false},
      {"no name while signed out", "123456789", "123456", "  ", false},
  };
  WorkspaceViewModel &m = make();
  m.forms().connectFormShown = true;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one model, so what the previous case recorded has to be cleared first.
    made.clear();
    notices.clear();
    m.forms().code = c.code;
    m.forms().passcode = c.passcode;
    m.forms().guest = c.guest;
    runUntilComplete(m.joinSession());
    if (c.joins) {
      ASSERT_EQ(made.size(), 1u);
      EXPECT_FALSE(made[0]->hosting());
      EXPECT_EQ(made[0]->started, "join");
      EXPECT_EQ(made[0]->arguments,
                (std::vector<std::string>{"123456789", "123456", "Sam"}));
      EXPECT_TRUE(notices.empty());
      // Only the passcode is emptied; the code and name stay for the next try.
      EXPECT_EQ(m.forms().passcode, "");
      EXPECT_EQ(m.forms().code, c.code);
      EXPECT_EQ(m.forms().guest, "Sam");
      EXPECT_EQ(m.session(), made[0]);
      // Closing makes room for the next case; with this session still current, the next join would
      // be refused for that reason instead of being checked. It also shows that closing disposes
      // the session once.
      runUntilComplete(m.closeSession());
      EXPECT_EQ(made[0]->disposals, 1);
    } else {
      EXPECT_TRUE(made.empty());
      EXPECT_EQ(notices, std::vector<std::string>{kJoinInvalid});
    }
  }
  // A form that is not on screen cannot be checked.
  notices.clear();
  m.forms().connectFormShown = false;
  m.forms().code = "123456789";
  m.forms().passcode = "123456";
  runUntilComplete(m.joinSession());
  EXPECT_EQ(notices, std::vector<std::string>{kJoinInvalid});
}

// Getting help without a name is allowed when signed out and uses "Guest", unlike joining, which
// is refused. Once signed in, both fall back to the account's name.
TEST_F(ShellModelTest, JoinAndHelpNamesFallBackToTheProfileThenGuest) {
  WorkspaceViewModel &m = make();
  m.forms().helpFormShown = m.forms().connectFormShown = true;

  // Get help signed out without a name: "Guest"; only the support code is emptied.
  m.forms().helpCode = "111 222 333";
  m.forms().helpName = "  ";
  m.forms().code = "123456789";
  runUntilComplete(m.getHelp());
  ASSERT_EQ(made.size(), 1u);
  // The person who asks for help is the hosting side, since it is their screen that is shown;
  // joinSession makes a session that does not host.
  EXPECT_TRUE(made[0]->hosting());
  EXPECT_EQ(made[0]->started, "claimSupport");
  EXPECT_EQ(made[0]->arguments, (std::vector<std::string>{"111222333", "Guest"}));
  EXPECT_EQ(m.forms().helpCode, "");
  // The code typed into the other form is untouched: each start empties only its own secret.
  EXPECT_EQ(m.forms().code, "123456789");
  runUntilComplete(m.closeSession());

  // A support code that is not nine digits stops at the form, without a notice.
  m.forms().helpCode = "12345";
  runUntilComplete(m.getHelp());
  // Still the one session from before, so the bad code never reached makeSession.
  EXPECT_EQ(made.size(), 1u);
  EXPECT_EQ(m.forms().helpCodeError, "Enter the 9-digit code.");
  EXPECT_TRUE(notices.empty());

  // Signed in, an empty name field joins under the account's name.
  signInNow(person("technician", "Dana Reyes"));
  m.forms().helpCode = "111222333";
  // `helpName` still holds the two spaces from above, which count as empty here as well.
  runUntilComplete(m.getHelp());
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[1]->arguments, (std::vector<std::string>{"111222333", "Dana Reyes"}));
  runUntilComplete(m.closeSession());

  m.forms().code = "123456789";
  m.forms().passcode = "654321";
  // An empty name was a reason to refuse in the signed-out case; now the account supplies it.
  m.forms().guest = "";
  runUntilComplete(m.joinSession());
  ASSERT_EQ(made.size(), 3u);
  EXPECT_EQ(made[2]->arguments, (std::vector<std::string>{"123456789", "654321", "Dana Reyes"}));
}

// A viewer's computer gets no device id at sign-in. The notices speak of the role and not of a
// missing device, and no session is made, so the role is checked before either matters.
TEST_F(ShellModelTest, ViewersCannotGiveHelpOrShare) {
  WorkspaceViewModel &m = make();
  signInNow(person("viewer"));
  EXPECT_FALSE(workspace->deviceId());
  runUntilComplete(m.startSupport());
  runUntilComplete(m.startHost());
  EXPECT_EQ(notices, (std::vector<std::string>{
                         "Viewers can’t give help. Ask an administrator to change your role.",
                         "Viewers can’t share a screen. Ask an administrator to change your role."}));
  EXPECT_TRUE(made.empty());
}

TEST_F(ShellModelTest, StartsUseThisComputersDeviceAndDisposeAFailedSession) {
  WorkspaceViewModel &m = make();
  signInNow(person("technician"));
  runUntilComplete(m.startHost());
  ASSERT_EQ(made.size(), 1u);
  EXPECT_TRUE(made[0]->hosting());
  // "dev-1" is the id the local server gave when this computer was registered at sign-in.
  EXPECT_EQ(made[0]->arguments, std::vector<std::string>{"dev-1"});
  runUntilComplete(m.closeSession());

  // Read when the next session is made, so it affects startSupport below and not the session
  // already closed.
  failStarts = "Session code not found.";
  runUntilComplete(m.startSupport());
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[1]->started, "startSupport");
  EXPECT_FALSE(made[1]->hosting());
  // A session whose start failed was never current, so nobody else would release it; the start
  // itself must do so, exactly once, and then pass on the failure's own text as the notice.
  EXPECT_EQ(made[1]->disposals, 1);
  EXPECT_FALSE(m.session());
  EXPECT_EQ(notices.back(), "Session code not found.");
}

// Closing the dialog without signing in drops the start silently. When the dialog does sign in,
// the same call goes on and starts the session, so the user need not press the button again.
TEST_F(ShellModelTest, StartSupportSignsInFirst) {
  WorkspaceViewModel &m = make();
  runUntilComplete(m.startSupport());
  EXPECT_EQ(authDialogs, 1);
  EXPECT_TRUE(made.empty());

  signInFromDialog = person("technician");
  runUntilComplete(m.startSupport());
  EXPECT_EQ(authDialogs, 2);
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0]->started, "startSupport");
}

// A start takes time, and another session can become current before it finishes. The rule is that
// the one already current stays, and the newcomer is ended and then disposed.
TEST_F(ShellModelTest, ANewcomerIsEndedWhenAnotherSessionBecameCurrentMeanwhile) {
  WorkspaceViewModel &m = make();
  signInNow(person("technician"));
  ASSERT_TRUE(inboxWiring);
  holdStarts = true;
  bool done = false;
  // The lambda has no captures on purpose. It is a temporary that is gone after this statement
  // while its coroutine still waits, so captures would dangle; the parameters refer to objects
  // that live until the end of the test.
  quvo::async::spawn([](WorkspaceViewModel &m, bool &done) -> Task<void> {
    co_await m.startHost();
    done = true;
  }(m, done));
  ASSERT_EQ(made.size(), 1u);
  EXPECT_TRUE(workspace->busy());

  // An ask accepted through the inbox while the start waits becomes current...
  auto accepted = std::make_shared<FakeShellSession>(true);
  inboxWiring->onSession(accepted);
  EXPECT_EQ(m.session(), accepted);
  EXPECT_TRUE(inboxWiring->isBusy());
  // ...and the started one is ended and released instead of taking its place.
  made[0]->gate.complete();
  // The newcomer is ended and released asynchronously, so the loop has to run until that has
  // happened, for two seconds at most.
  ASSERT_TRUE(quvo::async::runUntil([&] { return made[0]->disposals == 1; },
                                    std::chrono::seconds(2)));
  EXPECT_TRUE(done);
  EXPECT_EQ(made[0]->ends, 1);
  EXPECT_EQ(m.session(), accepted);
  EXPECT_EQ(accepted->ends, 0);

  // A later hand-over is refused the same way.
  auto late = std::make_shared<FakeShellSession>(false);
  // This one comes in through the page's hand-over and not through a start, yet the running
  // session still wins.
  m.onSession(late);
  ASSERT_TRUE(quvo::async::runUntil([&] { return late->disposals == 1; },
                                    std::chrono::seconds(2)));
  EXPECT_EQ(late->ends, 1);
  EXPECT_EQ(m.session(), accepted);
}

// Sharing matters only to the hosting side: a host whose screen is being seen is asked about
// sharing, and one without a picture about the session. A viewer is told what they will stop
// seeing.
TEST(ShellBackSheet, WordsFollowTheRoleAndThePicture) {
  struct Case {
    bool hosting, sharing;
    const char *title, *text, *confirm;
  } cases[] = {
      {true, true, "Stop sharing your screen?", "The other person will no longer see your screen.",
       "Stop sharing"},
      {true, false, "End this session?", "The other person will be told the session ended.",
       "End session"},
      {false, false, "End this session?", "You will stop seeing the other screen.", "End session"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.title);
    BackSheet sheet = WorkspaceViewModel::backSheetFor(c.hosting, c.sharing, false);
    EXPECT_EQ(sheet.title, c.title);
    EXPECT_EQ(sheet.text, c.text);
    EXPECT_EQ(sheet.confirm, c.confirm);
    EXPECT_EQ(sheet.stay, "Stay in session");
  }
}

TEST_F(ShellModelTest, BackDuringASession) {
  WorkspaceViewModel &m = make();
  signInNow(person("technician"));

  // The screen's own controls take Back first.
  auto session = current(true);
  session->hasPicture = true;
  // The callback stands for the screen's controls; returning true means they used Back themselves,
  // so nothing is asked.
  runUntilComplete(m.backFromSession([] { return true; }));
  EXPECT_TRUE(sheets.empty());

  // "Stay in session" leaves it running; "Stop sharing" ends it but keeps it current.
  runUntilComplete(m.backFromSession([] { return false; }));
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_EQ(sheets[0].title, "Stop sharing your screen?");
  EXPECT_EQ(session->ends, 0);
  // From here on the sheet is confirmed. Ending and closing are separate steps: the first Back
  // ends the session, and the next one closes it.
  sheetAnswer = true;
  runUntilComplete(m.backFromSession());
  EXPECT_EQ(session->ends, 1);
  EXPECT_EQ(m.session(), session);

  // Back on an ended session closes it without asking, leaving full screen first.
  m.onFullscreen(true);
  runUntilComplete(m.backFromSession());
  // Still the two sheets from the earlier questions; an ended session has nothing left to confirm.
  EXPECT_EQ(sheets.size(), 2u);
  EXPECT_EQ(fullscreenCalls, std::vector<bool>{false});
  EXPECT_FALSE(m.appFullscreen());
  EXPECT_FALSE(m.session());
  EXPECT_EQ(session->disposals, 1);
  EXPECT_EQ(m.build(), RootContent::Pages);

  // A session that waits for this user's consent is declined without asking.
  auto claimed = current(true);
  // Back counts as the answer "no" to the consent question, which is why a single false is
  // recorded and no sheet is added.
  claimed->isConsentPending = true;
  runUntilComplete(m.backFromSession());
  EXPECT_EQ(claimed->consentAnswers, std::vector<bool>{false});
  EXPECT_EQ(sheets.size(), 2u);
}

// Rebuilding for the same session has to keep the key, as a changed key stands for a new screen; a
// new session has to change it, so that nothing of the old screen is carried over.
TEST_F(ShellModelTest, EachNewSessionGetsAFreshScreenKey) {
  WorkspaceViewModel &m = make();
  auto first = current();
  EXPECT_EQ(m.build(), RootContent::Session);
  const auto key = m.sessionViewKey();
  EXPECT_EQ(m.build(), RootContent::Session);
  EXPECT_EQ(m.sessionViewKey(), key);
  first->isTerminal = true;
  // Without closing, the second hand-over would be refused and the key would have no reason to
  // change.
  runUntilComplete(m.closeSession());
  current();
  EXPECT_EQ(m.build(), RootContent::Session);
  EXPECT_NE(m.sessionViewKey(), key);
}

// The key joins the server's address and the device id, as in "<base>:dev-1". Without a device
// there is no key and no inbox. Signing in again gives the same key, yet a new inbox is made
// because sign-out disposed the old one.
TEST_F(ShellModelTest, TheInboxFollowsTheServerAndDevice) {
  WorkspaceViewModel &m = make();
  EXPECT_EQ(inboxesMade, 0);
  EXPECT_FALSE(m.inboxKey());
  signInNow(person("technician"));
  EXPECT_EQ(inboxesMade, 1);
  EXPECT_EQ(m.inboxKey(), server.base() + ":dev-1");
  runUntilComplete(m.signOut());
  EXPECT_EQ(inboxesDisposed, 1);
  EXPECT_FALSE(m.inboxKey());
  signInNow(person("technician"));
  EXPECT_EQ(inboxesMade, 2);
}

// Signing out always takes effect on this computer. A failing server changes only whether the user
// is warned, so `signedIn` is false in both halves.
TEST_F(ShellModelTest, SignOutTellsWhenTheServerCouldNotConfirmIt) {
  WorkspaceViewModel &m = make();
  signInNow(person("technician"));
  runUntilComplete(m.signOut());
  EXPECT_TRUE(notices.empty());
  EXPECT_FALSE(m.signedIn());

  signInNow(person("technician"));
  logoutStatus = 500;
  runUntilComplete(m.signOut());
  EXPECT_FALSE(m.signedIn());
  EXPECT_EQ(notices, std::vector<std::string>{
                         "You’re signed out here, but the server couldn’t confirm it. Sign out "
                         "of your other devices when you’re back online."});
}

TEST_F(ShellModelTest, APendingChallengeOpensOneSignInDialog) {
  WorkspaceViewModel &m = make();
  holdAuthDialog = true;
  // This answer carries no token, only the demand for a second step, so the user is not signed in
  // yet and a challenge is pending.
  runUntilComplete(workspace->acceptAuthentication(json{{"mfaRequired", true}}));
  EXPECT_EQ(m.build(), RootContent::Pages);
  EXPECT_EQ(authDialogs, 0);  // only after the screen has been drawn
  runDrawn();
  EXPECT_EQ(authDialogs, 1);
  EXPECT_TRUE(m.signInOpen());
  // Rebuilds and a page's "Sign in" while it shows open no second one.
  (void)m.build();
  runDrawn();
  // Spawned and not awaited: should a second dialog open, it would wait on the gate, which is
  // completed only further down. This way the count below reports it.
  quvo::async::spawn(m.authDialog());
  EXPECT_EQ(authDialogs, 1);
  authGate.complete();
  EXPECT_FALSE(m.signInOpen());
}

// The keyring is locked before the workspace exists, so the sign-in cannot store its secrets
// there. Two builds come before anything is drawn, and still only one notice may result.
TEST_F(ShellModelTest, TheKeyringNoticeShowsOnce) {
  keyring.locked = true;
  WorkspaceViewModel &m = make();
  signInNow(person("technician"));
  ASSERT_TRUE(workspace->keyringUnavailable());
  (void)m.build();
  (void)m.build();
  runDrawn();
  ASSERT_EQ(notices.size(), 1u);
  // Searching backwards from position 0 can match only at the very start, so this is a "starts
  // with" check that leaves the rest of the sentence free.
  EXPECT_EQ(notices[0].rfind("Quvo Remote could not use your keyring", 0), 0u);
}

// The status is 403 throughout, so the code alone picks the text. An unknown code such as "other"
// falls back to the server's own message.
TEST(ShellWorkspaceError, MapsTheServersCodes) {
  struct Case {
    const char *code;
    const char *text;
  } cases[] = {
      {"workspace_invite_invalid", "This code has expired or was issued to a different email."},
      {"workspace_membership_inactive", "Ask a workspace administrator to restore your access."},
      {"workspace_access_denied",
       "This workspace requires different sign-in or two-step verification settings."},
      {"workspace_sign_in_required",
       "This workspace requires different sign-in or two-step verification settings."},
      {"other", "Workspace is busy."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(WorkspaceViewModel::workspaceError(ApiException("Workspace is busy.", 403, c.code),
                                                 false),
              c.text);
  }
  // For an error that did not come from the server, the "Bad state: " prefix is dropped and the
  // rest is shown.
  EXPECT_EQ(WorkspaceViewModel::workspaceError(std::runtime_error("Bad state: Broken."), false),
            "Broken.");
}

// The dialog's model works directly on the workspace, so the shell's model is not needed here.
TEST_F(ShellModelTest, JoinWorkspaceDialogChecksOnAcceptAndKeepsFailures) {
  make();
  signInNow(person("technician"));
  JoinWorkspaceModel join(*workspace);
  // The count is compared after the blank code, to show that this check is made without asking the
  // server.
  const int before = server.count("/api/workspaces/join");

  join.setCode("   ");
  EXPECT_FALSE(runUntilComplete(join.accept()));
  EXPECT_EQ(join.error(), "Enter the invite code from your team.");
  EXPECT_EQ(server.count("/api/workspaces/join"), before);

  join.setCode(" WRONG ");
  // Trimmed as soon as it is set, so the code shown, the code checked and the code sent are the
  // same.
  EXPECT_EQ(join.code(), "WRONG");
  EXPECT_FALSE(runUntilComplete(join.accept()));
  EXPECT_EQ(join.error(), "This code has expired or was issued to a different email.");
  // After a failure the code is kept for correction and `saving` is off again, so the user can
  // retry in the same dialog.
  EXPECT_EQ(join.code(), "WRONG");
  EXPECT_FALSE(join.saving());

  join.setCode("GOOD");
  std::optional<json> record = runUntilComplete(join.accept());
  ASSERT_TRUE(record);
  EXPECT_EQ((*record)["id"], "w2");
  EXPECT_FALSE(join.error());
  // The join is the last request seen, and its body holds the code and nothing else.
  EXPECT_EQ(json::parse(server.seen().back().body), (json{{"code", "GOOD"}}));
}

// Uses only a static function, so no workspace is made. The current row shows "Current workspace"
// in place of its role; other rows show the role with a capital letter.
TEST_F(ShellModelTest, WorkspaceRowsMarkTheCurrentOne) {
  auto rows = WorkspaceViewModel::workspaceRows(
      {json{{"id", "w1"}, {"name", "Acme"}, {"role", "owner"}},
       json{{"id", "w2"}, {"name", "Beta"}, {"role", "technician"}}},
      std::string("w1"), false);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(rows[0].current);
  EXPECT_EQ(rows[0].subtitle, "Current workspace");
  EXPECT_FALSE(rows[1].current);
  EXPECT_EQ(rows[1].subtitle, "Technician");
}

// Closing the dialog leaves the user on Home, tab 0. Signing in through it continues to Devices,
// tab 1, within the same call.
TEST_F(ShellModelTest, OpenDevicesAsksToSignInFirst) {
  WorkspaceViewModel &m = make();
  runUntilComplete(m.openDevices());
  EXPECT_EQ(authDialogs, 1);
  EXPECT_EQ(workspace->tab(), 0);
  signInFromDialog = person("technician");
  runUntilComplete(m.openDevices());
  EXPECT_EQ(workspace->tab(), 1);
}

}  // namespace
}  // namespace quvo::app
