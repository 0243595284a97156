#pragma once
// Sessions brought to a live peer connection with fakes: a viewer that answered the host's
// offer, and a host that shared a screen, made its first offer and holds the security code.

#include "app/session/tests/session_fixture.hpp"
#include "platform/webrtc/fake_track.hpp"

namespace quvo::app::testing {

class LiveSessionTest : public SessionFixture {
 protected:
  struct Live {
    std::shared_ptr<RemoteSession> session;
    ServerEnd *socket = nullptr;
    std::shared_ptr<TestPeer> peer;
    std::shared_ptr<quvo::webrtc::FakeDataChannel> far;  // the other side's end of "quvo"
    // Texts the session sent on "quvo", as sent and decoded.
    std::vector<std::string> sentTexts() const;
    std::vector<json> sentOfType(const std::string &type) const;
  };

  void SetUp() override;
  Live liveViewer();
  // A host whose code is known and whose channel is open; confirmed when asked. With a
  // participant, the request and the approval carry it and the host approves in `agentMode`.
  Live liveHost(bool confirm, const json &participant = nullptr,
                const std::string &agentMode = "supervised");
  static quvo::webrtc::ScreenSource screenSource(const std::string &id);
  // The device a live host shares from.
  std::string hostDeviceId = "dev-1";
  static quvo::webrtc::StreamPtr screenCapture(const std::string &id, bool audio = false);
};

}  // namespace quvo::app::testing
