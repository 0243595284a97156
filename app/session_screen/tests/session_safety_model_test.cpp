/*
 * Checks the texts and choices a person sees before trusting a helper: who the helper is, whether
 * the account was reported, how far an agent may go and how minutes are worded. The tests call
 * plain functions and one small model directly, so they need neither a display nor a session.
 */
#include "app/session_screen/session_safety_model.hpp"

#include <gtest/gtest.h>

#include "app/core/l10n.hpp"

namespace quvo::app {
namespace {

// Company and domain are dropped for an unverified guest even when they are passed in. For a
// verified one, an empty company leaves the domain alone, without the separator.
TEST(HelperIdentityTest, UnverifiedGuestGetsTheWarningAndNoDetail) {
  const auto guest = helperIdentity(false, "Acme", "acme.com", l10nFor(false));
  EXPECT_EQ(guest.pill, "Unverified guest");
  EXPECT_EQ(guest.detail, "");
  EXPECT_EQ(guest.warning,
            std::optional<std::string>(
                "Anyone can type a name. Approve only if you recognize this person."));
  const auto verified = helperIdentity(true, "Acme", "acme.com", l10nFor(false));
  EXPECT_EQ(verified.pill, "Verified account");
  EXPECT_EQ(verified.detail, "Acme · acme.com");
  EXPECT_FALSE(verified.warning);
  EXPECT_EQ(helperIdentity(true, "", "acme.com", l10nFor(false)).detail, "acme.com");
}

// A case without a tone expects no notice. A low level stays silent even with a known reason, and
// caution needs at least one known reason, while high speaks up without any. The unknown "x" is
// skipped and its neighbours are kept.
TEST(SignalNoticeTest, LevelsAndReasons) {
  struct Case {
    const char *name;
    std::optional<nlohmann::json> signal;
    std::optional<QuvoTone> tone;
    const char *text;
  } cases[] = {
      {"none", std::nullopt, std::nullopt, ""},
      {"low", nlohmann::json{{"level", "low"}, {"reasons", {"reported"}}}, std::nullopt, ""},
      {"caution unknown", nlohmann::json{{"level", "caution"}, {"reasons", {"odd"}}},
       std::nullopt, ""},
      {"high alone", nlohmann::json{{"level", "high"}}, QuvoTone::Danger,
       "People have reported this account. Agree only if you are certain who this is."},
      {"caution two", nlohmann::json{{"level", "caution"}, {"reasons", {"reported", "x", "new_account"}}},
       QuvoTone::Warning,
       "Take a moment before you agree:\nSomeone has reported this account recently.\nThis "
       "account was created in the last day."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const auto notice = signalNotice(c.signal, l10nFor(false));
    // Must stop the test on a mismatch, because the block below reads both the notice and the
    // tone.
    ASSERT_EQ(notice.has_value(), c.tone.has_value());
    if (notice) {
      EXPECT_EQ(notice->tone, *c.tone);
      EXPECT_EQ(notice->text, c.text);
    }
  }
}

// The agent asks for "full", yet the model starts by reporting supervised with 15 minutes. Setting
// 60 under full is reported and survives the change of mode. The 45 set while supervised causes no
// report, and going back to full still carries 60.
TEST(AgentModeChoiceTest, ReportsOnStartAndKeepsMinutesAcrossModes) {
  std::vector<std::pair<std::string, int>> reports;
  AgentModeChoiceModel choice("full", [&](const std::string &mode, int minutes) {
    reports.emplace_back(mode, minutes);
  });
  choice.setMode("full");
  choice.setMinutes(60);
  choice.setMode("supervised");
  choice.setMinutes(45);
  choice.setMode("full");
  EXPECT_EQ(reports, (std::vector<std::pair<std::string, int>>{
                         {"supervised", 15}, {"full", 15}, {"full", 60}, {"supervised", 60},
                         {"full", 60}}));
}

// One and two have their own words without a digit. Larger numbers go by their last two digits:
// 103 ends in 03 and takes the plural of 3 to 10, while 100 ends in 00 and takes the form used for
// 11.
TEST(MinutesLabelTest, ArabicPluralForms) {
  struct Case {
    long long n;
    const char *text;
  } cases[] = {{1, "دقيقة واحدة"}, {2, "دقيقتان"}, {3, "3 دقائق"}, {10, "10 دقائق"},
               {11, "11 دقيقة"}, {103, "103 دقائق"}, {100, "100 دقيقة"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(minutesLabel(c.n, true), c.text);
  }
  EXPECT_EQ(minutesLabel(30, false), "30 min");
}

}  // namespace
}  // namespace quvo::app
