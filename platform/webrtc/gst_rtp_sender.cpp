#include "platform/webrtc/gst_rtp_sender.hpp"

#include <gst/app/gstappsrc.h>
#include <gst/video/video.h>
#include <gst/webrtc/webrtc.h>

#include <cmath>
#include <string_view>
#include <mutex>
#include <stdexcept>

#include "platform/webrtc/thread_check.hpp"

namespace quvo::webrtc {

struct GstRtpSender::Feed {
  GstElement *appsrc = nullptr;  // own reference
  std::mutex mutex;
  GstCaps *caps = nullptr;  // last caps handed to the app source
  // The track's frames; a screen source sends frames only when the picture changes, so its
  // latest one is sent again when a consumer needs a picture now.
  std::shared_ptr<FrameHub> source;
  std::atomic<int> width{0}, height{0};
  std::atomic<std::uint64_t> frames{0};
  ~Feed() {
    if (caps != nullptr) {
      gst_caps_unref(caps);
    }
    gst_object_unref(appsrc);
  }
  // On the source's streaming thread.
  void push(GstSample *sample) {
    GstBuffer *in = gst_sample_get_buffer(sample);
    GstCaps *sampleCaps = gst_sample_get_caps(sample);
    if (in == nullptr || sampleCaps == nullptr) {
      return;
    }
    {
      std::lock_guard lock(mutex);
      if (caps == nullptr || !gst_caps_is_equal(caps, sampleCaps)) {
        gst_caps_replace(&caps, sampleCaps);
        gst_app_src_set_caps(GST_APP_SRC(appsrc), sampleCaps);
        const GstStructure *s = gst_caps_get_structure(sampleCaps, 0);
        int w = 0, h = 0;
        if (gst_structure_get_int(s, "width", &w) && gst_structure_get_int(s, "height", &h)) {
          width = w;
          height = h;
        }
      }
    }
    // A new buffer sharing the memory: the app source stamps it on its own clock.
    GstBuffer *out = gst_buffer_copy(in);
    GST_BUFFER_PTS(out) = GST_CLOCK_TIME_NONE;
    GST_BUFFER_DTS(out) = GST_CLOCK_TIME_NONE;
    GST_BUFFER_DURATION(out) = GST_CLOCK_TIME_NONE;
    gst_app_src_push_buffer(GST_APP_SRC(appsrc), out);
  }
  // Any thread. Sends the track's latest frame again, as a key frame when `key` is set.
  void repeat(bool key) {
    std::shared_ptr<FrameHub> hub;
    {
      std::lock_guard lock(mutex);
      hub = source;
    }
    GstSample *latest = hub ? hub->latest() : nullptr;
    if (latest == nullptr) {
      return;
    }
    if (key) {
      // Queued in the stream ahead of the frame, so the encoder makes that very frame a key
      // frame.
      gst_element_send_event(appsrc, gst_video_event_new_downstream_force_key_unit(
                                         GST_CLOCK_TIME_NONE, GST_CLOCK_TIME_NONE,
                                         GST_CLOCK_TIME_NONE, TRUE, 0));
    }
    push(latest);
    gst_sample_unref(latest);
  }
};

namespace {

GstPadProbeReturn countCb(GstPad *, GstPadProbeInfo *, gpointer data) {
  static_cast<std::atomic<std::uint64_t> *>(data)->fetch_add(1, std::memory_order_relaxed);
  return GST_PAD_PROBE_OK;
}

// The receiver lost the picture and asks for a key frame. The encoder would make its next
// frame one, but a still screen may send no next frame: the latest one goes again.
GstPadProbeReturn keyFrameWantedCb(GstPad *, GstPadProbeInfo *info, gpointer data) {
  GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
  if (event != nullptr && gst_video_event_is_force_key_unit(event)) {
    if (auto feed = static_cast<std::weak_ptr<GstRtpSender::Feed> *>(data)->lock()) {
      feed->repeat(true);
    }
  }
  return GST_PAD_PROBE_OK;
}

GstElement *add(GstElement *pipeline, std::vector<GstElement *> &chain, const char *factory,
                const std::string &name = {}) {
  GstElement *e = makeElement(factory, name.empty() ? nullptr : name.c_str());
  gst_bin_add(GST_BIN(pipeline), e);
  chain.push_back(e);
  return e;
}

}  // namespace

GstRtpSender::GstRtpSender(GstElement *pipeline, GstElement *webrtc, TrackKind kind,
                           std::vector<std::string> streamIds, int payloadType,
                           VideoCodec codec)
    : pipeline_(GST_ELEMENT(gst_object_ref(pipeline))),
      webrtc_(GST_ELEMENT(gst_object_ref(webrtc))), kind_(kind), codec_(codec),
      streamIds_(std::move(streamIds)), ssrc_(g_random_int()) {
  const bool video = kind == TrackKind::Video;
  // Named so that its streaming thread reads "send<n>:src" in thread listings.
  static std::atomic<unsigned> senders{0};
  const unsigned number = senders++;
  appsrc_ = add(pipeline, chain_, "appsrc", "send" + std::to_string(number));
  g_object_set(appsrc_, "is-live", TRUE, "do-timestamp", TRUE, "format", GST_FORMAT_TIME,
               "block", FALSE, "max-buffers", guint64(video ? 2 : 20), nullptr);
  // A slow encoder drops the oldest waiting frame instead of queueing latency.
  gst_util_set_object_arg(G_OBJECT(appsrc_), "leaky-type", "downstream");
  feed_ = std::make_shared<Feed>();
  feed_->appsrc = GST_ELEMENT(gst_object_ref(appsrc_));

  GstCapsPtr rtpCaps;
  GstElement *payloader = nullptr;
  if (video) {
    // One thread: helper threads cost more in hand-overs than they save for a frame.
    add(pipeline, chain_, "videoconvert");
    add(pipeline, chain_, "videoscale");
    GstElement *rate = add(pipeline, chain_, "videorate");
    g_object_set(rate, "drop-only", TRUE, "skip-to-first", TRUE, nullptr);
    filter_ = add(pipeline, chain_, "capsfilter");
    // Conversion and encoding on two threads; a busy encoder drops the oldest frame.
    GstElement *queue = add(pipeline, chain_, "queue", "sendq" + std::to_string(number));
    g_object_set(queue, "max-size-buffers", 1u, "max-size-bytes", 0u, "max-size-time",
                 guint64(0), nullptr);
    gst_util_set_object_arg(G_OBJECT(queue), "leaky", "downstream");
    if (codec == VideoCodec::H264) {
      encoder_ = add(pipeline, chain_, "x264enc");
      gst_util_set_object_arg(G_OBJECT(encoder_), "tune", "zerolatency");
      gst_util_set_object_arg(G_OBJECT(encoder_), "speed-preset", "ultrafast");
      g_object_set(encoder_, "bitrate", 6000u, "key-int-max", 3000u, "threads", 2u, nullptr);
      // Constrained baseline: what every browser decodes.
      GstElement *profile = add(pipeline, chain_, "capsfilter");
      GstCapsPtr h264(
          gst_caps_from_string("video/x-h264,profile=constrained-baseline,level=(string)3.1"));
      g_object_set(profile, "caps", h264.get(), nullptr);
      payloader = add(pipeline, chain_, "rtph264pay");
      g_object_set(payloader, "mtu", 1200, "pt", payloadType, "ssrc", ssrc_, "config-interval",
                   -1, nullptr);
      gst_util_set_object_arg(G_OBJECT(payloader), "aggregate-mode", "zero-latency");
      rtpCaps.reset(gst_caps_new_simple(
          "application/x-rtp", "media", G_TYPE_STRING, "video", "encoding-name", G_TYPE_STRING,
          "H264", "payload", G_TYPE_INT, payloadType, "clock-rate", G_TYPE_INT, 90000,
          "packetization-mode", G_TYPE_STRING, "1", nullptr));
      // No profile-level-id here: the payloader states the one it finds in the stream (x264
      // writes constrained baseline as 42c01f where browsers offer 42e01f; both mean the same).
    } else {
      encoder_ = add(pipeline, chain_, "vp8enc");
      for (std::string_view rest = kVp8ScreenSettings; !rest.empty();) {
        const auto space = rest.find(' ');
        const auto pair = rest.substr(0, space);
        rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
        if (const auto equals = pair.find('='); equals != std::string_view::npos) {
          gst_util_set_object_arg(G_OBJECT(encoder_), std::string(pair.substr(0, equals)).c_str(),
                                  std::string(pair.substr(equals + 1)).c_str());
        }
      }
      payloader = add(pipeline, chain_, "rtpvp8pay");
      g_object_set(payloader, "mtu", 1200, "pt", payloadType, "ssrc", ssrc_,
                   "picture-id-mode", 2, nullptr);
      rtpCaps.reset(gst_caps_new_simple("application/x-rtp", "media", G_TYPE_STRING, "video",
                                        "encoding-name", G_TYPE_STRING, "VP8", "payload",
                                        G_TYPE_INT, payloadType, "clock-rate", G_TYPE_INT,
                                        90000, nullptr));
    }
    parameters_.encodings.push_back(
        RtpEncodingParameters{6000000, 30.0, 1.0, true});
    applyVideoLimits();
  } else {
    add(pipeline, chain_, "audioconvert");
    add(pipeline, chain_, "audioresample");
    filter_ = add(pipeline, chain_, "capsfilter");
    GstCapsPtr raw(gst_caps_from_string("audio/x-raw,rate=48000,channels=2"));
    g_object_set(filter_, "caps", raw.get(), nullptr);
    encoder_ = add(pipeline, chain_, "opusenc");
    payloader = add(pipeline, chain_, "rtpopuspay");
    g_object_set(payloader, "mtu", 1200, "pt", payloadType, "ssrc", ssrc_, nullptr);
    rtpCaps.reset(gst_caps_new_simple("application/x-rtp", "media", G_TYPE_STRING, "audio",
                                      "encoding-name", G_TYPE_STRING, "OPUS", "payload",
                                      G_TYPE_INT, payloadType, "clock-rate", G_TYPE_INT, 48000,
                                      "encoding-params", G_TYPE_STRING, "2", nullptr));
    parameters_.encodings.push_back(RtpEncodingParameters{});
  }
  // With the SSRC in the caps webrtcbin names the stream for it in the description.
  gst_caps_set_simple(rtpCaps.get(), "ssrc", G_TYPE_UINT, ssrc_, nullptr);
  GstElement *rtpFilter = add(pipeline, chain_, "capsfilter");
  g_object_set(rtpFilter, "caps", rtpCaps.get(), nullptr);

  for (std::size_t i = 0; i + 1 < chain_.size(); ++i) {
    if (!gst_element_link(chain_[i], chain_[i + 1])) {
      throw std::runtime_error("cannot link the sender chain");
    }
  }
  GstPtr<GstPad> encoderSrc(gst_element_get_static_pad(encoder_, "src"));
  gst_pad_add_probe(encoderSrc.get(), GST_PAD_PROBE_TYPE_BUFFER, countCb, &feed_->frames,
                    nullptr);
  if (video) {
    gst_pad_add_probe(encoderSrc.get(), GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, keyFrameWantedCb,
                      new std::weak_ptr<Feed>(feed_),
                      [](gpointer d) { delete static_cast<std::weak_ptr<Feed> *>(d); });
  }

  // Unnamed: webrtcbin then reuses a media line of this kind that an offer made and nothing
  // sends on yet, or opens a new one.
  GstPadTemplate *tmpl =
      gst_element_class_get_pad_template(GST_ELEMENT_GET_CLASS(webrtc), "sink_%u");
  sinkPad_.reset(gst_element_request_pad(webrtc, tmpl, nullptr, rtpCaps.get()));
  if (!sinkPad_) {
    throw std::runtime_error("webrtcbin refused a new media line");
  }
  if (!streamIds_.empty() && g_object_class_find_property(G_OBJECT_GET_CLASS(sinkPad_.get()),
                                                          "msid") != nullptr) {
    g_object_set(sinkPad_.get(), "msid", streamIds_.front().c_str(), nullptr);
  }
  GstWebRTCRTPTransceiver *trans = nullptr;
  g_object_get(sinkPad_.get(), "transceiver", &trans, nullptr);
  if (trans != nullptr) {
    g_object_set(trans, "codec-preferences", rtpCaps.get(), "do-nack", TRUE, "direction",
                 GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV, nullptr);
    gst_object_unref(trans);
  }
  GstPtr<GstPad> last(gst_element_get_static_pad(chain_.back(), "src"));
  if (gst_pad_link(last.get(), sinkPad_.get()) != GST_PAD_LINK_OK) {
    throw std::runtime_error("cannot link the sender to webrtcbin");
  }
  for (auto *e : chain_) {
    gst_element_sync_state_with_parent(e);
  }
}

GstRtpSender::~GstRtpSender() {
  remove();
  gst_object_unref(webrtc_);
  gst_object_unref(pipeline_);
}

int GstRtpSender::mline() const {
  if (!sinkPad_) {
    return -1;
  }
  GstWebRTCRTPTransceiver *trans = nullptr;
  g_object_get(sinkPad_.get(), "transceiver", &trans, nullptr);
  int m = -1;
  if (trans != nullptr) {
    guint index = 0;
    g_object_get(trans, "mlineindex", &index, nullptr);
    m = int(index);
    gst_object_unref(trans);
  }
  return m;
}

std::uint64_t GstRtpSender::framesSent() const { return feed_->frames.load(); }

void GstRtpSender::sampleRate(double seconds) {
  const auto now = framesSent();
  if (seconds > 0) {
    fps_ = double(now - lastFrames_) / seconds;
  }
  lastFrames_ = now;
}

void GstRtpSender::attach(const std::shared_ptr<GstTrack> &track) {
  hub_ = track->hub();
  {
    std::lock_guard lock(feed_->mutex);
    feed_->source = hub_;
  }
  std::weak_ptr<Feed> weak = feed_;
  subscription_ = hub_->subscribe([weak](GstSample *sample) {
    if (auto feed = weak.lock()) {
      feed->push(sample);
    }
  });
  // The picture as it is now, without waiting for the screen to change.
  if (kind_ == TrackKind::Video) {
    feed_->repeat(false);
  }
}

void GstRtpSender::resendPicture() {
  if (kind_ == TrackKind::Video && !removed_ && track_) {
    feed_->repeat(true);
  }
}

void GstRtpSender::detach() {
  if (hub_) {
    hub_->unsubscribe(subscription_);
    hub_.reset();
  }
  std::lock_guard lock(feed_->mutex);
  feed_->source.reset();
}

async::Task<void> GstRtpSender::replaceTrack(TrackPtr track) {
  QUVO_WEBRTC_MAIN_THREAD();
  setTrack(std::move(track));
  co_return;
}

void GstRtpSender::setTrack(TrackPtr track) {
  if (removed_) {
    throw std::runtime_error("the sender was removed");
  }
  std::shared_ptr<GstTrack> gst;
  if (track) {
    if (track->kind() != kind_) {
      throw std::invalid_argument("a track of another kind cannot replace this one");
    }
    gst = std::dynamic_pointer_cast<GstTrack>(track);
    if (!gst) {
      throw std::invalid_argument("the track does not come from this facility");
    }
  }
  detach();
  track_ = track;
  if (gst) {
    attach(gst);
  }
}

void GstRtpSender::applyVideoLimits() {
  const auto &e = parameters_.encodings.front();
  const int fps = e.maxFramerate ? std::max(1, int(std::lround(*e.maxFramerate))) : 30;
  // A range: the rate drops to the cap but never rises above what the source gives.
  GstCaps *caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420",
                                      "framerate", GST_TYPE_FRACTION_RANGE, 1, 1, fps, 1,
                                      nullptr);
  const double scale = e.scaleResolutionDownBy.value_or(1.0);
  const int w = feed_->width, h = feed_->height;
  if (scale > 1.0 && w > 0 && h > 0) {
    // Even sizes: the encoder works on 2x2 chroma blocks.
    gst_caps_set_simple(caps, "width", G_TYPE_INT, std::max(2, int(w / scale) & ~1), "height",
                        G_TYPE_INT, std::max(2, int(h / scale) & ~1), nullptr);
  }
  g_object_set(filter_, "caps", caps, nullptr);
  gst_caps_unref(caps);
  if (e.maxBitrate && codec_ == VideoCodec::H264) {
    g_object_set(encoder_, "bitrate", guint(std::max(1, *e.maxBitrate / 1000)), nullptr);
  } else if (e.maxBitrate) {
    g_object_set(encoder_, "target-bitrate", *e.maxBitrate, nullptr);
    // Very low rates look better with more effort per frame.
    g_object_set(encoder_, "cpu-used", *e.maxBitrate < 1000000 ? 8 : 16, nullptr);
  }
}

