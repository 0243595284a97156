// The control channel "quvo", its message table and announcements, the peer connection's
// offer and candidate rules, ICE retries and the capture's publication, with fake peers.

#include <gtest/gtest.h>

#include "app/session/remote_session.hpp"
#include "app/session/tests/session_live_fixture.hpp"

namespace quvo::app::testing {
namespace {

using quvo::async::Millis;
using quvo::async::Task;
namespace webrtc = quvo::webrtc;

// A video sender whose parameter changes wait until the test lets them finish, so a handler
// on the data chain holds every later message back.
class HeldSender final : public webrtc::RtpSender {
 public:
  // The single empty encoding gives a quality change an entry to fill in, just as the ordinary
  // fake sender is read through encodings.at(0) further down.
  HeldSender() : track_(std::make_shared<webrtc::FakeTrack>(webrtc::TrackKind::Video, "held")) {
    parameters_.encodings.push_back({});
  }
  webrtc::TrackPtr track() const override { return track_; }
  webrtc::TrackKind kind() const override { return webrtc::TrackKind::Video; }
  std::vector<std::string> streamIds() const override { return {}; }
  Task<void> replaceTrack(webrtc::TrackPtr) override { co_return; }
  webrtc::RtpParameters parameters() const override { return parameters_; }
  // The call is counted before the coroutine suspends, so a test that sees calls reach 1 knows a
  // handler is now parked here. The gate stored in the list is a copy of the one awaited, and
  // completing that copy is what lets this call go on. Taking the parameters by value keeps them
  // alive in the coroutine frame across the wait. They are stored after the gate opens, so
  // parameters() returns the old ones while the call is held.
  Task<void> setParameters(webrtc::RtpParameters parameters) override {
    ++calls;
    quvo::async::Completer<void> gate;
    gates.push_back(gate);
    co_await gate;
    parameters_ = std::move(parameters);
  }
  // The list is moved out before any gate is completed, because a resumed handler may call
  // setParameters again and push to gates, which would invalidate a loop running over it. A gate
  // added during the release therefore lands in the emptied list and stays held until the next
  // releaseAll.
  void releaseAll() {
    auto waiting = std::move(gates);
    gates.clear();
    for (auto &gate : waiting) {
      gate.complete();
    }
  }
  int calls = 0;
  std::vector<quvo::async::Completer<void>> gates;

