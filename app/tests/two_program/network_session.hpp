#pragma once
// Sessions between two real programs on the test network, for the tests and benchmarks that
// impair its links: the session is opened, the code matched and control given, a counting
// picture (FrameClock) is drawn on the host's display and read back where the viewer's stage
// shows it, and clicks on the stage are watched for on the host's display.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/tests/two_program/frame_clock.hpp"
#include "app/tests/two_program/session_opening.hpp"

namespace quvo::host::testing {
class XObserver;
}

namespace quvo::app::testing {

class NetworkSessionTest : public SessionOpeningTest {
 protected:
  using Clock = std::chrono::steady_clock;
  using Node = quvo::server::testing::NetLab::Node;

  NetworkSessionTest();
  ~NetworkSessionTest() override;
  // Skips the test where the network cannot be made.
  void SetUp() override;
  void TearDown() override;

  // The session opened, the code found matching, control asked for from the viewer's toolbar
  // and allowed, the counting picture drawn (with a block of noise when asked) and shown on
  // the viewer. False (with the failure reported) when a step did not finish.
  bool openWatchedSession(bool noise);
  // Clicks on the stage until one lands on the host's display, each given 500 ms, until
  // `limit`; the time from the first click to the landing.
  std::optional<std::chrono::milliseconds> clickLands(std::chrono::milliseconds limit);
  // One press on the stage and its landing on the host's display: the time between, none
  // when it did not land within `limit`.
  std::optional<double> pressLatencyMs(std::chrono::milliseconds limit);

  // Polls `program` (bounded) until a shown text or button contains `part`.
  bool showsSoon(RunningProgram &program, const std::string &part,
                 std::chrono::milliseconds limit);
  // Polls (bounded) until no shown text or button of `program` contains `part`.
  bool goneSoon(RunningProgram &program, const std::string &part, std::chrono::milliseconds limit);
  // The quality the host's panel shows now ("Automatic · Balanced"), empty when none.
  std::string hostQuality();
  // Opens the connection details and waits until they show `part`; closes them again.
  bool detailsShow(const std::string &part, std::chrono::milliseconds limit = 20s);

  // Timing of the last opening (see openWatchedSession).
  SessionOpeningTimes opening;
  Clock::time_point matchedAt, firstPictureAt;

  std::unique_ptr<FrameClock> clock;
  std::unique_ptr<PictureWatch> watch;
  std::unique_ptr<quvo::host::testing::XObserver> observer;
  unsigned long target = 0;  // the X window the clicks aim at
  Display *pointer = nullptr;  // the test's own connection to the viewer's display
  std::pair<int, int> targetOnStage;
};

}  // namespace quvo::app::testing