async::Task<void> GstRtpSender::setParameters(RtpParameters parameters) {
  QUVO_WEBRTC_MAIN_THREAD();
  if (removed_) {
    throw std::runtime_error("the sender was removed");
  }
  if (parameters.encodings.size() != parameters_.encodings.size()) {
    throw std::runtime_error("the number of encodings cannot change");
  }
  for (const auto &e : parameters.encodings) {
    if ((e.maxBitrate && *e.maxBitrate <= 0) || (e.maxFramerate && *e.maxFramerate <= 0) ||
        (e.scaleResolutionDownBy && *e.scaleResolutionDownBy < 1.0)) {
      throw std::runtime_error("invalid encoding parameters");
    }
  }
  parameters_ = std::move(parameters);
  if (kind_ == TrackKind::Video) {
    applyVideoLimits();
  } else if (parameters_.encodings.front().maxBitrate) {
    g_object_set(encoder_, "bitrate",
                 std::clamp(*parameters_.encodings.front().maxBitrate, 4000, 650000), nullptr);
  }
  co_return;
}

void GstRtpSender::stopSending() {
  detach();
  track_.reset();
  if (sinkPad_) {
    GstWebRTCRTPTransceiver *trans = nullptr;
    g_object_get(sinkPad_.get(), "transceiver", &trans, nullptr);
    if (trans != nullptr) {
      g_object_set(trans, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, nullptr);
      gst_object_unref(trans);
    }
  }
}

void GstRtpSender::remove() {
  if (removed_) {
    return;
  }
  removed_ = true;
  detach();
  track_.reset();
  for (auto *e : chain_) {
    gst_element_set_locked_state(e, TRUE);
    gst_element_set_state(e, GST_STATE_NULL);
  }
  if (sinkPad_) {
    GstPtr<GstPad> peer(gst_pad_get_peer(sinkPad_.get()));
    if (peer) {
      gst_pad_unlink(peer.get(), sinkPad_.get());
    }
    gst_element_release_request_pad(webrtc_, sinkPad_.get());
    sinkPad_.reset();
  }
  for (auto *e : chain_) {
    gst_bin_remove(GST_BIN(pipeline_), e);
  }
  chain_.clear();
}

}  // namespace quvo::webrtc
