// Remote input: the one check of the input message, the viewer's senders, the host's checks
// before anything reaches the desktop, chords, and the release of held keys and buttons.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/session/remote_session.hpp"
#include "app/session/tests/session_live_fixture.hpp"
#include "app/session/valid_input.hpp"

namespace quvo::app::testing {
namespace {

using quvo::async::Millis;
using quvo::engine::MethodResult;
using quvo::engine::Value;
namespace webrtc = quvo::webrtc;

// Counts units, not bytes: 256 times the four-byte emoji below gives 1024 bytes but 512 UTF-16
// units. Zero times gives an empty string.
std::string repeated(const std::string &unit, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) {
    out += unit;
  }
  return out;
}

// The rows leave out "type", so validInput() is shown to judge the action and its fields alone.
// Limits are tested in pairs, one row on the limit and one just past it, such as F12 and F13 or
// six and seven chord keys.
TEST(ValidInput, TheOneCheckOfTheInputMessage) {
  const double infinity = std::numeric_limits<double>::infinity();
  struct Case {
    const char *name;
    json message;
    bool valid;
  };
  const std::string emoji = "\xF0\x9F\x98\x80";  // two UTF-16 units
  // Text is measured in UTF-16 units: 256 emoji make 512 and pass, one more "a" makes 513 and
  // fails. Null is not treated alike everywhere: a null button counts as left out, while a null
  // scroll x beside a valid y is refused. The scroll target is both coordinates or neither.
  const Case cases[] = {
      // pointer
      {"pointer corner", {{"action", "pointer"}, {"x", 1}, {"y", 0}, {"phase", "down"}}, true},
      {"pointer fractions",
       {{"action", "pointer"}, {"x", 0.25}, {"y", 0.75}, {"phase", "move"}, {"button", 2}},
       true},
      {"pointer x past 1",
       {{"action", "pointer"}, {"x", 1.0000001}, {"y", 0}, {"phase", "down"}}, false},
      {"pointer negative y", {{"action", "pointer"}, {"x", 0}, {"y", -0.1}, {"phase", "up"}},
       false},
      {"pointer x as text", {{"action", "pointer"}, {"x", "0.5"}, {"y", 0}, {"phase", "up"}},
       false},
      {"pointer no y", {{"action", "pointer"}, {"x", 0.5}, {"phase", "up"}}, false},
      {"pointer button 3",
       {{"action", "pointer"}, {"x", 0}, {"y", 0}, {"phase", "down"}, {"button", 3}}, false},
      {"pointer button null",
       {{"action", "pointer"}, {"x", 0}, {"y", 0}, {"phase", "down"}, {"button", nullptr}},
       true},
      {"pointer button text",
       {{"action", "pointer"}, {"x", 0}, {"y", 0}, {"phase", "down"}, {"button", "0"}}, false},
      {"pointer unknown phase", {{"action", "pointer"}, {"x", 0}, {"y", 0}, {"phase", "drag"}},
       false},
      {"pointer no phase", {{"action", "pointer"}, {"x", 0}, {"y", 0}}, false},
      // scroll
      {"scroll 1200", {{"action", "scroll"}, {"delta", 1200}}, true},
      {"scroll -1200.5", {{"action", "scroll"}, {"delta", -1200.5}}, false},
      {"scroll no delta", {{"action", "scroll"}, {"deltaX", 3}}, false},
      {"scroll deltaX infinite", {{"action", "scroll"}, {"delta", 0}, {"deltaX", infinity}},
       false},
      {"scroll smooth text", {{"action", "scroll"}, {"delta", 1}, {"smooth", "yes"}}, false},
      {"scroll target", {{"action", "scroll"}, {"delta", 1}, {"x", 0.5}, {"y", 1}}, true},
      {"scroll x without y", {{"action", "scroll"}, {"delta", 1}, {"x", 0.5}}, false},
      {"scroll x null", {{"action", "scroll"}, {"delta", 1}, {"x", nullptr}, {"y", 0.5}},
       false},
      // key
      {"key F12", {{"action", "key"}, {"key", "F12"}, {"down", true}}, true},
      {"key F13", {{"action", "key"}, {"key", "F13"}, {"down", true}}, false},
      {"key f1", {{"action", "key"}, {"key", "f1"}, {"down", true}}, false},
      {"key F0", {{"action", "key"}, {"key", "F0"}, {"down", true}}, false},
      {"key KeyA", {{"action", "key"}, {"key", "KeyA"}, {"down", false}}, true},
      {"key Keya", {{"action", "key"}, {"key", "Keya"}, {"down", true}}, false},
      {"key Digit9", {{"action", "key"}, {"key", "Digit9"}, {"down", true}}, true},
      {"key Backquote", {{"action", "key"}, {"key", "Backquote"}, {"down", true}}, true},
      {"key CapsLock", {{"action", "key"}, {"key", "CapsLock"}, {"down", true}}, false},
      {"key down as text", {{"action", "key"}, {"key", "KeyA"}, {"down", "true"}}, false},
      {"key no down", {{"action", "key"}, {"key", "KeyA"}}, false},
      // chord
      {"chord ctrl c", {{"action", "chord"}, {"keys", {"ControlLeft", "KeyC"}}}, true},
      {"chord one key", {{"action", "chord"}, {"keys", {"Enter"}}}, true},
      {"chord six keys",
       {{"action", "chord"},
        {"keys", {"ControlLeft", "ShiftLeft", "AltLeft", "MetaLeft", "KeyA", "KeyB"}}},
       true},
      {"chord seven keys",
       {{"action", "chord"},
        {"keys", {"ControlLeft", "ShiftLeft", "AltLeft", "MetaLeft", "KeyA", "KeyB", "KeyC"}}},
       false},
      {"chord twice KeyA", {{"action", "chord"}, {"keys", {"KeyA", "KeyA"}}}, false},
      {"chord empty", {{"action", "chord"}, {"keys", json::array()}}, false},
      {"chord unknown name", {{"action", "chord"}, {"keys", {"ControlLeft", "Hyper"}}}, false},
      {"chord not a list", {{"action", "chord"}, {"keys", "KeyA"}}, false},
      // text
      {"text one", {{"action", "text"}, {"text", "a"}}, true},
      {"text empty", {{"action", "text"}, {"text", ""}}, false},
      {"text 512", {{"action", "text"}, {"text", std::string(512, 'x')}}, true},
      {"text 513", {{"action", "text"}, {"text", std::string(513, 'x')}}, false},
      {"text 256 emoji", {{"action", "text"}, {"text", repeated(emoji, 256)}}, true},
      {"text 256 emoji and one", {{"action", "text"}, {"text", repeated(emoji, 256) + "a"}},
       false},
      {"text line feed", {{"action", "text"}, {"text", "a\nb"}}, false},
      {"text tab", {{"action", "text"}, {"text", "a\tb"}}, false},
      {"text C1 control", {{"action", "text"}, {"text", "a\xC2\x85"}}, false},
      {"text DEL", {{"action", "text"}, {"text", "a\x7F"}}, false},
      {"text non-breaking space", {{"action", "text"}, {"text", "a\xC2\xA0"}}, true},
      {"text lone surrogate", {{"action", "text"}, {"text", "a\xED\xA0\x80"}}, false},
      {"text not text", {{"action", "text"}, {"text", 5}}, false},
      // the action itself
      {"no action", {{"key", "KeyA"}, {"down", true}}, false},
      {"unknown action", {{"action", "tap"}, {"x", 0}, {"y", 0}}, false},
      {"not an object", json::array({"pointer"}), false},
  };
  for (const Case &c : cases) {
    // Names the row in a failure message; EXPECT below lets the remaining rows run after a
    // mismatch.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(validInput(c.message), c.valid);
  }
}

TEST(ValidInput, CheckedInputKeepsOnlyTheFieldsItChecked) {
  // Three fields here, guardForeground, interaction and extra, are no part of a pointer message
  // and have to vanish. The button is left out on purpose: it comes back as 0.
  const json received = {{"type", "input"},     {"action", "pointer"}, {"x", 0.5},
                         {"y", 0.5},            {"phase", "down"},     {"guardForeground", true},
                         {"interaction", 9},    {"extra", {{"a", 1}}}};
  auto checked = checkedInput(received);
  ASSERT_TRUE(checked);
  EXPECT_EQ(*checked, (json{{"type", "input"},
                            {"action", "pointer"},
                            {"x", 0.5},
                            {"y", 0.5},
                            {"phase", "down"},
                            {"button", 0}}));
  // Sent without "type" and returned with it, so checkedInput() writes that field itself. The
  // optional deltaX, x and y stay absent instead of getting a default as the button does.
  auto scroll = checkedInput(json{{"action", "scroll"}, {"delta", -3}, {"smooth", true}});
  ASSERT_TRUE(scroll);
  EXPECT_EQ(*scroll, (json{{"type", "input"}, {"action", "scroll"}, {"delta", -3},
                           {"smooth", true}}));
}

// Brings a viewer or a host to the point where control is granted, then shows what leaves it as
// JSON: sentInput() reads the viewer's data channel, injected() the calls made to the desktop
// host. Both helpers that set up a session wipe the records at the end, so a test counts only what
// it caused itself.
class SessionInputTest : public LiveSessionTest {
 protected:
  // A viewer whose host granted control and announced its input abilities.
  Live controlledViewer(const std::string &capabilities) {
    Live live = liveViewer();
    // Control and abilities come by different ways: the grant from the server over the socket, the
    // capabilities from the peer as a channel message.
    live.socket->send(json{{"type", "control"}, {"enabled", true}});
    EXPECT_TRUE(pump([&] { return live.session->control(); }));
    live.session->receiveMessage(capabilities);
    // The platform is the sign that the capabilities were handled, so the text passed in has to
    // name one or this wait fails.
    EXPECT_TRUE(pump([&] { return live.session->peerPlatform().has_value(); }));
    clearSent(live);
    return live;
  }

