#pragma once
// The opening of a session between two real programs, shared by the tests that go on from
// there: the host signs in and invites, the viewer joins with both codes through its Home
// page, the host approves and shares its one screen, and both show the same security code.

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

class SessionOpeningTest : public TwoProgramTest {
 protected:
  // Both programs up; the host invites, the viewer ("Sam") joins by codes, the host approves
  // and shares its screen; both show a security code. Returns the host's code, empty when a
  // step failed (the failure is reported).
  std::string openSession();
  // Where the host pixel (x, y) is drawn on the viewer's X screen: the stage fits the host's
  // screen inside itself, centred.
  std::optional<std::pair<int, int>> stagePointFor(int x, int y);

  RunningProgram *host = nullptr;
  RunningProgram *viewer = nullptr;
};

}  // namespace quvo::app::testing
