#pragma once
// What a theme may carry beyond its colour scheme and text styles. A theme holds at most one
// extension; screens find theirs by its type.

namespace quvo::app {

class ThemeExtension {
 public:
  ThemeExtension() = default;
  ThemeExtension(const ThemeExtension &) = default;
  ThemeExtension &operator=(const ThemeExtension &) = default;
  virtual ~ThemeExtension() = default;
};

}  // namespace quvo::app
