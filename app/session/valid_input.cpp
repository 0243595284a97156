/*
 * Decides which input messages are well formed and rebuilds the good ones from scratch.
 * `checkedInput` picks a checker by the "action" text; that checker validates the fields it knows
 * and copies them into a new object from `base`, so unknown fields drop out by not being copied. A
 * missing or wrong field yields no result, never an exception or a repaired value. `inputValue`
 * then converts the rebuilt message for the host channel and does no checking of its own, so it
 * belongs after `checkedInput`.
 */
#include "app/session/valid_input.hpp"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "platform/text/utf16.hpp"

namespace quvo::app {

using nlohmann::json;

namespace {

// Matched whole and case-sensitively. The array size must equal the number of names: with fewer
// names the spare slots would be empty strings, and `validKeyName` would accept an empty name.
constexpr std::array<std::string_view, 33> kNamedKeys = {
    "Enter",       "Escape",     "Backspace",  "Tab",          "Space",        "ArrowUp",
    "ArrowDown",   "ArrowLeft",  "ArrowRight", "Delete",       "Home",         "End",
    "PageUp",      "PageDown",   "ControlLeft", "ControlRight", "ShiftLeft",   "ShiftRight",
    "AltLeft",     "AltRight",   "MetaLeft",   "MetaRight",    "Minus",        "Equal",
    "BracketLeft", "BracketRight", "Backslash", "Semicolon",   "Quote",        "Comma",
    "Period",      "Slash",      "Backquote"};

// Null means the key is absent; a key present with JSON null gives a real pointer, and callers
// treat the two differently. The pointer reaches into `message` and is good only while that is
// alive and unchanged.
const json *field(const json &message, const char *key) {
  auto it = message.find(key);
  return it == message.end() ? nullptr : &*it;
}

// A finite JSON number (integer or fractional); booleans and strings are not numbers.
std::optional<double> finiteNumber(const json *value) {
  if (value == nullptr || !value->is_number()) {
    return std::nullopt;
  }
  const double number = value->get<double>();
  if (!std::isfinite(number)) {
    return std::nullopt;
  }
  return number;
}

// Both ends count, so 0 and 1 pass. An absent field arrives as a null pointer and fails here, so
// callers need no check of their own.
bool unitFraction(const json *value) {
  const auto number = finiteNumber(value);
  return number && *number >= 0 && *number <= 1;
}

bool scrollStep(const json *value) {
  const auto number = finiteNumber(value);
  return number && std::fabs(*number) <= kMaxScrollDelta;
}

json base(const char *action) {
  json out = json::object();
  out["type"] = "input";
  out["action"] = action;
  return out;
}

std::optional<json> checkedPointer(const json &message) {
  const json *x = field(message, "x");
  const json *y = field(message, "y");
  if (!unitFraction(x) || !unitFraction(y)) {
    return std::nullopt;
  }
  const json *phase = field(message, "phase");
  if (phase == nullptr || !phase->is_string()) {
    return std::nullopt;
  }
  const auto &phaseText = phase->get_ref<const std::string &>();
  if (phaseText != "move" && phaseText != "down" && phaseText != "up") {
    return std::nullopt;
  }
  // Absent or null means button 0, and the result always carries a button. A fractional form such
  // as 1.0 is refused because it is not a JSON integer.
  std::int64_t button = 0;
  if (const json *given = field(message, "button"); given != nullptr && !given->is_null()) {
    if (!given->is_number_integer()) {
      return std::nullopt;
    }
    // An unsigned number too large for 64 signed bits turns negative here, so the lower bound
    // refuses it.
    button = given->get<std::int64_t>();
    if (button < 0 || button > 2) {
      return std::nullopt;
    }
  }
  json out = base("pointer");
  out["x"] = *x;
  out["y"] = *y;
  out["phase"] = phaseText;
  out["button"] = button;
  return out;
}

// `delta` is required, the rest optional. An optional field that is present but wrong, null
// included, refuses the whole message instead of being dropped.
std::optional<json> checkedScroll(const json &message) {
  const json *delta = field(message, "delta");
  if (!scrollStep(delta)) {
    return std::nullopt;
  }
  json out = base("scroll");
  out["delta"] = *delta;
  if (const json *deltaX = field(message, "deltaX")) {
    if (!scrollStep(deltaX)) {
      return std::nullopt;
    }
    out["deltaX"] = *deltaX;
  }
  if (const json *smooth = field(message, "smooth")) {
    if (!smooth->is_boolean()) {
      return std::nullopt;
    }
    out["smooth"] = *smooth;
  }
  const json *x = field(message, "x");
  const json *y = field(message, "y");
  if (x != nullptr || y != nullptr) {
    // A target is both coordinates or none; a key present with null is not a coordinate.
    if (!unitFraction(x) || !unitFraction(y)) {
      return std::nullopt;
    }
    out["x"] = *x;
    out["y"] = *y;
  }
  return out;
}

std::optional<json> checkedKey(const json &message) {
  const json *key = field(message, "key");
  const json *down = field(message, "down");
  // The type is tested before `get_ref`, which throws when the value is not a string.
  if (key == nullptr || !key->is_string() || !validKeyName(key->get_ref<const std::string &>())) {
    return std::nullopt;
  }
  if (down == nullptr || !down->is_boolean()) {
    return std::nullopt;
  }
  json out = base("key");
  out["key"] = *key;
  out["down"] = *down;
  return out;
}

std::optional<json> checkedChord(const json &message) {
  const json *keys = field(message, "keys");
  if (keys == nullptr || !_validKeyChord(*keys)) {
    return std::nullopt;
  }
  json out = base("chord");
  out["keys"] = *keys;
  return out;
}

std::optional<json> checkedText(const json &message) {
  const json *text = field(message, "text");
  if (text == nullptr || !text->is_string() ||
      !validRemoteText(text->get_ref<const std::string &>())) {
    return std::nullopt;
  }
  json out = base("text");
  out["text"] = *text;
  return out;
}

// What `checkedInput` builds: strings, booleans, numbers and lists of key names.
quvo::engine::Value toValue(const json &value) {
  switch (value.type()) {
    case json::value_t::boolean:
      return quvo::engine::Value(value.get<bool>());
    case json::value_t::number_integer:
      return quvo::engine::Value(value.get<std::int64_t>());
    case json::value_t::number_unsigned:
      // The JSON parser stores non-negative integers as unsigned, so this is the usual path for
      // them. Numbers in a checked message are at most 1200, so the cast loses nothing.
      return quvo::engine::Value(static_cast<std::int64_t>(value.get<std::uint64_t>()));
    case json::value_t::number_float:
      return quvo::engine::Value(value.get<double>());
    case json::value_t::string:
      return quvo::engine::Value(value.get<std::string>());
    case json::value_t::array: {
      quvo::engine::Value::List list;
      for (const auto &item : value) {
        list.push_back(toValue(item));
      }
      return quvo::engine::Value(std::move(list));
    }
    case json::value_t::object: {
      quvo::engine::Value::Map map;
      for (const auto &[key, item] : value.items()) {
        map.set(quvo::engine::Value(key), toValue(item));
      }
      return quvo::engine::Value(std::move(map));
    }
    default:
      return quvo::engine::Value();
  }
}

}  // namespace

// Each length test comes first and keeps the indexing in range. "Key1" is refused at once, while
// "Home", also four long, lacks the prefix and goes on to the list.
bool validKeyName(const std::string &name) {
  const auto size = name.size();
  if (size == 4 && name.compare(0, 3, "Key") == 0) {
    return name[3] >= 'A' && name[3] <= 'Z';
  }
  if (size == 6 && name.compare(0, 5, "Digit") == 0) {
    return name[5] >= '0' && name[5] <= '9';
  }
  if ((size == 2 || size == 3) && name[0] == 'F') {
    if (size == 2) {
      return name[1] >= '1' && name[1] <= '9';
    }
    // Three characters means F10 to F12: "F13" fails on its last digit and "F01" on its first.
    return name[1] == '1' && name[2] >= '0' && name[2] <= '2';
  }
  return std::find(kNamedKeys.begin(), kNamedKeys.end(), std::string_view(name)) !=
         kNamedKeys.end();
}

bool _validKeyChord(const json &keys) {
  if (!keys.is_array() || keys.empty() || keys.size() > kMaxChordKeys) {
    return false;
  }
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (!keys[i].is_string() || !validKeyName(keys[i].get_ref<const std::string &>())) {
      return false;
    }
    // Compares with the earlier keys, so a repeated key fails. The size limit above keeps this to
    // 15 comparisons for six keys.
    for (std::size_t j = 0; j < i; ++j) {
      if (keys[j] == keys[i]) {
        return false;
      }
    }
  }
  return true;
}

