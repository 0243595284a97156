// The Home page's model and forms: the code filters, the field checks, the devices summary and
// what each recent connection shows and does.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/shell/pages/device_thumbnail_tile_model.hpp"
#include "app/shell/pages/home_forms.hpp"
#include "app/shell/pages/home_page_model.hpp"

namespace quvo::app {
namespace {

using nlohmann::json;

// Both filters turn Arabic and Persian digits into ASCII and drop letters and signs. The code
// keeps its spaces and stops at 11 characters, the length of "123 456 789"; the passcode loses its
// spaces and stops at 6 digits.
TEST(HomeCodeFilter, MakesArabicDigitsAsciiAndKeepsDigitsAndSpaces) {
  struct Case {
    const char *typed;
    const char *code;
    const char *passcode;
  } cases[] = {
      {"١٢٣ ٤٥٦ ٧٨٩", "123 456 789", "123456"},
      {"۱۲۳۴۵۶", "123456", "123456"},
      {"12a-3 4", "123 4", "1234"},
      {"1234567890123", "12345678901", "123456"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(filterCode(c.typed), c.code);
    EXPECT_EQ(filterPasscode(c.typed), c.passcode);
  }
  HomeForms forms;
  forms.helpFormShown = true;
  // The spaces kept by the filter must not make the check fail: nine digits in groups are a valid
  // code.
  forms.helpCode = filterCode("١٢٣ ٤٥٦ ٧٨٩");
  EXPECT_TRUE(forms.validateHelp(false));
  EXPECT_FALSE(forms.helpCodeError);
}

TEST(HomeForms, ConnectChecksEachFieldAndClearEmptiesEverything) {
  HomeForms forms;
  forms.connectFormShown = true;
  // Eight and five digits, each one short of the required length. All three errors are expected
  // together, so the check does not stop at the first bad field.
  forms.code = "12345678";
  forms.passcode = "12345";
  EXPECT_FALSE(forms.validateConnect("", false));
  EXPECT_EQ(forms.codeError, "Enter the 9-digit session code.");
  EXPECT_EQ(forms.passcodeError, "Enter the 6-digit passcode.");
  EXPECT_EQ(forms.guestError, "Enter your name.");
  // The account's name stands in for an empty name field.
  forms.code = "123 456 789";
  forms.passcode = "123456";
  // `guest` is still empty and the name passed in takes its place. This run must also remove the
  // errors left by the one before.
  EXPECT_TRUE(forms.validateConnect(" Dana ", false));
  EXPECT_FALSE(forms.codeError || forms.passcodeError || forms.guestError);

  forms.showPasscode = true;
  forms.helpName = "x";
  forms.clear();
  // The joined text is empty only if all five fields are.
  EXPECT_EQ(forms.code + forms.passcode + forms.guest + forms.helpCode + forms.helpName, "");
  EXPECT_FALSE(forms.showPasscode);
}

TEST(HomeSummary, CountsOnlineDevices) {
  // Only a boolean true counts as online. An entry with no value, or with the text "true", counts
  // as offline but still adds to the total, hence 2 of 5.
  std::vector<json> devices = {
      json{{"id", "a"}, {"online", true}},  json{{"id", "b"}, {"online", false}},
      json{{"id", "c"}, {"online", true}},  json{{"id", "d"}},
      json{{"id", "e"}, {"online", "true"}},
  };
  EXPECT_EQ(HomePageModel::onlineLine(devices, false), "2 of 5 online");
  EXPECT_EQ(HomePageModel::onlineLine({}, false), "0 of 0 online");
}

TEST(HomeLayout, CardsStandSideBySideFrom720) {
  // The limit itself belongs to the side by side layout: 720 is enough and 719 is not.
  EXPECT_TRUE(HomePageModel::cardsSideBySide(720));
  EXPECT_FALSE(HomePageModel::cardsSideBySide(719));
}

TEST(DeviceTile, PlatformIcons) {
  // Android and iOS share one icon, while macOS and Linux have different ones.
  EXPECT_EQ(DeviceThumbnailTileModel::platformIcon("android"), "phone-symbolic");
  EXPECT_EQ(DeviceThumbnailTileModel::platformIcon("ios"), "phone-symbolic");
  EXPECT_EQ(DeviceThumbnailTileModel::platformIcon("web"), "web-browser-symbolic");
  EXPECT_EQ(DeviceThumbnailTileModel::platformIcon("macos"), "computer-symbolic");
  EXPECT_EQ(DeviceThumbnailTileModel::platformIcon("linux"), "video-display-symbolic");
}

}  // namespace
}  // namespace quvo::app
