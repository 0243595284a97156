#pragma once
// The desktop's text clipboard as models see it. The GTK implementation is
// `quvo::ui::GtkTextClipboard`; tests pass a fake.

#include <optional>
#include <string>

#include "platform/async/task.hpp"

namespace quvo::ui {

class TextClipboard {
 public:
  TextClipboard() = default;
  TextClipboard(const TextClipboard &) = delete;
  TextClipboard &operator=(const TextClipboard &) = delete;
  virtual ~TextClipboard() = default;

  // Puts the text on the clipboard; fails when the desktop refuses it.
  virtual async::Task<void> setText(std::string text) = 0;
  // The clipboard's text, or nothing when it holds no text.
  virtual async::Task<std::optional<std::string>> text() = 0;
};

}  // namespace quvo::ui
