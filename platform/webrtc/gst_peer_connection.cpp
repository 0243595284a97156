/*
 * Runs a WebRTC peer connection on GStreamer's webrtcbin and the libnice agent inside it, with an
 * interface shaped like the browser one. Callbacks on GStreamer and libnice threads copy what they
 * need and post it to the main loop, where the connection's own methods change its state and emit
 * events. What both sides touch sits in Shared, in each Receiver's frame counter and in the
 * FrameHub. Small ping and echo packets, sent beside the media on the ICE path, give the
 * round-trip time and reveal a silent peer. A connection is built by create(), negotiated through
 * descriptions and candidates, and ignores late events once close() has run.
 */
#include "platform/webrtc/gst_peer_connection.hpp"

#include <gst/app/gstappsink.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>
#include <linux/filter.h>
#include <nice/agent.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "platform/webrtc/thread_check.hpp"

namespace quvo::webrtc {

namespace {

// The top two bits of 0xF7 are 11, while RTP and RTCP packets start with 10, so a marker cannot be
// taken for media.
constexpr std::uint8_t kMarker = 0xF7;
constexpr std::uint8_t kPing = 'P';
constexpr std::uint8_t kEcho = 'E';
// Four header bytes (marker, 'q', type, zero) plus an eight-byte time stamp. inbound() compares
// packet sizes with this first, so both ends must agree on it.
constexpr std::size_t kMarkerSize = 12;
// Payload types used when we make the offer. When answering, addTrack() replaces them with the
// numbers the remote offer gives.
constexpr int kVideoPayload = 96;
constexpr int kAudioPayload = 111;

using Weak = std::weak_ptr<GstPeerConnection>;

// Runs `fn(connection)` on the main loop if the connection still exists.
template <typename Fn>
void toMain(const Weak &weak, Fn fn) {
  // Only a weak pointer travels with the task, so queued events do not keep a connection alive.
  // The lock then holds it for the whole call, even if an event handler drops the last outside
  // reference.
  postFromStreamingThread([weak, fn = std::move(fn)]() mutable {
    if (auto self = weak.lock()) {
      QUVO_WEBRTC_MAIN_THREAD();
      fn(*self);
    }
  });
}

// `data` is the heap-allocated Weak that build() hands to connectWithData() for each signal.
const Weak &weakOf(gpointer data) { return *static_cast<Weak *>(data); }

// Turns GStreamer field names into the names getStats() looks up: "packets-lost" becomes
// "packetsLost", and "ssrc" stays as it is. A separator is dropped and raises the letter after it.
std::string camelCase(const char *name) {
  std::string out;
  bool upper = false;
  for (const char *p = name; *p != 0; ++p) {
    if (*p == '-' || *p == '_') {
      upper = true;
    } else {
      out += upper ? char(g_ascii_toupper(*p)) : *p;
      upper = false;
    }
  }
  return out;
}

// Reduces a GValue to a bool, a double or a string, and gives nullopt for a type it does not
// handle so that convertStats() can skip the field. 64-bit integers become doubles and are exact
// only up to 2^53.
std::optional<StatValue> statValue(const GValue *v) {
  const GType t = G_VALUE_TYPE(v);
  // Each enum has a GType of its own, so the switch looks at the fundamental type to catch them
  // all in one case.
  switch (G_TYPE_FUNDAMENTAL(t)) {
    // gboolean is an int; the cast keeps the value from being stored as a number.
    case G_TYPE_BOOLEAN: return StatValue(bool(g_value_get_boolean(v)));
    case G_TYPE_INT: return StatValue(double(g_value_get_int(v)));
    case G_TYPE_UINT: return StatValue(double(g_value_get_uint(v)));
    case G_TYPE_INT64: return StatValue(double(g_value_get_int64(v)));
    case G_TYPE_UINT64: return StatValue(double(g_value_get_uint64(v)));
    case G_TYPE_DOUBLE: return StatValue(g_value_get_double(v));
    case G_TYPE_FLOAT: return StatValue(double(g_value_get_float(v)));
    case G_TYPE_STRING:
      // A string GValue may hold null, from which std::string must not be built.
      return g_value_get_string(v) != nullptr ? std::optional(StatValue(std::string(g_value_get_string(v))))
                                              : std::nullopt;
    case G_TYPE_ENUM: {
      // The nick can be looked up only through the enum class, which is referenced for the lookup.
      // The nick is copied into `out` before that reference is given back.
      GEnumClass *klass = G_ENUM_CLASS(g_type_class_ref(t));
      GEnumValue *ev = g_enum_get_value(klass, g_value_get_enum(v));
      std::optional<StatValue> out;
      if (ev != nullptr) {
        out = StatValue(std::string(ev->value_nick));
      }
      g_type_class_unref(klass);
      return out;
    }
    default: return std::nullopt;
  }
}

// Flattens webrtcbin's reply, a structure whose fields are themselves structures, into one report
// per nested structure. "type" and "id" become members of the report; the other fields go into
// `values` under their camelCase names.
StatsReports convertStats(const GstStructure *reply) {
  StatsReports out;
  const int n = gst_structure_n_fields(reply);
  for (int i = 0; i < n; ++i) {
    const GValue *v = gst_structure_get_value(reply, gst_structure_nth_field_name(reply, i));
    // Fields of the reply that are not nested structures carry no report.
    if (!GST_VALUE_HOLDS_STRUCTURE(v)) {
      continue;
    }
    const GstStructure *s = gst_value_get_structure(v);
    StatsReport report;
    const int m = gst_structure_n_fields(s);
    for (int j = 0; j < m; ++j) {
      const char *name = gst_structure_nth_field_name(s, j);
      auto value = statValue(gst_structure_get_value(s, name));
      if (!value) {
        continue;
      }
      if (std::strcmp(name, "type") == 0) {
        // std::get throws if the field was not converted to a string. The type normally arrives as
        // an enum, which statValue() has turned into its nick, such as "codec".
        report.type = std::get<std::string>(*value);
      } else if (std::strcmp(name, "id") == 0) {
        report.id = std::get<std::string>(*value);
      } else {
        report.values[camelCase(name)] = *value;
      }
    }
    // Reports refer to each other by id, so one without an id takes the name of its field in the
    // reply.
    if (report.id.empty()) {
      report.id = gst_structure_nth_field_name(reply, i);
    }
    out.push_back(std::move(report));
  }
  return out;
}

PeerConnectionState stateFrom(GstWebRTCPeerConnectionState s) {
  switch (s) {
    case GST_WEBRTC_PEER_CONNECTION_STATE_NEW: return PeerConnectionState::New;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING: return PeerConnectionState::Connecting;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED: return PeerConnectionState::Connected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED: return PeerConnectionState::Disconnected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED: return PeerConnectionState::Failed;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED: return PeerConnectionState::Closed;
  }
  // Reached only for a value outside the enumerators above. Leaving out a default case lets the
  // compiler point out an enumerator that is not handled.
  return PeerConnectionState::New;
}

IceConnectionState iceStateFrom(GstWebRTCICEConnectionState s) {
  switch (s) {
    case GST_WEBRTC_ICE_CONNECTION_STATE_NEW: return IceConnectionState::New;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CHECKING: return IceConnectionState::Checking;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED: return IceConnectionState::Connected;
    case GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED: return IceConnectionState::Completed;
    case GST_WEBRTC_ICE_CONNECTION_STATE_FAILED: return IceConnectionState::Failed;
    case GST_WEBRTC_ICE_CONNECTION_STATE_DISCONNECTED: return IceConnectionState::Disconnected;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CLOSED: return IceConnectionState::Closed;
  }
  return IceConnectionState::New;
}

// Gives the short type names that candidate lines in SDP use; an unknown value counts as "host".
const char *candidateType(NiceCandidateType t) {
  switch (t) {
    case NICE_CANDIDATE_TYPE_HOST: return "host";
    case NICE_CANDIDATE_TYPE_SERVER_REFLEXIVE: return "srflx";
    case NICE_CANDIDATE_TYPE_PEER_REFLEXIVE: return "prflx";
    case NICE_CANDIDATE_TYPE_RELAYED: return "relay";
  }
  return "host";
}

// Makes the "address:port type" text that is logged and that getStats() reports as the local or
// remote address of the selected pair.
std::string describe(NiceCandidate *c) {
  gchar buf[NICE_ADDRESS_STRING_LEN];
  nice_address_to_string(&c->addr, buf);
  return std::string(buf) + ":" + std::to_string(nice_address_get_port(&c->addr)) + " " +
         candidateType(c->type);
}

// Characters such as ':' and '@' separate the parts of a TURN URI, so they must be escaped inside
// a user name or credential: "a@b" becomes "a%40b".
std::string percentEncode(const std::string &s) {
  GCharPtr out(g_uri_escape_string(s.c_str(), nullptr, FALSE));
  return out.get();
}

// A promise whose reply (copied) completes `done` on the main loop.
GstPromise *promiseFor(async::Completer<std::shared_ptr<GstStructure>> done) {
  // The promise carries its own heap copy of the completer, freed by the destroy callback below
  // when the promise lets go of its data. The caller owns the returned promise and drops its
  // reference after emitting the signal.
  auto *heap = new async::Completer<std::shared_ptr<GstStructure>>(std::move(done));
  return gst_promise_new_with_change_func(
      [](GstPromise *promise, gpointer data) {
        const GstStructure *reply = gst_promise_get_reply(promise);
        std::shared_ptr<GstStructure> copy;
        if (reply != nullptr) {
          // The reply belongs to the promise and dies with it, so the main loop gets a deep copy.
          // Without a reply the pointer stays empty, and each waiting method decides what that
          // means.
          copy.reset(gst_structure_copy(reply), gst_structure_free);
        }
        // Copied out of the heap object, since the promise may free that object before the posted
        // task runs.
        auto c = *static_cast<async::Completer<std::shared_ptr<GstStructure>> *>(data);
        postFromStreamingThread([c, copy]() mutable { c.complete(copy); });
      },
      heap, [](gpointer data) {
        delete static_cast<async::Completer<std::shared_ptr<GstStructure>> *>(data);
      });
}

// Turns a missing reply or an "error" field into an exception that starts with `what`. Callers for
// which an empty reply is normal must test for it before calling.
void throwIfError(const std::shared_ptr<GstStructure> &reply, const char *what) {
  if (!reply) {
    throw std::runtime_error(std::string(what) + ": the connection is closed");
  }
  if (gst_structure_has_field(reply.get(), "error")) {
    GError *error = nullptr;
    gst_structure_get(reply.get(), "error", G_TYPE_ERROR, &error, nullptr);
    // Takes ownership of the error so that it is freed when the throw below leaves the function.
    GErrorPtr holder(error);
    throw std::runtime_error(std::string(what) + ": " + (error ? error->message : "failed"));
  }
}

}  // namespace

// State shared with GStreamer threads: only atomics and thread-safe GLib objects.
struct GstPeerConnection::Shared {
  // Set once in build(), before probeTransports() can install a probe, and not changed afterwards.
  // That is why streaming threads may read it without a lock.
  NiceAgent *agent = nullptr;  // own reference
  // Zero means that no stream is known yet; send() then does nothing.
  std::atomic<guint> streamId{0};
  std::atomic<gint64> lastInboundUs{0};
  // Set by the first marker from the peer and never cleared. Until then silence proves nothing,
  // because the peer may not speak the marker at all.
  std::atomic<bool> peerSpeaks{false};
  // Latest round trip in microseconds, or -1 before the first echo.
  std::atomic<gint64> rttUs{-1};
  std::mutex blockMutex;
  std::vector<int> blockedFds;
  ~Shared() {
    if (agent != nullptr) {
      g_object_unref(agent);
    }
  }
  // Sends one marker packet on component 1 of the current stream. Called from the main loop for
  // pings and from streaming threads for echoes. It does not look at the send result; a lost
  // marker is made up for by the next ping.
  void send(std::uint8_t type, gint64 stamp) {
    const guint sid = streamId;
    if (agent == nullptr || sid == 0) {
      return;
    }
    std::uint8_t packet[kMarkerSize] = {kMarker, 'q', type, 0};
    // The stamp goes out in host byte order. The peer returns the bytes untouched and only their
    // sender reads them as a time, so neither byte order nor clocks need to match.
    std::memcpy(packet + 4, &stamp, sizeof stamp);
    nice_agent_send(agent, sid, 1, kMarkerSize, reinterpret_cast<const gchar *>(packet));
  }
  // On a nicesrc streaming thread. True when the buffer is our marker and must go no further.
  bool inbound(GstBuffer *buffer) {
    // Media and other traffic count as signs of life too, so the time is taken before the packet
    // is looked at.
    lastInboundUs = g_get_monotonic_time();
    // The size test spares ordinary packets the copy below; a packet of this size still has to
    // match the two leading bytes.
    if (gst_buffer_get_size(buffer) != kMarkerSize) {
      return false;
    }
    std::uint8_t packet[kMarkerSize];
    gst_buffer_extract(buffer, 0, packet, kMarkerSize);
    if (packet[0] != kMarker || packet[1] != 'q') {
      return false;
    }
    peerSpeaks = true;
    gint64 stamp = 0;
    std::memcpy(&stamp, packet + 4, sizeof stamp);
    if (packet[2] == kPing) {
      send(kEcho, stamp);
    } else if (packet[2] == kEcho) {
      // Both times come from our own monotonic clock. A ping stamped 5,000,000 whose echo arrives
      // at 5,042,000 gives 42,000 microseconds.
      rttUs = g_get_monotonic_time() - stamp;
    }
    // Markers of an unknown type are swallowed as well, so they do not reach webrtcbin.
    return true;
  }
};

// A received track: its decoder chain lives in the pipeline; frames go to the hub.
struct GstPeerConnection::Receiver {
  TrackKind kind = TrackKind::Video;
  // Stays -1 when the pad has no transceiver.
  int mline = -1;
  std::vector<std::string> msids;
  std::shared_ptr<FrameHub> hub = std::make_shared<FrameHub>();
  // Counted on the decoder's streaming thread and read on the main loop by tick() and getStats().
  std::atomic<std::uint64_t> frames{0};
  // The value of `frames` at the last tick, from which tick() works out `fps`.
  std::uint64_t lastFrames = 0;  // main loop
  double fps = 0;                // main loop
  TrackPtr track;                // main loop
};

namespace {

// Runs for each decoded buffer. Relaxed order is enough, because no other data is published
// through the counter.
GstPadProbeReturn countFramesCb(GstPad *, GstPadProbeInfo *, gpointer data) {
  (*static_cast<std::shared_ptr<GstPeerConnection::Receiver> *>(data))
      ->frames.fetch_add(1, std::memory_order_relaxed);
  return GST_PAD_PROBE_OK;
}

GstFlowReturn receiverSampleCb(GstAppSink *sink, gpointer data) {
  auto &hub = *static_cast<std::shared_ptr<FrameHub> *>(data);
  // The pulled sample is ours to release, and may be null when the stream has ended.
  GstSample *sample = gst_app_sink_pull_sample(sink);
  if (sample != nullptr) {
    hub->push(sample);
    gst_sample_unref(sample);
  }
  return GST_FLOW_OK;
}

// Received sound reaches the speakers only while its track is enabled: a host hears its
// helper only during an accepted call.
GstPadProbeReturn dropWhenDisabledCb(GstPad *, GstPadProbeInfo *, gpointer data) {
  // Read for each buffer, so a change takes effect with the next one. The frame counter sits
  // further up at the decoder, so sound dropped here is still counted in the statistics.
  const auto &hub = *static_cast<std::shared_ptr<FrameHub> *>(data);
  return hub->enabled() ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
}

GstElement *audioOutput() {
  // Received call audio plays on the sound server; without one it is counted and dropped.
  if (GstElement *pulse = gst_element_factory_make("pulsesink", nullptr)) {
    // Going to READY makes the sink connect to the sound server, so a missing server shows here,
    // while there is still time to choose the fallback.
    if (gst_element_set_state(pulse, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE) {
      g_object_set(pulse, "sync", FALSE, nullptr);
      return pulse;
    }
    // An element must be back in the NULL state before its last reference goes.
    gst_element_set_state(pulse, GST_STATE_NULL);
    gst_object_unref(pulse);
  }
  GstElement *sink = makeElement("fakesink");
  g_object_set(sink, "sync", FALSE, nullptr);
  return sink;
}

// Runs on a GStreamer thread. It builds depayloader, decoder and sink for a new incoming stream,
// links them behind the pad, and only then posts the Receiver to onTrackEvent(). Frames may flow
// before that event is handled; the hub and the counter exist already.
void padAddedCb(GstElement *webrtc, GstPad *pad, gpointer data) {
  // Sink pads, which belong to sending, are announced by the same signal and need no decoder.
  if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) {
    return;
  }
  auto receiver = std::make_shared<GstPeerConnection::Receiver>();
  GstWebRTCRTPTransceiver *trans = nullptr;
  g_object_get(pad, "transceiver", &trans, nullptr);
  if (trans != nullptr) {
    guint mline = 0;
    g_object_get(trans, "mlineindex", &mline, nullptr);
    receiver->mline = int(mline);
    gst_object_unref(trans);
  }
  // Not every GStreamer version has this pad property, and reading an unknown one only logs a
  // warning. Without an msid, onTrackEvent() takes the stream ids from the remote description.
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(pad), "msid") != nullptr) {
    gchar *msid = nullptr;
    g_object_get(pad, "msid", &msid, nullptr);
    if (msid != nullptr && *msid != 0) {
      receiver->msids.emplace_back(msid);
    }
    g_free(msid);
  }
  GstCapsPtr caps(gst_pad_get_current_caps(pad));
  // The pad may not have fixed caps yet; the query then tells what it can produce.
  if (!caps) {
    caps.reset(gst_pad_query_caps(pad, nullptr));
  }
  // `s`, `media` and `encoding` point into the caps, so `caps` must live until the last use of
  // them below.
  const GstStructure *s = gst_caps_get_structure(caps.get(), 0);
  const char *media = gst_structure_get_string(s, "media");
  const char *encoding = gst_structure_get_string(s, "encoding-name");
  const std::string enc = encoding != nullptr ? encoding : "";
  // Whatever is not marked as audio is handled as video, and video that is not H264 as VP8.
  receiver->kind = (media != nullptr && std::strcmp(media, "audio") == 0) ? TrackKind::Audio
                                                                           : TrackKind::Video;
  // Returns a new reference, which both ways out of the function have to give back.
  GstElement *pipeline = GST_ELEMENT(gst_element_get_parent(webrtc));
  std::vector<GstElement *> chain;
  GstElement *decoder = nullptr;
  try {
    // The pipeline takes ownership of each element and `chain` only borrows it. The order of the
    // add() calls is the order of linking.
    auto add = [&](GstElement *e) {
      gst_bin_add(GST_BIN(pipeline), e);
      chain.push_back(e);
      return e;
    };
    if (receiver->kind == TrackKind::Video) {
      const bool h264 = g_ascii_strcasecmp(enc.c_str(), "H264") == 0;
      GstElement *depay = add(makeElement(h264 ? "rtph264depay" : "rtpvp8depay"));
      // After a loss the picture waits for the next key frame and asks the sender for one.
      g_object_set(depay, "request-keyframe", TRUE, "wait-for-keyframe", TRUE, nullptr);
      decoder = add(makeElement(h264 ? "avdec_h264" : "vp8dec"));
      // Decoded pictures stay in the decoder's format: the renderer turns one into BGRx only
      // when it is drawn.
      GstElement *sink = add(makeElement("appsink"));
      // Frames are handed on as they arrive. At most two wait, and then the oldest is dropped, so
      // a slow consumer adds neither delay nor back-pressure on the decoder.
      g_object_set(sink, "sync", FALSE, "max-buffers", 2, "drop", TRUE, nullptr);
      GstAppSinkCallbacks callbacks{};
      callbacks.new_sample = receiverSampleCb;
      // The appsink copies the callback table, so a local variable will do. The hub pointer is a
      // heap copy, freed by the destroy callback.
      gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks,
                                 new std::shared_ptr<FrameHub>(receiver->hub), [](gpointer d) {
                                   delete static_cast<std::shared_ptr<FrameHub> *>(d);
                                 });
    } else {
      add(makeElement("rtpopusdepay"));
      decoder = add(makeElement("opusdec"));
      add(makeElement("audioconvert"));
      add(makeElement("audioresample"));
      // The queue gives the output a thread of its own, so a blocking sound sink does not hold up
      // the decoding.
      add(makeElement("queue"));
      GstElement *output = add(audioOutput());
      GstPtr<GstPad> into(gst_element_get_static_pad(output, "sink"));
      gst_pad_add_probe(into.get(), GST_PAD_PROBE_TYPE_BUFFER, dropWhenDisabledCb,
                        new std::shared_ptr<FrameHub>(receiver->hub), [](gpointer d) {
                          delete static_cast<std::shared_ptr<FrameHub> *>(d);
                        });
    }
    // Links each element to the next: three elements get the links 0-1 and 1-2. Writing `i + 1 <`
    // avoids the wrap-around of `size() - 1` for an empty chain.
    for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
      gst_element_link(chain[i], chain[i + 1]);
    }
    GstPtr<GstPad> decoded(gst_element_get_static_pad(decoder, "src"));
    // The receiver lives as long as this probe: the counter is kept alive by the closure.
    auto *keep = new std::shared_ptr<GstPeerConnection::Receiver>(receiver);
    gst_pad_add_probe(decoded.get(), GST_PAD_PROBE_TYPE_BUFFER, countFramesCb, keep,
                      [](gpointer d) {
                        delete static_cast<std::shared_ptr<GstPeerConnection::Receiver> *>(d);
                      });
    // New elements start in the NULL state while the pipeline is already running. They are brought
    // up before the pad is linked, so the first packets meet elements that accept data.
    for (auto *e : chain) {
      gst_element_sync_state_with_parent(e);
    }
    GstPtr<GstPad> sinkPad(gst_element_get_static_pad(chain.front(), "sink"));
    if (gst_pad_link(pad, sinkPad.get()) != GST_PAD_LINK_OK) {
      g_warning("cannot link a received %s track", media != nullptr ? media : "?");
    }
  } catch (const std::exception &e) {
    g_warning("received track dropped: %s", e.what());
    gst_object_unref(pipeline);
    return;
  }
  gst_object_unref(pipeline);
  toMain(weakOf(data), [receiver](GstPeerConnection &pc) { pc.onTrackEvent(receiver); });
}

