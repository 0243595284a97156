#pragma once
// `ConnectionDetails`: the connection details dialog without a toolkit, and the connection
// report it saves.
//
// The figures are taken once when the dialog opens (the engine's diagnostics map and the
// round trip); the frame rate, packet loss, connection word and quality lines read the
// session whenever the dialog is built. "Save report" writes the kept figures as one compact
// JSON object with its keys in a fixed order, the requested quality taken at the time of
// saving.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/ui/export_text.hpp"
#include "platform/async/task.hpp"

namespace quvo::app {

class SessionViewState;

struct DetailLine {
  std::string label;  // empty for a line that stands alone
  std::string value;
  // Codes read left to right in both languages.
  bool leftToRight = false;
  // The whole line: the label, two spaces and the value.
  [[nodiscard]] std::string text() const { return label.empty() ? value : label + "  " + value; }
};

class ConnectionDetails {
 public:
  static constexpr const char *kReportName = "quvo-connection.json";
  static constexpr const char *kPlatform = "linux";
  static constexpr const char *kBuild = "0.2.4+18";

  // `diagnostics` is the engine's map as it was when the dialog opened.
  ConnectionDetails(SessionViewState &state, nlohmann::json diagnostics,
                    std::optional<double> roundTripMs);

  [[nodiscard]] std::string title() const;
  [[nodiscard]] std::vector<DetailLine> lines() const;
  [[nodiscard]] std::string footnote() const;
  [[nodiscard]] std::string closeLabel() const;
  [[nodiscard]] std::string saveLabel() const;

  // "Relay connection", "Route unavailable" or "Direct connection".
  [[nodiscard]] std::string routeText() const;
  // The report as saved now: compact JSON, keys in their fixed order.
  [[nodiscard]] std::string reportText() const;
  // Saves the report through the screen's action runner; nothing is shown when the user
  // cancels, a failure becomes a notice.
  [[nodiscard]] quvo::async::Task<void> saveReport(SaveLocalFile save);

 private:
  SessionViewState &state_;
  nlohmann::json diagnostics_;
  std::string resolution_;
  std::optional<long long> roundTrip_;
  std::vector<std::string> candidateTypes_;
};

// Opens the connection details through the screen's action runner: releases the stage's
// input, waits for the engine's figures and, while the screen still exists (`mounted`, a
// token that dies with it), hands the details to `open` (the view's dialog). A failure to
// collect them becomes a notice and no dialog opens.
[[nodiscard]] quvo::async::Task<void> showDiagnostics(
    SessionViewState &state, std::weak_ptr<void> mounted, std::function<void()> releaseInput,
    std::function<void(std::shared_ptr<ConnectionDetails>)> open);

}  // namespace quvo::app