  static void clearSent(const Live &live) {
    // Needs a session that already has its data channel, and a fake one, since the cast result is
    // used directly.
    std::dynamic_pointer_cast<webrtc::FakeDataChannel>(live.session->dataChannel())
        ->sentTexts.clear();
  }

  // The channel value as JSON, so maps compare by content whatever their key order.
  static json asJson(const Value &value) {
    // Walks lists and maps recursively. Int and Double stay apart here, yet nlohmann compares
    // numbers by value, so an expected 0 also matches 0.0.
    switch (value.type()) {
      case Value::Type::Bool:
        return value.asBool();
      case Value::Type::Int:
        return value.asInt();
      case Value::Type::Double:
        return value.asDouble();
      case Value::Type::String:
        return value.asString();
      case Value::Type::List: {
        json out = json::array();
        for (const auto &item : value.asList()) {
          out.push_back(asJson(item));
        }
        return out;
      }
      case Value::Type::Map: {
        json out = json::object();
        for (const auto &[key, item] : value.asMap()) {
          // JSON objects have string keys only, so the maps passed in must be keyed by strings.
          out[key.asString()] = asJson(item);
        }
        return out;
      }
      default:
        // Null and any type without a case above end up as JSON null, so a comparison cannot tell
        // them apart.
        return nullptr;
    }
  }