void iceCandidateCb(GstElement *, guint mline, gchar *candidate, gpointer data) {
  // The string belongs to the emitter and may be gone by the time the main loop runs. A null
  // candidate becomes an empty one, which onIceCandidateGathered() ignores.
  std::string copy = candidate != nullptr ? candidate : "";
  toMain(weakOf(data), [mline, copy = std::move(copy)](GstPeerConnection &pc) mutable {
    pc.onIceCandidateGathered(mline, std::move(copy));
  });
}

// Serves both state properties and carries no value. The main loop reads the current states
// itself, so several quick changes may be seen as one.
void stateNotifyCb(GObject *, GParamSpec *, gpointer data) {
  toMain(weakOf(data), [](GstPeerConnection &pc) { pc.onWebrtcStateChanged(); });
}

void negotiationNeededCb(GstElement *, gpointer data) {
  toMain(weakOf(data), [](GstPeerConnection &pc) { pc.onNegotiationNeededEvent(); });
}

void dataChannelCb(GstElement *, GstWebRTCDataChannel *channel, gpointer data) {
  // The bridge is made on the signal's own thread, before the hop to the main loop.
  // onDataChannelEvent() later attaches a channel to it and replays what came early.
  auto bridge = GstDataChannel::bridge(channel);
  toMain(weakOf(data), [bridge](GstPeerConnection &pc) { pc.onDataChannelEvent(bridge); });
}

