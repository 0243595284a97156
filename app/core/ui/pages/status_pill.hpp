#pragma once
// A rounded pill: an 8 px dot and a short label in a tone's colours. The neutral tone's dot is
// an empty ring; high contrast adds a 1 px border in the foreground colour.

#include <optional>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/drawingarea.h>

#include "app/core/quvo_tone.hpp"

namespace quvo::app {

class StatusPill : public Gtk::Box {
 public:
  StatusPill(const std::string &label, bool positive = false,
             std::optional<QuvoTone> tone = std::nullopt);

  // The tone shown: the given one, else success when positive, else neutral.
  [[nodiscard]] QuvoTone tone() const { return tone_; }
  [[nodiscard]] static QuvoTone toneFor(bool positive, std::optional<QuvoTone> tone);

 private:
  QuvoTone tone_;
  Gtk::DrawingArea dot_;
};

}  // namespace quvo::app