  // Messages of type "input" or "input.release"/"system.sas" that the viewer sent.
  static std::vector<json> sentInput(const Live &live) {
    std::vector<json> out;
    for (const auto &text : live.sentTexts()) {
      json message = json::parse(text);
      const std::string type = message.value("type", "");
      // Other channel traffic is skipped, "input.hold" included; tests that look at holds use
      // sentOfType(). The order of sending is kept, which the chord test depends on.
      if (type == "input" || type == "input.release" || type == "system.sas") {
        out.push_back(message);
      }
    }
    return out;
  }

  // A host whose code is confirmed and that gave control.
  Live controllingHost() {
    // Scripted answers are used up in order, so an earlier one for "permissions" has to go before
    // the new one can take effect.
    host.forget("permissions");
    host.answer("permissions", quvo::engine::ValueMap{{"input", true}});
    host.answer("authorize");
    host.answer("releaseInput");
    host.answer("input");
    Live live = liveHost(true);
    // setControl() waits for answers from the desktop host, so it runs in the background while
    // pump() lets them through.
    auto granting = start(live.session->setControl(true));
    EXPECT_TRUE(pump([&] { return granting->done; }));
    EXPECT_FALSE(granting->failure) << granting->failure.value_or("");
    EXPECT_TRUE(live.session->control());
    // Granting control makes host calls of its own. They are wiped so that counts start at zero;
    // the scripted answers stay.
    host.clearCalls();
    return live;
  }