void newTransceiverCb(GstElement *, GstWebRTCRTPTransceiver *trans, gpointer) {
  // Even loopback loses packets without retransmission requests.
  g_object_set(trans, "do-nack", TRUE, nullptr);
}

void selectedPairCb(NiceAgent *, guint streamId, guint, NiceCandidate *local,
                    NiceCandidate *remote, gpointer data) {
  // The candidates belong to the agent, so they are turned into text before the hop to the main
  // loop.
  std::string l = describe(local), r = describe(remote);
  toMain(weakOf(data), [streamId, l, r](GstPeerConnection &pc) {
    pc.onSelectedPair(streamId, l, r);
  });
}

// Tells the main loop which ICE streams exist before any pair is selected; restartIce() needs
// their ids.
void newCandidateCb(NiceAgent *, NiceCandidate *candidate, gpointer data) {
  const guint streamId = candidate->stream_id;
  toMain(weakOf(data), [streamId](GstPeerConnection &pc) { pc.onStreamSeen(streamId); });
}

// Sits on the source pad of a nicesrc and takes our markers out before webrtcbin sees them. A
// single buffer is dropped outright; a buffer list is kept and only its markers are removed.
GstPadProbeReturn inboundCb(GstPad *, GstPadProbeInfo *info, gpointer data) {
  auto &shared = *static_cast<std::shared_ptr<GstPeerConnection::Shared> *>(data);
  if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
    return shared->inbound(GST_PAD_PROBE_INFO_BUFFER(info)) ? GST_PAD_PROBE_DROP
                                                            : GST_PAD_PROBE_OK;
  }
  if (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
    GstBufferList *list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
    bool any = false;
    for (guint i = 0; i < gst_buffer_list_length(list); ++i) {
      // inbound() has to stand on the left of `||`. The other way round, the first marker would
      // end the calls, and later buffers would neither be answered nor counted as signs of life.
      any = shared->inbound(gst_buffer_list_get(list, i)) || any;
    }
    if (any) {
      // This may return a new list in place of the old one, so the result is stored back into the
      // probe info below.
      list = gst_buffer_list_make_writable(list);
      gst_buffer_list_foreach(
          list,
          [](GstBuffer **buffer, guint, gpointer) -> gboolean {
            // Looks at the bytes again instead of calling inbound(), which would answer each ping
            // a second time.
            std::uint8_t head[2] = {0, 0};
            if (gst_buffer_get_size(*buffer) == kMarkerSize) {
              gst_buffer_extract(*buffer, 0, head, 2);
              if (head[0] == kMarker && head[1] == 'q') {
                // Setting the entry to null removes it from the list, and the callback must
                // release the buffer itself.
                gst_buffer_unref(*buffer);
                *buffer = nullptr;
              }
            }
            return TRUE;
          },
          nullptr);
      GST_PAD_PROBE_INFO_DATA(info) = list;
    }
  }
  return GST_PAD_PROBE_OK;
}

}  // namespace

