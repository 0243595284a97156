#pragma once
// A scripted AI agent for end-to-end tests: a viewer engine that speaks the agent's messages on
// "quvo", standing in for the outside bridge program. It joins a shared session through the
// server's test hook, keeps the leases and modes the server sends it, asks for observations
// and sends actions in envelopes built from what it holds, and collects every receipt.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/session/remote_session.hpp"
#include "app/session/session_extension.hpp"

namespace quvo::app::testing {

class ScriptedAgent {
 public:
  // What the agent's side of the session heard; kept by the feature attached to the engine.
  struct Heard {
    std::vector<nlohmann::json> observations, receipts, leases, modes;
  };

  // `viewer` is a fresh viewer engine; the agent attaches its feature to it. `hostDeviceId`
  // is what its envelopes name as the device.
  ScriptedAgent(std::shared_ptr<RemoteSession> viewer, std::string hostDeviceId);

  // Joins through POST /test/agent-join with the host's code and starts the viewer.
  [[nodiscard]] quvo::async::Task<void> join(const nlohmann::json &hookAnswer);

  [[nodiscard]] const Heard &heard() const { return *heard_; }
  [[nodiscard]] RemoteSession &engine() const { return *viewer_; }
  // The latest lease it was given ("leaseId", "epoch"), revoked or not.
  [[nodiscard]] std::optional<nlohmann::json> lease() const;
  // The server's last word on the lease was a revoke.
  [[nodiscard]] bool revoked() const;

  // Sends "agent.observe"; the answer lands in `heard().observations`.
  void observe(int request);
  // The newest observation, or null.
  [[nodiscard]] nlohmann::json lastObservation() const;
  // An envelope for `action` on `observationId` under the latest lease, issued now and due in
  // 10 s.
  [[nodiscard]] nlohmann::json envelope(const std::string &actionId, const nlohmann::json &action,
                                        const std::string &observationId) const;
  void send(const nlohmann::json &envelope);
  // The receipt of the given action id that came as the n-th (from 0) for that id.
  [[nodiscard]] std::optional<nlohmann::json> receipt(const std::string &actionId,
                                                      std::size_t nth = 0) const;

 private:
  std::shared_ptr<RemoteSession> viewer_;
  std::string hostDeviceId_;
  std::shared_ptr<Heard> heard_ = std::make_shared<Heard>();
};

}  // namespace quvo::app::testing
