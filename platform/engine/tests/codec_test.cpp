/*
 * These tests check the value type and the binary codec in three ways. Round trips encode a value,
 * decode it and compare the two; hand-written byte tables pin the exact layout, which round trips
 * alone cannot do because the encoder and decoder could share the same mistake; and broken or
 * randomly damaged messages must give an error or a value, without crashing. The tests share two
 * small helpers and no mutable state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "platform/engine/standard_codec.hpp"
#include "platform/engine/value.hpp"

using namespace quvo::engine;

namespace {

// Mixes string, int and list keys with empty containers and a chain of five nested containers,
// well inside the depth limit of 64. It serves both as a round-trip case and as a seed for the
// random damage test.
Value nested() {
  return Value::Map{
      {"name", "Quvo"},
      {"list", Value::List{1, "two", 3.5, Value(), Value::List{}, Value::Map{}}},
      {"deep", Value::Map{{"a", Value::Map{{"b", Value::List{Value::Map{{"c", true}}}}}}}},
      {7, "int key"},
      {Value::List{1, 2}, "list key"},
  };
}

// Does only the encoding half; callers pass the bytes to decodeValue to complete the trip.
Bytes roundTrip(const Value &v) { return StandardCodec::encodeValue(v); }

}  // namespace

TEST(Value, LookupAndTypedReads) {
  Value v = Value::Map{{"enabled", true}, {"x", 0.5}, {"n", 3}, {"s", "text"}};
  EXPECT_TRUE(v["enabled"].asBool());
  EXPECT_DOUBLE_EQ(v["x"].asDouble(), 0.5);
  EXPECT_DOUBLE_EQ(v["n"].asDouble(), 3.0);  // ints read as doubles too
  EXPECT_EQ(v["n"].asInt(), 3);
  EXPECT_EQ(v["s"].asString(), "text");
  EXPECT_TRUE(v["missing"].isNull());
  // The fallback also covers a value of the wrong type, not only a missing one: "s" holds text, so
  // reading it as an int gives -1.
  EXPECT_EQ(v["s"].intOr(-1), -1);
  EXPECT_EQ(v["missing"].stringOr("fallback"), "fallback");
  EXPECT_TRUE(Value("not a map")["key"].isNull());

  // Starts from a null value, so map() has to put a map into m itself: three separate calls build
  // up one map.
  Value m;
  m.map().set("a", 1);
  m.map().set("b", 2);
  m.map().set("a", 3);  // replaces in place, order kept
  ASSERT_EQ(m.asMap().size(), 2u);
  // "a" was written last but still comes first, which shows that replacing a value does not move
  // its key to the end.
  EXPECT_EQ(m.asMap().begin()->first, Value("a"));
  EXPECT_EQ(m["a"], Value(3));
}

// The round-trip checks depend on this equality. IEEE comparison says NaN differs from itself, so
// a correctly decoded NaN would otherwise count as a failure. Keeping 1 and 1.0 apart lets those
// checks notice a value that came back under another type.
TEST(Value, EqualityTreatsNaNAsEqualAndTypesAsDistinct) {
  EXPECT_EQ(Value(std::nan("")), Value(std::nan("")));
  EXPECT_NE(Value(1), Value(1.0));
  EXPECT_NE(Value(), Value(false));
  EXPECT_NE(Value(Bytes{1, 2}), Value(Value::List{1, 2}));
  // Map equality includes the order of entries, so the same two pairs in reverse order are
  // unequal. A codec that reordered keys would therefore fail the round trips.
  EXPECT_NE((Value(Value::Map{{"a", 1}, {"b", 2}})), (Value(Value::Map{{"b", 2}, {"a", 1}})));
}

TEST(StandardCodec, EveryTypeRoundTrips) {
  struct Case {
    const char *name;
    Value value;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The integers sit on both sides of the 32-bit limits, where the encoding switches from int32 to
  // int64; each limit is widened to int64 before adding or subtracting 1, as int arithmetic would
  // overflow. The 70000-character string is longer than 65535 and so needs the 32-bit size form.
  // The string with NUL gives its length explicitly, since a plain literal would end at the zero
  // byte.
  const Case cases[] = {
      {"null", Value()},
      {"true", Value(true)},
      {"false", Value(false)},
      {"zero", Value(0)},
      {"int32 max", Value(std::numeric_limits<std::int32_t>::max())},
      {"int32 min", Value(std::numeric_limits<std::int32_t>::min())},
      {"above int32", Value(std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1)},
      {"below int32", Value(std::int64_t{std::numeric_limits<std::int32_t>::min()} - 1)},
      {"int64 max", Value(std::numeric_limits<std::int64_t>::max())},
      {"int64 min", Value(std::numeric_limits<std::int64_t>::min())},
      {"double", Value(0.1)},
      {"negative zero", Value(-0.0)},
      {"NaN", Value(nan)},
      {"infinity", Value(inf)},
      {"negative infinity", Value(-inf)},
      {"denormal", Value(std::numeric_limits<double>::denorm_min())},
      {"empty string", Value("")},
      {"ascii", Value("hello")},
      {"non-ascii", Value("مرحبا — 你好 🎉")},
      {"string with NUL", Value(std::string("a\0b", 3))},
      {"long string", Value(std::string(70000, 'x'))},
      {"bytes", Value(Bytes{0, 1, 254, 255})},
      {"empty bytes", Value(Bytes{})},
      {"int32 list", Value(Value::Int32List{-1, 0, std::numeric_limits<std::int32_t>::max()})},
      {"int64 list", Value(Value::Int64List{std::numeric_limits<std::int64_t>::min(), 5})},
      {"float64 list", Value(Value::Float64List{1.5, nan, -inf})},
      {"empty float64 list", Value(Value::Float64List{})},
      {"empty list", Value(Value::List{})},
      {"empty map", Value(Value::Map{})},
      {"nested", nested()},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = StandardCodec::decodeValue(roundTrip(c.value));
    ASSERT_TRUE(decoded.ok()) << decoded.error().reason;
    EXPECT_EQ(*decoded, c.value) << decoded->describe();
  }
  // Bit-exact for the values equality treats loosely.
  auto negZero = StandardCodec::decodeValue(roundTrip(Value(-0.0)));
  ASSERT_TRUE(negZero.ok());
  // -0.0 == 0.0 is true, so the comparison in the loop cannot notice a lost sign; only the sign
  // bit shows it.
  EXPECT_TRUE(std::signbit(negZero->asDouble()));
  auto nanBack = StandardCodec::decodeValue(roundTrip(Value(nan)));
  ASSERT_TRUE(nanBack.ok());
  EXPECT_TRUE(std::isnan(nanBack->asDouble()));
}

TEST(StandardCodec, WireBytesFollowTheFormat) {
  struct Case {
    const char *name;
    Value value;
    Bytes bytes;
  };
  // In the aligned double, the tag is at offset 0 and seven zero bytes move the value to offset 8,
  // where 1.0 ends in 0xf0, 0x3f because the low byte comes first. The int32 list has its tag and
  // count at offsets 0 and 1, so two zeros bring the first element to offset 4. String sizes count
  // UTF-8 bytes, not characters: "hé" has size 3.
  const Case cases[] = {
      {"null", Value(), {0}},
      {"true", Value(true), {1}},
      {"false", Value(false), {2}},
      {"int fits 32 bits", Value(-2), {3, 0xfe, 0xff, 0xff, 0xff}},
      {"int32 max", Value(2147483647), {3, 0xff, 0xff, 0xff, 0x7f}},
      {"int32 max + 1", Value(std::int64_t{2147483648}), {4, 0, 0, 0, 0x80, 0, 0, 0, 0}},
      {"int32 min - 1",
       Value(std::int64_t{-2147483649}),
       {4, 0xff, 0xff, 0xff, 0x7f, 0xff, 0xff, 0xff, 0xff}},
      {"double aligned to 8", Value(1.0), {6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xf0, 0x3f}},
      {"string", Value("hé"), {7, 3, 'h', 0xc3, 0xa9}},
      {"bytes", Value(Bytes{9, 8}), {8, 2, 9, 8}},
      {"int32 list aligned to 4", Value(Value::Int32List{1}), {9, 1, 0, 0, 1, 0, 0, 0}},
      {"list", Value(Value::List{true, Value()}), {12, 2, 1, 0}},
      {"map", Value(Value::Map{{"a", false}}), {13, 1, 7, 1, 'a', 2}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StandardCodec::encodeValue(c.value), c.bytes);
  }
}

TEST(StandardCodec, SizesUseTheVariableLengthForm) {
  struct Case {
    std::size_t length;
    Bytes prefix;
  };
  // These lengths are the edges of each form. 253 is the largest size one byte can hold; 254 is
  // itself the marker for a 16-bit size, so that length is written as 254, 254, 0. 0x10000 is the
  // first to need the marker 255 and four size bytes.
  const Case cases[] = {
      {253, {7, 253}},
      {254, {7, 254, 254, 0}},
      {0xffff, {7, 254, 0xff, 0xff}},
      {0x10000, {7, 255, 0, 0, 1, 0}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.length);
    Value v(std::string(c.length, 'q'));
    Bytes bytes = StandardCodec::encodeValue(v);
    // Must stop the test on failure, because the next check builds a range that would run past the
    // end of a shorter message.
    ASSERT_GE(bytes.size(), c.prefix.size());
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + static_cast<long>(c.prefix.size())), c.prefix);
    // The total shows that no padding follows the prefix: for length 254 it is 4 + 254 = 258
    // bytes.
    EXPECT_EQ(bytes.size(), c.prefix.size() + c.length);
    auto back = StandardCodec::decodeValue(bytes);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, v);
  }
}

TEST(StandardCodec, FloatsAfterOddOffsetsAreAlignedFromTheMessageStart) {
  // The padding depends on where the double lands: try every offset modulo 8.
  for (std::size_t prefix = 0; prefix < 9; ++prefix) {
    SCOPED_TRACE(prefix);
    // The string's length shifts everything after it by one byte per round. The two number lists
    // that follow need padding of their own, which is checked here only through the decode.
    Value v = Value::List{Value(std::string(prefix, 'p')), 2.5, Value::Float64List{1.0, -1.0},
                          Value::Int64List{-7}};
    Bytes bytes = StandardCodec::encodeValue(v);
    // The float64 tag sits after: list tag, size, string tag, size, prefix.
    std::size_t tagAt = 4 + prefix;
    ASSERT_EQ(bytes[tagAt], 6);
    // Rounds the offset after the tag up to a multiple of 8. With prefix 3 the tag is at 7 and the
    // value at 8, with no padding; with prefix 4 the tag is at 8 and the value at 16, after seven
    // padding bytes.
    std::size_t valueAt = (tagAt + 1 + 7) / 8 * 8;
    double d = 0;
    // Copying the bytes avoids reading a double through an unrelated pointer type. They are taken
    // in the host's byte order, so this check needs a little-endian machine.
    std::memcpy(&d, bytes.data() + valueAt, sizeof d);
    EXPECT_EQ(d, 2.5);
    auto back = StandardCodec::decodeValue(bytes);
    ASSERT_TRUE(back.ok()) << back.error().reason;
    EXPECT_EQ(*back, v);
  }
}

TEST(StandardCodec, Float32ListsWidenToFloat64) {
  Bytes bytes = {14, 2, 0, 0};  // tag, count, padding to 4
  // Both numbers are exact in binary, so widening them loses nothing and they can be compared for
  // equality. Their bytes are copied in host order, which must be little-endian to match the
  // format.
  float f[2] = {1.5f, -0.25f};
  bytes.insert(bytes.end(), reinterpret_cast<std::uint8_t *>(f), reinterpret_cast<std::uint8_t *>(f) + 8);
  auto back = StandardCodec::decodeValue(bytes);
  ASSERT_TRUE(back.ok()) << back.error().reason;
  EXPECT_EQ(*back, Value(Value::Float64List{1.5, -0.25}));
}

TEST(StandardCodec, MethodCallsAndEnvelopes) {
  MethodCall call{"vault.read", Value::Map{{"key", "quvo.token.x"}}};
  auto back = StandardCodec::decodeMethodCall(StandardCodec::encodeMethodCall(call));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, call);
  EXPECT_EQ(back->argument("key").asString(), "quvo.token.x");

  struct Case {
    const char *name;
    MethodResult result;
  };
  const Case cases[] = {
      {"null success", MethodResult::success()},
      {"value success", MethodResult::success(Value::Map{{"input", true}})},
      {"error", MethodResult::error("PORTAL_DENIED", "The user refused.")},
      {"error with details", MethodResult::error("X", "y", Value::List{1})},
      {"not implemented", MethodResult::notImplemented()},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = StandardCodec::decodeEnvelope(StandardCodec::encodeResult(c.result));
    ASSERT_TRUE(decoded.ok()) << decoded.error().reason;
    EXPECT_EQ(*decoded, c.result);
  }
  // A null success takes two bytes, 0 for the kind and 0 for the null value, so the empty reply
  // stays free to mean not implemented.
  EXPECT_TRUE(StandardCodec::encodeResult(MethodResult::notImplemented()).empty());
  EXPECT_NE(MethodResult::success(), MethodResult::notImplemented());

  // An error whose message is null (as other implementations may send) reads as empty.
  Bytes nullMessage = {1, 7, 1, 'E', 0, 0};
  // The bytes read as kind 1, the string "E" as the code, a null message and null details.
  auto e = StandardCodec::decodeEnvelope(nullMessage);
  ASSERT_TRUE(e.ok());
  EXPECT_TRUE(e->isError());
  EXPECT_EQ(e->code(), "E");
  EXPECT_EQ(e->message(), "");
}

TEST(StandardCodec, MalformedInputIsAnError) {
  struct Case {
    const char *name;
    Bytes bytes;
  };
  // The huge sizes claim far more content than follows and must be refused from the size alone,
  // not by trying to allocate it. {0, 0} is a complete null with one byte left over, which is an
  // error because a value must fill the message. {13, 1, 0} promises one entry but ends after its
  // null key.
  const Case cases[] = {
      {"empty", {}},
      {"unknown tag", {5}},
      {"unknown tag 15", {15}},
      {"int32 short", {3, 1, 2}},
      {"string longer than message", {7, 10, 'a'}},
      {"huge 32-bit size", {7, 255, 0xff, 0xff, 0xff, 0xff}},
      {"huge list", {12, 255, 0xff, 0xff, 0xff, 0x7f}},
      {"huge map", {13, 254, 0xff, 0xff, 0}},
      {"huge float64 list", {11, 255, 0xff, 0xff, 0xff, 0xff, 0, 0}},
      {"size prefix cut", {8, 254, 3}},
      {"double padding cut", {6, 0, 0}},
      {"trailing bytes", {0, 0}},
      {"map missing value", {13, 1, 0}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto v = StandardCodec::decodeValue(c.bytes);
    EXPECT_FALSE(v.ok());
  }

  // Method calls need a string name; envelopes a known kind and a string code.
  EXPECT_FALSE(StandardCodec::decodeMethodCall(Bytes{3, 1, 0, 0, 0, 0}).ok());
  EXPECT_FALSE(StandardCodec::decodeMethodCall(Bytes{7, 1, 'm'}).ok());  // no argument value
  EXPECT_FALSE(StandardCodec::decodeEnvelope(Bytes{2, 0}).ok());
  // Here the code is null. Null is accepted for the message but not for the code.
  EXPECT_FALSE(StandardCodec::decodeEnvelope(Bytes{1, 0, 0, 0}).ok());
  // Each value in this envelope is well formed, but the message is the int32 1, and only a string
  // or null may stand there.
  EXPECT_FALSE(StandardCodec::decodeEnvelope(Bytes{1, 7, 1, 'E', 3, 1, 0, 0, 0, 0}).ok());
}

TEST(StandardCodec, NestingDepthIsBounded) {
  // Builds lists of one element each around a null: depth 2 gives 12, 1, 12, 1, 0. The null at the
  // bottom does not count as a level, so exactly kMaxDepth lists are accepted and one more is
  // refused.
  auto deepList = [](int depth) {
    Bytes bytes;
    for (int i = 0; i < depth; ++i) {
      bytes.push_back(12);
      bytes.push_back(1);
    }
    bytes.push_back(0);
    return bytes;
  };
  EXPECT_TRUE(StandardCodec::decodeValue(deepList(StandardCodec::kMaxDepth)).ok());
  EXPECT_FALSE(StandardCodec::decodeValue(deepList(StandardCodec::kMaxDepth + 1)).ok());
  // Far deeper than any stack would take without the bound.
  EXPECT_FALSE(StandardCodec::decodeValue(deepList(1'000'000)).ok());
}

// Cuts, flips and inflates real messages at random. The decoder must answer each with a
// value or an error; an over-read or a crash shows under the sanitizer and valgrind runs.
TEST(StandardCodec, RandomCorruptionNeverCrashes) {
  // The seeds include a method call and an error envelope as well as plain values. Every damaged
  // message goes through all three decoders, whichever kind it started as.
  std::vector<Bytes> seeds = {
      StandardCodec::encodeValue(nested()),
      StandardCodec::encodeMethodCall(
          {"input", Value::Map{{"type", "input"}, {"action", "pointer"}, {"x", 0.5}, {"y", 0.25},
                               {"phase", "move"}, {"button", 0}}}),
      StandardCodec::encodeValue(Value::List{Value::Float64List{1, 2, 3}, Value::Int32List{4, 5},
                                             Value::Int64List{6}, Bytes{1, 2, 3},
                                             std::string(300, 'z')}),
      StandardCodec::encodeErrorEnvelope("CODE", "message", Value::Map{{"k", Value::List{1.5}}}),
  };
  // The fixed seed repeats the same sequence of edits on each run, though how far the sequence
  // gets depends on the time limit below.
  std::mt19937 rng(20240611);
  std::size_t decodedOk = 0;
  std::size_t rejected = 0;
  auto tryAll = [&](const Bytes &bytes) {
    // Copy into an exact-size heap block so an over-read lands outside it.
    std::vector<std::uint8_t> exact(bytes);
    (StandardCodec::decodeValue(exact).ok() ? decodedOk : rejected)++;
    (void)StandardCodec::decodeMethodCall(exact).ok();
    (void)StandardCodec::decodeEnvelope(exact).ok();
  };
  for (const auto &seed : seeds) {
    // Tries every proper prefix of each seed, from the empty message up to one byte short of the
    // whole.
    for (std::size_t cut = 0; cut < seed.size(); ++cut) {
      tryAll(Bytes(seed.begin(), seed.begin() + static_cast<long>(cut)));
    }
  }
  // Stops at 1.5 seconds or 200000 rounds, whichever comes first, so slow instrumented runs stay
  // short.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  int rounds = 0;
  while (std::chrono::steady_clock::now() < deadline && rounds < 200000) {
    ++rounds;
    Bytes bytes = seeds[rng() % seeds.size()];
    int edits = 1 + static_cast<int>(rng() % 4);
    // A truncation at offset 0 leaves no bytes, and the next edit would then take a remainder by
    // zero, so the loop ends once the message is empty.
    for (int e = 0; e < edits && !bytes.empty(); ++e) {
      std::size_t at = rng() % bytes.size();
      switch (rng() % 4) {
        case 0:
          bytes[at] = static_cast<std::uint8_t>(rng());
          break;
        case 1:
          bytes[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
          break;
        case 2:  // a huge declared size
          bytes[at] = (rng() % 2) ? 254 : 255;
          break;
        case 3:
          bytes.resize(at);
          break;
      }
    }
    tryAll(bytes);
  }
  // Damage may still leave a valid message, so no exact count is expected. The round count makes
  // sure the time limit did not cut the test down to almost nothing: 1000 rounds or fewer is a
  // failure.
  EXPECT_GT(rejected, 0u);
  EXPECT_GT(rounds, 1000);
}
