/*
 * Supplies the wording for listing, deleting and creating access tokens, as compile-time pairs
 * that the token models pick from by language. Counted days have five entries, one for each plural
 * category the code tells apart.
 */
#pragma once
// Texts of the access tokens panel and its creation dialog. Each entry is English then
// Arabic; "{0}" marks a value.

#include "app/core/message.hpp"

namespace quvo::app::msg {

inline constexpr Message kTokensTitle{"Access tokens", "رموز الوصول"};
// These are promises about what a token can do: reading only, and within the user's own rights. A
// new kind of scope may make them untrue.
inline constexpr Message kTokensIntro{
    "A token lets a script read through the Quvo API. It can never start a session or control a "
    "computer, and it never has more access than you do.",
    "يتيح الرمز لبرنامج نصي القراءة عبر واجهة Quvo البرمجية. لا يمكنه أبدًا بدء جلسة أو التحكم "
    "في جهاز كمبيوتر، ولا تتجاوز صلاحياته صلاحياتك أبدًا."};
inline constexpr Message kCreateAToken{"Create a token", "إنشاء رمز"};
inline constexpr Message kNoTokens{"You have no tokens.", "ليست لديك أي رموز."};
// "{0}" is the end date and "{1}" the last use; the values are passed in that order, so both
// halves must keep the numbering.
inline constexpr Message kTokenEnds{"Ends {0}. Last used {1}.", "ينتهي في {0}. آخر استخدام {1}."};
inline constexpr Message kDeleteToken{"Delete token", "حذف الرمز"};
inline constexpr Message kDeleteTokenTitle{"Delete {0}?", "حذف {0}؟"};
inline constexpr Message kDeleteTokenBody{"Scripts using it stop working straight away.",
                                          "ستتوقف البرامج النصية التي تستخدمه عن العمل فورًا."};
inline constexpr Message kTokensTryAgain{"Try again", "حاول مرة أخرى"};

// Scope labels.
inline constexpr Message kScopeDevices{"Devices", "الأجهزة"};
inline constexpr Message kScopeSessions{"Session history", "سجل الجلسات"};
// The condition is in the label because a token has no more access than its user.
inline constexpr Message kScopeTeam{"Team members, if you can see them",
                                    "أعضاء الفريق، إن كان بإمكانك رؤيتهم"};
inline constexpr Message kScopeAudit{"Activity, if you can see it", "النشاط، إن كان بإمكانك رؤيته"};

// ---- the creation dialog ----
inline constexpr Message kWhatIsItFor{"What is it for?", "ما الغرض منه؟"};
inline constexpr Message kWhatItCanRead{"What it can read", "ما يمكنه قراءته"};
inline constexpr Message kWorksFor{"Works for", "صالح لمدة"};
// English puts the number in, "1 day", while the Arabic words already say "one day" and have no
// placeholder.
inline constexpr Message kDayOne{"{0} day", "يوم واحد"};
// English has no dual, so this and the next entries repeat "{0} days"; the Arabic halves are what
// differ.
inline constexpr Message kDayTwo{"{0} days", "يومان"};
inline constexpr Message kDayFew{"{0} days", "{0} أيام"};
// Arabic counts whose last two digits are 11 to 99: 30, 90, 180 and 365 all land here.
inline constexpr Message kDayMany{"{0} days", "{0} يومًا"};
// The form for the remaining Arabic counts, such as 100, and for English counts other than one.
inline constexpr Message kDayOther{"{0} days", "{0} يوم"};
inline constexpr Message kTokenCancel{"Cancel", "إلغاء"};
inline constexpr Message kTokenCreate{"Create", "إنشاء"};
inline constexpr Message kTokenSaving{"Saving…", "جارٍ الحفظ…"};
// One message for two faults: a blank name and no scope chosen.
inline constexpr Message kNameAndScopes{"Give it a name and choose what it can read.",
                                        "أعطه اسمًا واختر ما يمكنه قراءته."};
inline constexpr Message kSaveYourToken{"Save your token", "احفظ الرمز"};
inline constexpr Message kShownOnce{
    "This is the only time it is shown. Keep it somewhere safe, and treat it like a password.",
    "هذه هي المرة الوحيدة التي يُعرض فيها. احفظه في مكان آمن، وتعامل معه ككلمة مرور."};
inline constexpr Message kCopyKey{"Copy key", "نسخ المفتاح"};
inline constexpr Message kTokenDone{"Done", "تم"};

}  // namespace quvo::app::msg
