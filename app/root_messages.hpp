#pragma once
// Texts of the application root. Each entry is English then Arabic.

#include "app/core/message.hpp"

namespace quvo::app::msg {

// Shown where a screen that a later release adds will be.
inline constexpr Message kScreenNotBuilt{"This screen is not built yet.",
                                         "هذه الشاشة غير متوفرة بعد."};
inline constexpr Message kSignInNotBuilt{"Signing in is not built yet.",
                                         "تسجيل الدخول غير متوفر بعد."};
inline constexpr Message kYourPages{"Your devices and sessions", "أجهزتك وجلساتك"};
inline constexpr Message kWelcome{"Welcome to Quvo Remote", "مرحبًا بك في قوفو"};
inline constexpr Message kSessionPlace{"Remote session", "الجلسة عن بعد"};

}  // namespace quvo::app::msg
