/*
 * Finds texts by code in fixed tables that pair each code with an English and an Arabic wording,
 * and formats dates and byte counts for display. A lookup walks its table from the top for an
 * exact match, and the language flag then selects the message set through l10nFor. A code with no
 * row still gives the caller something to show: the code itself or, for audit events, a tidied
 * English form or a general Arabic label. Both kinds of date end in one ICU formatting function.
 * The functions keep no state of their own between calls, so they can be called in any order.
 */
#include "app/core/labels.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <memory>

#include <nlohmann/json.hpp>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include "app/core/l10n.hpp"

namespace quvo::app {
namespace {

// One row of a lookup table. In the tables here both members view string literals, which live as
// long as the program, so the tables can be constexpr and a pointer to a row's text stays valid.
struct Label {
  std::string_view code;
  Message text;
};

// Returns the address of the first text whose code matches byte for byte, so "Owner" does not
// match "owner" and a duplicate further down would not be reached. The pointer leads into the
// table passed in, which has to outlive it; nullptr means no row matched. N is deduced, so tables
// of different lengths share this one function.
template <std::size_t N>
const Message *find(const std::array<Label, N> &table, std::string_view code) {
  for (const auto &entry : table) {
    if (entry.code == code) {
      return &entry.text;
    }
  }
  return nullptr;
}

// The length in the type has to equal the number of rows, here and in the tables below. One row
// too many does not compile. One too few leaves a blank last row, whose empty code would match an
// empty input and return a blank text in place of the fallback.
constexpr std::array<Label, 4> kRoles{{
    {"owner", {"Owner", "المالك"}},
    {"admin", {"Administrator", "مسؤول"}},
    {"technician", {"Technician", "فني دعم"}},
    {"viewer", {"Viewer", "مشاهد"}},
}};

// Operating-system names are the same in both languages, apart from the browser.
constexpr std::array<Label, 6> kPlatforms{{
    {"web", {"Web browser", "متصفح الويب"}},
    {"windows", {"Windows", "Windows"}},
    {"macos", {"macOS", "macOS"}},
    {"android", {"Android", "Android"}},
    {"ios", {"iOS", "iOS"}},
    {"linux", {"Linux", "Linux"}},
}};

// Text and tone sit in one row because sessionStatus and sessionTone look a state up separately
// and have to agree on the result.
struct SessionState {
  std::string_view code;
  Message text;
  QuvoTone tone;
};

// Shared by "waiting" and "created", so an edit here changes what both codes show.
constexpr Message kWaiting{"Waiting", "بانتظار الطرف الآخر"};
// Not interchangeable with kStates, which holds some of the same codes: in English "created" reads
// "Waiting" from this table but "created" from that one, and the Arabic texts differ as well.
constexpr std::array<SessionState, 9> kSessionStates{{
    {"waiting", kWaiting, QuvoTone::Info},
    {"created", kWaiting, QuvoTone::Info},
    {"pending", {"Waiting for approval", "بانتظار الموافقة"}, QuvoTone::Info},
    {"approved", {"Approved", "تمت الموافقة"}, QuvoTone::Info},
    {"connected", {"Connected", "متصلة الآن"}, QuvoTone::Success},
    {"ended", {"Ended", "انتهت"}, QuvoTone::Neutral},
    {"expired", {"Expired", "انتهت مهلتها"}, QuvoTone::Neutral},
    {"denied", {"Declined", "مرفوضة"}, QuvoTone::Warning},
    {"interrupted", {"Interrupted", "انقطعت"}, QuvoTone::Warning},
}};

// The same first-match search as find, but it returns the whole row, because sessionTone needs the
// tone and not the text.
const SessionState *findSessionState(std::string_view code) {
  for (const auto &entry : kSessionStates) {
    if (entry.code == code) {
      return &entry;
    }
  }
  return nullptr;
}

// Labels that several event codes share.
constexpr Message kAnytimeOn{"Anytime access turned on", "تفعيل الوصول دون موافقة"};
constexpr Message kAnytimeOff{"Anytime access turned off", "إيقاف الوصول دون موافقة"};
// Three rows of kAuditEvents use this text (updated, claimed and resolved), so the label alone
// does not tell those events apart. A separate wording needs its own Message in the row concerned.
constexpr Message kSupportRequestChanged{"Support request changed", "تعديل طلب دعم"};
constexpr Message kSignedIn{"Signed in", "تسجيل دخول"};
constexpr Message kGroupRoleChanged{"Directory group role changed", "تغيير دور مجموعة الدليل"};
constexpr Message kSomeoneBlocked{"Someone was blocked", "حظر شخص"};

// auditEvent searches these rows and auditEventLabels hands out the same array, so a new row
// reaches both, and its position decides where it is listed. The count in the type has to rise
// with it. The rows are AuditEventLabel, the type the header makes public, and not Label, so find
// does not accept this table and auditEvent has its own loop.
constexpr std::array<AuditEventLabel, 104> kAuditEvents{{
    {"account.created", {"Account created", "إنشاء حساب"}},
    {"account.authenticator_disabled", {"Two-step sign-in turned off", "إيقاف الدخول بخطوتين"}},
    {"account.authenticator_enabled", {"Two-step sign-in turned on", "تفعيل الدخول بخطوتين"}},
    {"account.mfa_lockout",
     {"Two-step sign-in locked after wrong codes", "قفل الدخول بخطوتين بعد رموز خاطئة"}},
    {"account.recovery_codes_regenerated", {"Recovery codes replaced", "استبدال رموز الاسترداد"}},
    {"account.step_up", {"Identity confirmed", "تأكيد الهوية"}},
    {"team.authenticator_reset", {"Member two-step sign-in reset", "إعادة ضبط الدخول بخطوتين لعضو"}},
    {"host.unattended_enabled", kAnytimeOn},
    {"host.enabled", kAnytimeOn},
    {"host.unattended_disabled", kAnytimeOff},
    {"host.disabled", kAnytimeOff},
    {"host.reboot_scheduled", {"Device restart scheduled", "جدولة إعادة تشغيل جهاز"}},
    {"host.reboot_failed", {"Device restart failed", "تعذّر إعادة تشغيل جهاز"}},
    {"identity.group_removed", {"Directory group removed", "إزالة مجموعة من الدليل"}},
    {"session.expired", {"Session expired", "انتهاء مهلة جلسة"}},
    {"session.denied", {"Session declined", "رفض جلسة"}},
    {"session.interrupted", {"Session interrupted", "انقطاع جلسة"}},
    {"session.assist_requested", {"Asked to help another team", "طلب مساعدة فريق آخر"}},
    {"session.join_refused", {"Helper refused by team policy", "رفض مساعد بسبب سياسة الفريق"}},
    {"session.e2e_confirmed", {"Security code matched", "تطابق رمز الأمان"}},
    {"session.e2e_failed", {"Security code did not match", "عدم تطابق رمز الأمان"}},
    {"support.request_created", {"Support request created", "إنشاء طلب دعم"}},
    {"support.request_updated", kSupportRequestChanged},
    {"support.request_claimed", kSupportRequestChanged},
    {"support.request_resolved", kSupportRequestChanged},
    {"workspace.policy_updated", {"Team security settings changed", "تعديل إعدادات أمان الفريق"}},
    {"workspace.mfa_required_for_unattended",
     {"Two-step sign-in required for anytime access", "اشتراط الدخول بخطوتين للوصول دون موافقة"}},
    {"account.onboarding_completed", {"Getting started finished", "إكمال خطوات البدء"}},
    {"account.password_reset", {"Password reset", "إعادة تعيين كلمة المرور"}},
    {"account.provider_signed_in", kSignedIn},
    {"account.signed_in", kSignedIn},
    {"account.signed_out", {"Signed out", "تسجيل خروج"}},
    {"control.enabled", {"Control allowed", "السماح بالتحكم"}},
    {"control.disabled", {"Control stopped", "إيقاف التحكم"}},
    {"device.enrolled", {"Device added", "إضافة جهاز"}},
    {"device.removed", {"Device removed", "إزالة جهاز"}},
    {"device.updated", {"Device changed", "تعديل جهاز"}},
    {"host.connect_authorized", {"Anytime connection started", "بدء اتصال في أي وقت"}},
    {"host.grant_revoked", {"Anytime access removed", "سحب إذن الوصول في أي وقت"}},
    {"host.grant_updated", {"Anytime access given", "منح إذن الوصول في أي وقت"}},
    {"host.locally_stopped", {"Device stopped sharing", "إيقاف المشاركة من الجهاز"}},
    {"host.reboot_authorized", {"Device restart allowed", "السماح بإعادة تشغيل جهاز"}},
    {"host.service_enrolled", {"Startup service added", "إضافة خدمة بدء التشغيل"}},
    {"host.service_enrollment_prepared", {"Startup service prepared", "تجهيز خدمة بدء التشغيل"}},
    {"identity.policy_updated",
     {"Company sign-in settings changed", "تعديل إعدادات الدخول عبر الشركة"}},
    {"identity.provisioned_signed_in", {"Signed in through the company", "تسجيل دخول عبر الشركة"}},
    {"identity.provisioned_sign_in_ambiguous", {"Company sign-in refused", "رفض الدخول عبر الشركة"}},
    {"identity.provisioning_revoked", {"Directory key removed", "إلغاء مفتاح الدليل"}},
    {"identity.provisioning_rotated", {"Directory key changed", "تغيير مفتاح الدليل"}},
    {"identity.tenant_claim_rejected", {"Company link refused", "رفض ربط الشركة"}},
    {"identity.user_created", {"Member added by directory", "إضافة عضو عبر الدليل"}},
    {"identity.user_deactivated", {"Member stopped by directory", "إيقاف عضو عبر الدليل"}},
    {"identity.user_updated", {"Member changed by directory", "تعديل عضو عبر الدليل"}},
    {"session.approved", {"Session approved", "الموافقة على جلسة"}},
    {"session.connected", {"Session connected", "اتصال جلسة"}},
    {"session.created", {"Session created", "إنشاء جلسة"}},
    {"session.ended", {"Session ended", "انتهاء جلسة"}},
    {"session.resumed", {"Session reconnected after a drop", "عادت الجلسة بعد انقطاع الاتصال"}},
    {"session.resume_refused",
     {"Refused an attempt to rejoin a session", "رُفضت محاولة للعودة إلى جلسة"}},
    {"session.note_updated", {"Session note changed", "تعديل ملاحظة جلسة"}},
    {"session.requested", {"Session requested", "طلب جلسة"}},
    {"session.secure_attention_requested", {"Ctrl+Alt+Del requested", "طلب Ctrl+Alt+Del"}},
    {"session.support_created", {"Support session created", "إنشاء جلسة دعم"}},
    {"team.access_updated", {"Member access changed", "تعديل صلاحيات عضو"}},
    {"team.invited", {"Member invited", "دعوة عضو"}},
    {"team.role_changed", {"Member role changed", "تغيير دور عضو"}},
    {"team.invite_revoked", {"Invitation withdrawn", "سحب دعوة"}},
    {"team.role_created", {"Role created", "إنشاء دور"}},
    {"team.role_updated", {"Role changed", "تعديل دور"}},
    {"team.role_deleted", {"Role deleted", "حذف دور"}},
    {"team.role_assigned", {"Role given to a member", "إسناد دور إلى عضو"}},
    {"team.role_unassigned", {"Role taken from a member", "سحب دور من عضو"}},
    {"team.ownership_transferred", {"Ownership transferred", "نقل الملكية"}},
    {"identity.saml_updated", {"SAML sign-in changed", "تعديل الدخول عبر SAML"}},
    {"identity.saml_removed", {"SAML sign-in removed", "إزالة الدخول عبر SAML"}},
    {"identity.saml_signed_in", {"Signed in with SAML", "تسجيل دخول عبر SAML"}},
    {"identity.saml_rejected", {"SAML sign-in refused", "رفض الدخول عبر SAML"}},
    {"identity.group_mapping_updated", kGroupRoleChanged},
    {"identity.group_mapping_removed", kGroupRoleChanged},
    {"identity.group_role_applied", {"Directory group role applied", "تطبيق دور مجموعة الدليل"}},
    {"identity.directory_settings_updated",
     {"Directory settings changed", "تعديل إعدادات الدليل"}},
    {"workspace.retention_updated", {"Record keeping changed", "تغيير مدة حفظ السجلات"}},
    {"workspace.retention_applied", {"Old records removed", "إزالة السجلات القديمة"}},
    {"audit.exported", {"Activity record exported", "تصدير سجل النشاط"}},
    {"audit.verified", {"Activity record checked", "فحص سجل النشاط"}},
    {"audit.pruned", {"Old activity removed", "إزالة النشاط القديم"}},
    {"audit.redacted",
     {"Personal details removed from the record", "إزالة بيانات شخصية من السجل"}},
    {"privacy.workspace_exported", {"Team data exported", "تصدير بيانات الفريق"}},
    {"privacy.account_exported", {"Account data exported", "تصدير بيانات الحساب"}},
    {"privacy.workspace_erasure_scheduled", {"Team deletion scheduled", "جدولة حذف الفريق"}},
    {"privacy.account_erasure_scheduled", {"Account deletion scheduled", "جدولة حذف الحساب"}},
    {"privacy.erasure_cancelled", {"Deletion cancelled", "إلغاء الحذف"}},
    {"abuse.technician_blocked", kSomeoneBlocked},
    {"abuse.guest_blocked", kSomeoneBlocked},
    {"abuse.code_blocked", kSomeoneBlocked},
    {"abuse.block_removed", {"Block removed", "إزالة حظر"}},
    {"device.wake_requested", {"Wake signal sent to a device", "إرسال إشارة إيقاظ إلى جهاز"}},
    {"account.api_token_created", {"Access token created", "إنشاء رمز وصول"}},
    {"account.api_token_deleted", {"Access token deleted", "حذف رمز وصول"}},
    {"account.api_tokens_revoked",
     {"Access tokens stopped, because this person's access changed",
      "إيقاف رموز الوصول بسبب تغيّر صلاحيات هذا الشخص"}},
    {"workspace.plan_updated", {"Plan changed", "تغيير الخطة"}},
    {"workspace.invoice_issued", {"Invoice issued", "إصدار فاتورة"}},
    {"workspace.invoice_updated", {"Invoice changed", "تعديل فاتورة"}},
    {"workspace.billing_updated", {"Billing details changed", "تعديل بيانات الفوترة"}},
}};

// The last resort of auditEvent: the text for any unknown code in Arabic, but in English only for
// a code that has nothing left after trimming.
constexpr Message kActivity{"Activity", "نشاط في الحساب"};

// State texts of a session and of a transfer. Most keep their English text; the two
// transfer limits are reworded so they read on their own.
constexpr std::array<Label, 44> kStates{{
    {"Preparing", {"Preparing", "جارٍ التجهيز"}},
    {"Waiting for a request", {"Waiting for a request", "بانتظار طلب"}},
    {"Waiting for approval", {"Waiting for approval", "بانتظار الموافقة"}},
    {"Waiting for the customer", {"Waiting for the customer", "بانتظار إدخال الرمز"}},
    {"Waiting for their answer", {"Waiting for their answer", "بانتظار ردّ الطرف الآخر"}},
    {"Waiting for your answer", {"Waiting for your answer", "بانتظار ردّك"}},
    {"Approval requested", {"Approval requested", "تم طلب الموافقة"}},
    {"Choose a screen to share", {"Choose a screen to share", "اختر شاشة للمشاركة"}},
    {"Waiting for the host to share",
     {"Waiting for the host to share", "بانتظار أن يبدأ المضيف المشاركة"}},
    {"Connecting", {"Connecting", "جارٍ الاتصال"}},
    {"Connected", {"Connected", "متصل"}},
    {"Reconnecting", {"Reconnecting", "جارٍ إعادة الاتصال"}},
    {"Connection interrupted", {"Connection interrupted", "انقطع الاتصال"}},
    {"Ended", {"Ended", "انتهت"}},
    {"Denied", {"Denied", "مرفوضة"}},
    {"Expired", {"Expired", "منتهية الصلاحية"}},
    {"Interrupted", {"Interrupted", "انقطعت"}},
    {"created", {"created", "بانتظار طلب"}},
    {"pending", {"pending", "بانتظار الموافقة"}},
    {"approved", {"approved", "تمت الموافقة"}},
    {"negotiating", {"negotiating", "جارٍ الاتصال"}},
    {"connected", {"connected", "متصل"}},
    {"ended", {"ended", "انتهت"}},
    {"denied", {"denied", "مرفوضة"}},
    {"expired", {"expired", "منتهية الصلاحية"}},
    {"interrupted", {"interrupted", "انقطع النقل"}},
    {"offered", {"offered", "بانتظار القبول"}},
    {"sending", {"sending", "جارٍ الإرسال"}},
    {"receiving", {"receiving", "جارٍ الاستقبال"}},
    {"awaiting verification", {"awaiting verification", "بانتظار التحقق"}},
    {"ready to save", {"ready to save", "جاهز للحفظ"}},
    {"integrity check failed", {"integrity check failed", "فشل التحقق من سلامة الملف"}},
    {"sent", {"sent", "تم الإرسال"}},
    {"saved", {"saved", "تم الحفظ"}},
    {"saving", {"saving", "جارٍ الحفظ"}},
    {"too large here", {"too large for this device", "أكبر مما يستقبله هذا الجهاز"}},
    {"too large for them", {"too large for the other device", "أكبر مما يستقبله الجهاز الآخر"}},
    {"could not be saved", {"could not be saved", "تعذّر الحفظ"}},
    {"cancelled", {"cancelled", "تم الإلغاء"}},
    {"timed out", {"timed out", "انتهت المهلة"}},
    {"owner", {"owner", "المالك"}},
    {"admin", {"admin", "مسؤول"}},
    {"technician", {"technician", "فني دعم"}},
    {"viewer", {"viewer", "مشاهد"}},
}};

// Each unit begins with its own space, since fileSize joins number and unit directly: "1.5" and "
// KB" make "1.5 KB".
constexpr Message kUnitGigabytes{" GB", " غيغابايت"};
constexpr Message kUnitMegabytes{" MB", " ميغابايت"};
constexpr Message kUnitKilobytes{" KB", " كيلوبايت"};
constexpr Message kUnitBytes{" B", " بايت"};

// Stands in for a value dateLabel rejects and for a formatter ICU could not set up, so callers get
// a text in those cases too.
constexpr std::string_view kNoDate = "—";
// Beyond this many milliseconds either side of 1970 a date is not shown (about 273,790 years).
constexpr double kLargestDateMs = 8.64e15;

// The common path of roleLabel, platformName and localizedState: find picks the row and l10nFor
// the language. The result is a string of its own, so it does not depend on how long the caller's
// view lives.
template <std::size_t N>
std::string labelOr(const std::array<Label, N> &table, std::string_view code, bool arabic) {
  if (const Message *m = find(table, code)) {
    return std::string(l10nFor(arabic).text(*m));
  }
  // An unknown code is copied out as it came, whatever the language, so a value newer than the
  // table still shows something.
  return std::string(code);
}

// Formats a moment with an ICU pattern in the default time zone, since no zone is set on the
// formatter. It checks no range itself: dateLabel does that before calling, while dateOnlyLabel
// passes its value straight on.
std::string formatDate(double ms, std::string_view pattern, bool arabic) {
  UErrorCode status = U_ZERO_ERROR;
  // Month names follow the language; numbers are always written with 0 to 9.
  icu::Locale locale = icu::Locale::createFromName(arabic ? "ar@numbers=latn" : "en@numbers=latn");
  // The pattern is passed with its length because a string_view need not end in a zero byte. It is
  // decoded as UTF-8 because the one from dateLabel contains "·", which takes more than one byte.
  icu::SimpleDateFormat format(
      icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size()))),
      locale, status);
  // ICU reports trouble through status and not by an exception, so the formatter must not be used
  // before this check.
  if (U_FAILURE(status)) {
    return std::string(kNoDate);
  }
  icu::UnicodeString text;
  format.format(static_cast<UDate>(ms), text);
  // toUTF8String appends to its target, so out has to start empty.
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace

