/*
 * Runs connect, preview and restart as coroutines of one shape: a POST creates a request, its
 * `requestId` names the path to poll, and the status text in each GET answer decides whether to
 * wait, finish or throw. Deadlines and sleeps both use `services.timers`. Connect retries
 * transient failures and withdraws its request without waiting, preview gives up on the first
 * failure and awaits its withdrawal, and restart does not withdraw. `DeviceAccess` stands apart:
 * it keeps the rows of the last successful load and answers lookups from them without a request.
 */
#include "app/sharing/unattended.hpp"

#include <array>
#include <cstdio>
#include <exception>
#include <utility>

#include "app/core/json_fields.hpp"
#include "app/core/api.hpp"
#include "app/core/api_exception.hpp"
#include "app/core/l10n.hpp"
#include "app/core/workspace.hpp"
#include "app/sharing/sharing_messages.hpp"
#include "platform/async/ops.hpp"
#include "platform/text/random.hpp"

namespace quvo::app {

using nlohmann::json;
using quvo::async::Millis;
using quvo::async::Task;

namespace {

using wire::textOf;
using wire::isTrue;

constexpr const char *kUnexpectedAnswer = "The server returned an unexpected response.";

// The failures worth another try: no answer, or a gateway or service that was not ready.
bool transient(const std::exception_ptr &failure) {
  // An `exception_ptr` can only be examined by throwing it again, so it must not be null here.
  // Anything other than an `ApiException` is final, which is how a refusal built by `failure()`
  // ends connect's loop. A status such as 403 or 500 is final too.
  try {
    std::rethrow_exception(failure);
  } catch (const ApiException &error) {
    const int s = error.status();
    return s == 0 || s == 408 || s == 502 || s == 503 || s == 504;
  } catch (...) {
    return false;
  }
}

bool isApiFailure(const std::exception_ptr &failure) {
  try {
    // True for any status, unlike `transient`. Connect uses it to decide whether the next poll
    // asks for a new set-up.
    std::rethrow_exception(failure);
  } catch (const ApiException &) {
    return true;
  } catch (...) {
    return false;
  }
}

// Built outside the coroutines (GCC 12 cannot take braced string lists inside one).
json requestBody(const char *kind, const std::string &attemptId = {}) {
  json body = json::object();
  body["kind"] = kind;
  // Preview and restart pass no id, and their body then has no `attemptId` key at all.
  if (!attemptId.empty()) {
    body["attemptId"] = attemptId;
  }
  return body;
}

// Deliberately not an `ApiException`: `transient` answers false for it, so connect passes it to
// the caller and does not retry.
std::runtime_error failure(const Message &message) {
  return std::runtime_error(std::string(message.en));
}

}  // namespace

// ---- DeviceAccess ----

DeviceAccess::DeviceAccess(Workspace &workspace, SharingServices services)
    : workspace_(workspace), services_(services.resolved(workspace.api())) {}

// A load may finish after `dispose()` while the object still exists; the flag keeps it from
// notifying then.
void DeviceAccess::changed() {
  if (!disposed_) {
    notifyListeners();
  }
}

Task<void> DeviceAccess::load() {
  // The object may be destroyed while the request is under way. This weak pointer lives in the
  // coroutine's frame and expires with `life_`, so it can be checked after the wait without
  // touching a member.
  std::weak_ptr<int> life = life_;
  loading_ = true;
  error_.reset();
  changed();
  // A copy in the coroutine's frame, so that the request function outlives the object if it is
  // destroyed during the wait.
  SharingServices services = services_;
  const bool arabic = workspace_.arabic();
  std::exception_ptr failed;
  json reply;
  try {
    reply = co_await services.request(workspace_.api().workspaceId(), "GET", "/api/unattended",
                                      std::nullopt);
  } catch (...) {
    failed = std::current_exception();
  }
  // Must come before any use of a member after the `co_await`.
  if (life.expired()) {
    co_return;
  }
  if (!failed) {
    try {
      // Both lists are read into locals first. If either call throws, neither member changes, so
      // hosts and grants always come from the same reply.
      auto hosts = Api::rows(reply, "hosts");
      auto grants = Api::rows(reply, "grants");
      hosts_ = std::move(hosts);
      grants_ = std::move(grants);
      loaded_ = true;
    } catch (...) {
      failed = std::current_exception();
    }
  }
  if (failed) {
    // The rows and `loaded_` stay as they were, so after a failed reload the old data and the
    // error are both present.
    error_ = errorText(failed, arabic);
  }
  loading_ = false;
  changed();
}

std::optional<json> DeviceAccess::myGrant(const std::string &deviceId) const {
  const json &user = workspace_.user();
  if (!user.is_object() || !user.contains("id")) {
    return std::nullopt;
  }
  // Compared as JSON values, so the type counts: a user id of 7 does not match a grant for "7".
  const json &userId = user["id"];
  // Expiries are points in calendar time, so they need the wall clock and not the `now()` used for
  // deadlines.
  const std::int64_t now = services_.timers->wallMs();
  for (const json &grant : grants_) {
    if (textOf(grant, "device") != deviceId || !grant.contains("user_id") ||
        grant["user_id"] != userId) {
      continue;
    }
    const auto expires = grant.find("expires");
    // Only a whole number is an expiry; "123" or 1.5 are not.
    if (expires == grant.end() || !expires->is_number_integer()) {
      continue;
    }
    // A grant whose expiry equals the current time is already over. An expired row does not end
    // the search, since a later row for the same device may still be valid.
    if (now < expires->get<std::int64_t>()) {
      return grant;
    }
  }
  return std::nullopt;
}

std::optional<json> DeviceAccess::host(const std::string &deviceId) const {
  for (const json &row : hosts_) {
    if (textOf(row, "device") == deviceId) {
      // Returns a copy, which stays valid when a later load replaces the rows. If a device is
      // listed twice, the first row wins.
      return row;
    }
  }
  return std::nullopt;
}

void DeviceAccess::dispose() {
  disposed_ = true;
  quvo::ui::ChangeNotifier::dispose();
}

// ---- connect ----

std::string connectAttemptId(quvo::text::Random &random) {
  std::array<std::uint8_t, 16> bytes{};
  random.fill(bytes);
  // Keeps the low four bits and sets the version: 0xAB becomes 0x4B. The next line sets the
  // variant in the top two bits: 0xFF becomes 0xBF.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  std::string out;
  out.reserve(36);
  char hex[3];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits, which makes 32
    // digits and 4 dashes, the 36 characters reserved above.
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      out += '-';
    }
    std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
    out += hex;
  }
  return out;
}

