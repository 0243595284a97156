#pragma once
// Texts of the shared screen parts, English then Arabic; screens read them through the
// message set of the user's language (`l10nFor(arabic).text(msg::kCancel)`).

#include "app/core/core_messages.hpp"
#include "app/core/message.hpp"

namespace quvo::app::msg {

inline constexpr Message kCancel{"Cancel", "إلغاء"};
inline constexpr Message kClose{"Close", "إغلاق"};
inline constexpr Message kLoading{"Loading…", "جارٍ التحميل…"};
inline constexpr Message kCouldNotLoad{"Couldn’t load this", "تعذّر التحميل"};
inline constexpr Message kTryAgain{"Try again", "حاول مرة أخرى"};
inline constexpr Message kCopied{"Copied", "تم النسخ"};
inline constexpr Message kCopyFailed{"Couldn’t copy. Select it by hand.",
                                     "تعذّر النسخ، حدّد النص وانسخه يدويًا."};
inline constexpr Message kSignInToSeeThis{"Sign in to see this", "سجّل الدخول لعرض هذه الصفحة"};
inline constexpr Message kSignInToSeeThisDetail{"Your devices, sessions and team are in your account.",
                                                "تجد أجهزتك وجلساتك وفريقك في حسابك."};
inline constexpr Message kSignIn{"Sign in", "تسجيل الدخول"};
inline constexpr Message kExportSaved{"Export saved.", "حُفظ الملف المُصدَّر."};
// The language switch names the other language in its own script.
inline constexpr Message kOtherLanguage{"العربية", "English"};
inline constexpr Message kMakerName{"Ostrel Software", "Ostrel Software"};

}  // namespace quvo::app::msg
