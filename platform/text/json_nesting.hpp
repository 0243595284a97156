#pragma once
// A look at JSON text before any decoder does: how deep its arrays and objects nest.
//
// Decoders build nested values, and copying or printing a nested value walks it with one
// stack frame per level, so text from outside is refused when it nests deeper than any
// message it may carry. The count is one pass over the bytes; brackets inside strings do not
// count, and nothing else about the text is checked.

#include <string_view>

namespace quvo::text {

// True when no array or object in `text` lies more than `limit` levels deep.
[[nodiscard]] bool jsonNestingWithin(std::string_view text, int limit);

}  // namespace quvo::text
