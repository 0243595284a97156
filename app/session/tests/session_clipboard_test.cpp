// The session's automatic plain-text clipboard exchange, on live sessions with fakes: what
// is announced and when, what a sample sends, what a received text does, and the rules of
// directions, pauses and valid text.

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "app/session/remote_session.hpp"
#include "app/session/session_clipboard.hpp"
#include "app/session/session_platform.hpp"
#include "app/session/tests/session_live_fixture.hpp"
#include "platform/ui/text_clipboard.hpp"

namespace quvo::app::testing {
namespace {

using quvo::async::Millis;
using quvo::async::Task;

// Stands in for the desktop clipboard. Tests set `text_` directly to act as another program
// copying, which leaves `writes` untouched, so that counter shows just what the session wrote.
class FakeTextClipboard final : public quvo::ui::TextClipboard {
 public:
  Task<void> setText(std::string value) override {
    // Counted before the refusal, so a failed write counts as well and leaves the old text in
    // place. The co_return further down makes this a coroutine, so the exception travels through
    // the Task to whoever awaits it.
    ++writes;
    if (failWrites) {
      throw std::runtime_error("clipboard refused");
    }
    text_ = std::move(value);
    co_return;
  }
  Task<std::optional<std::string>> text() override {
    ++reads;
    co_return text_;
  }
  // None stands for a clipboard without text.
  std::optional<std::string> text_;
  bool failWrites = false;
  int reads = 0;
  int writes = 0;
};

// The fake clipboard is installed for the whole process through SessionPlatform, while sessions
// and peers come from the live fixture. Time moves by advance(), so one sampling period is one
// explicit step.
class SessionClipboardTest : public LiveSessionTest {
 protected:
  void SetUp() override {
    LiveSessionTest::SetUp();
    SessionPlatform::setTextClipboard(&board);
  }
  void TearDown() override {
    // The base goes first, so whatever it still finishes finds the clipboard in place; the pointer
    // is withdrawn before `board` is destroyed with the fixture.
    LiveSessionTest::TearDown();
    SessionPlatform::setTextClipboard(nullptr);
  }

  // The peer's announcement. Passing nullopt leaves the "direction" key out, as a peer without
  // that feature would, and any JSON value may be given to try wrong types.
  static json permission(bool allow, bool automatic, std::optional<json> direction = json("both")) {
    json out{{"type", "clipboard.permission"}, {"allow", allow}, {"auto", automatic}};
    if (direction) {
      out["direction"] = *direction;
    }
    return out;
  }
  static json transfer(const std::string &text) {
    return json{{"type", "clipboard.transfer"}, {"text", text}};
  }
  // Hands the text straight to the session, without the peer's channel, and lets the work it
  // starts, such as a clipboard write, finish before the test looks.
  void deliver(Live &live, const json &message) {
    live.session->receiveMessage(message.dump());
    settle();
  }
  // Collects "clipboard.transfer" messages alone; the older "clipboard" form has to be looked up
  // separately.
  std::vector<std::string> sentTexts(const Live &live) const {
    std::vector<std::string> out;
    for (const json &m : live.sentOfType("clipboard.transfer")) {
      out.push_back(m.at("text").get<std::string>());
    }
    return out;
  }
  // A viewer whose exchange runs both ways automatically, with "before" on its clipboard.
  Live syncingViewer() {
    // Set before the exchange starts, so the first sample learns "before" as text that was already
    // there and must not be sent.
    board.text_ = "before";
    Live live = liveViewer();
    live.session->clipboardSync().allow(true);
    deliver(live, permission(true, true));
    EXPECT_TRUE(live.session->clipboardSync().syncing());
    return live;
  }

