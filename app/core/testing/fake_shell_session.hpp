/*
 * Lets a test drive the shell without a session engine. The test sets the public fields, which the
 * getters hand back unchanged, and reads what the shell asked for from the recorded values and
 * counters. Start and attach operations all pass through `record`, which keeps only the latest
 * call. Setting a field notifies nobody, so a test that needs listeners to look again must notify
 * through `changes()`.
 */
#pragma once
// A scripted session for the shell's tests: it records every call, and a start completes at
// once (or fails with `failWith`), or waits for `gate` when `hold` is set.

#include <optional>
#include <string>
#include <vector>

#include "app/core/api_exception.hpp"
#include "app/core/shell_session.hpp"
#include "platform/async/task.hpp"

namespace quvo::app::testing {

class FakeShellSession final : public ShellSession {
 public:
  explicit FakeShellSession(bool hostingRole) : hosting_(hostingRole) {}

  quvo::ui::ChangeNotifier &changes() override { return changes_; }
  bool hosting() const override { return hosting_; }
  bool terminal() const override { return isTerminal; }
  bool consentPending() const override { return isConsentPending; }
  bool sharingPicture() const override { return hasPicture; }
  HostedSession *hosted() override { return nullptr; }

  quvo::async::Task<void> startHost(std::string deviceId) override {
    return record("startHost", {std::move(deviceId)});
  }
  quvo::async::Task<void> startSupport(std::string deviceId) override {
    return record("startSupport", {std::move(deviceId)});
  }
  quvo::async::Task<void> join(std::string code, std::string passcode,
                               std::string name) override {
    return record("join", {std::move(code), std::move(passcode), std::move(name)});
  }
  quvo::async::Task<void> claimSupport(std::string code, std::string name) override {
    return record("claimSupport", {std::move(code), std::move(name)});
  }
  void respondConsent(bool allow) override { consentAnswers.push_back(allow); }
  quvo::async::Task<void> attachAsk(nlohmann::json ask,
                                    std::optional<std::string> deviceId) override {
    attached = ask;
    // A missing device id is recorded as an empty string, so `arguments` cannot tell the two
    // apart.
    return record("attachAsk", {deviceId.value_or("")});
  }
  quvo::async::Task<void> attachUnattended(nlohmann::json grant,
                                           bool waitForViewerReady) override {
    attached = grant;
    return record("attachUnattended", {waitForViewerReady ? "wait" : "no-wait"});
  }
  bool connected() const override { return isConnected; }
  bool peerPrivacyOn() const override { return privacyOn; }
  std::optional<std::string> error() const override { return lastError; }
  std::shared_ptr<quvo::webrtc::VideoRenderer> renderer() const override { return picture; }
  quvo::async::Task<void> end() override {
    // Ignores `hold` and `failWith`, and counts a repeated call again, so a test can see a double
    // end.
    ++ends;
    isTerminal = true;
    co_return;
  }
  // Only counts: the session is not marked as ended and listeners stay attached.
  void dispose() override { ++disposals; }

  std::string started;
  std::vector<std::string> arguments;
  std::optional<std::string> failWith;
  // Used only together with `failWith`, as the status of the thrown `ApiException`.
  int failStatus = 400;
  bool hold = false;
  quvo::async::Completer<void> gate;
  bool isTerminal = false;
  bool isConsentPending = false;
  bool hasPicture = false;
  std::vector<bool> consentAnswers;
  nlohmann::json attached;
  bool isConnected = false;
  bool privacyOn = false;
  std::optional<std::string> lastError;
  std::shared_ptr<quvo::webrtc::VideoRenderer> picture;
  int ends = 0;
  int disposals = 0;

 private:
  // Notes the operation before waiting, so a test can check `started` while the call is still
  // held. `failWith` is read after the gate opens, so the outcome can still be chosen during the
  // wait.
  quvo::async::Task<void> record(std::string operation, std::vector<std::string> args) {
    started = std::move(operation);
    arguments = std::move(args);
    if (hold) {
      co_await gate;
    }
    if (failWith) {
      throw ApiException(*failWith, failStatus);
    }
  }

  bool hosting_;
  quvo::ui::ChangeNotifier changes_;
};

}  // namespace quvo::app::testing
