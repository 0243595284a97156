#pragma once
// The host permissions card without any toolkit: whether this computer can share its screen
// and accept control, as the desktop host reports it, in two rows whose explanations follow
// the kind of desktop session (Wayland, or X11 for anything else).
//
// The card checks once when it is made, again quietly when the application comes back to the
// foreground, and quietly every 2 seconds while a row is not ready. Checks never overlap: a
// tick while one is in flight is skipped, and a return to the foreground during one checks
// again once it has answered. It reports only; it changes nothing on the computer.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/quvo_tone.hpp"
#include "platform/async/task.hpp"
#include "platform/async/timers.hpp"
#include "platform/engine/value.hpp"
#include "platform/ui/change_notifier.hpp"

namespace quvo::app {

// One row of the card.
struct PermissionRow {
  std::string label;
  std::string reason;
  // None while unknown (no status shown).
  std::optional<bool> ok;
  std::string okLabel;
  std::string notOkLabel;
  // The status shown and its tone, when `ok` is known.
  [[nodiscard]] std::string status() const { return ok ? (*ok ? okLabel : notOkLabel) : ""; }
  [[nodiscard]] QuvoTone tone() const { return ok && *ok ? QuvoTone::Success : QuvoTone::Warning; }
};

class HostPermissionsModel : public quvo::ui::ChangeNotifier {
 public:
  static constexpr quvo::async::Millis kRecheck{2000};
  // Below this width a row's status stands under its texts.
  static constexpr int kStatusBesideWidth = 460;

  struct Outside {
    // The host's permission map with "reason" added (`NativeHost::permissions`).
    std::function<quvo::async::Task<quvo::engine::ValueMap>()> permissions;
    // The desktop session type ("wayland", "x11", ...; `NativeHost::linuxSessionType`).
    std::function<std::string()> sessionType;
    quvo::async::Timers *timers = nullptr;
  };

  HostPermissionsModel(bool arabic, Outside outside);
  ~HostPermissionsModel() override;

  // First check and the 2-second re-check; the card calls it once it is made.
  void start();
  // The application came back to the foreground.
  void resumed();

  [[nodiscard]] bool arabic() const { return arabic_; }
  [[nodiscard]] const std::optional<quvo::engine::ValueMap> &permissions() const {
    return permissions_;
  }
  [[nodiscard]] const std::optional<std::string> &error() const { return error_; }
  [[nodiscard]] bool checking() const { return checking_; }
  [[nodiscard]] bool inFlight() const { return inFlight_; }
  // A row is not ready (false before the first answer).
  [[nodiscard]] bool missing() const;
  [[nodiscard]] std::vector<PermissionRow> rows() const;
  [[nodiscard]] std::string title() const;
  [[nodiscard]] std::string subtitle() const;

  [[nodiscard]] quvo::async::Task<void> check(bool quiet = false);

 private:
  void tick();

  bool arabic_;
  Outside outside_;
  std::optional<quvo::engine::ValueMap> permissions_;
  std::optional<std::string> error_;
  bool checking_ = false;
  bool inFlight_ = false;
  bool recheckAfter_ = false;
  quvo::async::Timer timer_;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace quvo::app