// The only complete way to make a connection: build() needs weak_from_this(), which does not work
// until a shared_ptr owns the object. If build() throws, the destructor runs on a partly built
// connection.
std::shared_ptr<GstPeerConnection> GstPeerConnection::create(const Configuration &configuration) {
  QUVO_WEBRTC_MAIN_THREAD();
  ensureGstreamer();
  auto pc = std::make_shared<GstPeerConnection>(configuration);
  pc->build(configuration);
  return pc;
}

GstPeerConnection::GstPeerConnection(const Configuration &configuration)
    : shared_(std::make_shared<Shared>()), hooks_(configuration.test) {}

void GstPeerConnection::build(const Configuration &configuration) {
  // Each signal handler gets its own copy of this weak pointer, so the signals do not keep the
  // connection alive.
  self_ = std::make_shared<Weak>(weak_from_this());
  pipeline_.reset(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr))));
  // A borrowed pointer: the pipeline owns webrtcbin, so `webrtc_` is valid only as long as
  // `pipeline_`.
  webrtc_ = makeElement("webrtcbin");
  gst_bin_add(GST_BIN(pipeline_.get()), webrtc_);
  gst_util_set_object_arg(G_OBJECT(webrtc_), "bundle-policy", "max-bundle");

  // webrtcbin gives its ICE object, and that in turn gives the NiceAgent. Both reads return new
  // references, which `ice_` and `agent_` take over.
  GObject *ice = nullptr;
  g_object_get(webrtc_, "ice-agent", &ice, nullptr);
  ice_.reset(ice);
  if (ice_) {
    GObject *agent = nullptr;
    g_object_get(ice_.get(), "agent", &agent, nullptr);
    agent_.reset(agent);
  }
  if (!agent_) {
    throw std::runtime_error("webrtcbin has no libnice agent");
  }
  // Which properties exist depends on the libnice version, so absent ones are skipped without a
  // warning.
  auto setIf = [](GObject *o, const char *name, gboolean v) {
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(o), name) != nullptr) {
      g_object_set(o, name, v, nullptr);
    }
  };
  // No UPnP (multicast probes on the network) and no ICE over TCP; keep-alive checks let ICE
  // notice a peer that is gone even when it does not speak our liveness marker.
  setIf(agent_.get(), "upnp", FALSE);
  setIf(agent_.get(), "ice-tcp", FALSE);
  setIf(agent_.get(), "keepalive-conncheck", TRUE);
  // A separate reference, because Shared can outlive this object and still send echoes.
  shared_->agent = NICE_AGENT(g_object_ref(agent_.get()));
  // Local addresses have to be in place before gathering starts. With none given, the agent finds
  // the interfaces itself.
  for (const auto &address : configuration.test.localAddresses) {
    gboolean ok = FALSE;
    g_signal_emit_by_name(ice_.get(), "add-local-ip-address", address.c_str(), &ok);
    if (!ok) {
      g_warning("cannot add local address %s", address.c_str());
    }
  }
  applyIceServers(configuration.iceServers);

  // The handlers are connected before the pipeline starts, so no early event is missed.
  connectWithData(webrtc_, "on-ice-candidate", G_CALLBACK(iceCandidateCb), new Weak(*self_));
  connectWithData(webrtc_, "notify::connection-state", G_CALLBACK(stateNotifyCb),
                  new Weak(*self_));
  connectWithData(webrtc_, "notify::ice-connection-state", G_CALLBACK(stateNotifyCb),
                  new Weak(*self_));
  connectWithData(webrtc_, "on-negotiation-needed", G_CALLBACK(negotiationNeededCb),
                  new Weak(*self_));
  connectWithData(webrtc_, "on-data-channel", G_CALLBACK(dataChannelCb), new Weak(*self_));
  connectWithData(webrtc_, "pad-added", G_CALLBACK(padAddedCb), new Weak(*self_));
  g_signal_connect(webrtc_, "on-new-transceiver", G_CALLBACK(newTransceiverCb), nullptr);
  connectWithData(agent_.get(), "new-selected-pair-full", G_CALLBACK(selectedPairCb),
                  new Weak(*self_));
  connectWithData(agent_.get(), "new-candidate-full", G_CALLBACK(newCandidateCb),
                  new Weak(*self_));

  GstPtr<GstBus> bus(gst_element_get_bus(pipeline_.get()));
  // The watch runs on the main loop and only logs errors; the connection state comes from
  // webrtcbin's properties and the silence check. The destructor removes it by the id kept here.
  busWatch_ = gst_bus_add_watch_full(
      bus.get(), G_PRIORITY_DEFAULT,
      [](GstBus *, GstMessage *message, gpointer) -> gboolean {
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
          GError *raw = nullptr;
          gchar *debug = nullptr;
          gst_message_parse_error(message, &raw, &debug);
          GErrorPtr error(raw);
          GCharPtr dbg(debug);
          g_warning("peer connection: %s from %s (%s)", error->message,
                    GST_OBJECT_NAME(GST_MESSAGE_SRC(message)), dbg ? dbg.get() : "");
        }
        return G_SOURCE_CONTINUE;
      },
      nullptr, nullptr);

  if (gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    throw std::runtime_error("the peer connection pipeline did not start");
  }
  // Gives the first tick a real starting time for its rates.
  lastTickUs_ = g_get_monotonic_time();
  Weak weak = *self_;
  // The weak pointer keeps the timer from holding the connection alive.
  ticker_ = async::systemTimers().every(async::Millis(500), [weak] {
    if (auto self = weak.lock()) {
      self->tick();
    }
  });
}

// Also runs when build() has thrown, which is why the bus watch and the pipeline are tested first.
GstPeerConnection::~GstPeerConnection() {
  ticker_.cancel();
  if (busWatch_ != 0) {
    g_source_remove(busWatch_);
  }
  for (auto *pad : probedPads_) {
    // Gives back the pad references that probeTransports() kept.
    gst_object_unref(pad);
  }
  if (pipeline_) {
    // Stops the streaming threads before senders and channels are released; GStreamer also wants
    // elements in the NULL state before they are freed.
    gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
  }
  senders_.clear();
  channels_.clear();
}

// Only ever adds servers, so setConfiguration() can be called again with the same list. Entries
// without a colon or with another scheme are ignored.
void GstPeerConnection::applyIceServers(const std::vector<IceServer> &servers) {
  for (const auto &server : servers) {
    for (const auto &url : server.urls) {
      const auto colon = url.find(':');
      if (colon == std::string::npos) {
        continue;
      }
      const std::string scheme = url.substr(0, colon);
      std::string rest = url.substr(colon + 1);
      while (!rest.empty() && rest.front() == '/') {
        rest.erase(0, 1);
      }
      if (scheme == "stun" || scheme == "stuns") {
        // webrtcbin takes one STUN server; the first one wins.
        if (stunServer_.empty()) {
          stunServer_ = "stun://" + rest;
          g_object_set(webrtc_, "stun-server", stunServer_.c_str(), nullptr);
        }
      } else if (scheme == "turn" || scheme == "turns") {
        const std::string uri = scheme + "://" + percentEncode(server.username) + ":" +
                                percentEncode(server.credential) + "@" + rest;
        // The set remembers full URIs: a known server is not added twice, but the same host with
        // new credentials is.
        if (turnServers_.insert(uri).second) {
          gboolean ok = FALSE;
          g_signal_emit_by_name(webrtc_, "add-turn-server", uri.c_str(), &ok);
          if (!ok) {
            // Prints only the part after the credentials, which keeps them out of the log.
            g_warning("TURN server %s refused", rest.c_str());
          }
        }
      }
    }
  }
}

// Takes over only the ICE servers; servers added earlier stay in use.
void GstPeerConnection::setConfiguration(const Configuration &configuration) {
  QUVO_WEBRTC_MAIN_THREAD();
  if (closed_) {
    throw std::runtime_error("the connection is closed");
  }
  applyIceServers(configuration.iceServers);
}

SignalingState GstPeerConnection::signalingState() const {
  QUVO_WEBRTC_MAIN_THREAD();
  if (closed_) {
    return SignalingState::Closed;
  }
  GstWebRTCSignalingState s = GST_WEBRTC_SIGNALING_STATE_STABLE;
  g_object_get(webrtc_, "signaling-state", &s, nullptr);
  switch (s) {
    case GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_OFFER: return SignalingState::HaveLocalOffer;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_OFFER: return SignalingState::HaveRemoteOffer;
    case GST_WEBRTC_SIGNALING_STATE_CLOSED: return SignalingState::Closed;
    // The provisional-answer states have no counterpart here and count as Stable.
    default: return SignalingState::Stable;
  }
}