  void deliver(Live &live, const json &message) {
    // receiveMessage() may leave work behind, so the wait for an empty packet queue is what gives
    // a later "nothing was injected" its meaning. It cannot be used while a host call is held
    // open, because the queue then never empties. ASSERT_TRUE leaves only this helper on failure;
    // the test itself goes on.
    live.session->receiveMessage(message.dump());
    ASSERT_TRUE(pump([&] { return live.session->pendingPackets() == 0; }));
  }

  // The "input" calls that reached the desktop host, as the host received them.
  std::vector<json> injected() const {
    std::vector<json> out;
    for (const auto &call : host.calls()) {
      if (call.method == "input") {
        out.push_back(asJson(call.arguments));
      }
    }
    return out;
  }

  static json keyValue(const char *key, bool down) {
    // The exact call expected for one press or release; the comparisons are for equality, so an
    // added field would fail them.
    return json{{"type", "input"}, {"action", "key"}, {"key", key}, {"down", down}};
  }
};

// ---------------------------------------------------------------------------------------
// Viewer

TEST_F(SessionInputTest, NothingIsSentWithoutControl) {
  Live live = liveViewer();
  // Text is offered by the host, so the missing control is the only reason left for the refusals
  // below.
  live.session->receiveMessage(R"({"type":"input.capabilities","platform":"linux","text":true})");
  ASSERT_TRUE(pump([&] { return live.session->peerPlatform().has_value(); }));
  clearSent(live);
  EXPECT_FALSE(live.session->canSendInput());
  EXPECT_FALSE(live.session->canSendText());
  EXPECT_FALSE(live.session->sendText("hello"));
  // Gives no result to check, so the proof is that nothing shows up on the channel.
  live.session->sendKeyChord({"ControlLeft", "KeyC"});
  EXPECT_TRUE(sentInput(live).empty());
}

TEST_F(SessionInputTest, ChordsGoOutAsOneMessageOrAsPressesAndReleases) {
  {
    SCOPED_TRACE("host without chords");
    // Without "keyChords" the chord is spelled out: three presses in the given order, then the
    // releases reversed, six messages for three keys. The modifiers thus stay down around KeyT.
    Live live = controlledViewer(R"({"type":"input.capabilities","platform":"linux"})");
    EXPECT_TRUE(live.session->canSendInput());
    live.session->sendKeyChord({"ControlLeft", "ShiftLeft", "KeyT"});
    const std::vector<std::pair<std::string, bool>> expected = {
        {"ControlLeft", true}, {"ShiftLeft", true}, {"KeyT", true},
        {"KeyT", false},       {"ShiftLeft", false}, {"ControlLeft", false}};
    auto sent = sentInput(live);
    ASSERT_EQ(sent.size(), expected.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(sent[i], (json{{"type", "input"},
                               {"action", "key"},
                               {"key", expected[i].first},
                               {"down", expected[i].second}}));
    }
    clearSent(live);
    // A repeated key, an empty chord and an unknown name are each refused as a whole. In the last
    // one ControlLeft is valid, yet its press must not go out either, or it would stay down on the
    // host.
    live.session->sendKeyChord({"KeyA", "KeyA"});
    live.session->sendKeyChord({});
    live.session->sendKeyChord({"ControlLeft", "Hyper"});
    EXPECT_TRUE(sentInput(live).empty());
  }
  {
    SCOPED_TRACE("host with chords");
    Live live =
        controlledViewer(R"({"type":"input.capabilities","platform":"linux","keyChords":true})");
    // The same call now leaves as a single message, and the pressing and releasing is up to the
    // host.
    live.session->sendKeyChord({"ControlLeft", "KeyV"});
    auto sent = sentInput(live);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (json{{"type", "input"},
                             {"action", "chord"},
                             {"keys", {"ControlLeft", "KeyV"}}}));
  }
}

