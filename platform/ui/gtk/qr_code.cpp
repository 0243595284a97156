/*
 * Encodes bytes with libqrencode into a square grid of dark and light flags, then draws that grid
 * with cairo. The library's own result lives only during construction; painting works from the
 * copied grid.
 */
#include "platform/ui/gtk/qr_code.hpp"

#include <qrencode.h>

#include <memory>
#include <stdexcept>

namespace quvo::ui {

namespace {

struct QrFree {
  void operator()(QRcode *code) const { QRcode_free(code); }
};

// White modules on each side: a code 21 modules wide is laid out over 21 + 2 * 4 = 29.
constexpr int kQuietZone = 4;

}  // namespace

QrCode::QrCode(const std::string &data) {
  // Version 0 lets the library pick the smallest size that fits. The explicit length keeps zero
  // bytes inside the data.
  std::unique_ptr<QRcode, QrFree> code(
      QRcode_encodeData(static_cast<int>(data.size()),
                        reinterpret_cast<const unsigned char *>(data.data()), 0, QR_ECLEVEL_M));
  if (!code) {
    throw std::runtime_error("This text does not fit in a QR code.");
  }
  width_ = code->width;
  modules_.resize(static_cast<std::size_t>(width_) * static_cast<std::size_t>(width_));
  for (int i = 0; i < width_ * width_; ++i) {
    // Bit 0 of each byte marks a dark module.
    modules_[static_cast<std::size_t>(i)] = (code->data[i] & 1) != 0;
  }
}

void QrCode::paint(const Cairo::RefPtr<Cairo::Context> &cr, double x, double y,
                   double size) const {
  cr->save();
  cr->set_source_rgb(1, 1, 1);
  cr->rectangle(x, y, size, size);
  cr->fill();
  const int total = width_ + 2 * kQuietZone;
  // Usually fractional: a square of 240 over 29 modules gives about 8.28 each.
  const double module = size / total;
  cr->set_source_rgb(0, 0, 0);
  for (int row = 0; row < width_; ++row) {
    for (int col = 0; col < width_; ++col) {
      if (dark(col, row)) {
        // Slight overlap keeps anti-aliasing seams out of neighbouring modules.
        cr->rectangle(x + (col + kQuietZone) * module, y + (row + kQuietZone) * module,
                      module + 0.02, module + 0.02);
      }
    }
  }
  cr->fill();
  cr->restore();
}

}  // namespace quvo::ui
