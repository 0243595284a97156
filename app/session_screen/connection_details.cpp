/*
 * Turns a session's media diagnostics into the rows of a details dialog and into a JSON report
 * that can be saved. `showDiagnostics` releases held input, waits for the diagnostics and hands a
 * new `ConnectionDetails` to the caller's `open`. The object keeps that one snapshot, while
 * `lines` and `reportText` also read the live session, so part of their content can change between
 * calls. It holds a reference to the view state, which must outlive it. Both saving and showing
 * run through the state's `act`.
 */
#include "app/session_screen/connection_details.hpp"

#include <cmath>
#include <cstdio>

#include "app/core/l10n.hpp"
#include "app/session_screen/host_sharing_messages.hpp"
#include "app/session_screen/host_sharing_model.hpp"
#include "app/session_screen/screen_messages.hpp"
#include "app/session_screen/session_view_model.hpp"

namespace quvo::app {
namespace {

namespace say = msg::sharing;

std::string text(const AppLocalizations &l10n, const Message &message) {
  return std::string(l10n(message));
}

// An absent or non-numeric field counts as 0, and a fraction is rounded: 1919.6 gives 1920.
long long intOf(const nlohmann::json &map, const char *key) {
  const auto found = map.find(key);
  if (found == map.end() || !found->is_number()) {
    return 0;
  }
  return found->is_number_integer() ? found->get<long long>()
                                    : std::llround(found->get<double>());
}

// An absent key becomes JSON null, so the report has the same keys whatever the diagnostics
// contained.
nlohmann::json valueOf(const nlohmann::json &map, const char *key) {
  const auto found = map.find(key);
  return found == map.end() ? nlohmann::json(nullptr) : *found;
}

// The parameters are taken by value and live in the coroutine, so the report text stays valid
// while the save dialog is open.
quvo::async::Task<void> saveSteps(SaveLocalFile save, std::string report) {
  std::vector<std::uint8_t> bytes(report.begin(), report.end());
  // Cancelling the save dialog shows nothing; a failed write passes to the action runner.
  (void)co_await save(ConnectionDetails::kReportName, std::move(bytes));
}

quvo::async::Task<void> collectSteps(SessionViewState &state, std::weak_ptr<void> mounted,
                                     std::function<void()> releaseInput,
                                     std::function<void(std::shared_ptr<ConnectionDetails>)> open) {
  // The dialog takes the keyboard away from the stage: release what the stage holds first.
  if (releaseInput) {
    releaseInput();
  }
  ScreenSession &session = state.session();
  nlohmann::json diagnostics = co_await session.mediaDiagnostics();
  // The screen may have gone away during the wait. This test must come before `state` or `session`
  // is used again.
  if (mounted.expired()) {
    co_return;
  }
  auto details =
      std::make_shared<ConnectionDetails>(state, std::move(diagnostics), session.roundTripMs());
  if (open) {
    open(std::move(details));
  }
}

}  // namespace

ConnectionDetails::ConnectionDetails(SessionViewState &state, nlohmann::json diagnostics,
                                     std::optional<double> roundTripMs)
    : state_(state), diagnostics_(std::move(diagnostics)) {
  // Anything but an object is replaced by an empty one, so the later lookups find nothing and fall
  // back: the resolution reads "0 × 0" and the route is unavailable.
  if (!diagnostics_.is_object()) {
    diagnostics_ = nlohmann::json::object();
  }
  resolution_ = std::to_string(intOf(diagnostics_, "videoWidth")) + " × " +
                std::to_string(intOf(diagnostics_, "videoHeight"));
  // Left empty when the time is absent, infinite or not a number, since rounding such a value has
  // no meaningful result. Otherwise 41.6 is kept as 42.
  if (roundTripMs && std::isfinite(*roundTripMs)) {
    roundTrip_ = std::llround(*roundTripMs);
  }
  const auto types = diagnostics_.find("candidateTypes");
  if (types != diagnostics_.end() && types->is_array()) {
    for (const auto &type : *types) {
      if (type.is_string()) {
        candidateTypes_.push_back(type.get<std::string>());
      }
    }
  }
}

std::string ConnectionDetails::title() const {
  return text(state_.l10n(), say::kConnectionDetails);
}
std::string ConnectionDetails::footnote() const {
  return text(state_.l10n(), say::kReportContains);
}
std::string ConnectionDetails::closeLabel() const { return text(state_.l10n(), say::kClose); }
std::string ConnectionDetails::saveLabel() const { return text(state_.l10n(), say::kSaveReport); }

// One "relay" entry decides, whatever stands beside it: "host" and "relay" together give the relay
// text. Entries that were not strings were dropped earlier, so a list of nothing else counts as
// empty.
std::string ConnectionDetails::routeText() const {
  const AppLocalizations &t = state_.l10n();
  if (candidateTypes_.empty()) {
    return text(t, say::kRouteUnavailable);
  }
  for (const auto &type : candidateTypes_) {
    if (type == "relay") {
      return text(t, say::kRelayConnection);
    }
  }
  return text(t, say::kDirectConnection);
}

// Resolution, round trip and route come from the snapshot; the connection word, quality, link
// sample and security code are read from the session at each call.
std::vector<DetailLine> ConnectionDetails::lines() const {
  const AppLocalizations &t = state_.l10n();
  const ScreenSession &session = state_.session();
  std::vector<DetailLine> out;
  out.push_back({text(t, say::kScreenResolution), resolution_});
  out.push_back({text(t, say::kNetworkRoundTrip),
                 roundTrip_ ? std::to_string(*roundTrip_) + " ms" : std::string("—")});
  out.push_back({text(t, say::kConnectionLine), connectionWord(session, t)});
  out.push_back({text(t, say::kVideoQuality), currentQualityLabel(session, t)});
  // Frame rate and loss get a row only when there is a finite value, unlike the round trip, whose
  // row stays and shows a dash.
  if (const auto sample = session.linkSample()) {
    if (sample->framesPerSecond && std::isfinite(*sample->framesPerSecond)) {
      out.push_back(
          {text(t, say::kFramesPerSecond), std::to_string(std::llround(*sample->framesPerSecond))});
    }
    if (sample->packetLoss && std::isfinite(*sample->packetLoss)) {
      char percent[32];
      // Loss is held as a fraction, so 0.034 is shown as "3.4%".
      std::snprintf(percent, sizeof percent, "%.1f%%", *sample->packetLoss * 100.0);
      out.push_back({text(t, say::kPacketsLost), percent});
    }
  }
  // The label is empty because the route text is a full sentence of its own.
  out.push_back({"", routeText()});
  if (const auto code = session.securityCode()) {
    out.push_back({text(t, msg::kSecurityCode), *code, true});
  }
  return out;
}

// The ordered JSON type keeps keys in the order they are added here. The security code shown in
// `lines` is not written to the report.
std::string ConnectionDetails::reportText() const {
  nlohmann::ordered_json report = nlohmann::ordered_json::object();
  // A fixed list, not a copy of the diagnostics: a field added there stays out of the report until
  // it is named here. Values are copied as they came, without the rounding used for display.
  for (const char *key : {"candidateTypes", "videoWidth", "videoHeight", "connected",
                          "framesPerSecond", "packetLoss", "availableBitrate", "limitation"}) {
    report[key] = valueOf(diagnostics_, key);
  }
  // The requested quality is read from the session now, the effective one from the snapshot, so
  // the two can date from different moments.
  report["quality"] = state_.session().requestedQuality();
  report["effectiveQuality"] = valueOf(diagnostics_, "effectiveQuality");
  report["roundTripMs"] = roundTrip_ ? nlohmann::ordered_json(*roundTrip_)
                                     : nlohmann::ordered_json(nullptr);
  report["platform"] = kPlatform;
  report["build"] = kBuild;
  return report.dump();
}

quvo::async::Task<void> ConnectionDetails::saveReport(SaveLocalFile save) {
  // The report is built before the save task starts, and that task holds its own copy, so later
  // changes in the session do not alter what is written.
  return state_.act(saveSteps(std::move(save), reportText()));
}

quvo::async::Task<void> showDiagnostics(
    SessionViewState &state, std::weak_ptr<void> mounted, std::function<void()> releaseInput,
    std::function<void(std::shared_ptr<ConnectionDetails>)> open) {
  // The callbacks and the `mounted` handle are moved into the coroutine; `state` goes by reference
  // and must live at least until the diagnostics are requested.
  return state.act(
      collectSteps(state, std::move(mounted), std::move(releaseInput), std::move(open)));
}

}  // namespace quvo::app
