/*
 * Holds the wording as compile-time pairs, from which the language in use picks one side. `inline
 * constexpr` lets several sources include the header and share one object for each text. Both
 * halves of a pair carry the same meaning, so a change to one usually needs the other changed too.
 */
#pragma once
// Texts of the Settings page, its server dialog and the about dialog. Each entry is English
// then Arabic.

#include "app/core/message.hpp"

namespace quvo::app::msg {

inline constexpr Message kSettingsTitle{"Settings", "الإعدادات"};
inline constexpr Message kSettingsSignOut{"Sign out", "تسجيل الخروج"};
// The four door rows take their texts in pairs, a title ending in Row and an explanation ending in
// Line; doors() in the settings model joins them.
inline constexpr Message kTwoStepRow{"Two-step sign-in", "تسجيل الدخول بخطوتين"};
inline constexpr Message kTwoStepLine{"A code from an app, on top of your password.",
                                      "رمز من تطبيق، إضافةً إلى كلمة المرور."};
inline constexpr Message kYourDataRow{"Your data", "بياناتك"};
inline constexpr Message kYourDataLine{"Download a copy, or delete your account.",
                                       "نزّل نسخة من بياناتك، أو احذف حسابك."};
// This row and the access tokens row are left out for a user whose role is viewer.
inline constexpr Message kAiConnectRow{"AI Connect and MCP", "AI Connect و MCP"};
inline constexpr Message kAiConnectLine{"View agents and connection setup",
                                        "عرض الوكلاء وإعداد الاتصال"};
inline constexpr Message kAccessTokensRow{"Access tokens", "رموز الوصول"};
inline constexpr Message kAccessTokensLine{"For scripts that read your devices and history.",
                                           "للبرامج النصية التي تقرأ أجهزتك وسجلّك."};
inline constexpr Message kAppearance{"Appearance", "المظهر"};
inline constexpr Message kThemeSystem{"System", "النظام"};
inline constexpr Message kThemeLight{"Light", "فاتح"};
inline constexpr Message kThemeDark{"Dark", "داكن"};
inline constexpr Message kLanguage{"Language", "اللغة"};
// The two language segments read the same in either language.
inline constexpr Message kLanguageArabic{"العربية", "العربية"};
inline constexpr Message kLanguageEnglish{"English", "English"};
inline constexpr Message kServer{"Server", "الخادم"};
inline constexpr Message kChange{"Change", "تغيير"};
inline constexpr Message kPrivacy{"Privacy", "الخصوصية"};
inline constexpr Message kTermsOfUse{"Terms of use", "شروط الاستخدام"};
inline constexpr Message kAboutAndLicenses{"About and licenses", "حول التطبيق والتراخيص"};
inline constexpr Message kAboutTitle{"About", "حول"};
// {0} marks where the version goes. It has to stay in both languages, or the number would be
// missing from one of them.
inline constexpr Message kVersion{"Version {0}", "الإصدار {0}"};
// Used by openPage() when the launcher is absent, reports failure or throws.
inline constexpr Message kPageNotOpened{"The page couldn’t open. Try again.",
                                        "تعذّر فتح الصفحة. حاول مرة أخرى."};
inline constexpr Message kAboutComments{"Remote support for the Linux desktop.",
                                        "دعم عن بُعد لسطح مكتب لينكس."};

// ---- the server dialog ----
inline constexpr Message kChangeServer{"Change server", "تغيير الخادم"};
inline constexpr Message kServerAddress{"Server address", "عنوان الخادم"};
inline constexpr Message kServerWarning{"This signs you out. Use only a server you trust.",
                                        "سيؤدي هذا إلى تسجيل خروجك. استخدم خادمًا تثق به فقط."};
inline constexpr Message kServerCancel{"Cancel", "إلغاء"};
inline constexpr Message kServerSave{"Save", "حفظ"};

}  // namespace quvo::app::msg
