/*
 * Maps key names to Linux input event codes through one constant table, which serves both the
 * single lookup and callers that walk the whole list. Nothing changes at run time, so no call
 * order or locking is needed.
 */
#include "host/evdev_keys.hpp"

#include <iterator>

namespace quvo::host {

namespace {

// Codes follow the kernel's numbering, which is not contiguous: F10 is 68 but F11 is 87.
constexpr EvdevKey kKeys[] = {
    // letters
    {"KeyQ", 16}, {"KeyW", 17}, {"KeyE", 18}, {"KeyR", 19}, {"KeyT", 20}, {"KeyY", 21},
    {"KeyU", 22}, {"KeyI", 23}, {"KeyO", 24}, {"KeyP", 25}, {"KeyA", 30}, {"KeyS", 31},
    {"KeyD", 32}, {"KeyF", 33}, {"KeyG", 34}, {"KeyH", 35}, {"KeyJ", 36}, {"KeyK", 37},
    {"KeyL", 38}, {"KeyZ", 44}, {"KeyX", 45}, {"KeyC", 46}, {"KeyV", 47}, {"KeyB", 48},
    {"KeyN", 49}, {"KeyM", 50},
    // digits
    {"Digit1", 2}, {"Digit2", 3}, {"Digit3", 4}, {"Digit4", 5}, {"Digit5", 6}, {"Digit6", 7},
    {"Digit7", 8}, {"Digit8", 9}, {"Digit9", 10}, {"Digit0", 11},
    // editing and navigation
    {"Enter", 28}, {"Escape", 1}, {"Backspace", 14}, {"Tab", 15}, {"Space", 57},
    {"ArrowUp", 103}, {"ArrowDown", 108}, {"ArrowLeft", 105}, {"ArrowRight", 106},
    {"Delete", 111}, {"Home", 102}, {"End", 107}, {"PageUp", 104}, {"PageDown", 109},
    // modifiers
    {"ControlLeft", 29}, {"ControlRight", 97}, {"ShiftLeft", 42}, {"ShiftRight", 54},
    {"AltLeft", 56}, {"AltRight", 100}, {"MetaLeft", 125}, {"MetaRight", 126},
    // punctuation
    {"Minus", 12}, {"Equal", 13}, {"BracketLeft", 26}, {"BracketRight", 27}, {"Backslash", 43},
    {"Semicolon", 39}, {"Quote", 40}, {"Comma", 51}, {"Period", 52}, {"Slash", 53},
    {"Backquote", 41},
    // function keys
    {"F1", 59}, {"F2", 60}, {"F3", 61}, {"F4", 62}, {"F5", 63}, {"F6", 64}, {"F7", 65},
    {"F8", 66}, {"F9", 67}, {"F10", 68}, {"F11", 87}, {"F12", 88},
};

}  // namespace

// The pointer refers to static storage, so it stays valid and must not be freed; the count is its
// only bound, as no end marker exists.
const EvdevKey *QuvoEvdevKeys(std::size_t &count) {
  count = std::size(kKeys);
  return kKeys;
}

// Matching is exact and case-sensitive. No entry uses 0, so 0 unambiguously means an unknown name.
int EvdevKeyCode(std::string_view name) {
  for (const auto &key : kKeys) {
    if (name == key.name) {
      return key.code;
    }
  }
  return 0;
}

}  // namespace quvo::host