Task<ShellSessionPtr> connectUnattended(Api &api, std::string deviceId,
                                        std::function<bool()> cancelled,
                                        std::function<void()> onRecovering,
                                        SharingServices services) {
  services = services.resolved(api);
  quvo::async::Timers &timers = *services.timers;
  // Made once, outside the loop, so that every repeated POST carries the same id.
  const std::string attemptId = connectAttemptId(*services.random);
  const std::string base = api.base();
  const std::optional<std::string> workspace = api.workspaceId();
  const Millis deadline = timers.now() + kConnectWait;
  std::optional<std::string> requestId;
  bool created = false;
  bool retrySetup = false;
  bool recovering = false;
  int failures = 0;

  // Compares against the server and workspace noted at the start. It is asked again after each
  // wait, because either may have changed in the meantime.
  auto stopped = [&] {
    return (cancelled && cancelled()) || api.base() != base || api.workspaceId() != workspace;
  };
  // Calls the callback once at most. The flag also selects the text shown when the deadline
  // passes.
  auto recoveringConnection = [&] {
    if (!recovering) {
      recovering = true;
      if (onRecovering) {
        onRecovering();
      }
    }
  };
  // Sent without waiting; after a change of server there is nobody to tell.
  auto withdraw = [&] {
    // Nothing is sent if connect stopped before its first POST. The server's own id is preferred;
    // the attempt id stands in while no POST has been answered.
    if (!created || api.base() != base) {
      return;
    }
    const std::string id = requestId.value_or(attemptId);
    quvo::async::spawn(deleteQuietly(services.request, workspace,
                                     "/api/unattended/requests/" + pathSegment(id)));
  };

  for (;;) {
    if (stopped()) {
      withdraw();
      co_return nullptr;
    }
    // Comes after the stop check, so a cancel that coincides with the deadline ends quietly and
    // does not throw.
    if (timers.now() >= deadline) {
      withdraw();
      throw failure(recovering ? msg::kUnattendedNotRestored : msg::kUnattendedNoAnswer);
    }
    // The outcome of a turn is noted in these variables and handled after the `try`, because C++
    // does not allow `co_await` inside a catch handler and the back-off has to sleep.
    std::exception_ptr problem;
    bool keepPolling = false;
    ShellSessionPtr answered;
    bool stoppedAfterAttach = false;
    try {
      // Skipped once the id is known, so a failed poll resumes the same request and does not
      // create another.
      if (!requestId) {
        // Set before sending: a POST that fails on the way back may still have created the
        // request, and it must then be withdrawn.
        created = true;
        const json reply = co_await services.request(
            workspace, "POST", "/api/unattended/" + pathSegment(deviceId) + "/requests",
            requestBody("connect", attemptId));
        requestId = textOf(reply, "requestId");
        if (!requestId) {
          // Status 502 counts as transient, so a reply without an id leads to another POST with
          // the same attempt id.
          throw ApiException(kUnexpectedAnswer, 502);
        }
      }
      if (!stopped()) {
        std::string path = "/api/unattended/requests/" + pathSegment(*requestId);
        if (retrySetup) {
          path += "?retrySetup=true";
        }
        const json state = co_await services.request(workspace, "GET", path, std::nullopt);
        if (!stopped()) {
          const std::string status = textOf(state, "status").value_or("");
          if (status == "pending") {
            keepPolling = true;
          } else if (status == "joining") {
            recoveringConnection();
            keepPolling = true;
          } else if (status == "accepted") {
            ShellSessionPtr session = services.makeSession(api, false);
            std::exception_ptr attachFailure;
            try {
              co_await session->attachUnattended(state, true);
            } catch (...) {
              attachFailure = std::current_exception();
            }
            if (attachFailure) {
              if (isApiFailure(attachFailure)) {
                // Stays set for the rest of this connect, so each later poll carries
                // `retrySetup=true`.
                retrySetup = true;
              }
              // The session is ended and disposed before the error goes to the outer handler,
              // since the next try makes a new one.
              co_await endQuietly(session);
              session->dispose();
              std::rethrow_exception(attachFailure);
            }
            // A cancel during the attach must not hand over a session nobody wants, so it is
            // closed here and the request withdrawn below.
            if (stopped()) {
              co_await endQuietly(session);
              session->dispose();
              stoppedAfterAttach = true;
            } else {
              answered = std::move(session);
            }
          } else if (status == "connected") {
            throw failure(msg::kUnattendedActive);
          } else if (status == "refused") {
            throw failure(msg::kUnattendedRefused);
          } else {
            // Takes every other status, including a missing one, which was read as an empty string
            // above.
            throw failure(recovering ? msg::kUnattendedNotRestored : msg::kUnattendedExpired);
          }
        }
      }
    } catch (...) {
      problem = std::current_exception();
    }
    if (answered) {
      co_return answered;
    }
    if (stoppedAfterAttach) {
      withdraw();
      co_return nullptr;
    }
    if (problem) {
      if (!transient(problem)) {
        withdraw();
        std::rethrow_exception(problem);
      }
      // Checked before the back-off, so a cancel during the failed call does not wait up to 8
      // seconds more.
      if (stopped()) {
        withdraw();
        co_return nullptr;
      }
      recoveringConnection();
      // The cap of 4 limits the shift to 3, so the waits are 1000, 2000, 4000 and then 8000 ms
      // each time.
      failures = std::min(failures + 1, 4);
      co_await quvo::async::sleep(timers, Millis(1000LL << (failures - 1)));
      continue;
    }
    if (keepPolling) {
      // Any pending or joining answer starts the back-off afresh: the next failure waits 1000 ms
      // again.
      failures = 0;
      co_await quvo::async::sleep(timers, Millis(1000));
      continue;
    }
    // Stopped between steps: the next turn withdraws.
  }
}

