#pragma once
// The application's one client of the Quvo server's REST interface.
//
// JSON requests carry the bearer token and the current workspace and end in a JSON object or
// an `ApiException`; downloads end in an `ApiFile`. Plain http is accepted only to this
// computer, so the token never crosses the network unencrypted. When the server refuses a
// request until the user confirms their identity ("step_up_required"), every request refused
// that way waits for one shared confirmation (the installed step-up handler) and is then sent
// once more.
//
// `Workspace` owns the one `Api` and sets its base address, token and workspace as the user
// signs in, switches workspace or changes server; a request reads the workspace once when it
// starts and keeps it for its retry, and reads the token and base each time an attempt is
// built. State that requests in flight need lives in a shared block, so closing or dropping
// the client while they run is safe.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>  // complete: optional bodies default to nothing

#include "app/core/api_file.hpp"
#include "platform/async/task.hpp"
#include "platform/async/timers.hpp"

namespace quvo::app {

// The service's own server, used until the user chooses another.
inline constexpr std::string_view kDefaultServer = "https://quvo.ostrel.com";
// The server used until the user chooses another: $QUVO_DEFAULT_SERVER when it is set (the
// run command points the program at the stand-in server this way), else `kDefaultServer`.
// The address rule of every request applies to it as to any other.
[[nodiscard]] std::string defaultServerAddress();

// `id` percent-encoded as one path segment: every byte but letters, digits and "-._~" is
// escaped, so an id from the server or a peer can never add a path step, a query or a
// fragment.
[[nodiscard]] std::string pathSegment(std::string_view id);

class Api {
 public:
  using StepUpHandler = std::function<quvo::async::Task<bool>()>;

  explicit Api(std::string base = std::string(kDefaultServer),
               quvo::async::Timers &timers = quvo::async::systemTimers());
  ~Api();
  Api(const Api &) = delete;
  Api &operator=(const Api &) = delete;

  [[nodiscard]] const std::string &base() const;
  void setBase(std::string base);
  [[nodiscard]] const std::optional<std::string> &token() const;
  void setToken(std::optional<std::string> token);
  // The workspace header's value; nothing for the user's home workspace.
  [[nodiscard]] const std::optional<std::string> &workspaceId() const;
  void setWorkspaceId(std::optional<std::string> workspaceId);
  // Asks the user to confirm their identity; true when confirmed. Installed once at start.
  void setOnStepUp(StepUpHandler handler);

  // How long a JSON request may take, whole answer included (15 s), and how long a download
  // may wait for the answer to begin (120 s). Tests shorten them.
  void setRequestTimeLimit(quvo::async::Millis limit);
  void setDownloadTimeLimit(quvo::async::Millis limit);

  // `method` "GET", "POST", "PATCH", "PUT" or "DELETE"; `path` begins with "/" and may hold a
  // query the caller built; `body` a JSON object or nothing.
  [[nodiscard]] quvo::async::Task<nlohmann::json> request(
      std::string method, std::string path, std::optional<nlohmann::json> body = std::nullopt);
  // The same with an explicit workspace header value (nothing: no header).
  [[nodiscard]] quvo::async::Task<nlohmann::json> requestInWorkspace(
      std::optional<std::string> workspace, std::string method, std::string path,
      std::optional<nlohmann::json> body = std::nullopt);
  // "GET /api/me" as a member of `workspace`.
  [[nodiscard]] quvo::async::Task<nlohmann::json> workspaceProfile(
      std::optional<std::string> workspace);
  // The file at `path`; `name` when the answer names none.
  [[nodiscard]] quvo::async::Task<ApiFile> download(std::string path, std::string name);

  // The JSON objects in the list under `key`; empty when the key is absent or null. Any other
  // kind of value fails as an unexpected response.
  [[nodiscard]] static std::vector<nlohmann::json> rows(const nlohmann::json &response,
                                                        std::string_view key);

  // The server's WebSocket address: scheme "wss" for an https base, "ws" otherwise, path "/ws".
  [[nodiscard]] std::string socketUri() const;

  // Ends every exchange in flight and refuses new ones.
  void close();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace quvo::app
