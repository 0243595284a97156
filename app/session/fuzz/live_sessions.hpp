#pragma once
// A live host and a live viewer, kept for a fuzz target that feeds them one input after another.
//
// Both come from the engine's own test fixture: fake peers, a scripted desktop host and an
// in-memory signalling socket. The host has shared a screen and confirmed the code; the
// viewer answered the host's offer; both have their "quvo" channel open. Whatever an input
// does to a session (ends it, loses its connection, fills its backlog), the next input finds
// fresh ones, and every few thousand inputs both are replaced, so what they keep stays small.

#include <memory>
#include <string>

#include "app/session/tests/session_live_fixture.hpp"

namespace quvo::app::fuzzing {

class LiveSessions final : public quvo::app::testing::LiveSessionTest {
 public:
  using Deliver = void (*)(Live &, const std::string &);

  LiveSessions();
  ~LiveSessions() override;

  // Hands `text` to each session through `deliver`, then runs the loop until both are idle.
  void feed(Deliver deliver, const std::string &text);

  // The engine's intake of one "quvo" text message.
  static void onChannel(Live &live, const std::string &text);
  // One message from the signalling service.
  static void onSignalling(Live &live, const std::string &text);

 private:
  void TestBody() override {}
  void renew(Live &live, bool hosting);
  bool settle();
  [[nodiscard]] static bool usable(const Live &live);

  Live host_;
  Live viewer_;
  int fed_ = 0;
};

// The reader a target feeds: each target's own source defines it. The target's libFuzzer entry
// points, defined with the sessions, hand every input to both sessions through it.
LiveSessions::Deliver fuzzedReader();

}  // namespace quvo::app::fuzzing
