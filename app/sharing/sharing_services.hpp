#pragma once
// What asks to share and anytime access reach outside themselves: the session engine, the
// clock and timers, the secure random source and the server. Tests swap each for a fake.

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/core/shell_session.hpp"
#include "platform/async/task.hpp"
#include "platform/async/timers.hpp"

namespace quvo::text {
class Random;
}

namespace quvo::app {

class Api;

struct SharingServices {
  // One REST call with an explicit workspace header value (nothing: no header).
  using Request = std::function<quvo::async::Task<nlohmann::json>(
      std::optional<std::string> workspace, std::string method, std::string path,
      std::optional<nlohmann::json> body)>;

  SessionFactory makeSession;
  quvo::async::Timers *timers = nullptr;  // default: the main loop's
  quvo::text::Random *random = nullptr;   // default: the secure source
  Request request;                        // default: the `Api`'s own

  // The same services with every empty one given its default for `api`.
  [[nodiscard]] SharingServices resolved(Api &api) const;
};

// Sends a DELETE whose outcome changes nothing for the caller (a withdrawn ask, a revoked
// request); a failure goes to the debug log only.
[[nodiscard]] quvo::async::Task<void> deleteQuietly(SharingServices::Request request,
                                                    std::optional<std::string> workspace,
                                                    std::string path);

}  // namespace quvo::app
