#pragma once
// The desktop's text clipboard through GTK (the CLIPBOARD selection).

#include "platform/ui/text_clipboard.hpp"

namespace quvo::ui {

class GtkTextClipboard final : public TextClipboard {
 public:
  async::Task<void> setText(std::string text) override;
  async::Task<std::optional<std::string>> text() override;
};

}  // namespace quvo::ui
