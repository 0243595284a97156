/*
 * Wires RemoteSession to doubles for its socket, peers, capture, timers and REST server, and
 * drives it from the test. make() gives the session closures that capture the fixture, so what it
 * asks for lands in members such as peers and captureOptions, where a test reads it. start() sets
 * an operation going and acceptSocket() opens the socket it waits for; joinedViewer() and
 * startedHost() combine the two and then send the server's "ready". Asynchronous results need the
 * loop, so a check on them follows pump(), settle() or advance().
 */
#include "app/session/tests/session_fixture.hpp"

#include "app/core/native_host.hpp"
#include "platform/async/ops.hpp"
#include "platform/async/test_time_scale.hpp"

namespace quvo::app::testing {

using quvo::async::Millis;
using quvo::async::Task;

namespace webrtc = quvo::webrtc;

std::string sdpWithFingerprint(const std::string &fingerprint) {
  return "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
         "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=fingerprint:" +
         fingerprint + "\r\na=setup:actpass\r\n";
}

Task<webrtc::SessionDescription> TestPeer::createOffer(webrtc::OfferOptions options) {
  offers.push_back(options);
  co_return webrtc::SessionDescription{webrtc::SdpType::Offer, sdpWithFingerprint(fingerprint_)};
}

Task<webrtc::SessionDescription> TestPeer::createAnswer() {
  co_return webrtc::SessionDescription{webrtc::SdpType::Answer, sdpWithFingerprint(fingerprint_)};
}

Task<void> TestPeer::setLocalDescription(webrtc::SessionDescription d) {
  local = std::move(d);
  co_return;
}

Task<void> TestPeer::setRemoteDescription(webrtc::SessionDescription d) {
  remote = std::move(d);
  co_return;
}

Task<void> TestPeer::addIceCandidate(webrtc::IceCandidate c) {
  candidates.push_back(std::move(c));
  co_return;
}

Task<webrtc::StatsReports> TestPeer::getStats() { co_return stats; }

webrtc::SenderPtr TestPeer::addTrack(webrtc::TrackPtr track, std::vector<std::string> streamIds) {
  auto sender = std::make_shared<webrtc::FakeRtpSender>(std::move(track), std::move(streamIds));
  senderList.push_back(sender);
  return sender;
}

webrtc::DataChannelPtr TestPeer::createDataChannel(const std::string &label,
                                                   const webrtc::DataChannelInit &init) {
  auto [ours, theirs] = webrtc::FakeDataChannel::pair(label, init);
  // The two lists grow together: farChannels[i] was made with channelInits[i].
  farChannels.push_back(theirs);
  channelInits.push_back(init);
  return ours;
}

std::shared_ptr<webrtc::FakeDataChannel> TestPeer::openMainChannel() {
  auto [ours, theirs] = webrtc::FakeDataChannel::pair("quvo");
  // Announced before it opens, so a handler that the session attaches on this event is in place
  // when open() runs.
  emit(onDataChannel_, webrtc::DataChannelPtr(ours));
  ours->open();
  return theirs;
}

std::vector<json> ServerEnd::ofType(const std::string &type) const {
  std::vector<json> out;
  for (const json &m : received) {
    if (m.value("type", "") == type) {
      out.push_back(m);
    }
  }
  return out;
}

void SessionFixture::SetUp() {
  // NativeHost is shared by the whole process, so what an earlier test left goes first; a reset
  // after the next two calls could undo them.
  NativeHost::reset();
  NativeHost::setChannel(&host);
  NativeHost::setTimers(timers);
  host.answer("audioServer", true);
  // What the desktop host answers on a session without a remote-input back end.
  host.answer("sessionCapabilities",
              quvo::engine::ValueMap{{"horizontalScroll", false},
                                     {"scrollTarget", false},
                                     {"editableFocus", false},
                                     {"clipboardRevision", false},
                                     {"clipboardOwner", false},
                                     {"clipboardRead", quvo::engine::Value::List{}},
                                     {"clipboardWrite", quvo::engine::Value::List{}}});
  connector.setMode(quvo::net::testing::FakeWebSocketConnector::Mode::Hold);
  answers["GET /api/config"] = json{{"iceServers", json::array()}, {"maxFileBytes", 5000}};
  answers["POST /api/ice"] = json{{"iceServers", json::array({json{{"urls", "stun:127.0.0.1"}}})}};
  answers["POST /api/sessions"] =
      json{{"session", {{"id", "sess-1"}, {"code", "123456789"}}},
           {"passcode", "654321"},
           {"ticket", "t-host"}};
  answers["POST /api/sessions/join"] = json{{"sessionId", "sess-1"}, {"ticket", "t-viewer"}};
  server.handle("/api", [this](SoupServerMessage *message, const SeenRequest &request) {
    // Looked up on each request, so a test can change answers or statuses after SetUp(). A key in
    // neither map gets 200 and "{}"; a status set alone changes only the code.
    const std::string key = request.method + " " + request.path;
    auto it = answers.find(key);
    auto status = statuses.find(key);
    LocalServer::reply(message, status == statuses.end() ? 200 : status->second,
                       it == answers.end() ? "{}" : it->second.dump());
  });
  api = std::make_unique<Api>(server.base(), timers);
}

void SessionFixture::TearDown() {
  for (auto &weak : sessions) {
    if (auto session = weak.lock()) {
      session->dispose();
    }
  }
  // The closures from make() point at this fixture, so the disposed sessions should be gone before
  // it is. A session that someone still owns keeps this waiting up to the limit of pump(), whose
  // result is not checked.
  pump([this] {
    for (auto &weak : sessions) {
      if (!weak.expired()) {
        return false;
      }
    }
    return true;
  });
  NativeHost::reset();
  NativeHost::setChannel(nullptr);
}

std::shared_ptr<RemoteSession> SessionFixture::make(bool hosting) {
  RemoteSession::Outside outside;
  outside.socketConnect = [this](std::string url, quvo::async::CancelToken cancel) {
    quvo::net::WebSocketConnectRequest request;
    request.url = std::move(url);
    request.cancel = cancel;
    return connector.connect(std::move(request));
  };
  outside.peerFactory = [this](webrtc::Configuration) -> Task<webrtc::PeerPtr> {
    auto peer = std::make_shared<TestPeer>(peerFingerprint);
    peers.push_back(peer);
    co_return peer;
  };
  outside.displayMedia = [this](webrtc::DisplayMediaOptions options) -> Task<webrtc::StreamPtr> {
    captureOptions.push_back(options);
    co_return nextCapture;
  };
  outside.screenList = [this]() -> Task<std::vector<webrtc::ScreenSource>> {
    co_return screenList;
  };
  outside.startMediaEngine = [] {};
  outside.timers = &timers;
  outside.random = &random;
  // Uptime is read from the fake clock, so a pause measured with it passes through advance(), not
  // by waiting.
  outside.uptime = [this] { return static_cast<std::int64_t>(timers.now().count()); };
  auto session = RemoteSession::create(*api, hosting, {}, std::move(outside));
  sessions.push_back(session);
  return session;
}

bool SessionFixture::pump(const std::function<bool()> &done) {
  return quvo::async::runUntil(done, Millis(3000 * quvo::async::testTimeScale()));
}

void SessionFixture::settle() { quvo::async::runUntil([] { return false; }, Millis(30)); }

std::shared_ptr<SessionFixture::Running> SessionFixture::start(Task<void> task) {
  auto running = std::make_shared<Running>();
  // The lambda captures nothing: a coroutine keeps its parameters in its frame, while captures
  // would die with this temporary closure. Running is shared, so the task may end after the caller
  // has let go of it.
  quvo::async::spawn([](Task<void> t, std::shared_ptr<Running> r) -> Task<void> {
    try {
      co_await std::move(t);
    } catch (const std::exception &e) {
      r->failure = e.what();
    }
    // Set after a failure too, so callers wait for `done` first and look at `failure` then.
    r->done = true;
  }(std::move(task), running));
  return running;
}

ServerEnd &SessionFixture::acceptSocket() {
  const std::size_t index = accepted;
  EXPECT_TRUE(pump([&] { return connector.attempts() > index && connector.pending(index); }))
      << "no socket attempt " << index;
  // The handlers below and the callers keep references to this element; a deque leaves them valid
  // when later ends are appended, a vector would not.
  ends.emplace_back();
  ServerEnd &end = ends.back();
  // Reached without a socket when the wait above ran out: the end keeps a null socket, and the
  // index still moves on.
  if (connector.attempts() <= index || !connector.accept(index)) {
    ++accepted;
    return end;
  }
  ++accepted;
  end.socket = connector.server(index);
  quvo::net::WebSocket::Handlers handlers;
  handlers.onText = [&end](std::string text) { end.received.push_back(json::parse(text)); };
  handlers.onClosed = [&end](int code, std::string) { end.closedCode = code; };
  end.socket->setHandlers(std::move(handlers));
  return end;
}

void SessionFixture::advance(Millis by) {
  timers.advance(by);
  quvo::async::runUntil([] { return false; }, Millis(5));
}

std::vector<json> SessionFixture::posted(const std::string &path) const {
  std::vector<json> out;
  for (const auto &request : server.seen()) {
    if (request.path == path) {
      // A call without a body gives a null entry, so the size still counts calls.
      out.push_back(request.body.empty() ? json() : json::parse(request.body));
    }
  }
  return out;
}

ServerEnd &SessionFixture::joinedViewer(const std::shared_ptr<RemoteSession> &session) {
  // Only started here: the operation needs the socket that acceptSocket() opens on this same
  // thread, so waiting for it first would run into the time limit.
  auto running = start(session->join("123 456 789", "654321", "Vera"));
  ServerEnd &end = acceptSocket();
  EXPECT_TRUE(pump([&] { return running->done; }));
  // The streamed text is evaluated only when the check fails, which is when `failure` holds a
  // value.
  EXPECT_FALSE(running->failure) << *running->failure;
  end.send(json{{"type", "ready"}, {"resume", "r-viewer"}, {"graceSeconds", 60},
                {"resumed", false}, {"control", false}});
  // The token shows that the session has handled "ready", not merely that it was sent.
  EXPECT_TRUE(pump([&] { return session->resumeToken().has_value(); }));
  return end;
}

ServerEnd &SessionFixture::startedHost(const std::shared_ptr<RemoteSession> &session,
                                       const std::string &deviceId) {
  auto running = start(session->startHost(deviceId));
  ServerEnd &end = acceptSocket();
  EXPECT_TRUE(pump([&] { return running->done; }));
  EXPECT_FALSE(running->failure) << *running->failure;
  end.send(json{{"type", "ready"}, {"resume", "r-host"}, {"graceSeconds", 60},
                {"resumed", false}, {"control", false}});
  EXPECT_TRUE(pump([&] { return session->resumeToken().has_value(); }));
  return end;
}

}  // namespace quvo::app::testing
