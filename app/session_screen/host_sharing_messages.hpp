#pragma once
// Texts of the host's live sharing panel, its banners, the notices over the viewer's picture
// and the connection details. Each entry is English then Arabic; "{0}" is filled in with
// `AppLocalizations::format`.

#include "app/core/message.hpp"

// A namespace of their own, so that the screen's other text tables may grow beside them.
namespace quvo::app::msg::sharing {

// The control request card.
inline constexpr Message kAskingToControl{"{0} is asking to control your device",
                                          "يطلب {0} التحكم في جهازك"};
inline constexpr Message kTheyWillUseMouse{
    "They will be able to use your mouse and keyboard. You can stop this at any time.",
    "سيتمكن من استخدام الفأرة ولوحة المفاتيح في جهازك، ويمكنك إيقاف ذلك في أي وقت."};
inline constexpr Message kPreparingCheck{"Preparing the security check…",
                                         "جارٍ تجهيز فحص الأمان…"};
inline constexpr Message kAskToReadCode{
    "Ask {0} to read the code on their screen. It must be the same.",
    "اطلب من {0} أن يقرأ لك الرمز الظاهر على شاشته، ويجب أن يكون مطابقًا."};
inline constexpr Message kNotNow{"Not now", "ليس الآن"};
inline constexpr Message kAllowControl{"Allow control", "السماح بالتحكم"};
inline constexpr Message kSameCodeAllow{"Same code, allow", "الرمز مطابق، اسمح"};
inline constexpr Message kCodesAreDifferent{"The codes are different", "الرمزان مختلفان"};
inline constexpr Message kAskedToControl{"{0} asked to control this device",
                                         "طلب {0} التحكم في هذا الجهاز"};
inline constexpr Message kCannotBeControlledRemotely{
    "This device cannot be controlled remotely. It can only share its screen.",
    "لا يمكن التحكم في هذا الجهاز عن بُعد، فهو يدعم مشاركة الشاشة فقط."};
inline constexpr Message kOk{"OK", "حسنًا"};

// The display request card and the switching question.
inline constexpr Message kAskingToSeeScreens{"{0} is asking to see your other screens",
                                             "يطلب {0} رؤية شاشاتك الأخرى"};
inline constexpr Message kTheyCanSeeAnyDisplay{
    "They can see any display connected to this device. Close private windows first.",
    "سيتمكن من رؤية أي شاشة متصلة بهذا الجهاز، فأغلق النوافذ الخاصة أولًا."};
inline constexpr Message kAllowPanel{"Allow", "سماح"};
inline constexpr Message kLetThemSwitchQuestion{"Let them switch screens?",
                                                "هل تسمح له بالتنقل بين الشاشات؟"};

// The sharing status card.
inline constexpr Message kAgentFor{"AI agent «{0}» for «{1}»",
                                   "وكيل الذكاء الاصطناعي «{0}» نيابةً عن «{1}»"};
inline constexpr Message kCanSeeYourScreen{"{0} can see your screen", "{0} يرى شاشتك الآن"};
inline constexpr Message kCanUseMousePill{"Can use your mouse and keyboard",
                                      "يمكنه استخدام الفأرة ولوحة المفاتيح"};
inline constexpr Message kViewOnly{"View only", "مشاهدة فقط"};
inline constexpr Message kGood{"Good", "جيد"};
inline constexpr Message kFair{"Fair", "متوسط"};
inline constexpr Message kPoor{"Poor", "ضعيف"};
inline constexpr Message kCodeMatched{"Security code matched", "رمز الأمان مطابق"};
inline constexpr Message kFullControlLeft{"Full control: {0} left", "تحكم كامل: بقي {0}"};
inline constexpr Message kSwitchToSupervised{"Switch to supervised", "العودة إلى الإشراف"};
inline constexpr Message kAgentUnconfirmed{
    "Quvo could not confirm the switch to supervised with the service. This computer still "
    "allows the agent only supervised actions. Stop the session if you are unsure.",
    "تعذّر على قوفو تأكيد العودة إلى الإشراف لدى الخدمة. ومع ذلك، لا يزال هذا الجهاز يقصر "
    "الوكيل على الإجراءات المسموح بها تحت الإشراف. أوقف الجلسة إن لم تكن متأكدًا."};
inline constexpr Message kSecretEntry{"Secret entry", "إدخال سرّي"};
inline constexpr Message kSecretEntryOn{"Secret entry on — tap to finish",
                                        "الإدخال السرّي مفعّل — اضغط للإنهاء"};
inline constexpr Message kHelperReadsNumber{"Your helper will read you this number",
                                            "سيقرأ عليك المساعد هذا الرقم"};
inline constexpr Message kItMatches{"It matches", "الرقم مطابق"};
inline constexpr Message kItsDifferent{"It's different", "الرقم مختلف"};
inline constexpr Message kStayPrivate{
    "Screen and audio stay private until you compare the security code.",
    "تبقى الشاشة والصوت خاصَّين حتى تتأكد من تطابق رمز الأمان."};
inline constexpr Message kStopControl{"Stop control", "إيقاف التحكم"};
inline constexpr Message kCannotBeControlled{
    "This device can share its screen but cannot be controlled. To allow control, install the "
    "Quvo app on a computer or Android phone.",
    "يشارك هذا الجهاز شاشته فقط ولا يمكن التحكم فيه. للسماح بالتحكم، ثبّت تطبيق قوفو على "
    "كمبيوتر أو جوال أندرويد."};

// The call card, the call banners and the call pill.
inline constexpr Message kCalling{"Calling {0}…", "جارٍ الاتصال بـ{0}…"};
inline constexpr Message kOnCallWith{"On a call with {0}", "في مكالمة مع {0}"};
inline constexpr Message kOnCallMuted{"On a call. {0} is muted.", "في مكالمة. صوت {0} مكتوم."};
inline constexpr Message kMuteMic{"Mute my microphone", "كتم الميكروفون"};
inline constexpr Message kUnmuteMic{"Unmute my microphone", "تشغيل الميكروفون"};
inline constexpr Message kEndTheCall{"End the call", "إنهاء المكالمة"};
inline constexpr Message kWantsVoiceCall{
    "{0} wants to start a voice call. Your microphone stays off unless you answer.",
    "يريد {0} بدء مكالمة صوتية، ولن يعمل الميكروفون لديك ما لم ترد."};
inline constexpr Message kAnswer{"Answer", "رد"};
inline constexpr Message kDidNotTakeCall{"{0} did not take the call.", "لم يقبل {0} المكالمة."};
inline constexpr Message kNobodyAnswered{"Nobody answered the call.", "لم يرد أحد على المكالمة."};
inline constexpr Message kMicrophoneFailed{
    "Quvo could not use your microphone. Allow it in your device or browser settings, then try "
    "again.",
    "تعذّر على قوفو استخدام الميكروفون. اسمح له بذلك من إعدادات جهازك أو المتصفح، ثم أعد "
    "المحاولة."};
inline constexpr Message kCallEnded{"The call ended. The session is still running.",
                                    "انتهت المكالمة، والجلسة مستمرة."};
inline constexpr Message kYouAreMuted{"You are muted", "صوتك مكتوم"};

// The recording request.
inline constexpr Message kRecordRequestBanner{
    "The other person would like to record this shared screen. The clip stays on their device. "
    "You can stop it at any time.",
    "يرغب الطرف الآخر في تسجيل الشاشة المشتركة. يبقى المقطع على جهازه، ويمكنك إيقاف التسجيل في "
    "أي وقت."};
inline constexpr Message kRecordRequestNotice{
    "The other person would like to record this shared screen.",
    "يرغب الطرف الآخر في تسجيل الشاشة المشتركة."};
inline constexpr Message kDeclineRecording{"Decline recording", "رفض التسجيل"};
inline constexpr Message kAllowRecording{"Allow recording", "السماح بالتسجيل"};
inline constexpr Message kBeingRecorded{"This screen is being recorded.", "جارٍ تسجيل هذه الشاشة."};
inline constexpr Message kStopRecording{"Stop recording", "إيقاف التسجيل"};

// The tools card.
inline constexpr Message kStartVoiceCall{"Start a voice call", "بدء مكالمة صوتية"};
inline constexpr Message kChangeScreen{"Change screen", "تغيير الشاشة"};
inline constexpr Message kLetThemSwitch{"Let them switch screens", "السماح له بالتنقل بين الشاشات"};
inline constexpr Message kClipboard{"Clipboard", "الحافظة"};
inline constexpr Message kShareFolder{"Share folder", "مشاركة مجلد"};
inline constexpr Message kStopFolderSharing{"Stop folder sharing", "إيقاف مشاركة المجلد"};
inline constexpr Message kClearMarks{"Clear marks", "مسح الإشارات"};
inline constexpr Message kVideoQuality{"Video quality", "جودة الفيديو"};
inline constexpr Message kChooseFolderTitle{"Choose a folder to share with this helper",
                                            "اختر مجلدًا لمشاركته مع المساعد"};
inline constexpr Message kChatFilesPlace{"Chat and files", "المحادثة والملفات"};
inline constexpr Message kQualityAuto{"Automatic", "تلقائية"};
inline constexpr Message kQualityAutoWith{"Automatic · {0}", "تلقائية · {0}"};
inline constexpr Message kQualityDataSaver{"Data saver", "توفير البيانات"};
inline constexpr Message kQualityHighDetail{"High detail", "تفاصيل عالية"};
inline constexpr Message kQualityBalanced{"Balanced", "متوازنة"};

// The notices over the viewer's picture.
inline constexpr Message kDidNotAllowScreens{"{0} did not allow seeing other screens.",
                                             "لم يسمح {0} برؤية الشاشات الأخرى."};
inline constexpr Message kDidNotAllowControl{"{0} did not allow control.",
                                             "لم يسمح {0} بالتحكم."};
inline constexpr Message kGuideVisible{
    "They see your marks over any app on their iPhone. Draw to point.",
    "يرى علاماتك فوق أي تطبيق على iPhone لديه. ارسم لتشير إلى ما تريد."};
inline constexpr Message kDrawingOn{"Drawing is on. Your marks are visible to both of you.",
                                    "الرسم مفعّل، وإشاراتك تظهر لكما معًا."};

// The connection details.
inline constexpr Message kConnectionDetails{"Connection details", "تفاصيل الاتصال"};
inline constexpr Message kScreenResolution{"Screen resolution", "دقة الشاشة"};
inline constexpr Message kNetworkRoundTrip{"Network round trip", "زمن استجابة الشبكة"};
inline constexpr Message kConnectionLine{"Connection", "الاتصال"};
inline constexpr Message kFramesPerSecond{"Frames per second", "الإطارات في الثانية"};
inline constexpr Message kPacketsLost{"Packets lost", "الحزم المفقودة"};
inline constexpr Message kRelayConnection{"Relay connection", "اتصال عبر خادم وسيط"};
inline constexpr Message kRouteUnavailable{"Route unavailable", "المسار غير متاح"};
inline constexpr Message kDirectConnection{"Direct connection", "اتصال مباشر"};
inline constexpr Message kReportContains{
    "The report contains connection measurements and app version.",
    "يتضمن التقرير قياسات الاتصال وإصدار التطبيق."};
inline constexpr Message kSaveReport{"Save report", "حفظ التقرير"};
inline constexpr Message kClose{"Close", "إغلاق"};

}  // namespace quvo::app::msg::sharing
