/*
 * Defines the wording as compile-time constants that the interface code picks by name; there is no
 * logic here. Being inline constexpr, they can be included from many source files without clashing
 * definitions. A placeholder has to appear in both languages of an entry, or the filled-in value
 * is lost in one of them. Limits such as 9 digits, two minutes or 10 minutes are written into the
 * sentences and not taken from a constant, so a changed limit must be carried over here by hand,
 * in both languages.
 */
#pragma once
// Texts of the page shell, its session lifecycle and the Home page. Each entry is English
// then Arabic; "{0}" marks a value filled in with `AppLocalizations::format`.

#include "app/core/message.hpp"

namespace quvo::app::msg {

// ---- destinations ----
inline constexpr Message kTabHome{"Home", "الرئيسية"};
inline constexpr Message kTabDevices{"Devices", "الأجهزة"};
inline constexpr Message kTabSessions{"Sessions", "الجلسات"};
inline constexpr Message kTabTeam{"Team", "الفريق"};
inline constexpr Message kTabSettings{"Settings", "الإعدادات"};

// ---- top bar and account ----
inline constexpr Message kSwitchTheme{"Switch theme", "تبديل السمة"};
inline constexpr Message kShellSignIn{"Sign in", "تسجيل الدخول"};
inline constexpr Message kYourAccount{"Your account", "حسابك"};
inline constexpr Message kWorkspaces{"Workspaces", "مساحات العمل"};
inline constexpr Message kSignOut{"Sign out", "تسجيل الخروج"};
// Adjacent literals join into one string, so each fragment needs its own trailing space. The comma
// after "fix this." is what separates English from Arabic; a comma added anywhere else would split
// the text into an extra field.
inline constexpr Message kKeyringNotice{
    "Quvo Remote could not use your keyring, so you will need to sign in again next time. "
    "Nothing was saved anywhere else. Install or unlock GNOME Keyring or KWallet to fix this.",
    "تعذّر على قوفو استخدام سلسلة المفاتيح، لذا ستحتاج إلى تسجيل الدخول مرة أخرى في المرة "
    "القادمة. لم يُحفظ شيء في أي مكان آخر. ثبّت GNOME Keyring أو KWallet أو افتح قفله لحل "
    "هذه المشكلة."};

// ---- two-step banner; "{0}" is the due date ----
inline constexpr Message kTwoStepBanner{
    "Your team requires two-step sign-in. Set it up by {0} to keep signing in.",
    "يشترط فريقك تسجيل الدخول بخطوتين. فعّله قبل {0} لتتمكّن من مواصلة تسجيل الدخول."};
inline constexpr Message kLater{"Later", "لاحقًا"};
inline constexpr Message kSetItUp{"Set it up", "إعداده الآن"};

// ---- workspaces ----
inline constexpr Message kEndCurrentSessionFirst{"End your current session first.",
                                                 "أنهِ جلستك الحالية أولًا."};
inline constexpr Message kCurrentWorkspace{"Current workspace", "مساحة العمل الحالية"};
inline constexpr Message kShellCancel{"Cancel", "إلغاء"};
inline constexpr Message kJoinAWorkspace{"Join a workspace", "الانضمام إلى مساحة عمل"};
// An invite is tied to one email address, hence the mention of the signed-in one; `kInviteInvalid`
// answers a code issued to another address.
inline constexpr Message kJoinWorkspaceLine{"Enter the invite code for your signed-in email.",
                                            "أدخل رمز الدعوة المرسل إلى بريدك الذي سجّلت به."};
inline constexpr Message kCodeFromYourTeam{"Code from your team", "الرمز من فريقك"};
inline constexpr Message kAcceptInvite{"Accept invite", "قبول الدعوة"};
// The ellipsis is the single character, as in `kReconnecting`, not three full stops.
inline constexpr Message kSaving{"Saving…", "جارٍ الحفظ…"};
// A blank field is a missing code, not a wrong one.
inline constexpr Message kEnterInviteCode{"Enter the invite code from your team.",
                                          "أدخل رمز الدعوة الذي أرسله فريقك."};
// One text covers two causes, expiry and a different email, so the reader is not told which of
// them applied.
inline constexpr Message kInviteInvalid{"This code has expired or was issued to a different email.",
                                        "انتهت صلاحية هذا الرمز أو أُرسل إلى بريد إلكتروني آخر."};
inline constexpr Message kMembershipInactive{"Ask a workspace administrator to restore your access.",
                                             "اطلب من مسؤول مساحة العمل استعادة وصولك."};
// Unlike `kMembershipInactive`, this is about how the person signed in, not about access that an
// administrator has to restore.
inline constexpr Message kWorkspaceAccessDenied{
    "This workspace requires different sign-in or two-step verification settings.",
    "تتطلب مساحة العمل هذه إعدادات مختلفة لتسجيل الدخول أو للتحقق بخطوتين."};
// The text sends the reader to the `kWorkspaces` label, and the Arabic quotes it word for word.
// Renaming that label means changing this entry too.
inline constexpr Message kInviteAccepted{"Invite accepted. Find the new workspace in Workspaces.",
                                         "قُبلت الدعوة. ستجد مساحة العمل الجديدة في «مساحات العمل»."};

// ---- session lifecycle ----
inline constexpr Message kJoinInvalid{
    "Enter a 9-digit session code, a 6-digit passcode, and your name.",
    "أدخل رمز جلسة من 9 أرقام ورمز مرور من 6 أرقام واسمك."};
inline constexpr Message kGuest{"Guest", "ضيف"};
// "Viewers" means the workspace role, not whoever is watching a session; the Arabic says "the
// viewer role" outright. `kViewersCantShare` uses the word in the same way.
inline constexpr Message kViewersCantGiveHelp{
    "Viewers can’t give help. Ask an administrator to change your role.",
    "لا يمكن لدور المشاهد تقديم المساعدة. اطلب من المسؤول تغيير دورك."};
inline constexpr Message kViewersCantShare{
    "Viewers can’t share a screen. Ask an administrator to change your role.",
    "لا يمكن لدور المشاهد مشاركة الشاشة. اطلب من المسؤول تغيير دورك."};
// Describes a connection still being retried, so it does not suit a session that has ended.
inline constexpr Message kReconnecting{"Connection interrupted. Reconnecting…",
                                       "انقطع الاتصال. جارٍ إعادة الاتصال…"};
// The value follows a preposition in both languages, so it must read as a noun: "Garage PC" gives
// "Asked. Waiting for an answer on Garage PC."
inline constexpr Message kAskedWaiting{"Asked. Waiting for an answer on {0}.",
                                       "أُرسل الطلب. بانتظار الرد على {0}."};
// A refusal and a missing answer have separate texts; `kHostNoReply` is the one for silence.
inline constexpr Message kHostDeclined{"The host declined the request.", "رفض المضيف الطلب."};
// The Arabic uses the dual form for "two minutes", so another limit changes the noun as well as
// the number.
inline constexpr Message kHostNoReply{"The host did not reply within two minutes.",
                                      "لم يردّ المضيف خلال دقيقتين."};
inline constexpr Message kConnectionWithoutDevice{"This connection has no device to reach.",
                                                  "لا يوجد جهاز مرتبط بهذا الاتصال."};

// ---- Back during a session ----
inline constexpr Message kStopSharingTitle{"Stop sharing your screen?", "إيقاف مشاركة شاشتك؟"};
// Speaks of the whole session, where `kStopSharingTitle` speaks only of the reader's own screen.
inline constexpr Message kEndSessionTitle{"End this session?", "إنهاء هذه الجلسة؟"};
inline constexpr Message kStopSharingText{"The other person will no longer see your screen.",
                                          "لن يرى الطرف الآخر شاشتك بعد الآن."};
// Says what the other person learns, while `kViewerEndText` says what the reader loses; swapping
// them would describe the wrong side.
inline constexpr Message kHostEndText{"The other person will be told the session ended.",
                                      "سيُبلَّغ الطرف الآخر بانتهاء الجلسة."};
inline constexpr Message kViewerEndText{"You will stop seeing the other screen.",
                                        "لن ترى الشاشة الأخرى بعد الآن."};
// Names the outcome because a plain "Cancel" beside "End session" could be taken as cancelling the
// session.
inline constexpr Message kStayInSession{"Stay in session", "البقاء في الجلسة"};
inline constexpr Message kStopSharing{"Stop sharing", "إيقاف المشاركة"};
inline constexpr Message kEndSession{"End session", "إنهاء الجلسة"};

// ---- places of screens that this build does not have yet ----
inline constexpr Message kNotBuiltTitle{"{0} is not built yet", "{0} غير متوفرة بعد"};
inline constexpr Message kNotBuiltText{"This part of Quvo Remote is not in this build yet.",
                                       "هذا الجزء من قوفو غير موجود في هذا الإصدار بعد."};
// This name and those after it are noun phrases that can fill "{0}" in `kNotBuiltTitle`:
// `kSessionScreenName` gives "The session screen is not built yet". They start with a capital
// because the value opens the English sentence.
inline constexpr Message kSignInDialogName{"Sign-in", "تسجيل الدخول"};
inline constexpr Message kOnboardingName{"Account set-up", "إعداد الحساب"};
inline constexpr Message kSessionScreenName{"The session screen", "شاشة الجلسة"};
inline constexpr Message kTwoStepSetupName{"Two-step sign-in set-up", "إعداد الدخول بخطوتين"};
inline constexpr Message kConsentDialogName{"Asks to share", "طلبات المشاركة"};

// ---- Home page ----
inline constexpr Message kHowCanWeHelp{"How can we help?", "كيف يمكننا المساعدة؟"};
inline constexpr Message kHowCanWeHelpLine{
    "Get help on this device, or help someone else on theirs.",
    "احصل على المساعدة على هذا الجهاز، أو ساعد شخصًا آخر على جهازه."};
inline constexpr Message kGetHelp{"Get help", "الحصول على مساعدة"};
// A support code is used on its own, without an account or passcode; the session code further down
// comes with a passcode.
inline constexpr Message kGetHelpText{"Enter the code your technician gave you. No account needed.",
                                      "أدخل الرمز الذي أعطاك إياه الفني. لا حاجة إلى حساب."};
inline constexpr Message kSupportCode{"Support code", "رمز الدعم"};
// Nine digits in groups of three, the same in both languages, showing the length that
// `kEnterNineDigitCode` asks for.
inline constexpr Message kCodeHint{"123 456 789", "123 456 789"};
// The name may stay blank with a support code. Joining by session code requires one, as
// `kJoinInvalid` and `kEnterYourName` say.
inline constexpr Message kYourNameOptional{"Your name (optional)", "اسمك (اختياري)"};
inline constexpr Message kContinue{"Continue", "متابعة"};
inline constexpr Message kEnterNineDigitCode{"Enter the 9-digit code.",
                                             "أدخل الرمز المكوّن من 9 أرقام."};
inline constexpr Message kGiveHelp{"Give help", "تقديم المساعدة"};
// The space after "their" at the end of the first fragment keeps it apart from "screen." once the
// literals are joined.
inline constexpr Message kGiveHelpText{
    "Get a code to send to the person you are helping. They enter it, agree, and you see their "
    "screen.",
    "احصل على رمز ترسله إلى الشخص الذي تساعده. يُدخله ويوافق، ثم ترى شاشته."};
// Promises two limits, a single use and 10 minutes. This header only states them, so the wording
// has to follow whatever the code's real lifetime is.
inline constexpr Message kCodeWorksOnce{"The code works once, for 10 minutes",
                                        "يعمل الرمز مرة واحدة لمدة 10 دقائق"};
// Seeing the screen and controlling it are separate permissions: this line covers the first and
// `kYouAsk` the second.
inline constexpr Message kTheyApprove{"They approve before you see anything",
                                      "يوافق الطرف الآخر قبل أن ترى أي شيء"};
inline constexpr Message kYouAsk{"You ask them before taking control",
                                 "تستأذنه قبل أن تتحكم في جهازه"};
inline constexpr Message kSignInToStart{"Sign in to start", "سجّل الدخول للبدء"};
inline constexpr Message kStartSupportSession{"Start a support session", "بدء جلسة دعم"};
inline constexpr Message kRecentConnections{"Recent connections", "الاتصالات الأخيرة"};
inline constexpr Message kRemoteDevice{"Remote device", "جهاز بعيد"};
// The value ends the text in both languages, so it should read as a time on its own: "today" gives
// "Last preview today".
inline constexpr Message kLastPreview{"Last preview {0}", "آخر معاينة {0}"};
inline constexpr Message kOnline{"Online", "متصل"};
inline constexpr Message kOffline{"Offline", "غير متصل"};
inline constexpr Message kEnterNewCode{"Enter new code", "إدخال رمز جديد"};
inline constexpr Message kStartNewSupportSession{"Start new support session",
                                                 "بدء جلسة دعم جديدة"};
inline constexpr Message kReconnect{"Reconnect", "إعادة الاتصال"};
// Asks for both values because joining by session code needs the pair; a new code alone would not
// be enough.
inline constexpr Message kAskForNewCode{"Ask the host for a new session code and passcode.",
                                        "اطلب من المضيف رمز جلسة ورمز مرور جديدين."};
inline constexpr Message kYourDevices{"Your devices", "أجهزتك"};
// "{0} of {1} online".
inline constexpr Message kDevicesOnline{"{0} of {1} online", "{0} من {1} متصلة"};
inline constexpr Message kOpen{"Open", "فتح"};
inline constexpr Message kOtherWays{"Other ways to connect", "طرق أخرى للاتصال"};
inline constexpr Message kSomeoneSentCode{"Someone sent you a session code and passcode",
                                          "أرسل إليك أحدهم رمز جلسة ورمز مرور"};
inline constexpr Message kSessionCode{"Session code", "رمز الجلسة"};
inline constexpr Message kEnterSessionCode{"Enter the 9-digit session code.",
                                           "أدخل رمز الجلسة المكوّن من 9 أرقام."};
inline constexpr Message kPasscode{"Passcode", "رمز المرور"};
// Names both actions, so the same label fits whether the passcode is hidden or visible.
inline constexpr Message kShowHidePasscode{"Show or hide passcode", "إظهار رمز المرور أو إخفاؤه"};
// `kJoinInvalid` repeats this length and the 9-digit one, so the texts have to change together.
inline constexpr Message kEnterPasscode{"Enter the 6-digit passcode.",
                                        "أدخل رمز المرور المكوّن من 6 أرقام."};
inline constexpr Message kYourName{"Your name", "اسمك"};
// For a guest the typed name is what the other side sees, marked unverified. With an account,
// `kVerifiedHelper` says that the account name is shown and the typed one is not, so the two must
// not be exchanged.
inline constexpr Message kGuestHelper{
    "You will show as an unverified guest. Sign in first to show as verified.",
    "ستظهر كضيف غير موثّق. سجّل الدخول أولًا لتظهر كمستخدم موثّق."};
// "{0}" is the account's name.
inline constexpr Message kVerifiedHelper{
    "They will see your account, {0}, as verified. What you type here is not shown.",
    "سيرى الطرف الآخر حسابك، {0}، كحساب موثّق. لن يظهر ما تكتبه هنا."};
inline constexpr Message kEnterYourName{"Enter your name.", "أدخل اسمك."};
inline constexpr Message kRequestConnection{"Request connection", "طلب الاتصال"};
inline constexpr Message kInviteSomeone{"Invite someone you know to see your screen",
                                        "ادعُ شخصًا تعرفه لرؤية شاشتك"};
inline constexpr Message kSignInToShare{"Sign in to share your screen",
                                        "سجّل الدخول لمشاركة شاشتك"};
inline constexpr Message kCreateInvitation{"Create a support invitation", "إنشاء دعوة دعم"};

}  // namespace quvo::app::msg