// kStates lists the same four role codes with other English texts: "admin" gives "Administrator"
// here but "admin" through localizedState.
std::string roleLabel(std::string_view role, bool arabic) { return labelOr(kRoles, role, arabic); }

// A JSON null, boolean or string counts as no date, so the string "1700000000000" gives the dash
// while the number 1700000000000 is formatted. Testing first also keeps get<double> from throwing
// on a string.
std::string dateLabel(const nlohmann::json &value, bool arabic) {
  if (!value.is_number()) {
    return std::string(kNoDate);
  }
  return dateLabel(value.get<double>(), arabic);
}

std::string dateLabel(double msSinceEpoch, bool arabic) {
  // The isfinite test is needed for NaN, which makes both comparisons false and would otherwise
  // get through. Zero and negative values are refused, so the first instant of 1970 shows the dash
  // too. The upper limit itself still passes: 8.64e15 ms is 100,000,000 days of 86,400,000 ms.
  if (!std::isfinite(msSinceEpoch) || msSinceEpoch <= 0 || msSinceEpoch > kLargestDateMs) {
    return std::string(kNoDate);
  }
  // Cuts off fractions of a millisecond: 1500.9 becomes 1500.
  return formatDate(std::trunc(msSinceEpoch), "d MMM y · HH:mm", arabic);
}

