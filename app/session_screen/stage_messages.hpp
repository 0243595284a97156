/*
 * Holds constant text pairs only; choosing among them is left to the code that includes them. The
 * four hints vary by Android or other host and by direct touch or touchpad, and the three covers
 * each pair a title with an explaining line. Only the cover titles contain "{0}", in both
 * languages, so they need formatting with a name while the lines and hints can be shown as they
 * are.
 */
#pragma once
// Texts of the viewer's stage: its accessibility name and hints, and the cover shown while
// a phone host's screen is not flowing. English then Arabic; "{0}" is filled in with
// `AppLocalizations::format`.

#include "app/core/message.hpp"

namespace quvo::app::msg {

inline constexpr Message kRemoteScreen{"Remote screen", "الشاشة البعيدة"};

// Unlike the two general hints further down, the Android ones mention no two-finger tap for a
// right-click.
inline constexpr Message kHintAndroidTouch{
    "Tap to touch, drag to move, swipe with two fingers to scroll, and pinch to zoom.",
    "انقر للمس واسحب للتحريك ومرّر بإصبعين للتمرير وقارِب أو باعد بينهما للتكبير والتصغير."};
// Adjacent literals are joined without a separator, so the space before each closing quote is
// needed to keep the words apart.
inline constexpr Message kHintAndroidTouchpad{
    "Slide to move the cursor, tap to click, hold and move to drag. Swipe with two fingers to "
    "scroll and pinch to zoom.",
    "اسحب لتحريك المؤشر وانقر للاختيار واضغط مطولًا مع التحريك للسحب. مرّر بإصبعين للتمرير "
    "وقارِب أو باعد بينهما للتكبير والتصغير."};
inline constexpr Message kHintTouch{
    "Tap or drag on the shared screen. Swipe with two fingers to scroll, tap with two fingers "
    "to right-click, or pinch to zoom.",
    "المس أو اسحب مباشرةً على الشاشة المشتركة. مرّر بإصبعين أو المس بهما معًا للنقر بالزر "
    "الأيمن. قرّب إصبعيك أو باعد بينهما للتصغير أو التكبير."};
// Here the finger moves the pointer instead of touching the spot beneath it, so a drag needs a
// hold first, whereas `kHintTouch` lets the finger drag directly.
inline constexpr Message kHintTouchpad{
    "Move one finger to move the pointer. Tap to click, or hold and move to drag. Swipe with "
    "two fingers to scroll, tap with two fingers to right-click, or pinch to zoom.",
    "حرّك إصبعًا واحدًا لتحريك المؤشر. المس للنقر، أو اضغط مطولًا وحرّك إصبعك للسحب. مرّر "
    "بإصبعين أو المس بهما معًا للنقر بالزر الأيمن. قرّب إصبعيك أو باعد بينهما للتصغير أو "
    "التكبير."};

// The name opens the English sentence but sits inside the Arabic one, so the placeholder has to
// stay in the text; putting the name in front would break the Arabic.
inline constexpr Message kCoverStoppedTitle{"{0} is no longer showing their screen",
                                            "توقف {0} عن عرض شاشته"};
inline constexpr Message kCoverStoppedLine{
    "The broadcast on their iPhone or iPad ended. They can start it again from Quvo.",
    "انتهى البث على جهاز iPhone أو iPad الخاص به، ويمكنه بدؤه من جديد من قوفو."};
inline constexpr Message kCoverPausedTitle{"The picture from {0} is paused",
                                           "الصورة من {0} متوقفة مؤقتًا"};
// Paused asks the other person to return to the app, while stopped needs the broadcast started
// again; the two lines are not interchangeable.
inline constexpr Message kCoverPausedLine{
    "iOS paused Quvo on their iPhone or iPad. Ask them to go back to Quvo.",
    "أوقف iOS تطبيق قوفو مؤقتًا على جهاز iPhone أو iPad الخاص به. اطلب منه العودة إلى قوفو."};
inline constexpr Message kCoverWaitingTitle{"{0} has not started showing their screen",
                                            "لم يبدأ {0} عرض شاشته بعد"};
inline constexpr Message kCoverWaitingLine{
    "On their iPhone or iPad they need to tap Start Broadcast. You will see their screen here "
    "once they do.",
    "عليه أن يضغط «بدء البث» على iPhone أو iPad، وستظهر شاشته هنا بعد ذلك."};

}  // namespace quvo::app::msg
