#pragma once
// A sender inside a peer connection's pipeline: an app source fed from the current track's
// frame hub, then conversion, rate and size limits and the encoder, ending on a webrtcbin
// sink pad. The encoder chain stays while the track in front of it is swapped, so replacing
// a track needs no new negotiation.

#include <gst/gst.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/webrtc/gst_support.hpp"
#include "platform/webrtc/gst_track.hpp"
#include "platform/webrtc/rtp_sender.hpp"

namespace quvo::webrtc {

class GstRtpSender final : public RtpSender {
 public:
  struct Feed;  // what the source thread pushes into; shared with the hub subscription

  // VP8 always; H.264 only when answering a peer that offered nothing else.
  enum class VideoCodec { Vp8, H264 };
  // vp8enc's settings for a live screen (real-time deadline, constant bit rate, no look-ahead),
  // as gst-launch properties; the bitrate and effort then follow the sender's parameters. One
  // thread: libvpx's helper threads wait for each other by spinning, which on a busy machine
  // cost three to ten times the CPU of one thread for no faster frames.
  static constexpr const char *kVp8ScreenSettings =
      "deadline=1 cpu-used=16 threads=1 end-usage=cbr lag-in-frames=0 error-resilient=default "
      "keyframe-max-dist=3000 target-bitrate=6000000 buffer-size=1000 buffer-initial-size=500 "
      "buffer-optimal-size=600";

  // Builds the chain in `pipeline` and links it to webrtcbin with the given payload type.
  GstRtpSender(GstElement *pipeline, GstElement *webrtc, TrackKind kind,
               std::vector<std::string> streamIds, int payloadType,
               VideoCodec codec = VideoCodec::Vp8);
  ~GstRtpSender() override;

  TrackPtr track() const override { return track_; }
  TrackKind kind() const override { return kind_; }
  std::vector<std::string> streamIds() const override { return streamIds_; }
  async::Task<void> replaceTrack(TrackPtr track) override;
  // The synchronous core of replaceTrack; throws std::invalid_argument for a wrong track.
  void setTrack(TrackPtr track);
  RtpParameters parameters() const override { return parameters_; }
  async::Task<void> setParameters(RtpParameters parameters) override;

  // Stops sending: the media line stays and only receives from now on.
  void stopSending();
  // Detaches from the track and takes the chain out of the pipeline.
  void remove();
  bool removed() const { return removed_; }
  // Sends the track's latest picture again as a key frame: a still screen sends nothing new,
  // and what it sent before the path to the peer was open never arrived.
  void resendPicture();
  // Frames that left the encoder, SSRC and media line, for statistics.
  std::uint64_t framesSent() const;
  std::uint32_t ssrc() const { return ssrc_; }
  int mline() const;
  // Frames per second out of the encoder, refreshed by `sampleRate`.
  double framesPerSecond() const { return fps_; }
  void sampleRate(double seconds);

 private:
  void attach(const std::shared_ptr<GstTrack> &track);
  void detach();
  void applyVideoLimits();

  GstElement *pipeline_;  // own reference: a sender may outlive its connection
  GstElement *webrtc_;    // own reference
  TrackKind kind_;
  VideoCodec codec_;
  std::vector<std::string> streamIds_;
  std::vector<GstElement *> chain_;  // owned by the pipeline
  GstElement *appsrc_ = nullptr;
  GstElement *filter_ = nullptr;
  GstElement *encoder_ = nullptr;
  GstPtr<GstPad> sinkPad_;  // the webrtcbin request pad
  std::shared_ptr<Feed> feed_;
  TrackPtr track_;
  std::shared_ptr<FrameHub> hub_;
  std::uint64_t subscription_ = 0;
  RtpParameters parameters_;
  std::uint32_t ssrc_;
  bool removed_ = false;
  std::uint64_t lastFrames_ = 0;
  double fps_ = 0;
};

}  // namespace quvo::webrtc