// Unlike dateLabel this applies no limits, so a time before 1970 is formatted as a date as well.
// The cast drops anything finer than a millisecond.
std::string dateOnlyLabel(std::chrono::system_clock::time_point when, bool arabic) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  return formatDate(static_cast<double>(ms), "d MMMM y", arabic);
}

std::string platformName(std::string_view platform, bool arabic) {
  return labelOr(kPlatforms, platform, arabic);
}

// Says yes on either of two grounds, tried in turn: the user's id equals the device's owner, or
// the user's role is owner or admin. The role test does not look at the device, so it also decides
// when the device is not an object. A user that is not an object, null included, is refused first.
bool canManage(const nlohmann::json &device, const nlohmann::json &user) {
  if (!user.is_object()) {
    return false;
  }
  if (device.is_object()) {
    auto owner = device.find("owner");
    auto id = user.find("id");
    // The null test matters because two JSON nulls compare equal: a device with a null owner would
    // otherwise match a user with a null id. Type counts as well, so the owner "7" does not match
    // the id 7.
    if (owner != device.end() && !owner->is_null() && id != user.end() && *owner == *id) {
      return true;
    }
  }
  // A missing role or one that is not a string gives false. The comparison is exact, so "Admin"
  // does not qualify.
  auto role = user.find("role");
  return role != user.end() && role->is_string() &&
         (*role == "owner" || *role == "admin");
}