// Asks webrtcbin for an offer or answer and returns its SDP text without applying it. The promise
// may be answered on another thread; its completer brings the result back to the main loop, where
// the coroutine goes on.
async::Task<std::string> GstPeerConnection::createDescription(bool offer) {
  if (closed_) {
    throw std::runtime_error("the connection is closed");
  }
  async::Completer<std::shared_ptr<GstStructure>> done;
  GstPromise *promise = promiseFor(done);
  g_signal_emit_by_name(webrtc_, offer ? "create-offer" : "create-answer", nullptr, promise);
  gst_promise_unref(promise);
  // Keeps the connection alive while the coroutine waits, even if its owner lets go of it.
  auto keep = shared_from_this();
  auto reply = co_await done;
  throwIfError(reply, offer ? "create offer" : "create answer");
  GstWebRTCSessionDescription *desc = nullptr;
  // Hands out a copy of the description, freed below once its text has been taken.
  gst_structure_get(reply.get(), offer ? "offer" : "answer",
                    GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &desc, nullptr);
  if (desc == nullptr) {
    throw std::runtime_error("webrtcbin gave no description");
  }
  GCharPtr text(gst_sdp_message_as_text(desc->sdp));
  gst_webrtc_session_description_free(desc);
  co_return std::string(text.get());
}

async::Task<SessionDescription> GstPeerConnection::createOffer(OfferOptions options) {
  QUVO_WEBRTC_MAIN_THREAD();
  std::string sdp = co_await createDescription(true);
  // A restart shows itself to the peer by new ICE credentials in the SDP. Here they only go into
  // the text; the streams restart when applyDescription() sees that they differ from the ones
  // applied last.
  if (options.iceRestart) {
    ourCredentials_ = sdp::randomIceCredentials();
    g_message("peer connection: ICE restart offer");
  }
  // Once chosen, our credentials go into each later offer and answer too. Falling back to
  // webrtcbin's own would look like another restart.
  if (ourCredentials_) {
    sdp = sdp::withIceCredentials(sdp, *ourCredentials_);
  }
  co_return SessionDescription{SdpType::Offer, std::move(sdp)};
}

async::Task<SessionDescription> GstPeerConnection::createAnswer() {
  QUVO_WEBRTC_MAIN_THREAD();
  std::string sdp = co_await createDescription(false);
  // Set by applyDescription() when a remote offer restarted ICE. Our answer then needs new
  // credentials as well, once; the flag is cleared so that later answers keep them.
  if (restartAnswerDue_) {
    restartAnswerDue_ = false;
    ourCredentials_ = sdp::randomIceCredentials();
  }
  if (ourCredentials_) {
    sdp = sdp::withIceCredentials(sdp, *ourCredentials_);
  }
  co_return SessionDescription{SdpType::Answer, std::move(sdp)};
}

// Restarts the known ICE streams. It does not tell the peer: that is done by the credentials in
// the descriptions, so applyDescription() calls this as part of applying one.
void GstPeerConnection::restartIce() {
  for (unsigned sid : iceStreams_) {
    if (!nice_agent_restart_stream(NICE_AGENT(agent_.get()), sid)) {
      g_warning("ICE restart of stream %u refused", sid);
    }
  }
  // The path may be quiet during the new checks. Resetting the clock gives them a full silence
  // period before updateState() reports trouble.
  shared_->lastInboundUs = g_get_monotonic_time();
}

// After a restart the peer needs our candidates again under the new credentials. No new gathering
// is started here, so the ones the agent already has are sent out. They pass through
// emitCandidate() and wait there while a local description is being set.
void GstPeerConnection::reEmitLocalCandidates() {
  auto local = localDescription();
  std::optional<std::string> mid;
  if (local) {
    mid = sdp::midOfMLine(local->sdp, 0);
  }
  for (unsigned sid : iceStreams_) {
    GSList *list = nice_agent_get_local_candidates(NICE_AGENT(agent_.get()), sid, 1);
    for (GSList *l = list; l != nullptr; l = l->next) {
      auto *c = static_cast<NiceCandidate *>(l->data);
      GCharPtr line(nice_agent_generate_local_candidate_sdp(NICE_AGENT(agent_.get()), c));
      std::string text = line ? line.get() : "";
      // Candidates are passed on as "candidate:...", without the SDP attribute prefix.
      if (text.rfind("a=", 0) == 0) {
        text.erase(0, 2);
      }
      if (!text.empty()) {
        emitCandidate(IceCandidate{text, mid, 0});
      }
    }
    // The agent returned copies, so both the list and the candidates in it are freed here.
    g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(nice_candidate_free));
  }
}

void GstPeerConnection::reAddRemoteCandidates() {
  for (const auto &c : remoteCandidates_) {
    g_signal_emit_by_name(webrtc_, "add-ice-candidate", 0u, c.c_str());
  }
}

// Shared path of setLocalDescription() and setRemoteDescription(). It checks the text, detects an
// ICE restart, hands the description to webrtcbin and, once that is done, repeats candidates and
// probes new transports. A text that cannot be read is refused before any state has changed.
async::Task<void> GstPeerConnection::applyDescription(SessionDescription description,
                                                      bool local) {
  if (closed_) {
    throw std::runtime_error("the connection is closed");
  }
  GstSDPMessage *message = nullptr;
  // A description without media lines is refused too, although it parses.
  if (gst_sdp_message_new_from_text(description.sdp.c_str(), &message) != GST_SDP_OK ||
      gst_sdp_message_medias_len(message) == 0) {
    if (message != nullptr) {
      gst_sdp_message_free(message);
    }
    throw std::invalid_argument("the session description cannot be read");
  }
  const auto credentials = sdp::iceCredentials(description.sdp);
  bool restarted = false;
  auto &applied = local ? appliedLocal_ : appliedRemote_;
  // The first description on a side has nothing to compare with, so it is never a restart. Sending
  // the same credentials again is none either.
  if (credentials && applied && !(*credentials == *applied)) {
    // New credentials on either side start the ICE checks over. The answer to our own
    // restart offer (or our answer to theirs) finds the streams restarted already.
    const bool alreadyRestarted =
        (local && description.type == SdpType::Answer) ||
        (!local && description.type == SdpType::Answer);
    if (!alreadyRestarted) {
      g_message("peer connection: ICE restart (%s %s)", local ? "local" : "remote",
                toString(description.type));
      // Must come before the description goes to webrtcbin: libnice gives a restarted stream fresh
      // credentials, which would replace those from the description if the order were turned
      // round.
      restartIce();
    }
    if (!local && description.type == SdpType::Offer) {
      restartAnswerDue_ = true;
    }
    restarted = true;
  }
  if (local) {
    // From here on, local candidates are queued in emitCandidate() until the matching
    // releaseCandidates().
    ++holdingCandidates_;
  }
  // Undoes the hold above on return and on exceptions alike; a missed release would keep back
  // local candidates for good.
  struct Release {
    GstPeerConnection *pc;
    bool active;
    ~Release() {
      if (active) {
        pc->releaseCandidates();
      }
    }
  } release{this, local};
  // Takes ownership of `message`, so freeing `desc` below frees both.
  auto *desc = gst_webrtc_session_description_new(
      description.type == SdpType::Offer ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER,
      message);
  async::Completer<std::shared_ptr<GstStructure>> done;
  GstPromise *promise = promiseFor(done);
  g_signal_emit_by_name(webrtc_, local ? "set-local-description" : "set-remote-description", desc,
                        promise);
  gst_promise_unref(promise);
  gst_webrtc_session_description_free(desc);
  auto keep = shared_from_this();
  auto reply = co_await done;
  // No reply is not an error here, unlike in createDescription(), which needs the description out
  // of it.
  if (reply) {
    throwIfError(reply, local ? "set local description" : "set remote description");
  }
  // Stored only after success, so a refused description does not become the base for the next
  // restart check.
  if (credentials) {
    applied = credentials;
  }
  if (restarted) {
    if (local) {
      reEmitLocalCandidates();
    } else {
      reAddRemoteCandidates();
    }
  }
  // Applying a description can create new transports inside webrtcbin, and those need the marker
  // probe too.
  probeTransports();
  // The peer took our offer: media lines it accepted carry from now on.
  if (!local && description.type == SdpType::Answer &&
      webrtcState_ == PeerConnectionState::Connected) {
    resendPictures();
  }
}

void GstPeerConnection::resendPictures() {
  for (auto &s : senders_) {
    s->resendPicture();
  }
}

async::Task<void> GstPeerConnection::setLocalDescription(SessionDescription description) {
  QUVO_WEBRTC_MAIN_THREAD();
  co_await applyDescription(std::move(description), true);
}

