/*
 * Runs the text helpers over tables of inputs with fixed expected outputs, covering UTF-16
 * counting and cutting, unpadded URL-safe Base64, hex, trimming and the two random sources. Each
 * table loop puts its row into SCOPED_TRACE, so a failure names the row that broke. Base64 round
 * trips draw their data from SeededRandom, so a failing input comes back on the next run.
 * SecureRandom cannot be predicted, so its tests look at lengths, alphabets, ranges and spread.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "platform/text/base64.hpp"
#include "platform/text/secure_random.hpp"
#include "platform/text/seeded_random.hpp"
#include "platform/text/trim.hpp"
#include "platform/text/utf16.hpp"

namespace quvo::text {
namespace {

// Takes its length from the view, so NUL bytes survive, and chars above 0x7F become 128 to 255:
// "\xfb" gives 251.
std::vector<std::uint8_t> bytesOf(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Utf16, LengthCountsCodeUnits) {
  struct Case {
    const char *name;
    std::string text;
    std::size_t units;
    bool valid;
  };
  // A refused sequence costs one unit per byte, because decoding moves on by a single byte: in E0
  // 80 AF the 80 is below the A0 that E0 needs, then 80 and AF fail as lead bytes, giving 3. The
  // last row is 1 + 1 + 1 + 2 = 5; its literal is split so that the hex escape does not swallow
  // the letters.
  const Case cases[] = {
      {"empty", "", 0, true},
      {"ascii", "hello", 5, true},
      {"nul is a character", std::string("a\0b", 3), 3, true},
      {"two-byte", "é\u0645", 2, true},                      // U+00E9, U+0645
      {"three-byte", "\u20ac\uffff", 2, true},               // €, last BMP character
      {"four-byte is a surrogate pair", "\U0001F600", 2, true},
      {"highest code point", "\U0010FFFF", 2, true},
      {"mixed", "a\u00e9\u20ac\U0001F600", 5, true},
      {"lone continuation", "\x80", 1, false},
      {"truncated two-byte", "\xc3", 1, false},
      {"truncated four-byte counts each byte", "\xf0\x9f\x98", 3, false},
      {"overlong slash", "\xc0\xaf", 2, false},
      {"overlong three-byte", "\xe0\x80\xaf", 3, false},
      {"encoded surrogate", "\xed\xa0\x80", 3, false},
      {"above U+10FFFF", "\xf4\x90\x80\x80", 4, false},
      {"invalid lead F5", "\xf5\x80\x80\x80", 4, false},
      {"bad byte then good text", "\xff" "ab\U0001F600", 5, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf16Length(c.text), c.units);
    EXPECT_EQ(isValidUtf8(c.text), c.valid);
  }
}

TEST(Utf16, TruncateNeverSplitsACharacter) {
  struct Case {
    const char *name;
    std::string text;
    std::size_t maxUnits;
    std::string expected;
  };
  const std::string emoji = "\U0001F600";  // 4 bytes, 2 units
  // Cutting stops at the first character that does not fit and never skips ahead: with a limit of
  // 2, "a" uses one unit, the pair would make 3, and the "b" behind it is not taken. In
  // "a\xe2\x82" the E2 lacks its third byte, so it counts as one unit by itself and the 82 falls
  // past the limit.
  const Case cases[] = {
      {"shorter than the limit", "abc", 10, "abc"},
      {"exact", "abc", 3, "abc"},
      {"ascii cut", "abcdef", 4, "abcd"},
      {"zero", "abc", 0, ""},
      {"empty", "", 3, ""},
      {"two-byte kept whole", "a\u00e9b", 2, "a\u00e9"},
      {"pair fits", "a" + emoji + "b", 3, "a" + emoji},
      {"pair would be split", "a" + emoji + "b", 2, "a"},
      {"pair first and one unit", emoji, 1, ""},
      {"invalid bytes kept as they are", "\xff\xfe" "a", 2, "\xff\xfe"},
      {"truncated sequence is not completed", "a\xe2\x82", 2, "a\xe2"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string cut = truncateUtf16(c.text, c.maxUnits);
    EXPECT_EQ(cut, c.expected);
    EXPECT_LE(utf16Length(cut), c.maxUnits);
    // Invalid bytes are kept in the result, so a valid cut can be demanded only of valid input.
    if (isValidUtf8(c.text)) {
      EXPECT_TRUE(isValidUtf8(cut));
    }
  }
}

TEST(Utf16, TruncateKeepsValidityOverEveryLimit) {
  const std::string text = "x\u00e9\u20ac\U0001F600y\U0010FFFF";
  const std::size_t total = utf16Length(text);
  // 1 + 1 + 1 + 2 + 1 + 2 units. The loop below runs to 9, so a limit above the length is tried
  // too.
  ASSERT_EQ(total, 8u);
  for (std::size_t limit = 0; limit <= total + 1; ++limit) {
    SCOPED_TRACE(limit);
    std::string cut = truncateUtf16(text, limit);
    EXPECT_TRUE(isValidUtf8(cut));
    EXPECT_TRUE(text.starts_with(cut));
    // Either at the limit, or one short because the next character is a pair.
    std::size_t units = utf16Length(cut);
    // At limit 4 the first three characters use 3 units and the pair would need 5, so the cut has
    // 3, one short. At limit 9 the whole text gives 8.
    EXPECT_TRUE(units == std::min(limit, total) || units + 1 == limit);
  }
}

// RFC 4648 section 10, in the URL-safe alphabet and without padding, plus the two characters
// that differ from standard Base64.
TEST(Base64Url, KnownVectors) {
  struct Case {
    std::string bytes;
    std::string encoded;
  };
  // FB FF splits into 111110, 111111 and 1111 padded with two zero bits, which is 62, 63 and 60,
  // hence "-_8". F8 gives 62 and 0, hence "-A".
  const Case cases[] = {
      {"", ""},
      {"f", "Zg"},
      {"fo", "Zm8"},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg"},
      {"fooba", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff", "-_8"},
      {"\xff\xff\xff", "____"},
      {"\xf8", "-A"},
      {std::string("\0\0\0", 3), "AAAA"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.encoded);
    EXPECT_EQ(base64UrlEncode(bytesOf(c.bytes)), c.encoded);
    auto decoded = base64UrlDecode(c.encoded);
    // Ends the test here on a refusal, since the next line dereferences the optional.
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, bytesOf(c.bytes));
  }
}

TEST(Base64Url, DecodeRefusesNonCanonicalInput) {
  // Two characters carry 12 bits for one byte, so the low four must be zero: "g" is 100000 and
  // passes, "h" is 100001 and does not. Three characters carry 18 bits for two bytes, leaving two
  // spare: "8" is 111100, "-" is 111110.
  const char *bad[] = {
      "Zg==",     // padding
      "Zm9v+g",   // standard alphabet
      "Zm9v/g",
      "Zm9 v",    // whitespace
      "Z",        // one character over
      "Zm9vY",
      "Zh",       // low bits set in the last character
      "Zm8",      // canonical: accepted
      "Zm-",      // low bits set
      "\xc3\xa9", // not ASCII
  };
  for (const char *text : bad) {
    SCOPED_TRACE(text);
    // The accepted neighbour of "Zm-" shows that the spare bits, not the length, cause that
    // refusal. It is compared as a string because comparing the pointers would not compare the
    // text.
    if (std::string(text) == "Zm8") {
      EXPECT_TRUE(base64UrlDecode(text).has_value());
    } else {
      EXPECT_FALSE(base64UrlDecode(text).has_value());
    }
  }
}

TEST(Base64Url, RoundTripsEveryLengthAndByte) {
  SeededRandom random(42);
  // Lengths 0 to 69 meet each remainder modulo 3 many times, and so each shape of the final group.
  for (std::size_t length = 0; length < 70; ++length) {
    SCOPED_TRACE(length);
    std::vector<std::uint8_t> data = random.bytes(length);
    std::string encoded = base64UrlEncode(data);
    // Four characters per three bytes, rounded up: 1 byte gives 6 / 3 = 2, 2 give 10 / 3 = 3, 3
    // give 14 / 3 = 4.
    EXPECT_EQ(encoded.size(), (length * 4 + 2) / 3);
    // An empty optional is unequal to any vector, so a refused decode fails here without being
    // dereferenced.
    EXPECT_EQ(base64UrlDecode(encoded), data);
  }
  std::vector<std::uint8_t> all(256);
  // The counter is an int because an 8-bit one would wrap from 255 to 0 and never end the loop.
  for (int i = 0; i < 256; ++i) {
    all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  }
  EXPECT_EQ(base64UrlDecode(base64UrlEncode(all)), all);
}

TEST(Hex, LowercaseTwoDigitsPerByte) {
  EXPECT_EQ(hexEncode(std::vector<std::uint8_t>{}), "");
  // 00 and 0f would expose a dropped leading zero.
  EXPECT_EQ(hexEncode(std::vector<std::uint8_t>{0x00, 0x0f, 0xa5, 0xff}), "000fa5ff");
}

// An empty text passes, so callers check the length separately.
bool onlyFrom(const std::string &text, std::string_view alphabet) {
  return std::all_of(text.begin(), text.end(),
                     [&](char c) { return alphabet.find(c) != std::string_view::npos; });
}

constexpr std::string_view kUrlAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

TEST(SecureRandom, LengthsAndAlphabets) {
  SecureRandom random;
  struct Case {
    std::size_t count;
    std::size_t hexLength;
    std::size_t base64Length;
  };
  // Hex takes two characters per byte and Base64 the rounded-up 4/3: 16 bytes give 66 / 3 = 22, 32
  // give 130 / 3 = 43.
  const Case cases[] = {{0, 0, 0}, {1, 2, 2}, {16, 32, 22}, {32, 64, 43}, {33, 66, 44}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.count);
    EXPECT_EQ(random.bytes(c.count).size(), c.count);
    std::string hex = random.hex(c.count);
    EXPECT_EQ(hex.size(), c.hexLength);
    EXPECT_TRUE(onlyFrom(hex, "0123456789abcdef")) << hex;
    std::string b64 = random.base64Url(c.count);
    EXPECT_EQ(b64.size(), c.base64Length);
    EXPECT_TRUE(onlyFrom(b64, kUrlAlphabet)) << b64;
    auto decoded = base64UrlDecode(b64);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->size(), c.count);
  }
}

TEST(SecureRandom, ValuesDifferAndCoverEveryByte) {
  SecureRandom random;
  // The set drops duplicates, so a size of 100 means that no 16-byte value came twice.
  std::set<std::string> secrets;
  for (int i = 0; i < 100; ++i) {
    secrets.insert(random.base64Url(16));
  }
  EXPECT_EQ(secrets.size(), 100u);

  // 64 KiB in one request: every byte value turns up (missing one has odds below 1e-100).
  std::vector<std::uint8_t> big = random.bytes(65536);
  std::set<std::uint8_t> seen(big.begin(), big.end());
  EXPECT_EQ(seen.size(), 256u);
}

TEST(SecureRandom, DoublesStayInTheUnitInterval) {
  SecureRandom random;
  // Each bound starts at the opposite end, so the first draw replaces both.
  double low = 1.0;
  double high = 0.0;
  for (int i = 0; i < 2000; ++i) {
    double d = random.nextDouble();
    ASSERT_GE(d, 0.0);
    ASSERT_LT(d, 1.0);
    low = std::min(low, d);
    high = std::max(high, d);
  }
  // With uniform draws, the chance that none of 2000 falls below 0.05 is 0.95 to the power 2000,
  // under 1e-44; the upper end is alike.
  EXPECT_LT(low, 0.05);
  EXPECT_GT(high, 0.95);
}

TEST(SeededRandom, SameSeedSameValues) {
  SeededRandom a(7);
  SeededRandom b(7);
  SeededRandom c(8);
  // Both generators get the same calls in the same order, which keeps them in step for the double
  // that follows.
  EXPECT_EQ(a.hex(16), b.hex(16));
  EXPECT_EQ(a.nextDouble(), b.nextDouble());
  // Uses a fresh generator for seed 7, as the first one has already given out values.
  EXPECT_NE(SeededRandom(7).hex(16), c.hex(16));
}

TEST(SeededRandom, QueuedDoublesComeFirstInOrder) {
  SeededRandom random(1);
  random.queueDouble(0.0);
  random.queueDouble(0.999);
  EXPECT_EQ(random.nextDouble(), 0.0);
  EXPECT_EQ(random.nextDouble(), 0.999);
  // The queue is empty by now, so this value comes from the engine and only its range is known.
  double next = random.nextDouble();
  EXPECT_GE(next, 0.0);
  EXPECT_LT(next, 1.0);
}

TEST(Trim, BothEndsInEachSense) {
  // `unicode` is the result expected of `trimmed`, `ascii` that of `trimmedAscii`.
  struct Case {
    const char *name;
    std::string text;
    std::string unicode;
    std::string ascii;
  };
  const std::string nbsp = "\u00A0";
  const std::string ideographic = "\u3000";
  // The two columns differ where a no-break or ideographic space is at an end. The row with FF is
  // not valid UTF-8, so `trimmed` falls back to the ASCII rule and the columns agree.
  const Case cases[] = {
      {"empty", "", "", ""},
      {"only spaces", " \t\r\n\v\f", "", ""},
      {"inner space kept", "  Ann  Lee \n", "Ann  Lee", "Ann  Lee"},
      {"no-break space pasted at the end", "Sam" + nbsp, "Sam", "Sam" + nbsp},
      {"ideographic space", ideographic + "東京" + ideographic, "東京",
       ideographic + "東京" + ideographic},
      {"Arabic with spaces", " \u0633\u0627\u0645 ", "\u0633\u0627\u0645",
       "\u0633\u0627\u0645"},
      {"no-break space alone", nbsp, "", nbsp},
      {"invalid UTF-8 keeps its bytes", " a\xff ", "a\xff", "a\xff"},
      {"zero-width space is not white space", "\u200Bx", "\u200Bx", "\u200Bx"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trimmed(c.text), c.unicode);
    EXPECT_EQ(trimmedAscii(c.text), c.ascii);
  }
}

}  // namespace
}  // namespace quvo::text
