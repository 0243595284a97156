/*
 * These constants supply the heading and the two rows that the host permissions model builds, and
 * the model picks one language from each pair when its texts are asked for. The session type
 * selects between the Wayland and X11 lines, and the host's answer selects the status word.
 */
#pragma once
// Texts of the host permissions card. Each entry is English then Arabic.

#include "app/core/message.hpp"

namespace quvo::app::msg {

inline constexpr Message kThisDeviceCard{"This device", "هذا الجهاز"};
inline constexpr Message kThisDeviceLine{
    "Nobody connects without your approval, and what they can do is up to you.",
    "لا يتصل أحد دون موافقتك، وأنت من يقرر ما يمكنه فعله."};
inline constexpr Message kShareThisScreen{"Share this screen", "مشاركة هذه الشاشة"};
inline constexpr Message kShareWayland{
    "On Wayland your desktop asks in its own window each time you share, unless it remembers "
    "your choice.",
    "على Wayland يسألك سطح المكتب في نافذته الخاصة في كل مرة تشارك فيها، ما لم يتذكر اختيارك."};
// Also shown when the session type is empty or unknown, since only the exact word "wayland"
// selects the other line.
inline constexpr Message kShareX11{"On X11 your screen is shared once you agree in Quvo Remote.",
                                   "على X11 تُشارَك شاشتك بمجرد موافقتك في قوفو."};
inline constexpr Message kAllowControl{"Allow control", "السماح بالتحكم"};
inline constexpr Message kControlWayland{
    "Your desktop's window also asks about remote interaction. The login and lock screens are "
    "not included.",
    "تسألك نافذة سطح المكتب أيضًا عن التفاعل عن بُعد. لا تشمل المشاركة شاشتي تسجيل الدخول والقفل."};
// A non-empty reason from the host replaces this line, or its Wayland counterpart; the screen
// sharing lines stay as they are.
inline constexpr Message kControlX11{
    "Control works once you allow it in a session. The login and lock screens are not included.",
    "يعمل التحكم بمجرد أن تسمح به في الجلسة. لا تشمل المشاركة شاشتي تسجيل الدخول والقفل."};
inline constexpr Message kReady{"Ready", "جاهز"};
// The screen row's status when its permission is not true; the control row says kNotAvailable
// instead.
inline constexpr Message kNotAllowedYet{"Not allowed yet", "غير مسموح بعد"};
inline constexpr Message kNotAvailable{"Not available", "غير متاح"};

}  // namespace quvo::app::msg
