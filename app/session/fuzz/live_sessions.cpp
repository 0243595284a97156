#include "app/session/fuzz/live_sessions.hpp"

#include <glib.h>

#include <cstddef>
#include <cstdint>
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
  renew(host_, true);
  renew(viewer_, false);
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

void LiveSessions::renew(Live &live, bool hosting) {
  if (live.session) live.session->dispose();
  live = hosting ? liveHost(true) : liveViewer();
  if (!usable(live)) {
    std::fprintf(stderr, "live sessions: the fixture did not bring the %s up\n", hosting ? "host" : "viewer");
    std::abort();
  }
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

void LiveSessions::feed(Deliver deliver, const std::string &text) {
  if (++fed_ > kInputsPerSession) {
    renew(host_, true);
    renew(viewer_, false);
    fed_ = 0;
  }
  deliver(host_, text);
  deliver(viewer_, text);
  const bool idle = settle();
  // A session the input ended, cut off or left busy makes way for a fresh one.
  if (!idle || !usable(host_)) renew(host_, true);
  if (!idle || !usable(viewer_)) renew(viewer_, false);
}

void LiveSessions::onChannel(Live &live, const std::string &text) { live.session->receiveMessage(text); }

void LiveSessions::onSignalling(Live &live, const std::string &text) { live.socket->socket->sendText(text); }

}  // namespace quvo::app::fuzzing

namespace {

// Made once and kept until the process ends: torn down after main returns, the fixture
// would outlive the engine's own statics.
quvo::app::fuzzing::LiveSessions *sessions = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  sessions = new quvo::app::fuzzing::LiveSessions();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  sessions->feed(quvo::app::fuzzing::fuzzedReader(), std::string(reinterpret_cast<const char *>(data), size));
  return 0;
}
