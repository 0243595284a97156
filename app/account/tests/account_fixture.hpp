/*
 * Answers everything under /api from one handler, which looks in `answers` first and then falls
 * back to replies that let a workspace start and sign in. A test calls make() first, because
 * signInNow() uses the workspace it creates. Replies are looked up when a request arrives, so a
 * test can change them between calls.
 */
#pragma once
// A real `Workspace` against a scripted local server, for the account models: each path
// answers what the test put in `answers` (status and body, by exact path), and every request
// is recorded by the server.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/core/secure_vault.hpp"
#include "app/core/workspace.hpp"
#include "app/core/tests/local_server.hpp"
#include "app/core/tests/vault_map_channel.hpp"
#include "app/core/wake_on_lan_native.hpp"
#include "platform/async/ops.hpp"
#include "platform/async/timers.hpp"
#include "platform/net/testing/in_memory_web_socket.hpp"
#include "platform/prefs/memory_preferences.hpp"
#include "platform/text/seeded_random.hpp"

namespace quvo::app::testing {

using nlohmann::json;

struct Answer {
  int status = 200;
  json body = json::object();
};

class AccountFixture : public ::testing::Test {
 protected:
  AccountFixture() {
    server.handle("/api", [this](SoupServerMessage *m, const SeenRequest &r) {
      auto it = answers.find(r.path);
      // A path with neither a scripted nor a built-in reply gets status 200 and an empty object.
      Answer answer;
      if (it != answers.end()) {
        answer = it->second(r);
      } else if (r.path == "/api/me") {
        answer.body = json{{"user", profile}, {"workspace", {{"id", "w1"}, {"name", workspaceName}}}};
      } else if (r.path == "/api/devices" && r.method == "POST") {
        answer.body = json{{"device", {{"id", "dev-1"}}}};
      } else if (r.path == "/api/devices") {
        answer.body = json{{"devices", json::array()}};
      } else if (r.path == "/api/sessions" || r.path == "/api/team" || r.path == "/api/audit" ||
                 r.path == "/api/recent-connections") {
        // One body carries all four lists, so the same reply serves each of these paths.
        answer.body = json{{"sessions", json::array()}, {"members", json::array()},
                           {"events", json::array()}, {"connections", json::array()}};
      }
      LocalServer::reply(m, answer.status, answer.body.dump());
    });
  }

  ~AccountFixture() override {
    if (workspace) {
      workspace->dispose();
    }
  }

  // Can be called again in one test: the new workspace gets the same preferences and keyring, so
  // what an earlier one stored there is still present. The base address is set before
  // initialize(), so that its requests reach the local server.
  Workspace &make() {
    workspace = std::make_unique<Workspace>(Workspace::Services{
        .preferences = prefs,
        .vault = vault,
        .connector = connector,
        .random = random,
        .wakeOnLan = wake,
        .timers = quvo::async::systemTimers(),
        .hostName = [this] { return hostName; },
        .systemLanguage = [] { return std::string("en_GB.UTF-8"); },
    });
    workspace->api().setBase(server.base());
    quvo::async::runUntilComplete(workspace->initialize());
    return *workspace;
  }

  // Replaces any earlier reply for the path and repeats the same one for each request.
  void answer(const std::string &path, int status, json body) {
    answers[path] = [status, body](const SeenRequest &) { return Answer{status, body}; };
  }
  // The JSON bodies sent to a path, in order.
  std::vector<json> bodies(const std::string &path) const {
    std::vector<json> out;
    for (const auto &r : server.seen()) {
      if (r.path == path) {
        // An empty body is recorded as null, because parsing an empty string would throw.
        out.push_back(r.body.empty() ? json() : json::parse(r.body));
      }
    }
    return out;
  }

  static json signedIn(const json &user, const std::string &token = "tok-1") {
    return json{{"token", token}, {"user", user}};
  }
  static json person(const std::string &role, const std::string &email = "ann@example.com") {
    return json{{"id", "u1"}, {"name", "Ann"}, {"email", email}, {"role", role}, {"onboarding_complete", 0}};
  }
  // The profile is set first so that /api/me agrees with the user signed in.
  void signInNow(const json &user) {
    profile = user;
    quvo::async::runUntilComplete(workspace->acceptAuthentication(signedIn(user)));
  }

  LocalServer server;
  std::map<std::string, std::function<Answer(const SeenRequest &)>> answers;
  json profile;
  std::string workspaceName = "Ann's workspace";
  std::optional<std::string> hostName = std::string("ann-desk");
  quvo::prefs::MemoryPreferences prefs;
  VaultMapChannel keyring;
  SecureVault vault{keyring};
  quvo::net::testing::FakeWebSocketConnector connector;
  // A fixed seed gives the same sequence in each run.
  quvo::text::SeededRandom random{7};
  WakeOnLan wake{quvo::async::systemTimers(), {"127.0.0.1", {9}},
                 []() -> std::unique_ptr<DatagramSocket> { throw WakeSocketError("none"); }, "/nonexistent"};
  // Declared last, so it is destroyed before the services it refers to.
  std::unique_ptr<Workspace> workspace;
};

}  // namespace quvo::app::testing
