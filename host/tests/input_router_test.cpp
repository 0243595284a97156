// Validation and routing of remote input actions against a recording back end.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "host/host_input.hpp"
#include "host/input_router.hpp"

namespace quvo::host {
namespace {

using engine::Value;
using Map = Value::Map;
using Calls = std::vector<std::string>;

// Records every back-end call in order; answers true unless told to refuse a kind.
class RecordingInput : public HostInput {
 public:
  // The call is logged before the answer is given, so a refused move still shows up in the log.
  // The default stream format drops trailing zeros: 1.0 is logged as "1" and 0.25 as "0.25", which
  // is the form the expected strings use.
  bool PointerMove(double x, double y) override {
    std::ostringstream s;
    s << "move " << x << " " << y;
    calls.push_back(s.str());
    return !refuseMoves;
  }
  bool PointerButton(int button, bool down) override {
    calls.push_back("button " + std::to_string(button) + (down ? " down" : " up"));
    return !refuseButtons;
  }
  // The horizontal amount comes first in the log. An action with delta 10 and deltaX -30 therefore
  // reads "scroll -30 10", the reverse of the order in which the action names them.
  bool Scroll(double dx, double dy, bool smooth) override {
    std::ostringstream s;
    s << "scroll " << dx << " " << dy << (smooth ? " smooth" : "");
    calls.push_back(s.str());
    return true;
  }
  void ResetScroll() override { calls.push_back("reset"); }
  bool Key(int code, bool down) override {
    calls.push_back("key " + std::to_string(code) + (down ? " down" : " up"));
    return !refuseKeys;
  }
  // Only the number of code points is kept, not their values. A string of 256 four-byte characters
  // is logged as "text 256", although it holds 1024 bytes.
  bool Text(const std::vector<std::uint32_t> &codePoints) override {
    calls.push_back("text " + std::to_string(codePoints.size()));
    return true;
  }
  void Flush() override { calls.push_back("flush"); }

