#include "platform/text/secure_random.hpp"

#include <glib.h>
#include <sys/random.h>

#include <cerrno>

namespace quvo::text {

void SecureRandom::fill(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  // Large requests may come back short, and a signal may interrupt the wait at boot.
  while (done < out.size()) {
    ssize_t got = ::getrandom(out.data() + done, out.size() - done, 0);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      g_error("The system's secure random source failed: %s", g_strerror(errno));
    }
    done += static_cast<std::size_t>(got);
  }
}

}  // namespace quvo::text
