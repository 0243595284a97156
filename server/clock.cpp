/*
 * Adds the adjustable offset to GLib's microsecond clock, cut to milliseconds.
 */
#include "server/clock.hpp"

#include <glib.h>

namespace quvo::server {

std::int64_t Clock::nowMs() const { return g_get_real_time() / 1000 + _offsetMs; }

}  // namespace quvo::server
