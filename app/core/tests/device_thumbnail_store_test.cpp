// The device picture store on a settable clock and in-memory preferences: limits, freshness,
// order, the stored form read back by a new store, and what a damaged preference loads.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/core/device_thumbnail_store.hpp"
#include "app/core/preference_keys.hpp"
#include "platform/prefs/memory_preferences.hpp"

namespace quvo::app {
namespace {

using nlohmann::json;

// The settable clock starts here, in milliseconds, so every age below is exact and no result
// depends on the machine's real time.
constexpr std::int64_t kNow = 1'800'000'000'000;

// Tests tell pictures apart by their byte count, so the fill value matters only where the encoded
// image is compared.
DeviceThumbnail picture(std::size_t bytes, std::int64_t at, std::uint8_t fill = 7) {
  return {std::vector<std::uint8_t>(bytes, fill), at};
}

class ThumbnailStoreTest : public ::testing::Test {
 protected:
  // The clock closure reads the fixture's field at each call, so changing now also ages the
  // pictures of stores that were made earlier.
  DeviceThumbnails make() {
    return DeviceThumbnails([this] { return now; });
  }
  // A missing preference gives a null value instead of a parse error, so a test can check
  // is_object first.
  json stored() const {
    auto text = prefs.getString(prefkeys::kDeviceThumbnails);
    return text ? json::parse(*text) : json();
  }
  std::int64_t now = kNow;
  quvo::prefs::MemoryPreferences prefs;
};

TEST(Base64, RoundTripsAndRefusesWhatIsNotCanonical) {
  for (std::size_t n = 0; n < 8; ++n) {
    std::vector<std::uint8_t> bytes;
    // Lengths 0 to 7 cover each remainder modulo 3, so both paddings and none occur. The values
    // run from 250 down to 28 at i = 6 and never go below zero.
    for (std::size_t i = 0; i < n; ++i) bytes.push_back(std::uint8_t(250 - i * 37));
    const std::string text = base64Encode(bytes);
    EXPECT_EQ(text.size() % 4, 0u);
    EXPECT_EQ(base64Decode(text), bytes) << text;
  }
  EXPECT_EQ(base64Encode({'f', 'o', 'o', 'b'}), "Zm9vYg==");
  // The bits 111110 111111 1111 give 62, 63 and, filled up with two zero bits, 60: the two symbols
  // that are neither letters nor digits, then 8.
  EXPECT_EQ(base64Encode({0xfb, 0xff}), "+/8=");
  // In order: a length that is no multiple of four, leftover bits that are not zero (h is 33 where
  // g is 32), a symbol of the URL alphabet, a space, and padding before the end.
  for (const char *bad : {"Zm9vYg=", "Zm9vYh==", "Zm9v-g==", "Zm9v Yg==", "Zg=a", "=AAA"}) {
    EXPECT_FALSE(base64Decode(bad)) << bad;
  }
  // The largest image's text length is what the store allows.
  EXPECT_EQ(base64Encode(std::vector<std::uint8_t>(DeviceThumbnails::kMaxImageBytes)).size(),
            DeviceThumbnails::kMaxImageText);
}

TEST_F(ThumbnailStoreTest, KeepsTwelveNewestAndMovesAResavedKeyToTheEnd) {
  DeviceThumbnails store = make();
  // save takes no preferences and writes to the ones given here, so load comes first.
  store.load(prefs);
  for (int i = 0; i < 12; ++i) {
    store.save("k" + std::to_string(i), picture(10, kNow - 1000 + i));
  }
  // Saving a held key again replaces its picture and does not count as a 13th. The 11 bytes show
  // later that the new picture won.
  store.save("k0", picture(11, kNow));
  EXPECT_EQ(store.keys().size(), 12u);
  EXPECT_EQ(store.keys().front(), "k1");
  EXPECT_EQ(store.keys().back(), "k0");
  store.save("k12", picture(12, kNow));
  ASSERT_EQ(store.keys().size(), 12u);
  EXPECT_EQ(store.keys().front(), "k2") << "the 13th drops the oldest";
  EXPECT_EQ(store.get("k1"), nullptr);
  ASSERT_NE(store.get("k0"), nullptr);
  EXPECT_EQ(store.get("k0")->image.size(), 11u);

  // The preference holds the same, oldest first, and a new store reads it back in order.
  const json written = stored();
  ASSERT_TRUE(written.is_object());
  EXPECT_EQ(written.size(), 12u);
  EXPECT_EQ(written["k0"]["capturedAt"], kNow);
  EXPECT_EQ(written["k0"]["image"], base64Encode(std::vector<std::uint8_t>(11, 7)));
  // The order is checked in the raw text because a parsed json object sorts its keys and would put
  // k0 before k2 in any case.
  const std::string text = *prefs.getString(prefkeys::kDeviceThumbnails);
  EXPECT_LT(text.find("\"k2\""), text.find("\"k0\""));
  DeviceThumbnails again = make();
  again.load(prefs);
  EXPECT_EQ(again.keys(), store.keys());
}

TEST_F(ThumbnailStoreTest, FreshForSevenDaysAndNeverFromTheFuture) {
  DeviceThumbnails store = make();
  store.load(prefs);
  // One millisecond short of the limit, so this picture is still fresh until the clock moves.
  store.save("week", picture(5, kNow - DeviceThumbnails::kFreshMs + 1));
  store.save("future", picture(5, kNow + 1));
  EXPECT_EQ(store.get("future"), nullptr);
  EXPECT_EQ(store.keys(), std::vector<std::string>{"week"}) << "a future time is dropped";
  ASSERT_NE(store.get("week"), nullptr);
  now += 1;  // seven days to the millisecond
  EXPECT_EQ(store.get("week"), nullptr);
  store.save("new", picture(5, now));
  EXPECT_EQ(store.keys(), std::vector<std::string>{"new"}) << "the next save drops it";
}

TEST_F(ThumbnailStoreTest, LoadSkipsDamagedMembersAndKeepsTheRest) {
  const std::string good = base64Encode(std::vector<std::uint8_t>(3, 1));
  const std::string tooBig =
      base64Encode(std::vector<std::uint8_t>(DeviceThumbnails::kMaxImageBytes + 1, 1));
  // An ordered object keeps the members as written. The result must be a then b although b was
  // captured 4 ms earlier, so load keeps the stored order and does not sort by time.
  nlohmann::ordered_json stored = {
      {"a", {{"capturedAt", kNow - 5}, {"image", good}}},
      {"not-object", 4},
      {"no-time", {{"image", good}}},
      {"time-as-text", {{"capturedAt", "1"}, {"image", good}}},
      {"time-fraction", {{"capturedAt", 1.5}, {"image", good}}},
      {"empty", {{"capturedAt", kNow}, {"image", ""}}},
      {"bad-base64", {{"capturedAt", kNow}, {"image", "@@@@"}}},
      {"too-big", {{"capturedAt", kNow}, {"image", tooBig}}},
      {"stale", {{"capturedAt", kNow - DeviceThumbnails::kFreshMs}, {"image", good}}},
      {"b", {{"capturedAt", kNow - 9}, {"image", good}}},
  };
  ASSERT_TRUE(prefs.setString(prefkeys::kDeviceThumbnails, stored.dump()));
  DeviceThumbnails store = make();
  store.load(prefs);
  EXPECT_EQ(store.keys(), (std::vector<std::string>{"a", "b"}));
  ASSERT_NE(store.get("a"), nullptr);
  EXPECT_EQ(store.get("a")->image, std::vector<std::uint8_t>(3, 1));
  EXPECT_EQ(store.get("a")->capturedAt, kNow - 5);

  // The store still holds a and b at the first round, so this also shows that a failed load
  // empties it. The last two texts are valid JSON but not objects.
  for (const char *damaged : {"not json", "[1,2]", "\"text\""}) {
    ASSERT_TRUE(prefs.setString(prefkeys::kDeviceThumbnails, damaged));
    store.load(prefs);
    EXPECT_TRUE(store.keys().empty()) << damaged;
  }
  ASSERT_TRUE(prefs.setInt(prefkeys::kDeviceThumbnails, 3));
  store.load(prefs);
  EXPECT_TRUE(store.keys().empty());
}

TEST_F(ThumbnailStoreTest, ClearEmptiesRemovesThePreferenceAndRaisesTheGeneration) {
  DeviceThumbnails store = make();
  store.load(prefs);
  store.save("k", picture(4, kNow));
  ASSERT_TRUE(prefs.contains(prefkeys::kDeviceThumbnails));
  // Read after the save, so the difference of one belongs to clear alone.
  const auto generation = store.generation();
  store.clear(prefs);
  EXPECT_EQ(store.generation(), generation + 1);
  EXPECT_TRUE(store.keys().empty());
  EXPECT_FALSE(prefs.contains(prefkeys::kDeviceThumbnails));
}

}  // namespace
}  // namespace quvo::app
