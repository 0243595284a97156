#pragma once
// Texts of the application core: the title, the shared failure texts and the host bridge's
// sentences. Each entry is English then Arabic.

#include "app/core/message.hpp"

namespace quvo::app::msg {

inline constexpr Message kAppTitle{"Quvo Remote", "قوفو"};

// Failure texts shown by errorText.
inline constexpr Message kSomethingWentWrong{"Something went wrong. Try again.",
                                             "حدث خطأ ما. حاول مرة أخرى."};
inline constexpr Message kTooManyTries{"Too many tries. Wait a moment, then try again.",
                                       "محاولات كثيرة. انتظر قليلًا ثم حاول مرة أخرى."};

// The ask-to-share dialog; "{0}" is the asking person's name or the asker's workspace.
inline constexpr Message kAskTitle{"{0} asks to see your screen", "{0} يطلب رؤية شاشتك"};
inline constexpr Message kAskBodyOtherAccount{
    "{0}. Choose what to share, then compare the security code with the helper before they can "
    "see your screen.",
    "{0}. اختر ما تريد مشاركته، ثم قارن رمز الأمان مع مقدّم المساعدة قبل أن يتمكّن من رؤية "
    "شاشتك."};
inline constexpr Message kAskBody{
    "Choose what to share, then compare the security code with the helper before they can see "
    "your screen.",
    "اختر ما تريد مشاركته، ثم قارن رمز الأمان مع مقدّم المساعدة قبل أن يتمكّن من رؤية شاشتك."};

// Why this computer cannot be shared or controlled, by the host's reason code.
inline constexpr Message kReasonNoDisplay{
    "No desktop session was found, so this computer cannot be shared.",
    "لم نجد جلسة سطح مكتب، لذلك لا يمكن مشاركة هذا الجهاز."};
inline constexpr Message kReasonNoXtest{
    "This X server has no XTest extension, so this computer can be seen but not controlled.",
    "لا يتضمن خادم X هذا إضافة XTest، لذا يمكن رؤية هذا الجهاز دون التحكم فيه."};
inline constexpr Message kReasonPortalMissing{
    "Sharing on Wayland needs xdg-desktop-portal and the portal package for your desktop. "
    "Install them, then try again.",
    "تتطلب المشاركة على Wayland وجود xdg-desktop-portal وحزمة البوابة الخاصة بسطح المكتب "
    "لديك. ثبّتهما ثم أعد المحاولة."};
inline constexpr Message kReasonPipewireMissing{
    "Sharing on Wayland needs PipeWire. Install it, then try again.",
    "تتطلب المشاركة على Wayland وجود PipeWire. ثبّته ثم أعد المحاولة."};
inline constexpr Message kReasonWaylandViewOnly{
    "This desktop lets others see your screen but not control it. It has no remote control "
    "portal and does not offer the input that Sway and other wlroots desktops do.",
    "يتيح سطح المكتب هذا للآخرين رؤية شاشتك دون التحكم فيها، إذ لا يحتوي على بوابة للتحكم عن "
    "بعد، ولا يوفر وسيلة الإدخال المتاحة في Sway وأسطح مكتب wlroots الأخرى."};
inline constexpr Message kReasonWaylandInputNotGranted{
    "You did not allow remote control in your desktop's window. End this session and share "
    "again to allow it.",
    "لم تسمح بالتحكم عن بعد في نافذة سطح المكتب. للسماح به، أنهِ هذه الجلسة ثم شارك شاشتك من "
    "جديد."};

// Failures of the host bridge, already worded in the interface language.
inline constexpr Message kNeedsAudioServer{
    "Quvo Remote needs PipeWire or PulseAudio running on this computer, even with no sound card. "
    "Start one, then try again.",
    "يحتاج قوفو إلى تشغيل PipeWire أو PulseAudio على هذا الجهاز، حتى لو لم تكن فيه بطاقة صوت. "
    "شغّل أحدهما ثم أعد المحاولة."};
inline constexpr Message kPortalStartFailed{
    "Your desktop could not start screen sharing. Try again.",
    "تعذّر على سطح المكتب بدء مشاركة الشاشة. أعد المحاولة."};

}  // namespace quvo::app::msg