async::Task<void> GstPeerConnection::setRemoteDescription(SessionDescription description) {
  QUVO_WEBRTC_MAIN_THREAD();
  co_await applyDescription(std::move(description), false);
}

namespace {
// Reads one of webrtcbin's description properties as text. The property is null until such a
// description has been set, which gives nullopt. The copy that g_object_get() returns is freed
// here.
std::optional<SessionDescription> descriptionProperty(GstElement *webrtc, const char *name) {
  GstWebRTCSessionDescription *desc = nullptr;
  g_object_get(webrtc, name, &desc, nullptr);
  if (desc == nullptr) {
    return std::nullopt;
  }
  GCharPtr text(gst_sdp_message_as_text(desc->sdp));
  SessionDescription out{desc->type == GST_WEBRTC_SDP_TYPE_OFFER ? SdpType::Offer
                                                                  : SdpType::Answer,
                         text.get()};
  gst_webrtc_session_description_free(desc);
  return out;
}
}  // namespace

std::optional<SessionDescription> GstPeerConnection::localDescription() const {
  QUVO_WEBRTC_MAIN_THREAD();
  return descriptionProperty(webrtc_, "local-description");
}

std::optional<SessionDescription> GstPeerConnection::remoteDescription() const {
  QUVO_WEBRTC_MAIN_THREAD();
  return descriptionProperty(webrtc_, "remote-description");
}

// Accepts a candidate with or without the "a=" prefix, works out its media line, remembers it for
// a later ICE restart and passes it to webrtcbin. An empty text ends the call quietly; anything
// else that is not a candidate throws.
async::Task<void> GstPeerConnection::addIceCandidate(IceCandidate candidate) {
  QUVO_WEBRTC_MAIN_THREAD();
  if (closed_) {
    throw std::runtime_error("the connection is closed");
  }
  std::string text = candidate.candidate;
  if (text.rfind("a=", 0) == 0) {
    text.erase(0, 2);
  }
  if (text.empty()) {
    co_return;  // end of candidates
  }
  if (text.rfind("candidate:", 0) != 0) {
    throw std::invalid_argument("not an ICE candidate");
  }
  auto remote = remoteDescription();
  int mline = -1;
  // An explicit index wins over the mid, which can be looked up only once there is a remote
  // description.
  if (candidate.sdpMLineIndex) {
    mline = *candidate.sdpMLineIndex;
  } else if (candidate.sdpMid && remote) {
    mline = sdp::mlineOfMid(remote->sdp, *candidate.sdpMid).value_or(-1);
  }
  // With two media lines, 0 and 1 pass and 2 throws. Before a remote description exists there is
  // no upper limit to check, so a given index goes through.
  if (mline < 0 || (remote && mline >= sdp::mlineCount(remote->sdp))) {
    throw std::invalid_argument("the candidate names no media line of the remote description");
  }
  // Keeps each candidate once for reAddRemoteCandidates(). A repeated one is still passed to
  // webrtcbin below.
  if (std::find(remoteCandidates_.begin(), remoteCandidates_.end(), text) ==
      remoteCandidates_.end()) {
    remoteCandidates_.push_back(text);
  }
  // The signal takes an unsigned int, and variable arguments are not converted, hence the cast.
  g_signal_emit_by_name(webrtc_, "add-ice-candidate", guint(mline), text.c_str());
}

DataChannelPtr GstPeerConnection::createDataChannel(const std::string &label,
                                                    const DataChannelInit &init) {
  QUVO_WEBRTC_MAIN_THREAD();
  if (closed_) {
    throw std::runtime_error("the connection is closed");
  }
  // The values go through variable arguments, so each must have exactly the type named before it,
  // and the list must end with a null pointer.
  GstStructurePtr options(gst_structure_new("application/data-channel", "ordered",
                                            G_TYPE_BOOLEAN, gboolean(init.ordered), "protocol",
                                            G_TYPE_STRING, init.protocol.c_str(), "negotiated",
                                            G_TYPE_BOOLEAN, gboolean(init.negotiated), nullptr));
  // The id is passed on only when both sides agreed on it beforehand.
  if (init.negotiated) {
    gst_structure_set(options.get(), "id", G_TYPE_INT, init.id, nullptr);
  }
  if (init.maxRetransmits) {
    gst_structure_set(options.get(), "max-retransmits", G_TYPE_INT, *init.maxRetransmits,
                      nullptr);
  }
  if (init.maxPacketLifeTime) {
    gst_structure_set(options.get(), "max-packet-lifetime", G_TYPE_INT,
                      *init.maxPacketLifeTime, nullptr);
  }
  GstWebRTCDataChannel *raw = nullptr;
  g_signal_emit_by_name(webrtc_, "create-data-channel", label.c_str(), options.get(), &raw);
  if (raw == nullptr) {
    throw std::runtime_error("the data channel \"" + label + "\" could not be created");
  }
  auto bridge = GstDataChannel::bridge(raw);
  // The signal gave us a reference to the channel; it is returned once the bridge has been made.
  gst_object_unref(raw);
  auto channel = GstDataChannel::attach(bridge);
  // Kept so that close() can shut the channel down and getStats() can report it.
  channels_.push_back(channel);
  return channel;
}

// Creates a sender for the track. In answer to an offer it must use a payload type and codec the
// offer names, so the matching media line is searched first; otherwise the default numbers and VP8
// apply. Tracks of another implementation and tracks already being sent are refused.
SenderPtr GstPeerConnection::addTrack(TrackPtr track, std::vector<std::string> streamIds) {
  QUVO_WEBRTC_MAIN_THREAD();
  if (closed_) {
    throw std::runtime_error("the connection is closed");
  }
  auto gst = std::dynamic_pointer_cast<GstTrack>(track);
  if (!gst) {
    throw std::invalid_argument("the track does not come from this facility");
  }
  for (auto &s : senders_) {
    if (s->track() == track) {
      throw std::invalid_argument("the track is sent already");
    }
  }
  const TrackKind kind = track->kind();
  // Answering an offer: the sender takes the payload type (and for video the codec) that the
  // offer gives its next media line of this kind.
  int payload = kind == TrackKind::Video ? kVideoPayload : kAudioPayload;
  auto codec = GstRtpSender::VideoCodec::Vp8;
  // webrtcbin makes the transceivers of a remote offer only when it answers, matching them to
  // sink pads by codec; so the codec is chosen here from the offer itself.
  if (auto remote = remoteDescription(); remote && signalingState() == SignalingState::HaveRemoteOffer) {
    const int count = sdp::mlineCount(remote->sdp);
    std::size_t sameKindBefore = 0;
    for (auto &other : senders_) {
      sameKindBefore += other->kind() == kind ? 1 : 0;
    }
    for (int m = 0, seen = 0; m < count; ++m) {
      if (sdp::mediaOfMLine(remote->sdp, m) != toString(kind)) {
        continue;
      }
      if (std::size_t(seen++) < sameKindBefore) {
        continue;  // taken by an earlier sender of this kind
      }
      if (kind == TrackKind::Audio) {
        // VP8 is preferred to H264 for video. If the line names no known codec, the default
        // payload type stays.
        payload = sdp::payloadTypeFor(remote->sdp, m, "OPUS").value_or(payload);
      } else if (auto vp8 = sdp::payloadTypeFor(remote->sdp, m, "VP8")) {
        payload = *vp8;
      } else if (auto h264 = sdp::payloadTypeFor(remote->sdp, m, "H264")) {
        payload = *h264;
        codec = GstRtpSender::VideoCodec::H264;
      }
      break;
    }
  }
  auto sender = std::make_shared<GstRtpSender>(pipeline_.get(), webrtc_, kind,
                                               std::move(streamIds), payload, codec);
  sender->setTrack(track);
  senders_.push_back(sender);
  return sender;
}

// Stops the sender but leaves it in `senders_`. It still has its media line, and addTrack() counts
// it when it deals out the lines of an offer. A sender that is not ours is ignored.
void GstPeerConnection::removeTrack(const SenderPtr &sender) {
  QUVO_WEBRTC_MAIN_THREAD();
  for (auto &s : senders_) {
    if (s == sender) {
      s->stopSending();
    }
  }
}

std::vector<SenderPtr> GstPeerConnection::senders() const {
  QUVO_WEBRTC_MAIN_THREAD();
  return {senders_.begin(), senders_.end()};
}

// Ends the connection for good; a second call does nothing. The states change to Closed without an
// event, since the caller knows.
void GstPeerConnection::close() {
  QUVO_WEBRTC_MAIN_THREAD();
  if (closed_) {
    return;
  }
  // Set first, so that events which the teardown below posts to the main loop are ignored when
  // they arrive.
  closed_ = true;
  ticker_.cancel();
  // The channels are closed while the pipeline still runs, and told that they are closed only
  // after it has stopped.
  for (auto &c : channels_) {
    c->close();
  }
  if (pipeline_) {
    gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
  }
  for (auto &c : channels_) {
    c->onClosed();
  }
  state_ = PeerConnectionState::Closed;
  iceState_ = IceConnectionState::Closed;
}

