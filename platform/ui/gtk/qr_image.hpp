#pragma once
// A square QR code image of a given size.

#include <optional>
#include <string>

#include <gtkmm/drawingarea.h>

#include "platform/ui/gtk/qr_code.hpp"

namespace quvo::ui {

class QrImage : public Gtk::DrawingArea {
 public:
  QrImage(const std::string &data, int size);

  void setData(const std::string &data);
  [[nodiscard]] bool valid() const { return code_.has_value(); }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context> &cr) override;

 private:
  std::optional<QrCode> code_;
  int size_;
};

}  // namespace quvo::ui
