// Fuzz target: the "quvo" data-channel intake of a live host and a live viewer, from size and
// nesting checks through decoding, the gates and every message handler.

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
  sessions->feed(quvo::app::fuzzing::LiveSessions::onChannel,
                 std::string(reinterpret_cast<const char *>(data), size));
  return 0;
}
