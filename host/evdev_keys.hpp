#pragma once
// The key names a remote "key" action may carry (the "code" names of web keyboards) with
// their Linux input-event codes. No other name is accepted.

#include <cstddef>
#include <string_view>

namespace quvo::host {

struct EvdevKey {
  const char *name;
  int code;
};

// The whole table; `count` receives its row count (81).
const EvdevKey *QuvoEvdevKeys(std::size_t &count);
// The code of an exact (case-sensitive) name, 0 when the name is not in the table.
int EvdevKeyCode(std::string_view name);

}  // namespace quvo::host
