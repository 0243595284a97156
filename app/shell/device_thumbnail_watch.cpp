/*
 * Waits until a session shows its screen, takes one still and hands it to the workspace, then
 * shuts itself down. The constructor notes the device's key and the store's generation; the
 * session listener and the timer both lead to check(), which either returns to keep waiting or
 * goes on to finish().
 */
#include "app/shell/device_thumbnail_watch.hpp"

#include "app/core/device_thumbnail_store.hpp"
#include "app/core/workspace.hpp"

namespace quvo::app {

DeviceThumbnailWatch::DeviceThumbnailWatch(Workspace &workspace, std::string deviceId,
                                           ShellSessionPtr session, Services services)
    : workspace_(workspace),
      deviceId_(std::move(deviceId)),
      session_(std::move(session)),
      services_(std::move(services)) {
  if (services_.timers == nullptr) {
    services_.timers = &quvo::async::systemTimers();
  }
  if (!services_.wallMs) {
    quvo::async::Timers *timers = services_.timers;
    services_.wallMs = [timers] { return timers->wallMs(); };
  }
  const std::optional<std::string> key = workspace_.thumbnailKey(deviceId_);
  // In this case the watch starts out done: no listener or timer is set up and the session is let
  // go at once.
  if (!key || !session_ || session_->hosting() || workspace_.thumbnails() == nullptr ||
      !services_.shownStream || !services_.still) {
    done_ = true;
    session_.reset();
    return;
  }
  key_ = *key;
  generation_ = workspace_.thumbnails()->generation();
  sessionSubscription_ = session_->changes().addListener([this] { check(); });
  tick_ = services_.timers->every(kTick, [this] { check(); });
  check();
}

// Compares the present key and generation with those noted at construction. It reads session_, so
// it must not run after finish().
bool DeviceThumbnailWatch::wanted() const {
  return workspace_.thumbnails() != nullptr &&
         workspace_.thumbnails()->generation() == generation_ &&
         workspace_.thumbnailKey(deviceId_) == key_ && !session_->terminal();
}

bool DeviceThumbnailWatch::pictureShowing() const {
  return session_->connected() && !session_->peerPrivacyOn() &&
         services_.shownStream(*session_) != nullptr;
}

void DeviceThumbnailWatch::check() {
  if (done_) {
    return;
  }
  if (wanted() && !pictureShowing()) {
    return;  // keep watching
  }
  if (!wanted()) {
    finish();
    return;
  }
  const std::int64_t capturedAt = services_.wallMs();
  // Noted before the still is taken and compared afterwards, so a switch of streams in between
  // drops the picture.
  const void *stream = services_.shownStream(*session_);
  std::optional<std::vector<std::uint8_t>> image = services_.still(*session_);
  const bool foreground = !services_.foreground || services_.foreground();
  if (image && !image->empty() && image->size() <= kMaxImageBytes && foreground && wanted() &&
      pictureShowing() && services_.shownStream(*session_) == stream) {
    workspace_.saveDeviceThumbnail(key_, DeviceThumbnail{std::move(*image), capturedAt});
    saved_ = true;
  }
  // Reached whether or not the picture was stored, so a rejected one is not tried again.
  finish();
}

void DeviceThumbnailWatch::finish() {
  done_ = true;
  sessionSubscription_ = {};
  tick_ = {};
  // The session stays with its owner; the watch keeps no hold on it.
  session_.reset();
}

}  // namespace quvo::app
