/*
 * Holds compile-time English and Arabic text pairs and has no logic of its own. Each constant is
 * `inline`, so every source file that includes the header shares one definition. The two strings
 * in a pair are positional: swapping them would still compile but put each text under the other
 * language. A placeholder has to appear in both strings, or the value passed for it is lost in one
 * language.
 */
#pragma once
// Texts of the viewer's tools: the toolbar, its more menu, the option pickers and the phone
// tools dock. English then Arabic; "{0}", "{1}" are filled in with `AppLocalizations::format`.
// Texts the host's panel shares (quality labels, the call tools, "Clear marks") live in
// host_sharing_messages.hpp.

#include "app/core/message.hpp"

namespace quvo::app::msg::tools {

// The tool list.
inline constexpr Message kKeyboard{"Keyboard", "لوحة المفاتيح"};
// The value sits in brackets at the end, so the fixed part "Ask to see other screens (" stays the
// same whatever the value. A lookup such as `buttonLabelled` can match on that prefix; it compares
// the whole label when the text doesn't end in "(".
inline constexpr Message kAskOtherScreens{"Ask to see other screens ({0})",
                                          "طلب رؤية الشاشات الأخرى ({0})"};
// The ending is the single character "…", not three dots, which matters to code that compares the
// full text.
inline constexpr Message kWaitingForAnswer{"Waiting for an answer…", "في انتظار الرد…"};
inline constexpr Message kSwitchingDisplay{"Switching display…", "جارٍ تبديل الشاشة…"};
inline constexpr Message kDisplays{"Displays", "الشاشات"};
// Argument order matters: 2 then 3 reads "Display 2 of 3". Numbers appear as passed, so a
// zero-based index needs one added first.
inline constexpr Message kDisplayOf{"Display {0} of {1}", "الشاشة {0} من {1}"};
inline constexpr Message kDisplayNumber{"Display {0}", "الشاشة {0}"};
inline constexpr Message kChatAndFiles{"Chat & files", "المحادثة والملفات"};
inline constexpr Message kZoom{"Zoom", "تكبير"};
// The percent sign belongs to the text, and Arabic has its own form "٪", so pass the bare number:
// 150 gives "Zoom 150%".
inline constexpr Message kZoomPercent{"Zoom {0}%", "تكبير {0}٪"};
inline constexpr Message kTouchInputMode{"Touch input mode", "وضع الإدخال باللمس"};
inline constexpr Message kRightClick{"Right-click", "نقرة بالزر الأيمن"};
inline constexpr Message kDrawOnScreen{"Draw on screen", "الرسم على الشاشة"};
inline constexpr Message kStopDrawing{"Stop drawing", "إيقاف الرسم"};
inline constexpr Message kBrowseRemoteFiles{"Browse remote files", "استعراض الملفات البعيدة"};
inline constexpr Message kCancelCall{"Cancel the call", "إلغاء المكالمة"};
inline constexpr Message kMuteSound{"Mute sound", "كتم الصوت"};
inline constexpr Message kUnmuteSound{"Unmute sound", "تشغيل الصوت"};
inline constexpr Message kFullScreen{"Full screen", "ملء الشاشة"};
inline constexpr Message kExitFullScreen{"Exit full screen", "الخروج من ملء الشاشة"};

// Fit, fill and pan.
inline constexpr Message kFitToWindow{"Fit to window", "ملاءمة النافذة"};
inline constexpr Message kFillScreen{"Fill screen", "ملء الشاشة"};
inline constexpr Message kPanView{"Pan view", "تحريك العرض"};

// Pickers.
inline constexpr Message kSwitchDisplay{"Switch display", "تبديل الشاشة"};
inline constexpr Message kDirectTouch{"Direct touch", "لمس مباشر"};
inline constexpr Message kTouchpad{"Touchpad", "لوحة لمس"};

// The toolbar.
inline constexpr Message kRemoteDevice{"Remote device", "الجهاز البعيد"};
inline constexpr Message kConnectionIs{"Connection: {0}", "الاتصال: {0}"};
// The unit is written out per language, so {1} takes a plain count of milliseconds, while {0}
// takes wording already in the viewer's language. Without a time to show, `kConnectionIs` avoids a
// dangling separator and unit.
inline constexpr Message kConnectionIsWithTime{"Connection: {0} · {1} ms",
                                               "الاتصال: {0} · {1} مللي ثانية"};
inline constexpr Message kYouHaveControl{"You have control", "لديك التحكم"};
inline constexpr Message kControlPaused{"Control paused", "التحكم متوقف مؤقتًا"};
inline constexpr Message kWaitingForApproval{"Waiting for approval…", "بانتظار الموافقة…"};
inline constexpr Message kRequestControl{"Request control", "طلب التحكم"};
inline constexpr Message kLetToolbarHide{"Let the toolbar hide", "إخفاء الشريط تلقائيًا"};
inline constexpr Message kKeepToolbarVisible{"Keep the toolbar visible", "إبقاء الشريط ظاهرًا"};
inline constexpr Message kShowToolbar{"Show toolbar", "إظهار الشريط"};
inline constexpr Message kMoreSessionTools{"More session tools", "المزيد من أدوات الجلسة"};
inline constexpr Message kOpenKeyboardInFields{"Open keyboard in text fields",
                                               "فتح لوحة المفاتيح في حقول النص"};

// The phone tools dock.
inline constexpr Message kCollapseTools{"Collapse tools", "طي الأدوات"};
inline constexpr Message kSessionTools{"Session tools", "أدوات الجلسة"};
inline constexpr Message kMoveToOtherEdge{"Move to other edge", "نقل إلى الحافة الأخرى"};

}  // namespace quvo::app::msg::tools
