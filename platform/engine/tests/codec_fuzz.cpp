// libFuzzer entry: every input must decode to a value or an error, and whatever decodes
// must encode and decode back to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/engine/standard_codec.hpp"

using quvo::engine::StandardCodec;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  auto value = StandardCodec::decodeValue(bytes);
  if (value) {
    auto again = StandardCodec::decodeValue(StandardCodec::encodeValue(*value));
    if (!again || !(*again == *value)) {
      std::abort();
    }
  }
  (void)StandardCodec::decodeMethodCall(bytes).ok();
  (void)StandardCodec::decodeEnvelope(bytes).ok();
  return 0;
}
