/*
 * Holds the fixed user texts for asks to share and for anytime access as compile-time constants. A
 * caller passes an entry to its localizer, as the consent dialog does for its two button labels,
 * and gets the string for the current language.
 */
#pragma once
// Texts of asks to share and anytime access. Each entry is English then Arabic.

#include "app/core/message.hpp"

namespace quvo::app::msg {

// ---- the consent dialog of an ask ----
inline constexpr Message kAskExpired{"That request has expired. Ask them to send it again.",
                                     "انتهت صلاحية هذا الطلب. اطلب منهم إرساله مرة أخرى."};
inline constexpr Message kAskDecline{"Decline", "رفض"};
inline constexpr Message kAskAllow{"Allow", "سماح"};

// ---- anytime access (the server's wording; `errorText` translates the known ones) ----
inline constexpr Message kUnattendedNoAnswer{
    "The host did not answer. Check that Quvo is open on the approved desktop.",
    "لم يستجب المضيف. تأكد من أن قوفو مفتوح على سطح المكتب المعتمد."};
// The English strings of this group repeat the server's wording, so rewording one here alone makes
// the two differ.
inline constexpr Message kUnattendedNotRestored{
    "The connection could not be restored. Try connecting again.",
    "تعذّرت استعادة الاتصال. حاول الاتصال مرة أخرى."};
inline constexpr Message kUnattendedActive{"This device already has an active session.",
                                           "لدى هذا الجهاز جلسة نشطة بالفعل."};
inline constexpr Message kUnattendedRefused{
    "The host service on this computer refused the session.",
    "رفضت خدمة المضيف على هذا الكمبيوتر الجلسة."};
// Covers both an expired and a revoked request, so the reader cannot tell which of the two
// happened.
inline constexpr Message kUnattendedExpired{"The unattended request expired or was revoked.",
                                            "انتهت صلاحية طلب الوصول غير المراقب أو أُلغي."};
inline constexpr Message kPreviewNoAnswer{"The host did not answer the preview request.",
                                          "لم يستجب المضيف لطلب المعاينة."};
// One text for two causes; silence from the host has its own, kPreviewNoAnswer.
inline constexpr Message kPreviewFailed{"The preview expired or the host could not share.",
                                        "انتهت صلاحية المعاينة أو تعذّرت المشاركة على المضيف."};
// States that no restart was scheduled, while kRestartNotConfirmed leaves open whether one
// happens, so the two are not interchangeable.
inline constexpr Message kRestartNotScheduled{
    "Windows did not schedule this restart. Check the host before trying again.",
    "لم يجدول Windows إعادة التشغيل هذه. تحقق من المضيف قبل المحاولة مرة أخرى."};
inline constexpr Message kRestartNotConfirmed{
    "The host did not confirm the restart. Check its status before trying again.",
    "لم يؤكد المضيف إعادة التشغيل. تحقق من حالته قبل المحاولة مرة أخرى."};

}  // namespace quvo::app::msg