std::string sessionStatus(std::string_view state, bool arabic) {
  if (const SessionState *s = findSessionState(state)) {
    return std::string(l10nFor(arabic).text(s->text));
  }
  return std::string(state);
}

// Neutral is also the tone of "ended" and "expired", so the tone alone does not show whether a
// state was known.
QuvoTone sessionTone(std::string_view state) {
  const SessionState *s = findSessionState(state);
  return s ? s->tone : QuvoTone::Neutral;
}

// The span views the static table without copying it and stays valid for the whole run.
std::span<const AuditEventLabel> auditEventLabels() { return kAuditEvents; }

// Tries the table first and builds a text only when no row matches. In English
// "device.battery_low" becomes "device battery low" and then "Device battery low".
std::string auditEvent(std::string_view code, bool arabic) {
  for (const auto &entry : kAuditEvents) {
    if (entry.code == code) {
      return std::string(l10nFor(arabic).text(entry.label));
    }
  }
  if (arabic) {
    return std::string(l10nFor(true).text(kActivity));
  }
  std::string words(code);
  for (char &c : words) {
    if (c == '.' || c == '_') {
      c = ' ';
    }
  }
  // Trimming comes after the replacement, so separators at the ends go too: ".sync_" becomes "
  // sync " and ends as "Sync". A code that is empty or made only of separators and blanks has no
  // first character to keep and gives "Activity".
  const char *space = " \t\n\r\f\v";
  std::size_t first = words.find_first_not_of(space);
  if (first == std::string::npos) {
    return std::string(kActivity.en);
  }
  // Since first was found, a last non-blank character exists too and the length is at least 1,
  // which words[0] relies on. For " sync " first is 1 and the last is 4, so 4 characters are kept.
  words = words.substr(first, words.find_last_not_of(space) - first + 1);
  // toupper is undefined for negative values other than EOF and char may be signed, hence the step
  // through unsigned char.
  words[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(words[0])));
  return words;
}

