/*
 * Keeps an ordered list of shared tracks under one stream id, using a random UUID when the given
 * id is empty. Adding ignores null and a track already held, compared by pointer, so the lookups
 * can call through the entries without checking them.
 */
#include "platform/webrtc/media_stream.hpp"

#include <glib.h>

#include <algorithm>

#include "platform/webrtc/thread_check.hpp"

namespace quvo::webrtc {

MediaStream::MediaStream(std::string id) : id_(std::move(id)) {
  if (id_.empty()) {
    char *uuid = g_uuid_string_random();
    id_ = uuid;
    g_free(uuid);
  }
}

std::shared_ptr<MediaStream> MediaStream::create(std::string id) {
  return std::make_shared<MediaStream>(std::move(id));
}

std::vector<TrackPtr> MediaStream::tracksOf(TrackKind kind) const {
  std::vector<TrackPtr> out;
  for (const auto &t : tracks_) {
    if (t->kind() == kind) {
      out.push_back(t);
    }
  }
  return out;
}

TrackPtr MediaStream::firstTrack(TrackKind kind) const {
  for (const auto &t : tracks_) {
    if (t->kind() == kind) {
      return t;
    }
  }
  return nullptr;
}

void MediaStream::addTrack(TrackPtr track) {
  QUVO_WEBRTC_MAIN_THREAD();
  if (track && std::find(tracks_.begin(), tracks_.end(), track) == tracks_.end()) {
    tracks_.push_back(std::move(track));
  }
}

void MediaStream::removeTrack(const TrackPtr &track) {
  QUVO_WEBRTC_MAIN_THREAD();
  tracks_.erase(std::remove(tracks_.begin(), tracks_.end(), track), tracks_.end());
}

// Ends the tracks but leaves them in the list, so lookups still return them afterwards.
void MediaStream::stop() {
  QUVO_WEBRTC_MAIN_THREAD();
  for (auto &t : tracks_) {
    t->stop();
  }
}

}  // namespace quvo::webrtc
