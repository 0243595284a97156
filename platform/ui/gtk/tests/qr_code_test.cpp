/*
 * Paints a code into a PNG and lets zbarimg read it, which checks encoding, layout and quiet zone
 * together, then checks that oversized data is refused.
 */
#include "platform/ui/gtk/qr_code.hpp"

#include <cairomm/surface.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace quvo::ui {
namespace {

// Returns what the command prints, or an empty string when it cannot be started. The exit status
// is ignored, so a failure shows only as unexpected output.
std::string run(const std::string &command) {
  std::string out;
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return out;
  }
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) {
    out += buffer;
  }
  pclose(pipe);
  return out;
}

TEST(QrCode, PaintedCodeScansBackToItsData) {
  if (!std::filesystem::exists("/usr/bin/zbarimg")) {
    GTEST_SKIP() << "zbarimg is not installed";
  }
  const std::string data = "https://quvo.example/?help=123456789";
  QrCode code(data);
  // 21 modules is the width of the smallest QR code, version 1.
  EXPECT_GE(code.width(), 21);
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_RGB24, 240, 240);
  auto cr = Cairo::Context::create(surface);
  code.paint(cr, 0, 0, 240);
  const std::string dir = std::string(QUVO_BINARY_DIR) + "/snapshots/platform-ui";
  std::filesystem::create_directories(dir);
  const std::string png = dir + "/qr.png";
  surface->write_to_png(png);
  // With --raw, zbarimg prints the bare data followed by a newline.
  EXPECT_EQ(run("/usr/bin/zbarimg --quiet --raw '" + png + "'"), data + "\n");
}

TEST(QrCode, DataTooLongForAnyVersionIsRefused) {
  // Even the largest version holds only 2331 bytes at level M.
  EXPECT_THROW(QrCode(std::string(8000, 'x')), std::runtime_error);
}

}  // namespace
}  // namespace quvo::ui
