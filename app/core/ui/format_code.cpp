/*
 * Walks the code one UTF-8 sequence at a time, dropping spaces and regrouping what is left.
 */
#include "app/core/ui/format_code.hpp"

#include <algorithm>

namespace quvo::app {

std::string formatCode(std::string_view code) {
  std::string out;
  int inGroup = 0;
  for (std::size_t i = 0; i < code.size();) {
    const unsigned char lead = static_cast<unsigned char>(code[i]);
    // Length of this UTF-8 sequence, so a group never splits a character.
    std::size_t length = 1;
    if (lead >= 0xF0) {
      length = 4;
    } else if (lead >= 0xE0) {
      length = 3;
    } else if (lead >= 0xC0) {
      length = 2;
    }
    // A sequence cut short by the end of the code is capped, so i stops exactly at the end.
    length = std::min(length, code.size() - i);
    if (code[i] == ' ') {
      ++i;
      continue;
    }
    // Added only once a fourth character arrives, so "123456" gives "123 456" with no trailing
    // space.
    if (inGroup == 3) {
      out += ' ';
      inGroup = 0;
    }
    out.append(code.substr(i, length));
    ++inGroup;
    i += length;
  }
  return out;
}

}  // namespace quvo::app
