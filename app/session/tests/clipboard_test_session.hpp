#pragma once
// A session as the clipboard actions and the clipboard sync see it, for their tests and fuzz
// target: a link and an interaction-layer session that record what they send, with both
// users' clipboard sharing switched on, and a pair of fake channels for every image channel.

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/session/session_clipboard.hpp"
#include "app/session/session_extension.hpp"
#include "app/session/session_interactions.hpp"
#include "platform/async/timers.hpp"
#include "platform/text/seeded_random.hpp"
#include "platform/webrtc/fake_data_channel.hpp"

namespace quvo::app::testing {

using nlohmann::json;
using quvo::async::FakeTimers;
using quvo::async::Task;

// The little of a session that the clipboard sync asks of its link here.
class StubLink final : public SessionLink {
 public:
  explicit StubLink(FakeTimers &timers, bool hosting) : timers_(timers), hosting_(hosting) {}
  bool hosting() const override { return hosting_; }
  ProtocolPhase phase() const override { return ProtocolPhase::Connected; }
  bool ready() const override { return true; }
  bool preview() const override { return false; }
  bool unattended() const override { return false; }
  bool codeConfirmed() const override { return true; }
  bool reconnecting() const override { return false; }
  bool control() const override { return true; }
  std::uint64_t controlEpoch() const override { return 0; }
  const std::optional<std::string> &sessionId() const override { return id_; }
  std::int64_t maxFileBytes() const override { return 0; }
  std::int64_t uptimeMs() const override { return timers_.now().count(); }
  std::int64_t nowMs() const override { return timers_.wallMs(); }
  quvo::async::Timers &timers() override { return timers_; }
  quvo::text::Random &random() override { return random_; }
  Api &api() override { std::abort(); }
  const quvo::webrtc::PeerPtr &peerConnection() const override { return peer_; }
  bool offering() const override { return false; }
  const std::shared_ptr<quvo::webrtc::VideoRenderer> &renderer() const override {
    return renderer_;
  }
  bool rendererReady() const override { return false; }
  void send(const json &message) override { sent.push_back(message); }
  void signal(const json &) override {}
  quvo::webrtc::DataChannelPtr openChannel(const std::string &) override { return nullptr; }
  Task<void> renegotiate() override { co_return; }
  void connectionLost() override {}
  void notify() override {}
  void fail(const std::string &) override {}
  std::shared_ptr<void> hold() override { return life_; }
  std::weak_ptr<void> weak() override { return life_; }

  std::vector<json> sent;

 private:
  FakeTimers &timers_;
  bool hosting_;
  std::optional<std::string> id_;
  quvo::webrtc::PeerPtr peer_;
  std::shared_ptr<quvo::webrtc::VideoRenderer> renderer_;
  quvo::text::SeededRandom random_{3};
  std::shared_ptr<char> life_ = std::make_shared<char>(0);
};

// The session as the interaction layer sees it, with a clipboard sync whose both users
// switched sharing on, and a pair of fake channels for each image channel it opens.
class ClipboardSession final : public SessionInteractions::Session {
 public:
  ClipboardSession(FakeTimers &timers, bool hosting)
      : hosting_(hosting), link(timers, hosting), sync(link, nullptr, [](const json &) {}, nullptr) {
    situation_.approved = true;
    situation_.ready = true;
    situation_.control = true;
    situation_.canSendInput = true;
    situation_.captureStream = true;
    situation_.captureControllable = true;
    sync.connection(true);
    sync.allow(true);
    sync.peerPermission(json{{"allow", true}, {"auto", false}, {"direction", "both"}});
  }
  bool hosting() const override { return hosting_; }
  SessionInteractions::Situation situation() const override { return situation_; }
  void send(const json &message) override { sent.push_back(message); }
  void notify() override {}
  std::int64_t uptimeMs() const override { return 0; }
  bool canControl() const override { return true; }
  Task<void> announceNativeTools() override { co_return; }
  void invalidateModifierHolds() override {}
  SessionClipboard *clipboardSync() override { return &sync; }
  quvo::webrtc::DataChannelPtr openChannel(const std::string &label) override {
    auto [mine, theirs] = quvo::webrtc::FakeDataChannel::pair(label);
    farChannels.push_back(theirs);
    mine->open();
    return mine;
  }

  std::vector<json> ofPhase(const std::string &phase) const {
    std::vector<json> out;
    for (const json &m : sent) {
      if (m.value("phase", "") == phase) {
        out.push_back(m);
      }
    }
    return out;
  }

  bool hosting_;
  SessionInteractions::Situation situation_;
  StubLink link;
  SessionClipboard sync;
  std::vector<json> sent;
  std::vector<std::shared_ptr<quvo::webrtc::FakeDataChannel>> farChannels;
};

}  // namespace quvo::app::testing
