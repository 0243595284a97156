/*
 * Lets tests of sharing run without the real server and without real waiting. A test puts
 * ScriptedServer::request() into its SharingServices and scripts the answers; a call is stored
 * before it is answered, so refused calls count too. drive() spawns a task wrapped in capture()
 * and moves the fake clock until the shared Outcome is done, and failedWith() then tells which
 * kind of failure it holds. SignedInWorkspace stands apart from this: its constructor sets up a
 * local server, points a Workspace at it and signs in, on the system timers.
 */
#pragma once
// Test support: a strict scripted server for the sharing operations (every call is recorded;
// an answer the test did not script fails the test), a runner that drives a task on the fake
// clock, and a signed-in `Workspace` (device "dev-1") over a small local server.

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/core/api_exception.hpp"
#include "app/core/secure_vault.hpp"
#include "app/core/workspace.hpp"
#include "app/core/tests/local_server.hpp"
#include "app/core/tests/vault_map_channel.hpp"
#include "app/core/wake_on_lan_native.hpp"
#include "app/sharing/sharing_services.hpp"
#include "app/core/testing/fake_shell_session.hpp"
#include "platform/async/ops.hpp"
#include "platform/async/timers.hpp"
#include "platform/net/testing/in_memory_web_socket.hpp"
#include "platform/prefs/memory_preferences.hpp"
#include "platform/text/seeded_random.hpp"

namespace quvo::app::testing {

struct ServerCall {
  std::optional<std::string> workspace;
  std::string method;
  std::string path;
  std::optional<nlohmann::json> body;
};

class ScriptedServer {
 public:
  // Answers one call: a JSON object, or throws (an `ApiException` for a refusal).
  std::function<nlohmann::json(const ServerCall &)> answer;
  // In order of arrival, so a test can check the first request and the next by index.
  std::vector<ServerCall> calls;

  SharingServices::Request request() {
    // The lambda holds this, so the server must outlive the services that received it and must not
    // be moved.
    return [this](std::optional<std::string> workspace, std::string method, std::string path,
                  std::optional<nlohmann::json> body) {
      return handle(ServerCall{std::move(workspace), std::move(method), std::move(path),
                               std::move(body)});
    };
  }
  [[nodiscard]] int count(const std::string &method, const std::string &prefix) const {
    int n = 0;
    for (const auto &c : calls) {
      // With position 0, rfind can match only at the start, which makes this a prefix test:
      // "/api/share-asks/" counts "/api/share-asks/ask%2F1", and "/" counts any path that begins
      // with a slash.
      n += c.method == method && c.path.rfind(prefix, 0) == 0 ? 1 : 0;
    }
    return n;
  }

