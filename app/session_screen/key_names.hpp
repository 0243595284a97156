#pragma once
// The names of physical keys that the stage sends to the host, by key position and so
// independent of the keyboard layout. A key is identified by its Linux input-event code
// (on X11 the hardware key code less 8). Keys outside the 81 names have none and are never
// sent: keypad keys, Caps Lock, Insert, Print Screen, F13 and above, the menu key.

#include <cstddef>
#include <optional>
#include <string_view>

namespace quvo::app {

struct KeyName {
  std::string_view name;
  int evdevCode;
};

// The whole table, 81 rows.
const KeyName *keyNames(std::size_t &count);

// The name of the key with this input-event code, or none.
[[nodiscard]] std::optional<std::string_view> keyCode(int evdevCode);

}  // namespace quvo::app
