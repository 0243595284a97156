/*
 * Checks how the app picks a language and how failures become the text a user reads. The first
 * part covers the cached localizations, the lookup by locale and the filling of message
 * parameters. The second part follows errorText: it takes the message out of a failure, may remove
 * one known prefix, handles rate limits and then looks for the exact sentence in the server
 * message table. A sentence that is not found stays as it is in English; in Arabic it is replaced
 * by a general one unless it already has Arabic letters.
 */
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

#include "app/core/api_exception.hpp"
#include "app/core/core_messages.hpp"
#include "app/core/l10n.hpp"
#include "app/core/server_messages.hpp"
#include "app/core/state_error.hpp"

namespace quvo::app {
namespace {

// What an Arabic user sees for text that is not in the table and has no Arabic letters.
constexpr std::string_view kGenericAr = "حدث خطأ ما. حاول مرة أخرى.";

TEST(L10n, CachedSetsAreTheSameObjectEachTime) {
  // Compares addresses, not contents: each language has one shared object, so a caller can keep
  // the reference.
  EXPECT_EQ(&l10nFor(true), &l10nFor(true));
  EXPECT_EQ(&l10nFor(false), &l10nFor(false));
  EXPECT_NE(&l10nFor(true), &l10nFor(false));
  EXPECT_EQ(l10nFor(true).localeName(), "ar");
  EXPECT_EQ(l10nFor(false).localeName(), "en");
  EXPECT_EQ(l10nFor(true).text(msg::kAppTitle), "قوفو");
  EXPECT_EQ(l10nFor(false)(msg::kAppTitle), "Quvo Remote");
}

TEST(L10n, LookupTakesTheLanguageOfAnyLocale) {
  struct Case {
    const char *locale;
    const char *language;
  };
  // Only the language part decides: both separators, a script, a region, an encoding, a modifier
  // and capital letters all lead to the same two names.
  for (const Case &c : {Case{"ar", "ar"}, Case{"ar_EG", "ar"}, Case{"ar-SA", "ar"},
                        Case{"ar_EG.UTF-8", "ar"}, Case{"AR", "ar"}, Case{"en", "en"},
                        Case{"en_GB.UTF-8@euro", "en"}, Case{"en-Latn-US", "en"}}) {
    SCOPED_TRACE(c.locale);
    EXPECT_TRUE(isSupportedLocale(c.locale));
    EXPECT_EQ(lookupAppLocalizations(c.locale)->localeName(), c.language);
  }
  // The lookup builds its own object and does not hand out the cached one.
  EXPECT_NE(lookupAppLocalizations("ar").get(), &l10nFor(true));
}

TEST(L10n, AnyOtherLanguageIsAnError) {
  // The last entry begins with ar but is a different language, so the whole language part has to
  // match and not just its first letters.
  for (const char *locale : {"de", "fr_FR", "iw", "", "arz"}) {
    SCOPED_TRACE(locale);
    EXPECT_FALSE(isSupportedLocale(locale));
    // Caught by hand because the start of the message is checked as well, and it must quote the
    // locale just as it was passed in.
    try {
      (void)lookupAppLocalizations(locale);
      FAIL() << "no error";
    } catch (const std::invalid_argument &e) {
      EXPECT_TRUE(std::string_view(e.what()).starts_with(
          "AppLocalizations.delegate failed to load unsupported locale \"" + std::string(locale) +
          "\""));
    }
  }
  // The old code is mapped to its current one, which is still not a supported language.
  EXPECT_EQ(canonicalLanguage("iw_IL"), "he");
}

TEST(L10n, ParameterisedMessagesPutTheNameFirst) {
  EXPECT_EQ(l10nFor(false).askTitle("Sara"), "Sara asks to see your screen");
  EXPECT_EQ(l10nFor(true).askTitle("سارة"), "سارة يطلب رؤية شاشتك");
  EXPECT_EQ(l10nFor(false).askBodyOtherAccount("Acme"),
            "Acme. Choose what to share, then compare the security code with the helper before "
            "they can see your screen.");
  EXPECT_EQ(l10nFor(true).askBodyOtherAccount("Acme"),
            "Acme. اختر ما تريد مشاركته، ثم قارن رمز الأمان مع مقدّم المساعدة قبل أن يتمكّن من "
            "رؤية شاشتك.");
  // A name that looks like a marker is text, not a second substitution.
  EXPECT_EQ(l10nFor(false).askTitle("{0}{1}"), "{0}{1} asks to see your screen");
  // The markers are out of order and there is one more than there are arguments. With a and b, {1}
  // becomes b and {0} becomes a, while {2} has no argument and stays in the text.
  constexpr Message two{"{1} then {0} then {2}", "{1} ثم {0}"};
  EXPECT_EQ(l10nFor(false).format(two, {"a", "b"}), "b then a then {2}");
}

// The type matters to the result: a known prefix is removed from a general exception, but an
// ApiException keeps its message whole.
enum class Kind { State, Api, Plain };

// One failure is checked in both languages, because English may keep a text that Arabic has to
// replace.
struct ErrorCase {
  const char *name;
  Kind kind;
  std::string text;
  std::string english;
  std::string arabic;
};

std::exception_ptr makeFailure(Kind kind, const std::string &text) {
  switch (kind) {
    case Kind::State:
      return std::make_exception_ptr(StateError(text));
    case Kind::Api:
      // The status is the same for each case, so the expected texts depend on the message alone.
      return std::make_exception_ptr(ApiException(text, 400));
    case Kind::Plain:
      return std::make_exception_ptr(std::runtime_error(text));
  }
  // Reached only for a value outside the enum; it gives a null pointer, not a failure.
  return {};
}

TEST(ErrorText, TurnsEachKindOfFailureIntoTheShownText) {
  // At most one prefix goes: "Exception: Bad state: X" becomes "Bad state: X", which is no key, so
  // Arabic falls back to the general sentence. The table match is exact, so another letter case, a
  // missing full stop or a trailing space misses it. Rate limits come first and replace the
  // English text too, with or without a waiting time. A few keys are also shown in other English
  // words than their own.
  const std::vector<ErrorCase> cases = {
      {"state error from the table", Kind::State, "Session not found.", "Session not found.",
       "لم نجد الجلسة."},
      {"api message from the table", Kind::Api, "Session not found.", "Session not found.",
       "لم نجد الجلسة."},
      {"api message keeps an Exception prefix", Kind::Api, "Exception: Session not found.",
       "Exception: Session not found.", std::string(kGenericAr)},
      {"general exception with a Bad state message loses only Exception", Kind::Plain,
       "Exception: Bad state: Session not found.", "Bad state: Session not found.",
       std::string(kGenericAr)},
      {"Bad state prefix", Kind::Plain, "Bad state: Device not found.", "Device not found.",
       "لم نجد الجهاز."},
      {"Unsupported operation prefix", Kind::Plain,
       "Unsupported operation: Display switching is unavailable.",
       "Display switching is unavailable.", "التبديل بين الشاشات غير متاح."},
      {"prefix only at the start", Kind::Plain, "Error: Bad state: Device not found.",
       "Error: Bad state: Device not found.", std::string(kGenericAr)},
      {"prefix is case-sensitive", Kind::Plain, "bad state: Device not found.",
       "bad state: Device not found.", std::string(kGenericAr)},
      {"rate limit before the table", Kind::Api, "Rate limit exceeded. Try again in 12 seconds.",
       "Too many tries. Wait a moment, then try again.",
       "محاولات كثيرة. انتظر قليلًا ثم حاول مرة أخرى."},
      {"rate limit behind a prefix", Kind::State, "Rate limit exceeded",
       "Too many tries. Wait a moment, then try again.",
       "محاولات كثيرة. انتظر قليلًا ثم حاول مرة أخرى."},
      {"unknown English", Kind::Api, "Unable to complete the request.",
       "Unable to complete the request.", std::string(kGenericAr)},
      {"unknown with Arabic letters", Kind::Api, "خطأ من الخادم", "خطأ من الخادم",
       "خطأ من الخادم"},
      {"host sentence already in Arabic", Kind::State,
       "تتطلب المشاركة على Wayland وجود PipeWire. ثبّته ثم أعد المحاولة.",
       "تتطلب المشاركة على Wayland وجود PipeWire. ثبّته ثم أعد المحاولة.",
       "تتطلب المشاركة على Wayland وجود PipeWire. ثبّته ثم أعد المحاولة."},
      {"other letter case", Kind::Api, "session not found.", "session not found.",
       std::string(kGenericAr)},
      {"missing full stop", Kind::Api, "Session not found", "Session not found",
       std::string(kGenericAr)},
      {"trailing space", Kind::Api, "Session not found. ", "Session not found. ",
       std::string(kGenericAr)},
      {"key shown with another English text", Kind::Api, "Administrator access is required.",
       "Workspace administrator access is required.", "هذا الإجراء للمسؤولين فقط."},
      {"its twin", Kind::Api, "Workspace administrator access is required.",
       "Workspace administrator access is required.", "هذا الإجراء للمسؤولين فقط."},
      {"typographic apostrophe key", Kind::Api, "Use your workspace’s corporate Microsoft sign-in.",
       "Use your workspace’s corporate Microsoft sign-in.",
       "استخدم دخول Microsoft الخاص بشركة فريقك."},
      {"channel error text form", Kind::Plain,
       "HostChannelError(VAULT_ERROR, The keyring (Secret Service) is not available or is locked.)",
       "HostChannelError(VAULT_ERROR, The keyring (Secret Service) is not available or is locked.)",
       std::string(kGenericAr)},
      {"empty after the prefix", Kind::State, "", "", std::string(kGenericAr)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The same exception is read twice, so getting its text must not use it up.
    auto failure = makeFailure(c.kind, c.text);
    EXPECT_EQ(errorText(failure, false), c.english);
    EXPECT_EQ(errorText(failure, true), c.arabic);
  }
}

TEST(ErrorText, KeptTextAndUnknownObjects) {
  // Text that was kept as a string goes through the same prefix removal and table lookup as an
  // exception.
  EXPECT_EQ(errorText("Bad state: Session not found.", true), "لم نجد الجلسة.");
  // No failure gives no text, not the general sentence.
  EXPECT_EQ(errorText(std::exception_ptr(), false), "");
  // A thrown int has no message to read, so Arabic shows the general sentence.
  EXPECT_EQ(errorText(std::make_exception_ptr(42), true), kGenericAr);
  // The text form of an ApiException is its message alone.
  ApiException api("The server returned an unexpected response.", 502);
  EXPECT_STREQ(api.what(), "The server returned an unexpected response.");
  EXPECT_EQ(errorText(api, true), "أرسل الخادم ردًّا غير متوقع.");
}

TEST(ServerMessages, TableHoldsEveryKeyOnceWithBothTexts) {
  auto table = serverMessages();
  // Fixed totals make a change of the table a deliberate one: adding or removing an entry means
  // updating the numbers here.
  EXPECT_EQ(table.size(), 153u);
  std::set<std::string_view> keys;
  int showKey = 0;
  int apostrophes = 0;
  for (const auto &entry : table) {
    SCOPED_TRACE(std::string(entry.key));
    EXPECT_TRUE(keys.insert(entry.key).second) << "key twice";
    EXPECT_FALSE(entry.display.en.empty());
    // The two script checks together catch an entry whose English and Arabic texts were swapped.
    EXPECT_TRUE(hasArabicLetters(entry.display.ar));
    EXPECT_FALSE(hasArabicLetters(entry.display.en));
    showKey += entry.display.en == entry.key ? 1 : 0;
    // Lookup is exact, so a key with the typographic apostrophe is not found with a straight one.
    // The count notices when one of them is retyped.
    apostrophes += entry.key.find("’") != std::string_view::npos ? 1 : 0;
    // Stops before the next line would read an empty optional. That line shows that the lookup
    // returns this entry's own text.
    ASSERT_TRUE(serverError(entry.key).has_value());
    EXPECT_EQ(serverError(entry.key)->ar, entry.display.ar);
  }
  // The other 12 of the 153 entries show an English text that differs from their key.
  EXPECT_EQ(showKey, 141);
  EXPECT_EQ(apostrophes, 2);
  EXPECT_FALSE(serverError("Unable to complete the request.").has_value());
}

}  // namespace
}  // namespace quvo::app
