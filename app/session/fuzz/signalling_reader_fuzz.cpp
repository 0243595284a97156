// Fuzz target: the session engine's reader of signalling messages, on a live host and a live
// viewer: the size and nesting bounds, decoding, and the serial handling of every type.

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/session/fuzz/live_sessions.hpp"

namespace {

// Made once and kept until the process ends: torn down after main returns, the fixture
// would outlive the engine's own statics.
quvo::app::fuzzing::LiveSessions *sessions = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  sessions = new quvo::app::fuzzing::LiveSessions();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  sessions->feed(quvo::app::fuzzing::LiveSessions::onSignalling,
                 std::string(reinterpret_cast<const char *>(data), size));
  return 0;
}
