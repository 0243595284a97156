/*
 * Runs HostShell between a hand-set session and a recording host channel. A test changes session
 * fields and calls changed(); the shell then turns the state into a status map and notices, which
 * go out through NativeHost and are read back from the recorded calls. In the other direction a
 * delivered host event makes the shell call setControl or end on the session. NativeHost keeps its
 * channel, timers and capabilities in static state, so the fixture installs them before each test
 * and takes them away afterwards. Host replies matter too: the stop shortcut is mentioned only
 * after an update was answered with the key held.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/core/host_shell.hpp"
#include "app/core/l10n.hpp"
#include "app/core/native_host.hpp"
#include "app/core/testing/fake_host_channel.hpp"
#include "platform/async/ops.hpp"

namespace quvo::app {
namespace {

using quvo::async::FakeTimers;
using quvo::async::runUntilComplete;
using quvo::async::Task;
using quvo::engine::MethodResult;
using quvo::engine::Value;
using quvo::engine::ValueMap;
using testing::FakeHostChannel;

// The capability reply the fixture loads before each test. Its hotkey entry says only that the
// desktop can offer a shortcut; whether the key is held comes from the shell.update reply.
const ValueMap kX11{{"sessionType", "x11"}, {"capture", "x11"}, {"control", true},
                    {"text", true},         {"displays", false}, {"hotkey", true},
                    {"tray", true},         {"reasonCode", ""}};

// A session whose state the test sets by hand; its two operations change it as the real
// engine would and count their calls.
class FakeSession final : public HostedSession {
 public:
  quvo::ui::ChangeNotifier notifier;
  // The defaults describe a live hosting session that nobody has asked to join yet.
  bool isHosting = true;
  bool isTerminal = false;
  bool isApproved = false;
  bool capturing = false;
  bool isConnected = false;
  std::optional<std::string> requester;
  std::optional<std::string> peer;
  std::optional<Agent> agent;
  bool asking = false;
  bool hasControl = false;
  bool fullControl = false;
  int setControlCalls = 0;
  int endCalls = 0;

  // Setting a field tells nobody. Set all the fields of one step first and call this once, so the
  // shell sees a complete state and the counted updates stay predictable.
  void changed() { notifier.notifyListeners(); }
  // Sets the four fields that together make a running share. It does not notify, so a session that
  // is already attached needs changed() afterwards.
  void share(const std::string &name) {
    isApproved = true;
    capturing = true;
    isConnected = true;
    peer = name;
  }

  quvo::ui::ChangeNotifier &changes() override { return notifier; }
  bool hosting() const override { return isHosting; }
  bool terminal() const override { return isTerminal; }
  bool approved() const override { return isApproved; }
  bool hasCaptureStream() const override { return capturing; }
  bool connected() const override { return isConnected; }
  std::optional<std::string> requesterName() const override { return requester; }
  std::optional<std::string> peerName() const override { return peer; }
  std::optional<Agent> agentParticipant() const override { return agent; }
  bool controlRequestPending() const override { return asking; }
  bool control() const override { return hasControl; }
  bool agentFullControl() const override { return fullControl; }

  // Listeners run before the task completes, so the status that follows from the new control state
  // is sent as part of the same operation.
  Task<void> setControl(bool enabled) override {
    ++setControlCalls;
    hasControl = enabled;
    changed();
    co_return;
  }
  // Ending also drops control, so listeners never see a finished session that is still controlled.
  Task<void> end() override {
    ++endCalls;
    isTerminal = true;
    hasControl = false;
    changed();
    co_return;
  }
};

class HostShellTest : public ::testing::Test {
 protected:
  FakeTimers timers;
  // Built from the timers, so it has to be declared after them.
  FakeHostChannel host{timers};

  // The order matters: reset drops what an earlier test left, and the channel and timers must be
  // in place before the capabilities are fetched through them. That answer is then forgotten, so a
  // test can give its own.
  void SetUp() override {
    NativeHost::reset();
    NativeHost::setChannel(&host);
    NativeHost::setTimers(timers);
    host.answer("capabilities", kX11);
    runUntilComplete(NativeHost::refreshCapabilities());
    host.forget("capabilities");
    holdsKey(true);
    host.answer("shell.notify").answer("shell.title");
  }
  // The static NativeHost would otherwise keep pointers to the channel and timers of a fixture
  // that is about to be destroyed.
  void TearDown() override {
    NativeHost::reset();
    NativeHost::setChannel(nullptr);
    NativeHost::setTimers(quvo::async::systemTimers());
  }

  // Sets the reply to later status updates; one that was already answered is not affected. To make
  // the shell notice a new value, a test must also change the status so that another update is
  // sent.
  void holdsKey(bool held) {
    host.forget("shell.update");
    host.answer("shell.update", ValueMap{{"hotkey", held}, {"tray", true}});
  }
  // Returns a reference, so the empty map that stands in for a missing call is static. The failed
  // expectation marks the test while the caller can go on without a null pointer.
  const ValueMap &lastStatus() const {
    const auto *call = host.last("shell.update");
    EXPECT_NE(call, nullptr);
    static const ValueMap kNone;
    return call ? call->arguments.asMap() : kNone;
  }
  // Titles come in the order they were sent, repeats included, so comparing the whole list also
  // proves that no extra notice went out.
  std::vector<std::string> noticeTitles() const {
    std::vector<std::string> out;
    for (const auto &call : host.calls()) {
      if (call.method == "shell.notify") {
        out.push_back(call.argument("title").asString());
      }
    }
    return out;
  }
  // Plays the host calling into the app and runs the reply to its end, so the effects on the
  // session can be checked right after it returns.
  MethodResult deliver(const std::string &method) {
    return runUntilComplete(host.deliver(method));
  }
};

TEST_F(HostShellTest, StatusMapFollowsEachHostingState) {
  struct Case {
    const char *name;
    bool arabic;
    std::function<void(FakeSession &)> setUp;
    bool visible;
    bool active;
    std::string status;
  };
  // The shell is visible for a hosting session that has not ended, even before approval. It is
  // active only once the session is also approved and has a picture; until then the status stays
  // at the ready text, whatever names are known.
  const Case cases[] = {
      {"asking, not approved", false, [](FakeSession &s) { s.requester = "Sam"; }, true, false,
       "Quvo Remote is ready"},
      {"approved, no picture yet", false,
       [](FakeSession &s) {
         s.isApproved = true;
         s.peer = "Sam";
       },
       true, false, "Quvo Remote is ready"},
      {"sharing", false, [](FakeSession &s) { s.share("Sam"); }, true, true, "Sharing with Sam"},
      {"control", false,
       [](FakeSession &s) {
         s.share("Sam");
         s.hasControl = true;
       },
       true, true, "Sam is using this computer"},
      {"agent with full control", false,
       [](FakeSession &s) {
         s.share("Sam");
         // The first name is the agent, the second the person it acts for. Both replace the peer
         // in the status text.
         s.agent = HostedSession::Agent{"Helper", "Sam"};
         s.hasControl = true;
         s.fullControl = true;
       },
       true, true, "AI agent «Helper» for «Sam» has full control"},
      {"agent without a name", false,
       [](FakeSession &s) {
         s.share("x");
         // Only the empty agent name is replaced by the general wording; Sam stays, and the peer
         // name x is not used.
         s.agent = HostedSession::Agent{"", "Sam"};
       },
       true, true, "Sharing with AI agent «The other person» for «Sam»"},
      {"no name at all", false,
       [](FakeSession &s) {
         s.share("");
         // share stores an empty name, which is then removed, so this case has no peer value at
         // all.
         s.peer.reset();
       },
       true, true, "Sharing with The other person"},
      {"ended", false,
       [](FakeSession &s) {
         s.share("Sam");
         s.isTerminal = true;
       },
       false, false, "Quvo Remote is ready"},
      {"viewer", false,
       [](FakeSession &s) {
         s.share("Sam");
         // Everything else says sharing, so the hosting flag alone hides the shell.
         s.isHosting = false;
       },
       false, false, "Quvo Remote is ready"},
      {"sharing, Arabic", true, [](FakeSession &s) { s.share("Sam"); }, true, true,
       "تشارك شاشتك مع Sam"},
      {"control, Arabic", true,
       [](FakeSession &s) {
         s.share("Sam");
         s.hasControl = true;
       },
       true, true, "يستخدم Sam هذا الجهاز الآن"},
      {"names stay text", false,
       [](FakeSession &s) { s.share("<b>Sam</b> & co"); }, true, true,
       "Sharing with <b>Sam</b> & co"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one host, so the calls of the case before are dropped; otherwise lastStatus
    // could return its map.
    host.clearCalls();
    HostShell shell;
    shell.setLanguage(c.arabic);
    FakeSession session;
    // Language and session state are set before attach, so the status is right without any change
    // notice.
    c.setUp(session);
    shell.attach(&session);
    const ValueMap &map = lastStatus();
    EXPECT_EQ(map["visible"], Value(c.visible));
    EXPECT_EQ(map["active"], Value(c.active));
    EXPECT_EQ(map["resident"], Value(c.visible));
    EXPECT_EQ(map["status"], Value(c.status));
    EXPECT_EQ(map["rtl"], Value(c.arabic));
    // Compares the exact keys and their order, so a key that is added, removed or moved fails
    // here.
    std::vector<std::string> keys;
    for (const auto &[key, value] : map) keys.push_back(key.asString());
    EXPECT_EQ(keys, (std::vector<std::string>{"visible", "active", "resident", "status",
                                              "stopLabel", "openLabel", "quitLabel",
                                              "noticeTitle", "hiddenTitle", "hiddenBody", "rtl"}));
    // The session was declared after the shell and is destroyed first, so it is detached while it
    // still exists.
    shell.attach(nullptr);
  }
}

// The counts are running totals, as the calls are never cleared here. Attach gives 1, sharing 2
// and the failed control update 3.
TEST_F(HostShellTest, SendsTheStatusOnlyWhenItChanged) {
  HostShell shell;
  FakeSession session;
  shell.attach(&session);
  EXPECT_EQ(host.count("shell.update"), 1u);
  EXPECT_EQ(lastStatus()["visible"], Value(true));

  // Being connected without approval and a picture changes no entry of the map, so this notice
  // sends nothing.
  session.isConnected = true;  // a notice, but the same status
  session.changed();
  EXPECT_EQ(host.count("shell.update"), 1u);

  session.share("Sam");
  session.changed();
  EXPECT_EQ(host.count("shell.update"), 2u);
  EXPECT_EQ(lastStatus()["status"], Value("Sharing with Sam"));

  shell.setUnattendedEnabled(false);  // unchanged
  EXPECT_EQ(host.count("shell.update"), 2u);

  // A failed update is not sent again for the same status.
  host.forget("shell.update");
  // The earlier answer is forgotten first so that this failure takes its place. Control then
  // changes the map and causes one attempt; the next notice brings the same map, which counts as
  // sent although the host refused it.
  host.fail("shell.update", "BROKEN");
  session.hasControl = true;
  session.changed();
  EXPECT_EQ(host.count("shell.update"), 3u);
  session.changed();
  EXPECT_EQ(host.count("shell.update"), 3u);

  session.isTerminal = true;
  session.changed();
  EXPECT_EQ(lastStatus()["visible"], Value(false));
  EXPECT_EQ(lastStatus()["active"], Value(false));
}

TEST_F(HostShellTest, LanguageSwitchSetsTheTitleAndSendsTheStatusAgain) {
  HostShell shell;
  // Creating a shell does not register it with the host. The first setLanguage does, and it sends
  // title and status even for English.
  EXPECT_FALSE(host.hasHandler());
  shell.setLanguage(false);
  EXPECT_TRUE(host.hasHandler());
  ASSERT_NE(host.last("shell.title"), nullptr);
  EXPECT_EQ(host.last("shell.title")->argument("title"), Value("Quvo Remote"));
  EXPECT_EQ(host.count("shell.update"), 1u);

  shell.setLanguage(false);  // nothing changed
  EXPECT_EQ(host.count("shell.title"), 1u);
  EXPECT_EQ(host.count("shell.update"), 1u);

  shell.setLanguage(true);
  EXPECT_EQ(host.count("shell.title"), 2u);
  // Compares the whole argument map, so the title is the only thing sent.
  EXPECT_EQ(host.last("shell.title")->arguments, Value(ValueMap{{"title", "قوفو"}}));
  EXPECT_EQ(host.count("shell.update"), 2u);
  EXPECT_EQ(lastStatus()["status"], Value("قوفو جاهز"));
  EXPECT_EQ(lastStatus()["stopLabel"], Value("إيقاف المشاركة"));
  // The switch also reaches NativeHost, whose own sentences then come in the same language.
  EXPECT_TRUE(NativeHost::hostArabic());
  EXPECT_EQ(NativeHost::linuxReason("no-display"),
            std::optional<std::string>("لم نجد جلسة سطح مكتب، لذلك لا يمكن مشاركة هذا الجهاز."));

  // The same language with an unchanged session still re-sends the whole status after a
  // switch back.
  shell.setLanguage(false);
  EXPECT_EQ(host.count("shell.update"), 3u);
  EXPECT_FALSE(NativeHost::hostArabic());
}

TEST_F(HostShellTest, PanicFirstTakesControlAwayThenEndsTheSession) {
  HostShell shell;
  FakeSession session;
  session.share("Sam");
  session.hasControl = true;
  shell.attach(&session);
  // Drops the notices from attaching, so the last one below can only come from the shortcut.
  host.clearCalls();

  EXPECT_TRUE(deliver("shell.panic").isSuccess());
  EXPECT_EQ(session.setControlCalls, 1);
  EXPECT_FALSE(session.hasControl);
  // The first press leaves the session running: it goes back from control to plain sharing, and
  // the notice tells the user what a second press does.
  EXPECT_EQ(session.endCalls, 0);
  const auto *notice = host.last("shell.notify");
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->argument("title"), Value("Control stopped"));
  EXPECT_EQ(notice->argument("body"), Value("Press Ctrl+Alt+Shift+X again to end the session."));
  EXPECT_EQ(lastStatus()["status"], Value("Sharing with Sam"));

  // Control is already off now, so this press ends the session and does not call setControl again.
  EXPECT_TRUE(deliver("shell.panic").isSuccess());
  EXPECT_EQ(session.setControlCalls, 1);
  EXPECT_EQ(session.endCalls, 1);
  EXPECT_EQ(lastStatus()["active"], Value(false));
}

TEST_F(HostShellTest, StopAndPortalClosedEndOnlyAHostingSession) {
  struct Case {
    const char *method;
    bool hosting;
    int ends;
  };
  // Control is on in each case, yet the two ending events go straight to end without taking it
  // away first. For a viewer the events do nothing, and the last row is a method that leaves the
  // session alone; those calls still get a successful reply.
  const Case cases[] = {{"shell.stop", true, 1},   {"portal.closed", true, 1},
                        {"shell.stop", false, 0},  {"shell.panic", false, 0},
                        {"portal.closed", false, 0}, {"shareAsk.answer", true, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.method) + (c.hosting ? " hosting" : " viewing"));
    HostShell shell;
    FakeSession session;
    session.share("Sam");
    session.isHosting = c.hosting;
    session.hasControl = true;
    shell.attach(&session);
    EXPECT_TRUE(deliver(c.method).isSuccess());
    EXPECT_EQ(session.endCalls, c.ends);
    EXPECT_EQ(session.setControlCalls, 0);
  }
  // Without a session nothing happens and the call is still answered.
  HostShell shell;
  // Registers the handler without a session, so there is something to answer the call.
  shell.setLanguage(false);
  EXPECT_TRUE(deliver("shell.panic").isSuccess());
}

TEST_F(HostShellTest, NoticesOncePerEventOfTheHostingSession) {
  HostShell shell;
  FakeSession session;
  session.requester = "Sam";
  shell.attach(&session);
  session.changed();  // the same requester again
  EXPECT_EQ(noticeTitles(), std::vector<std::string>{"Sam wants to connect"});
  EXPECT_EQ(host.last("shell.notify")->argument("body"), Value("Open Quvo Remote to answer."));

  // A different name counts as a new request, while the repeated one above did not.
  session.requester = "Alex";
  session.changed();
  // The second changed() must not repeat the connected notice. The request for control then gives
  // one notice when it begins and none when it is withdrawn.
  session.share("Alex");
  session.changed();
  session.changed();
  session.asking = true;
  session.changed();
  session.asking = false;
  session.changed();
  EXPECT_EQ(noticeTitles(),
            (std::vector<std::string>{"Sam wants to connect", "Alex wants to connect",
                                      "Alex is connected", "Alex asks to use this computer"}));

  // Control granted: the hotkey is promised once the host confirmed it holds the key.
  session.hasControl = true;
  session.changed();
  EXPECT_EQ(noticeTitles().back(), "Alex can use your mouse and keyboard");
  EXPECT_EQ(host.last("shell.notify")->argument("body"),
            Value("Press Ctrl+Alt+Shift+X at any time to stop control at once. Press it again "
                  "to end the session."));

  // A viewer session gets no notices.
  host.clearCalls();
  // This session has a requester, a connected peer and a pending control request, each of which
  // raised a notice above. Only the hosting flag differs.
  FakeSession viewer;
  viewer.isHosting = false;
  viewer.requester = "Kim";
  viewer.share("Kim");
  viewer.asking = true;
  shell.attach(&viewer);
  EXPECT_TRUE(noticeTitles().empty());
}

TEST_F(HostShellTest, PanicNotePromisesTheKeyOnlyOnceTheHostHoldsIt) {
  const AppLocalizations &en = l10nFor(false);
  const std::string hint =
      "Press Ctrl+Alt+Shift+X at any time to stop control at once. Press it again to end the "
      "session.";
  HostShell shell;
  // The capabilities already say that a hotkey is possible, but no update has been answered, so
  // nothing is promised.
  EXPECT_EQ(shell.panicNote(en), std::nullopt);  // nothing confirmed yet

  FakeSession session;
  session.share("Sam");
  // Has to come before attach, which sends the update whose reply is read here.
  holdsKey(false);  // another program holds the key
  shell.attach(&session);
  EXPECT_EQ(shell.panicNote(en), std::nullopt);
  session.hasControl = true;
  session.changed();
  // The notice about control is still sent; only its body stays empty, as the shortcut would not
  // work.
  EXPECT_EQ(host.last("shell.notify")->argument("body"), Value(""));

  // Taking control away changes the status, which makes the shell send a new update and learn that
  // the key is now held.
  holdsKey(true);
  session.hasControl = false;
  session.changed();
  EXPECT_EQ(shell.panicNote(en), std::optional<std::string>(hint));
  // The wording follows the localizations passed in, not a language set on the shell.
  EXPECT_EQ(shell.panicNote(l10nFor(true)),
            std::optional<std::string>(
                "اضغط Ctrl+Alt+Shift+X في أي وقت لإيقاف التحكم فورًا، واضغطه مرة أخرى لإنهاء "
                "الجلسة."));

  // Sharing stopped: the host let go of the key.
  session.isTerminal = true;
  // The fake host would still answer that the key is held, so it is the ended session that
  // withdraws the promise.
  session.changed();
  EXPECT_EQ(shell.panicNote(en), std::nullopt);

  // A late reply to an older sharing map does not bring the promise back.
  FakeSession next;
  next.share("Kim");
  host.forget("shell.update");
  // Leaves both updates open: one from attach, while sharing, and one from the end of the session.
  // The older reply then arrives when its status is already out of date.
  host.hold("shell.update");
  shell.attach(&next);
  next.isTerminal = true;
  next.changed();
  ASSERT_EQ(host.waiting("shell.update"), 2u);
  host.complete("shell.update", MethodResult::success(ValueMap{{"hotkey", true}}));
  host.complete("shell.update", MethodResult::success(ValueMap{{"hotkey", false}}));
  EXPECT_EQ(shell.panicNote(en), std::nullopt);
}

TEST_F(HostShellTest, PanicNoteOnAPortalDesktop) {
  // Replaces what the fixture fetched; the refresh is needed because NativeHost works from the
  // capabilities it last loaded.
  host.answer("capabilities",
              ValueMap{{"sessionType", "wayland"}, {"capture", "portal"}, {"hotkey", false}});
  runUntilComplete(NativeHost::refreshCapabilities());
  HostShell shell;
  // With no hotkey on a portal desktop the note comes from the capabilities alone, so it is there
  // without a session or any status reply.
  EXPECT_EQ(shell.panicNote(l10nFor(false)),
            std::optional<std::string>(
                "This desktop does not let apps use a global shortcut. To stop at once, use End "
                "session here or your desktop's screen sharing indicator."));
}

TEST_F(HostShellTest, HelperLabelPrefersTheAgentThenPeerThenRequester) {
  FakeSession s;
  const AppLocalizations &ar = l10nFor(true);
  // Each step below adds a name that ranks higher and leaves the lower ones set, so the result
  // shows the ranking and not just the only name present.
  EXPECT_EQ(helperLabel(s, ar), std::nullopt);
  s.requester = "Ali";
  EXPECT_EQ(helperLabel(s, ar), std::optional<std::string>("Ali"));
  s.peer = "Sara";
  EXPECT_EQ(helperLabel(s, ar), std::optional<std::string>("Sara"));
  // The empty second name is replaced by the general wording for the other person.
  s.agent = HostedSession::Agent{"Bot", ""};
  EXPECT_EQ(helperLabel(s, ar),
            std::optional<std::string>("وكيل الذكاء الاصطناعي «Bot» نيابةً عن «الطرف الآخر»"));
  s.isHosting = false;  // the agent counts only on the hosting side
  EXPECT_EQ(helperLabel(s, ar), std::optional<std::string>("Sara"));
}

}  // namespace
}  // namespace quvo::app
