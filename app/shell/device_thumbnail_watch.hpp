#pragma once
// `DeviceThumbnailWatch`: watches one viewer session to one of the user's devices and keeps
// one picture of its screen in the workspace's picture store.
//
// The picture is taken once the session is connected, the host's privacy screen is off and
// the renderer shows a stream with a size; it is stored only if all of that still holds once
// it is taken, the application is in the foreground and the picture is 1 byte to 128 KiB.
// A session that ends first, a sign-out (the store's generation moves), a workspace or user
// change (the device's key changes) all end the watch without a picture. The session and
// its renderer are checked on each session change and on a short tick, since a renderer
// gets its first frame without the session telling.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/shell_session.hpp"
#include "platform/async/timers.hpp"
#include "platform/ui/subscription.hpp"

namespace quvo::app {

class Workspace;

class DeviceThumbnailWatch {
 public:
  static constexpr quvo::async::Millis kTick{250};
  static constexpr std::size_t kMaxImageBytes = 131072;

  struct Services {
    // The identity of the stream the session's renderer shows with a size of at least
    // 1 x 1, or null.
    std::function<const void *(const ShellSession &)> shownStream;
    // The renderer's current frame as PNG, its longer side at most 240 pixels; none when
    // there is no frame to take.
    std::function<std::optional<std::vector<std::uint8_t>>(const ShellSession &)> still;
    // Whether the application is in the foreground (empty: not known, taken as yes).
    std::function<bool()> foreground;
    quvo::async::Timers *timers = nullptr;  // default: the main loop's
    // Milliseconds since 1970 (default: the timers' wall clock).
    std::function<std::int64_t()> wallMs;
  };

  // Starts watching; a watch that has no key for the device, or a hosting session, is done
  // at once.
  DeviceThumbnailWatch(Workspace &workspace, std::string deviceId, ShellSessionPtr session,
                       Services services);
  DeviceThumbnailWatch(const DeviceThumbnailWatch &) = delete;
  DeviceThumbnailWatch &operator=(const DeviceThumbnailWatch &) = delete;

  // True once the watch has taken its picture or given up.
  [[nodiscard]] bool done() const { return done_; }
  [[nodiscard]] bool saved() const { return saved_; }

 private:
  [[nodiscard]] bool wanted() const;
  [[nodiscard]] bool pictureShowing() const;
  void check();
  void finish();

  Workspace &workspace_;
  std::string deviceId_;
  ShellSessionPtr session_;
  Services services_;
  std::string key_;
  std::uint64_t generation_ = 0;
  quvo::ui::Subscription sessionSubscription_;
  quvo::async::Timer tick_;
  bool done_ = false;
  bool saved_ = false;
};

}  // namespace quvo::app
