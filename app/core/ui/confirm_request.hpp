#pragma once
// What a confirmation dialog shows: a title, a body and two buttons. Cancel comes first and
// holds the keyboard focus when the dialog opens, so Enter never confirms by accident; the
// confirm button is filled, in the error colours when the action destroys something.

#include <array>
#include <string>

namespace quvo::app {

struct ConfirmRequest {
  enum class Role { Cancel, Confirm };
  enum class Style { Text, Filled, FilledDestructive };

  struct Button {
    Role role;
    std::string label;
    Style style;
    bool focused;
  };

  std::string title;
  std::string body;
  // The body is at most this wide and scrolls when long.
  static constexpr int kBodyMaxWidth = 440;
  std::array<Button, 2> buttons;
  // A click outside the dialog dismisses it, which counts as Cancel.
  bool dismissOnOutsideClick = true;

  [[nodiscard]] static ConfirmRequest make(std::string body, std::string confirmLabel,
                                           std::string title, bool destructive, bool arabic);
};

}  // namespace quvo::app