TEST_F(SessionInputTest, TextLeavesOnlyWhenTheHostTakesIt) {
  struct Case {
    const char *name;
    const char *capabilities;
    std::string text;
    bool sent;
  };
  // When "text" is not stated the platform decides: linux takes it, android does not. A stated
  // false wins over linux. The last two rows fail on the text itself, 513 being one unit past the
  // limit.
  const Case cases[] = {
      {"linux, unstated", R"({"type":"input.capabilities","platform":"linux"})", "Grüße", true},
      {"android, unstated", R"({"type":"input.capabilities","platform":"android"})", "hi", false},
      {"text refused", R"({"type":"input.capabilities","platform":"linux","text":false})", "hi",
       false},
      {"line feed", R"({"type":"input.capabilities","platform":"linux"})", "a\nb", false},
      {"513 units", R"({"type":"input.capabilities","platform":"linux"})", std::string(513, 'a'),
       false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A new viewer for each row, so neither abilities nor sent messages carry over from the row
    // before.
    Live live = controlledViewer(c.capabilities);
    EXPECT_EQ(live.session->sendText(c.text), c.sent);
    auto sent = sentInput(live);
    if (c.sent) {
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0], (json{{"type", "input"}, {"action", "text"}, {"text", c.text}}));
    } else {
      EXPECT_TRUE(sent.empty());
    }
  }
}

TEST_F(SessionInputTest, SecureAttentionOnlyToAWindowsHostThatOffersIt) {
  {
    // The ability is offered here, so what stops the message is the platform alone.
    Live live = controlledViewer(
        R"({"type":"input.capabilities","platform":"linux","secureAttention":true})");
    live.session->sendSecureAttention();
    EXPECT_TRUE(sentInput(live).empty());
  }
  {
    Live live = controlledViewer(
        R"({"type":"input.capabilities","platform":"windows","secureAttention":true})");
    live.session->sendSecureAttention();
    auto sent = sentInput(live);
    // The release goes first, so nothing the viewer holds is still down when the second message is
    // handled.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], (json{{"type", "input.release"}}));
    EXPECT_EQ(sent[1], (json{{"type", "system.sas"}}));
  }
}

TEST_F(SessionInputTest, NoModifierHoldsWithoutAHostThatOffersThem) {
  // The flag alone is not enough: unlike the windows host in the latch test further down, this one
  // names linux and gives no "actionEpoch". The toggle must then leave neither local state nor a
  // message behind.
  Live live = controlledViewer(
      R"({"type":"input.capabilities","platform":"linux","hostModifierHold":true})");
  EXPECT_FALSE(live.session->canHoldHostModifiers());
  live.session->toggleHostModifier("ShiftLeft");
  EXPECT_FALSE(live.session->isHostModifierHeld("ShiftLeft"));
  EXPECT_FALSE(live.session->hasHostModifierHolds());
  EXPECT_TRUE(live.sentOfType("input.hold").empty());
}

TEST_F(SessionInputTest, ScrollIsShapedForWhatTheHostTakes) {
  // Carries all the optional fields, so each block shows what the session strips or changes for
  // that host.
  const json scroll = {{"type", "input"}, {"action", "scroll"}, {"delta", 120},
                       {"deltaX", -40},   {"smooth", false},   {"x", 0.5}, {"y", 0.5}};
  {
    Live live = controlledViewer(R"({"type":"input.capabilities","platform":"linux"})");
    live.session->send(scroll);
    auto sent = sentInput(live);
    ASSERT_EQ(sent.size(), 1u);
    // A host that announced neither ability gets the plain delta: deltaX, x, y and even smooth are
    // gone.
    EXPECT_EQ(sent[0], (json{{"type", "input"}, {"action", "scroll"}, {"delta", 120}}));
  }
  {
    Live live = controlledViewer(
        R"({"type":"input.capabilities","platform":"linux","horizontalScroll":true,"scrollTarget":true})");
    live.session->send(scroll);
    auto sent = sentInput(live);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["deltaX"], -40);
    // The message said false; the session sets the value itself for this host.
    EXPECT_EQ(sent[0]["smooth"], true);
    EXPECT_EQ(sent[0]["x"], 0.5);
  }
}

