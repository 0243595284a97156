#pragma once
// What the session screen reads and drives of one remote-support session.
//
// The screen observes the session it is given and never creates, replaces or disposes it.
// It holds it through this interface so that its model runs in tests against a scripted
// session; the program hands it the engine's session through `RemoteScreenSession`.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/async/task.hpp"
#include "platform/ui/change_notifier.hpp"

namespace quvo::app {

// One screen of this computer as the host may choose it.
struct ScreenChoice {
  std::string id;
  std::string name;
  // Tightly packed RGB bytes (width * 3 per row); empty when there is no thumbnail.
  std::vector<std::uint8_t> thumbnail;
  int thumbnailWidth = 0;
  int thumbnailHeight = 0;
};

class ScreenSession {
 public:
  ScreenSession() = default;
  ScreenSession(const ScreenSession &) = delete;
  ScreenSession &operator=(const ScreenSession &) = delete;
  virtual ~ScreenSession() = default;

  // Notifies after every change of the session's fields.
  [[nodiscard]] virtual quvo::ui::ChangeNotifier &changes() = 0;

  // ---- phase ----
  [[nodiscard]] virtual bool hosting() const = 0;
  [[nodiscard]] virtual std::string status() const = 0;
  [[nodiscard]] virtual bool terminal() const = 0;
  [[nodiscard]] virtual bool consentPending() const = 0;
  [[nodiscard]] virtual bool approved() const = 0;
  [[nodiscard]] virtual bool connected() const = 0;
  // Wall-clock milliseconds of the first peer connection.
  [[nodiscard]] virtual std::optional<std::int64_t> connectedAt() const = 0;
  [[nodiscard]] virtual std::optional<std::int64_t> reconnectDeadline() const = 0;
  [[nodiscard]] virtual std::chrono::milliseconds reconnectTimeLeft() const = 0;
  [[nodiscard]] virtual std::optional<std::string> error() const = 0;
  [[nodiscard]] virtual bool codeMismatch() const = 0;
  [[nodiscard]] virtual bool control() const = 0;
  [[nodiscard]] virtual bool canSendInput() const = 0;
  [[nodiscard]] virtual bool canHoldHostModifiers() const = 0;
  // The renderer has a source: a viewer receives a picture, a host shares a capture.
  [[nodiscard]] virtual bool hasPicture() const = 0;

  // ---- people and codes ----
  [[nodiscard]] virtual std::optional<std::string> peerName() const = 0;
  [[nodiscard]] virtual std::optional<std::string> requesterName() const = 0;
  [[nodiscard]] virtual std::optional<std::string> requesterWorkspace() const = 0;
  [[nodiscard]] virtual std::optional<std::string> requesterEmailDomain() const = 0;
  [[nodiscard]] virtual bool peerVerified() const = 0;
  [[nodiscard]] virtual std::optional<std::string> technicianName() const = 0;
  [[nodiscard]] virtual std::optional<std::string> technicianWorkspace() const = 0;
  [[nodiscard]] virtual std::optional<std::string> technicianEmailDomain() const = 0;
  [[nodiscard]] virtual std::optional<nlohmann::json> riskSignal() const = 0;
  // The AI agent of the request as the server described it ("agent", "onBehalfOf",
  // "requestedMode"), or none for a person.
  [[nodiscard]] virtual std::optional<nlohmann::json> participant() const = 0;
  [[nodiscard]] virtual std::optional<std::string> sessionCode() const = 0;
  [[nodiscard]] virtual std::optional<std::string> passcode() const = 0;
  // Wall-clock milliseconds at which a technician's support code expires.
  [[nodiscard]] virtual std::optional<std::int64_t> codeExpires() const = 0;
  // The server address of the session's client.
  [[nodiscard]] virtual std::string serverAddress() const = 0;
  // The six-digit security code ("123 456") once both sides revealed.
  [[nodiscard]] virtual std::optional<std::string> securityCode() const = 0;

  // ---- displays and input, as the connection watch follows them ----
  [[nodiscard]] virtual std::optional<int> selectedDisplay() const = 0;
  [[nodiscard]] virtual std::optional<int> peerDisplayRevision() const = 0;
  [[nodiscard]] virtual std::vector<std::string> peerDisplayNames() const = 0;
  [[nodiscard]] virtual int inputResetCount() const = 0;

  // ---- operations ----
  [[nodiscard]] virtual quvo::async::Task<void> end() = 0;
  [[nodiscard]] virtual quvo::async::Task<void> approve(bool allow, std::string agentMode,
                                                        int fullMinutes) = 0;
  virtual void respondConsent(bool allow) = 0;
  virtual void retryNow() = 0;
  virtual void refreshSessionCapabilities() = 0;
  [[nodiscard]] virtual quvo::async::Task<std::vector<ScreenChoice>> screens() = 0;
  // Shares the chosen screen (none: the portal or the capturer chooses).
  [[nodiscard]] virtual quvo::async::Task<void> share(std::optional<ScreenChoice> source,
                                                      bool audio) = 0;
};

}  // namespace quvo::app
