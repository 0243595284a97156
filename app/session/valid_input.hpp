#pragma once
// The input message: the one definition of what a viewer may ask a host's desktop to do.
//
// {"type":"input","action": ...} travels on "quvo" from the viewer; the session screen, the
// engine's own senders and the agent's actions all write it, and the host checks every one
// it receives here before anything reaches the desktop. Fields a check does not know are
// ignored by the check, and never passed on.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/engine/value.hpp"

namespace quvo::app {

// Largest remote text, in UTF-16 code units.
inline constexpr std::size_t kMaxRemoteTextUnits = 512;
// Most keys in one chord.
inline constexpr std::size_t kMaxChordKeys = 6;
// Largest scroll step either way.
inline constexpr double kMaxScrollDelta = 1200;

// Whether `message` is a well-formed input message ("type" is not looked at).
[[nodiscard]] bool validInput(const nlohmann::json &message);

// The message reduced to the fields its action defines, with "type" "input", when it is
// valid; none otherwise. This is what a host hands on to its desktop: a field the check did
// not read never travels further.
[[nodiscard]] std::optional<nlohmann::json> checkedInput(const nlohmann::json &message);

// A checked input message as the value the host channel carries.
[[nodiscard]] quvo::engine::Value inputValue(const nlohmann::json &input);

// 1 to 512 UTF-16 units of well-formed text with no control character (below U+0020 or
// from U+007F to U+009F); a lone surrogate is not well-formed.
[[nodiscard]] bool validRemoteText(const std::string &text);

// A list of 1 to 6 different key names.
[[nodiscard]] bool _validKeyChord(const nlohmann::json &keys);

// One of the 81 key names: "KeyA".."KeyZ", "Digit0".."Digit9", "F1".."F12" and 33 named keys.
[[nodiscard]] bool validKeyName(const std::string &name);

}  // namespace quvo::app