// ---- preview ----

Task<std::optional<DevicePreview>> requestDevicePreview(Api &api, std::string deviceId,
                                                        std::function<bool()> cancelled,
                                                        std::optional<std::string> workspaceId,
                                                        SharingServices services) {
  services = services.resolved(api);
  quvo::async::Timers &timers = *services.timers;
  // Sent outside the `try` below: if it fails there is no id yet, and so nothing to revoke.
  const json reply = co_await services.request(
      workspaceId, "POST", "/api/unattended/" + pathSegment(deviceId) + "/requests",
      requestBody("preview"));
  const std::optional<std::string> requestId = textOf(reply, "requestId");
  if (!requestId) {
    throw ApiException(kUnexpectedAnswer, 502);
  }
  const std::string path = "/api/unattended/requests/" + pathSegment(*requestId);
  SharingServices::Request request = services.request;
  // Captures copies only, because it goes to the caller inside `DevicePreview` and runs after this
  // coroutine and its locals are gone.
  std::function<Task<void>()> revoke = [request, workspaceId, path]() {
    return deleteQuietly(request, workspaceId, path);
  };
  auto isCancelled = [&] { return cancelled && cancelled(); };
  const Millis deadline = timers.now() + kPreviewWait;

  std::exception_ptr problem;
  try {
    for (;;) {
      if (isCancelled()) {
        break;
      }
      if (timers.now() >= deadline) {
        throw failure(msg::kPreviewNoAnswer);
      }
      // The sleep comes first, so the first poll is a second after the POST. Each wait is followed
      // by a new cancel check.
      co_await quvo::async::sleep(timers, Millis(1000));
      if (isCancelled()) {
        break;
      }
      const json state = co_await services.request(workspaceId, "GET", path, std::nullopt);
      if (isCancelled()) {
        break;
      }
      const std::string status = textOf(state, "status").value_or("");
      if (status == "pending") {
        continue;
      }
      // An accepted answer must also confirm the preview flag; otherwise no session is made.
      if (status != "accepted" || !isTrue(state, "preview")) {
        throw failure(msg::kPreviewFailed);
      }
      ShellSessionPtr session = services.makeSession(api, false);
      std::exception_ptr attachFailure;
      try {
        co_await session->attachUnattended(state, false);
      } catch (...) {
        attachFailure = std::current_exception();
      }
      if (attachFailure) {
        session->dispose();
        std::rethrow_exception(attachFailure);
      }
      if (isCancelled()) {
        co_await endQuietly(session);
        session->dispose();
        break;
      }
      // Returns past the `revoke()` below, so the request stays open until the caller revokes it.
      co_return DevicePreview{revoke, std::move(session)};
    }
  } catch (...) {
    problem = std::current_exception();
  }
  // Reached by every cancel and every error inside the `try`. The DELETE is awaited before the
  // caller gets the result or the error.
  co_await revoke();
  if (problem) {
    std::rethrow_exception(problem);
  }
  co_return std::nullopt;
}