  FakeTextClipboard board;
};

// Two limits apply: 16,000 UTF-16 units, and a size of the JSON form that lies somewhere from
// 32,002 up to below 42,002 by these cases. The value must also be a string that is not empty.
TEST_F(SessionClipboardTest, ValidTextCountsUnitsAndTheJsonForm) {
  struct Case {
    const char *name;
    json value;
    bool valid;
  };
  std::string emoji8000;
  // 8,000 characters of two units each make exactly 16,000 units although they take 32,000 bytes,
  // so a count of bytes or of characters would give a different answer.
  for (int i = 0; i < 8000; ++i) {
    emoji8000 += "\xF0\x9F\x98\x80";  // two UTF-16 units each
  }
  // The JSON sizes come from escaping: a line feed becomes two characters, 16,000 × 2 + 2 quotes =
  // 32,002, and U+0001 becomes six, 7,000 × 6 + 2 = 42,002. The second text is refused although
  // its 7,000 units are well within the first limit.
  const Case cases[] = {
      {"16,000 letters", std::string(16000, 'a'), true},
      {"16,001 letters", std::string(16001, 'a'), false},
      {"16,000 line feeds (JSON form 32,002)", std::string(16000, '\n'), true},
      {"7,000 U+0001 (JSON form 42,002)", std::string(7000, '\x01'), false},
      {"8,000 characters above U+FFFF", emoji8000, true},
      {"8,000 above U+FFFF and one more", emoji8000 + "a", false},
      {"empty", std::string(), false},
      {"a number", json(5), false},
      {"null", json(), false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SessionClipboard::validText(c.value), c.valid);
  }
}

TEST_F(SessionClipboardTest, AnnouncesOnReadyAndOnEachChangeOfItsSwitch) {
  Live live = liveViewer();
  // The first announcement goes out without any call from the test and shows the starting values:
  // not allowed, automatic, both directions.
  auto announced = live.sentOfType("clipboard.permission");
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0], (json{{"type", "clipboard.permission"}, {"allow", false},
                                {"auto", true}, {"direction", "both"}}));
  live.session->clipboardSync().allow(true);
  live.session->clipboardSync().allow(true);  // no change, no announcement
  announced = live.sentOfType("clipboard.permission");
  ASSERT_EQ(announced.size(), 2u);
  EXPECT_TRUE(announced[1].at("allow").get<bool>());
}

TEST_F(SessionClipboardTest, SendsOnlyTextCopiedAfterBothSidesAllowed) {
  Live live = syncingViewer();
  EXPECT_TRUE(sentTexts(live).empty()) << "the first sample only learns the baseline";
  // The sample finds "before" once more, equal to the baseline, so there is nothing to send.
  advance(SessionClipboard::kSamplePeriod);
  EXPECT_TRUE(sentTexts(live).empty()) << "the same text again is not sent";

  board.text_ = "after";
  advance(SessionClipboard::kSamplePeriod);
  EXPECT_EQ(sentTexts(live), std::vector<std::string>{"after"});
  EXPECT_TRUE(live.session->clipboardSync().lastSent().has_value());

  // One unit above the limit. The count stays at one, which shows that the text was neither sent
  // nor cut to fit.
  board.text_ = std::string(16001, 'x');  // too long: never sent
  advance(SessionClipboard::kSamplePeriod);
  EXPECT_EQ(sentTexts(live).size(), 1u);
}

// Guards against an echo: text the session wrote itself must count as known, or the next sample
// would take it for a new copy and the two sides would pass it back and forth.
TEST_F(SessionClipboardTest, ReceivedTextIsWrittenAndNotSentBack) {
  Live live = syncingViewer();
  deliver(live, transfer("from the host"));
  EXPECT_EQ(board.text_, "from the host");
  // Text that was written automatically is not also kept for the user to apply.
  EXPECT_FALSE(live.session->clipboardSync().pendingText().has_value());
  advance(SessionClipboard::kSamplePeriod);
  advance(SessionClipboard::kSamplePeriod);
  EXPECT_TRUE(sentTexts(live).empty());
}

