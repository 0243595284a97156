#include "platform/text/trim.hpp"

#include <glib.h>

namespace quvo::text {

namespace {

bool asciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// White space as Unicode lists it: GLib's separators and control spaces, plus the vertical tab
// and the next-line control, which GLib leaves out.
bool unicodeSpace(gunichar c) { return g_unichar_isspace(c) || c == 0x0B || c == 0x85; }

}  // namespace

std::string trimmedAscii(std::string_view text) {
  while (!text.empty() && asciiSpace(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && asciiSpace(text.back())) {
    text.remove_suffix(1);
  }
  return std::string(text);
}

std::string trimmed(std::string_view text) {
  if (!g_utf8_validate(text.data(), gssize(text.size()), nullptr)) {
    return trimmedAscii(text);
  }
  const char *begin = text.data();
  const char *end = text.data() + text.size();
  while (begin < end && unicodeSpace(g_utf8_get_char(begin))) {
    begin = g_utf8_next_char(begin);
  }
  while (end > begin) {
    const char *last = g_utf8_find_prev_char(begin, end);
    if (last == nullptr || !unicodeSpace(g_utf8_get_char(last))) {
      break;
    }
    end = last;
  }
  return std::string(begin, end);
}

}  // namespace quvo::text
