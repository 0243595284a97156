// Pure input logic of the desktop host: strict remote text, wheel steps, key names.

#include <gtest/gtest.h>

#include <string>

#include "host/discrete_wheel.hpp"
#include "host/evdev_keys.hpp"
#include "host/remote_text.hpp"

namespace quvo::host {
namespace {

// Zero or negative counts give an empty string, since the loop does not run.
std::string repeat(const std::string &piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) {
    out += piece;
  }
  return out;
}

// Length is counted in units where a character beyond U+FFFF takes two. "511 ascii + astral" has
// just 512 characters but 511 + 2 = 513 units, so it is refused.
TEST(RemoteText, DecodesOnlyStrictPrintableUtf8) {
  struct Case {
    const char *name;
    // A std::string with an explicit length is needed for the "nul" case; a plain C string would
    // end at the zero byte and test "a" instead.
    std::string text;
    bool ok;
    std::size_t count;
  } cases[] = {
      {"empty", "", false, 0},
      {"ascii", "Hello", true, 5},
      {"512 ascii", repeat("a", 512), true, 512},
      {"513 ascii", repeat("a", 513), false, 0},
      {"256 astral", repeat("\xF0\x9F\x98\x80", 256), true, 256},
      {"257 astral", repeat("\xF0\x9F\x98\x80", 257), false, 0},
      {"511 ascii + astral", repeat("a", 511) + "\xF0\x9F\x98\x80", false, 0},
      {"tab", "a\tb", false, 0},
      {"line feed", "a\n", false, 0},
      {"carriage return", "\r", false, 0},
      {"nul", std::string("a\0b", 3), false, 0},
      {"U+007F", "\x7F", false, 0},
      {"U+0085", "\xC2\x85", false, 0},
      {"U+009F", "\xC2\x9F", false, 0},
      {"U+00A0", "\xC2\xA0", true, 1},
      {"space", " ", true, 1},
      {"arabic", "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7", true, 5},
      {"overlong slash", "\xC0\xAF", false, 0},
      {"overlong three-byte", "\xE0\x80\xAF", false, 0},
      {"overlong four-byte", "\xF0\x80\x80\xAF", false, 0},
      {"surrogate", "\xED\xA0\x80", false, 0},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false, 0},
      {"U+10FFFF", "\xF4\x8F\xBF\xBF", true, 1},
      {"lone continuation", "\x80", false, 0},
      {"lead F8", "\xF8\x88\x80\x80\x80", false, 0},
      {"lead FF", "\xFF", false, 0},
      {"truncated", "a\xE2\x82", false, 0},
      {"bad continuation", "\xE2\x28\xA1", false, 0},
      {"euro", "\xE2\x82\xAC", true, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The stale 99 shows whether old content is replaced: "Hello" must give 5 entries, and a
    // decoder that appended would give 6.
    std::vector<std::uint32_t> out = {99};
    EXPECT_EQ(QuvoDecodeRemoteText(c.text, out), c.ok);
    if (c.ok) {
      EXPECT_EQ(out.size(), c.count);
    }
  }
  std::vector<std::uint32_t> out;
  // One sequence each of one, two, three and four bytes, so ten bytes must yield four code points.
  // The assertion stops the test before a failed decode is compared.
  ASSERT_TRUE(QuvoDecodeRemoteText("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", out));
  EXPECT_EQ(out, (std::vector<std::uint32_t>{'a', 0xE9, 0x20AC, 0x1F600}));
}

// A step is worth 40. Halves round away from zero (60 / 40 = 1.5 gives 2, -60 gives -2), a small
// non-zero delta still gives one step, and 5000 / 40 = 125 is capped at 30.
TEST(DiscreteWheel, DiscreteDeltasRoundToAtLeastOneStep) {
  struct Case {
    double delta;
    int steps;
  } cases[] = {{120, 3}, {10, 1}, {20, 1}, {60, 2}, {-1200, -30}, {0, 0},
               {-10, -1}, {1200, 30}, {100, 3}, {-60, -2}, {5000, 30}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.delta);
    DiscreteWheel wheel;
    EXPECT_EQ(wheel.Convert(c.delta, c.delta, false, 1), std::make_pair(c.steps, c.steps));
  }
}

TEST(DiscreteWheel, SmoothDeltasKeepTheirRemainderWhileTheyKeepComing) {
  constexpr std::int64_t ms = 1'000'000;
  // Times are in nanoseconds here, unlike the microseconds of the router's clock.
  std::int64_t t = 10'000 * ms;
  DiscreteWheel wheel;
  EXPECT_EQ(wheel.Convert(0, 30, true, t), std::make_pair(0, 0));
  // 30 + 30 = 60 holds one step of 40 and leaves 20. The pause is measured from the previous
  // smooth event, so the call at 501 comes 301 ms after this one and loses that 20.
  EXPECT_EQ(wheel.Convert(0, 30, true, t + 200 * ms), std::make_pair(0, 1));
  EXPECT_DOUBLE_EQ(wheel.remainderY, 20);
  // A pause of more than 300 ms drops the remainder.
  EXPECT_EQ(wheel.Convert(0, 30, true, t + 501 * ms), std::make_pair(0, 0));
  EXPECT_DOUBLE_EQ(wheel.remainderY, 30);
  // Exactly 300 ms keeps it.
  EXPECT_EQ(wheel.Convert(0, 10, true, t + 801 * ms), std::make_pair(0, 1));
  EXPECT_DOUBLE_EQ(wheel.remainderY, 0);

  DiscreteWheel negative;
  // Smooth deltas are cut toward zero, so -50 gives -1 step and the remainder keeps its sign: -50
  // + 40 = -10.
  EXPECT_EQ(negative.Convert(-50, -50, true, t), std::make_pair(-1, -1));
  EXPECT_DOUBLE_EQ(negative.remainderX, -10);
  EXPECT_DOUBLE_EQ(negative.remainderY, -10);

  DiscreteWheel big;
  // 4000 would be 100 steps but one call gives at most 30. Those use up 30 * 40 = 1200, and the
  // other 2800 is kept, not dropped.
  EXPECT_EQ(big.Convert(0, 4000, true, t), std::make_pair(0, 30));
  EXPECT_DOUBLE_EQ(big.remainderY, 2800);

  // A discrete event clears the smooth state.
  EXPECT_EQ(big.Convert(0, 40, false, t), std::make_pair(0, 1));
  EXPECT_EQ(big.remainderY, 0);
  EXPECT_EQ(big.lastSmooth, 0);
}

TEST(EvdevKeys, TableHoldsTheEightyOneNamesExactly) {
  std::size_t count = 0;
  const EvdevKey *keys = QuvoEvdevKeys(count);
  // Asserted, not just expected, because the next lines read index 80 and would run past a shorter
  // table.
  ASSERT_EQ(count, 81u);
  EXPECT_STREQ(keys[0].name, "KeyQ");
  EXPECT_STREQ(keys[80].name, "F12");
  EXPECT_EQ(keys[80].code, 88);
  struct Case {
    const char *name;
    // Zero means the name is unknown. Names must match exactly, so other case or a trailing space
    // gives 0.
    int code;
  } cases[] = {{"KeyA", 30}, {"Digit0", 11}, {"Enter", 28}, {"MetaRight", 126},
               {"Backquote", 41}, {"F11", 87}, {"keya", 0}, {"KEYA", 0}, {"Numpad1", 0},
               {"", 0}, {"KeyA ", 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EvdevKeyCode(c.name), c.code);
  }
}

}  // namespace
}  // namespace quvo::host
