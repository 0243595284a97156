#pragma once
// A QR code's module grid (libqrencode, error correction level M, 8-bit data), and how to
// paint it into a square with cairo.

#include <string>
#include <vector>

#include <cairomm/context.h>

namespace quvo::ui {

class QrCode {
 public:
  // Throws std::runtime_error when the data does not fit in a QR code.
  explicit QrCode(const std::string &data);

  [[nodiscard]] int width() const { return width_; }
  [[nodiscard]] bool dark(int x, int y) const {
    return modules_[static_cast<std::size_t>(y * width_ + x)];
  }

  // Paints the code into the square (x, y, size): white behind it, dark modules black, a
  // four-module quiet zone inside the square so scanners find the edges.
  void paint(const Cairo::RefPtr<Cairo::Context> &cr, double x, double y, double size) const;

 private:
  int width_ = 0;
  std::vector<bool> modules_;
};

}  // namespace quvo::ui
