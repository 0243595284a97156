#pragma once
// A rounded box in a tone's colours with the tone's icon, a message and an optional action
// under it. Screen readers announce it when it appears.

#include <optional>
#include <string>

#include <gtkmm/box.h>

#include "app/core/quvo_tone.hpp"

namespace quvo::app {

class InlineNotice : public Gtk::Box {
 public:
  InlineNotice(const std::string &message, bool error = false,
               std::optional<QuvoTone> tone = std::nullopt, Gtk::Widget *action = nullptr);

  // The given tone, else danger for an error, else info.
  [[nodiscard]] static QuvoTone toneFor(bool error, std::optional<QuvoTone> tone);
  // The icon of a tone (each tone keeps a distinct mark).
  [[nodiscard]] static const char *iconFor(QuvoTone tone);
};

}  // namespace quvo::app
