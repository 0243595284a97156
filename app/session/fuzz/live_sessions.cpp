#include "app/session/fuzz/live_sessions.hpp"

#include <glib.h>

#include <cstdio>
#include <cstdlib>

namespace quvo::app::fuzzing {
namespace {

// Inputs after which both sessions are replaced, so the fakes' records stay small.
constexpr int kInputsPerSession = 2000;

}  // namespace

LiveSessions::LiveSessions() {
  SetUp();
  // Whatever an input makes the engine ask the desktop is answered, or refused as unknown.
  host.answerAsSharingDesktop();
  host.allowUnscripted();
  renew();
}

LiveSessions::~LiveSessions() {
  for (Live *live : {&host_, &viewer_}) {
    if (live->session) live->session->dispose();
    *live = Live{};
  }
  TearDown();
}

bool LiveSessions::usable(const Live &live) {
  return live.session && live.session->ready() && !live.session->ended() && !live.session->terminal();
}

void LiveSessions::renew() {
  for (Live *live : {&host_, &viewer_}) {
    if (live->session) live->session->dispose();
  }
  host_ = liveHost(true);
  viewer_ = liveViewer();
  if (!usable(host_) || !usable(viewer_)) {
    std::fprintf(stderr, "live sessions: the fixture did not bring both sessions up\n");
    std::abort();
  }
  fed_ = 0;
}

bool LiveSessions::settle() {
  auto idle = [&] {
    return (!host_.session || host_.session->pendingPackets() == 0) &&
           (!viewer_.session || viewer_.session->pendingPackets() == 0);
  };
  // Everything ready to run, then fake time moved on for handlers that wait on a timer.
  for (int round = 0; round < 4; ++round) {
    for (int i = 0; i < 10000 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
    if (idle()) return true;
    advance(quvo::async::Millis(1000));
  }
  return idle();
}

void LiveSessions::feed(const std::function<void(Live &, const std::string &)> &deliver, const std::string &text) {
  if (!usable(host_) || !usable(viewer_) || ++fed_ > kInputsPerSession) renew();
  deliver(host_, text);
  deliver(viewer_, text);
  if (!settle()) renew();
}

void LiveSessions::onChannel(Live &live, const std::string &text) { live.session->receiveMessage(text); }

void LiveSessions::onSignalling(Live &live, const std::string &text) { live.socket->socket->sendText(text); }

}  // namespace quvo::app::fuzzing
