/*
 * Answers small questions about text by decoding UTF-8 into ICU's UTF-16 strings, so that
 * direction and character limits come from Unicode data and not from bytes. The functions are
 * independent and keep no state.
 */
#include "app/core/ui/text_direction.hpp"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>

namespace quvo::app {

// A word takes the direction of its first strong character, and a word of digits or signs alone is
// left out of both counts. With 2 right-to-left words of 5 the test is 20 > 20, so the text stays
// left to right; 1 of 2 gives 10 > 8 and turns it.
bool estimateRtl(std::string_view text) {
  const icu::UnicodeString s = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  int rtlWords = 0;
  int strongWords = 0;
  bool inWord = false;
  bool wordDecided = false;
  for (int32_t i = 0; i < s.length();) {
    const UChar32 c = s.char32At(i);
    // Characters beyond U+FFFF take two UTF-16 units, so the step depends on the character.
    i += U16_LENGTH(c);
    if (u_isUWhiteSpace(c)) {
      inWord = false;
      wordDecided = false;
      continue;
    }
    inWord = true;
    if (wordDecided) {
      continue;
    }
    const UCharDirection dir = u_charDirection(c);
    if (dir == U_RIGHT_TO_LEFT || dir == U_RIGHT_TO_LEFT_ARABIC) {
      ++rtlWords;
      ++strongWords;
      wordDecided = true;
    } else if (dir == U_LEFT_TO_RIGHT) {
      ++strongWords;
      wordDecided = true;
    }
  }
  (void)inWord;
  return strongWords > 0 && rtlWords * 10 > strongWords * 4;
}

std::string avatarInitial(std::string_view name) {
  if (name.empty()) {
    return "?";
  }
  const icu::UnicodeString s = icu::UnicodeString::fromUTF8(
      icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> graphemes(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  // If ICU cannot supply a break iterator, the whole name is used instead of its first grapheme.
  int32_t end = s.length();
  if (U_SUCCESS(status) && graphemes) {
    graphemes->setText(s);
    const int32_t next = graphemes->following(0);
    if (next != icu::BreakIterator::DONE) {
      end = next;
    }
  }
  icu::UnicodeString first(s, 0, end);
  // The root locale keeps the result independent of the user's language. Upper-casing can lengthen
  // the text: "ß" becomes "SS".
  first.toUpper(icu::Locale::getRoot());
  std::string out;
  first.toUTF8String(out);
  return out;
}

std::string leftToRight(std::string_view text) {
  // U+2066 LEFT-TO-RIGHT ISOLATE ... U+2069 POP DIRECTIONAL ISOLATE.
  return "\u2066" + std::string(text) + "\u2069";
}

}  // namespace quvo::app