// ---- events on the main loop ----

void GstPeerConnection::onIceCandidateGathered(unsigned mline, std::string candidate) {
  // An empty candidate marks the end of gathering and is not passed on.
  if (closed_ || candidate.empty()) {
    return;
  }
  std::optional<std::string> mid;
  if (auto local = localDescription()) {
    mid = sdp::midOfMLine(local->sdp, int(mline));
  }
  emitCandidate(IceCandidate{std::move(candidate), mid, int(mline)});
}

// Single way out for local candidates, both newly gathered and repeated after a restart. While a
// local description is being set they are queued in order.
void GstPeerConnection::emitCandidate(IceCandidate candidate) {
  if (holdingCandidates_ > 0) {
    heldCandidates_.push_back(std::move(candidate));
    return;
  }
  emit(onIceCandidate_, candidate);
}

void GstPeerConnection::releaseCandidates() {
  // Runs on a later loop turn than the one that finished setting the local description, so
  // whoever set it has sent the description before its candidates go out (as in browsers).
  std::weak_ptr<GstPeerConnection> weak = weak_from_this();
  async::postToMain([weak] {
    auto self = weak.lock();
    // Several local descriptions may overlap. With two holds, the first release brings the count
    // from 2 to 1 and leaves; the second reaches 0 and sends the queue.
    if (!self || --self->holdingCandidates_ > 0) {
      return;
    }
    // Taken out of the member first, because a handler called below may start a new hold and fill
    // the queue again.
    auto held = std::move(self->heldCandidates_);
    self->heldCandidates_.clear();
    for (auto &c : held) {
      // Tested for each candidate, since a handler may close the connection in between.
      if (!self->closed_) {
        self->emit(self->onIceCandidate_, c);
      }
    }
  });
}

// Reads both states from webrtcbin and compares them with the last ones seen, so repeated
// notifications cause no second event. `webrtcState_` is what webrtcbin says; `state_`, which
// updateState() derives from it, is what is reported outside.
void GstPeerConnection::onWebrtcStateChanged() {
  if (closed_) {
    return;
  }
  GstWebRTCPeerConnectionState pcs = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
  GstWebRTCICEConnectionState ics = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
  g_object_get(webrtc_, "connection-state", &pcs, "ice-connection-state", &ics, nullptr);
  const auto ice = iceStateFrom(ics);
  if (ice != iceState_) {
    g_debug("peer connection: ICE %s -> %s", toString(iceState_), toString(ice));
    iceState_ = ice;
    emit(onIceConnectionState_, ice);
  }
  const auto state = stateFrom(pcs);
  if (state != webrtcState_) {
    webrtcState_ = state;
    if (state == PeerConnectionState::Connected) {
      // Starts the silence clock at the moment of connecting, so that an older time does not make
      // the peer look silent at once.
      shared_->lastInboundUs = g_get_monotonic_time();
      probeTransports();
      // Pictures sent before the connection was up had no path to the peer, so the senders repeat
      // theirs.
      resendPictures();
    }
  }
  updateState();
}

// Works out the reported state afresh from webrtcbin's state and the time since the last packet.
// Nothing about the silence is stored, so the next packet brings a silent connection back to
// Connected at the following tick.
void GstPeerConnection::updateState() {
  if (closed_) {
    return;
  }
  auto state = webrtcState_;
  if (state == PeerConnectionState::Connected && shared_->peerSpeaks) {
    const gint64 silence = g_get_monotonic_time() - shared_->lastInboundUs;
    // The limits are in milliseconds and the clock in microseconds. With a disconnect limit of
    // 3000, a silence of 3,200,000 passes 3,000,000 and gives Disconnected. The failure limit is
    // tested first; a silence beyond both would otherwise stop at Disconnected.
    if (silence >= gint64(hooks_.silenceFailedMs) * 1000) {
      state = PeerConnectionState::Failed;
    } else if (silence >= gint64(hooks_.silenceDisconnectedMs) * 1000) {
      state = PeerConnectionState::Disconnected;
    }
  }
  if (state != state_) {
    g_message("peer connection: %s -> %s", toString(state_), toString(state));
    state_ = state;
    // A handler may drop the last outside reference while the event is being sent.
    auto keep = shared_from_this();
    emit(onConnectionState_, state);
  }
}

// Called by the timer set up in build(), every 500 ms. It refreshes the frame rates, sends a ping
// and checks for silence, which by its nature triggers no event of its own.
void GstPeerConnection::tick() {
  if (closed_) {
    return;
  }
  const gint64 now = g_get_monotonic_time();
  // The measured time is used because timers can run late. Fifteen new frames in 0.5 seconds give
  // 30 per second.
  const double seconds = double(now - lastTickUs_) / G_USEC_PER_SEC;
  lastTickUs_ = now;
  for (auto &s : senders_) {
    s->sampleRate(seconds);
  }
  for (auto &r : receivers_) {
    const auto frames = r->frames.load();
    r->fps = seconds > 0 ? double(frames - r->lastFrames) / seconds : 0;
    r->lastFrames = frames;
  }
  if (!silent_ && webrtcState_ == PeerConnectionState::Connected) {
    shared_->send(kPing, now);
  }
  updateState();
}

// Stops only our pings. Pings from the peer are still echoed by Shared::inbound().
void GstPeerConnection::testSilence(bool silent) { silent_ = silent; }

// Puts the marker probe on each nicesrc inside webrtcbin. Transports appear during negotiation, so
// this is called after each applied description and again on connecting; pads that have the probe
// already are skipped.
void GstPeerConnection::probeTransports() {
  GstIterator *it = gst_bin_iterate_recurse(GST_BIN(webrtc_));
  GValue item = G_VALUE_INIT;
  while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    auto *element = GST_ELEMENT(g_value_get_object(&item));
    GstElementFactory *factory = gst_element_get_factory(element);
    if (factory != nullptr &&
        std::strcmp(GST_OBJECT_NAME(factory), "nicesrc") == 0) {
      GstPad *pad = gst_element_get_static_pad(element, "src");
      if (pad != nullptr &&
          std::find(probedPads_.begin(), probedPads_.end(), pad) == probedPads_.end()) {
        // The reference moves into `probedPads_` until the destructor. Holding it also keeps the
        // pad's address from being reused, so comparing pointers stays reliable.
        probedPads_.push_back(pad);
        gst_pad_add_probe(pad,
                          GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER |
                                          GST_PAD_PROBE_TYPE_BUFFER_LIST),
                          inboundCb, new std::shared_ptr<Shared>(shared_), [](gpointer d) {
                            delete static_cast<std::shared_ptr<Shared> *>(d);
                          });
      } else if (pad != nullptr) {
        // This pad is in the list already, so the extra reference from the lookup is returned.
        gst_object_unref(pad);
      }
    }
    // Releases the element before the iterator fills the value again.
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
}

void GstPeerConnection::onNegotiationNeededEvent() {
  if (!closed_) {
    emit(onNegotiationNeeded_);
  }
}

void GstPeerConnection::onDataChannelEvent(std::shared_ptr<GstDataChannel::Bridge> bridge) {
  if (closed_) {
    return;
  }
  auto channel = GstDataChannel::attach(bridge);
  channels_.push_back(channel);
  // The handler gets the channel first and can install its callbacks. Early messages are replayed
  // on a later loop turn, when there is someone to receive them.
  emit(onDataChannel_, DataChannelPtr(channel));
  std::weak_ptr<GstDataChannel> weak = channel;
  async::postToMain([weak] {
    if (auto c = weak.lock()) {
      c->replayEarlyEvents();
    }
  });
}

void GstPeerConnection::onTrackEvent(std::shared_ptr<Receiver> receiver) {
  if (closed_) {
    return;
  }
  // Ids from the pad come first; the remote description is asked only if the pad had none.
  auto ids = receiver->msids;
  if (ids.empty()) {
    if (auto remote = remoteDescription()) {
      ids = sdp::streamIdsOfMLine(remote->sdp, receiver->mline);
    }
  }
  auto track = std::make_shared<GstTrack>(receiver->kind,
                                          receiver->kind == TrackKind::Video ? "remote video"
                                                                             : "remote audio",
                                          receiver->hub);
  receiver->track = track;
  // getStats() matches reports to receivers by their position in this list, so the order of
  // arrival must be kept.
  receivers_.push_back(receiver);
  TrackEvent event{track, {}};
  for (const auto &id : ids) {
    // The first use of an id creates its stream. An audio and a video track with the same id
    // therefore end up in one MediaStream.
    auto &stream = remoteStreams_[id];
    if (!stream) {
      stream = MediaStream::create(id);
    }
    stream->addTrack(track);
    event.streams.push_back(stream);
  }
  g_message("peer connection: received %s track (%zu streams)", toString(receiver->kind),
            event.streams.size());
  emit(onTrack_, event);
}

