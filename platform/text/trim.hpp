#pragma once
// White space cut from both ends of a text, in one of two senses.
//
// `trimmed` is for text a person typed or pasted (names, e-mail addresses, codes, chat, search,
// server addresses) and for names a peer shows: white space as Unicode defines it, so a
// no-break space or an ideographic space pasted at an end goes too. Text that is not valid
// UTF-8 loses only ASCII white space at its ends and is otherwise kept as it is.
//
// `trimmedAscii` is for protocol values, where only the ASCII space, tab, line feed, carriage
// return, vertical tab and form feed count.

#include <string>
#include <string_view>

namespace quvo::text {

[[nodiscard]] std::string trimmed(std::string_view text);
[[nodiscard]] std::string trimmedAscii(std::string_view text);

}  // namespace quvo::text
