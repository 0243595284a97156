#pragma once
// A media stream: an id and the tracks grouped under it. Received tracks carry the ids of the
// streams the sender named for them.

#include <memory>
#include <string>
#include <vector>

#include "platform/webrtc/media_stream_track.hpp"

namespace quvo::webrtc {

class MediaStream {
 public:
  explicit MediaStream(std::string id);
  static std::shared_ptr<MediaStream> create(std::string id = {});

  const std::string &id() const { return id_; }
  const std::vector<TrackPtr> &tracks() const { return tracks_; }
  std::vector<TrackPtr> tracksOf(TrackKind kind) const;
  TrackPtr firstTrack(TrackKind kind) const;
  void addTrack(TrackPtr track);
  void removeTrack(const TrackPtr &track);
  // Stops every track (a capture is then released).
  void stop();

 private:
  std::string id_;
  std::vector<TrackPtr> tracks_;
};

using StreamPtr = std::shared_ptr<MediaStream>;

}  // namespace quvo::webrtc
