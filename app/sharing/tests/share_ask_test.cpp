// Both sides of an ask to share, on the fake clock with a scripted server and scripted
// sessions: the asker's wait, expiry and withdrawal; the inbox's dialogs, answers and sessions.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/core/l10n.hpp"
#include "app/sharing/share_ask.hpp"
#include "app/sharing/tests/scripted_server.hpp"

namespace quvo::app {
namespace {

using nlohmann::json;
using quvo::async::Millis;
using quvo::async::Task;
using testing::FakeShellSession;
using testing::ServerCall;

// The asker's side, with fakes for the clock, the server and the sessions, so a wait of two
// minutes costs no real time.
class AskToShareTest : public ::testing::Test {
 protected:
  AskToShareTest() {
    services.timers = &timers;
    services.request = server.request();
    services.makeSession = [this](Api &, bool hosting) {
      auto session = std::make_shared<FakeShellSession>(hosting);
      // Read when the session is made, so a test has to set attachFailure before it starts the
      // ask.
      session->failWith = attachFailure;
      made.push_back(session);
      return session;
    };
  }
  // Scripts the ask: its creation, then each poll's state in turn (the last one repeats).
  void script(std::vector<json> states) {
    server.answer = [this, states](const ServerCall &call) -> json {
      if (call.method == "POST") return json{{"askId", "ask/1"}};
      if (call.method == "DELETE") return json::object();
      // Anything but POST and DELETE is a poll. The index stops at the last state: with two
      // states, polls 0, 1 and 2 give states 0, 1 and 1. The list must not be empty, as size() - 1
      // would wrap. A state that is a plain string stands for a failed poll and is thrown as a 503
      // with that text.
      const std::size_t i = std::min(polls++, states.size() - 1);
      if (states[i].is_string()) throw ApiException(states[i].get<std::string>(), 503);
      return states[i];
    };
  }
  // Runs for up to five fake minutes, well beyond the 125 s or so after which a pending ask ends.
  auto ask(std::function<bool()> cancelled = {}) {
    return testing::drive(timers, askToShare(api, "phone 1", std::move(cancelled), services));
  }

