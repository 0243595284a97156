#pragma once
// The desktop's text clipboard through GTK (the CLIPBOARD selection).

#include "platform/ui/text_clipboard.hpp"

typedef struct _GdkDisplay GdkDisplay;

namespace quvo::ui {

class GtkTextClipboard final : public TextClipboard {
 public:
  // The CLIPBOARD of `display`, or of the default display when none is given.
  explicit GtkTextClipboard(GdkDisplay *display = nullptr) : display_(display) {}

  async::Task<void> setText(std::string text) override;
  async::Task<std::optional<std::string>> text() override;

 private:
  GdkDisplay *display_;
};

}  // namespace quvo::ui
