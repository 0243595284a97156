/*
 * Compile-time pairs of English and Arabic text with no logic of their own. A message set's `text`
 * picks one half and `format` fills the numbered markers, so both halves of an entry must use the
 * same marker numbers, though a marker may sit anywhere in its sentence. Entries without a marker
 * can be shown straight from `text`.
 */
#pragma once
// Texts of the host shell: the status icon, its menu and the desktop notices while this
// computer is shared. Each entry is English then Arabic; "{0}" is the helper's name, "{1}"
// the person an agent acts for, and "{0}" of the hotkey texts the key.

#include "app/core/message.hpp"

namespace quvo::app::msg {

inline constexpr Message kOtherPerson{"The other person", "الطرف الآخر"};
// The one entry here with two markers, so argument order counts: "Helper" then "Sara" gives "AI
// agent «Helper» for «Sara»", and swapping them would reverse who acts for whom.
inline constexpr Message kAgentFor{"AI agent «{0}» for «{1}»",
                                   "وكيل الذكاء الاصطناعي «{0}» نيابةً عن «{1}»"};

inline constexpr Message kHasFullControl{"{0} has full control", "{0} لديه تحكم كامل"};
// The Arabic puts its verb ahead of the name, so the name has to go in through the marker; joining
// a name to a fixed tail would fit only the English.
inline constexpr Message kIsUsingThisComputer{"{0} is using this computer",
                                              "يستخدم {0} هذا الجهاز الآن"};
inline constexpr Message kSharingWith{"Sharing with {0}", "تشارك شاشتك مع {0}"};
inline constexpr Message kAppReady{"Quvo Remote is ready", "قوفو جاهز"};

inline constexpr Message kStopSharing{"Stop sharing", "إيقاف المشاركة"};
inline constexpr Message kOpenApp{"Open Quvo Remote", "فتح قوفو"};
inline constexpr Message kQuitApp{"Quit Quvo Remote", "إغلاق قوفو"};
inline constexpr Message kBeingShared{"This computer is being shared", "هذا الجهاز قيد المشاركة"};
inline constexpr Message kStillRunning{"Quvo Remote is still running", "قوفو ما زال يعمل"};
inline constexpr Message kStillConnected{
    "Someone is still connected. Stop from the status icon.",
    "ما زال أحدهم متصلًا، ويمكنك إنهاء الاتصال من أيقونة الحالة."};

inline constexpr Message kWantsToConnect{"{0} wants to connect", "يطلب {0} الاتصال"};
inline constexpr Message kOpenToAnswer{"Open Quvo Remote to answer.", "افتح قوفو للرد."};
inline constexpr Message kIsConnected{"{0} is connected", "{0} متصل الآن"};
inline constexpr Message kTheyCanSee{"They can see your screen.", "يمكنه رؤية شاشتك."};
inline constexpr Message kAsksToUse{"{0} asks to use this computer",
                                    "يطلب {0} استخدام هذا الجهاز"};
inline constexpr Message kOpenToAllow{"Open Quvo Remote to allow or refuse.",
                                      "افتح قوفو للسماح أو الرفض."};
inline constexpr Message kCanUseMouse{"{0} can use your mouse and keyboard",
                                      "أصبح بإمكان {0} استخدام الفأرة ولوحة المفاتيح"};

// The key's name is an argument, so the sentence fits whichever key is passed; taken from `text`
// without `format` it would show a literal "{0}".
inline constexpr Message kPanicHint{
    "Press {0} at any time to stop control at once. Press it again to end the session.",
    "اضغط {0} في أي وقت لإيقاف التحكم فورًا، واضغطه مرة أخرى لإنهاء الجلسة."};
// Adjacent literals join with nothing between them, so the space before a closing quote is what
// separates the words at each break.
inline constexpr Message kNoGlobalShortcut{
    "This desktop does not let apps use a global shortcut. To stop at once, use End session "
    "here or your desktop's screen sharing indicator.",
    "لا يسمح سطح المكتب هذا للتطبيقات باستخدام اختصار عام. للإيقاف الفوري، استخدم «إنهاء "
    "الجلسة» هنا أو مؤشر مشاركة الشاشة في سطح المكتب."};
inline constexpr Message kControlStopped{"Control stopped", "توقف التحكم"};
inline constexpr Message kPressAgainToEnd{"Press {0} again to end the session.",
                                          "اضغط {0} مرة أخرى لإنهاء الجلسة."};

}  // namespace quvo::app::msg
