#pragma once
// The opening of a session between two real programs, shared by the tests that go on from
// there: the host signs in and invites, the viewer joins with both codes through its Home
// page, the host approves and shares its one screen, and both show the same security code.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "app/tests/two_program/two_program_fixture.hpp"

namespace quvo::app::testing {

// The host's screen, as its X server was started.
inline constexpr int kHostWidth = 1920;
inline constexpr int kHostHeight = 1080;

[[nodiscard]] std::string digitsOf(const std::string &text);
// The six digits shown under the security code's caption: the waiting views' "Security
// code", or the host's sharing panel, which asks the host to compare it.
[[nodiscard]] std::string securityCodeOf(const Shown &shown);
// A left click through XTest at (x, y) of the X screen `display`, as a user's mouse would.
bool clickOn(const std::string &display, int x, int y);
// One click on the program's shown, enabled button `label`, without waiting for it.
bool tryClick(ProgramDriver &driver, const std::string &label);

// When the steps of an opening happened, for benchmarks that leave the host's approval
// countdown out of the viewer's waiting.
struct SessionOpeningTimes {
  std::chrono::steady_clock::time_point requested;     // the viewer asked
  std::chrono::steady_clock::time_point requestShown;  // the host saw the request
  std::chrono::steady_clock::time_point approved;      // the host's approval went through
};

class SessionOpeningTest : public TwoProgramTest {
 protected:
  // Both programs up; the host invites, the viewer ("Sam") joins by codes, the host approves
  // and shares its screen; both show a security code. Returns the host's code, empty when a
  // step failed (the failure is reported).
  std::string openSession(SessionOpeningTimes *times = nullptr);
  // Clicks a control of the viewer's toolbar. The bar hides 4 s after the pointer left it, as
  // it does for a person, who then taps its handle first; so does this.
  bool toolbarClick(const std::string &label, std::chrono::milliseconds limit = 20s);
  // Waits until the toolbar shows the text.
  bool toolbarShows(const std::string &text, std::chrono::milliseconds limit = 20s);
  // Where the host pixel (x, y) is drawn on the viewer's X screen: the stage fits the host's
  // screen inside itself, centred.
  std::optional<std::pair<int, int>> stagePointFor(int x, int y);

  RunningProgram *host = nullptr;
  RunningProgram *viewer = nullptr;

 private:
  // Polls `done` (bounded), bringing the hidden toolbar back by its handle between looks.
  bool onToolbar(const std::function<bool()> &done, std::chrono::milliseconds limit);
};

}  // namespace quvo::app::testing
