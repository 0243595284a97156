#pragma once
// A scripted session for the screen's tests: plain public fields the test sets, and records of
// every operation the screen called. Operations a test did not script complete at once.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/session_screen/screen_session.hpp"
#include "platform/async/task.hpp"

namespace quvo::app::testing {

class FakeScreenSession final : public ScreenSession {
 public:
  struct Approval {
    bool allow;
    std::string agentMode;
    int fullMinutes;
  };
  struct Share {
    std::optional<std::string> sourceId;
    bool audio;
  };

  quvo::ui::ChangeNotifier notifier;
  bool hostingValue = true;
  std::string statusValue = "Waiting for a request";
  bool consentPendingValue = false;
  bool approvedValue = false;
  bool connectedValue = false;
  std::optional<std::int64_t> connectedAtValue;
  std::optional<std::int64_t> reconnectDeadlineValue;
  std::chrono::milliseconds reconnectLeft{0};
  std::optional<std::string> errorValue;
  bool codeMismatchValue = false;
  bool controlValue = false;
  bool canSendInputValue = false;
  bool hasPictureValue = false;
  std::optional<std::string> peerNameValue, requesterNameValue, requesterWorkspaceValue,
      requesterEmailDomainValue, technicianNameValue, technicianWorkspaceValue,
      technicianEmailDomainValue, sessionCodeValue, passcodeValue, securityCodeValue;
  bool peerVerifiedValue = false;
  std::optional<nlohmann::json> riskSignalValue, participantValue;
  std::optional<std::int64_t> codeExpiresValue;
  std::string serverAddressValue = "https://quvo.example";
  std::optional<int> selectedDisplayValue;
  std::optional<int> displayRevisionValue;
  std::vector<std::string> displayNamesValue;
  int inputResetCountValue = 0;
  std::vector<ScreenChoice> screenList;

  int endCalls = 0;
  std::vector<Approval> approvals;
  std::vector<bool> consents;
  std::vector<Share> shares;
  int retries = 0;
  int capabilityRefreshes = 0;
  // When set, `end` waits for it; `approve` fails with this text when set.
  std::optional<quvo::async::Completer<void>> endGate;
  std::optional<std::string> approveFailure;

  void notify() { notifier.notifyListeners(); }

  quvo::ui::ChangeNotifier &changes() override { return notifier; }
  bool hosting() const override { return hostingValue; }
  std::string status() const override { return statusValue; }
  bool terminal() const override {
    return statusValue == "Ended" || statusValue == "Denied" || statusValue == "Expired" ||
           statusValue == "Interrupted";
  }
  bool consentPending() const override { return consentPendingValue; }
  bool approved() const override { return approvedValue; }
  bool connected() const override { return connectedValue; }
  std::optional<std::int64_t> connectedAt() const override { return connectedAtValue; }
  std::optional<std::int64_t> reconnectDeadline() const override {
    return reconnectDeadlineValue;
  }
  std::chrono::milliseconds reconnectTimeLeft() const override { return reconnectLeft; }
  std::optional<std::string> error() const override { return errorValue; }
  bool codeMismatch() const override { return codeMismatchValue; }
  bool control() const override { return controlValue; }
  bool canSendInput() const override { return canSendInputValue; }
  bool canHoldHostModifiers() const override { return false; }
  bool hasPicture() const override { return hasPictureValue; }
  std::optional<std::string> peerName() const override { return peerNameValue; }
  std::optional<std::string> requesterName() const override { return requesterNameValue; }
  std::optional<std::string> requesterWorkspace() const override {
    return requesterWorkspaceValue;
  }
  std::optional<std::string> requesterEmailDomain() const override {
    return requesterEmailDomainValue;
  }
  bool peerVerified() const override { return peerVerifiedValue; }
  std::optional<std::string> technicianName() const override { return technicianNameValue; }
  std::optional<std::string> technicianWorkspace() const override {
    return technicianWorkspaceValue;
  }
  std::optional<std::string> technicianEmailDomain() const override {
    return technicianEmailDomainValue;
  }
  std::optional<nlohmann::json> riskSignal() const override { return riskSignalValue; }
  std::optional<nlohmann::json> participant() const override { return participantValue; }
  std::optional<std::string> sessionCode() const override { return sessionCodeValue; }
  std::optional<std::string> passcode() const override { return passcodeValue; }
  std::optional<std::int64_t> codeExpires() const override { return codeExpiresValue; }
  std::string serverAddress() const override { return serverAddressValue; }
  std::optional<std::string> securityCode() const override { return securityCodeValue; }
  std::optional<int> selectedDisplay() const override { return selectedDisplayValue; }
  std::optional<int> peerDisplayRevision() const override { return displayRevisionValue; }
  std::vector<std::string> peerDisplayNames() const override { return displayNamesValue; }
  int inputResetCount() const override { return inputResetCountValue; }

  quvo::async::Task<void> end() override {
    endCalls += 1;
    if (endGate) {
      co_await *endGate;
    }
    statusValue = "Ended";
    notify();
  }
  quvo::async::Task<void> approve(bool allow, std::string agentMode, int fullMinutes) override {
    approvals.push_back({allow, agentMode, fullMinutes});
    if (approveFailure) {
      throw std::runtime_error(*approveFailure);
    }
    requesterNameValue.reset();
    notify();
    co_return;
  }
  void respondConsent(bool allow) override {
    consents.push_back(allow);
    if (!allow && consentPendingValue) {
      consentPendingValue = false;
      statusValue = "Denied";
      notify();
    }
  }
  void retryNow() override { retries += 1; }
  void refreshSessionCapabilities() override { capabilityRefreshes += 1; }
  quvo::async::Task<std::vector<ScreenChoice>> screens() override { co_return screenList; }
  quvo::async::Task<void> share(std::optional<ScreenChoice> source, bool audio) override {
    shares.push_back({source ? std::optional<std::string>(source->id) : std::nullopt, audio});
    co_return;
  }
};

}  // namespace quvo::app::testing