  quvo::async::FakeTimers timers;
  // Passed to askToShare as its client, while the calls the tests count arrive at server through
  // services.request.
  Api api{"http://127.0.0.1:1", timers};
  testing::ScriptedServer server;
  SharingServices services;
  std::vector<std::shared_ptr<FakeShellSession>> made;
  std::optional<std::string> attachFailure;
  // Goes on counting from one ask to the next, so a test that scripts a second ask resets it to
  // begin at the first state.
  std::size_t polls = 0;
};

// The ids hold a space and a slash, which must reach the path as %20 and %2F; a bare slash would
// split "ask/1" into two segments. The asker is the viewer, hence hosting() is false, and an
// accepted ask is not withdrawn.
TEST_F(AskToShareTest, AcceptedAskAttachesAViewerAndIdsAreEncoded) {
  script({json{{"status", "pending"}}, json{{"status", "accepted"}, {"ticket", "t"}, {"sessionId", "s"}}});
  auto out = ask();
  ASSERT_TRUE(out->done);
  ASSERT_FALSE(out->failure);
  ASSERT_EQ(made.size(), 1u);
  EXPECT_FALSE(made[0]->hosting());
  EXPECT_EQ(made[0]->started, "attachAsk");
  EXPECT_EQ(made[0]->attached["ticket"], "t");
  EXPECT_EQ(server.calls[0].path, "/api/devices/phone%201/ask");
  EXPECT_EQ(server.calls[1].path, "/api/share-asks/ask%2F1");
  EXPECT_EQ(server.count("DELETE", "/"), 0);
}

// Of these four ends only a decline sends no DELETE; the other three withdraw the ask once. An
// accepted state without a ticket gives nothing to attach with and so ends as expired.
TEST_F(AskToShareTest, OutcomesAndWithdrawals) {
  struct Case {
    const char *name;
    std::vector<json> states;
    bool declined;
    bool expired;
    int deletes;
  } cases[] = {
      {"declined sends no withdrawal", {json{{"status", "declined"}}}, true, false, 0},
      {"expired by the server", {json{{"status", "expired"}}}, false, true, 1},
      {"accepted without a ticket", {json{{"status", "accepted"}}}, false, true, 1},
      {"a failed poll withdraws", {json("Service unavailable")}, false, false, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so without this the DELETE counts would add up: the last case
    // would see 3 instead of 1.
    server.calls.clear();
    polls = 0;
    script(c.states);
    auto out = ask();
    ASSERT_TRUE(out->done);
    EXPECT_EQ(testing::failedWith<ShareAskDeclined>(*out), c.declined);
    EXPECT_EQ(testing::failedWith<ShareAskExpired>(*out), c.expired);
    // With neither flag set, the exception of the failed poll itself has to reach the caller.
    if (!c.declined && !c.expired) {
      EXPECT_TRUE(testing::failedWith<ApiException>(*out));
    }
    EXPECT_EQ(server.count("DELETE", "/api/share-asks/ask%2F1"), c.deletes);
  }
  EXPECT_TRUE(made.empty());
}

// The 125 polls counted over 125 s come to about one per second. The upper bound allows 1.2 s
// more, since drive() moves the clock in steps of 100 ms and the end can fall a little late.
TEST_F(AskToShareTest, PendingAskExpiresAfterAbout125SecondsWithOneWithdrawal) {
  script({json{{"status", "pending"}}});
  const Millis start = timers.now();
  auto out = ask();
  ASSERT_TRUE(out->done);
  EXPECT_TRUE(testing::failedWith<ShareAskExpired>(*out));
  const auto waited = (timers.now() - start).count();
  EXPECT_GE(waited, 125000);
  EXPECT_LE(waited, 126200);
  EXPECT_EQ(server.count("GET", "/api/share-asks/"), 125);
  EXPECT_EQ(server.count("DELETE", "/api/share-asks/"), 1);
}

TEST_F(AskToShareTest, CallerGivingUpEndsWithinASecond) {
  script({json{{"status", "pending"}}});
  bool gone = false;
  // The 3 s limit is far below the expiry, so drive() comes back with the ask still pending. The
  // lambda reads gone by reference, so setting it below reaches the task that is still running.
  auto out = testing::drive(timers, askToShare(api, "phone", [&] { return gone; }, services),
                            Millis(3000));
  EXPECT_FALSE(out->done);
  gone = true;
  const Millis at = timers.now();
  // With drive() over, the clock is moved by hand. The cap of 5 s ends the loop if the task
  // ignores the caller's giving up.
  while (!out->done && timers.now() - at < Millis(5000)) {
    timers.advance(Millis(100));
  }
  ASSERT_TRUE(out->done);
  EXPECT_LE((timers.now() - at).count(), 1000);
  EXPECT_TRUE(testing::failedWith<ShareAskExpired>(*out));
  EXPECT_EQ(server.count("DELETE", "/api/share-asks/"), 1);
}

// The session exists before its attach fails, so the failure has to dispose it, and exactly once.
// The ask was already accepted, so no DELETE follows.
TEST_F(AskToShareTest, FailedAttachDisposesTheSession) {
  script({json{{"status", "accepted"}, {"ticket", "t"}}});
  attachFailure = "Connection lost while setting up the remote session.";
  auto out = ask();
  ASSERT_TRUE(out->done);
  EXPECT_TRUE(testing::failedWith<ApiException>(*out));
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0]->disposals, 1);
  EXPECT_EQ(server.count("DELETE", "/"), 0);
}

// The English texts are compared word for word. The Arabic title only has to hold Arabic letters
// and keep the name as given, so its wording can change without breaking this test.
TEST(ShareAskWordsTest, BothLanguages) {
  const ShareAskWords en{l10nFor(false)};
  EXPECT_EQ(en.title("Sam"), "Sam asks to see your screen");
  EXPECT_EQ(en.body(),
            "Choose what to share, then compare the security code with the helper before they "
            "can see your screen.");
  EXPECT_EQ(en.bodyOtherAccount("Acme"),
            "Acme. Choose what to share, then compare the security code with the helper before "
            "they can see your screen.");
  EXPECT_EQ(en.expired(), "That request has expired. Ask them to send it again.");
  const ShareAskWords ar{l10nFor(true)};
  EXPECT_TRUE(hasArabicLetters(ar.title("Sam")));
  EXPECT_NE(ar.title("Sam").find("Sam"), std::string::npos);
}

// ---- the inbox ----

class InboxTest : public ::testing::Test {
 protected:
  // The wiring plays the shell: dialogs become Shown records, notices and sessions land in
  // vectors, and isBusy reads a flag the test sets. start() comes last, once the server's answers
  // are scripted.
  InboxTest() {
    ShareAskInbox::Wiring wiring;
    wiring.words = [] { return ShareAskWords{l10nFor(false)}; };
    wiring.askDialog = [this](json ask, std::shared_ptr<AskClosing> closing) {
      return dialog(std::move(ask), std::move(closing));
    };
    wiring.isBusy = [this] { return busy; };
    wiring.notice = [this](std::string text) { notices.push_back(std::move(text)); };
    wiring.onSession = [this](ShellSessionPtr session) { handed.push_back(session); };
    wiring.services.request = server.request();
    wiring.services.makeSession = [this](Api &, bool hosting) {
      auto session = std::make_shared<FakeShellSession>(hosting);
      made.push_back(session);
      return session;
    };
    server.answer = [this](const ServerCall &call) -> json {
      if (refuseAnswer) throw ApiException("This request has expired. Start again.", 410, "ask_expired");
      // A call without a body or without "allow" counts as a refusal. Only a true "allow" gets the
      // session id and ticket.
      const bool allow = call.body && call.body->value("allow", false);
      return allow ? json{{"allowed", true}, {"sessionId", "s"}, {"ticket", "host"}, {"peer", "Sam"}}
                   : json{{"allowed", false}};
    };
    inbox = std::make_unique<ShareAskInbox>(*ws.workspace, std::move(wiring));
    inbox->start();
  }

