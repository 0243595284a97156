// Fuzz target: the strict check of a clipboard image a peer sends (header, size, chunk walk
// and decoding), with what a passing image promises checked for every input.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/session/clipboard_image.hpp"
#include "app/session/session_platform.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::vector<std::uint8_t> bytes(data, data + size);
  if (!quvo::app::clipboardImageValid(bytes)) {
    return 0;
  }
  // A passing image has a valid header and ends with an empty "IEND" chunk.
  if (!quvo::app::SessionPlatform::isClipboardPng(bytes) || size < 12 ||
      std::memcmp(data + size - 8, "IEND", 4) != 0 ||
      std::memcmp(data + size - 12, "\0\0\0\0", 4) != 0) {
    std::abort();
  }
  return 0;
}
