// The viewer's tools without a toolkit: which tools exist and how they read, the layouts and
// the toolbar's timing, the pickers, full screen, the control button and connection
// indicator, Back, and the phone tools dock's geometry and moves.

#include "app/session_screen/viewer_tools.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/session_screen/session_view_model.hpp"
#include "app/session_screen/tests/fake_screen_session.hpp"
#include "platform/async/ops.hpp"

namespace quvo::app {
namespace {

using namespace std::chrono_literals;
using testing::FakeScreenSession;

// One call of the option picker as the fixture recorded it, so a test can check what was offered
// and marked as current separately from the answer that was given.
struct Pick {
  std::string title;
  std::vector<PickerOption> options;
  std::string current;
};

// Holds a scripted session, fake timers and recording hosts around one SessionViewState. Tests
// change the session's fields directly and ask the tools again; no notification is needed, because
// labels and enabled states are read from the session as it stands.
class ViewerToolsTest : public ::testing::Test {
 protected:
  // The starting point is a connected, ready viewer with a 1600 by 900 picture. Input and control
  // are not granted here, so tests that need them set those fields themselves.
  void SetUp() override {
    session.hostingValue = false;
    session.statusValue = "Connected";
    session.hasPictureValue = true;
    session.readyValue = true;
    session.connectedValue = true;
    session.peerPlatformValue = "windows";
    session.pictureWidthValue = 1600;
    session.pictureHeightValue = 900;
    session.peerNameValue = "Sam";
    make();
  }

  // Builds a fresh state from the fixture's fields, so fullscreen, storedDockRight and
  // storedDockHeight must be set before the call. The callbacks only record what they are given: a
  // stored dock place is not fed back into the next make().
  void make(bool arabic = false) {
    SessionViewFields fields;
    fields.arabic = arabic;
    fields.fullscreen = fullscreen;
    fields.dockRight = storedDockRight;
    fields.dockHeight = storedDockHeight;
    fields.onFullscreen = [this](bool on) { shellFullscreen.push_back(on); };
    fields.onTouchpadMode = [this](bool on) -> async::Task<void> {
      storedTouchpad.push_back(on);
      co_return;
    };
    fields.onSessionFit = [this](bool landscape, bool fill) -> async::Task<void> {
      storedFits.push_back({landscape, fill});
      co_return;
    };
    fields.onSessionDock = [this](bool right, double height) -> async::Task<void> {
      // Recorded before the possible throw, so a failed store still shows which place was asked
      // for.
      storedDocks.push_back({right, height});
      // The co_return below makes this lambda a coroutine, so the exception is handed to the
      // task's promise instead of leaving the call directly.
      if (dockStoreFails) {
        throw std::runtime_error("The preferences could not be written.");
      }
      co_return;
    };
    SessionViewState::Outside outside;
    outside.timers = &timers;
    outside.canControl = [] { return true; };
    outside.portalCapture = [] { return false; };
    // Stands in for the picker dialog: it notes the request and answers at once with pickAnswer,
    // where an empty value means dismissed. The answer is copied, so it serves every later picker
    // until a test changes it.
    outside.tools.pickOption = [this](std::string title, std::vector<PickerOption> options,
                                      std::string current)
        -> async::Task<std::optional<std::string>> {
      picks.push_back({std::move(title), std::move(options), std::move(current)});
      co_return pickAnswer;
    };
    outside.tools.setAppFullscreen = [this](bool on) -> async::Task<void> {
      // The attempt is noted even when the host then fails, which lets a test tell "the host was
      // asked" from "the shell was told".
      hostFullscreen.push_back(on);
      if (hostFails) {
        throw std::runtime_error("The window could not change.");
      }
      co_return;
    };
    outside.tools.showDiagnostics = [this]() -> async::Task<void> {
      ++diagnostics;
      co_return;
    };
    // The old state goes first. Assigning alone would construct the new one while the old one
    // still existed, with both using the same session and timers.
    state.reset();
    state = std::make_unique<SessionViewState>(session, fields, outside);
    // Cleared before the new listener is attached, so the count a test checks belongs to this
    // state alone.
    notices.clear();
    noticeSubscription =
        state->noticeShown().addListener([this](const std::string &t) { notices.push_back(t); });
    // 1280 is above the 1050 limit, so tests start in the wide layout with every tool as its own
    // button.
    window({1280, 720});
  }

  // The stage takes the window's size and its own size in separate calls. Here the two are equal,
  // as if the stage filled the window.
  void window(StageSize size) {
    state->stage().setWindowSize(size);
    state->stage().fittedScreen({size.width, size.height});
  }

  ViewerTools &tools() { return state->tools(); }

  // Returns a copy of the tool as it reads now, or nothing when the tool is not offered. A copy
  // taken earlier keeps its old label, so call this again after changing the session.
  std::optional<ViewerTool> find(ViewerToolId id) {
    for (ViewerTool &tool : tools()._viewerTools()) {
      if (tool.id == id) {
        return tool;
      }
    }
    return std::nullopt;
  }

