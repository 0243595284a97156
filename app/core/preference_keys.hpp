#pragma once
// The keys under which the core keeps its settings between runs, and the keyring entry of
// the sign-in token. Keys built from the server use the address exactly as `Api::base` holds
// it (stored addresses never end with "/"), so every server has its own token, signed-out
// mark, preferred workspace, enrolment and wake settings.

#include <optional>
#include <string>
#include <string_view>

namespace quvo::app::prefkeys {

inline constexpr std::string_view kServer = "server";                           // text
inline constexpr std::string_view kDark = "dark";                               // bool
inline constexpr std::string_view kArabic = "arabic";                           // bool
inline constexpr std::string_view kSessionTouchpad = "session.touchpad";        // bool
inline constexpr std::string_view kSessionFillLandscape = "session.fill.landscape";  // bool
inline constexpr std::string_view kSessionFillPortrait = "session.fill.portrait";    // bool
inline constexpr std::string_view kSessionKeyboardAuto = "session.keyboard.auto";    // bool
inline constexpr std::string_view kSessionDock = "session.dock";  // text: [bool right, height]
inline constexpr std::string_view kDeviceThumbnails = "devices.thumbnails.v1";  // text: JSON

// bool: true while this server is signed out (the keyring is then not read at start).
[[nodiscard]] std::string signedOutKey(std::string_view server);
// text: the user's preferred workspace on this server.
[[nodiscard]] std::string workspaceKey(std::string_view server, std::string_view userId);
// text: this computer's device id for the user on this server.
[[nodiscard]] std::string deviceKey(std::string_view server, std::string_view userId);
// text: the enrolment secret of that device.
[[nodiscard]] std::string enrollmentKey(std::string_view server, std::string_view userId);
// bool: wake-on-LAN of this device.
[[nodiscard]] std::string wakeKey(std::string_view server, std::string_view deviceId);
// bool: relaying wake requests for other devices.
[[nodiscard]] std::string wakeRelayKey(std::string_view server, std::string_view deviceId);

// The keyring entry of the bearer token for this server.
[[nodiscard]] std::string tokenVaultKey(std::string_view server);

// The session screen's dock: which side (nothing: the screen decides) and its height as a
// fraction of the screen.
struct SessionDock {
  std::optional<bool> right;
  double height = 0.5;
  friend bool operator==(const SessionDock &, const SessionDock &) = default;
};
// The stored form, a JSON list [right, height]; any other shape gives the defaults, and the
// height is clamped to 0..1.
[[nodiscard]] SessionDock parseSessionDock(std::string_view stored);
[[nodiscard]] std::string encodeSessionDock(const SessionDock &dock);

}  // namespace quvo::app::prefkeys
