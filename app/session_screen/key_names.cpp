/*
 * Finds the name of a physical key by its Linux input-event code in one constant table that both
 * functions read. The array size is fixed at 81, so taking out a row without lowering that number
 * would leave an empty row with code 0, and a lookup of 0 would then return an empty name. The
 * table lives as long as the program, so pointers and views into it stay valid.
 */
#include "app/session_screen/key_names.hpp"

#include <array>

namespace quvo::app {
namespace {

// Linux input-event codes of the keys by position on a standard keyboard.
constexpr std::array<KeyName, 81> kKeys{{
    {"KeyA", 30},         {"KeyB", 48},          {"KeyC", 46},        {"KeyD", 32},
    {"KeyE", 18},         {"KeyF", 33},          {"KeyG", 34},        {"KeyH", 35},
    {"KeyI", 23},         {"KeyJ", 36},          {"KeyK", 37},        {"KeyL", 38},
    {"KeyM", 50},         {"KeyN", 49},          {"KeyO", 24},        {"KeyP", 25},
    {"KeyQ", 16},         {"KeyR", 19},          {"KeyS", 31},        {"KeyT", 20},
    {"KeyU", 22},         {"KeyV", 47},          {"KeyW", 17},        {"KeyX", 45},
    {"KeyY", 21},         {"KeyZ", 44},
    {"Digit1", 2},        {"Digit2", 3},         {"Digit3", 4},       {"Digit4", 5},
    {"Digit5", 6},        {"Digit6", 7},         {"Digit7", 8},       {"Digit8", 9},
    {"Digit9", 10},       {"Digit0", 11},
    {"F1", 59},           {"F2", 60},            {"F3", 61},          {"F4", 62},
    {"F5", 63},           {"F6", 64},            {"F7", 65},          {"F8", 66},
    {"F9", 67},           {"F10", 68},           {"F11", 87},         {"F12", 88},
    {"Enter", 28},        {"Escape", 1},         {"Backspace", 14},   {"Tab", 15},
    {"Space", 57},        {"ArrowUp", 103},      {"ArrowDown", 108},  {"ArrowLeft", 105},
    {"ArrowRight", 106},  {"Delete", 111},       {"End", 107},        {"PageDown", 109},
    {"ControlLeft", 29},  {"ControlRight", 97},  {"ShiftLeft", 42},   {"ShiftRight", 54},
    {"AltLeft", 56},      {"AltRight", 100},     {"MetaLeft", 125},   {"MetaRight", 126},
    {"Home", 102},        {"PageUp", 104},       {"Minus", 12},       {"Equal", 13},
    {"BracketLeft", 26},  {"BracketRight", 27},  {"Backslash", 43},   {"Semicolon", 39},
    {"Quote", 40},        {"Comma", 51},         {"Period", 52},      {"Slash", 53},
    {"Backquote", 41},
}};

}  // namespace

// Hands out the table itself, not a copy: `count` is overwritten with 81, and the pointer is good
// for indexes 0 to 80.
const KeyName *keyNames(std::size_t &count) {
  count = kKeys.size();
  return kKeys.data();
}

// Scans the rows and stops at the first match. No code stands twice in the table, so the order of
// rows does not matter: 30 gives "KeyA", while 58 matches no row and gives none.
std::optional<std::string_view> keyCode(int evdevCode) {
  for (const auto &key : kKeys) {
    if (key.evdevCode == evdevCode) {
      return key.name;
    }
  }
  return std::nullopt;
}

}  // namespace quvo::app