 private:
  webrtc::TrackPtr track_;
  webrtc::RtpParameters parameters_;
};

// Returns the message as JSON text of exactly the given length. The empty "pad" is added before
// measuring, so its key, quotes and comma are already in the base, and each 'x' then adds one byte
// without escaping. For the guide message used below the base is 46, so a length of 40000 takes
// 39954 letters. The length must not be below the base, or the unsigned subtraction wraps round.
// The text is plain ASCII, so bytes and UTF-16 units are the same number.
std::string padded(json message, std::size_t units) {
  message["pad"] = "";
  const std::size_t base = message.dump().size();
  message["pad"] = std::string(units - base, 'x');
  return message.dump();
}

// Builds a guide message with the given number of arrays inside one another. The enclosing object
// is a level too, so nested(31) is 32 levels deep and nested(32) is 33.
std::string nested(int depth) {
  std::string open, close;
  for (int i = 0; i < depth; ++i) {
    open += "[";
    close += "]";
  }
  return R"({"type":"guide.state","visible":true,"deep":)" + open + close + "}";
}

class SessionChannelTest : public LiveSessionTest {};

// ---------------------------------------------------------------------------------------
// Intake and validation

TEST_F(SessionChannelTest, HostileTextIsDroppedWithoutAnError) {
  Live live = liveViewer();
  auto &session = *live.session;
  struct Case {
    const char *name;
    std::string text;
    // Whether the message should take effect, seen as the guide turning visible.
    bool taken;
  };
  const json guide = json{{"type", "guide.state"}, {"visible", true}};
  // Each row is meant to fail or pass for one reason, so the others are kept out of the way. The
  // very deep text is cut to 39000 units to stay under the length limit: its 44 leading characters
  // and 20000 opening brackets survive, with part of the closing ones. The last row holds 100
  // brackets within a string, which a plain count of brackets would wrongly refuse.
  const Case cases[] = {
      {"exactly 40000 units", padded(guide, 40000), true},
      {"40001 units", padded(guide, 40001), false},
      {"array", "[1,2]", false},
      {"string", "\"guide.state\"", false},
      {"null", "null", false},
      {"broken", "{\"type\":\"guide.state\"", false},
      {"type not a text", R"({"type":7,"visible":true})", false},
      {"unknown type", R"({"type":"no.such.thing","visible":true})", false},
      {"nesting 32", nested(31), true},
      {"nesting 33", nested(32), false},
      {"nesting far too deep", nested(20000).substr(0, 39000), false},
      {"brackets inside a string do not nest", R"({"type":"guide.state","visible":true,"s":")" +
                                                    std::string(100, '[') + "\"}",
       true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The guide is hidden again before each case and that is checked, since a case that was taken
    // leaves it visible and would make the next one look taken as well.
    session.receiveMessage(R"({"type":"guide.state","visible":false})");
    ASSERT_TRUE(pump([&] { return session.pendingPackets() == 0; }));
    ASSERT_FALSE(session.peerGuideVisible());
    session.receiveMessage(c.text);
    ASSERT_TRUE(pump([&] { return session.pendingPackets() == 0; }));
    // A dropped message gives nothing to wait for, so the loop is given time to show a late effect
    // or error before the checks.
    settle();
    EXPECT_EQ(session.peerGuideVisible(), c.taken);
    EXPECT_FALSE(session.error());
    EXPECT_FALSE(session.terminal());
  }
}

TEST_F(SessionChannelTest, FieldsOfTheWrongTypeChangeNothing) {
  Live live = liveViewer();
  auto &session = *live.session;
  // Each text names a known type but has a field that is missing, of another JSON type or, like
  // 1e400, beyond the range of a double. They are sent together and checked once, as a single one
  // taking effect would show in the state below.
  const char *texts[] = {
      R"({"type":"chat","text":5})",
      R"({"type":"chat","text":["a"]})",
      R"({"type":"chat","text":{"a":1}})",
      R"({"type":"annotation","x":"0.5","y":0.5})",
      R"({"type":"annotation","x":0.5})",
      R"({"type":"annotation","x":1e400,"y":0.5})",
      R"({"type":"annotation","x":true,"y":0.5})",
      R"({"type":"input.capabilities","platform":["linux"]})",
      R"({"type":"quality.state","value":5,"effective":null})",
      R"({"type":"record.state","active":"yes"})",
  };
  for (const char *text : texts) {
    session.receiveMessage(text);
  }
  ASSERT_TRUE(pump([&] { return session.pendingPackets() == 0; }));
  EXPECT_TRUE(session.chat().empty());
  EXPECT_TRUE(session.marks().empty());
  EXPECT_FALSE(session.peerPlatform());
  // These are the values the session starts with, so the malformed quality message has replaced
  // neither the requested quality nor the effective one.
  EXPECT_EQ(session.requestedQuality(), "Auto");
  EXPECT_EQ(session.effectiveQuality(), "High detail");
  EXPECT_FALSE(session.peerRecording());
  EXPECT_FALSE(session.error());
}

TEST_F(SessionChannelTest, BinaryAndSecondMainChannelsAreRefused) {
  Live live = liveViewer();
  const auto bound = live.session->dataChannel();
  // The two bytes would be a valid JSON object if they came as text, so what is tried here is the
  // binary form and not broken content.
  const std::uint8_t bytes[] = {'{', '}'};
  EXPECT_TRUE(live.far->sendBinary(bytes));
  // The second channel carries the same label as the bound one. It has to be closed without
  // replacing it, or a peer could swap the control channel in the middle of a session. The channel
  // with the other label is closed as well.
  auto [second, secondFar] = webrtc::FakeDataChannel::pair("quvo");
  live.peer->raiseDataChannel(second);
  auto [other, otherFar] = webrtc::FakeDataChannel::pair("quvo-file-0123");
  live.peer->raiseDataChannel(other);
  settle();
  EXPECT_EQ(second->state(), webrtc::DataChannelState::Closed);
  EXPECT_EQ(other->state(), webrtc::DataChannelState::Closed);
  EXPECT_EQ(live.session->dataChannel(), bound);
  EXPECT_TRUE(live.session->ready());
  EXPECT_FALSE(live.session->error());
}

// ---------------------------------------------------------------------------------------
// Back-pressure

TEST_F(SessionChannelTest, BacklogShedsMovesAt256AndEverythingAt2048) {
  Live live = liveHost(true);
  auto &session = *live.session;
  auto held = std::make_shared<HeldSender>();
  // The extra sender stands behind the host's own video sender. A quality change waits for its
  // setParameters too, which is how the test gets to hold the chain.
  live.peer->senderList.push_back(held);

  // A quality change that waits holds the chain: everything after it stays pending.
  session.receiveMessage(R"({"type":"quality.set","value":"Balanced"})");
  ASSERT_TRUE(pump([&] { return held->calls == 1; }));
  // The message being handled still counts as pending, so the backlog starts at 1 and not at 0.
  ASSERT_EQ(session.pendingPackets(), 1);
  const std::string filler = R"({"type":"input","action":"key","key":"KeyA","down":true})";
  const std::string move = R"({"type":"input","action":"pointer","phase":"move","x":0.1,"y":0.1})";
  const std::string down = R"({"type":"input","action":"pointer","phase":"down","x":0.1,"y":0.1})";
  const std::string mark = R"({"type":"annotation","x":0.5,"y":0.5})";
  // A key message is used as filler because it is still taken above 256. A type that is shed there
  // would keep the second filling loop below from ever reaching its bound.
  while (session.pendingPackets() < 255) {
    session.receiveMessage(filler);
  }
  session.receiveMessage(move);  // 255 pending: still room
  EXPECT_EQ(session.pendingPackets(), 256);
  // At 256 pending, pointer moves and marks are dropped, so the count stands still. A pointer
  // press is still queued and brings it to 257: a later move makes up for a lost one, but nothing
  // makes up for a lost press.
  session.receiveMessage(move);
  session.receiveMessage(mark);
  EXPECT_EQ(session.pendingPackets(), 256);
  session.receiveMessage(down);
  EXPECT_EQ(session.pendingPackets(), 257);
  while (session.pendingPackets() < 2047) {
    session.receiveMessage(filler);
  }
  // With 2047 pending there is room for one more. At 2048 keys and presses are dropped as well, so
  // the count stays there.
  session.receiveMessage(filler);
  EXPECT_EQ(session.pendingPackets(), 2048);
  session.receiveMessage(filler);
  session.receiveMessage(down);
  EXPECT_EQ(session.pendingPackets(), 2048);

  // Opening the gate lets the quality change finish and the queue behind it drain. The new quality
  // shows that the held message was completed and not given up.
  held->releaseAll();
  ASSERT_TRUE(pump([&] { return session.pendingPackets() == 0; }));
  EXPECT_EQ(session.effectiveQuality(), "Balanced");
  EXPECT_FALSE(session.error());
}

TEST_F(SessionChannelTest, SessionEndIsTakenAtOnceEvenWithAFullBacklog) {
  Live live = liveHost(true);
  auto &session = *live.session;
  auto held = std::make_shared<HeldSender>();
  live.peer->senderList.push_back(held);
  session.receiveMessage(R"({"type":"quality.set","value":"Balanced"})");
  ASSERT_TRUE(pump([&] { return held->calls == 1; }));
  // The loop fills the queue to the limit at which the test above sees even key presses dropped:
  // the held quality change and 2047 chats.
  while (session.pendingPackets() < 2048) {
    session.receiveMessage(R"({"type":"chat","text":"hi"})");
  }
  // The status is read straight after the call, without pumping, while the quality change is still
  // held. The end must therefore be handled on receipt; if it went through the queue it would be
  // dropped at this limit or wait for the gate.
  session.receiveMessage(R"({"type":"session.end"})");
  EXPECT_EQ(session.status(), "Ended");
  EXPECT_TRUE(pump([&] { return live.socket->ofType("end").size() == 1u; }));
  held->releaseAll();
  ASSERT_TRUE(pump([&] { return session.pendingPackets() == 0; }));
  EXPECT_TRUE(session.chat().empty());  // nothing queued runs after the end
}

TEST_F(SessionChannelTest, MessagesQueuedBeforeALossAreDroppedAfterItHeals) {
  Live live = liveHost(true);
  auto &session = *live.session;
  auto held = std::make_shared<HeldSender>();
  live.peer->senderList.push_back(held);
  session.receiveMessage(R"({"type":"quality.set","value":"Balanced"})");
  ASSERT_TRUE(pump([&] { return held->calls == 1; }));
  session.receiveMessage(R"({"type":"chat","text":"stale"})");
  // The link is lost and restored while the chat is still queued, and the session is ready again
  // before the gate opens. Checking readiness when the chat's turn comes would thus let it
  // through; it has to be recognised as having arrived before the loss.
  live.peer->raiseState(webrtc::PeerConnectionState::Disconnected);
  live.peer->raiseState(webrtc::PeerConnectionState::Connected);
  ASSERT_TRUE(session.ready());
  held->releaseAll();
  ASSERT_TRUE(pump([&] { return session.pendingPackets() == 0; }));
  EXPECT_TRUE(session.chat().empty());
  // A message that arrives after the recovery is taken, so the empty chat above comes from the
  // loss and not from an intake that stopped working.
  session.receiveMessage(R"({"type":"chat","text":"fresh"})");
  ASSERT_TRUE(pump([&] { return session.chat().size() == 1u; }));
}

// ---------------------------------------------------------------------------------------
// Gates and announcements

TEST_F(SessionChannelTest, UnconfirmedHostSaysOnlyItsInputCapabilitiesInOrder) {
  Live live = liveHost(false);
  auto &session = *live.session;
  ASSERT_TRUE(pump([&] { return !live.sentOfType("input.capabilities").empty(); }));
  for (const auto &text : live.sentTexts()) {
    EXPECT_EQ(json::parse(text).value("type", ""), "input.capabilities") << text;
  }
  // The session-action keys follow the input keys; the epoch is whatever the host holds.
  auto announced = nlohmann::ordered_json::parse(live.sentTexts().front());
  ASSERT_TRUE(announced["actionEpoch"].is_number_integer());
  EXPECT_GT(announced["actionEpoch"].get<int>(), 0);
  announced.erase("actionEpoch");
  EXPECT_EQ(announced.dump(),
            R"({"type":"input.capabilities","platform":"linux","text":true,)"
            R"("secureAttention":false,"keyChords":true,"horizontalScroll":false,)"
            R"("scrollTarget":false,"editableFocus":false,"clipboardGuardedKeys":false,)"
            R"("clipboardOwner":false,"clipboardRevision":false,"clipboardRead":[],)"
            R"("clipboardWrite":[]})");
  // A chat the gate holds back is not shown as sent.
  EXPECT_FALSE(session.message("hello"));
  EXPECT_TRUE(session.chat().empty());
  // The viewer's messages are refused, all but a control request.
  session.receiveMessage(R"({"type":"chat","text":"early"})");
  session.receiveMessage(R"({"type":"viewer.capabilities","mediaLeg":1,"sessionActions":1})");
  // The request is recorded as pending although the two messages before it were refused, so the
  // gate decides by message type and does not close the channel as a whole.
  session.receiveMessage(R"({"type":"control.request"})");
  ASSERT_TRUE(pump([&] { return session.pendingPackets() == 0; }));
  EXPECT_TRUE(session.chat().empty());
  EXPECT_FALSE(session.peerSessionActions());
  EXPECT_TRUE(session.controlRequestPending());
  // Nor does it take or send the peer's end before confirming.
  session.receiveMessage(R"({"type":"session.end"})");
  EXPECT_FALSE(session.terminal());

  // Confirming opens the gate in both directions. The host repeats its input capabilities, which
  // makes two in total, and adds the folder access and quality state it had held back until now.
  auto confirming = start(session.confirmSharePeer());
  ASSERT_TRUE(pump([&] { return confirming->done; }));
  ASSERT_TRUE(pump([&] { return live.sentOfType("input.capabilities").size() == 2u; }));
  EXPECT_EQ(live.sentOfType("folder.access").at(0), json::parse(R"({"type":"folder.access","allow":false})"));
  EXPECT_EQ(live.sentOfType("quality.state").at(0),
            json::parse(R"({"type":"quality.state","value":"Auto","effective":"High detail"})"));
  // The text is trimmed before it is sent, so the spaces on both sides do not reach the peer.
  EXPECT_TRUE(session.message("  hello  "));
  EXPECT_EQ(live.sentOfType("chat").at(0).at("text"), "hello");
  // The viewer's announcement made again after the confirmation is taken now.
  session.receiveMessage(R"({"type":"viewer.capabilities","mediaLeg":1,"sessionActions":1})");
  ASSERT_TRUE(pump([&] { return session.peerSessionActions(); }));
}

TEST_F(SessionChannelTest, ViewerAnnouncesAgainWhenTheHostConfirms) {
  Live live = liveViewer();
  ASSERT_EQ(live.sentOfType("viewer.capabilities").size(), 1u);
  EXPECT_EQ(live.sentOfType("viewer.capabilities").at(0),
            json::parse(R"({"type":"viewer.capabilities","mediaLeg":1,"sessionActions":1})"));
  // The first announcement may have reached a host that was not yet confirmed, and such a host
  // drops it, as the test above shows. Without this second one the host would not learn that the
  // viewer supports session actions.
  live.socket->send(json{{"type", "verify"}, {"result", "confirmed"}});
  ASSERT_TRUE(pump([&] { return live.sentOfType("viewer.capabilities").size() == 2u; }));
}

TEST_F(SessionChannelTest, HostCapabilitiesOnTheViewer) {
  Live live = liveViewer();
  auto &session = *live.session;
  struct Case {
    const char *name;
    const char *text;
    std::optional<std::string> platform;
    std::optional<bool> peerText;
    bool secureAttention;
    bool keyChords;
    bool horizontalScroll;
  };
  // The rows run on one session and in this order, and the last depends on the one before: the
  // "ios" message is ignored, so the "windows" values must still stand. A missing "text" counts as
  // true for "macos" and false for "android". Secure attention is accepted from "windows" but not
  // from "linux". The "windows" row leaves out keyChords and gets false, so an announcement
  // replaces the earlier one instead of adding to it. A horizontalScroll of 1 is no boolean and
  // counts as false.
  const Case cases[] = {
      {"macos without text", R"({"type":"input.capabilities","platform":"macos"})", "macos",
       true, false, false, false},
      {"android without text", R"({"type":"input.capabilities","platform":"android"})",
       "android", false, false, false, false},
      {"linux secure attention",
       R"({"type":"input.capabilities","platform":"linux","text":true,"secureAttention":true,"keyChords":true,"horizontalScroll":true})",
       "linux", true, false, true, true},
      {"windows secure attention",
       R"({"type":"input.capabilities","platform":"windows","text":false,"secureAttention":true,"horizontalScroll":1})",
       "windows", false, true, false, false},
      {"ios is ignored whole", R"({"type":"input.capabilities","platform":"ios","text":true})",
       "windows", false, true, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    session.receiveMessage(c.text);
    ASSERT_TRUE(pump([&] { return session.pendingPackets() == 0; }));
    EXPECT_EQ(session.peerPlatform(), c.platform);
    EXPECT_EQ(session.peerText(), c.peerText);
    EXPECT_EQ(session.peerSecureAttention(), c.secureAttention);
    EXPECT_EQ(session.peerKeyChords(), c.keyChords);
    EXPECT_EQ(session.peerHorizontalScroll(), c.horizontalScroll);
  }
}

// ---------------------------------------------------------------------------------------
// Chat, marks, recording and quality messages

TEST_F(SessionChannelTest, ChatLimitsBothWays) {
  Live live = liveViewer();
  auto &session = *live.session;
  // The limit applies after trimming: 2000 letters with a space and a line break around them still
  // fit, while 2001 letters do not.
  EXPECT_TRUE(session.message(" " + std::string(2000, 'a') + "\n"));
  EXPECT_FALSE(session.message(std::string(2001, 'a')));
  EXPECT_FALSE(session.message(" \t\n "));
  // 1999 characters and one that takes two UTF-16 units: 2001.
  EXPECT_FALSE(session.message(std::string(1999, 'a') + "\xF0\x9F\x98\x80"));
  ASSERT_EQ(live.sentOfType("chat").size(), 1u);
  ASSERT_EQ(session.chat().size(), 1u);
  EXPECT_TRUE(session.chat()[0].mine);

  // Received text follows other rules than sent text: an empty one is kept, though a blank one
  // cannot be sent. The one with 2001 characters is dropped, which leaves the own message and the
  // empty one, with one unread.
  session.receiveMessage(R"({"type":"chat","text":""})");
  session.receiveMessage(json{{"type", "chat"}, {"text", std::string(2001, 'b')}}.dump());
  ASSERT_TRUE(pump([&] { return session.pendingPackets() == 0; }));
  ASSERT_EQ(session.chat().size(), 2u);
  EXPECT_EQ(session.chat()[1].text, "");
  EXPECT_FALSE(session.chat()[1].mine);
  EXPECT_EQ(session.unreadChat(), 1);

  // The 499 texts bring the list to 501 entries, one above its limit of 500, so the oldest goes.
  // The unread count covers the peer's messages alone: the empty one and these 499 make 500.
  for (int i = 0; i < 499; ++i) {
    session.receiveMessage(json{{"type", "chat"}, {"text", std::to_string(i)}}.dump());
  }
  ASSERT_TRUE(pump([&] { return session.pendingPackets() == 0; }));
  EXPECT_EQ(session.chat().size(), 500u);
  EXPECT_FALSE(session.chat().front().mine);  // the first (own) entry made room
  EXPECT_EQ(session.chat().back().text, "498");
  EXPECT_EQ(session.unreadChat(), 500);
  session.markChatRead();
  EXPECT_EQ(session.unreadChat(), 0);
}

TEST_F(SessionChannelTest, ChatIsNotShownAsSentWhenTheChannelIsDown) {
  Live live = liveViewer();
  live.peer->raiseState(webrtc::PeerConnectionState::Disconnected);
  EXPECT_FALSE(live.session->message("are you there?"));
  EXPECT_TRUE(live.session->chat().empty());
}

TEST_F(SessionChannelTest, AnnotationMarks) {
  Live live = liveViewer();
  auto &session = *live.session;
  // Both ends of the range from 0 to 1 are valid, and a whole number such as 0 is accepted as a
  // coordinate. The next two messages lie just outside the range, one on each axis, and are
  // dropped.
  session.receiveMessage(R"({"type":"annotation","x":1.0,"y":0})");
  session.receiveMessage(R"({"type":"annotation","x":-0.01,"y":0.5})");
  session.receiveMessage(R"({"type":"annotation","x":0.5,"y":1.01})");
  ASSERT_TRUE(pump([&] { return session.pendingPackets() == 0; }));
  ASSERT_EQ(session.marks().size(), 1u);
  EXPECT_EQ(session.marks()[0], (std::array<double, 2>{1.0, 0.0}));
  // With the mark already there this makes 301, one above the limit of 300. The oldest mark at x
  // 1.0 is removed, and the first of these, with x 0.0, moves to the front.
  for (int i = 0; i < 300; ++i) {
    session.receiveMessage(json{{"type", "annotation"}, {"x", i / 1000.0}, {"y", 0.5}}.dump());
  }
  ASSERT_TRUE(pump([&] { return session.pendingPackets() == 0; }));
  EXPECT_EQ(session.marks().size(), 300u);
  EXPECT_DOUBLE_EQ(session.marks().front()[0], 0.0);
  session.receiveMessage(R"({"type":"annotation.clear"})");
  ASSERT_TRUE(pump([&] { return session.marks().empty(); }));
}

TEST_F(SessionChannelTest, RecordingAndQualityStateOnTheViewer) {
  Live live = liveViewer();
  auto &session = *live.session;
  // A failed ASSERT inside the lambda leaves the lambda and not the test, so the checks after the
  // call still run.
  auto run = [&](const char *text) {
    session.receiveMessage(text);
    ASSERT_TRUE(pump([&] { return session.pendingPackets() == 0; }));
  };
  run(R"({"type":"record.request"})");
  EXPECT_TRUE(session.recordingRequested());
  run(R"({"type":"record.state","active":true})");
  EXPECT_TRUE(session.peerRecording());
  // The start of a recording settles the open request, so the flag is cleared without a separate
  // message.
  EXPECT_FALSE(session.recordingRequested());
  run(R"({"type":"record.request"})");
  EXPECT_FALSE(session.recordingRequested());  // already recording
  run(R"({"type":"quality.state","value":"Auto","effective":"Balanced"})");
  EXPECT_EQ(session.requestedQuality(), "Auto");
  EXPECT_EQ(session.effectiveQuality(), "Balanced");
  // "Auto" is no usable effective quality, as it does not say what is really being sent. The
  // requested value is shown in its place, here "Data saver".
  run(R"({"type":"quality.state","value":"Data saver","effective":"Auto"})");
  EXPECT_EQ(session.effectiveQuality(), "Data saver");
  // An unknown quality name leaves the earlier state as it was.
  run(R"({"type":"quality.state","value":"Ultra","effective":"Ultra"})");
  EXPECT_EQ(session.requestedQuality(), "Data saver");
  session.requestQuality("Balanced");
  EXPECT_EQ(live.sentOfType("quality.set").at(0).at("value"), "Balanced");
}

TEST_F(SessionChannelTest, QualitySetOnTheHost) {
  Live live = liveHost(true);
  auto &session = *live.session;
  auto run = [&](const char *text) {
    session.receiveMessage(text);
    ASSERT_TRUE(pump([&] { return session.pendingPackets() == 0; }));
  };
  run(R"({"type":"quality.set","value":"Ultra"})");
  EXPECT_EQ(session.requestedQuality(), "Auto");
  run(R"({"type":"quality.set","value":"Data saver"})");
  EXPECT_EQ(session.requestedQuality(), "Data saver");
  EXPECT_EQ(session.effectiveQuality(), "Data saver");
  // The cast gives access to the fake's own switch, refuseParameters, which the test needs further
  // down.
  auto video = std::dynamic_pointer_cast<webrtc::FakeRtpSender>(live.peer->senderList.at(0));
  ASSERT_TRUE(video);
  auto parameters = video->parameters();
  // "Data saver" caps the stream at 600000 bits per second and 12 frames per second and halves
  // each side of the picture, so 1920 by 1080 would go out as 960 by 540.
  EXPECT_EQ(parameters.encodings.at(0).maxBitrate, 600000);
  EXPECT_EQ(parameters.encodings.at(0).maxFramerate, 12);
  EXPECT_EQ(parameters.encodings.at(0).scaleResolutionDownBy, 2.0);
  // The capture came from a source: "Data saver" keeps the frame rate, others the picture.
  EXPECT_EQ(parameters.degradationPreference, webrtc::DegradationPreference::Balanced);
  // "Auto" stays the requested value but is resolved to "High detail" for the sender, so the two
  // values in the announcement differ.
  run(R"({"type":"quality.set","value":"Auto"})");
  EXPECT_EQ(session.effectiveQuality(), "High detail");
  EXPECT_EQ(video->parameters().degradationPreference,
            webrtc::DegradationPreference::MaintainResolution);
  EXPECT_EQ(live.sentOfType("quality.state").back(),
            json::parse(R"({"type":"quality.state","value":"Auto","effective":"High detail"})"));
  // When the sender refuses its parameters, the error is set and the effective quality keeps the
  // last value that was applied, so it does not claim a change that failed.
  video->refuseParameters = true;
  run(R"({"type":"quality.set","value":"Balanced"})");
  ASSERT_TRUE(session.error());
  EXPECT_NE(session.error()->find("This device could not change video quality."),
            std::string::npos);
  EXPECT_EQ(session.effectiveQuality(), "High detail");
}

// ---------------------------------------------------------------------------------------
// Offers, answers and candidates

TEST_F(SessionChannelTest, FirstOfferHasNoMediaAndConfirmationPublishesIt) {
  Live live = liveHost(false);
  auto &session = *live.session;
  // Before confirmation no track has been handed to the peer connection, so the first offer can
  // describe nothing but the data channel.
  EXPECT_TRUE(live.peer->senderList.empty());
  ASSERT_EQ(live.peer->channelInits.size(), 1u);
  EXPECT_EQ(live.peer->channelInits[0].protocol, "sctp");
  EXPECT_EQ(live.peer->channelInits[0].id, 0);
  EXPECT_TRUE(live.peer->channelInits[0].ordered);
  // The commitment went out before the offer.
  ASSERT_GE(live.socket->received.size(), 3u);
  std::vector<std::string> order;
  for (const auto &m : live.socket->received) {
    order.push_back(m.value("type", ""));
  }
  // The search stops at the first message of each type, so a later "verify" cannot hide one that
  // went out too late.
  auto commit = std::find(order.begin(), order.end(), "verify");
  auto offer = std::find(order.begin(), order.end(), "offer");
  EXPECT_LT(commit, offer);
  EXPECT_EQ(session.status(), "Connected");

  auto confirming = start(session.confirmSharePeer());
  ASSERT_TRUE(pump([&] { return confirming->done; }));
  ASSERT_EQ(live.peer->senderList.size(), 1u);  // the video track, added
  ASSERT_TRUE(pump([&] { return live.socket->ofType("offer").size() == 2u; }));
  EXPECT_EQ(live.socket->ofType("offer")[1].at("gen"), 1);
  EXPECT_TRUE(session.awaitingAnswer());

  // A screen switch replaces the track in place, without a new offer.
  live.socket->send(json{{"type", "answer"}, {"sdp", sdpWithFingerprint("sha-256 BB:BB")},
                         {"gen", 1}});
  ASSERT_TRUE(pump([&] { return !session.awaitingAnswer(); }));
  nextCapture = screenCapture("screen-2");
  RemoteSession::ShareOptions options;
  options.source = LiveSessionTest::screenSource("1");
  auto switching = start(session.share(options));
  ASSERT_TRUE(pump([&] { return switching->done; }));
  EXPECT_FALSE(switching->failure);
  auto video = std::dynamic_pointer_cast<webrtc::FakeRtpSender>(live.peer->senderList.at(0));
  // The sender made at confirmation is used again and has its track replaced once. Adding a second
  // sender would call for a new offer.
  ASSERT_EQ(video->replaced.size(), 1u);
  EXPECT_EQ(video->replaced[0], nextCapture->firstTrack(webrtc::TrackKind::Video));
  EXPECT_EQ(live.socket->ofType("offer").size(), 2u);
  EXPECT_EQ(captureOptions.back().sourceId, "1");
  EXPECT_EQ(session.captureSourceId(), "1");
  EXPECT_EQ(session.renderer()->source(), nextCapture);
}

TEST_F(SessionChannelTest, PublicationWhileAnOfferIsOutstandingWaitsForTheAnswer) {
  Live live = liveHost(false);
  auto &session = *live.session;
  // An ICE restart asked for by the viewer leaves an offer outstanding.
  live.socket->send(json{{"type", "renegotiate"}});
  ASSERT_TRUE(pump([&] { return live.socket->ofType("offer").size() == 2u; }));
  EXPECT_TRUE(live.peer->offers.back().iceRestart);
  auto confirming = start(session.confirmSharePeer());
  // Confirming finishes without waiting for the viewer's answer. The need for another offer is
  // remembered as pending, as a second offer now would overlap the one still open.
  ASSERT_TRUE(pump([&] { return confirming->done; }));
  EXPECT_TRUE(session.renegotiationPending());
  EXPECT_EQ(live.socket->ofType("offer").size(), 2u);
  live.socket->send(json{{"type", "answer"}, {"sdp", sdpWithFingerprint("sha-256 BB:BB")},
                         {"gen", 1}});
  // The answer closes generation 1, and that sends the offer that was put off, as generation 2,
  // and clears the pending mark.
  ASSERT_TRUE(pump([&] { return live.socket->ofType("offer").size() == 3u; }));
  EXPECT_EQ(live.socket->ofType("offer")[2].at("gen"), 2);
  EXPECT_FALSE(session.renegotiationPending());
}

TEST_F(SessionChannelTest, AnswersFollowTheGenerationRule) {
  Live live = liveHost(true);
  auto &session = *live.session;
  const std::string answer = sdpWithFingerprint("sha-256 BB:BB");
  ASSERT_TRUE(pump([&] { return live.socket->ofType("offer").size() == 2u; }));
  ASSERT_EQ(session.offerGeneration(), 1);
  // Generation 0 stands for a late answer to an earlier offer and 2 for one that was not made yet.
  // Applying either would pair the current offer with a description that does not belong to it.
  live.socket->send(json{{"type", "answer"}, {"sdp", answer}, {"gen", 0}});
  live.socket->send(json{{"type", "answer"}, {"sdp", answer}, {"gen", 2}});
  settle();
  EXPECT_TRUE(session.awaitingAnswer());  // another generation is dropped
  EXPECT_FALSE(session.remoteDescriptionSet());
  // Here "gen" is a text and not a number, so it counts as absent and the answer is applied,
  // although 0 would not match the current generation 1.
  live.socket->send(json{{"type", "answer"}, {"sdp", answer}, {"gen", "0"}});
  ASSERT_TRUE(pump([&] { return !session.awaitingAnswer(); }));  // no integer "gen": applied
  EXPECT_TRUE(session.remoteDescriptionSet());
  // Nothing awaited: a further answer is ignored.
  const auto applied = live.peer->remote;
  // The extra line makes this description differ from the applied one, so the comparison below
  // would show if it had been taken.
  live.socket->send(json{{"type", "answer"}, {"sdp", answer + "a=x\r\n"}, {"gen", 1}});
  settle();
  EXPECT_EQ(live.peer->remote->sdp, applied->sdp);
}

TEST_F(SessionChannelTest, CandidatesWaitForTheRemoteDescriptionAndStopAt100) {
  // The viewer is brought up step by step here instead of with liveViewer, because the candidates
  // must arrive before the host's offer does.
  auto session = make(false);
  ServerEnd &end = joinedViewer(session);
  quvo::text::SeededRandom hostRandom(99);
  SessionVerification hostSide(true, "sess-1", hostRandom);
  end.send(json{{"type", "approved"}});
  // The host's commitment is sent ahead of its offer, the same order in which the host side of
  // these tests sends the two.
  end.send(json{{"type", "verify"}, {"commit", hostSide.commitment()}});
  // The queue holds 100 candidates, so of these 101 the last, "candidate:100", is dropped and the
  // first ones are kept.
  for (int i = 0; i < 101; ++i) {
    end.send(json{{"type", "ice"},
                  {"candidate", {{"candidate", "candidate:" + std::to_string(i)},
                                 {"sdpMid", "0"}, {"sdpMLineIndex", 0}}}});
  }
  end.send(json{{"type", "ice"}, {"candidate", "not a map"}});
  // This wait can end before the last two messages have been read. The exact count after the
  // answer is what proves that neither of them was kept, since the offer is sent behind them.
  ASSERT_TRUE(pump([&] { return session->pendingCandidates().size() == 100u; }));
  end.send(json{{"type", "offer"}, {"sdp", sdpWithFingerprint("sha-256 BB:BB")}, {"gen", 3}});
  ASSERT_TRUE(pump([&] { return !end.ofType("answer").empty(); }));
  // The viewer returns the generation of the offer it answers, which lets the host match the two.
  EXPECT_EQ(end.ofType("answer")[0].at("gen"), 3);
  auto &peer = *peers.back();
  ASSERT_EQ(peer.candidates.size(), 100u);
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(peer.candidates[i].candidate, "candidate:" + std::to_string(i));
  }
  EXPECT_TRUE(session->pendingCandidates().empty());
  // Once the description is applied, candidates go straight in.
  end.send(json{{"type", "ice"}, {"candidate", {{"candidate", "candidate:late"}}}});
  ASSERT_TRUE(pump([&] { return peer.candidates.size() == 101u; }));
}

// ---------------------------------------------------------------------------------------
// Losses, retries and restarts

TEST_F(SessionChannelTest, ViewerRetriesWithBackOffAndResetsWhenConnected) {
  Live live = liveViewer();
  auto &session = *live.session;
  live.peer->raiseState(webrtc::PeerConnectionState::Disconnected);
  EXPECT_EQ(session.status(), "Reconnecting");
  EXPECT_TRUE(session.peerReconnecting());
  // The wait doubles with each attempt and is capped at 15 seconds: 8000 would be followed by
  // 16000, which becomes 15000 and then stays there.
  const int waits[] = {1000, 2000, 4000, 8000, 15000, 15000};
  std::size_t asked = live.socket->ofType("renegotiate").size();
  for (int wait : waits) {
    SCOPED_TRACE(wait);
    live.socket->send(json{{"type", "pong"}});  // signalling stays alive meanwhile
    settle();
    // Stopping one millisecond short and then adding it pins the exact moment of each retry: the
    // count must be unchanged before it and one higher after it.
    advance(Millis(wait - 1));
    EXPECT_EQ(live.socket->ofType("renegotiate").size(), asked);
    advance(Millis(1));
    ASSERT_TRUE(pump([&] { return live.socket->ofType("renegotiate").size() == asked + 1; }));
    asked += 1;
  }
  live.peer->raiseState(webrtc::PeerConnectionState::Connected);
  EXPECT_EQ(session.iceRetryAttempt(), 0);
  EXPECT_FALSE(session.iceRetryScheduled());
  // Back after a loss: the viewer lets go of everything it held on the host.
  ASSERT_TRUE(pump([&] { return !live.sentOfType("input.release").empty(); }));
  // A new loss after a connection starts again at 1000 milliseconds instead of going on at the
  // 15000 reached before, which shows that the reset also covers the waiting time.
  live.peer->raiseState(webrtc::PeerConnectionState::Failed);
  advance(Millis(1000));
  ASSERT_TRUE(pump([&] { return live.socket->ofType("renegotiate").size() == asked + 1; }));
}

TEST_F(SessionChannelTest, HostRestartsIceUnlessThePeerIsAway) {
  Live live = liveHost(true);
  auto &session = *live.session;
  // This answer carries no "gen" and is applied to the open offer. With that offer still
  // outstanding, the restart below could not send its own at once.
  live.socket->send(json{{"type", "answer"}, {"sdp", sdpWithFingerprint("sha-256 BB:BB")}});
  ASSERT_TRUE(pump([&] { return !session.awaitingAnswer(); }));
  const std::size_t offers = live.socket->ofType("offer").size();
  live.peer->raiseState(webrtc::PeerConnectionState::Failed);
  advance(Millis(1000));
  ASSERT_TRUE(pump([&] { return live.socket->ofType("offer").size() == offers + 1; }));
  EXPECT_TRUE(live.peer->offers.back().iceRestart);
  // The restart makes the earlier answer obsolete, so the remote description counts as unset until
  // the new answer comes, and candidates are queued again in the meantime.
  EXPECT_FALSE(session.remoteDescriptionSet());

  // The connection is still failed, and 2000 milliseconds is the second step of the back-off, so
  // another restart would be due now. With the peer away no offer is sent.
  live.socket->send(json{{"type", "peer"}, {"state", "away"}});
  settle();
  advance(Millis(2000));
  settle();
  EXPECT_EQ(live.socket->ofType("offer").size(), offers + 1);

  // Back: input is held back briefly after the reconnection.
  live.peer->raiseState(webrtc::PeerConnectionState::Connected);
  // The pause is an absolute time on the test's own clock, which does not move between the event
  // and this check, so exactly 750 milliseconds can be expected.
  EXPECT_EQ(session.inputPauseUntil(), timers.wallMs() + 750);
  EXPECT_EQ(live.socket->ofType("media").back(), json::parse(R"({"type":"media","state":"connected"})"));
}

TEST_F(SessionChannelTest, HostHearsReceivedSoundOnlyInAnAcceptedCall) {
  Live live = liveHost(true);
  auto sound = std::make_shared<webrtc::FakeTrack>(webrtc::TrackKind::Audio, "mic");
  // No call has been accepted, so the received sound is switched off as soon as its track arrives.
  live.peer->raiseTrack(webrtc::TrackEvent{sound, {webrtc::MediaStream::create("call")}});
  EXPECT_FALSE(sound->enabled());
  auto picture = std::make_shared<webrtc::FakeTrack>(webrtc::TrackKind::Video, "v");
  live.peer->raiseTrack(webrtc::TrackEvent{picture, {webrtc::MediaStream::create("cam")}});
  EXPECT_NE(live.session->renderer()->source()->id(), "cam");  // the host shows its own capture
}

TEST_F(SessionChannelTest, ViewerShowsTheReceivedStream) {
  Live live = liveViewer();
  auto stream = webrtc::MediaStream::create("screen");
  auto picture = std::make_shared<webrtc::FakeTrack>(webrtc::TrackKind::Video, "v");
  stream->addTrack(picture);
  live.peer->raiseTrack(webrtc::TrackEvent{picture, {stream}});
  EXPECT_EQ(live.session->renderer()->source(), stream);
  // The stream on screen is not taken for the call, another stream is, and a track that comes
  // without a stream is not.
  EXPECT_FALSE(live.session->_isCallAudio({stream}));
  EXPECT_TRUE(live.session->_isCallAudio({webrtc::MediaStream::create("call")}));
  EXPECT_FALSE(live.session->_isCallAudio({}));
}

TEST_F(SessionChannelTest, MutingSilencesTheScreensSoundButNotTheCall) {
  Live live = liveViewer();
  auto stream = webrtc::MediaStream::create("screen");
  auto picture = std::make_shared<webrtc::FakeTrack>(webrtc::TrackKind::Video, "v");
  auto sound = std::make_shared<webrtc::FakeTrack>(webrtc::TrackKind::Audio, "a");
  stream->addTrack(picture);
  stream->addTrack(sound);
  live.peer->raiseTrack(webrtc::TrackEvent{picture, {stream}});
  auto call = std::make_shared<webrtc::FakeTrack>(webrtc::TrackKind::Audio, "c");
  live.peer->raiseTrack(webrtc::TrackEvent{call, {webrtc::MediaStream::create("call")}});
  // Whether the call plays is recorded and not assumed, because the test is about muting leaving
  // it unchanged, whichever state it is in.
  const bool callPlays = call->enabled();
  live.session->setSoundMuted(true);
  EXPECT_TRUE(live.session->soundMuted());
  EXPECT_FALSE(sound->enabled());
  EXPECT_EQ(call->enabled(), callPlays);
  // A stream that arrives while muted stays silent; unmuting brings the sound back.
  auto next = webrtc::MediaStream::create("screen-2");
  auto nextPicture = std::make_shared<webrtc::FakeTrack>(webrtc::TrackKind::Video, "v2");
  auto nextSound = std::make_shared<webrtc::FakeTrack>(webrtc::TrackKind::Audio, "a2");
  next->addTrack(nextPicture);
  next->addTrack(nextSound);
  // The picture is raised before the sound, so the new stream is already the one being shown when
  // its sound arrives and the mute has to be applied to that late track as well.
  live.peer->raiseTrack(webrtc::TrackEvent{nextPicture, {next}});
  live.peer->raiseTrack(webrtc::TrackEvent{nextSound, {next}});
  EXPECT_FALSE(nextSound->enabled());
  live.session->setSoundMuted(false);
  EXPECT_TRUE(nextSound->enabled());
}

}  // namespace
}  // namespace quvo::app::testing