TEST_F(SessionInputTest, ALatchWithoutAnswerFromTheHostIsDropped) {
  Live live = controlledViewer(
      R"({"type":"input.capabilities","platform":"windows","hostModifierHold":true,"actionEpoch":3})");
  ASSERT_TRUE(live.session->canHoldHostModifiers());
  live.session->toggleHostModifier("ControlRight");  // only the left-hand modifiers latch
  EXPECT_FALSE(live.session->hasHostModifierHolds());
  live.session->toggleHostModifier("ShiftLeft");
  EXPECT_TRUE(live.session->isHostModifierHeld("ShiftLeft"));
  auto holds = live.sentOfType("input.hold");
  // One message although two keys were toggled: the refused ControlRight sent nothing. The epoch
  // repeats the "actionEpoch" of the capabilities, and the ticket starts at 1.
  ASSERT_EQ(holds.size(), 1u);
  EXPECT_EQ(holds[0], (json{{"type", "input.hold"}, {"epoch", 3}, {"ticket", 1},
                            {"keys", {"ShiftLeft"}}}));

  // Input goes out bound to the hold.
  live.session->send(json{{"type", "input"}, {"action", "key"}, {"key", "KeyA"}, {"down", true}});
  auto sent = sentInput(live);
  ASSERT_FALSE(sent.empty());
  // Both numbers match the hold sent above, which ties the key press to that very latch.
  EXPECT_EQ(sent.back()["holdTicket"], 1);
  EXPECT_EQ(sent.back()["holdEpoch"], 3);

  // The host keeps it alive once; then no answer comes for 3750 ms.
  advance(Millis(750));
  live.session->receiveMessage(
      R"({"type":"input.hold.result","epoch":3,"ticket":1,"held":true})");
  ASSERT_TRUE(pump([&] { return live.session->pendingPackets() == 0; }));
  EXPECT_TRUE(live.session->hasHostModifierHolds());
  // Fake time stood at 750 ms when the answer came, so the silence lasts until 4500 ms and the
  // latch is gone by then.
  advance(Millis(3750));
  EXPECT_FALSE(live.session->hasHostModifierHolds());
  holds = live.sentOfType("input.hold");
  // The latch, at least one keep-alive and the closing message. The lower bound leaves open how
  // many keep-alives fall into the silence.
  ASSERT_GE(holds.size(), 3u);
  EXPECT_FALSE(holds[1].contains("keys"));  // the keep-alive
  // An empty list lets go of the keys, whereas a message without "keys" only prolongs the hold. It
  // has to go out under a newer ticket than the hold it ends.
  EXPECT_EQ(holds.back()["keys"], json::array());
  EXPECT_GT(holds.back()["ticket"].get<int>(), 1);

  // A reset asked by the host reaches the screen through the counter.
  live.session->receiveMessage(
      R"({"type":"input.hold.result","epoch":3,"ticket":9,"held":false,"resetInput":true})");
  ASSERT_TRUE(pump([&] { return live.session->pendingPackets() == 0; }));
  // The count covers the whole test, so 1 also says that dropping the latch earlier did not raise
  // it.
  EXPECT_EQ(live.session->inputResetCount(), 1);
}

// ---------------------------------------------------------------------------------------
// Host

TEST_F(SessionInputTest, HostHandsOnOnlyTheCheckedFields) {
  Live live = controllingHost();
  deliver(live, json{{"type", "input"},
                     {"action", "pointer"},
                     {"x", 0.25},
                     {"y", 0.75},
                     {"phase", "down"},
                     {"guardForeground", true},
                     {"interaction", 4},
                     {"nested", {{"deep", {1, 2}}}}});
  auto calls = injected();
  // Exactly one call, and it equals the checked copy and not the received message: the extra
  // fields are gone, the nested one too, and button 0 was filled in.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (json{{"type", "input"},
                            {"action", "pointer"},
                            {"x", 0.25},
                            {"y", 0.75},
                            {"phase", "down"},
                            {"button", 0}}));
}

