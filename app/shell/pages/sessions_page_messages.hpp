#pragma once
// Texts of the Sessions page and its note dialog. Each entry is English then Arabic. The row
// words it shares with the history explorer live in app/core/ui/history_messages.hpp.

#include "app/core/message.hpp"

namespace quvo::app::msg {

inline constexpr Message kSessionsTitle{"Sessions", "الجلسات"};
inline constexpr Message kSessionsSubtitle{
    "Your last 200 sessions. Add a note to remember what you fixed.",
    "آخر 200 جلسة لك. أضف ملاحظة لتتذكر ما أصلحته."};
inline constexpr Message kSupportRequests{"Support requests", "طلبات الدعم"};
inline constexpr Message kSessionsExport{"Export", "تصدير"};
inline constexpr Message kSessionsSearch{"Search", "بحث"};
inline constexpr Message kSessionsClearSearch{"Clear search", "مسح البحث"};
inline constexpr Message kChipHelped{"Helped by me", "ساعدتُ فيها"};
inline constexpr Message kSessionsNothingMatches{"Nothing matches", "لا توجد نتائج"};
inline constexpr Message kSessionsNothingMatchesText{"Try another name, code or filter.",
                                                     "جرّب اسمًا أو رمزًا أو عامل تصفية آخر."};
inline constexpr Message kSessionsClear{"Clear", "مسح"};
inline constexpr Message kNoSessions{"No sessions yet", "لا توجد جلسات بعد"};
inline constexpr Message kNoSessionsText{"Your sessions appear here after your first connection.",
                                         "ستظهر جلساتك هنا بعد أول اتصال لك."};
inline constexpr Message kSessionNote{"Session note", "ملاحظة الجلسة"};

// ---- the note dialog ----
inline constexpr Message kNoteHint{"Don’t write passwords or other private details here.",
                                   "لا تكتب هنا كلمات المرور أو أي تفاصيل خاصة أخرى."};
inline constexpr Message kWhatDidYouFix{"What did you fix?", "ما الذي أصلحته؟"};
inline constexpr Message kNoteCancel{"Cancel", "إلغاء"};
inline constexpr Message kSaveNote{"Save note", "حفظ الملاحظة"};
inline constexpr Message kNoteSaving{"Saving…", "جارٍ الحفظ…"};
// `Workspace.run` refused because another action of the workspace is still running.
inline constexpr Message kAnotherActionRuns{
    "Another action is still running. Wait for it to finish, then save again.",
    "لا يزال إجراء آخر قيد التنفيذ. انتظر حتى ينتهي، ثم احفظ مرة أخرى."};

}  // namespace quvo::app::msg
