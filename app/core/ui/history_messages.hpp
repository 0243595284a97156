/*
 * Holds constant text pairs that the models look up by language when they build titles, labels,
 * hints and notices.
 */
#pragma once
// Texts of the history explorer and the date-range picker, English then Arabic. The session
// row words ("Support session", "Code") are shared with the Sessions page.

#include "app/core/message.hpp"

namespace quvo::app::msg {

// The explorer's title for activity events; the next one is its title for session records.
inline constexpr Message kAllActivity{"All activity", "كل النشاط"};
inline constexpr Message kFindOlderSessions{"Find older sessions", "البحث عن جلسات أقدم"};
inline constexpr Message kNewer{"Newer", "الأحدث"};
inline constexpr Message kOlder{"Older", "الأقدم"};
inline constexpr Message kExport{"Export", "تصدير"};
inline constexpr Message kSearchActivity{"Search activity", "البحث في النشاط"};
// The search field's label for session records, where kSearchActivity serves activity events.
inline constexpr Message kNameCodeOrNote{"Name, code or note", "الاسم أو الرمز أو الملاحظة"};
inline constexpr Message kSearch{"Search", "بحث"};
inline constexpr Message kDates{"Dates", "التواريخ"};
inline constexpr Message kRemoveDates{"Remove dates", "إزالة التواريخ"};
inline constexpr Message kChipAll{"All", "الكل"};
inline constexpr Message kChipActive{"Active", "نشطة"};
inline constexpr Message kChipFinished{"Finished", "منتهية"};
inline constexpr Message kNothingFound{"Nothing found", "لم يُعثر على شيء"};
inline constexpr Message kNothingFoundText{"Try other words or another date.",
                                           "جرّب كلمات أخرى أو تاريخًا آخر."};
// Also stands in as a row's title when the session record has no peer name.
inline constexpr Message kSupportSession{"Support session", "جلسة دعم"};
// Followed by a space and the grouped code in a row's subtitle, so it carries no punctuation of
// its own.
inline constexpr Message kCode{"Code", "الرمز"};
// Given as a notice when saving an exported page throws, not when the user cancels.
inline constexpr Message kFileNotSaved{"The file couldn’t be saved.", "تعذّر حفظ الملف."};

// The date-range picker.
inline constexpr Message kChooseDates{"Choose dates", "اختر التواريخ"};
// The picker's whole summary until a first day is picked.
inline constexpr Message kPickFirstDay{"Pick the first day, then the last one.",
                                       "اختر اليوم الأول، ثم اليوم الأخير."};
// Starts in lower case because it continues a line: "5 Mar 2024 – 5 Mar 2024 · now pick the last
// day".
inline constexpr Message kPickLastDay{"now pick the last day", "اختر الآن اليوم الأخير"};
inline constexpr Message kPreviousMonth{"Previous month", "الشهر السابق"};
inline constexpr Message kNextMonth{"Next month", "الشهر التالي"};
inline constexpr Message kUseDates{"Use these dates", "استخدام هذه التواريخ"};
inline constexpr Message kToday{"today", "اليوم"};

}  // namespace quvo::app::msg