TEST_F(SessionInputTest, HostDropsWhatFailsACheck) {
  // Control is granted, so a message that goes missing below was stopped by the check of its
  // content.
  Live live = controllingHost();
  struct Case {
    const char *name;
    json message;
  };
  // The last row is a valid press of KeyA apart from its hold fields. The same press without them
  // reaches the desktop in other tests here, so those fields are what gets it dropped.
  const Case cases[] = {
      {"button 3",
       {{"type", "input"}, {"action", "pointer"}, {"x", 0}, {"y", 0}, {"phase", "down"},
        {"button", 3}}},
      {"unknown key", {{"type", "input"}, {"action", "key"}, {"key", "Hyper"}, {"down", true}}},
      {"text with a tab", {{"type", "input"}, {"action", "text"}, {"text", "a\tb"}}},
      {"hold ticket",
       {{"type", "input"}, {"action", "key"}, {"key", "KeyA"}, {"down", true},
        {"holdTicket", 1}, {"holdEpoch", 1}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    deliver(live, c.message);
    // Calls are not wiped between rows, so a row that let something through makes the later rows
    // fail as well; the first failing trace is the one to read.
    EXPECT_TRUE(injected().empty());
  }
  // "input.hold" asks for nothing on this host.
  deliver(live, json{{"type", "input.hold"}, {"epoch", 1}, {"ticket", 1}, {"keys", {"ShiftLeft"}}});
  EXPECT_EQ(host.count("input"), 0u);
  EXPECT_TRUE(live.sentOfType("input.hold.result").empty());
  // Bad messages from the viewer are dropped without becoming an error of the host's session.
  EXPECT_FALSE(live.session->error());
}

TEST_F(SessionInputTest, HostRefusesInputWithoutControl) {
  // The desktop would accept the input, so a count of zero shows that the session itself held it
  // back.
  host.answer("input");
  Live live = liveHost(true);
  deliver(live, json{{"type", "input"}, {"action", "key"}, {"key", "KeyA"}, {"down", true}});
  // A release is refused as well: without control there is nothing of the viewer's to let go.
  deliver(live, json{{"type", "input.release"}});
  EXPECT_EQ(host.count("input"), 0u);
  EXPECT_EQ(host.count("releaseInput"), 0u);
}

TEST_F(SessionInputTest, HostRefusalsAreQuietOtherFailuresBecomeTheError) {
  Live live = controllingHost();
  const json key = {{"type", "input"}, {"action", "key"}, {"key", "KeyA"}, {"down", true}};
  // Removes the success scripted by controllingHost(), which would otherwise answer first.
  host.forget("input");
  host.fail("input", "INPUT_REJECTED", "Invalid or unsupported input.");
  deliver(live, key);
  // The call did reach the desktop, so the refusal came from there and not from the session's own
  // check.
  EXPECT_EQ(host.count("input"), 1u);
  EXPECT_FALSE(live.session->error());
  host.forget("input");
  host.fail("input", "WEIRD", "Something broke.");
  deliver(live, key);
  // Counts run on through the test: one call from the first key and one from this. The error code
  // makes the difference, INPUT_REJECTED stays quiet and an unfamiliar code sets the error.
  EXPECT_EQ(host.count("input"), 2u);
  EXPECT_TRUE(live.session->error());
}

TEST_F(SessionInputTest, HostPressesAChordInOrderAndReleasesInReverse) {
  Live live = controllingHost();
  deliver(live, json{{"type", "input"}, {"action", "chord"}, {"keys", {"ControlLeft", "KeyC"}}});
  const std::vector<json> expected = {keyValue("ControlLeft", true), keyValue("KeyC", true),
                                       keyValue("KeyC", false), keyValue("ControlLeft", false)};
  EXPECT_EQ(injected(), expected);
  // Each key was released singly, so the release of everything is not needed after a chord that
  // went through.
  EXPECT_EQ(host.count("releaseInput"), 0u);
}

TEST_F(SessionInputTest, ARevokeCutsAChordShortAndReleasesEverything) {
  Live live = controllingHost();
  host.forget("input");
  // Leaves the first press unanswered, which stops the chord in the middle where the revoke can
  // overtake it.
  host.hold("input");
  // Not sent through deliver(), which would wait for a queue that cannot empty while the press is
  // held.
  live.session->receiveMessage(
      json{{"type", "input"}, {"action", "chord"}, {"keys", {"ControlLeft", "AltLeft", "KeyT"}}}
          .dump());
  ASSERT_TRUE(pump([&] { return host.waiting("input") == 1u; }));
  auto revoking = start(live.session->setControl(false));
  // The revoke finishes while the press is still unanswered, so it does not wait for the chord.
  ASSERT_TRUE(pump([&] { return revoking->done; }));
  EXPECT_FALSE(live.session->control());
  // Only now does the chord go on, and it finds control gone: AltLeft and KeyT must not follow.
  ASSERT_TRUE(host.complete("input", MethodResult::success()));
  ASSERT_TRUE(pump([&] { return live.session->pendingPackets() == 0; }));
  // One press reached the desktop; nothing more was pressed and everything was let go.
  EXPECT_EQ(injected(), std::vector<json>{keyValue("ControlLeft", true)});
  // A lower bound, because the revoke and the chord that was cut short may both ask for the
  // release.
  EXPECT_GE(host.count("releaseInput"), 1u);
}

TEST_F(SessionInputTest, AChordRefusedByTheHostReleasesEverything) {
  Live live = controllingHost();
  host.forget("input");
  // Used in order: ShiftLeft gets the success, KeyA the failure on the next line. ShiftLeft is
  // therefore down when the chord breaks off.
  host.answer("input");
  host.fail("input", "DEVICE_LOCKED", "Locked.");
  deliver(live, json{{"type", "input"}, {"action", "chord"}, {"keys", {"ShiftLeft", "KeyA"}}});
  // Two presses and no single releases; the one "releaseInput" call is what lets ShiftLeft go.
  EXPECT_EQ(injected().size(), 2u);
  EXPECT_EQ(host.count("releaseInput"), 1u);
  EXPECT_FALSE(live.session->error());
}

TEST_F(SessionInputTest, HeldInputIsReleasedOnRequestAndWhenTheConnectionDrops) {
  Live live = controllingHost();
  deliver(live, json{{"type", "input.release"}});
  EXPECT_EQ(host.count("releaseInput"), 1u);
  live.peer->raiseState(webrtc::PeerConnectionState::Disconnected);
  // The second call in total, after the one the viewer asked for.
  ASSERT_TRUE(pump([&] { return host.count("releaseInput") == 2u; }));
  // A dropped connection lets go of the keys but does not take control back.
  EXPECT_TRUE(live.session->control());
}

TEST_F(SessionInputTest, InputRightAfterAReconnectionIsHeldBack) {
  Live live = controllingHost();
  live.peer->raiseState(webrtc::PeerConnectionState::Disconnected);
  // The drop has to be taken in first, so that the Connected below counts as a reconnection.
  ASSERT_TRUE(pump([&] { return !live.session->connected(); }));
  live.peer->raiseState(webrtc::PeerConnectionState::Connected);
  ASSERT_TRUE(pump([&] { return live.session->ready(); }));
  ASSERT_GT(live.session->inputPauseUntil(), 0);
  const json key = {{"type", "input"}, {"action", "key"}, {"key", "KeyA"}, {"down", true}};
  // Fake time has not moved since the reconnection, so this falls within the pause however slowly
  // the test runs.
  deliver(live, key);
  EXPECT_EQ(host.count("input"), 0u);
  advance(RemoteSession::kReconnectInputPause);
  deliver(live, key);
  // One call for two deliveries: the key sent during the pause was dropped, not kept for later.
  // Moving on by exactly the pause is enough to end it.
  EXPECT_EQ(host.count("input"), 1u);
}

}  // namespace
}  // namespace quvo::app::testing