  // The log grows for the life of the object, so tests that send several actions clear it before
  // the part they want to compare.
  Calls calls;
  // The three flags change only the returned value. The call is logged either way, which lets a
  // test tell "sent but refused" from "not sent at all".
  bool refuseMoves = false;
  bool refuseButtons = false;
  bool refuseKeys = false;
};

// The count is in pieces, not bytes: text(257, piece) with a four-byte piece gives 1028 bytes but
// 257 characters.
std::string text(std::size_t n, const std::string &piece = "a") {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// NaN compares false with every number, so a range check written as "below 0 or above 1" would let
// it pass. The cases using it make sure the router rejects it explicitly or tests for being inside
// the range.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The expected logs show where an action stops. Refused actions other than scroll still begin with
// a scroll reset, while a refused scroll leaves just the flush, so a bad scroll does not disturb
// the wheel remainder. The text limit counts a character beyond U+FFFF as two units: 256 of them
// make 512 and pass, 257 make 514 and fail.
TEST(InputRouter, ValidatesEveryActionFieldByField) {
  struct Case {
    const char *name;
    // This is a Value rather than a Map because the first case passes plain text. Number handling
    // is part of what is tested: button 1.9 is cut to 1 and -0.5 to 0, while 1e300 has to be
    // refused before any conversion to int, since that conversion would be undefined. For "down",
    // anything present other than boolean true counts as a release.
    Value args;
    bool accepted;
    // The complete log, so an extra, missing or reordered call fails the case just as a wrong
    // value does.
    Calls calls;
  } cases[] = {
      // action
      {"not a map", Value("pointer"), false, {"reset", "flush"}},
      {"no action", Map{}, false, {"reset", "flush"}},
      {"unknown action", Map{{"action", "drag"}}, false, {"reset", "flush"}},
      {"action not text", Map{{"action", 1}}, false, {"reset", "flush"}},
      // key
      {"key press", Map{{"action", "key"}, {"key", "KeyA"}, {"down", true}}, true,
       {"reset", "key 30 down", "flush"}},
      {"key release", Map{{"action", "key"}, {"key", "Enter"}, {"down", false}}, true,
       {"reset", "key 28 up", "flush"}},
      {"key down as text releases", Map{{"action", "key"}, {"key", "KeyA"}, {"down", "true"}},
       true, {"reset", "key 30 up", "flush"}},
      {"key down as number releases", Map{{"action", "key"}, {"key", "KeyA"}, {"down", 1}}, true,
       {"reset", "key 30 up", "flush"}},
      {"key without down", Map{{"action", "key"}, {"key", "KeyA"}}, false, {"reset", "flush"}},
      {"key other case", Map{{"action", "key"}, {"key", "keya"}, {"down", true}}, false,
       {"reset", "flush"}},
      {"key outside table", Map{{"action", "key"}, {"key", "Numpad1"}, {"down", true}}, false,
       {"reset", "flush"}},
      {"key empty", Map{{"action", "key"}, {"key", ""}, {"down", true}}, false, {"reset", "flush"}},
      // text
      {"text", Map{{"action", "text"}, {"text", "Hi"}}, true, {"reset", "text 2", "flush"}},
      {"text empty", Map{{"action", "text"}, {"text", ""}}, false, {"reset", "flush"}},
      {"text missing", Map{{"action", "text"}}, false, {"reset", "flush"}},
      {"text 512", Map{{"action", "text"}, {"text", text(512)}}, true,
       {"reset", "text 512", "flush"}},
      {"text 513", Map{{"action", "text"}, {"text", text(513)}}, false, {"reset", "flush"}},
      {"text 256 astral", Map{{"action", "text"}, {"text", text(256, "\xF0\x9F\x98\x80")}}, true,
       {"reset", "text 256", "flush"}},
      {"text 257 astral", Map{{"action", "text"}, {"text", text(257, "\xF0\x9F\x98\x80")}}, false,
       {"reset", "flush"}},
      {"text tab", Map{{"action", "text"}, {"text", "a\tb"}}, false, {"reset", "flush"}},
      {"text line feed", Map{{"action", "text"}, {"text", "a\n"}}, false, {"reset", "flush"}},
      {"text U+007F", Map{{"action", "text"}, {"text", "\x7F"}}, false, {"reset", "flush"}},
      {"text U+0085", Map{{"action", "text"}, {"text", "\xC2\x85"}}, false, {"reset", "flush"}},
      {"text U+00A0", Map{{"action", "text"}, {"text", "\xC2\xA0"}}, true,
       {"reset", "text 1", "flush"}},
      {"text overlong slash", Map{{"action", "text"}, {"text", "\xC0\xAF"}}, false,
       {"reset", "flush"}},
      {"text surrogate", Map{{"action", "text"}, {"text", "\xED\xA0\x80"}}, false,
       {"reset", "flush"}},
      // pointer
      {"move", Map{{"action", "pointer"}, {"phase", "move"}, {"x", 1}, {"y", 0}}, true,
       {"reset", "move 1 0", "flush"}},
      {"move doubles", Map{{"action", "pointer"}, {"phase", "move"}, {"x", 0.25}, {"y", 0.75}},
       true, {"reset", "move 0.25 0.75", "flush"}},
      {"x above 1", Map{{"action", "pointer"}, {"phase", "move"}, {"x", 1.0000001}, {"y", 0}},
       false, {"reset", "flush"}},
      {"y below 0", Map{{"action", "pointer"}, {"phase", "move"}, {"x", 0}, {"y", -0.0001}}, false,
       {"reset", "flush"}},
      {"x NaN", Map{{"action", "pointer"}, {"phase", "move"}, {"x", kNaN}, {"y", 0}}, false,
       {"reset", "flush"}},
      {"y infinite", Map{{"action", "pointer"}, {"phase", "move"}, {"x", 0}, {"y", kInf}}, false,
       {"reset", "flush"}},
      {"x missing", Map{{"action", "pointer"}, {"phase", "move"}, {"y", 0}}, false,
       {"reset", "flush"}},
      {"x as text", Map{{"action", "pointer"}, {"phase", "move"}, {"x", "0.5"}, {"y", 0}}, false,
       {"reset", "flush"}},
      {"down right 1.9",
       Map{{"action", "pointer"}, {"phase", "down"}, {"x", 0}, {"y", 0}, {"button", 1.9}}, true,
       {"reset", "move 0 0", "button 1 down", "flush"}},
      {"down -0.5 is left",
       Map{{"action", "pointer"}, {"phase", "down"}, {"x", 0}, {"y", 0}, {"button", -0.5}}, true,
       {"reset", "move 0 0", "button 0 down", "flush"}},
      {"up middle", Map{{"action", "pointer"}, {"phase", "up"}, {"x", 0}, {"y", 0}, {"button", 2}},
       true, {"reset", "move 0 0", "button 2 up", "flush"}},
      {"button 3", Map{{"action", "pointer"}, {"phase", "down"}, {"x", 0}, {"y", 0}, {"button", 3}},
       false, {"reset", "flush"}},
      {"button huge",
       Map{{"action", "pointer"}, {"phase", "down"}, {"x", 0}, {"y", 0}, {"button", 1e300}}, false,
       {"reset", "flush"}},
      // A button that is no number is refused before anything is sent, so nothing is flushed.
      {"button as text",
       Map{{"action", "pointer"}, {"phase", "down"}, {"x", 0}, {"y", 0}, {"button", "1"}}, false,
       {"reset"}},
      {"button null",
       Map{{"action", "pointer"}, {"phase", "down"}, {"x", 0}, {"y", 0}, {"button", nullptr}},
       false, {"reset"}},
      {"phase drag", Map{{"action", "pointer"}, {"phase", "drag"}, {"x", 0}, {"y", 0}}, false,
       {"reset", "flush"}},
      {"phase missing", Map{{"action", "pointer"}, {"x", 0}, {"y", 0}}, false, {"reset", "flush"}},
      // scroll
      {"scroll", Map{{"action", "scroll"}, {"delta", 120}}, true, {"scroll 0 120", "flush"}},
      {"scroll -1200", Map{{"action", "scroll"}, {"delta", -1200}}, true,
       {"scroll 0 -1200", "flush"}},
      {"scroll 1200.5", Map{{"action", "scroll"}, {"delta", 1200.5}}, false, {"flush"}},
      {"scroll deltaX 1201", Map{{"action", "scroll"}, {"delta", 0}, {"deltaX", 1201}}, false,
       {"flush"}},
      {"scroll both", Map{{"action", "scroll"}, {"delta", 10}, {"deltaX", -30}, {"smooth", true}},
       true, {"scroll -30 10 smooth", "flush"}},
      {"scroll deltaX alone", Map{{"action", "scroll"}, {"deltaX", 40}}, false, {"flush"}},
      {"scroll deltaX text", Map{{"action", "scroll"}, {"delta", 1}, {"deltaX", "4"}}, false,
       {"flush"}},
      {"scroll delta NaN", Map{{"action", "scroll"}, {"delta", kNaN}}, false, {"flush"}},
      {"scroll smooth 1", Map{{"action", "scroll"}, {"delta", 1}, {"smooth", 1}}, false, {"flush"}},
      {"scroll x without y", Map{{"action", "scroll"}, {"delta", 1}, {"x", 0.5}}, false, {"flush"}},
      {"scroll y out of range", Map{{"action", "scroll"}, {"delta", 1}, {"x", 0.5}, {"y", 2}},
       false, {"flush"}},
      {"scroll at a spot", Map{{"action", "scroll"}, {"delta", 1}, {"x", 0.5}, {"y", 0.5}}, true,
       {"move 0.5 0.5", "reset", "scroll 0 1", "flush"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    RecordingInput backend;
    // A new router and back end per case keep held keys, the remembered scroll spot and the wheel
    // state from leaking into the next row. The fixed clock makes the result independent of real
    // time.
    InputRouter router([] { return std::int64_t{1'000'000}; });
    EXPECT_EQ(router.ApplyInput(&backend, c.args), c.accepted);
    EXPECT_EQ(backend.calls, c.calls);
  }
}

TEST(InputRouter, NoBackEndRefusesEverything) {
  InputRouter router;
  // The action is well formed and would be accepted with a back end, so the refusal can come only
  // from the null pointer.
  EXPECT_FALSE(router.ApplyInput(nullptr, Map{{"action", "pointer"}, {"phase", "move"},
                                              {"x", 0}, {"y", 0}}));
}

// Keys and buttons are pressed in descending order on purpose, KeyS (31) before KeyA (30) and
// button 2 before 0. A router that released in press order would fail the comparison below.
TEST(InputRouter, HeldKeysAndButtonsAreReleasedInAscendingOrder) {
  RecordingInput backend;
  InputRouter router;
  backend.refuseKeys = true;  // a press the back end could not deliver is still held
  // The result is false because the back end refused, yet code 31 must still be in the held set
  // afterwards. If it were left out, a press that did reach the desktop could stay stuck with no
  // release to follow.
  EXPECT_FALSE(router.ApplyInput(&backend, Map{{"action", "key"}, {"key", "KeyS"}, {"down", true}}));
  backend.refuseKeys = false;
  EXPECT_TRUE(router.ApplyInput(&backend, Map{{"action", "key"}, {"key", "KeyA"}, {"down", true}}));
  EXPECT_TRUE(router.ApplyInput(&backend, Map{{"action", "key"}, {"key", "KeyQ"}, {"down", true}}));
  // KeyQ is pressed and released again, so it must be missing both from the held set and from the
  // release log.
  EXPECT_TRUE(
      router.ApplyInput(&backend, Map{{"action", "key"}, {"key", "KeyQ"}, {"down", false}}));
  for (int button : {2, 0}) {
    EXPECT_TRUE(router.ApplyInput(&backend, Map{{"action", "pointer"}, {"phase", "down"},
                                                {"x", 0}, {"y", 0}, {"button", button}}));
  }
  EXPECT_EQ(router.heldKeys(), (std::set<int>{30, 31}));
  EXPECT_EQ(router.heldButtons(), (std::set<int>{0, 2}));
  // Read before the release, because the test compares the difference: one ReleaseAll raises the
  // counter by exactly one, although it lets go of two keys and two buttons.
  auto generation = router.generation();
  backend.calls.clear();
  router.ReleaseAll(&backend);
  // Keys go up before buttons, all within one reset and one flush. No pointer move is sent, so the
  // buttons are released wherever the pointer stands.
  EXPECT_EQ(backend.calls,
            (Calls{"reset", "key 30 up", "key 31 up", "button 0 up", "button 2 up", "flush"}));
  EXPECT_TRUE(router.heldKeys().empty());
  EXPECT_TRUE(router.heldButtons().empty());
  EXPECT_EQ(router.generation(), generation + 1);

  // Nothing held: only the scroll reset and the flush.
  backend.calls.clear();
  router.ReleaseAll(&backend);
  EXPECT_EQ(backend.calls, (Calls{"reset", "flush"}));

  // Without a back end the sets are emptied all the same.
  EXPECT_TRUE(router.ApplyInput(&backend, Map{{"action", "key"}, {"key", "KeyA"}, {"down", true}}));
  // No key-up can be sent here, so the router drops its record of KeyA without telling anyone.
  // This keeps a later back end from receiving a release for a key it did not see pressed.
  router.ReleaseAll(nullptr);
  EXPECT_TRUE(router.heldKeys().empty());
}

TEST(InputRouter, PointerButtonRefusedStillCountsAsHeld) {
  RecordingInput backend;
  backend.refuseButtons = true;
  InputRouter router;
  // The move is accepted and the button is then refused, so the action fails after part of it was
  // sent. Button 1 has to stay on record so that a later release covers it.
  EXPECT_FALSE(router.ApplyInput(&backend, Map{{"action", "pointer"}, {"phase", "down"},
                                               {"x", 0}, {"y", 0}, {"button", 1}}));
  EXPECT_EQ(router.heldButtons(), (std::set<int>{1}));
  // A pointer move the back end refuses ends the action before the button.
  backend.refuseMoves = true;
  backend.calls.clear();
  // The move comes first and its refusal ends the action, so the button-up is not attempted and
  // button 1 remains held. The flush still runs, as it does for other failures after the reset.
  EXPECT_FALSE(router.ApplyInput(&backend, Map{{"action", "pointer"}, {"phase", "up"},
                                               {"x", 0}, {"y", 0}, {"button", 1}}));
  EXPECT_EQ(backend.calls, (Calls{"reset", "move 0 0", "flush"}));
  EXPECT_EQ(router.heldButtons(), (std::set<int>{1}));
}

// One router runs through all the steps, so each expected log depends on the steps before it and
// their order matters. A position triggers a move and a scroll reset only when it is new or has
// expired.
TEST(InputRouter, ScrollsAtOneSpotMoveThePointerOnceWithin300ms) {
  std::int64_t now = 5'000'000;
  RecordingInput backend;
  // The clock is captured by reference, so raising "now" between steps is what the router sees as
  // time passing. The unit is microseconds: 300'000 stands for 300 ms.
  InputRouter router([&] { return now; });
  Map at{{"action", "scroll"}, {"delta", 30}, {"smooth", true}, {"x", 0.5}, {"y", 0.5}};
  struct Step {
    const char *name;
    // Time since the previous step, not since the start. The third step comes 200 + 300 = 500 ms
    // after the pointer was placed and still expects no move, so the window runs from the latest
    // scroll at the spot and not from the placement.
    std::int64_t advanceUs;
    Value args;
    Calls calls;
  } steps[] = {
      {"first places the pointer", 0, at, {"move 0.5 0.5", "reset", "scroll 0 30 smooth", "flush"}},
      {"200 ms later keeps it", 200'000, at, {"scroll 0 30 smooth", "flush"}},
      {"exactly 300 ms keeps it", 300'000, at, {"scroll 0 30 smooth", "flush"}},
      {"350 ms later places again", 350'000, at,
       {"move 0.5 0.5", "reset", "scroll 0 30 smooth", "flush"}},
      {"another spot places again", 10,
       Map{{"action", "scroll"}, {"delta", 30}, {"x", 0.25}, {"y", 0.5}},
       {"move 0.25 0.5", "reset", "scroll 0 30", "flush"}},
      {"no position forgets the spot", 10, Map{{"action", "scroll"}, {"delta", 30}},
       {"reset", "scroll 0 30", "flush"}},
      {"no position again keeps the remainder", 10, Map{{"action", "scroll"}, {"delta", 30}},
       {"scroll 0 30", "flush"}},
      {"back to the spot places again", 10,
       Map{{"action", "scroll"}, {"delta", 30}, {"x", 0.25}, {"y", 0.5}},
       {"move 0.25 0.5", "reset", "scroll 0 30", "flush"}},
      {"any other action resets", 10, Map{{"action", "text"}, {"text", "a"}},
       {"reset", "text 1", "flush"}},
      {"so the same spot places again", 10,
       Map{{"action", "scroll"}, {"delta", 30}, {"x", 0.25}, {"y", 0.5}},
       {"move 0.25 0.5", "reset", "scroll 0 30", "flush"}},
  };
  // The later steps are 10 microseconds apart, far inside the window. A repeated move there shows
  // that the spot was forgotten, through another position, a scroll without one or a different
  // action, and not that time ran out.
  for (const auto &s : steps) {
    SCOPED_TRACE(s.name);
    // The clock has to move before the action is applied, because the router reads it while
    // handling the action.
    now += s.advanceUs;
    backend.calls.clear();
    EXPECT_TRUE(router.ApplyInput(&backend, s.args));
    EXPECT_EQ(backend.calls, s.calls);
  }
  // The last step placed the pointer, so a zero here shows that the release also clears the
  // remembered move time. The next scroll at that spot then places the pointer anew.
  router.ReleaseAll(&backend);
  EXPECT_EQ(router.lastMoveTime(), 0);
}

}  // namespace
}  // namespace quvo::host
