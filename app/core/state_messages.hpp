#pragma once
// Texts of the application state: derived names and the sign-out notice. Each entry is
// English then Arabic.

#include "app/core/message.hpp"

namespace quvo::app::msg {

// The team name of a workspace still called by its default name.
inline constexpr Message kYourTeam{"Your team", "فريقك"};
// This computer's name when the system gives none worth showing.
inline constexpr Message kLinuxComputer{"Linux computer", "جهاز لينكس"};
// Kept as the failure text when the server could not confirm a sign-out.
inline constexpr Message kSignOutUnconfirmed{
    "You’re signed out here, but the server couldn’t confirm it. Sign out of your other "
    "devices when you’re back online.",
    "سُجّل خروجك من هذا الجهاز، لكن الخادم لم يؤكد ذلك. عند عودة الاتصال، سجّل الخروج من "
    "أجهزتك الأخرى."};

}  // namespace quvo::app::msg