// ---- restart ----

Task<void> requestUnattendedRestart(Api &api, std::string deviceId, SharingServices services) {
  services = services.resolved(api);
  quvo::async::Timers &timers = *services.timers;
  const std::optional<std::string> workspace = api.workspaceId();
  const json reply = co_await services.request(
      workspace, "POST", "/api/unattended/" + pathSegment(deviceId) + "/requests",
      requestBody("reboot"));
  const std::optional<std::string> requestId = textOf(reply, "requestId");
  if (!requestId) {
    throw ApiException(kUnexpectedAnswer, 502);
  }
  const std::string path = "/api/unattended/requests/" + pathSegment(*requestId);
  const Millis deadline = timers.now() + kRestartWait;
  // The deadline is checked before the sleep, so the last poll may come after it. With instant
  // answers and a start at 0, the polls run from 1000 to 65000 ms, 65 in all.
  while (timers.now() < deadline) {
    co_await quvo::async::sleep(timers, Millis(1000));
    const json state = co_await services.request(workspace, "GET", path, std::nullopt);
    const std::string status = textOf(state, "status").value_or("");
    if (status == "scheduled") {
      co_return;
    }
    // Both of these mean the host is still on its way to "scheduled"; any other status ends the
    // wait with an error.
    if (status != "pending" && status != "accepted") {
      throw failure(msg::kRestartNotScheduled);
    }
  }
  // The outcome is unknown here: the request was not withdrawn, so the host may still restart.
  throw failure(msg::kRestartNotConfirmed);
}

}  // namespace quvo::app