// Text leaves when this side may send and the peer may receive, and is taken in the reverse case.
// With "both" here and "send" at the peer, nothing leaves but the peer's text is written.
TEST_F(SessionClipboardTest, DirectionsLimitWhatPassesEitherWay) {
  struct Case {
    const char *name;
    const char *mine;
    json peers;
    bool sends, takes;
  };
  const Case cases[] = {
      {"both ways", "both", "both", true, true},
      {"this side only sends", "send", "both", true, false},
      {"this side only receives", "receive", "both", false, true},
      {"the peer only sends", "both", "send", false, true},
      {"an unknown peer direction counts as none", "both", "sideways", false, false},
      {"a peer direction that is no text counts as none", "both", json(3), false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one clipboard, so each starts from the same baseline instead of the text the
    // case before left behind.
    board.text_ = "before";
    Live live = liveViewer();
    SessionClipboard &sync = live.session->clipboardSync();
    sync.allow(true);
    sync.setDirection(c.mine);
    deliver(live, permission(true, true, c.peers));
    board.text_ = "copied here";
    advance(SessionClipboard::kSamplePeriod);
    EXPECT_EQ(!sentTexts(live).empty(), c.sends);
    // When this way is closed, the clipboard keeps "copied here", so the comparison below comes
    // out false.
    deliver(live, transfer("copied there"));
    EXPECT_EQ(board.text_ == "copied there", c.takes);
    // A send by hand obeys the same direction rule and ends quietly. It is tried just where
    // sending is closed, since elsewhere the list is no longer empty.
    if (!c.sends) {
      auto sending = start(sync.sendCurrent());
      EXPECT_TRUE(pump([&] { return sending->done; }));
      EXPECT_TRUE(sentTexts(live).empty()) << "the one-time send does nothing either";
    }
    // Ends this case's session, so that it does not go on sampling the shared clipboard during the
    // next one.
    live.session->dispose();
  }
}

TEST_F(SessionClipboardTest, APeerWithoutDirectionCountsAsBothAndHearsNoDirectionChange) {
  Live live = liveViewer();
  SessionClipboard &sync = live.session->clipboardSync();
  sync.allow(true);
  deliver(live, permission(true, false, std::nullopt));
  EXPECT_EQ(sync.peerDirection(), "both");
  EXPECT_FALSE(sync.syncing()) << "the peer is not automatic";
  // Compared as a difference, because the announcements on ready and for the switch are already in
  // the list.
  const auto before = live.sentOfType("clipboard.permission").size();
  sync.setDirection("send");
  EXPECT_EQ(live.sentOfType("clipboard.permission").size(), before);

  // A peer that names a direction hears this side's again when it announced another.
  deliver(live, permission(true, false, json("both")));
  auto announced = live.sentOfType("clipboard.permission");
  ASSERT_EQ(announced.size(), before + 1);
  EXPECT_EQ(announced.back().at("direction"), "send");
}

TEST_F(SessionClipboardTest, ReceivedTextWaitsForTheUserWhenNotAutomatic) {
  Live live = liveViewer();
  SessionClipboard &sync = live.session->clipboardSync();
  sync.allow(true);
  deliver(live, permission(true, false));
  deliver(live, transfer("kept back"));
  EXPECT_EQ(sync.pendingText(), "kept back");
  // No write was even tried, which a look at the text alone would not show.
  EXPECT_EQ(board.writes, 0);

  // A refused write must not lose the text: it stays pending, so the user can try again, and is
  // cleared by the write that succeeds.
  board.failWrites = true;
  auto failing = start(sync.apply());
  EXPECT_TRUE(pump([&] { return failing->done; }));
  EXPECT_EQ(failing->failure, "clipboard refused") << "a failed write by hand reaches the caller";
  EXPECT_EQ(sync.pendingText(), "kept back");

  board.failWrites = false;
  auto applying = start(sync.apply());
  EXPECT_TRUE(pump([&] { return applying->done; }));
  EXPECT_FALSE(applying->failure);
  EXPECT_EQ(board.text_, "kept back");
  EXPECT_FALSE(sync.pendingText().has_value());
}

// While the action runs, incoming text is not written and samples do not send. What the clipboard
// holds at the first sample afterwards becomes the new baseline, so "put there by the action"
// stays here and "copied later" goes out.
TEST_F(SessionClipboardTest, AClipboardActionPausesTheExchangeAndTheBaselineIsRelearned) {
  Live live = syncingViewer();
  SessionClipboard &sync = live.session->clipboardSync();
  sync.quickExchange(true);
  deliver(live, transfer("during the action"));
  EXPECT_EQ(board.text_, "before");
  board.text_ = "put there by the action";
  advance(SessionClipboard::kSamplePeriod);
  sync.quickExchange(false);
  advance(SessionClipboard::kSamplePeriod);
  EXPECT_TRUE(sentTexts(live).empty()) << "the first sample after the pause re-learns";
  board.text_ = "copied later";
  advance(SessionClipboard::kSamplePeriod);
  EXPECT_EQ(sentTexts(live), std::vector<std::string>{"copied later"});
}

TEST_F(SessionClipboardTest, OneTimeSendChecksTheTextAndUsesTheOlderFormForUnknownHosts) {
  Live live = liveViewer();
  SessionClipboard &sync = live.session->clipboardSync();
  sync.allow(true);
  // 7,000 units, but too long in its JSON form, so the send fails with a message for the user
  // instead of quietly dropping the text.
  board.text_ = std::string(7000, '\x01');
  auto invalid = start(sync.sendCurrent(true));
  EXPECT_TRUE(pump([&] { return invalid->done; }));
  EXPECT_EQ(invalid->failure, SessionClipboard::kInvalidText);

  // No permission message has arrived from the peer yet, so the text leaves as a "clipboard"
  // message.
  board.text_ = "for an older host";
  auto legacy = start(sync.sendCurrent(true));
  EXPECT_TRUE(pump([&] { return legacy->done; }));
  auto older = live.sentOfType("clipboard");
  ASSERT_EQ(older.size(), 1u);
  EXPECT_EQ(older[0].at("text"), "for an older host");

  // Once the peer has announced itself the newer form is used, even though it is not automatic.
  // The single entry in the list also shows that the earlier send did not use this form.
  deliver(live, permission(true, false));
  auto once = start(sync.sendCurrent());
  EXPECT_TRUE(pump([&] { return once->done; }));
  EXPECT_EQ(sentTexts(live), std::vector<std::string>{"for an older host"});
}

TEST_F(SessionClipboardTest, HostRepeatsItsAnnouncementOnceTheCodeIsConfirmed) {
  Live live = liveHost(false);
  live.session->clipboardSync().allow(true);
  EXPECT_TRUE(live.sentOfType("clipboard.permission").empty())
      << "nothing leaves before the code is confirmed";
  auto confirming = start(live.session->confirmSharePeer());
  EXPECT_TRUE(pump([&] { return confirming->done; }));
  auto announced = live.sentOfType("clipboard.permission");
  // The last announcement counts: it has to carry the switch as it stands now, including the
  // change made while nothing could be sent.
  ASSERT_FALSE(announced.empty());
  EXPECT_TRUE(announced.back().at("allow").get<bool>());
}

// What the peer announced belongs to one channel, so it is forgotten with it and would have to be
// announced again. The higher generation marks what began before the loss as outdated.
TEST_F(SessionClipboardTest, LosingTheChannelForgetsThePeerAndStopsSampling) {
  Live live = syncingViewer();
  SessionClipboard &sync = live.session->clipboardSync();
  const auto generation = sync.generation();
  live.peer->raiseState(quvo::webrtc::PeerConnectionState::Disconnected);
  EXPECT_TRUE(pump([&] { return !sync.channelReady(); }));
  EXPECT_FALSE(sync.peerKnown());
  EXPECT_FALSE(sync.peerAllows());
  EXPECT_GT(sync.generation(), generation);
  // Counting reads shows that sampling itself has stopped, not merely that nothing is sent.
  const int reads = board.reads;
  advance(SessionClipboard::kSamplePeriod);
  EXPECT_EQ(board.reads, reads);
}

}  // namespace
}  // namespace quvo::app::testing
