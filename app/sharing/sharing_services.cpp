/*
 * Fills the gaps in a set of sharing services with the real timers, random source and server
 * client, and sends deletes whose failure is only logged.
 */
#include "app/sharing/sharing_services.hpp"

#include <glib.h>

#include "app/core/api.hpp"
#include "platform/text/secure_random.hpp"

namespace quvo::app {

// Works on a copy, so the caller's own set keeps its gaps.
SharingServices SharingServices::resolved(Api &api) const {
  SharingServices out = *this;
  if (!out.timers) {
    out.timers = &quvo::async::systemTimers();
  }
  if (!out.random) {
    static quvo::text::SecureRandom secure;
    out.random = &secure;
  }
  if (!out.request) {
    // The lambda keeps a plain pointer, so the Api must outlive the result and its copies.
    Api *client = &api;
    out.request = [client](std::optional<std::string> workspace, std::string method,
                           std::string path, std::optional<nlohmann::json> body) {
      return client->requestInWorkspace(std::move(workspace), std::move(method), std::move(path),
                                        std::move(body));
    };
  }
  return out;
}

quvo::async::Task<void> deleteQuietly(SharingServices::Request request,
                                      std::optional<std::string> workspace, std::string path) {
  try {
    (void)co_await request(std::move(workspace), "DELETE", std::move(path), std::nullopt);
  } catch (const std::exception &e) {
    g_debug("withdrawal not confirmed: %s", e.what());
  }
}

}  // namespace quvo::app
