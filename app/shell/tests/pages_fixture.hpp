/*
 * Runs a whole workspace against canned HTTP answers, so page tests can drive sign-in, refresh and
 * note saving without the real server. The constructor registers the answers, points the workspace
 * at the local server, and then initializes it and signs in, pumping the event loop until each
 * step is done. The handlers read the public fields at the moment a request arrives, so a test
 * changes a list or a failure flag and then calls refresh() to let the workspace see it. A note
 * sent by PATCH is written into the same session list that the next refresh reads.
 */
#pragma once
// Test support for the Sessions and Settings pages: a signed-in `Workspace` over a small local
// server whose session lists, profile and sign-in options a test sets, and which records every
// request (notes are kept, so a refresh shows them).

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/core/api.hpp"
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

// The defaults match the default profile: owner "u1" in org "w1" makes the signed-in technician
// the owner of the session. Pass another owner or org to get a session that belongs to somebody
// else.
inline nlohmann::json sessionRecord(const std::string &id, const std::string &status,
                                    const std::string &peer = "Sam", const std::string &code = "123456789",
                                    const std::string &note = "", const std::string &owner = "u1",
                                    const std::string &org = "w1") {
  return nlohmann::json{{"id", id},       {"status", status}, {"peer_name", peer},
                        {"code", code},   {"note", note},     {"created", 1'700'000'000'000},
                        {"owner", owner}, {"org", org}};
}

class PagesWorkspace {
 public:
  // `user` is the profile; no "id" key means nobody signs in.
  explicit PagesWorkspace(nlohmann::json user = {{"id", "u1"},
                                                 {"name", "Dana"},
                                                 {"email", "dana@example.com"},
                                                 {"role", "technician"},
                                                 {"org", "w1"}},
                          nlohmann::json options = nlohmann::json::object())
      : profile(std::move(user)), authOptions(std::move(options)) {
    server.handle("/api/me", [this](SoupServerMessage *m, const SeenRequest &) {
      LocalServer::reply(m, 200,
                         nlohmann::json{{"user", profile},
                                        {"workspace", {{"id", "w1"}, {"name", "Acme"}}}}
                             .dump());
    });
    server.handle("/api/devices", [](SoupServerMessage *m, const SeenRequest &r) {
      LocalServer::reply(m, 200, r.method == "POST" ? R"({"device":{"id":"dev-1"}})"
                                                    : R"({"devices":[]})");
    });
    // Serves every request below /api/sessions, so the method and then the path, query included,
    // decide which answer goes out. All list requests without "assisted=me" get the full list,
    // with no paging or filtering.
    server.handle("/api/sessions", [this](SoupServerMessage *m, const SeenRequest &r) {
      if (r.method == "PATCH") {
        // Checked before the body is read, so a refused save leaves the stored note as it was.
        if (patchFailure) {
          LocalServer::reply(m, 403, nlohmann::json{{"error", *patchFailure}}.dump());
          return;
        }
        const auto body = nlohmann::json::parse(r.body);
        for (auto &s : sessions) {
          const std::string id = s["id"].get<std::string>();
          // Accepts the id both raw and percent-encoded, so an id such as "s/1" matches whether or
          // not the path arrives decoded.
          if (r.path == "/api/sessions/" + id + "/note" ||
              r.path == "/api/sessions/" + pathSegment(id) + "/note") {
            s["note"] = body["note"];
          }
        }
        LocalServer::reply(m, 200, "{}");
      } else if (r.path.find("assisted=me") != std::string::npos) {
        if (helpedFails) {
          LocalServer::reply(m, 500, R"({"error":"no"})");
        } else {
          LocalServer::reply(m, 200, nlohmann::json{{"sessions", helped}}.dump());
        }
      } else {
        LocalServer::reply(m, 200, nlohmann::json{{"sessions", sessions}}.dump());
      }
    });
    server.handle("/api/auth/options", [this](SoupServerMessage *m, const SeenRequest &) {
      LocalServer::reply(m, 200, authOptions.dump());
    });
    for (const char *path : {"/api/team", "/api/audit", "/api/recent-connections", "/api/auth/"}) {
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
    // The base address has to be set before initialize(), so that the workspace's first requests
    // already go to the local server.
    workspace->api().setBase(server.base());
    quvo::async::runUntilComplete(workspace->initialize());
    if (profile.contains("id")) {
      quvo::async::runUntilComplete(workspace->acceptAuthentication(
          nlohmann::json{{"token", "tok"}, {"user", profile}}));
    }
    // Waits for the sign-in options as well, so that a test's first look at a page does not race
    // with their arrival.
    quvo::async::runUntil([this] { return workspace->authOptions() == authOptions; });
  }
  ~PagesWorkspace() { workspace->dispose(); }

  void refresh() { quvo::async::runUntilComplete(workspace->refresh()); }
  // Lets the loop answer whatever is pending.
  static void settle() {
    // FALSE means the call does not block, so the loop ends at the first idle moment; the cap of
    // 100 rounds keeps a source that is always ready from holding up the test.
    for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
  }

  // The handlers hold `this` and read these fields on each request. They are declared before the
  // server, so they outlive it.
  nlohmann::json profile;
  nlohmann::json authOptions;
  nlohmann::json sessions = nlohmann::json::array();
  nlohmann::json helped = nlohmann::json::array();
  bool helpedFails = false;
  std::optional<std::string> patchFailure;
  LocalServer server;
  quvo::prefs::MemoryPreferences prefs;
  VaultMapChannel keyring;
  SecureVault vault{keyring};
  quvo::net::testing::FakeWebSocketConnector connector;
  quvo::text::SeededRandom random{5};
  // The socket factory throws, so no wake packet can leave through it during a test.
  WakeOnLan wake{quvo::async::systemTimers(), {"127.0.0.1", {9}},
                 []() -> std::unique_ptr<DatagramSocket> { throw WakeSocketError("none"); },
                 "/nonexistent"};
  // Declared last and therefore destroyed first, while the server, vault, connector and timers'
  // users it was built with still exist.
  std::unique_ptr<Workspace> workspace;
};

}  // namespace quvo::app::testing