// Case matters in kStates: "Interrupted" and "interrupted" are separate rows with different Arabic
// texts, so the state must not be folded to one case before the lookup.
std::string localizedState(std::string_view state, bool arabic) {
  return labelOr(kStates, state, arabic);
}

// Takes the largest unit that gives at least 1, in steps of 1024. Gigabytes are the top, so 5
// times 1024 GB shows as "5120 GB". Below 100 the number gets one decimal place, from 100 on none:
// 1536 bytes give "1.5 KB" and 153,700 give "150 KB".
std::string fileSize(std::int64_t bytes, const AppLocalizations &l10n) {
  constexpr std::int64_t kKilo = 1024;
  constexpr std::int64_t kMega = kKilo * 1024;
  constexpr std::int64_t kGiga = kMega * 1024;
  double value = 0;
  const Message *unit = nullptr;
  if (bytes >= kGiga) {
    value = static_cast<double>(bytes) / static_cast<double>(kGiga);
    unit = &kUnitGigabytes;
  } else if (bytes >= kMega) {
    value = static_cast<double>(bytes) / static_cast<double>(kMega);
    unit = &kUnitMegabytes;
  } else if (bytes < kKilo) {
    // Zero and negative counts land here as well, being below 1024: 0 gives "0 B".
    value = static_cast<double>(bytes);
    unit = &kUnitBytes;
  } else {
    value = static_cast<double>(bytes) / static_cast<double>(kKilo);
    unit = &kUnitKilobytes;
  }
  char buffer[64];
  // The test sees the unrounded value. 102,359 bytes are about 99.96 KB, so they take the lower
  // branch, round to 100.0 and lose the ".0" below, which gives "100 KB" in the same form as the
  // upper branch. An exact half shows in 1280 bytes: 1.25 becomes "1.3 KB".
  if (value >= 100) {
    // std::round takes halves away from zero.
    std::snprintf(buffer, sizeof buffer, "%.0f", std::round(value));
  } else {
    // One decimal place, halves away from zero (printf alone would round an exact half to
    // even), then a trailing ".0" dropped.
    std::snprintf(buffer, sizeof buffer, "%.1f", std::round(value * 10) / 10);
  }
  std::string number(buffer);
  // Whole numbers below 100 also went through the one-decimal format, so this is what turns "1.0"
  // into "1 KB" for 1024 bytes and "7.0" into "7 B".
  if (number.ends_with(".0")) {
    number.resize(number.size() - 2);
  }
  return number + std::string(l10n.text(*unit));
}

}  // namespace quvo::app
