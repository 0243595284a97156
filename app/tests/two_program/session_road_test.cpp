// The road of one session between two real programs: the host signs in and invites, the
// viewer joins with both codes through its Home page, the host approves and shares its
// screen, and both screens show the same security code.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "app/tests/two_program/two_program_fixture.hpp"

namespace quvo::app::testing {
namespace {

constexpr const char *kPassword = "correct horse battery";

std::string digitsOf(const std::string &text) {
  std::string out;
  std::copy_if(text.begin(), text.end(), std::back_inserter(out),
               [](unsigned char c) { return std::isdigit(c) != 0; });
  return out;
}

class SessionRoadTest : public TwoProgramTest {};

TEST_F(SessionRoadTest, ViewerJoinsByCodesAndBothSeeTheSameSecurityCode) {
  seedUser("hana@example.com", "Hana", kPassword);
  RunningProgram &host = startProgram("host");
  RunningProgram &viewer = startProgram("viewer");
  ASSERT_TRUE(host.started() && viewer.started());
  ProgramDriver &h = host.driver();
  ProgramDriver &v = viewer.driver();

  // The host signs in and creates an invitation from Home.
  ASSERT_TRUE(signIn(host, "hana@example.com", kPassword));
  ASSERT_TRUE(h.click("Other ways to connect"));
  ASSERT_TRUE(h.click("Create a support invitation"));
  Shown invitation;
  ASSERT_TRUE(h.waitFor(
      [](const Shown &s) {
        return s.hasButton("Copy invitation") && s.textAfter("Session code") &&
               digitsOf(*s.textAfter("Session code")).size() == 9 && s.textAfter("Passcode") &&
               digitsOf(*s.textAfter("Passcode")).size() == 6;
      },
      20s, &invitation))
      << invitation.describe();
  const Shown shownInvite = h.shown();
  const std::string code = digitsOf(*shownInvite.textAfter("Session code"));
  const std::string passcode = digitsOf(*shownInvite.textAfter("Passcode"));

  // The viewer, signed out, joins with both codes through Home.
  ASSERT_TRUE(v.click("Other ways to connect"));
  ASSERT_TRUE(v.type("Session code", code));
  ASSERT_TRUE(v.type("Passcode", passcode));
  ASSERT_TRUE(v.type("Your name", "Sam"));
  ASSERT_TRUE(v.click("Request connection"));
  ASSERT_TRUE(v.waitForText("Waiting for the other person to approve."));

  // The host sees who asks, waits out the approval countdown and approves.
  ASSERT_TRUE(h.waitForText("Sam would like to connect."));
  ASSERT_TRUE(h.click("Approve"));
  // Its one screen is shared directly.
  ASSERT_TRUE(h.click("Share my screen"));

  Shown hostLook, viewerLook;
  auto hasCode = [](const Shown &s) {
    return s.textAfter("Security code") && digitsOf(*s.textAfter("Security code")).size() == 6;
  };
  ASSERT_TRUE(h.waitFor(hasCode, 30s, &hostLook)) << hostLook.describe();
  ASSERT_TRUE(v.waitFor(hasCode, 30s, &viewerLook)) << viewerLook.describe();
  const std::string hostCode = digitsOf(*h.shown().textAfter("Security code"));
  const std::string viewerCode = digitsOf(*v.shown().textAfter("Security code"));
  EXPECT_EQ(hostCode, viewerCode);
}

}  // namespace
}  // namespace quvo::app::testing