bool validRemoteText(const std::string &text) {
  // Strict UTF-8 has no encoded surrogates, so an unpaired half cannot pass.
  if (text.empty() || !quvo::text::isValidUtf8(text)) {
    return false;
  }
  // Counted in UTF-16 units, not bytes or characters: an emoji outside the basic plane takes two,
  // so 256 of them fill the 512.
  if (quvo::text::utf16Length(text) > kMaxRemoteTextUnits) {
    return false;
  }
  const char *p = text.data();
  const char *end = p + text.size();
  while (p < end) {
    // Needs the UTF-8 check above, as this call does not validate. Code points are compared, not
    // bytes: "À" is C3 80, and its second byte alone would look like a control. Tabs and line
    // breaks are refused too.
    const gunichar c = g_utf8_get_char(p);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      return false;
    }
    p = g_utf8_next_char(p);
  }
  return true;
}

std::optional<json> checkedInput(const json &message) {
  if (!message.is_object()) {
    return std::nullopt;
  }
  const json *action = field(message, "action");
  if (action == nullptr || !action->is_string()) {
    return std::nullopt;
  }
  const auto &name = action->get_ref<const std::string &>();
  if (name == "pointer") {
    return checkedPointer(message);
  }
  if (name == "scroll") {
    return checkedScroll(message);
  }
  if (name == "key") {
    return checkedKey(message);
  }
  if (name == "chord") {
    return checkedChord(message);
  }
  if (name == "text") {
    return checkedText(message);
  }
  return std::nullopt;
}

// Runs the full check and discards the result, so the two functions cannot disagree about what is
// valid.
bool validInput(const json &message) { return checkedInput(message).has_value(); }

quvo::engine::Value inputValue(const json &input) { return toValue(input); }

}  // namespace quvo::app
