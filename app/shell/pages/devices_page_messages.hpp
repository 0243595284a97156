/*
 * Defines the page's wording as compile-time constants, which the page model and the rename dialog
 * pick from and turn into the current language. Being inline, they can be included in several
 * source files without duplicate definitions. An entry with "{0}" goes through the localizer's
 * format call with one value, so both languages must keep that mark.
 */
#pragma once
// Texts of the Devices page. Each entry is English then Arabic; "{0}" marks a value.

#include "app/core/message.hpp"

namespace quvo::app::msg {

inline constexpr Message kDevicesTitle{"Your devices", "أجهزتك"};
inline constexpr Message kDevicesSubtitle{"Connect to your computers from wherever you are.",
                                          "اتصل بأجهزة الكمبيوتر الخاصة بك من أي مكان."};
inline constexpr Message kDevicesRefresh{"Refresh", "تحديث"};
inline constexpr Message kDevicesSearch{"Search", "بحث"};
inline constexpr Message kDevicesClearSearch{"Clear search", "مسح البحث"};
inline constexpr Message kChipAll{"All", "الكل"};
// The filter's own entry; a row's status uses kOnline, so either can be reworded alone.
inline constexpr Message kChipOnline{"Online", "متصل"};
inline constexpr Message kChipFavorites{"Favorites", "المفضلة"};
inline constexpr Message kNothingMatches{"Nothing matches", "لا توجد نتائج"};
inline constexpr Message kNothingMatchesText{"Try another name or filter.",
                                             "جرّب اسمًا أو عامل تصفية آخر."};
inline constexpr Message kClear{"Clear", "مسح"};
inline constexpr Message kNoDevices{"No devices yet", "لا توجد أجهزة بعد"};
inline constexpr Message kNoDevicesText{"Sign in to Quvo on a computer and it appears here.",
                                        "سجّل الدخول إلى قوفو على جهاز كمبيوتر وسيظهر هنا."};
inline constexpr Message kAccessErrorTitle{"Couldn’t check which devices you can connect to",
                                           "تعذّر التحقق من الأجهزة التي يمكنك الاتصال بها"};
inline constexpr Message kTryAgain{"Try again", "حاول مرة أخرى"};
// Shown by noGrantsLine() once access has loaded and no device other than this one has a grant.
inline constexpr Message kNoGrants{
    "To connect to a device, open Quvo on it and allow connections there.",
    "للاتصال بجهاز، افتح قوفو عليه واسمح بالاتصالات هناك."};
inline constexpr Message kSignInAgain{"Sign in again", "سجّل الدخول مرة أخرى"};
inline constexpr Message kThisDevice{"This device", "هذا الجهاز"};
// Stands in for a group stored as exactly "Personal"; other group names are shown as they were
// entered.
inline constexpr Message kPersonal{"Personal", "شخصي"};
// The value is a date label made for the current language; the line appears only on rows that are
// not online.
inline constexpr Message kLastSeen{"Last seen {0}", "آخر ظهور {0}"};
// The value is the time at which the stored picture was taken.
inline constexpr Message kLastPreview{"Last preview {0}", "آخر معاينة {0}"};
// Serves both as the row's status and as the label of its wake button.
inline constexpr Message kWaking{"Waking…", "جارٍ التنبيه…"};
inline constexpr Message kOnline{"Online", "متصل"};
inline constexpr Message kOffline{"Offline", "غير متصل"};
inline constexpr Message kPreview{"Preview", "معاينة"};
inline constexpr Message kWake{"Wake", "تنبيه"};
inline constexpr Message kAskToShare{"Ask to share", "اطلب المشاركة"};
inline constexpr Message kConnect{"Connect", "اتصال"};
inline constexpr Message kRestart{"Restart", "إعادة التشغيل"};
inline constexpr Message kFavorite{"Favorite", "مفضل"};
inline constexpr Message kRenameDevice{"Rename device", "إعادة تسمية الجهاز"};
// Thrown as the error text when connecting or asking to share while a session is active.
inline constexpr Message kEndCurrentFirst{"End the current session first.",
                                          "أنهِ الجلسة الحالية أولًا."};
inline constexpr Message kDevicesHostDeclined{"The host declined the request.", "رفض المضيف الطلب."};
// The two minutes are plain text in both languages, so a change to that wait has to be made here
// too.
inline constexpr Message kDevicesHostNoReply{"The host did not reply within two minutes.",
                                             "لم يردّ المضيف خلال دقيقتين."};
// The value is the device's name; the notice goes out before the request is made.
inline constexpr Message kDevicesAsked{"Asked. Waiting for an answer on {0}.",
                                       "تم الطلب. في انتظار الرد على {0}."};
// A passing notice during connecting, not an error.
inline constexpr Message kDevicesReconnecting{"Connection interrupted. Reconnecting…",
                                              "انقطع الاتصال. جارٍ إعادة الاتصال…"};
inline constexpr Message kRestartTitle{"Restart this device?", "إعادة تشغيل هذا الجهاز؟"};
// The 30 seconds are fixed text in both languages and must match the countdown the device shows.
inline constexpr Message kRestartText{
    "The device shows a 30-second countdown first. Anyone using it can cancel, and unsaved work "
    "may delay it.",
    "يعرض الجهاز عدًا تنازليًا مدته 30 ثانية أولًا. يمكن لأي شخص يستخدمه الإلغاء، وقد يؤخره "
    "العمل غير المحفوظ."};
inline constexpr Message kRestartStarted{"The restart countdown has started.",
                                         "بدأ العد التنازلي لإعادة التشغيل."};
// Used when the wake outcome is confirmed; the value names the relay, not the device being woken.
inline constexpr Message kWakeSent{"Sent through {0}. A computer can take a minute or two to wake.",
                                   "أُرسل عبر {0}. قد يستغرق الكمبيوتر دقيقة أو دقيقتين للتنبه."};
// The unconfirmed counterpart of kWakeSent, also filled with the relay.
inline constexpr Message kWakeRequested{
    "Wake requested through {0}. Waiting for the computer to come online.",
    "طُلب التنبيه عبر {0}. في انتظار اتصال الكمبيوتر."};
// Here the value is the device's name, sent as a notice when a watched device comes online.
inline constexpr Message kIsOnline{"{0} is online.", "{0} متصل الآن."};
// Becomes the page's error when a device's wake deadline passes without it coming online.
inline constexpr Message kWakeGaveUp{
    "Quvo didn’t see {0} come online. Check its power, network connection and Wake-on-LAN "
    "settings.",
    "لم يرَ قوفو {0} يتصل. تحقق من الطاقة واتصال الشبكة وإعدادات التنبيه عبر الشبكة."};
inline constexpr Message kAllowWake{"Allow this computer to be woken", "السماح بتنبيه هذا الكمبيوتر"};
inline constexpr Message kAllowWakeText{
    "Quvo uses this computer’s network card address to wake it. Turn on Wake-on-LAN in the "
    "computer’s settings as well.",
    "يستخدم قوفو عنوان بطاقة الشبكة لهذا الكمبيوتر لتنبيهه. فعّل التنبيه عبر الشبكة في إعدادات "
    "الكمبيوتر أيضًا."};
inline constexpr Message kRelayWake{"Send wake requests for other computers",
                                    "إرسال طلبات التنبيه لأجهزة كمبيوتر أخرى"};
inline constexpr Message kRelayWakeText{
    "Keep Quvo running on this computer to wake approved computers on the same network.",
    "أبقِ قوفو قيد التشغيل على هذا الكمبيوتر لتنبيه أجهزة الكمبيوتر المعتمدة على الشبكة نفسها."};
// Shown when switching on wake for this computer answers false rather than throwing.
inline constexpr Message kNoMacAddress{"Quvo could not read this computer's network card address.",
                                       "تعذّر على قوفو قراءة عنوان بطاقة الشبكة لهذا الكمبيوتر."};
inline constexpr Message kPreviewHeader{"Live screen preview · View only",
                                        "معاينة مباشرة للشاشة · عرض فقط"};
inline constexpr Message kClosePreview{"Close preview", "إغلاق المعاينة"};
// Covers both the wait for the grant and the wait for the first connected picture.
inline constexpr Message kPreviewWaiting{"Waiting for the desktop to share its screen…",
                                         "في انتظار مشاركة سطح المكتب لشاشته…"};
inline constexpr Message kPreviewEnded{"Screen preview ended.", "انتهت معاينة الشاشة."};
inline constexpr Message kDeviceName{"Device name", "اسم الجهاز"};
inline constexpr Message kDeviceGroup{"Group", "المجموعة"};
// Shown for a name that is blank after trimming, so spaces alone also bring it up.
inline constexpr Message kEnterDeviceName{"Enter a device name.", "أدخل اسم الجهاز."};
inline constexpr Message kEnterGroup{"Enter a group.", "أدخل مجموعة."};
inline constexpr Message kRenameCancel{"Cancel", "إلغاء"};
// The rename dialog's save label, replaced by kSaving while a save runs.
inline constexpr Message kSaveChanges{"Save changes", "حفظ التغييرات"};
inline constexpr Message kSaving{"Saving…", "جارٍ الحفظ…"};

}  // namespace quvo::app::msg
