/*
 * Holds the fixed wording of the account dialogs as compile-time pairs, one constant for each
 * text, with no logic of its own. Being inline constexpr, a constant can be included from several
 * source files without a duplicate definition. Code elsewhere picks one half by language and puts
 * values in place of "{0}", so a placeholder has to stand in both halves of an entry. The Arabic
 * countdown is the exception to the pairs: its forms are plain strings, because Arabic changes the
 * noun with the number. The namespace is shared with the access token texts, so names must stay
 * unique across both headers.
 */
#pragma once
// Texts of the sign-in dialog, two-step sign-in, the identity confirmation and onboarding.
// Each entry is English then Arabic.

#include "app/core/message.hpp"

namespace quvo::app::msg {

// ---- sign-in dialog: titles, subtitles, buttons ----
inline constexpr Message kAuthWelcomeBack{"Welcome back", "مرحبًا بعودتك"};
// The title and the button kAuthCreateAccount are separate entries because the Arabic differs: an
// instruction here, the name of the action on the button.
inline constexpr Message kAuthCreateAccountTitle{"Create an account", "أنشئ حسابًا"};
// Tells the two roles apart: helping others takes an account, getting help takes a code. If that
// rule changes, both halves must change with it.
inline constexpr Message kAuthSignupSubtitle{
    "You need an account to help others. To get help, a code is all you need.",
    "تحتاج إلى حساب لمساعدة الآخرين. أما لتلقي المساعدة فيكفيك رمز."};
// Close to kAuthConfirmItsYou but not interchangeable with it: the Arabic here says "confirm your
// identity", there "confirm that it is you".
inline constexpr Message kAuthConfirmItIsYou{"Confirm it is you", "أكّد هويتك"};
inline constexpr Message kAuthCheckInbox{"Check your inbox", "تحقّق من بريدك الوارد"};
// The apostrophe is the typographic one, as in the other English texts here, so a search typed
// with a straight apostrophe does not find it.
inline constexpr Message kAuthConfirmItsYou{"Confirm it’s you", "أكّد أنه أنت"};
inline constexpr Message kAuthForgotTitle{"Forgot your password?", "هل نسيت كلمة المرور؟"};
inline constexpr Message kAuthResetTitle{"Set a new password", "عيّن كلمة مرور جديدة"};
inline constexpr Message kAuthMatchCode{"Match the code", "طابِق الرمز"};
inline constexpr Message kAuthKeepOpen{"Keep this window open while you sign in.",
                                       "أبقِ هذه النافذة مفتوحة أثناء تسجيل الدخول."};
inline constexpr Message kAuthSignIn{"Sign in", "تسجيل الدخول"};
inline constexpr Message kAuthCreateAccount{"Create account", "إنشاء الحساب"};
inline constexpr Message kAuthFinishSigningIn{"Finish signing in", "إكمال تسجيل الدخول"};
inline constexpr Message kAuthVerifyEmail{"Verify email", "تأكيد البريد الإلكتروني"};
inline constexpr Message kAuthConfirm{"Confirm", "تأكيد"};
inline constexpr Message kAuthSendCode{"Send code", "إرسال الرمز"};
inline constexpr Message kAuthSavePassword{"Save password", "حفظ كلمة المرور"};
// The ellipsis is a single character, not three full stops; code or tests that compare the text
// must use the same one.
inline constexpr Message kAuthPleaseWait{"Please wait…", "يُرجى الانتظار…"};
inline constexpr Message kAuthCancel{"Cancel", "إلغاء"};

// ---- sign-in dialog: providers ----
inline constexpr Message kAuthContinueApple{"Continue with Apple", "المتابعة باستخدام Apple"};
// The provider's name stays in Latin letters inside the Arabic sentence, so that line mixes both
// writing directions.
inline constexpr Message kAuthContinueGoogle{"Continue with Google", "المتابعة باستخدام Google"};
inline constexpr Message kAuthContinueMicrosoft{"Continue with Microsoft",
                                                "المتابعة باستخدام Microsoft"};
// A provider this program has no label of its own for; "{0}" is the provider's name.
inline constexpr Message kAuthContinueWith{"Continue with {0}", "المتابعة باستخدام {0}"};
// Starts in lower case because it reads as the continuation of the provider buttons, not as a
// sentence of its own.
inline constexpr Message kAuthOrUseEmail{"or use email", "أو استخدم البريد الإلكتروني"};

// ---- sign-in dialog: fields ----
inline constexpr Message kAuthYourName{"Your name", "اسمك"};
inline constexpr Message kAuthEnterYourName{"Enter your name.", "أدخل اسمك."};
inline constexpr Message kAuthEmail{"Email", "البريد الإلكتروني"};
inline constexpr Message kAuthEnterValidEmail{"Enter a valid email.", "أدخل بريدًا إلكترونيًا صالحًا."};
inline constexpr Message kAuthForgotText{"We’ll email you a code so you can choose a new password.",
                                         "سنرسل إليك رمزًا بالبريد الإلكتروني لتختار كلمة مرور جديدة."};
inline constexpr Message kAuthPassword{"Password", "كلمة المرور"};
inline constexpr Message kAuthNewPassword{"New password", "كلمة المرور الجديدة"};
// The minimum of 12 is written into the text, here as a hint and in kAuthPasswordTooShort as an
// error. A new minimum means editing both entries in both languages.
inline constexpr Message kAuthPasswordHint{"At least 12 characters.", "12 حرفًا على الأقل."};
inline constexpr Message kAuthShowPassword{"Show password", "إظهار كلمة المرور"};
inline constexpr Message kAuthHidePassword{"Hide password", "إخفاء كلمة المرور"};
// Asks for a missing password and says nothing of length; kAuthPasswordTooShort covers a password
// that is too short.
inline constexpr Message kAuthEnterPassword{"Enter your password.", "أدخل كلمة المرور."};
inline constexpr Message kAuthPasswordTooShort{"Use at least 12 characters.", "استخدم 12 حرفًا على الأقل."};
inline constexpr Message kAuthForgotLink{"Forgot password?", "هل نسيت كلمة المرور؟"};
inline constexpr Message kAuthHaveTeamCode{"I have a code from my team", "لديّ رمز من فريقي"};
inline constexpr Message kAuthTeamCode{"Code from your team", "الرمز من فريقك"};
// Adjacent literals are joined into one string, so the space before each closing quote is what
// keeps the words apart, and the lone comma separates English from Arabic. The text states that
// the password was correct, so it fits only after the password has been accepted.
inline constexpr Message kAuthRepeatedAttempts{
    "We saw repeated attempts to sign in to this account, so this time we also need a code from "
    "your email. Your password was correct.",
    "لاحظنا محاولات متكررة لتسجيل الدخول إلى هذا الحساب، لذا نحتاج هذه المرة أيضًا إلى رمز من "
    "بريدك الإلكتروني. كانت كلمة المرور صحيحة."};
// The wording is conditional on purpose of meaning: it does not tell the reader whether the
// address has an account. A plain "we sent you a code" would give that away.
inline constexpr Message kAuthResetSent{
    "If this email has an account, we sent it a code. Check your spam folder too.",
    "إذا كان لهذا البريد حساب فقد أرسلنا إليه رمزًا. تحقّق من مجلد الرسائل غير المرغوب فيها أيضًا."};
// The sentence stops before the address and has no placeholder, so the address has to be displayed
// after it.
inline constexpr Message kAuthCodeSentTo{"Enter the code we sent to", "أدخل الرمز الذي أرسلناه إلى"};
inline constexpr Message kAuthCodeFromEmail{"Code from the email", "الرمز من البريد الإلكتروني"};
// The 10 minutes are fixed text, not a value passed in, so this line must be edited when the
// lifetime of the code changes.
inline constexpr Message kAuthCodeHint{"It works for 10 minutes.", "يعمل لمدة 10 دقائق."};
// Names the exact length, so it suits the emailed code; a field that also takes recovery codes
// needs kAuthEnterValidCode.
inline constexpr Message kAuthEnterSixDigits{"Enter the 6-digit code.", "أدخل الرمز المكوّن من 6 أرقام."};
inline constexpr Message kAuthSendAgain{"Send the code again", "أرسل الرمز مرة أخرى"};
// English countdown; Arabic uses the plural forms below.
inline constexpr Message kAuthSendAgainIn{"Send again in {0}s", "أعد الإرسال بعد {0} ثانية"};
// The forms for one and two have no "{0}", because the Arabic words already carry the number.
inline constexpr std::string_view kAuthSendAgainInArOne = "أعد الإرسال بعد ثانية واحدة";
inline constexpr std::string_view kAuthSendAgainInArTwo = "أعد الإرسال بعد ثانيتين";
// For small counts such as 3 to 10, where Arabic puts the noun in the plural: 5 gives "أعد الإرسال
// بعد 5 ثوانٍ".
inline constexpr std::string_view kAuthSendAgainInArFew = "أعد الإرسال بعد {0} ثوانٍ";
// For larger counts such as 11 or 30, where the noun returns to the singular after the number.
inline constexpr std::string_view kAuthSendAgainInArOther = "أعد الإرسال بعد {0} ثانية";
// Two kinds of input are accepted here, so the text promises no length or digits; a check on this
// field has to let both through.
inline constexpr Message kAuthAuthenticatorText{
    "Enter the code from your authenticator app, or one of your saved recovery codes.",
    "أدخل الرمز من تطبيق المصادقة، أو أحد رموز الاسترداد التي حفظتها."};
inline constexpr Message kAuthCode{"Code", "الرمز"};
inline constexpr Message kAuthEnterValidCode{"Enter a valid code.", "أدخل رمزًا صالحًا."};
inline constexpr Message kAuthPairingCode{"Pairing code", "رمز الإقران"};
// The code travels from this window to the browser, not the other way. The closing warning is
// there because typing someone else's code would approve a sign-in started on their screen.
inline constexpr Message kAuthPairingText{
    "Sign in in your browser, then type this code on the page Quvo shows you. Never type it for "
    "anyone else.",
    "سجّل الدخول في متصفحك، ثم اكتب هذا الرمز في الصفحة التي يعرضها Quvo. لا تكتبه أبدًا لأي "
    "شخص آخر."};
inline constexpr Message kAuthWaitingBrowser{"Waiting for your browser…", "في انتظار متصفحك…"};
inline constexpr Message kAuthOpenBrowser{"Open browser to sign in", "افتح المتصفح لتسجيل الدخول"};
inline constexpr Message kAuthStartAgain{"Start again", "ابدأ من جديد"};
// Question and action form one text, so the whole line can serve as a single link;
// kAuthHaveAccount is its counterpart for the way back.
inline constexpr Message kAuthNewHere{"New here? Create an account", "جديد هنا؟ أنشئ حسابًا"};
inline constexpr Message kAuthHaveAccount{"Already have an account? Sign in", "لديك حساب؟ سجّل الدخول"};
inline constexpr Message kAuthBackToSignIn{"Back to sign in", "العودة إلى تسجيل الدخول"};
inline constexpr Message kAuthPrivacy{"Privacy", "الخصوصية"};
inline constexpr Message kAuthTerms{"Terms of use", "شروط الاستخدام"};
// Changing the password does not sign the user in according to this text, so it belongs where the
// sign-in form comes next.
inline constexpr Message kAuthPasswordChanged{"Password changed. Sign in with your new password.",
                                              "تم تغيير كلمة المرور. سجّل الدخول بكلمة المرور الجديدة."};
inline constexpr Message kAuthCodeExpired{"This code expired. Start again to get a new one.",
                                          "انتهت صلاحية هذا الرمز. ابدأ من جديد للحصول على رمز جديد."};
// For a browser that never opened, hence the offer to use email instead. kAuthPageFailed is for a
// browser that opened but could not show the page.
inline constexpr Message kAuthBrowserFailed{"Your browser didn’t open. Try again or sign in with email.",
                                            "لم يُفتح متصفحك. حاول مرة أخرى أو سجّل الدخول بالبريد الإلكتروني."};
inline constexpr Message kAuthPageFailed{"Your browser could not open this page.",
                                         "تعذّر على متصفحك فتح هذه الصفحة."};
inline constexpr Message kAuthCancelPairingTitle{"Cancel signing in?", "إلغاء تسجيل الدخول؟"};
// States the consequence of cancelling: the displayed code becomes useless, and a new attempt
// needs a new one.
inline constexpr Message kAuthCancelPairingText{
    "The code on this screen will stop working. You can start again at any time.",
    "سيتوقف الرمز الظاهر على هذه الشاشة عن العمل. يمكنك البدء من جديد في أي وقت."};
// The two answers spell out what they do. A bare "Cancel" under the question "Cancel signing in?"
// could be read as either answer.
inline constexpr Message kAuthCancelSignIn{"Cancel sign-in", "إلغاء تسجيل الدخول"};
inline constexpr Message kAuthKeepWaiting{"Keep waiting", "مواصلة الانتظار"};

// ---- two-step sign-in set-up ----
inline constexpr Message kTwoStepTitle{"Two-step sign-in", "تسجيل الدخول بخطوتين"};
// "{0}" is the number of codes received.
inline constexpr Message kTwoStepSaveCodes{
    "Save these {0} codes somewhere safe. If you lose your phone, each one gets you in once. You "
    "won’t see them again.",
    "احفظ هذه الرموز ({0}) في مكان آمن. إذا فقدت هاتفك، فكل رمز منها يتيح لك الدخول مرة واحدة. لن "
    "تراها مرة أخرى."};
inline constexpr Message kTwoStepCopyCodes{"Copy the codes", "نسخ الرموز"};
// A state, not an action; the button that brings it about is kTwoStepTurnOn, and the Arabic uses
// different words for the two.
inline constexpr Message kTwoStepOn{"On", "مفعّل"};
// Names both accepted proofs, matching the field label kTwoStepCodeOrRecovery, and warns
// beforehand that the user will have to sign in again.
inline constexpr Message kTwoStepTurnOffText{
    "To turn it off, enter a code from your app or an unused recovery code. You’ll need to sign in "
    "again.",
    "لإيقافه، أدخل رمزًا من تطبيقك أو رمز استرداد لم يُستخدم. ستحتاج إلى تسجيل الدخول مرة أخرى."};
// For a user whose sign-in is held up by the team's rule, so set-up is presented as a step towards
// finishing it, not as a choice.
inline constexpr Message kTwoStepRequired{
    "Your team requires two-step sign-in. Set it up to finish signing in.",
    "يشترط فريقك تسجيل الدخول بخطوتين. فعّله لإكمال تسجيل الدخول."};
inline constexpr Message kTwoStepExplain{
    "After your password, you’ll also enter a code from an app on your phone, so a stolen password "
    "isn’t enough. You’ll need to sign in again after setting it up.",
    "بعد كلمة المرور ستُدخل أيضًا رمزًا من تطبيق على هاتفك، فلا تكفي كلمة مرور مسروقة. ستحتاج إلى "
    "تسجيل الدخول مرة أخرى بعد تفعيله."};
// The step number is part of the text. Reordering or inserting a step means renumbering this entry
// and kTwoStepEnterCode in both languages.
inline constexpr Message kTwoStepScan{"1. Scan this with your authenticator app.",
                                      "1. امسح هذا الرمز بتطبيق المصادقة."};
inline constexpr Message kTwoStepQrLabel{"Setup code to scan", "رمز الإعداد للمسح"};
// Ends in a colon because the key follows it; this is the manual route for someone who cannot use
// the picture.
inline constexpr Message kTwoStepCantScan{"Can’t scan? Enter this key in the app:",
                                          "لا يمكنك المسح؟ أدخل هذا المفتاح في التطبيق:"};
inline constexpr Message kTwoStepCopyKey{"Copy key", "نسخ المفتاح"};
inline constexpr Message kTwoStepEnterCode{"2. Enter the code the app shows.",
                                           "2. أدخل الرمز الذي يعرضه التطبيق."};
inline constexpr Message kTwoStepCodeOrRecovery{"Code or recovery code", "الرمز أو رمز الاسترداد"};
inline constexpr Message kTwoStepSixDigit{"The 6-digit code", "الرمز المكوّن من 6 أرقام"};
inline constexpr Message kTwoStepClose{"Close", "إغلاق"};
// Worded as a statement by the user, since the codes cannot be displayed again once this view is
// left.
inline constexpr Message kTwoStepSaved{"I saved them", "حفظتها"};
inline constexpr Message kTwoStepTurnOff{"Turn off", "إيقاف"};
inline constexpr Message kTwoStepSetUp{"Set it up", "إعداده"};
inline constexpr Message kTwoStepTurnOn{"Turn on", "تشغيل"};

// ---- step-up confirmation ----
inline constexpr Message kStepUpEmail{"This change needs extra proof. We sent a code to your email.",
                                      "يحتاج هذا التغيير إلى إثبات إضافي. أرسلنا رمزًا إلى بريدك الإلكتروني."};
// The counterpart of kStepUpEmail: there a code has already been sent, here the user reads one
// from the app, so nothing should be described as sent.
inline constexpr Message kStepUpApp{"This change needs extra proof. Enter a code from your authenticator.",
                                    "يحتاج هذا التغيير إلى إثبات إضافي. أدخل رمزًا من تطبيق المصادقة."};
inline constexpr Message kStepUpCode{"Verification code", "رمز التحقق"};

// ---- onboarding ----
inline constexpr Message kOnboardAlmostReady{"You’re almost ready", "أوشكت على الانتهاء"};
inline constexpr Message kOnboardCheck{"Check these and start. You can change them later.",
                                       "راجع هذه البيانات وابدأ. يمكنك تغييرها لاحقًا."};
// Same words as kAuthYourName but a separate entry, so either screen can be reworded alone.
inline constexpr Message kOnboardYourName{"Your name", "اسمك"};
inline constexpr Message kOnboardTeam{"Your team or company", "فريقك أو شركتك"};
inline constexpr Message kOnboardDevice{"Name for this device", "اسم هذا الجهاز"};
inline constexpr Message kOnboardStart{"Start", "ابدأ"};
inline constexpr Message kOnboardOneMoment{"One moment…", "لحظة من فضلك…"};
inline constexpr Message kOnboardSignOut{"Sign out", "تسجيل الخروج"};
// Names no field, so the same message can stand under the name, the team or the device.
inline constexpr Message kOnboardEmpty{"This can’t be empty.", "لا يمكن أن يكون هذا فارغًا."};

}  // namespace quvo::app::msg
