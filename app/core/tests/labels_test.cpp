/*
 * Pins the exact English and Arabic text that the label functions return for roles, platforms,
 * session states, audit events, file sizes and dates, along with the rule for who may manage a
 * device. The tests are mostly tables whose rows go through one function twice, with false for
 * English and true for Arabic, and SCOPED_TRACE names the row that failed. Unknown codes are part
 * of the contract: role, platform and state lookups hand them back unchanged, while audit events
 * build a readable fallback. The date tests share a fixture that swaps the process-wide ICU time
 * zone and puts it back afterwards.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include <nlohmann/json.hpp>
#include <unicode/timezone.h>

#include "app/core/l10n.hpp"
#include "app/core/labels.hpp"

namespace quvo::app {
namespace {

using nlohmann::json;

TEST(Labels, RolesAndPlatforms) {
  struct Case {
    const char *code;
    const char *english;
    const char *arabic;
  };
  // Role codes are matched with case. "Owner" is not a known code, so it comes back as it is even
  // in Arabic, just like "guest".
  for (const Case &c : {Case{"owner", "Owner", "المالك"}, Case{"admin", "Administrator", "مسؤول"},
                        Case{"technician", "Technician", "فني دعم"},
                        Case{"viewer", "Viewer", "مشاهد"}, Case{"Owner", "Owner", "Owner"},
                        Case{"guest", "guest", "guest"}}) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(roleLabel(c.code, false), c.english);
    EXPECT_EQ(roleLabel(c.code, true), c.arabic);
  }
  for (const Case &c : {Case{"web", "Web browser", "متصفح الويب"},
                        Case{"windows", "Windows", "Windows"}, Case{"macos", "macOS", "macOS"},
                        Case{"linux", "Linux", "Linux"}, Case{"ios", "iOS", "iOS"},
                        Case{"android", "Android", "Android"}, Case{"Linux", "Linux", "Linux"},
                        Case{"haiku", "haiku", "haiku"}}) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(platformName(c.code, false), c.english);
    EXPECT_EQ(platformName(c.code, true), c.arabic);
  }
}

TEST(Labels, CanManage) {
  struct Case {
    const char *name;
    json device;
    json user;
    bool expected;
  };
  // Two things grant access: the user's id equals the device's owner, or the role is admin or
  // owner. A technician gets nothing from the role alone, so u1 is refused on a device owned by
  // u2. Missing values must not match each other: a null owner and a user without an id are
  // refused, where a plain comparison of two nulls would let them through.
  const std::vector<Case> cases = {
      {"no user record", json::object(), json(), false},
      {"no user record, owned device", json{{"owner", "u1"}}, json(), false},
      {"owner of the device", json{{"owner", "u1"}}, json{{"id", "u1"}, {"role", "technician"}},
       true},
      {"technician, someone else's device", json{{"owner", "u2"}},
       json{{"id", "u1"}, {"role", "technician"}}, false},
      {"technician, device without owner", json::object(),
       json{{"id", "u1"}, {"role", "technician"}}, false},
      {"null owner does not match a user without id", json{{"owner", nullptr}},
       json{{"role", "viewer"}}, false},
      {"admin, any device", json{{"owner", "u2"}}, json{{"id", "u1"}, {"role", "admin"}}, true},
      {"workspace owner, any device", json::object(), json{{"id", "u1"}, {"role", "owner"}}, true},
      {"numeric ids", json{{"owner", 7}}, json{{"id", 7}, {"role", "viewer"}}, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(canManage(c.device, c.user), c.expected);
  }
}

TEST(Labels, SessionStatusAndTone) {
  struct Case {
    const char *state;
    const char *english;
    const char *arabic;
    QuvoTone tone;
  };
  // "created" and "waiting" share one text and tone. A state without an entry, such as "paused",
  // is shown raw with the Neutral tone.
  for (const Case &c : {
           Case{"waiting", "Waiting", "بانتظار الطرف الآخر", QuvoTone::Info},
           Case{"created", "Waiting", "بانتظار الطرف الآخر", QuvoTone::Info},
           Case{"pending", "Waiting for approval", "بانتظار الموافقة", QuvoTone::Info},
           Case{"approved", "Approved", "تمت الموافقة", QuvoTone::Info},
           Case{"connected", "Connected", "متصلة الآن", QuvoTone::Success},
           Case{"ended", "Ended", "انتهت", QuvoTone::Neutral},
           Case{"expired", "Expired", "انتهت مهلتها", QuvoTone::Neutral},
           Case{"denied", "Declined", "مرفوضة", QuvoTone::Warning},
           Case{"interrupted", "Interrupted", "انقطعت", QuvoTone::Warning},
           Case{"paused", "paused", "paused", QuvoTone::Neutral},
       }) {
    SCOPED_TRACE(c.state);
    EXPECT_EQ(sessionStatus(c.state, false), c.english);
    EXPECT_EQ(sessionStatus(c.state, true), c.arabic);
    EXPECT_EQ(sessionTone(c.state), c.tone);
  }
}

TEST(Labels, AuditEventTableCoversEveryKnownCode) {
  auto table = auditEventLabels();
  // The size is pinned, so adding or removing an event means updating this number and perhaps the
  // distinct-text counts below.
  EXPECT_EQ(table.size(), 104u);
  std::set<std::string_view> codes;
  std::set<std::string_view> english;
  std::set<std::string_view> arabic;
  for (const auto &entry : table) {
    SCOPED_TRACE(std::string(entry.code));
    // insert reports false in second when the code is already in the set, so a code listed twice
    // fails here.
    EXPECT_TRUE(codes.insert(entry.code).second);
    english.insert(entry.label.en);
    arabic.insert(entry.label.ar);
    // Catches an entry whose Arabic text was left in English.
    EXPECT_TRUE(hasArabicLetters(entry.label.ar));
    EXPECT_EQ(auditEvent(entry.code, false), entry.label.en);
    EXPECT_EQ(auditEvent(entry.code, true), entry.label.ar);
  }
  // Several codes may share one text, as host.enabled and host.unattended_enabled do, so 104 codes
  // give 96 distinct texts. Equal counts in both languages help to show a wording that was split
  // or merged in only one of them.
  EXPECT_EQ(english.size(), 96u);
  EXPECT_EQ(arabic.size(), 96u);
}

TEST(Labels, AuditEventLabelsAndFallbacks) {
  struct Case {
    const char *code;
    const char *english;
    const char *arabic;
  };
  // A code outside the table still gives English text: dots and underscores become spaces, the
  // ends are trimmed and the first letter is raised, so "  weird_code.x " gives "Weird code x". If
  // nothing is left, as with "._._", the text is "Activity". Arabic has one general phrase for all
  // of these. "Session.Ended" takes the fallback too, because case counts in the lookup.
  for (const Case &c : {
           Case{"account.created", "Account created", "إنشاء حساب"},
           Case{"device.enrolled", "Device added", "إضافة جهاز"},
           Case{"team.invited", "Member invited", "دعوة عضو"},
           Case{"session.ended", "Session ended", "انتهاء جلسة"},
           Case{"host.enabled", "Anytime access turned on", "تفعيل الوصول دون موافقة"},
           Case{"host.unattended_enabled", "Anytime access turned on", "تفعيل الوصول دون موافقة"},
           Case{"abuse.code_blocked", "Someone was blocked", "حظر شخص"},
           Case{"account.api_tokens_revoked",
                "Access tokens stopped, because this person's access changed",
                "إيقاف رموز الوصول بسبب تغيّر صلاحيات هذا الشخص"},
           Case{"team.member_removed", "Team member removed", "نشاط في الحساب"},
           Case{"  weird_code.x ", "Weird code x", "نشاط في الحساب"},
           Case{"x", "X", "نشاط في الحساب"},
           Case{".", "Activity", "نشاط في الحساب"},
           Case{"._._", "Activity", "نشاط في الحساب"},
           Case{"", "Activity", "نشاط في الحساب"},
           Case{"Session.Ended", "Session Ended", "نشاط في الحساب"},
       }) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(auditEvent(c.code, false), c.english);
    EXPECT_EQ(auditEvent(c.code, true), c.arabic);
  }
}

TEST(Labels, LocalizedState) {
  struct Case {
    const char *state;
    const char *english;
    const char *arabic;
  };
  // English rewrites just the two "too large" states here and returns the other rows untouched.
  // Matching is exact: "Interrupted" and "interrupted" have different Arabic texts, and the
  // trailing space in "connected " is enough to miss the entry.
  for (const Case &c : {
           Case{"too large here", "too large for this device", "أكبر مما يستقبله هذا الجهاز"},
           Case{"too large for them", "too large for the other device",
                "أكبر مما يستقبله الجهاز الآخر"},
           Case{"Interrupted", "Interrupted", "انقطعت"},
           Case{"interrupted", "interrupted", "انقطع النقل"},
           Case{"Waiting for a request", "Waiting for a request", "بانتظار طلب"},
           Case{"created", "created", "بانتظار طلب"},
           Case{"negotiating", "negotiating", "جارٍ الاتصال"},
           Case{"viewer", "viewer", "مشاهد"},
           Case{"Something new", "Something new", "Something new"},
           Case{"connected ", "connected ", "connected "},
       }) {
    SCOPED_TRACE(c.state);
    EXPECT_EQ(localizedState(c.state, false), c.english);
    EXPECT_EQ(localizedState(c.state, true), c.arabic);
  }
}

TEST(Labels, FileSize) {
  struct Case {
    std::int64_t bytes;
    const char *english;
  };
  // The unit is picked before rounding, so 1048575 bytes is 1023.999 KB and prints as "1024 KB",
  // not "1 MB". One decimal is kept and a zero decimal is dropped: 10291 / 1024 = 10.05 prints as
  // "10 KB". GB is the largest unit, and negative counts stay in bytes.
  for (const Case &c : {
           Case{0, "0 B"},
           Case{1, "1 B"},
           Case{1023, "1023 B"},
           Case{-5, "-5 B"},
           Case{1024, "1 KB"},
           Case{1280, "1.3 KB"},  // 1.25: a half goes away from zero
           Case{1536, "1.5 KB"},
           Case{10240 + 51, "10 KB"},
           Case{102400, "100 KB"},
           Case{101887, "99.5 KB"},
           Case{1048575, "1024 KB"},
           Case{1048576, "1 MB"},
           Case{1572864, "1.5 MB"},
           Case{1073741823, "1024 MB"},
           Case{1073741824, "1 GB"},
           Case{10737418240, "10 GB"},
           Case{1099511627776, "1024 GB"},
       }) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(fileSize(c.bytes, l10nFor(false)), c.english);
  }
  // Only the unit name changes in Arabic; the digits and the decimal point stay Latin.
  EXPECT_EQ(fileSize(1536, l10nFor(true)), "1.5 كيلوبايت");
  EXPECT_EQ(fileSize(1023, l10nFor(true)), "1023 بايت");
  EXPECT_EQ(fileSize(1048576, l10nFor(true)), "1 ميغابايت");
  EXPECT_EQ(fileSize(10737418240, l10nFor(true)), "10 غيغابايت");
}

// Date labels depend on the local time zone; pin one without daylight saving time.
class DateLabels : public ::testing::Test {
 protected:
  void SetUp() override {
    // createDefault returns a copy that the caller owns, so it outlives the change of default on
    // the next line.
    saved_.reset(icu::TimeZone::createDefault());
    // adoptDefault takes ownership of the new zone, so nothing here deletes it.
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("Asia/Riyadh"));
  }
  // setDefault does not adopt its argument, so saved_ still frees the zone.
  void TearDown() override { icu::TimeZone::setDefault(*saved_); }

 private:
  std::unique_ptr<icu::TimeZone> saved_;
};

TEST_F(DateLabels, DateAndTimeInBothLanguagesWithLatinDigits) {
  struct Case {
    const char *name;
    json value;
    const char *english;
    const char *arabic;
  };
  // Riyadh is UTC+3, so one millisecond after the epoch shows 03:00, and 1700000000000, which is
  // 22:13 UTC on 14 November, falls on the 15th at 01:13. A value that is absent, textual, zero,
  // negative or beyond the date range gives a dash.
  const std::vector<Case> cases = {
      {"absent", json(), "—", "—"},
      {"text", json("1700000000000"), "—", "—"},
      {"zero", json(0), "—", "—"},
      {"negative", json(-5), "—", "—"},
      {"first millisecond", json(1), "1 Jan 1970 · 03:00", "1 يناير 1970 · 03:00"},
      {"fraction uses the whole part", json(1700000000000.9), "15 Nov 2023 · 01:13",
       "15 نوفمبر 2023 · 01:13"},
      {"afternoon", json(1719835200000), "1 Jul 2024 · 15:00", "1 يوليو 2024 · 15:00"},
      {"too large for a date", json(1e300), "—", "—"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dateLabel(c.value, false), c.english);
    EXPECT_EQ(dateLabel(c.value, true), c.arabic);
  }
}

TEST_F(DateLabels, DateOnly) {
  // The same instant as in the table above, so the local day is again the 15th. This label spells
  // the English month in full, where dateLabel shortens it.
  auto when = std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000000));
  EXPECT_EQ(dateOnlyLabel(when, false), "15 November 2023");
  EXPECT_EQ(dateOnlyLabel(when, true), "15 نوفمبر 2023");
}

}  // namespace
}  // namespace quvo::app
