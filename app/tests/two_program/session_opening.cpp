/*
 * Takes two newly started programs through sign-in, invitation, joining and approval until both
 * show a security code, and finds where a host pixel lies on the viewer's screen. openSession sets
 * `host` and `viewer`, so it comes before the stage and toolbar methods, which use the viewer's
 * driver. Values pass between the programs as a user would carry them: read from one window and
 * typed into the other. The toolbar methods share one loop that keeps asking for the toolbar
 * between tries.
 */
#include "app/tests/two_program/session_opening.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <thread>

// clang-format off
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
// clang-format on

namespace quvo::app::testing {
namespace {

// Used both to seed the user and to sign in, so the two agree.
constexpr const char *kPassword = "correct horse battery";

bool showsSecurityCode(const Shown &s) { return !securityCodeOf(s).empty(); }

}  // namespace

// One try that records no failure, unlike ProgramDriver::click, for callers that expect refusals
// and try again.
bool tryClick(ProgramDriver &driver, const std::string &label) {
  const nlohmann::json reply = driver.call({{"op", "click"}, {"label", label}});
  return reply.is_object() && reply.value("ok", false);
}

namespace {

}  // namespace

// Drops grouping: "123 456" becomes "123456". The unsigned char matters because isdigit is
// undefined for negative values, which bytes of UTF-8 text can be where char is signed.
std::string digitsOf(const std::string &text) {
  std::string out;
  std::copy_if(text.begin(), text.end(), std::back_inserter(out),
               [](unsigned char c) { return std::isdigit(c) != 0; });
  return out;
}

// The number may stand under either caption. Only a value of exactly six digits counts, so a
// caption whose number is not there yet gives the empty string, which callers take as no code.
std::string securityCodeOf(const Shown &s) {
  for (const char *caption : {"Security code", "Your helper will read you this number"}) {
    if (const auto text = s.textAfter(caption); text && digitsOf(*text).size() == 6) {
      return digitsOf(*text);
    }
  }
  return "";
}

// True means the click was sent, not that it hit anything. The move is synced ahead of the press,
// and the last sync lets the server handle press and release before the connection closes.
bool clickOn(const std::string &display, int x, int y) {
  Display *d = XOpenDisplay(display.c_str());
  if (d == nullptr) return false;
  XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
  XSync(d, False);
  XTestFakeButtonEvent(d, 1, True, 30);
  XTestFakeButtonEvent(d, 1, False, 30);
  XSync(d, False);
  XCloseDisplay(d);
  return true;
}

// Returns the host's security code, or an empty string when a step failed. `times` may be null;
// its fields are filled as the steps pass, so a failed opening leaves the later ones untouched.
std::string SessionOpeningTest::openSession(SessionOpeningTimes *times) {
  seedUser("hana@example.com", "Hana", kPassword);
  // The address is kept while the second program starts, so startProgram must not move programs it
  // has already returned.
  host = &startProgram("host");
  viewer = &startProgram("viewer");
  if (!host->started() || !viewer->started()) return "";
  ProgramDriver &h = host->driver();
  ProgramDriver &v = viewer->driver();

  // The host signs in and creates an invitation from Home.
  if (!signIn(*host, "hana@example.com", kPassword)) return "";
  if (!h.click("Other ways to connect") || !h.click("Create a support invitation")) return "";
  Shown last;
  const auto invitation = h.waitFor(
      [](const Shown &s) {
        // Both codes must be complete in the same look, nine and six digits; a caption shown ahead
        // of its value does not end the wait.
        return s.hasButton("Copy invitation") && s.textAfter("Session code") &&
               digitsOf(*s.textAfter("Session code")).size() == 9 && s.textAfter("Passcode") &&
               digitsOf(*s.textAfter("Passcode")).size() == 6;
      },
      20s, &last);
  if (!invitation) {
    ADD_FAILURE() << "no invitation; " << last.describe();
    return "";
  }
  const std::string code = digitsOf(*invitation->textAfter("Session code"));
  const std::string passcode = digitsOf(*invitation->textAfter("Passcode"));

  // The viewer, signed out, joins with both codes through Home.
  if (!v.click("Other ways to connect") || !v.type("Session code", code) ||
      !v.type("Passcode", passcode) || !v.type("Your name", "Sam") ||
      !v.click("Request connection")) {
    return "";
  }
  if (times) times->requested = std::chrono::steady_clock::now();
  if (!v.waitForText("Waiting for the other person to approve.")) return "";

  // The host sees who asks, waits out the approval countdown and approves; its one
  // screen is shared directly.
  if (!h.waitForText("Sam would like to connect.")) return "";
  // Comes after the viewer's own waiting text was seen, so this time also covers that wait.
  if (times) times->requestShown = std::chrono::steady_clock::now();
  // The click is repeated until accepted; that is how the countdown is waited out, within click's
  // own limit.
  if (!h.click("Approve")) return "";
  if (times) times->approved = std::chrono::steady_clock::now();
  if (!h.click("Share my screen")) return "";
  const auto hostLook = h.waitFor(showsSecurityCode, 30s, &last);
  if (!hostLook) {
    ADD_FAILURE() << "the host shows no security code; " << last.describe();
    return "";
  }
  const auto viewerLook = v.waitFor(showsSecurityCode, 30s, &last);
  if (!viewerLook) {
    ADD_FAILURE() << "the viewer shows no security code; " << last.describe();
    return "";
  }
  // Codes that differ fail the test without stopping it, and the host's code is still returned.
  EXPECT_EQ(securityCodeOf(*viewerLook), securityCodeOf(*hostLook));
  return securityCodeOf(*hostLook);
}

// Assumes the picture is scaled to fit the stage with its shape kept and centred between equal
// bars. For a host of 1920×1080 and a stage of 960×600 at (0, 0), the scale is 0.5 and the top bar
// 30, so host pixel (88, 948) lands at (44, 504). Adding 0.5 aims at the pixel's middle. The stage
// is asked for at each call, so a moved or resized one is followed.
std::optional<std::pair<int, int>> SessionOpeningTest::stagePointFor(int x, int y) {
  const auto stage = viewer->driver().widget("quvo-stage");
  if (!stage) return std::nullopt;
  const double width = (*stage)["width"].get<int>(), height = (*stage)["height"].get<int>();
  const double scale = std::min(width / kHostWidth, height / kHostHeight);
  const double left = (width - kHostWidth * scale) / 2, top = (height - kHostHeight * scale) / 2;
  return std::make_pair(
      (*stage)["x"].get<int>() + static_cast<int>(std::lround(left + (x + 0.5) * scale)),
      (*stage)["y"].get<int>() + static_cast<int>(std::lround(top + (y + 0.5) * scale)));
}

bool SessionOpeningTest::toolbarClick(const std::string &label, std::chrono::milliseconds limit) {
  ProgramDriver &v = viewer->driver();
  if (onToolbar([&] { return tryClick(v, label); }, limit)) {
    return true;
  }
  ADD_FAILURE() << "the toolbar offers no \"" << label << "\"\n" << v.shown().describe();
  return false;
}

bool SessionOpeningTest::toolbarShows(const std::string &text, std::chrono::milliseconds limit) {
  ProgramDriver &v = viewer->driver();
  if (onToolbar([&] { return v.shown().hasText(text); }, limit)) {
    return true;
  }
  ADD_FAILURE() << "the toolbar does not show \"" << text << "\"\n" << v.shown().describe();
  return false;
}

// `done` is tried before the toolbar is called up, so one already showing is used as it is. A
// refused "Show toolbar" is ignored, as the button may simply not be there. `done` can run many
// times and should do nothing lasting until it returns true.
bool SessionOpeningTest::onToolbar(const std::function<bool()> &done,
                                   std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) {
      return true;
    }
    (void)tryClick(viewer->driver(), "Show toolbar");
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

}  // namespace quvo::app::testing