 private:
  quvo::async::Task<nlohmann::json> handle(ServerCall call) {
    calls.push_back(call);
    if (!answer) {
      // The test is marked as failed even if the code under test catches the exception. The throw
      // keeps that code from going on with an empty reply.
      ADD_FAILURE() << "unscripted " << call.method << " " << call.path;
      throw ApiException("unscripted", 500);
    }
    co_return answer(calls.back());
  }
};

// The outcome of a task driven on the fake clock.
template <typename T>
struct Outcome {
  // Set last, after value or failure, so whoever sees true finds one of them filled.
  bool done = false;
  std::optional<T> value;
  std::exception_ptr failure;
};

// The outcome is shared because drive() may give up at its limit while this coroutine is still
// suspended; a later resume then still has a place to write.
template <typename T>
quvo::async::Task<void> capture(quvo::async::Task<T> task, std::shared_ptr<Outcome<T>> out) {
  try {
    out->value = co_await std::move(task);
  } catch (...) {
    out->failure = std::current_exception();
  }
  out->done = true;
}

// A task without a value, as one that gives true once it has run.
inline quvo::async::Task<bool> finished(quvo::async::Task<void> task) {
  co_await std::move(task);
  co_return true;
}

// Starts the task and moves the fake clock in steps until it ends or `limit` passes.
template <typename T>
std::shared_ptr<Outcome<T>> drive(quvo::async::FakeTimers &timers, quvo::async::Task<T> task,
                                  quvo::async::Millis limit = std::chrono::minutes(5),
                                  quvo::async::Millis step = quvo::async::Millis(100)) {
  auto out = std::make_shared<Outcome<T>>();
  quvo::async::spawn(capture(std::move(task), out));
  // Each round moves the clock and then empties the main loop, where work woken by a timer may be
  // queued. With the defaults, 5 minutes in steps of 100 ms gives at most 3000 rounds; a task that
  // is still running then leaves done false.
  for (quvo::async::Millis passed{0}; !out->done && passed < limit; passed += step) {
    timers.advance(step);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
  return out;
}

// False both when the task did not fail and when it failed with an unrelated type. Types derived
// from E match too, and text is written only on a match.
template <typename E, typename T>
bool failedWith(const Outcome<T> &out, std::string *text = nullptr) {
  if (!out.failure) {
    return false;
  }
  try {
    std::rethrow_exception(out.failure);
  } catch (const E &error) {
    if (text) {
      *text = error.what();
    }
    return true;
  } catch (...) {
    return false;
  }
}

// A signed-in workspace with this computer enrolled as "dev-1".
class SignedInWorkspace {
 public:
  explicit SignedInWorkspace(nlohmann::json user = {{"id", "u1"},
                                                    {"name", "Dana"},
                                                    {"email", "dana@example.com"},
                                                    {"role", "owner"}})
      : profile(std::move(user)) {
    // The profile is read at each request, so a user changed by a test shows up in the next reply.
    server.handle("/api/me", [this](SoupServerMessage *m, const SeenRequest &) {
      LocalServer::reply(m, 200,
                         nlohmann::json{{"user", profile},
                                        {"workspace", {{"id", "w1"}, {"name", "Acme"}}}}
                             .dump());
    });
    server.handle("/api/devices", [this](SoupServerMessage *m, const SeenRequest &r) {
      // Enrolment gets a fixed id, the "dev-1" that tests expect in an answer's body. Any other
      // method lists devices, which is empty until a test fills it.
      if (r.method == "POST") {
        LocalServer::reply(m, 200, R"({"device":{"id":"dev-1"}})");
      } else {
        LocalServer::reply(m, 200, nlohmann::json{{"devices", devices}}.dump());
      }
    });
    for (const char *path : {"/api/sessions", "/api/team", "/api/audit", "/api/recent-connections",
                             "/api/auth/", "/api/workspaces"}) {
      server.handle(path, [](SoupServerMessage *m, const SeenRequest &) {
        LocalServer::reply(m, 200, "{}");
      });
    }
    workspace = std::make_unique<Workspace>(Workspace::Services{
        .preferences = prefs,
        .vault = vault,
        .connector = connector,
        .random = random,
        .wakeOnLan = wake,
        .timers = quvo::async::systemTimers(),
        .hostName = [] { return std::optional<std::string>("box"); },
        .systemLanguage = [] { return std::string("en_GB.UTF-8"); },
    });
    // The base is set first, so that what the next two steps request goes to the local server.
    workspace->api().setBase(server.base());
    quvo::async::runUntilComplete(workspace->initialize());
    quvo::async::runUntilComplete(workspace->acceptAuthentication(signedIn(profile)));
  }
  ~SignedInWorkspace() { workspace->dispose(); }

  static nlohmann::json signedIn(const nlohmann::json &user) {
    return nlohmann::json{{"token", "tok"}, {"user", user}};
  }

  nlohmann::json profile;
  nlohmann::json devices = nlohmann::json::array();
  LocalServer server;
  quvo::prefs::MemoryPreferences prefs;
  VaultMapChannel keyring;
  // Has to follow keyring, as members are built in the order of their declaration.
  SecureVault vault{keyring};
  quvo::net::testing::FakeWebSocketConnector connector;
  quvo::text::SeededRandom random{5};
  // The socket factory throws instead of giving a socket, so a wake attempt made through it sends
  // no datagram.
  WakeOnLan wake{quvo::async::systemTimers(), {"127.0.0.1", {9}},
                 []() -> std::unique_ptr<DatagramSocket> { throw WakeSocketError("none"); },
                 "/nonexistent"};
  // Declared last, so it is destroyed before the services it was made from.
  std::unique_ptr<Workspace> workspace;
};

}  // namespace quvo::app::testing
