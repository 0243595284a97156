#pragma once
// One call on a method channel: the method's name and its one argument value.

#include <string>

#include "platform/engine/value.hpp"

namespace quvo::engine {

struct MethodCall {
  std::string method;
  Value arguments;

  // Argument of a map-shaped call by key; a null value when the arguments are no map or
  // lack the key.
  const Value &argument(std::string_view key) const { return arguments[key]; }

  friend bool operator==(const MethodCall &, const MethodCall &) = default;
};

}  // namespace quvo::engine