  // One opened dialog as the test sees it. The answer plays the user's choice and is completed by
  // press() or, with none, when the ask closes.
  struct Shown {
    json ask;
    std::shared_ptr<AskClosing> closing;
    quvo::async::Completer<std::optional<bool>> answer;
  };
  Task<std::optional<bool>> dialog(json ask, std::shared_ptr<AskClosing> closing) {
    auto shown = std::make_shared<Shown>();
    shown->ask = std::move(ask);
    shown->closing = closing;
    dialogs.push_back(shown);
    // Kept in a named local so that it lives in the coroutine frame until the answer arrives. The
    // done() check is needed because the closing can also come after the user has chosen, and an
    // answer is completed only once.
    auto sub = closing->closed().addListener([shown] {
      if (!shown->answer.done()) shown->answer.complete(std::nullopt);
    });
    co_return co_await shown->answer;
  }
  // Emptying the main loop after the event lets work it queued there run before the test looks at
  // dialogs or calls.
  void hear(json event) {
    ws.workspace->shareAsks().emit(event);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
  static json askEvent(const char *id, bool sameAccount = true, const char *workspace = "Beta") {
    return json{{"type", "share.ask"}, {"askId", id}, {"name", "Sam"}, {"workspace", workspace},
                {"sameAccount", sameAccount}};
  }
  // The index is the position in dialogs, in the order they opened, and not the number in the
  // ask's id.
  void press(std::size_t i, bool allow) {
    dialogs[i]->answer.complete(allow);
    quvo::async::runUntil([&] { return !server.calls.empty() || true; }, Millis(100));
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

  // Comes before inbox, which is built on its workspace, and so is destroyed after it.
  testing::SignedInWorkspace ws;
  testing::ScriptedServer server;
  std::unique_ptr<ShareAskInbox> inbox;
  // Closed dialogs stay in the list, so its size tells how many were ever opened, while
  // openDialogs() tells how many still are.
  std::vector<std::shared_ptr<Shown>> dialogs;
  std::vector<std::shared_ptr<FakeShellSession>> made;
  std::vector<ShellSessionPtr> handed;
  std::vector<std::string> notices;
  bool busy = false;
  bool refuseAnswer = false;
};

// An ask from another account puts the workspace name in front of the body. With an empty name
// there is nothing to put there, so the third ask gets the same body as one from the own account.
TEST_F(InboxTest, DialogTextsFollowTheAccount) {
  hear(askEvent("a1"));
  hear(askEvent("a2", false, "Beta"));
  hear(askEvent("a3", false, ""));
  ASSERT_EQ(dialogs.size(), 3u);
  EXPECT_EQ(dialogs[0]->ask["title"], "Sam asks to see your screen");
  EXPECT_EQ(dialogs[0]->ask["body"], ShareAskWords{l10nFor(false)}.body());
  EXPECT_EQ(dialogs[1]->ask["body"], ShareAskWords{l10nFor(false)}.bodyOtherAccount("Beta"));
  EXPECT_EQ(dialogs[2]->ask["body"], ShareAskWords{l10nFor(false)}.body());
  // One dialog per ask.
  hear(askEvent("a1"));
  EXPECT_EQ(dialogs.size(), 3u);
  // An id that is a number and not a string is ignored.
  hear(json{{"type", "share.ask"}, {"askId", 5}});
  EXPECT_EQ(dialogs.size(), 3u);
}

// The answer names this computer by "dev-1", the id it got at enrolment, and the session takes the
// same id. Here the user is the one who shares, so hosting() is true, unlike on the asker's side.
TEST_F(InboxTest, AllowAttachesAHostingSessionWithThisDevice) {
  hear(askEvent("a/1"));
  press(0, true);
  ASSERT_EQ(server.calls.size(), 1u);
  EXPECT_EQ(server.calls[0].path, "/api/share-asks/a%2F1/answer");
  EXPECT_EQ(*server.calls[0].body, (json{{"deviceId", "dev-1"}, {"allow", true}}));
  ASSERT_EQ(made.size(), 1u);
  EXPECT_TRUE(made[0]->hosting());
  EXPECT_EQ(made[0]->arguments, std::vector<std::string>{"dev-1"});
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(inbox->openDialogs(), 0u);
}

TEST_F(InboxTest, AllowWhileASessionIsCurrentAnswersFalse) {
  hear(askEvent("a1"));
  // The flag turns true after the dialog has opened, so it has to be read again when the user
  // presses Allow: the choice is true, yet false is what gets sent.
  busy = true;
  press(0, true);
  ASSERT_EQ(server.calls.size(), 1u);
  EXPECT_EQ((*server.calls[0].body)["allow"], false);
  EXPECT_TRUE(made.empty());
  // While busy, a new ask opens nothing and sends nothing.
  hear(askEvent("a2"));
  EXPECT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(server.calls.size(), 1u);
}

// Goes through the ids that must not open a dialog again. Only a2 is ever answered, so the server
// sees a single call up to the end; disposing closes a3 and a4 without sending anything for them.
TEST_F(InboxTest, ClosedAnsweredAndDisposed) {
  hear(askEvent("a1"));
  hear(json{{"type", "share.ask.closed"}, {"askId", "a1"}});
  EXPECT_TRUE(dialogs[0]->answer.done());
  EXPECT_TRUE(server.calls.empty());
  // A closed ask heard again, or one closed before it was heard, opens nothing.
  hear(askEvent("a1"));
  hear(json{{"type", "share.ask.closed"}, {"askId", "gone"}});
  hear(askEvent("gone"));
  EXPECT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(inbox->openDialogs(), 0u);

  hear(askEvent("a2"));
  // Index 1 is a2, since the asks heard between a1 and a2 opened nothing.
  press(1, false);
  EXPECT_EQ(server.calls.size(), 1u);
  // An ask already answered opens no dialog whose answer could not be sent.
  hear(askEvent("a2"));
  EXPECT_EQ(dialogs.size(), 2u);

  hear(askEvent("a3"));
  hear(askEvent("a4"));
  inbox->dispose();
  EXPECT_TRUE(dialogs[2]->answer.done());
  EXPECT_TRUE(dialogs[3]->answer.done());
  EXPECT_EQ(server.calls.size(), 1u);
}

// The server refuses both answers as expired. After Decline the user has nothing left to wait for
// and sees no notice; after Allow one appears, in the app's own words and not in the text of the
// server's exception.
TEST_F(InboxTest, ExpiredAnswerIsWordedOnlyAfterAllow) {
  refuseAnswer = true;
  hear(askEvent("a1"));
  hear(askEvent("a2"));
  press(0, false);
  EXPECT_TRUE(notices.empty());
  press(1, true);
  EXPECT_EQ(notices, std::vector<std::string>{"That request has expired. Ask them to send it again."});
}

}  // namespace
}  // namespace quvo::app