void GstPeerConnection::onSelectedPair(unsigned streamId, std::string local, std::string remote) {
  g_message("peer connection: path %s <-> %s", local.c_str(), remote.c_str());
  // The stream of a selected pair always wins, while onStreamSeen() fills in an id only when none
  // is known.
  shared_->streamId = streamId;
  iceStreams_.insert(streamId);
  selectedLocal_ = std::move(local);
  selectedRemote_ = std::move(remote);
}

void GstPeerConnection::onStreamSeen(unsigned streamId) {
  iceStreams_.insert(streamId);
  // Lets markers have a target before a pair has been reported, without replacing one that has.
  if (shared_->streamId == 0) {
    shared_->streamId = streamId;
  }
}

// Test hook that cuts the incoming side of the selected path at the socket, so that libnice and
// webrtcbin see nothing but silence. Returns false when no pair is selected or the kernel refuses
// the filter.
bool GstPeerConnection::testBlockSelectedPath() {
  QUVO_WEBRTC_MAIN_THREAD();
  const guint sid = shared_->streamId;
  if (sid == 0) {
    return false;
  }
  GSocket *socket = nice_agent_get_selected_socket(NICE_AGENT(agent_.get()), sid, 1);
  if (socket == nullptr) {
    return false;
  }
  const int fd = g_socket_get_fd(socket);
  g_object_unref(socket);
  // One instruction that keeps zero bytes of each packet, so the kernel discards everything the
  // socket receives. Sending is not affected.
  sock_filter dropAll[] = {{BPF_RET | BPF_K, 0, 0, 0}};
  sock_fprog program{1, dropAll};
  if (setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) != 0) {
    return false;
  }
  std::lock_guard lock(shared_->blockMutex);
  // Remembered so that testUnblockPaths() can remove the filter, even after another path has been
  // selected.
  shared_->blockedFds.push_back(fd);
  g_message("test: blocked path %s", selectedLocal_.c_str());
  return true;
}

void GstPeerConnection::testUnblockPaths() {
  QUVO_WEBRTC_MAIN_THREAD();
  std::lock_guard lock(shared_->blockMutex);
  for (int fd : shared_->blockedFds) {
    // The kernel ignores the value but still expects an option the size of an int.
    int unused = 0;
    setsockopt(fd, SOL_SOCKET, SO_DETACH_FILTER, &unused, sizeof unused);
  }
  shared_->blockedFds.clear();
}

// Takes webrtcbin's statistics, fills the gaps from our own counters and marks the path in use.
// Without a reply, the reports we can make ourselves are still returned; a closed connection gives
// an empty list.
async::Task<StatsReports> GstPeerConnection::getStats() {
  QUVO_WEBRTC_MAIN_THREAD();
  if (closed_) {
    co_return StatsReports{};
  }
  async::Completer<std::shared_ptr<GstStructure>> done;
  GstPromise *promise = promiseFor(done);
  g_signal_emit_by_name(webrtc_, "get-stats", nullptr, promise);
  gst_promise_unref(promise);
  auto keep = shared_from_this();
  auto reply = co_await done;
  StatsReports reports;
  if (reply) {
    reports = convertStats(reply.get());
  }
  // Clean up what webrtcbin reports and add what it does not.
  std::map<std::string, std::string> codecKind;
  std::set<std::string> selectedPairs;
  std::optional<double> rtcpRtt;
  // First pass: collects what other reports refer to by id. A report may come before the one it
  // refers to, so this cannot be merged with the loop below.
  for (auto &r : reports) {
    if (r.type == "codec") {
      if (auto mime = r.text("mimeType")) {
        // "audio/OPUS" gives "audio"; any other type counts as video.
        codecKind[r.id] = mime->rfind("audio", 0) == 0 ? "audio" : "video";
      }
    } else if (r.type == "transport") {
      if (auto id = r.text("selectedCandidatePairId")) {
        selectedPairs.insert(*id);
      }
    }
  }
  std::vector<StatsReport> extra;
  std::size_t videoIn = 0, audioIn = 0;
  for (auto &r : reports) {
    if (auto codec = r.text("codecId"); codec && codecKind.count(*codec) && !r.text("kind")) {
      r.values["kind"] = codecKind[*codec];
    }
    // The loss count is expected minus received, so duplicated packets can push it below zero.
    if (auto lost = r.number("packetsLost"); lost && *lost < 0) {
      r.values["packetsLost"] = 0.0;
    }
    if (r.type == "remote-inbound-rtp") {
      if (auto rtt = r.number("roundTripTime"); rtt && *rtt > 0) {
        // Round trip in seconds from RTCP, used below only when no echo of our marker has come
        // back.
        rtcpRtt = *rtt;
      }
    } else if (r.type == "outbound-rtp") {
      auto ssrc = r.number("ssrc");
      for (auto &s : senders_) {
        // The SSRC ties a report to its sender. The sender's kind replaces the one guessed from
        // the codec.
        if (ssrc && std::uint32_t(*ssrc) == s->ssrc()) {
          r.values["kind"] = std::string(toString(s->kind()));
          r.values["framesSent"] = double(s->framesSent());
          r.values["framesEncoded"] = double(s->framesSent());
          if (s->kind() == TrackKind::Video) {
            r.values["framesPerSecond"] = s->framesPerSecond();
          }
        }
      }
    } else if (r.type == "inbound-rtp") {
      // There is no SSRC to compare on the receiving side, so the n-th report of a kind goes to
      // the n-th receiver of that kind.
      const bool video = r.text("kind").value_or("video") == "video";
      std::size_t &nth = video ? videoIn : audioIn;
      std::size_t seen = 0;
      for (auto &rec : receivers_) {
        // `seen` grows only for receivers of the right kind. For the second video report `nth` is
        // 1: the first video receiver compares 0 with 1 and is passed, the second matches.
        if ((rec->kind == TrackKind::Video) == video && seen++ == nth) {
          r.values["framesDecoded"] = double(rec->frames.load());
          if (video) {
            r.values["framesPerSecond"] = rec->fps;
          }
        }
      }
      ++nth;
    }
  }
  const gint64 rtt = shared_->rttUs;
  // Uses the reported state, so a peer that has fallen silent shows a failed pair although
  // webrtcbin still says connected.
  const bool connected = state_ == PeerConnectionState::Connected;
  bool markedPair = false;
  for (auto &r : reports) {
    if (r.type == "candidate-pair" && (selectedPairs.count(r.id) != 0)) {
      markedPair = true;
      r.values["state"] = std::string(connected ? "succeeded" : "failed");
      r.values["nominated"] = true;
      if (rtt >= 0) {
        // Microseconds to seconds: 42,000 is reported as 0.042.
        r.values["currentRoundTripTime"] = double(rtt) / 1e6;
      } else if (rtcpRtt) {
        r.values["currentRoundTripTime"] = *rtcpRtt;
      }
    }
  }
  // If webrtcbin named no selected pair, one is made from the addresses that onSelectedPair()
  // stored.
  if (!markedPair && !selectedLocal_.empty()) {
    StatsReport pair{"candidate-pair-selected", "candidate-pair", {}};
    pair.values["state"] = std::string(connected ? "succeeded" : "failed");
    pair.values["nominated"] = true;
    pair.values["localAddress"] = selectedLocal_;
    pair.values["remoteAddress"] = selectedRemote_;
    if (rtt >= 0) {
      pair.values["currentRoundTripTime"] = double(rtt) / 1e6;
    } else if (rtcpRtt) {
      pair.values["currentRoundTripTime"] = *rtcpRtt;
    }
    extra.push_back(std::move(pair));
  }
  // webrtcbin's own data channel reports are removed, because the loop below writes one for each
  // channel from our counters.
  reports.erase(std::remove_if(reports.begin(), reports.end(),
                               [](auto &r) { return r.type == "data-channel"; }),
                reports.end());
  for (auto &c : channels_) {
    StatsReport dc{"data-channel-" + std::to_string(c->id()) + "-" + c->label(), "data-channel",
                   {}};
    dc.values["label"] = c->label();
    dc.values["protocol"] = c->protocol();
    dc.values["dataChannelIdentifier"] = double(c->id());
    dc.values["state"] = std::string(toString(c->state()));
    dc.values["messagesSent"] = double(c->counters().messagesSent);
    dc.values["bytesSent"] = double(c->counters().bytesSent);
    dc.values["messagesReceived"] = double(c->counters().messagesReceived);
    dc.values["bytesReceived"] = double(c->counters().bytesReceived);
    extra.push_back(std::move(dc));
  }
  for (auto &e : extra) {
    reports.push_back(std::move(e));
  }
  co_return reports;
}

}  // namespace quvo::webrtc
