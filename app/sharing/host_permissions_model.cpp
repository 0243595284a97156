/*
 * The model keeps the last permission map the host returned and builds the rows from it on
 * request. Timer ticks, returns to the foreground and start all lead to check, which tells the
 * listeners when it begins and again once the answer is in. inFlight_ is set during any check,
 * checking_ only during one that is not quiet, and recheckAfter_ remembers a request that arrived
 * during a check.
 */
#include "app/sharing/host_permissions_model.hpp"

#include "app/core/l10n.hpp"
#include "app/sharing/host_permissions_messages.hpp"

namespace quvo::app {
namespace {

using quvo::engine::Value;
using quvo::engine::ValueMap;

// A missing key or a value that is not a boolean counts as false, so an incomplete map reads as
// not ready.
bool isTrue(const ValueMap &map, std::string_view key) {
  const Value *value = map.find(key);
  return value != nullptr && value->isBool() && value->asBool();
}

}  // namespace

HostPermissionsModel::HostPermissionsModel(bool arabic, Outside outside)
    : arabic_(arabic), outside_(std::move(outside)) {
  if (outside_.timers == nullptr) {
    outside_.timers = &quvo::async::systemTimers();
  }
}

// The timer's callback captures this, so it is stopped before the members go.
HostPermissionsModel::~HostPermissionsModel() { timer_.cancel(); }

void HostPermissionsModel::start() {
  async::spawn(check(false));
  timer_ = outside_.timers->every(kRecheck, [this] { tick(); });
}

void HostPermissionsModel::tick() {
  // Only while a row is missing, never beside a check that has not answered yet.
  if (missing() && !checking_ && !inFlight_) {
    async::spawn(check(true));
  }
}

void HostPermissionsModel::resumed() {
  if (inFlight_) {
    // The answer on its way may predate the change the user just made: ask once more after it.
    recheckAfter_ = true;
    return;
  }
  async::spawn(check(true));
}

bool HostPermissionsModel::missing() const {
  // Without a map nothing counts as missing, so ticks start no checks until one has succeeded.
  return permissions_ && (!isTrue(*permissions_, "screen") || !isTrue(*permissions_, "input"));
}

std::string HostPermissionsModel::title() const {
  return std::string(l10nFor(arabic_).text(msg::kThisDeviceCard));
}

std::string HostPermissionsModel::subtitle() const {
  return std::string(l10nFor(arabic_).text(msg::kThisDeviceLine));
}

std::vector<PermissionRow> HostPermissionsModel::rows() const {
  const AppLocalizations &l10n = l10nFor(arabic_);
  const bool wayland = outside_.sessionType && outside_.sessionType() == "wayland";
  PermissionRow screen;
  screen.label = std::string(l10n(msg::kShareThisScreen));
  screen.reason = std::string(l10n(wayland ? msg::kShareWayland : msg::kShareX11));
  screen.okLabel = std::string(l10n(msg::kReady));
  screen.notOkLabel = std::string(l10n(msg::kNotAllowedYet));
  PermissionRow control;
  control.label = std::string(l10n(msg::kAllowControl));
  control.reason = std::string(l10n(wayland ? msg::kControlWayland : msg::kControlX11));
  control.okLabel = std::string(l10n(msg::kReady));
  control.notOkLabel = std::string(l10n(msg::kNotAvailable));
  // Before the first answer both rows keep an empty ok and so show no status.
  if (permissions_) {
    screen.ok = isTrue(*permissions_, "screen");
    control.ok = isTrue(*permissions_, "input");
    // The host's own reason explains the control row only.
    if (const Value *reason = permissions_->find(std::string_view("reason"));
        reason && reason->isString() && !reason->asString().empty()) {
      control.reason = reason->asString();
    }
  }
  return {screen, control};
}

quvo::async::Task<void> HostPermissionsModel::check(bool quiet) {
  if (!outside_.permissions) {
    co_return;
  }
  std::weak_ptr<int> life = life_;
  if (!quiet) {
    checking_ = true;
  }
  inFlight_ = true;
  notifyListeners();
  std::optional<ValueMap> answer;
  std::optional<std::string> failure;
  try {
    answer = co_await outside_.permissions();
  } catch (const std::exception &error) {
    failure = errorText(error, arabic_);
  }
  // life_ is destroyed with the model, so an expired pointer means there is no state left to
  // update and nobody to notify.
  if (life.expired()) {
    co_return;
  }
  inFlight_ = false;
  // A failure keeps the previous map, so the rows hold their last known status beside the error;
  // the next good answer clears the error.
  if (answer) {
    permissions_ = std::move(answer);
    error_.reset();
  } else {
    error_ = failure;
  }
  if (!quiet) {
    checking_ = false;
  }
  notifyListeners();
  if (recheckAfter_) {
    // Cleared before the new check starts, so several returns to the foreground during one check
    // lead to a single further check.
    recheckAfter_ = false;
    async::spawn(check(true));
  }
}

}  // namespace quvo::app
