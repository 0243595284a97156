/*
 * Drives a RemoteSession to a live connection by playing everything around it: scripted host
 * replies, server messages sent through the socket, and a fake peer whose channel and state are
 * raised by hand. Each stage pumps until the session shows the effect of the last one, because the
 * next step reads what that stage produced, such as the newest peer or the sent offer. The waits
 * use EXPECT, since ASSERT can't be used in a function that returns a value, so a missed wait is
 * recorded and the setup carries on.
 */
#include "app/session/tests/session_live_fixture.hpp"

#include "app/session/session_verification.hpp"

namespace quvo::app::testing {

namespace webrtc = quvo::webrtc;

// Returns a copy, so texts sent later don't show up in it. With no data channel, or one that isn't
// the fake, the cast gives null and the result is empty.
std::vector<std::string> LiveSessionTest::Live::sentTexts() const {
  auto ours = std::dynamic_pointer_cast<webrtc::FakeDataChannel>(session->dataChannel());
  return ours ? ours->sentTexts : std::vector<std::string>{};
}

std::vector<json> LiveSessionTest::Live::sentOfType(const std::string &type) const {
  std::vector<json> out;
  for (const auto &text : sentTexts()) {
    json message = json::parse(text);
    // A message without "type" reads as "" and is passed over, but text that isn't JSON throws in
    // parse.
    if (message.value("type", "") == type) {
      out.push_back(message);
    }
  }
  return out;
}

void LiveSessionTest::SetUp() {
  SessionFixture::SetUp();
  host.answer("capabilities", quvo::engine::ValueMap{{"control", true}, {"text", true}});
  host.answer("selectDisplay", true);
  host.answer("permissions", quvo::engine::ValueMap{});
  host.answer("release");
}

webrtc::ScreenSource LiveSessionTest::screenSource(const std::string &id) {
  webrtc::ScreenSource source;
  source.id = id;
  source.name = "Screen";
  return source;
}

webrtc::StreamPtr LiveSessionTest::screenCapture(const std::string &id, bool audio) {
  auto stream = webrtc::MediaStream::create(id);
  stream->addTrack(std::make_shared<webrtc::FakeTrack>(webrtc::TrackKind::Video, "video"));
  if (audio) {
    stream->addTrack(std::make_shared<webrtc::FakeTrack>(webrtc::TrackKind::Audio, "audio"));
  }
  return stream;
}

LiveSessionTest::Live LiveSessionTest::liveViewer() {
  Live live;
  live.session = make(false);
  live.socket = &joinedViewer(live.session);
  quvo::text::SeededRandom hostRandom(99);
  SessionVerification hostSide(true, "sess-1", hostRandom);
  live.socket->send(json{{"type", "approved"}, {"peer", "Hana"}});
  // Only the commitment goes out; the host's nonce is never sent here, so a test that needs it
  // must supply its own host side.
  live.socket->send(json{{"type", "verify"}, {"commit", hostSide.commitment()}});
  live.socket->send(
      json{{"type", "offer"}, {"sdp", sdpWithFingerprint("sha-256 BB:BB")}, {"gen", 0}});
  EXPECT_TRUE(pump([&] { return !live.socket->ofType("answer").empty(); }));
  live.peer = peers.back();
  live.far = live.peer->openMainChannel();
  live.peer->raiseState(webrtc::PeerConnectionState::Connected);
  EXPECT_TRUE(pump([&] { return live.session->ready(); }));
  return live;
}

LiveSessionTest::Live LiveSessionTest::liveHost(bool confirm, const json &participant,
                                               const std::string &agentMode) {
  Live live;
  live.session = make(true);
  live.socket = &startedHost(live.session, hostDeviceId);
  json request{{"type", "request"}, {"name", "Vera"}};
  json approved{{"type", "approved"}, {"peer", "Vera"}};
  if (!participant.is_null()) {
    request["participant"] = participant;
    approved["participant"] = participant;
    // The mode goes into the approval's copy alone: {"id": "a"} stays so in the request and
    // becomes {"id": "a", "mode": "supervised"} in the approval.
    approved["participant"]["mode"] = agentMode;
  }
  live.socket->send(request);
  EXPECT_TRUE(pump([&] { return live.session->status() == "Approval requested"; }));
  auto approving = start(live.session->approve(true, agentMode));
  EXPECT_TRUE(pump([&] { return approving->done; }));
  live.socket->send(approved);
  EXPECT_TRUE(pump([&] { return live.session->approved(); }));

  // Set before share() starts, so that the capture is there when sharing asks for one.
  nextCapture = screenCapture("screen-1");
  RemoteSession::ShareOptions options;
  options.source = LiveSessionTest::screenSource("0");
  auto sharing = start(live.session->share(options));
  EXPECT_TRUE(pump([&] { return sharing->done; }));
  EXPECT_FALSE(sharing->failure) << sharing->failure.value_or("");
  EXPECT_TRUE(pump([&] { return !live.socket->ofType("offer").empty(); }));
  live.peer = peers.back();

  // The viewer's side of the code exchange, played here.
  quvo::text::SeededRandom viewerRandom(42);
  // Both sides must work from the same session id, so the session's own is used when it has one.
  SessionVerification viewerSide(false, live.session->sessionId().value_or("sess-1"), viewerRandom);
  viewerSide.peerCommitment(live.socket->ofType("verify").at(0).at("commit"));
  const std::string answerSdp = sdpWithFingerprint("sha-256 BB:BB");
  viewerSide.remoteDescription(live.socket->ofType("offer").at(0).at("sdp").get<std::string>());
  viewerSide.localDescription(answerSdp);
  live.socket->send(json{{"type", "answer"}, {"sdp", answerSdp}, {"gen", 0}});
  // The nonce goes last, after the viewer side has taken the host's commitment and both
  // descriptions.
  live.socket->send(json{{"type", "verify"}, {"nonce", viewerSide.nonce()}});
  EXPECT_TRUE(pump([&] { return live.session->verification()->code().has_value(); }));

  live.far = live.peer->farChannels.at(0);
  live.far->open();
  live.peer->raiseState(webrtc::PeerConnectionState::Connected);
  EXPECT_TRUE(pump([&] { return live.session->ready(); }));
  if (confirm) {
    auto confirming = start(live.session->confirmSharePeer());
    EXPECT_TRUE(pump([&] { return confirming->done; }));
    EXPECT_FALSE(confirming->failure) << confirming->failure.value_or("");
  }
  return live;
}

}  // namespace quvo::app::testing
