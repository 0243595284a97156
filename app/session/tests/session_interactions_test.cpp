/*
 * Drives the session-interaction layer with a session that records what it sends, a host channel
 * with scripted answers and a clock moved by hand, then checks messages, counters and epochs. The
 * fixture's make builds a new session and layer, and readyHost or readyViewer bring them to a
 * connected state for one role. The channel and the clock live for the whole test, so scripted
 * answers, call counts and elapsed time carry over between table rows unless cleared. Viewer cases
 * push inputs through outgoingInput and host cases through inputStarted and inputFinished, while
 * session.action messages reach either side through receive. The last two tests send the same
 * kinds of message as raw text through a live session and pump until the effect shows.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/native_host.hpp"
#include "app/core/testing/fake_host_channel.hpp"
#include "app/session/remote_session.hpp"
#include "app/session/session_interactions.hpp"
#include "app/session/tests/session_live_fixture.hpp"
#include "platform/async/ops.hpp"

namespace quvo::app {
namespace {

using nlohmann::json;
using quvo::async::FakeTimers;
using quvo::async::Millis;
using quvo::async::Task;
using quvo::engine::MethodResult;
using quvo::engine::Value;
using quvo::engine::ValueMap;
using testing::FakeHostChannel;
using List = Value::List;
using Situation = SessionInteractions::Situation;

// The session as the layer sees it: a situation the test sets, the messages that left, and
// the announcement of the host's input capabilities done the way the engine does it.
class FakeSession final : public SessionInteractions::Session {
 public:
  explicit FakeSession(bool hosting) : hosting_(hosting) {}

  bool hosting() const override { return hosting_; }
  // Returns a copy on each call, so a test can change situation_ after the layer is built and the
  // next gate check sees it.
  Situation situation() const override { return situation_; }
  // Everything the layer sends is recorded; the session's own gates are not played here.
  void send(const json &message) override { sent.push_back(message); }
  void notify() override { ++notified; }
  // Reads the fixture's clock, so the layer's notion of time moves only when a test advances the
  // timers. The pointer has to be set before the layer asks.
  std::int64_t uptimeMs() const override { return timers->now().count(); }
  bool canControl() const override { return control; }
  // The counter goes up before the wait, so an announcement counts even while its load is still
  // pending. The load must finish before capabilities() is read, or the message would go out
  // without the freshly loaded keys.
  Task<void> announceNativeTools() override {
    ++announcements;
    co_await actions->loadCapabilities();
    json out = typed("input.capabilities");
    // Kept in a named variable because items() only refers to the object it walks; calling it on
    // the temporary would leave the loop reading a destroyed value.
    const nlohmann::ordered_json capabilities = actions->capabilities();
    for (const auto &[key, value] : capabilities.items()) {
      out[key] = value;
    }
    send(out);
  }
  void invalidateModifierHolds() override { ++holdInvalidations; }

  static json typed(const char *type) {
    json out = json::object();
    out["type"] = type;
    return out;
  }

  // Returns copies in the order they were sent. Messages of other types, such as
  // input.capabilities, are skipped, so tests can count one phase without caring what else went
  // out.
  std::vector<json> ofPhase(const std::string &phase) const {
    std::vector<json> out;
    for (const json &m : sent) {
      if (m.value("type", "") == "session.action" && m.value("phase", "") == phase) {
        out.push_back(m);
      }
    }
    return out;
  }

  bool hosting_;
  Situation situation_;
  std::vector<json> sent;
  int notified = 0;
  int announcements = 0;
  int holdInvalidations = 0;
  // Separate from situation_.control: this one answers canControl(), which decides whether a host
  // loads its capabilities, while the other is part of the gate.
  bool control = true;
  // Not owned. The fixture sets it before it builds the layer.
  FakeTimers *timers = nullptr;
  // Not owned, and it closes a loop: the layer holds a reference to this session, and
  // announceNativeTools calls back into the layer. It can be set only after the layer exists, so
  // nothing may be announced before that.
  SessionInteractions *actions = nullptr;
};

// A situation in which session actions are allowed on either side.
Situation permittedSituation() {
  // One value serves both roles: the two capture flags count for a host and canSendInput for a
  // viewer. Fields not set here must default to values that leave the gate open, since the gate
  // test expects permitted() before it changes a single field.
  Situation s;
  s.approved = true;
  s.ready = true;
  s.control = true;
  s.canSendInput = true;
  s.captureStream = true;
  s.captureControllable = true;
  return s;
}

// The host's answer to sessionCapabilities. The read formats are listed with text first on purpose
// of comparison: the layer reports them with image/png first, which shows that it does not just
// copy the list.
ValueMap desktop(bool editableFocus, bool scroll = true) {
  return ValueMap{{"horizontalScroll", scroll},
                  {"scrollTarget", scroll},
                  {"editableFocus", editableFocus},
                  {"clipboardRevision", false},
                  {"clipboardOwner", false},
                  {"clipboardRead", List{"text/plain", "image/png"}},
                  {"clipboardWrite", List{}}};
}

json input(const char *action) {
  json out = FakeSession::typed("input");
  out["action"] = action;
  return out;
}

// An empty button leaves the key out of the message, which is not the same message as button 0,
// though the layer treats both as the primary button.
json pointer(const char *phase, std::optional<int> button = 0) {
  json out = input("pointer");
  out["x"] = 0.5;
  out["y"] = 0.5;
  out["phase"] = phase;
  if (button) {
    out["button"] = *button;
  }
  return out;
}

json key(const char *name, bool down) {
  json out = input("key");
  out["key"] = name;
  out["down"] = down;
  return out;
}

// The order of the keys is kept, and it matters: ShiftLeft then Tab counts as a focus move, Tab
// then ShiftLeft does not.
json chord(std::vector<std::string> keys) {
  json out = input("chord");
  out["keys"] = keys;
  return out;
}

// Without an id the key is absent rather than null, so the result can be compared whole with epoch
// and refresh messages, which carry none.
json action(const char *phase, std::int64_t epoch, std::optional<std::int64_t> id = {}) {
  json out = FakeSession::typed("session.action");
  out["phase"] = phase;
  out["epoch"] = epoch;
  if (id) {
    out["id"] = *id;
  }
  return out;
}

class InteractionsTest : public ::testing::Test {
 public:  // the case tables' steps drive the fixture
  // The channel is registered through static functions and so is shared by all tests in the
  // process; each test starts from a reset and TearDown takes its own channel out again.
  void SetUp() override {
    NativeHost::reset();
    NativeHost::setChannel(&host);
  }
  void TearDown() override {
    // The layer goes first, while its session, the timers and the registered channel still exist.
    actions.reset();
    NativeHost::setChannel(nullptr);
  }

  void make(bool hosting) {
    // The old layer refers to the old session, so it must be gone before the session is replaced.
    // The new session then gets its clock and situation before the layer is built on it.
    actions.reset();
    session = std::make_unique<FakeSession>(hosting);
    session->timers = &timers;
    session->situation_ = permittedSituation();
    actions = std::make_unique<SessionInteractions>(*session, timers);
    session->actions = actions.get();
  }

  // A host with its desktop's capabilities loaded over a ready channel.
  void readyHost(bool editableFocus = true) {
    // The answer is scripted before connection(true), because that call starts the load. The
    // channel answers at once, so the capabilities are there when this returns. Clearing sent
    // leaves only what the test itself causes.
    make(true);
    host.answer("sessionCapabilities", desktop(editableFocus));
    actions->connection(true);
    session->sent.clear();
  }

  // A viewer that accepted the host's capabilities.
  void readyViewer(json capabilities) {
    // The viewer's own capabilities are not loaded here; that happens on a refresh or when the
    // host offers clipboard formats. Only the host's keys are in place afterwards.
    make(false);
    actions->connection(true);
    actions->peerCapabilities(capabilities);
    session->sent.clear();
  }

  // Without an epoch the actionEpoch key is left out, which is how a host that takes no session
  // actions looks to the viewer. There are no clipboard keys, so accepting this message does not
  // make the viewer load its own capabilities.
  static json hostCapabilities(bool editableFocus, std::optional<int> epoch = 1) {
    json out = FakeSession::typed("input.capabilities");
    out["platform"] = "linux";
    out["horizontalScroll"] = true;
    out["scrollTarget"] = true;
    out["editableFocus"] = editableFocus;
    if (epoch) {
      out["actionEpoch"] = *epoch;
    }
    return out;
  }

  // The task runs until its first real wait before this returns, so tests check results on the
  // next line. A waiting task goes on when the timers advance or the channel completes a held
  // call.
  void run(Task<void> task) { quvo::async::spawn(std::move(task)); }

  // A host input run through the layer the way the input path does it.
  void hostInput(const json &message, bool injected) {
    // The number handed out at the start goes back in at the end, which ties the two calls to the
    // same input. A test passes injected as false for an input that did not reach the desktop.
    const std::int64_t n = actions->inputStarted();
    actions->inputFinished(message, n, injected);
  }

  // A full primary click on the host carrying the viewer's interaction number.
  void injectedClick(std::int64_t interaction) {
    // Only the release carries the interaction number and the epoch, as in the viewer's messages,
    // yet the press has to be injected too or the release arms nothing.
    hostInput(pointer("down"), true);
    json up = pointer("up");
    up["interaction"] = interaction;
    up["actionEpoch"] = actions->epoch();
    hostInput(up, true);
  }

  // Starts the viewer's focus question; the outcome lands in the returned slot.
  std::shared_ptr<std::optional<std::optional<json>>> askFocus() {
    // The outer optional is empty while the question is open. Once it ends, the inner one holds
    // the answer, or is empty if the request was refused, timed out or superseded. The slot is
    // shared because the waiting task may outlive the caller's copy.
    auto slot = std::make_shared<std::optional<std::optional<json>>>();
    // Captures nothing and takes its needs as parameters: parameters are copied into the
    // coroutine's frame, while captures would live in this local lambda, which is gone when
    // askFocus returns and the task is still waiting.
    auto ask = [](SessionInteractions *a,
                  std::shared_ptr<std::optional<std::optional<json>>> out) -> Task<void> {
      out->emplace(co_await a->requestFocus());
    };
    run(ask(actions.get(), slot));
    return slot;
  }

  // Declared first because the channel is built with a reference to it, and members are destroyed
  // in reverse order, so the clock outlives the channel, the session and the layer.
  FakeTimers timers;
  FakeHostChannel host{timers};
  std::unique_ptr<FakeSession> session;
  std::unique_ptr<SessionInteractions> actions;
};

// ---------------------------------------------------------------------------------------
// Gate

TEST_F(InteractionsTest, GateNeedsEveryConditionOfItsSide) {
  struct Case {
    const char *name;
    bool hosting;
    void (*change)(Situation &);
  };
  // Rows marked host or viewer use that side's own conditions; the others are each run on one side
  // only.
  const Case cases[] = {
      {"not approved", true, [](Situation &s) { s.approved = false; }},
      {"not ready", false, [](Situation &s) { s.ready = false; }},
      {"no control", false, [](Situation &s) { s.control = false; }},
      {"ended", true, [](Situation &s) { s.ended = true; }},
      {"disposed", false, [](Situation &s) { s.disposed = true; }},
      {"terminal", true, [](Situation &s) { s.terminal = true; }},
      {"reconnecting", false, [](Situation &s) { s.reconnecting = true; }},
      {"preview", true, [](Situation &s) { s.preview = true; }},
      {"switching displays", false, [](Situation &s) { s.displaySwitching = true; }},
      {"host: agent participant", true, [](Situation &s) { s.agentParticipant = true; }},
      {"host: code unconfirmed", true, [](Situation &s) { s.verificationConfirmed = false; }},
      {"host: no capture", true, [](Situation &s) { s.captureStream = false; }},
      {"host: capture not controllable", true,
       [](Situation &s) { s.captureControllable = false; }},
      {"host: share in progress", true, [](Situation &s) { s.shareInProgress = true; }},
      {"host: permission strike", true, [](Situation &s) { s.permissionStrikes = 1; }},
      {"host: input paused", true, [](Situation &s) { s.inputPaused = true; }},
      {"viewer: cannot send input", false, [](Situation &s) { s.canSendInput = false; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    make(c.hosting);
    // Checked before the change, so the refusal that follows can only come from the one field the
    // row touches.
    EXPECT_TRUE(actions->permitted());
    c.change(session->situation_);
    EXPECT_FALSE(actions->permitted());
  }
  // The host's own mirror of control counts too.
  make(true);
  // The situation still says control is true here, so this shows that the layer keeps its own flag
  // and that either one closes the gate.
  actions->controlChanged(false);
  EXPECT_FALSE(actions->permitted());
}

// ---------------------------------------------------------------------------------------
// Epoch

TEST_F(InteractionsTest, HostAnnouncesANewEpochOnlyWhenTheViewerCanUseIt) {
  struct Case {
    const char *name;
    void (*change)(Situation &);
    bool loaded;
    bool announced;
  };
  const Case cases[] = {
      {"ready and loaded", [](Situation &) {}, true, true},
      {"nothing loaded", [](Situation &) {}, false, false},
      {"not ready", [](Situation &s) { s.ready = false; }, true, false},
      {"agent participant", [](Situation &s) { s.agentParticipant = true; }, true, false},
      {"preview", [](Situation &s) { s.preview = true; }, true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.loaded) {
      readyHost();
    } else {
      make(true);
      // A held call stays unanswered, so the channel is ready but the host has no capabilities
      // yet.
      host.hold("sessionCapabilities");
      actions->connection(true);
    }
    // Applied after the load, so a row differs from the first only in the state at the moment of
    // the new epoch.
    c.change(session->situation_);
    session->sent.clear();
    const std::int64_t before = actions->epoch();
    const int holds = session->holdInvalidations;
    actions->invalidate();
    // The epoch moves and the modifier holds are dropped in every row; only telling the viewer
    // depends on the situation. From epoch 3, say, the host goes to 4 even when no message leaves.
    EXPECT_EQ(actions->epoch(), before + 1);
    EXPECT_EQ(session->holdInvalidations, holds + 1);
    const auto epochs = session->ofPhase("epoch");
    ASSERT_EQ(epochs.size(), c.announced ? 1u : 0u);
    if (c.announced) {
      EXPECT_EQ(epochs[0], action("epoch", before + 1));
    }
    // The channel outlives the row, so a held or standing answer has to be removed before the next
    // one.
    host.forget("sessionCapabilities");
  }
}

TEST_F(InteractionsTest, HostCapabilitiesCarryTheEpochAndTheClipboardFormats) {
  readyHost();
  const auto caps = actions->capabilities();
  // Comparing the text pins the order of the keys as well as their values. clipboardGuardedKeys is
  // false although the desktop's answer has no such key, and the formats come out in the layer's
  // own order.
  EXPECT_EQ(caps.dump(),
            R"({"horizontalScroll":true,"scrollTarget":true,"actionEpoch":)" +
                std::to_string(actions->epoch()) +
                R"(,"editableFocus":true,"clipboardGuardedKeys":false,"clipboardOwner":false,)"
                R"("clipboardRevision":false,"clipboardRead":["image/png","text/plain"],)"
                R"("clipboardWrite":[]})");

  // With an agent participant only the scroll abilities are told.
  session->situation_.agentParticipant = true;
  EXPECT_EQ(actions->capabilities().dump(), R"({"horizontalScroll":true,"scrollTarget":true})");

  // A desktop host without its own clipboard offers no formats.
  make(true);
  // The answer from readyHost is still scripted on the channel and would be used again. It has to
  // be replaced before connection(true) starts the load.
  host.forget("sessionCapabilities");
  host.notImplemented("sessionCapabilities");
  actions->connection(true);
  EXPECT_EQ(actions->capabilities()["clipboardRead"], json::array());
  // get<bool>() throws on null, so this also needs the key to be present: a failed load yields
  // false, not a missing ability.
  EXPECT_FALSE(actions->capabilities()["horizontalScroll"].get<bool>());
}

TEST_F(InteractionsTest, ViewerFollowsOnlyNewerHostEpochs) {
  readyViewer(hostCapabilities(true, 4));
  ASSERT_EQ(actions->wireEpoch(), 4);
  struct Case {
    std::int64_t epoch;
    std::int64_t expected;
    bool moves;
  };
  // The rows build on each other with one viewer. Epochs 4, 3 and 0 leave it at 4, 7 moves it, and
  // 6 is then refused although it is newer than the first value.
  const Case cases[] = {{4, 4, false}, {3, 4, false}, {0, 4, false}, {7, 7, true}, {6, 7, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.epoch);
    const int notified = session->notified;
    // The two counters differ: wireEpoch() is the host's number and epoch() the viewer's own. When
    // the host jumps from 4 to 7, the viewer's own goes up by one.
    const std::int64_t epoch = actions->epoch();
    run(actions->receive(action("epoch", c.epoch)));
    EXPECT_EQ(actions->wireEpoch(), c.expected);
    EXPECT_EQ(session->notified, notified + (c.moves ? 1 : 0));
    EXPECT_EQ(actions->epoch(), epoch + (c.moves ? 1 : 0));
  }
}

TEST_F(InteractionsTest, ViewerWithoutAnAnnouncedEpochKeepsTheKeysButTakesNoActions) {
  readyViewer(hostCapabilities(true, std::nullopt));
  EXPECT_TRUE(actions->peerHorizontalScroll());
  EXPECT_TRUE(actions->peerEditableFocus());
  EXPECT_FALSE(actions->wireEpoch());

  // The host can tell editable fields, but without its epoch there is nothing to stamp on the
  // message, so the release leaves undecorated.
  const json up = actions->outgoingInput(pointer("up"));
  EXPECT_FALSE(up.contains("interaction"));
  auto slot = askFocus();
  // Refused at once: the outer optional is set and the inner one is empty, so the caller does not
  // sit through a timeout.
  ASSERT_TRUE(slot->has_value());
  EXPECT_FALSE(slot->value());
  run(actions->refresh());
  EXPECT_TRUE(session->sent.empty());
}

TEST_F(InteractionsTest, ViewerStartsANewEpochWhenTheHostsEpochChanges) {
  readyViewer(hostCapabilities(true, 2));
  const std::int64_t epoch = actions->epoch();
  // A changed ability under the same epoch 2 does not start a new one; only the different number 3
  // below does.
  actions->peerCapabilities(hostCapabilities(false, 2));
  EXPECT_EQ(actions->epoch(), epoch);
  actions->peerCapabilities(hostCapabilities(false, 3));
  EXPECT_EQ(actions->epoch(), epoch + 1);
  // Epoch changes are never announced by a viewer.
  EXPECT_TRUE(session->ofPhase("epoch").empty());
}

TEST_F(InteractionsTest, ViewerLoadsItsOwnCapabilitiesWhenTheHostOffersClipboardFormats) {
  make(false);
  host.answer("sessionCapabilities", desktop(false));
  actions->connection(true);
  // Unlike a host, a viewer does not load on connecting.
  EXPECT_EQ(host.count("sessionCapabilities"), 0u);
  json caps = hostCapabilities(false, 1);
  actions->peerCapabilities(caps);
  EXPECT_EQ(host.count("sessionCapabilities"), 0u);
  // The read list is empty, so the offer in clipboardWrite alone is enough to start the load.
  caps["clipboardRead"] = json::array();
  caps["clipboardWrite"] = {"text/html", "text/plain"};
  actions->peerCapabilities(caps);
  EXPECT_EQ(host.count("sessionCapabilities"), 1u);
  // text/html is filtered out of the host's offer; only the format the layer handles is kept.
  EXPECT_EQ(actions->remoteCapabilities()["clipboardWrite"], json::array({"text/plain"}));
  // The desktop's answer has no clipboardAdapter key, so the layer adds it when a load succeeds.
  EXPECT_TRUE(actions->nativeCapabilities().value("clipboardAdapter", false));
}

// ---------------------------------------------------------------------------------------
// Capability loads

TEST_F(InteractionsTest, HostLoadsItsCapabilitiesWhenTheChannelBecomesReady) {
  make(true);
  // canControl() is read when the channel becomes ready, so this has to be set before
  // connection(true).
  session->control = false;
  host.answer("sessionCapabilities", desktop(true));
  actions->connection(true);
  EXPECT_EQ(host.count("sessionCapabilities"), 0u);  // no remote input here: nothing to load
  // The channel goes down first so that the next connection(true) is a change and starts a load.
  actions->connection(false);
  session->control = true;
  actions->connection(true);
  EXPECT_EQ(host.count("sessionCapabilities"), 1u);
  EXPECT_TRUE(actions->nativeCapabilities()["editableFocus"].get<bool>());
  // One notification for the whole sequence: it comes from the finished load, not from the channel
  // going up and down.
  EXPECT_EQ(session->notified, 1);
  // The load is kept until something forgets it.
  run(actions->loadCapabilities());
  EXPECT_EQ(host.count("sessionCapabilities"), 1u);
}

TEST_F(InteractionsTest, ALoadThatTakesTooLongOrOutlivesItsChannelIsDropped) {
  struct Case {
    const char *name;
    void (*between)(InteractionsTest &);
  };
  const Case cases[] = {
      {"2 s pass", [](InteractionsTest &t) { t.timers.advance(Millis(2000)); }},
      {"channel lost", [](InteractionsTest &t) { t.actions->connection(false); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    make(true);
    host.forget("sessionCapabilities");
    // The load started by connection(true) now hangs until the test completes it or it is given
    // up.
    host.hold("sessionCapabilities");
    actions->connection(true);
    bool loaded = false;
    auto wait = [](SessionInteractions *a, bool *done) -> Task<void> {
      co_await a->loadCapabilities();
      *done = true;
    };
    run(wait(actions.get(), &loaded));
    // Still one call on the channel although loadCapabilities was called again: the second caller
    // waits for the load already under way.
    EXPECT_EQ(host.waiting("sessionCapabilities"), 1u);
    EXPECT_FALSE(loaded);
    c.between(*this);
    EXPECT_TRUE(loaded);
    // The answer arrives after the load was dropped. It must not fill the map, or a new state
    // would show abilities from an old load.
    ASSERT_TRUE(host.complete("sessionCapabilities", MethodResult::success(desktop(true))));
    EXPECT_TRUE(actions->nativeCapabilities().empty());
    // Giving up after 2 s notifies once, while a lost channel leaves the count at 0. The name is
    // turned into a string because comparing two char pointers would compare addresses.
    EXPECT_EQ(session->notified, std::string(c.name) == "2 s pass" ? 1 : 0);
  }
}

TEST_F(InteractionsTest, LosingTheChannelForgetsBothMaps) {
  readyViewer(hostCapabilities(true, 5));
  const auto generation = actions->connectionGeneration();
  actions->connection(false);
  EXPECT_TRUE(actions->remoteCapabilities().empty());
  EXPECT_FALSE(actions->peerEditableFocus());
  // Goes up when the channel is lost, so work begun on one connection can be told from work on the
  // next.
  EXPECT_EQ(actions->connectionGeneration(), generation + 1);

  readyHost();
  // What the viewer said about session actions belongs to the connection and has to be said again
  // on the next one.
  actions->setPeerSessionActions(true);
  actions->connection(false);
  EXPECT_TRUE(actions->nativeCapabilities().empty());
  EXPECT_FALSE(actions->peerSessionActions());
  // The same value again changes nothing.
  const std::int64_t epoch = actions->epoch();
  actions->connection(false);
  EXPECT_EQ(actions->epoch(), epoch);
}

// ---------------------------------------------------------------------------------------
// Refresh

TEST_F(InteractionsTest, ViewerRefreshRunsAtMostOncePer500Ms) {
  readyViewer(hostCapabilities(true, 3));
  // Scripted after readyViewer, which loaded nothing, so the first refresh below makes the first
  // call.
  host.answer("sessionCapabilities", desktop(false));
  run(actions->refresh());
  ASSERT_EQ(session->ofPhase("refresh").size(), 1u);
  // Carries the host's epoch 3, not the viewer's own counter, because the host compares it with
  // its current epoch.
  EXPECT_EQ(session->ofPhase("refresh")[0], action("refresh", 3));
  EXPECT_EQ(host.count("sessionCapabilities"), 1u);
  // The limit counts from the last refresh that ran: refused at 499 ms, allowed at 500 ms. The
  // refused try in between does not start the interval again.
  timers.advance(Millis(499));
  run(actions->refresh());
  EXPECT_EQ(session->ofPhase("refresh").size(), 1u);
  timers.advance(Millis(1));
  run(actions->refresh());
  EXPECT_EQ(session->ofPhase("refresh").size(), 2u);
  // A refresh loads again even though the earlier result would otherwise be kept.
  EXPECT_EQ(host.count("sessionCapabilities"), 2u);
}

TEST_F(InteractionsTest, HostRefreshesOnlyForAViewerThatSpeaksSessionActions) {
  struct Case {
    const char *name;
    bool speaks;
    int epochOffset;
    bool refreshed;
  };
  const Case cases[] = {
      {"speaks, same epoch", true, 0, true},
      {"does not speak", false, 0, false},
      {"old epoch", true, -1, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    readyHost();
    actions->setPeerSessionActions(c.speaks);
    // Calls add up on the channel across rows, so only the difference counts. The announcement
    // counter belongs to the new session and starts at 0 each time.
    const int loads = int(host.count("sessionCapabilities"));
    run(actions->receive(action("refresh", actions->epoch() + c.epochOffset)));
    EXPECT_EQ(session->announcements, c.refreshed ? 1 : 0);
    EXPECT_EQ(int(host.count("sessionCapabilities")), loads + (c.refreshed ? 1 : 0));
    if (c.refreshed) {
      // The new announcement went out with the freshly loaded keys.
      ASSERT_EQ(session->sent.size(), 1u);
      EXPECT_EQ(session->sent[0]["actionEpoch"], actions->epoch());
    }
  }
}

// ---------------------------------------------------------------------------------------
// Outgoing input on the viewer

TEST_F(InteractionsTest, OnlyFocusMovingInputsCarryTheInteractionNumber) {
  struct Case {
    const char *name;
    json message;
    bool decorated;
  };
  // Only the input that completes a focus move is marked: a primary release, Tab going up, or a
  // chord of Tab alone or after a Shift key. The press before it stays as it is.
  const Case cases[] = {
      {"primary release", pointer("up"), true},
      {"release without button", pointer("up", std::nullopt), true},
      {"secondary release", pointer("up", 1), false},
      {"press", pointer("down"), false},
      {"move", pointer("move"), false},
      {"Tab up", key("Tab", false), true},
      {"Tab down", key("Tab", true), false},
      {"Enter up", key("Enter", false), false},
      {"chord Tab", chord({"Tab"}), true},
      {"chord ShiftLeft Tab", chord({"ShiftLeft", "Tab"}), true},
      {"chord ShiftRight Tab", chord({"ShiftRight", "Tab"}), true},
      {"chord ControlLeft Tab", chord({"ControlLeft", "Tab"}), false},
      {"chord Tab ShiftLeft", chord({"Tab", "ShiftLeft"}), false},
      {"text", input("text"), false},
  };
  // One viewer serves all rows, so an undecorated row right after a decorated one also shows that
  // the earlier focus interaction was cleared.
  readyViewer(hostCapabilities(true, 6));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const json out = actions->outgoingInput(c.message);
    if (c.decorated) {
      json expected = c.message;
      expected["interaction"] = actions->interaction();
      expected["actionEpoch"] = 6;
      EXPECT_EQ(out, expected);
      EXPECT_EQ(actions->focusInteraction(), actions->interaction());
    } else {
      EXPECT_EQ(out, c.message);
      EXPECT_FALSE(actions->focusInteraction());
    }
  }
}

TEST_F(InteractionsTest, NoInteractionNumberWithoutTheHostsAbilityOrTheGate) {
  readyViewer(hostCapabilities(false, 6));
  EXPECT_EQ(actions->outgoingInput(pointer("up")), pointer("up"));
  readyViewer(hostCapabilities(true, 6));
  session->situation_.canSendInput = false;
  EXPECT_EQ(actions->outgoingInput(pointer("up")), pointer("up"));
  EXPECT_FALSE(actions->focusInteraction());
}

TEST_F(InteractionsTest, ScrollsAreShapedByTheHostsScrollAbilities) {
  struct Case {
    const char *name;
    bool horizontal;
    bool target;
    json expected;
  };
  json scroll = input("scroll");
  scroll["delta"] = -120;
  scroll["deltaX"] = 40;
  scroll["x"] = 0.25;
  scroll["y"] = 0.75;
  scroll["smooth"] = false;
  // Builds the expected message from the input scroll: takes out the named keys and, if asked,
  // turns smooth from false to true.
  auto with = [&](std::initializer_list<const char *> drop, bool smooth) {
    json out = scroll;
    for (const char *k : drop) {
      out.erase(k);
    }
    if (smooth) {
      out["smooth"] = true;
    }
    return out;
  };
  // The two abilities act separately: horizontalScroll decides deltaX and smooth, scrollTarget
  // decides x and y. With horizontal only, delta -120, deltaX 40 and smooth true go out without a
  // position. delta stays in every row.
  const Case cases[] = {
      {"both", true, true, with({}, true)},
      {"horizontal only", true, false, with({"x", "y"}, true)},
      {"target only", false, true, with({"deltaX", "smooth"}, false)},
      {"neither", false, false, with({"deltaX", "smooth", "x", "y"}, false)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    json caps = hostCapabilities(true, 2);
    caps["horizontalScroll"] = c.horizontal;
    caps["scrollTarget"] = c.target;
    readyViewer(caps);
    EXPECT_EQ(actions->outgoingInput(scroll), c.expected);
    EXPECT_FALSE(actions->focusInteraction());
  }
}

// ---------------------------------------------------------------------------------------
// The focus probe on the viewer

TEST_F(InteractionsTest, ViewerFocusRequestEndsWithTheAnswerATimeOutOrTheNextInput) {
  struct Case {
    const char *name;
    void (*after)(InteractionsTest &, std::int64_t id);
    std::optional<json> expected;
  };
  json kept = json::object();
  kept["kind"] = "editable";
  kept["bounds"] = {{"x", 0.1}, {"y", 0.2}, {"width", 0.5}, {"height", 0.1}};
  // Expected when the bounds are unusable: the kind is still reported and only the bounds are left
  // out.
  json noBounds = kept;
  noBounds.erase("bounds");
  noBounds["kind"] = "protected";
  const Case cases[] = {
      {"answered",
       [](InteractionsTest &t, std::int64_t id) {
         json m = action("focusResult", 9, id);
         m["kind"] = "editable";
         m["bounds"] = {{"x", 0.1}, {"y", 0.2}, {"width", 0.5}, {"height", 0.1}};
         m["target"] = "ignored";
         t.run(t.actions->receive(m));
       },
       kept},
      {"answered with bounds past the edge",
       [](InteractionsTest &t, std::int64_t id) {
         // The field would run from 0.5 to 1.1, past the edge at 1, so its bounds are dropped but
         // the answer still ends the wait.
         json m = action("focusResult", 9, id);
         m["kind"] = "protected";
         m["bounds"] = {{"x", 0.5}, {"y", 0}, {"width", 0.6}, {"height", 0.1}};
         t.run(t.actions->receive(m));
       },
       noBounds},
      {"timed out at 1200 ms", [](InteractionsTest &t, std::int64_t) {
         // Still waiting at 1199 ms; the next millisecond reaches the limit and ends the request
         // with no answer.
         t.timers.advance(Millis(1199));
         EXPECT_TRUE(t.actions->focusWaiting());
         t.timers.advance(Millis(1));
       },
       std::nullopt},
      {"superseded by the next input",
       [](InteractionsTest &t, std::int64_t) {
         (void)t.actions->outgoingInput(pointer("move"));
       },
       std::nullopt},
      {"a new epoch",
       [](InteractionsTest &t, std::int64_t) { t.run(t.actions->receive(action("epoch", 10))); },
       std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    readyViewer(hostCapabilities(true, 9));
    (void)actions->outgoingInput(pointer("up"));
    ASSERT_TRUE(actions->focusInteraction());
    // Read before the row's step, which may clear it.
    const std::int64_t id = *actions->focusInteraction();
    auto slot = askFocus();
    EXPECT_FALSE(slot->has_value());
    ASSERT_EQ(session->ofPhase("focus").size(), 1u);
    EXPECT_EQ(session->ofPhase("focus")[0], action("focus", 9, id));
    c.after(*this, id);
    // The rows cannot know the interaction number in advance, so it is added here. An empty
    // expectation stays empty.
    std::optional<json> expected = c.expected;
    if (expected) {
      (*expected)["interaction"] = id;
    }
    ASSERT_TRUE(slot->has_value());
    EXPECT_EQ(slot->value(), expected);
    EXPECT_FALSE(actions->focusWaiting());
  }
}

TEST_F(InteractionsTest, ViewerIgnoresAnswersThatDoNotFitTheWaitingRequest) {
  struct Case {
    const char *name;
    std::int64_t epoch;
    std::int64_t idOffset;
    const char *kind;
  };
  const Case cases[] = {
      {"old epoch", 8, 0, "editable"},
      {"another interaction", 9, 1, "editable"},
      {"unknown kind", 9, 0, "button"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    readyViewer(hostCapabilities(true, 9));
    (void)actions->outgoingInput(key("Tab", false));
    auto slot = askFocus();
    json m = action("focusResult", c.epoch, *actions->focusInteraction() + c.idOffset);
    m["kind"] = c.kind;
    run(actions->receive(m));
    // An answer that does not fit is ignored and leaves the request open, so the right one can
    // still arrive.
    EXPECT_FALSE(slot->has_value());
    EXPECT_TRUE(actions->focusWaiting());
  }
  // Only one request at a time; and none without an eligible input before it.
  auto second = askFocus();
  // The last row's request is still open, so this one ends at once with no answer.
  ASSERT_TRUE(second->has_value());
  EXPECT_FALSE(second->value());
  readyViewer(hostCapabilities(true, 9));
  auto none = askFocus();
  ASSERT_TRUE(none->has_value());
  EXPECT_FALSE(none->value());
  EXPECT_TRUE(session->ofPhase("focus").empty());
}

// ---------------------------------------------------------------------------------------
// The focus probe on the host

TEST_F(InteractionsTest, HostArmsASnapshotOnlyAfterAFullInjectedFocusMove) {
  struct Case {
    const char *name;
    json first;
    bool firstInjected;
    json second;
    bool secondInjected;
    bool armed;
  };
  // A click or Tab arms only if its press and its release were both injected with nothing in
  // between. A chord holds press and release in one message, so the input before it does not
  // matter.
  const Case cases[] = {
      {"full click", pointer("down"), true, pointer("up"), true, true},
      {"press not injected", pointer("down"), false, pointer("up"), true, false},
      {"release not injected", pointer("down"), true, pointer("up"), false, false},
      {"secondary press", pointer("down", 1), true, pointer("up"), true, false},
      {"move between", pointer("move"), true, pointer("up"), true, false},
      {"full Tab", key("Tab", true), true, key("Tab", false), true, true},
      {"Enter then Tab up", key("Enter", true), true, key("Tab", false), true, false},
      {"Tab chord", pointer("move"), false, chord({"ShiftLeft", "Tab"}), true, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    readyHost();
    host.clearCalls();
    host.answer("sessionFocus", ValueMap{{"target", "w"}, {"kind", "editable"}});
    hostInput(c.first, c.firstInjected);
    json second = c.second;
    // Both keys go on the second input in every row, so a row that does not arm fails because of
    // the inputs, not for lack of a number or epoch.
    second["interaction"] = 5;
    second["actionEpoch"] = actions->epoch();
    hostInput(second, c.secondInjected);
    EXPECT_EQ(actions->focusInteraction().has_value(), c.armed);
    // The first lookup starts as soon as the host arms, before the viewer asks.
    EXPECT_EQ(host.count("sessionFocus"), c.armed ? 1u : 0u);
  }
}

TEST_F(InteractionsTest, HostTakesNoSnapshotWithoutTheAbilityOrAMatchingEpoch) {
  struct Case {
    const char *name;
    bool editableFocus;
    std::int64_t epochOffset;
    std::int64_t interaction;
  };
  // Each row breaks one condition after a full click. An interaction of 0 counts as no number.
  const Case cases[] = {
      {"desktop cannot tell", false, 0, 5},
      {"old epoch", true, -1, 5},
      {"no interaction number", true, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    readyHost(c.editableFocus);
    hostInput(pointer("down"), true);
    json up = pointer("up");
    up["interaction"] = c.interaction;
    up["actionEpoch"] = actions->epoch() + c.epochOffset;
    hostInput(up, true);
    EXPECT_FALSE(actions->focusInteraction());
  }
}

TEST_F(InteractionsTest, HostAnswersWithTheSettledFieldOnly) {
  struct Case {
    const char *name;
    // Results and delays in the order the lookups are made: the first begins with the click, the
    // second after the viewer's question.
    std::vector<std::pair<MethodResult, Millis>> lookups;
    json expected;  // kind and bounds of the answer
  };
  const ValueMap bounds{{"x", 0.25}, {"y", 0.5}, {"width", 0.5}, {"height", 0.125}};
  const ValueMap field{{"target", "w:9"}, {"kind", "editable"}, {"bounds", bounds}};
  // Differs from field only in its target, so the same kind and bounds are not enough for two
  // lookups to count as the same field.
  const ValueMap other{{"target", "w:10"}, {"kind", "editable"}, {"bounds", bounds}};
  json settled = {{"kind", "editable"},
                  {"bounds", {{"x", 0.25}, {"y", 0.5}, {"width", 0.5}, {"height", 0.125}}}};
  json unknown = {{"kind", "unknown"}};
  // A field is reported only if both lookups name the same target in time. A lookup that takes 451
  // ms is given up, and whether it is the first or the second, the answer becomes unknown.
  const Case cases[] = {
      {"same field twice",
       {{MethodResult::success(field), Millis(0)}, {MethodResult::success(field), Millis(0)}},
       settled},
      {"focus moved on",
       {{MethodResult::success(field), Millis(0)}, {MethodResult::success(other), Millis(0)}},
       unknown},
      {"first lookup too slow",
       {{MethodResult::success(field), Millis(451)}, {MethodResult::success(field), Millis(0)}},
       unknown},
      {"second lookup too slow",
       {{MethodResult::success(field), Millis(0)}, {MethodResult::success(field), Millis(451)}},
       unknown},
      {"nothing focused", {{MethodResult::success(), Millis(0)}, {MethodResult::success(), Millis(0)}},
       unknown},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    readyHost();
    host.clearCalls();
    // Removes any results left from the row before, so the two scripted next are the ones used.
    host.forget("sessionFocus");
    for (const auto &[result, delay] : c.lookups) {
      host.script("sessionFocus", result, delay);
    }
    injectedClick(5);
    ASSERT_EQ(actions->focusInteraction(), 5);
    timers.advance(Millis(100));  // the viewer's question takes a moment to arrive
    run(actions->receive(action("focus", actions->epoch(), 5)));
    // The question uses up the snapshot right away, while the answer is still being worked out, so
    // the same question could not be answered twice.
    EXPECT_FALSE(actions->focusInteraction());
    // Long enough for the pause between the lookups and a lookup delayed by 451 ms.
    timers.advance(Millis(1000));
    const auto answers = session->ofPhase("focusResult");
    ASSERT_EQ(answers.size(), 1u);
    json expected = action("focusResult", actions->epoch(), 5);
    // The whole message is compared, so this also shows that the target, such as w:9, stays on the
    // host.
    expected.update(c.expected);
    EXPECT_EQ(answers[0], expected);
    // The second lookup is made even when the first was too slow or found nothing.
    EXPECT_EQ(host.count("sessionFocus"), 2u);
  }
}

TEST_F(InteractionsTest, HostDropsQuestionsThatCameTooLateOrForAnotherInput) {
  struct Case {
    const char *name;
    void (*between)(InteractionsTest &);
    std::int64_t id;
  };
  // Each row takes the snapshot away in its own manner: by age, by an input as small as a move, by
  // a newer click that replaces interaction 5 with 7, or by a new epoch.
  const Case cases[] = {
      {"after 1200 ms", [](InteractionsTest &t) { t.timers.advance(Millis(1200)); }, 5},
      {"another input started", [](InteractionsTest &t) { t.hostInput(pointer("move"), true); }, 5},
      {"two clicks, first asked",
       [](InteractionsTest &t) { t.injectedClick(7); }, 5},
      {"new epoch", [](InteractionsTest &t) { t.actions->invalidate(); }, 5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    readyHost();
    host.answer("sessionFocus", ValueMap{{"target", "w"}, {"kind", "editable"}});
    injectedClick(5);
    c.between(*this);
    session->sent.clear();
    // Uses the epoch as it is now, so in the last row the question is current and is dropped for
    // want of a snapshot, not for an old epoch.
    run(actions->receive(action("focus", actions->epoch(), c.id)));
    timers.advance(Millis(1000));
    EXPECT_TRUE(session->ofPhase("focusResult").empty());
  }
}

TEST_F(InteractionsTest, HostAnswersUnknownWhenTheSituationChangesWhileItLooks) {
  readyHost();
  host.answer("sessionFocus", ValueMap{{"target", "w"}, {"kind", "editable"}});
  injectedClick(5);
  run(actions->receive(action("focus", actions->epoch(), 5)));
  hostInput(pointer("move"), true);  // lands during the 65 ms pause
  timers.advance(Millis(1000));
  const auto answers = session->ofPhase("focusResult");
  // Once a question has been accepted, the viewer gets an answer even if it is unknown; silence is
  // for questions that were not accepted.
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0]["kind"], "unknown");
  EXPECT_FALSE(answers[0].contains("bounds"));
  EXPECT_EQ(host.count("sessionFocus"), 1u);  // no second lookup
}

// ---------------------------------------------------------------------------------------
// In the engine

class SessionActionsWiringTest : public testing::LiveSessionTest {};

TEST_F(SessionActionsWiringTest, ViewerTakesTheHostsKeysAndNewerEpochs) {
  Live live = liveViewer();
  auto &session = *live.session;
  session.receiveMessage(
      R"({"type":"input.capabilities","platform":"linux","horizontalScroll":true,)"
      R"("scrollTarget":false,"editableFocus":true,"actionEpoch":3})");
  // Handling a received message takes turns of the loop, so the test pumps until one key shows.
  // The others came in the same message and can be read directly afterwards.
  ASSERT_TRUE(pump([&] { return session.peerHorizontalScroll(); }));
  EXPECT_FALSE(session.peerScrollTarget());
  EXPECT_TRUE(session.peerEditableFocus());
  EXPECT_EQ(session.actions().wireEpoch(), 3);
  session.receiveMessage(R"({"type":"session.action","phase":"epoch","epoch":5})");
  ASSERT_TRUE(pump([&] { return session.actions().wireEpoch() == 5; }));
}

TEST_F(SessionActionsWiringTest, HostAnnouncesItsEpochAndRefreshesForAViewerThatAsks) {
  Live live = liveHost(true);
  auto &session = *live.session;
  // Waits for the host's first announcement, so it cannot be mistaken later for the one the
  // refresh causes.
  ASSERT_TRUE(pump([&] { return !live.sentOfType("input.capabilities").empty(); }));
  EXPECT_TRUE(live.sentOfType("input.capabilities").back().contains("actionEpoch"));
  // sessionActions marks the viewer as one that speaks these messages; without it the host would
  // ignore the refresh.
  session.receiveMessage(R"({"type":"viewer.capabilities","mediaLeg":1,"sessionActions":1})");
  ASSERT_TRUE(pump([&] { return session.peerSessionActions(); }));
  const std::size_t before = live.sentOfType("input.capabilities").size();
  json refresh = FakeSession::typed("session.action");
  refresh["phase"] = "refresh";
  // The host drops a refresh with an older epoch, so the current one is read just before sending.
  refresh["epoch"] = session.actions().epoch();
  session.receiveMessage(refresh.dump());
  // Waits for exactly one announcement more than before the request.
  ASSERT_TRUE(pump([&] { return live.sentOfType("input.capabilities").size() == before + 1; }));
  EXPECT_EQ(live.sentOfType("input.capabilities").back()["actionEpoch"],
            session.actions().epoch());
}

}  // namespace
}  // namespace quvo::app
