/*
 * Awaits a session's end and turns any standard exception into a debug log line.
 */
#include "app/core/shell_session.hpp"

#include <glib.h>

namespace quvo::app {

quvo::async::Task<void> endQuietly(ShellSessionPtr session) {
  try {
    co_await session->end();
  } catch (const std::exception &e) {
    g_debug("a session set aside did not end cleanly: %s", e.what());
  }
}

}  // namespace quvo::app
