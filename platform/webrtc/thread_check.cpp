/*
 * Reports calls made off the main loop's thread, and aborts on them when the strict flag is set.
 */
#include "platform/webrtc/thread_check.hpp"

#include <glib.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/async/ops.hpp"

namespace quvo::webrtc {

namespace {
std::atomic<bool> &strictFlag() {
  // Read from the environment once, on first use; a set variable other than "0" turns it on, even
  // an empty one.
  static std::atomic<bool> flag{[] {
    const char *env = std::getenv("QUVO_STRICT_THREADS");
    return env != nullptr && std::strcmp(env, "0") != 0;
  }()};
  return flag;
}
}  // namespace

void setStrictThreadChecks(bool strict) { strictFlag() = strict; }

void checkMainThread(const char *where) {
  if (quvo::async::onMainThread()) {
    return;
  }
  g_critical("%s called off the main thread", where);
  if (strictFlag()) {
    std::abort();
  }
}

}  // namespace quvo::webrtc
