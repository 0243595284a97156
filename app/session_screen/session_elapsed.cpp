/*
 * Turns the milliseconds since a stored start into clock text and appends it to a label; the
 * caller passes the present time, so no clock is read here.
 */
#include "app/session_screen/session_elapsed.hpp"

#include <cstdio>

namespace quvo::app {

std::string SessionElapsed::format(std::chrono::milliseconds elapsed) {
  // Integer division drops the part second: 3723999 ms gives 3723, shown as 1:02:03.
  const long long total = elapsed.count() < 0 ? 0 : elapsed.count() / 1000;
  const long long hours = total / 3600;
  const long long minutes = (total % 3600) / 60;
  const long long seconds = total % 60;
  char buffer[48];
  if (hours == 0) {
    std::snprintf(buffer, sizeof buffer, "%02lld:%02lld", minutes, seconds);
  } else {
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", hours, minutes, seconds);
  }
  return buffer;
}

std::string SessionElapsed::text(std::int64_t nowMs) const {
  if (!since_) {
    return label_;
  }
  return label_ + " · " + format(std::chrono::milliseconds(nowMs - *since_));
}

}  // namespace quvo::app
