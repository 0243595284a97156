/*
 * Holds the screen's wording as compile-time constants, each pairing the two languages so that
 * neither can be changed without the other in view. `inline constexpr` lets any number of source
 * files include the header without duplicate definitions. Numbered placeholders let each language
 * put a value where its grammar wants it, so both texts of an entry must use the same numbers with
 * the same meaning. Some entries are fragments meant to fill another entry's placeholder, and
 * their case and grammar have to suit that sentence.
 */
#pragma once
// Texts of the session screen: the frame and its phases, the invitation, approval and
// consent, and the screen choice. Each entry is English then Arabic; "{0}", "{1}" are filled
// in with `AppLocalizations::format`.

#include "app/core/message.hpp"

namespace quvo::app::msg {

// Header and frame.
inline constexpr Message kSupportSession{"Support session", "جلسة دعم"};
inline constexpr Message kEndSession{"End session", "إنهاء الجلسة"};
inline constexpr Message kCloseSession{"Close", "إغلاق"};
inline constexpr Message kReconnectingTitle{"Reconnecting…", "جارٍ إعادة الاتصال…"};
// For a lost link to the service while the session itself goes on; `kConnectionDropped` is for the
// connection itself dropping. In both, {0} must bring its own unit, as in "2 minutes", because
// only a full stop follows it. The neighbouring literals join into one string, so the space at the
// end of a piece keeps two words apart.
inline constexpr Message kStillRunning{
    "Your session is still running. Quvo is reconnecting to the service and will keep trying "
    "for {0}.",
    "جلستك ما زالت مستمرة. يحاول قوفو استعادة الاتصال بالخدمة، وسيستمر في المحاولة لمدة {0}."};
inline constexpr Message kConnectionDropped{
    "The connection dropped. Quvo is reconnecting and will keep trying for {0}.",
    "انقطع الاتصال، ويحاول قوفو استعادته الآن. سيستمر في المحاولة لمدة {0}."};
inline constexpr Message kControlPaused{
    "Control is paused for now, and comes back with the connection.",
    "التحكم متوقف مؤقتًا، وسيعود بعودة الاتصال."};
inline constexpr Message kTryNow{"Try now", "حاول الآن"};
inline constexpr Message kDismiss{"Dismiss", "إخفاء"};

// The viewer's waiting views.
inline constexpr Message kShareThisCode{"Share this code", "أرسل هذا الرمز"};
// Names a button by its label in both languages, so a change to that label has to be repeated
// here.
inline constexpr Message kShareThisCodeLine{
    "They can scan the QR code, or open Quvo, choose Get help and enter the code.",
    "يمكنه مسح رمز QR، أو فتح قوفو واختيار «أحتاج مساعدة» ثم إدخال الرمز."};
inline constexpr Message kQrToConnect{"QR code to connect", "رمز QR للاتصال"};
inline constexpr Message kSupportCode{"Support code", "رمز الدعم"};
inline constexpr Message kCopyCode{"Copy code", "نسخ الرمز"};
inline constexpr Message kCopyLink{"Copy link", "نسخ الرابط"};
inline constexpr Message kCodeCopied{"Code copied.", "تم نسخ الرمز."};
inline constexpr Message kLinkCopied{"Link copied.", "تم نسخ الرابط."};
inline constexpr Message kWaitingToEnter{"Waiting for them to enter it…", "بانتظار إدخال الرمز…"};
inline constexpr Message kReadThisCode{"Read this code to {0}", "اقرأ هذا الرمز على {0}"};
// Stands in for a missing name in the middle of a sentence, as in "Read this code to the other
// person". `kTheOtherPerson` is the form that opens a sentence; Arabic has no capitals, so its
// text is the same in both.
inline constexpr Message kTheOtherPersonLower{"the other person", "الطرف الآخر"};
// Quotes the label of the button on the other device; the two must stay the same or the viewer
// gives wrong directions.
inline constexpr Message kTheyTapItMatches{
    "They tap It matches on their phone, then their screen appears here.",
    "سيضغط على «الرقم مطابق» في جواله، ثم تظهر شاشته هنا."};
inline constexpr Message kWaitingToChoose{"Waiting for {0} to choose a screen.",
                                          "بانتظار أن يختار {0} الشاشة."};
// A short fill-in for `kWaitingToChoose`, giving "Waiting for them to choose a screen." It suits
// only places where English wants the object form, so it cannot open a sentence.
inline constexpr Message kThem{"them", "الطرف الآخر"};
inline constexpr Message kWaitingOtherApprove{"Waiting for the other person to approve.",
                                              "بانتظار موافقة الطرف الآخر."};
inline constexpr Message kEnteredCode{"{0} entered the code. Waiting for them to agree.",
                                      "أدخل {0} الرمز، وننتظر موافقته الآن."};
inline constexpr Message kKeepWindowOpen{"Keep this window open.", "أبقِ هذه النافذة مفتوحة."};
inline constexpr Message kExpired{"Expired", "منتهي الصلاحية"};
// {0} is minutes and {1} seconds. The placeholders carry no width, so the seconds must arrive
// already padded: 125 seconds left is 2 and "05", giving "Expires in 2:05".
inline constexpr Message kExpiresIn{"Expires in {0}:{1}", "ينتهي خلال {0}:{1}"};

// The end summary.
inline constexpr Message kStoppedTitle{"The session was stopped", "أُوقفت الجلسة"};
// Unlike the time limit and expired code texts, this one tells the user not to start again:
// differing codes can mean that a third party sits between the devices, and a new attempt could
// meet the same one.
inline constexpr Message kStoppedText{
    "The security codes did not match, so someone may have been between the two devices. Do "
    "not try again. Contact your technician another way.",
    "لم يتطابق رمزا الأمان، ما يعني أن شخصًا ربما كان يتوسط بين الجهازين. لا تحاول مرة أخرى، "
    "وتواصل مع الفني بطريقة أخرى."};
inline constexpr Message kDeclinedTitle{"The request was declined", "رُفض الطلب"};
inline constexpr Message kDeclinedText{"Nothing was shared.", "لم يُشارَك أي شيء."};
inline constexpr Message kTimeLimitTitle{"This session reached its time limit",
                                         "بلغت هذه الجلسة حدها الزمني"};
// The 8 hours are written into both languages and not filled in, so a change of the limit must be
// made here too.
inline constexpr Message kTimeLimitText{
    "Sessions last up to 8 hours. Start a new one to carry on.",
    "مدة الجلسة 8 ساعات كحد أقصى. ابدأ جلسة جديدة للمتابعة."};
inline constexpr Message kCodeExpiredTitle{"The code expired", "انتهت صلاحية الرمز"};
inline constexpr Message kCodeExpiredText{"Start again to get a new code.",
                                          "ابدأ من جديد للحصول على رمز جديد."};
inline constexpr Message kLostTitle{"The connection was lost", "انقطع الاتصال"};
inline constexpr Message kStoppedSharingText{"Screen sharing and remote control are stopped.",
                                             "توقفت مشاركة الشاشة والتحكم عن بُعد."};
inline constexpr Message kClosedTitle{"Session closed", "انتهت الجلسة"};
inline constexpr Message kDuration{"Duration", "المدة"};
// Replaces a figure for short sessions: 40 seconds counted in whole minutes would read as 0.
inline constexpr Message kUnderAMinute{"Under a minute", "أقل من دقيقة"};
inline constexpr Message kSaveFile{"Save file", "حفظ الملف"};
inline constexpr Message kDone{"Done", "تم"};
inline constexpr Message kReportProblem{"Report a problem", "الإبلاغ عن مشكلة"};

// The invite card and the request.
inline constexpr Message kInviteTitle{"Invite someone you trust", "ادعُ شخصًا تثق به"};
inline constexpr Message kInviteLine{"Send them both codes. Nothing is shared until you approve.",
                                     "أرسل له الرمزين، ولن يُشارَك أي شيء قبل موافقتك."};
inline constexpr Message kSessionCode{"Session code", "رمز الجلسة"};
inline constexpr Message kPasscode{"Passcode", "رمز المرور"};
inline constexpr Message kSecurityCode{"Security code", "رمز الأمان"};
inline constexpr Message kCopyInvitation{"Copy invitation", "نسخ الدعوة"};
inline constexpr Message kCopyJoinLink{"Copy join link", "نسخ رابط الانضمام"};
// Tells the user that the passcode still has to be sent, which `kLinkCopied` does not. The wording
// holds only while the copied link leaves the passcode out.
inline constexpr Message kJoinLinkCopied{"Link copied. Share the passcode separately.",
                                         "نُسخ الرابط. أرسل رمز المرور على حدة."};
inline constexpr Message kWouldLikeToConnect{"{0} would like to connect.",
                                             "يطلب {0} الاتصال بجهازك."};
// {0} is the agent and {1} the party it acts for, matching "agent" and "onBehalfOf" in
// `ScreenSession::participant()`. Swapping them would name the wrong one as the agent.
inline constexpr Message kAgentWouldLikeToConnect{
    "AI agent «{0}» for «{1}» would like to connect.",
    "وكيل الذكاء الاصطناعي «{0}» نيابةً عن «{1}» يطلب الاتصال بجهازك."};
inline constexpr Message kTheOtherPerson{"The other person", "الطرف الآخر"};
inline constexpr Message kDecline{"Decline", "رفض"};
inline constexpr Message kApprove{"Approve", "موافقة"};
// The count is part of the label, as in "Approve (3)"; `kApprove` is the label without one.
inline constexpr Message kApproveCount{"Approve ({0})", "موافقة ({0})"};

// The agent mode choice.
inline constexpr Message kItAsksFor{"It asks for: {0}", "يطلب: {0}"};
inline constexpr Message kFullControl{"Full control", "تحكم كامل"};
inline constexpr Message kSupervised{"Supervised", "تحت الإشراف"};
inline constexpr Message kWhatItMayDo{"What it may do", "ما المسموح له به"};
// The user grants access on the strength of this list, so it must agree with what the mode really
// permits. The clipboard, files and display choice named here are what `kSupervisedText` rules
// out; a change to either mode touches both texts.
inline constexpr Message kFullControlText{
    "Everything a helper can do, including the clipboard, files and choosing the display, for "
    "the time you choose. You can switch back or stop at any time.",
    "كل ما يستطيعه المساعد، بما في ذلك الحافظة والملفات واختيار الشاشة، طوال المدة التي "
    "تختارها. ويمكنك العودة إلى الإشراف أو الإيقاف في أي وقت."};
inline constexpr Message kSupervisedText{
    "Pointer, scrolling, typing and keys, only while you allow control. No clipboard, files or "
    "display switching.",
    "التحكم في المؤشر والتمرير والكتابة والمفاتيح فقط، وما دمت تسمح بالتحكم. دون الحافظة أو "
    "الملفات أو التبديل بين الشاشات."};
// Labels the choice of a length of time, which `ScreenSession::approve` takes as `fullMinutes`.
inline constexpr Message kFullControlFor{"Full control for", "مدة التحكم الكامل"};

// The consent page.
inline constexpr Message kWantsToSee{"{0} wants to see your screen", "يطلب {0} رؤية شاشتك"};
inline constexpr Message kTheyWillSee{"They will see what is on your screen.",
                                      "سيرى ما يظهر على شاشتك."};
// Keeps viewing and control apart: agreeing on this page is described as consent to be seen, and
// control needs a separate permission.
inline constexpr Message kTheyCannotControl{"They cannot control anything unless you allow it.",
                                            "لا يستطيع التحكم في أي شيء ما لم تسمح له."};
inline constexpr Message kYouCanStop{"You can stop at any time.", "يمكنك الإيقاف في أي وقت."};
// Covers the scam in which a caller talks the user into using a code. The code itself is valid
// then, so only the user can tell that the request was not theirs.
inline constexpr Message kContinueOnlyIf{
    "Continue only if you asked for this help. If a stranger called you and asked for this "
    "code, decline.",
    "لا تتابع إلا إذا كنت أنت من طلب هذه المساعدة. وإذا اتصل بك شخص لا تعرفه يطلب هذا الرمز، "
    "فارفض."};
inline constexpr Message kDeclineCount{"Decline ({0})", "رفض ({0})"};
// Same Arabic word as `kApprove`, but a separate entry because the English labels differ.
inline constexpr Message kAllowConsent{"Allow", "موافقة"};

// Who is asking, and the risk notice.
inline constexpr Message kVerifiedAccount{"Verified account", "حساب موثّق"};
inline constexpr Message kUnverifiedGuest{"Unverified guest", "ضيف غير موثّق"};
// Belongs with a name that nobody has checked: it warns that the name shown is no proof of who is
// asking.
inline constexpr Message kAnyoneCanType{
    "Anyone can type a name. Approve only if you recognize this person.",
    "يستطيع أي شخص أن يكتب أي اسم، فلا توافق إلا إذا كنت تعرف هذا الشخص."};
inline constexpr Message kSignalHigh{
    "People have reported this account. Agree only if you are certain who this is.",
    "أبلغ مستخدمون عن هذا الحساب. لا توافق إلا إذا كنت متأكدًا من هوية صاحبه."};
// Ends in a colon, so it needs at least one of the reasons below after it. `kSignalHigh` is
// complete without any.
inline constexpr Message kSignalCaution{"Take a moment before you agree:", "تمهّل قبل أن توافق:"};
// Both languages state a window of one day, so the entry fits only an account younger than that.
inline constexpr Message kReasonNewAccount{"This account was created in the last day.",
                                           "أُنشئ هذا الحساب قبل أقل من يوم."};
inline constexpr Message kReasonManyHosts{
    "This account has connected to many different computers today.",
    "اتصل هذا الحساب اليوم بعدد كبير من الأجهزة المختلفة."};
inline constexpr Message kReasonReported{"Someone has reported this account recently.",
                                         "أبلغ شخص عن هذا الحساب مؤخرًا."};

// The screen choice.
inline constexpr Message kChooseWhatToShare{"Choose what to share", "اختر ما تريد مشاركته"};
// True only before sharing starts, so it must not stay on screen once a source is being shared.
inline constexpr Message kNothingVisibleYet{"Nothing is visible to the other person yet.",
                                            "لم يظهر للطرف الآخر أي شيء حتى الآن."};
inline constexpr Message kShareMyScreen{"Share my screen", "مشاركة شاشتي"};
inline constexpr Message kIncludeSound{"Include sound", "تضمين الصوت"};
inline constexpr Message kChooseAScreen{"Choose a screen", "اختر الشاشة"};
inline constexpr Message kCancel{"Cancel", "إلغاء"};
inline constexpr Message kContinue{"Continue", "متابعة"};
// Prepares the user for desktops where the system's portal, not this program, shows the screen
// picker. This is the case where `ScreenSession::share` gets no source.
inline constexpr Message kPortalTitle{"Your desktop will ask next", "سيسألك سطح المكتب بعد قليل"};
// For desktops that can grant input along with the picture. The user has to allow interaction in
// the desktop's own window, or control cannot be given later; that permission does not replace the
// program's own question. `kPortalBodyView` is for desktops that offer the picture alone.
inline constexpr Message kPortalBodyControl{
    "Your desktop will now show its own window. Choose the screen to share, and if it asks, "
    "allow remote interaction so that you can give control later. Quvo Remote still asks you "
    "before anyone can use your mouse and keyboard.",
    "سيعرض سطح المكتب الآن نافذته الخاصة. اختر الشاشة التي تريد مشاركتها، وإذا سُئلت فاسمح "
    "بالتفاعل عن بعد حتى تتمكن من منح التحكم لاحقًا. ومع ذلك، سيستأذنك قوفو قبل أن يستخدم أي "
    "شخص الفأرة ولوحة المفاتيح."};
inline constexpr Message kPortalBodyView{
    "Your desktop will now show its own window. Choose the screen to share. On this desktop "
    "the other person can see your screen but cannot control it.",
    "سيعرض سطح المكتب الآن نافذته الخاصة، فاختر الشاشة التي تريد مشاركتها. على سطح المكتب هذا "
    "يرى الطرف الآخر شاشتك فقط، ولا يمكنه التحكم فيها."};

// Places of the screen areas that come later.
inline constexpr Message kRemoteScreenPlace{"The remote screen", "الشاشة البعيدة"};
inline constexpr Message kSharingPanelPlace{"The live sharing panel", "لوحة المشاركة المباشرة"};
// {0} takes one of the two places above, as in "The remote screen is not built yet." The Arabic
// adjective is feminine to agree with both of them, so a masculine place name would need different
// wording.
inline constexpr Message kNotBuiltYet{"{0} is not built yet.", "{0} غير متوفرة بعد."};

}  // namespace quvo::app::msg
