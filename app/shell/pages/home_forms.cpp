/*
 * Turns typed text into plain ASCII digits and checks the two Home forms. A check stores, per
 * field, a pointer to a two-language message or null; `useLanguage` then turns those pointers into
 * the error texts, and listeners are told last, so they read finished texts. Because the pointers
 * stay, a change of language can redo the texts without checking the fields again.
 */
#include "app/shell/pages/home_forms.hpp"

#include <glib.h>

#include "app/shell/shell_messages.hpp"
#include "platform/text/trim.hpp"

namespace quvo::app {

using quvo::text::trimmed;
namespace {

std::string pick(const Message &message, bool arabic) {
  return std::string(arabic ? message.ar : message.en);
}

// The ASCII digit of an Arabic-Indic or Extended Arabic-Indic digit, or 0.
char arabicDigit(gunichar c) {
  if (c >= 0x0660 && c <= 0x0669) {
    return static_cast<char>('0' + (c - 0x0660));
  }
  if (c >= 0x06F0 && c <= 0x06F9) {
    return static_cast<char>('0' + (c - 0x06F0));
  }
  // This is the NUL character, not '0': a converted zero digit is '0' (48) and so still counts as
  // true in `asciiDigits`.
  return 0;
}

// Walks valid UTF-8 one character at a time; invalid bytes are skipped.
template <typename Fn>
void eachChar(std::string_view text, Fn fn) {
  const char *p = text.data();
  const char *end = p + text.size();
  while (p < end) {
    gunichar c = g_utf8_get_char_validated(p, end - p);
    // Both values mean that no whole character starts here: a bad sequence, or one cut off by the
    // end of the text. Stepping a single byte lets the walk pick up again at the next valid
    // character.
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
      ++p;
      continue;
    }
    const char *next = g_utf8_next_char(p);
    fn(c, std::string_view(p, static_cast<std::size_t>(next - p)));
    p = next;
  }
}

}  // namespace

std::string asciiDigits(std::string_view text) {
  std::string out;
  eachChar(text, [&](gunichar c, std::string_view bytes) {
    if (char d = arabicDigit(c)) {
      out.push_back(d);
    } else {
      out.append(bytes);
    }
  });
  return out;
}

std::string filterCode(std::string_view text, std::size_t maxLength) {
  std::string out;
  for (char c : asciiDigits(text)) {
    // Going byte by byte is enough, since no byte of a multi-byte UTF-8 character equals a digit
    // or a space. The limit counts kept characters only: "12-3" with a limit of 3 gives "123".
    if (((c >= '0' && c <= '9') || c == ' ') && out.size() < maxLength) {
      out.push_back(c);
    }
  }
  return out;
}

std::string filterPasscode(std::string_view text) {
  std::string out;
  for (char c : asciiDigits(text)) {
    if (c >= '0' && c <= '9' && out.size() < HomeForms::kPasscodeMaxLength) {
      out.push_back(c);
    }
  }
  return out;
}

std::string withoutSpaces(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != ' ') {
      out.push_back(c);
    }
  }
  return out;
}

bool allDigits(std::string_view text, std::size_t count) {
  if (text.size() != count) {
    return false;
  }
  for (char c : text) {
    if (c < '0' || c > '9') {
      return false;
    }
  }
  return true;
}

bool HomeForms::validateConnect(std::string_view accountName, bool arabic) {
  if (!connectFormShown) {
    return false;
  }
  // Spaces are allowed in the code, so "123 456 789" passes as nine digits; the passcode gets no
  // such stripping.
  codeMessage_ = allDigits(withoutSpaces(code), 9) ? nullptr : &msg::kEnterSessionCode;
  passcodeMessage_ = allDigits(passcode, 6) ? nullptr : &msg::kEnterPasscode;
  guestMessage_ = trimmed(guest).empty() && trimmed(accountName).empty() ? &msg::kEnterYourName : nullptr;
  useLanguage(arabic);
  notifyListeners();
  // Reads the texts that `useLanguage` has just rebuilt, so this must come after that call.
  return !codeError && !passcodeError && !guestError;
}

bool HomeForms::validateHelp(bool arabic) {
  if (!helpFormShown) {
    return false;
  }
  helpCodeMessage_ = allDigits(withoutSpaces(helpCode), 9) ? nullptr : &msg::kEnterNineDigitCode;
  useLanguage(arabic);
  notifyListeners();
  return !helpCodeError;
}

void HomeForms::useLanguage(bool arabic) {
  auto text = [arabic](const Message *message) {
    return message ? std::optional<std::string>(pick(*message, arabic)) : std::nullopt;
  };
  codeError = text(codeMessage_);
  passcodeError = text(passcodeMessage_);
  guestError = text(guestMessage_);
  helpCodeError = text(helpCodeMessage_);
}

void HomeForms::clear() {
  code.clear();
  passcode.clear();
  guest.clear();
  helpCode.clear();
  helpName.clear();
  showPasscode = false;
  notifyListeners();
}

}  // namespace quvo::app