  // Keeps the order of the list, so comparing the result checks the order of the tools as well as
  // their presence.
  std::vector<ViewerToolId> ids() {
    std::vector<ViewerToolId> out;
    for (const ViewerTool &tool : tools()._viewerTools()) {
      out.push_back(tool.id);
    }
    return out;
  }

  // Runs a tool's action as a click would. A failed ASSERT returns from this helper only, so the
  // calling test goes on after a missing tool; the id is printed as a number to tell which one it
  // was.
  void choose(ViewerToolId id) {
    auto tool = find(id);
    ASSERT_TRUE(tool) << static_cast<int>(id);
    ASSERT_TRUE(tool->action) << static_cast<int>(id);
    tool->action();
  }

  async::FakeTimers timers;
  FakeScreenSession session;
  // Declared after the timers and the session so that it is destroyed before them; it works on
  // both. The subscription declared next is dropped earlier still.
  std::unique_ptr<SessionViewState> state;
  ui::Subscription noticeSubscription;
  std::vector<std::string> notices;
  // Only read by make(), so a change takes effect with the next make().
  bool fullscreen = false;
  // Empty means no side was ever stored, and the reading direction then decides: right in English,
  // left in Arabic.
  std::optional<bool> storedDockRight;
  double storedDockHeight = 0.5;
  // This flag and hostFails are read when the callback runs, so they can be switched in the middle
  // of a test without a new make().
  bool dockStoreFails = false;
  bool hostFails = false;
  std::vector<bool> shellFullscreen, hostFullscreen, storedTouchpad;
  std::vector<std::pair<bool, bool>> storedFits;
  std::vector<std::pair<bool, double>> storedDocks;
  std::vector<Pick> picks;
  std::optional<std::string> pickAnswer;
  int diagnostics = 0;
};

// Checks both sides of each limit: phone below 700 wide, separate buttons from 1050 wide, and,
// once a touch was seen, phone also when the height is under 600.
TEST_F(ViewerToolsTest, LayoutsFollowTheWindowAndATouch) {
  struct Case {
    const char *name;
    StageSize window;
    bool touch;
    bool phone;
    bool separate;
  };
  const Case cases[] = {
      {"699 wide is a phone", {699, 900}, false, true, false},
      {"700 wide is wide", {700, 900}, false, false, false},
      {"1049 wide shows the more button", {1049, 720}, false, false, false},
      {"1050 wide shows every tool", {1050, 720}, false, false, true},
      {"after a touch, 1000 by 590 is a phone", {1000, 590}, true, true, false},
      {"after a touch, 1000 by 600 stays wide", {1000, 600}, true, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A touch is remembered by the state, so each row needs a new one; otherwise the touch tools
    // of an earlier row would show up in the next.
    make();
    window(c.window);
    if (c.touch) {
      // One complete tap of finger 1. Where it lands does not matter here, only that its kind is
      // Touch.
      state->stage().touchDown(1, PointerKind::Touch, {10, 10}, {10, 10});
      state->stage().touchUp(1, PointerKind::Touch, {10, 10}, {10, 10});
    }
    EXPECT_EQ(tools().phone(), c.phone);
    EXPECT_EQ(tools().separateButtons(), c.separate);
    // The touch tools come with the phone layout or the first touch, whatever the size.
    EXPECT_EQ(find(ViewerToolId::TouchMode).has_value(), c.phone || c.touch);
    EXPECT_EQ(find(ViewerToolId::RightClick).has_value(), c.phone || c.touch);
  }
}

TEST_F(ViewerToolsTest, ThisProgramsToolsAreOnlyThoseItCanCarryOut) {
  session.missingFeatures = testing::kMissingFromProgram;
  // With a single display there is nothing to ask for or switch to, so neither display tool is in
  // the expected list. The touch tools are absent too, as the window is wide and untouched.
  session.peerDisplayCountValue = 1;
  EXPECT_EQ(ids(), (std::vector<ViewerToolId>{ViewerToolId::Quality, ViewerToolId::Zoom,
                                              ViewerToolId::Draw, ViewerToolId::Sound,
                                              ViewerToolId::FullScreen,
                                              ViewerToolId::ConnectionDetails}));
  // A present tool is never dead: each one here has its action while the session is ready.
  for (const ViewerTool &tool : tools()._viewerTools()) {
    EXPECT_TRUE(tool.enabled()) << tool.label;
  }
  // Marks on the screen bring "Clear marks"; clearing them takes it away again.
  session.marksValue = {{0.5, 0.5}};
  choose(ViewerToolId::ClearMarks);
  EXPECT_EQ(session.calls.back(), "clearMarks()");
  EXPECT_FALSE(find(ViewerToolId::ClearMarks));
}

TEST_F(ViewerToolsTest, EveryRowInItsOrderWhenEverythingIsOffered) {
  std::vector<std::string> opened;
  // Each later screen part brings its row by giving its opener.
  SessionViewState::Outside outside;
  // This state is built without make(), so the recording callbacks are not attached and only the
  // openers given here exist.
  outside.timers = &timers;
  outside.tools.openKeyboard = [&] { opened.push_back("keyboard"); };
  outside.tools.openClipboard = [&] { opened.push_back("clipboard"); };
  // True means a download was started, which is what makes the side panel open further down.
  outside.tools.browseFolder = [&]() -> async::Task<bool> { co_return true; };
  outside.tools.openReport = [&] { opened.push_back("report"); };
  outside.tools.setAppFullscreen = [](bool) -> async::Task<void> { co_return; };
  session.canBrowseFoldersValue = true;
  session.canSendInputValue = true;
  session.canCallValue = true;
  session.marksValue = {{0.1, 0.1}};
  // Three displays are announced but no names are set, so the list holds AskDisplays and not
  // Display.
  session.peerDisplayCountValue = 3;
  state = std::make_unique<SessionViewState>(session, SessionViewFields{}, outside);
  // 600 wide is the phone layout, which brings TouchMode and RightClick into the list without a
  // touch.
  window({600, 900});
  EXPECT_EQ(ids(), (std::vector<ViewerToolId>{
                       ViewerToolId::Keyboard, ViewerToolId::AskDisplays,
                       ViewerToolId::ChatFiles, ViewerToolId::Clipboard, ViewerToolId::Quality,
                       ViewerToolId::Zoom, ViewerToolId::TouchMode, ViewerToolId::RightClick,
                       ViewerToolId::Draw, ViewerToolId::ClearMarks, ViewerToolId::BrowseFiles,
                       ViewerToolId::StartCall, ViewerToolId::Sound, ViewerToolId::FullScreen,
                       ViewerToolId::ConnectionDetails, ViewerToolId::Report}));
  // The toolbar's own buttons leave the keyboard tool to the quick-keys button.
  const auto bar = tools().toolbarButtons();
  // The sixteen rows above less the keyboard tool.
  EXPECT_EQ(bar.size(), 15u);
  EXPECT_EQ(bar.front().id, ViewerToolId::AskDisplays);
  choose(ViewerToolId::Keyboard);
  choose(ViewerToolId::Clipboard);
  choose(ViewerToolId::Report);
  EXPECT_EQ(opened, (std::vector<std::string>{"keyboard", "clipboard", "report"}));
  // A download started from the folder browser opens the side panel on its Files page.
  choose(ViewerToolId::BrowseFiles);
  EXPECT_TRUE(state->panelOpen());
  EXPECT_EQ(state->panelTab(), 1);
}

TEST_F(ViewerToolsTest, DisplayToolsFollowWhatTheHostAnnounced) {
  // One display: neither tool.
  session.peerDisplayCountValue = 1;
  EXPECT_FALSE(find(ViewerToolId::AskDisplays));
  EXPECT_FALSE(find(ViewerToolId::Display));
  // Three announced, no names yet: the ask tool, which asks once and then waits.
  session.peerDisplayCountValue = 3;
  auto ask = find(ViewerToolId::AskDisplays);
  ASSERT_TRUE(ask);
  EXPECT_EQ(ask->label, "Ask to see other screens (3)");
  ask->action();
  EXPECT_EQ(session.calls.back(), "requestDisplays()");
  // The pending request is set by hand; it changes the label and disables the tool, so the host is
  // not asked twice.
  session.displayRequestSentValue = true;
  ask = find(ViewerToolId::AskDisplays);
  EXPECT_EQ(ask->label, "Waiting for an answer…");
  EXPECT_FALSE(ask->enabled());
  // A refusal clears the pending request: the tool can ask again.
  session.displayRequestSentValue = false;
  EXPECT_TRUE(find(ViewerToolId::AskDisplays)->enabled());
  // Names arrived: the display tool takes its place.
  session.displayNamesValue = {"1", "HDMI-1"};
  // The selected display is a zero-based index while the label counts from one: index 0 of two
  // names reads "Display 1 of 2".
  session.selectedDisplayValue = 0;
  EXPECT_FALSE(find(ViewerToolId::AskDisplays));
  EXPECT_EQ(find(ViewerToolId::Display)->label, "Display 1 of 2");
  // With names but no known selection there is no number to show, so the label is the plain
  // plural.
  session.selectedDisplayValue.reset();
  EXPECT_EQ(find(ViewerToolId::Display)->label, "Displays");
  session.displaySwitchingValue = true;
  EXPECT_EQ(find(ViewerToolId::Display)->label, "Switching display…");
  EXPECT_FALSE(find(ViewerToolId::Display)->enabled());
  session.displaySwitchingValue = false;
  // An anytime-access session without control cannot switch.
  session.unattendedValue = true;
  EXPECT_FALSE(find(ViewerToolId::Display)->enabled());
  session.unattendedValue = false;

  // The picker names a whole-number display "Display 2" and another by its own name; the
  // display shown is a choice that sends nothing.
  session.selectedDisplayValue = 1;
  // Picker values are indexes written as text, not display names: "1" means the second entry,
  // HDMI-1, while the display named "1" has the value "0".
  pickAnswer = "1";
  choose(ViewerToolId::Display);
  ASSERT_EQ(picks.size(), 1u);
  EXPECT_EQ(picks[0].title, "Switch display");
  ASSERT_EQ(picks[0].options.size(), 2u);
  EXPECT_EQ(picks[0].options[0].label, "Display 1");
  EXPECT_EQ(picks[0].options[1].label, "HDMI-1");
  EXPECT_EQ(picks[0].current, "1");
  // HDMI-1 is already the selected display, so choosing it sends nothing and the last call is
  // still the earlier request for displays.
  EXPECT_EQ(session.calls.back(), "requestDisplays()");
  pickAnswer = "0";
  // Emptied so that the release found below can only come from this second choice.
  session.sent.clear();
  choose(ViewerToolId::Display);
  EXPECT_EQ(session.calls.back(), "switchRemoteDisplay(0)");
  // Held input went first.
  ASSERT_FALSE(session.sent.empty());
  EXPECT_EQ(session.sent.back().value("type", ""), "input.release");
}

TEST_F(ViewerToolsTest, QualityToolReadsTheRequestAndThePresetInForce) {
  // Only an automatic request shows the preset in force beside it. With "High detail" requested
  // the label is that name alone, although the effective preset is still "Data saver".
  session.requestedQualityValue = "Auto";
  session.effectiveQualityValue = "Data saver";
  EXPECT_EQ(find(ViewerToolId::Quality)->label, "Automatic · Data saver");
  session.requestedQualityValue = "High detail";
  EXPECT_EQ(find(ViewerToolId::Quality)->label, "High detail");
  session.readyValue = false;
  EXPECT_FALSE(find(ViewerToolId::Quality)->enabled());
  session.readyValue = true;
  // The picker offers the four presets; a choice is requested from the host; a dismissal
  // changes nothing.
  pickAnswer = "Balanced";
  choose(ViewerToolId::Quality);
  ASSERT_EQ(picks.size(), 1u);
  EXPECT_EQ(picks[0].title, "Video quality");
  // The current entry is the one that was requested when the picker opened, not the choice made in
  // it.
  EXPECT_EQ(picks[0].current, "High detail");
  ASSERT_EQ(picks[0].options.size(), 4u);
  EXPECT_EQ(picks[0].options[0].label, "Automatic");
  EXPECT_EQ(session.calls.back(), "requestQuality(Balanced)");
  pickAnswer.reset();
  choose(ViewerToolId::Quality);
  // Still the value from the first choice: a dismissed picker sends no request.
  EXPECT_EQ(session.requestedQualityValue, "Balanced");
}

TEST_F(ViewerToolsTest, ZoomToolReadsThePinchAndThePickerResetsIt) {
  EXPECT_EQ(find(ViewerToolId::Zoom)->label, "Zoom");
  EXPECT_FALSE(find(ViewerToolId::Zoom)->selected);
  // A pinch to 1.25 is no preset.
  state->stage()._zoomAt(state->stage().lastViewport(), {640, 360}, 1.25);
  const auto zoom = find(ViewerToolId::Zoom);
  EXPECT_EQ(zoom->label, "Zoom 125%");
  EXPECT_TRUE(zoom->selected);
  // Turns fill on, and the next zoom is aimed away from the middle, so the reset has a centre to
  // restore and a fill setting to leave alone.
  tools()._setFill(true);
  state->stage()._zoomAt(state->stage().lastViewport(), {900, 200}, 1.25);
  pickAnswer = "1";
  choose(ViewerToolId::Zoom);
  ASSERT_EQ(picks.size(), 1u);
  // Empty because the pinched zoom matches no preset, so the picker has no entry to mark.
  EXPECT_EQ(picks[0].current, "");
  EXPECT_EQ(picks[0].options[0].label, "Fit to window");
  EXPECT_EQ(picks[0].options[3].label, "300%");
  // "Fit to window" there returns to zoom 1 and the middle, and keeps the fill.
  EXPECT_EQ(state->stage().zoom(), 1);
  EXPECT_EQ(state->stage().center(), (StagePoint{0.5, 0.5}));
  EXPECT_TRUE(state->stage()._fill());
  pickAnswer = "2";
  choose(ViewerToolId::Zoom);
  EXPECT_EQ(state->stage().zoom(), 2);
  // The picker opened while the zoom was 1, so that is the entry it marked; the 2 was applied only
  // after the answer.
  EXPECT_EQ(picks.back().current, "1");
}

TEST_F(ViewerToolsTest, BadgesCountUnreadChatAndOfferedFiles) {
  session.unreadChatValue = 2;
  session.incomingFileOffersValue = 1;
  // The tool adds both kinds, 2 unread messages and 1 offered file. The more button's badge below
  // counts only the 2 messages.
  EXPECT_EQ(find(ViewerToolId::ChatFiles)->badge, 3);
  EXPECT_EQ(tools().moreBadge(), 2);
  // Opening the side panel reads the chat.
  choose(ViewerToolId::ChatFiles);
  EXPECT_TRUE(state->panelOpen());
  EXPECT_EQ(session.unreadChatValue, 0);
  EXPECT_TRUE(find(ViewerToolId::ChatFiles)->selected);
  // Without a chat panel in the program there is no badge to show on the more button.
  session.missingFeatures = {SessionFeature::Chat};
  session.unreadChatValue = 4;
  EXPECT_EQ(tools().moreBadge(), 0);
}

TEST_F(ViewerToolsTest, ToolbarHidesAfterFourSecondsUnlessPinnedOrHovered) {
  EXPECT_TRUE(tools().toolbarVisible());
  // 3999 ms and then 1 ms more pin the limit down to exactly 4 s.
  timers.advance(3999ms);
  EXPECT_TRUE(tools().toolbarVisible());
  timers.advance(1ms);
  EXPECT_FALSE(tools().toolbarVisible());

  // A hover near the top reveals it and each one restarts the 4 s.
  state->stage().mouseHover({400, 30});
  EXPECT_TRUE(tools().toolbarVisible());
  timers.advance(3s);
  state->stage().mouseHover({420, 20});
  // Six seconds after the first hover but only three after the second, so the bar must still be
  // there; one second more completes the 4 s.
  timers.advance(3s);
  EXPECT_TRUE(tools().toolbarVisible());
  timers.advance(1s);
  EXPECT_FALSE(tools().toolbarVisible());
  // Lower down nothing happens.
  state->stage().mouseHover({400, 80});
  EXPECT_FALSE(tools().toolbarVisible());

  // The pointer on the bar stops the hide; leaving starts it again.
  tools()._revealToolbar();
  tools().pointerEntered();
  timers.advance(10s);
  EXPECT_TRUE(tools().toolbarVisible());
  tools().pointerLeft();
  timers.advance(4s);
  EXPECT_FALSE(tools().toolbarVisible());

  // Pinned it stays; unpinning collapses it 4 s later, even with the pointer on it.
  tools()._revealToolbar();
  tools().pointerEntered();
  tools().togglePin();
  EXPECT_EQ(tools().pinTooltip(), "Let the toolbar hide");
  EXPECT_EQ(tools().pictureTop(), ViewerTools::kPinnedPictureTop);
  // Leaving the bar would normally start the 4 s, but while it is pinned even an hour does not
  // hide it.
  tools().pointerLeft();
  timers.advance(1h);
  EXPECT_TRUE(tools().toolbarVisible());
  tools().pointerEntered();
  tools().togglePin();
  EXPECT_EQ(tools().pinTooltip(), "Keep the toolbar visible");
  EXPECT_EQ(tools().pictureTop(), 0);
  timers.advance(4s);
  EXPECT_FALSE(tools().toolbarVisible());

  // An open more menu keeps the bar; closing it starts the 4 s again.
  tools()._revealToolbar();
  tools().toggleMoreMenu();
  timers.advance(10s);
  EXPECT_TRUE(tools().toolbarVisible());
  tools().closeMoreMenu();
  timers.advance(4s);
  EXPECT_FALSE(tools().toolbarVisible());

  // A timer that fires after the screen is gone touches nothing.
  tools()._revealToolbar();
  // The reveal has just started a 4 s timer. The fixture's timers outlive the state, so advancing
  // them runs past that moment with the state already destroyed.
  state.reset();
  timers.advance(10s);
}

TEST_F(ViewerToolsTest, ControlButtonAndConnectionIndicator) {
  struct Case {
    const char *name;
    std::function<void(FakeScreenSession &)> setUp;
    ControlForm form;
    const char *label;
    const char *accessible;
    bool enabled;
  };
  const Case cases[] = {
      {"ready", [](FakeScreenSession &) {}, ControlForm::Request, "Request control",
       "Request control", true},
      {"not ready", [](FakeScreenSession &s) { s.readyValue = false; }, ControlForm::Request,
       "Request control", "Request control", false},
      {"asked", [](FakeScreenSession &s) { s.controlRequestedValue = true; },
       ControlForm::Request, "Waiting for approval…", "Waiting for approval…", false},
      {"granted", [](FakeScreenSession &s) { s.controlValue = true; }, ControlForm::Granted,
       "You have control", "You have control", false},
      {"paused",
       [](FakeScreenSession &s) {
         // Control is granted but the session is not ready: the visible label turns to "Control
         // paused" while the accessible name stays "You have control".
         s.controlValue = true;
         s.readyValue = false;
       },
       ControlForm::Granted, "Control paused", "You have control", false},
      {"view only", [](FakeScreenSession &s) { s.peerViewOnlyValue = true; },
       ControlForm::ViewOnly, "View only", "View only", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The session is shared by all the rows, so every flag a row may change is put back before its
    // own set-up runs.
    session.readyValue = true;
    session.controlValue = session.controlRequestedValue = session.peerViewOnlyValue = false;
    c.setUp(session);
    const ControlButtonLook look = tools().controlButton();
    EXPECT_EQ(look.form, c.form);
    EXPECT_EQ(look.label, c.label);
    EXPECT_EQ(look.accessibleName, c.accessible);
    EXPECT_EQ(look.enabled, c.enabled);
    session.calls.clear();
    // Pressed in every row, enabled or not: a disabled button must not reach the session, so
    // exactly one call is expected when enabled and none otherwise.
    tools().pressControl();
    EXPECT_EQ(session.calls.size(), c.enabled ? 1u : 0u);
  }

  session.connectedValue = false;
  EXPECT_EQ(tools().connectionDot(), ConnectionDot::Amber);
  EXPECT_FALSE(tools().connectionPill());
  session.connectedValue = true;
  EXPECT_EQ(tools().connectionDot(), ConnectionDot::Green);
  EXPECT_EQ(tools().connectionWord(), "Good");
  EXPECT_EQ(tools().connectionTooltip(), "Connection: Good");
  EXPECT_FALSE(tools().connectionPill());
  session.linkQualityValue = ConnectionQuality::Poor;
  // Rounded to whole milliseconds, 41.6 reads as 42. Without a round trip time the tooltip above
  // has no such part.
  session.roundTripValue = 41.6;
  EXPECT_EQ(tools().connectionDot(), ConnectionDot::Orange);
  EXPECT_EQ(tools().connectionTooltip(), "Connection: Poor · 42 ms");
  EXPECT_TRUE(tools().connectionPill());
  session.linkQualityValue = ConnectionQuality::Fair;
  // Amber is shared by a fair link and by a session that is not connected.
  EXPECT_EQ(tools().connectionDot(), ConnectionDot::Amber);
  EXPECT_EQ(tools().peerLabel(), "Sam");
  session.peerNameValue.reset();
  EXPECT_EQ(tools().peerLabel(), "Remote device");
}

TEST_F(ViewerToolsTest, FullScreenGoesThroughTheHostThenTheShell) {
  choose(ViewerToolId::FullScreen);
  EXPECT_EQ(hostFullscreen, std::vector<bool>{true});
  EXPECT_EQ(shellFullscreen, std::vector<bool>{true});
  EXPECT_EQ(find(ViewerToolId::FullScreen)->label, "Exit full screen");
  // A host that fails leaves the flag as it was and says why.
  hostFails = true;
  choose(ViewerToolId::FullScreen);
  // The host was asked to leave full screen and failed, so the shell's list below stays at its one
  // entry and the flag remains on.
  EXPECT_EQ(hostFullscreen, (std::vector<bool>{true, false}));
  EXPECT_EQ(shellFullscreen, std::vector<bool>{true});
  EXPECT_TRUE(tools().fullscreen());
  EXPECT_EQ(notices.size(), 1u);
  // Back (Escape) leaves full screen before anything else it would do.
  hostFails = false;
  // Gives Back something else it could close; the tools must still be open afterwards, since one
  // Back undoes one thing.
  state->setToolsOpen(true);
  EXPECT_TRUE(state->dismissControls());
  EXPECT_FALSE(tools().fullscreen());
  EXPECT_TRUE(state->toolsOpen());
}

TEST_F(ViewerToolsTest, BackClosesTheMenuThenFullScreenThenThePanels) {
  // Full screen comes in through the fields here, so the state starts in it without a request to
  // the host.
  fullscreen = true;
  make();
  tools().toggleMoreMenu();
  state->stage().setPanMode(true);
  EXPECT_TRUE(state->dismissControls());
  EXPECT_FALSE(tools().moreMenuOpen());
  EXPECT_TRUE(tools().fullscreen());
  EXPECT_TRUE(state->dismissControls());
  EXPECT_FALSE(tools().fullscreen());
  EXPECT_TRUE(state->stage().panMode());
  EXPECT_TRUE(state->dismissControls());
  EXPECT_FALSE(state->stage().panMode());
  // False means there was nothing left to close, so the caller knows that Back was not used up
  // here.
  EXPECT_FALSE(state->dismissControls());
}

TEST_F(ViewerToolsTest, FitFillAndPan) {
  session.canSendInputValue = true;
  session.controlValue = true;
  EXPECT_EQ(tools().fitTool().label, "Fill screen");
  EXPECT_FALSE(tools().panTool());
  tools().fitTool().action();
  // The pair is landscape, then fill. The 1280 by 720 window is landscape, so the choice is stored
  // for that orientation.
  EXPECT_EQ(storedFits, (std::vector<std::pair<bool, bool>>{{true, true}}));
  EXPECT_EQ(tools().fitTool().label, "Fit to window");
  // Window and picture are both 16:9, yet the pan tool is offered as soon as fill is on, even at
  // zoom 1.
  auto pan = tools().panTool();
  ASSERT_TRUE(pan);
  pan->action();
  EXPECT_TRUE(state->stage().panMode());
  EXPECT_TRUE(tools().panTool()->selected);
  // Fit returns to the whole picture and leaves pan mode.
  tools().fitTool().action();
  EXPECT_FALSE(state->stage().panMode());
  EXPECT_FALSE(tools().panTool());
  EXPECT_EQ(storedFits.back(), (std::pair<bool, bool>{true, false}));
}

TEST_F(ViewerToolsTest, TouchModePickerStoresTheChoice) {
  session.canSendInputValue = true;
  window({600, 900});
  // Drawing is switched on first so the test can see that choosing a touch mode ends it.
  state->stage().setDrawing(true);
  // The picker's values are the texts "true" and "false", standing for touchpad mode on and off.
  pickAnswer = "true";
  choose(ViewerToolId::TouchMode);
  ASSERT_EQ(picks.size(), 1u);
  EXPECT_EQ(picks[0].title, "Touch input mode");
  EXPECT_EQ(picks[0].current, "false");
  EXPECT_EQ(picks[0].options[1].label, "Touchpad");
  EXPECT_FALSE(picks[0].options[1].hint.empty());
  EXPECT_TRUE(state->stage().trackpad());
  EXPECT_FALSE(state->stage().drawing());
  EXPECT_EQ(storedTouchpad, std::vector<bool>{true});
  EXPECT_TRUE(find(ViewerToolId::TouchMode)->selected);
}

TEST_F(ViewerToolsTest, RightClickSoundAndDrawing) {
  session.canSendInputValue = true;
  session.controlValue = true;
  window({600, 900});
  state->stage().fittedScreen({600, 900});
  // Drops whatever the set-up sent, so the two messages counted next are the click's own press and
  // release.
  session.sent.clear();
  choose(ViewerToolId::RightClick);
  ASSERT_EQ(session.sent.size(), 2u);
  EXPECT_EQ(session.sent[0]["phase"], "down");
  EXPECT_EQ(session.sent[0]["button"], 1);
  // The pointer has not been over the picture yet, so the click lands in the middle.
  EXPECT_EQ(session.sent[0]["x"], 0.5);
  EXPECT_EQ(session.sent[1]["phase"], "up");

  choose(ViewerToolId::Sound);
  EXPECT_TRUE(session.soundMutedValue);
  EXPECT_EQ(find(ViewerToolId::Sound)->label, "Unmute sound");

  choose(ViewerToolId::Draw);
  EXPECT_TRUE(state->stage().drawing());
  EXPECT_EQ(find(ViewerToolId::Draw)->label, "Stop drawing");
  // No right click while drawing.
  EXPECT_FALSE(find(ViewerToolId::RightClick)->enabled());

  choose(ViewerToolId::ConnectionDetails);
  EXPECT_EQ(diagnostics, 1);
}

TEST_F(ViewerToolsTest, ArabicLabels) {
  make(true);
  session.peerDisplayCountValue = 3;
  EXPECT_EQ(find(ViewerToolId::AskDisplays)->label, "طلب رؤية الشاشات الأخرى (3)");
  state->stage()._zoomAt(state->stage().lastViewport(), {640, 360}, 1.25);
  EXPECT_EQ(find(ViewerToolId::Zoom)->label, "تكبير 125٪");
  session.roundTripValue = 12;
  // The link quality was not set, so it reads as good, and the 12 ms follow with the Arabic unit.
  EXPECT_EQ(tools().connectionTooltip(), "الاتصال: جيد · 12 مللي ثانية");
}

// ---- the phone tools dock ----

TEST(PhoneDockTest, GeometryOfTheOpenDock) {
  struct Case {
    const char *name;
    StageSize stage;
    // Tools without the more box, which adds one 48 px place of its own: three tools need (3 + 1)
    // x 48 = 192.
    std::size_t tools;
    // A fraction of the travel, which is the stage height less the 48 px handle: on a 600 px stage
    // 0.2 puts the handle at 0.2 x 552 = 110.4.
    double height;
    bool open;
    double opened;
    bool showTools;
    double moreBox;
    // The top of the whole column after it is kept inside the stage. At 0.45 on 300 px the handle
    // sits at 113.4, but the column is 48 + 240 = 288 high, so the top moves up to 12.
    double top;
    // Only a handle below the middle opens upwards; exactly 0.5 still opens downwards.
    bool opensUp;
  };
  const Case cases[] = {
      // (3 + 1) x 48 = 192 is cut to the travel of 82, below 96, then to 48.
      {"130 high with 3 tools opens by 48", {375, 130}, 3, 0.5, true, 48, false, 48, 34, false},
      {"80 high opens by its travel", {375, 80}, 3, 0.5, true, 32, false, 32, 0, false},
      {"room for the tools", {375, 600}, 3, 0.2, true, 192, true, 48, 110.4, false},
      {"a handle in the lower half opens above itself", {375, 600}, 3, 0.9, true, 192, true,
       48, 0.9 * 552 - 192, true},
      {"a column that would leave the stage slides up to stay inside", {375, 300}, 4, 0.45, true,
       240, true, 48, 12, false},
      {"closed", {375, 600}, 3, 0.5, false, 0, false, 0, 276, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const DockLayout layout = PhoneDock::layout(c.stage, c.tools, true, c.height, c.open);
    EXPECT_DOUBLE_EQ(layout.open, c.opened);
    EXPECT_EQ(layout.showTools, c.showTools);
    EXPECT_DOUBLE_EQ(layout.moreBox, c.moreBox);
    EXPECT_NEAR(layout.top, c.top, 1e-9);
    EXPECT_EQ(layout.opensUp, c.opensUp);
    EXPECT_DOUBLE_EQ(layout.columnHeight, layout.handle + c.opened);
    EXPECT_DOUBLE_EQ(layout.width, 48);
  }
  // The chevron points the way the dock opens: down (opening downwards) while closed.
  EXPECT_TRUE(PhoneDock::layout({375, 600}, 3, true, 0.2, false).chevronDown);
  // Once open, the chevron points the way the dock will close: up for one opened downwards at 0.2,
  // down for one opened upwards at 0.9.
  EXPECT_FALSE(PhoneDock::layout({375, 600}, 3, true, 0.2, true).chevronDown);
  EXPECT_TRUE(PhoneDock::layout({375, 600}, 3, true, 0.9, true).chevronDown);
}

// The sideways distance that changes the edge depends on the stage's width, 60 px at 375 and 50 px
// at 250, and it must be exceeded, not just reached.
TEST(PhoneDockTest, DragsAlongAndAcrossTheEdge) {
  struct Case {
    const char *name;
    StageSize stage;
    double across;
    bool switches;
  };
  const Case cases[] = {
      {"61 px on a 375 px stage", {375, 600}, -61, true},
      {"60 px on a 375 px stage", {375, 600}, -60, false},
      {"51 px on a 250 px stage", {250, 600}, -51, true},
      {"50 px on a 250 px stage", {250, 600}, -50, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PhoneDock dock(true, 0.5);
    dock.dragStart();
    // The distance comes in two halves, so -61 is two moves of -30.5: only their sum passes the
    // limit.
    dock.dragMove(c.stage, {c.across / 2, 0});
    dock.dragMove(c.stage, {c.across / 2, 0});
    EXPECT_EQ(dock.dragEnd(c.stage), c.switches);
    EXPECT_EQ(dock.right(false), !c.switches);
    EXPECT_EQ(dock.drag(), 0);
  }
  // Vertical moves follow the travel and stop at the ends.
  PhoneDock dock(std::nullopt, 0.5);
  // The travel is 148 - 48 = 100, so 50 px down adds 0.5 and reaches the end at 1.0; 25 px back up
  // gives 0.75.
  dock.dragMove({375, 148}, {0, 50});
  EXPECT_DOUBLE_EQ(dock.height(), 1.0);
  dock.dragMove({375, 148}, {0, -25});
  EXPECT_DOUBLE_EQ(dock.height(), 0.75);
  // No travel: vertical drags do nothing, the side still changes.
  PhoneDock low(std::nullopt, 0.5);
  // A 48 px stage is filled by the handle alone, so the travel is zero and there is nothing to
  // divide the 30 px by; the height must stay as it was.
  low.dragMove({375, 48}, {-80, 30});
  EXPECT_DOUBLE_EQ(low.height(), 0.5);
  EXPECT_TRUE(low.dragEnd({375, 48}));
  EXPECT_FALSE(low.right(false));
  // A cancelled drag moves nothing across.
  PhoneDock cancelled(true, 0.5);
  cancelled.dragMove({375, 600}, {-100, 0});
  cancelled.dragCancel();
  // The cancel dropped the 100 px, so ending afterwards finds no sideways distance and keeps the
  // edge.
  EXPECT_FALSE(cancelled.dragEnd({375, 600}));
  EXPECT_TRUE(cancelled.right(false));
}

TEST_F(ViewerToolsTest, DockSideDefaultsToTheReadingEndAndIsStored) {
  window({375, 700});
  EXPECT_TRUE(tools().dockLayout({375, 600}).right);
  // No side is stored yet, so the rebuilt Arabic state falls back to its own default, the left
  // edge.
  make(true);
  window({375, 700});
  EXPECT_FALSE(tools().dockLayout({375, 600}).right);
  // Moved once, it keeps its side in both languages.
  tools().moveDockToOtherEdge();
  EXPECT_EQ(storedDocks, (std::vector<std::pair<bool, double>>{{true, 0.5}}));
  EXPECT_TRUE(tools().dockLayout({375, 600}).right);
  // A drag ends with the place stored; a store that fails says so and the dock stays.
  dockStoreFails = true;
  tools().dockDragStart();
  // The travel is 600 - 48 = 552, so 276 px down adds 0.5 and gives 1.0; 70 px to the left passes
  // the 60 px limit and changes the edge.
  tools().dockDragMove({375, 600}, {-70, 276});
  tools().dockDragEnd({375, 600});
  EXPECT_EQ(storedDocks.back(), (std::pair<bool, double>{false, 1.0}));
  EXPECT_FALSE(tools().dockLayout({375, 600}).right);
  // The failed store is reported once. The edge moved before that and is not rolled back.
  EXPECT_EQ(notices.size(), 1u);
  // The dock's tools: touch mode, fit and, with two displays, the display tool.
  session.displayNamesValue = {"1", "2"};
  std::vector<ViewerToolId> dockIds;
  for (const ViewerTool &tool : tools().dockTools()) {
    dockIds.push_back(tool.id);
  }
  EXPECT_EQ(dockIds, (std::vector<ViewerToolId>{ViewerToolId::TouchMode, ViewerToolId::Fit,
                                                 ViewerToolId::Display}));
}

}  // namespace
}  // namespace quvo::app
