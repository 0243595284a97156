// The host's live sharing panel over a scripted session: each host state in English and
// Arabic, narrow and wide, light and dark, saved as PNG pictures under the build folder
// (snapshots/host-panel) for people to look at; the buttons answer by their visible labels.

#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/offscreenwindow.h>

#include "app/core/ui/quvo_design.hpp"
#include "app/core/ui/tests/gui_env.hpp"
#include "app/session_screen/connection_details_view.hpp"
#include "app/session_screen/host_sharing_view.hpp"
#include "app/session_screen/stage_notices_view.hpp"
#include "app/session_screen/session_view.hpp"
#include "app/session_screen/tests/fake_screen_session.hpp"
#include "app/session_screen/tests/widget_tree.hpp"
#include "platform/ui/gtk/window_overlay.hpp"

namespace quvo::app {
namespace {

using testing::buttonLabelled;
using testing::FakeScreenSession;
using testing::shows;
using testing::walk;

// Creates the folder on each call, so any test can save first and tests can run alone or in any
// order. create_directories accepts a folder that already exists. QUVO_BINARY_DIR has to come from
// the build as a string.
std::string snapshotDir() {
  const std::string dir = std::string(QUVO_BINARY_DIR) + "/snapshots/host-panel";
  std::filesystem::create_directories(dir);
  return dir;
}

// Sets the common starting point: an approved, connected host that already has a picture, which
// the view model maps to SessionPhase::SharingPanel. It runs before a State's setUp, so the table
// below lists just the differences, and a setUp may also turn one of these values off again.
void sharing(FakeScreenSession &s) {
  s.hostingValue = true;
  s.approvedValue = true;
  s.hasPictureValue = true;
  s.connectedValue = true;
  s.readyValue = true;
  s.statusValue = "Connected";
  s.peerNameValue = "Sam Lee";
  s.sessionCodeValue = "482913706";
}

// One row of the picture table. The name goes into the PNG file name, so it must be unique and
// usable in a path; a duplicate would overwrite the other row's picture.
struct State {
  const char *name;
  std::function<void(FakeScreenSession &)> setUp;
  const char *english;  // a text the English panel shows
};

// The tests below pick rows by position: kStates[1] is "compare" and kStates[2] is
// "control-request". Add new rows at the end, or change those indexes along with the order.
const State kStates[] = {
    {"preparing", [](FakeScreenSession &) {},
     "Screen and audio stay private until you compare the security code."},
    {"compare",
     [](FakeScreenSession &s) { s.securityCodeValue = "123 456"; },
     "Your helper will read you this number"},
    {"control-request",
     [](FakeScreenSession &s) {
       // The code is set but not confirmed while the request is pending. In this combination the
       // allow button reads "Same code, allow", which the button test looks up.
       s.securityCodeValue = "123 456";
       s.controlRequestPendingValue = true;
     },
     "Sam Lee is asking to control your device"},
    {"controlled",
     [](FakeScreenSession &s) {
       s.securityCodeValue = "123 456";
       s.codeConfirmedValue = true;
       s.controlValue = true;
       s.peerVerifiedValue = true;
       s.linkQualityValue = ConnectionQuality::Fair;
       s.displayRequestPendingValue = true;
       s.callPhaseValue = CallPhase::Active;
       s.marksValue = {{0.2, 0.3}, {0.25, 0.35}, {0.3, 0.4}};
     },
     "Can use your mouse and keyboard"},
    {"agent-banners",
     [](FakeScreenSession &s) {
       s.codeConfirmedValue = true;
       s.securityCodeValue = "123 456";
       s.participantValue =
           nlohmann::json{{"kind", "agent"}, {"agent", "Fixer"}, {"onBehalfOf", "Dana"}};
       s.agentFullControlValue = true;
       // 61 seconds is just over one minute and the expected text says "2 min left", so this row
       // also checks that the remaining minutes round up.
       s.agentFullLeft = std::chrono::seconds(61);
       s.callPhaseValue = CallPhase::Ringing;
       s.callNoticeValue = CallNotice::NoAnswer;
       s.recordingRequestedValue = true;
     },
     "Full control: 2 min left"},
    {"reconnecting",
     [](FakeScreenSession &s) {
       s.codeConfirmedValue = true;
       // sharing() has set both connection flags to true, so they must be turned off here for the
       // panel to count as disconnected.
       s.connectedValue = false;
       s.readyValue = false;
       s.statusValue = "Reconnecting";
       // The deadline just has to be present. The time on screen follows reconnectLeft: 64200 ms
       // reads as 1:05, not 1:04, because countdowns round up.
       s.reconnectDeadlineValue = 1;
       s.reconnectLeft = std::chrono::milliseconds(64200);
     },
     "Reconnecting"},
};

// Holds everything one rendered panel needs. Members are destroyed in reverse order, so the view
// goes before the overlay and window it sits in, and the session it refers to goes last. Keep the
// session first when adding members.
struct Shown {
  FakeScreenSession session;
  Gtk::OffscreenWindow window;
  ui::WindowOverlay overlay;
  std::unique_ptr<SessionView> view;

  // Fills the session before the view is built, so the first layout already shows the wanted state
  // and no notify() is needed. canControl stands for whether this device can be controlled at all;
  // false gives the variant of the request card that can merely be acknowledged.
  Shown(const State &state, bool arabic, int width, bool canControl = true) {
    sharing(session);
    state.setUp(session);
    SessionViewFields fields;
    fields.arabic = arabic;
    SessionViewState::Outside outside;
    // Captured by value because the view keeps calling this after the constructor's parameters are
    // gone.
    outside.canControl = [canControl] { return canControl; };
    outside.portalCapture = [] { return false; };
    view = std::make_unique<SessionView>(session, fields, outside);
    overlay.setContent(*view);
    // A plain offscreen window does not carry this style class by itself, so it is added by hand
    // before anything is drawn.
    window.get_style_context()->add_class("quvo-window");
    window.add(overlay);
    // The width decides between the column and the side-by-side layout. The generous height leaves
    // room for the tall column, so the picture holds the whole panel.
    window.set_size_request(width, 1400);
    window.show_all();
    // Tests read texts and pixels right after construction, so the waiting for layout and drawing
    // is done here once.
    testing::settle(200);
  }
  // Detaches the overlay while the window, overlay and view are all still alive, before the
  // members are destroyed one by one.
  ~Shown() { window.remove(); }
};

// Two themes, two languages, two widths and six states give 48 pictures. Texts are checked in
// English alone; the Arabic pictures are checked just for being produced.
TEST(HostSharingSnapshotTest, EachStateInBothLanguagesWidthsAndThemes) {
  QUVO_REQUIRE_DISPLAY();
  for (Brightness brightness : {Brightness::Light, Brightness::Dark}) {
    // Theme and text direction belong to the whole process, not to a window, so both are set
    // before the widgets of a combination are created.
    QuvoStyle::apply(QuvoDesign::theme(brightness));
    for (bool arabic : {false, true}) {
      Gtk::Widget::set_default_direction(arabic ? Gtk::TEXT_DIR_RTL : Gtk::TEXT_DIR_LTR);
      for (int width : {760, 1180}) {
        for (const State &state : kStates) {
          // Encodes every loop variable so that no two combinations share a file. Arabic, dark,
          // 760 and "compare" give "ar-dark-narrow-compare"; 900 is the same width at which the
          // panel changes its layout.
          const std::string name = std::string(arabic ? "ar" : "en") + "-" +
                                   (brightness == Brightness::Dark ? "dark" : "light") + "-" +
                                   (width < 900 ? "narrow" : "wide") + "-" + state.name;
          SCOPED_TRACE(name);
          Shown shown(state, arabic, width);
          if (!arabic) {
            EXPECT_TRUE(shows(*shown.view, state.english)) << state.english;
          }
          auto pixbuf = shown.window.get_pixbuf();
          // Stops here when nothing was rendered, since the save below would dereference an empty
          // pointer.
          ASSERT_TRUE(pixbuf);
          pixbuf->save(snapshotDir() + "/" + name + ".png", "png");
        }
      }
    }
  }
  // Later tests in the same process inherit the last direction and theme, which would be
  // right-to-left and dark here, so both are put back.
  Gtk::Widget::set_default_direction(Gtk::TEXT_DIR_LTR);
  QuvoStyle::apply(QuvoDesign::theme(Brightness::Light));
}

// Tests the two widths on either side of the limit: 899 must still give one column and 900 must
// already give two.
TEST(HostSharingSnapshotTest, LayoutTurnsSideBySideAt900) {
  QUVO_REQUIRE_DISPLAY();
  for (int width : {899, 900}) {
    SCOPED_TRACE(width);
    Shown shown(kStates[1], false, width);
    HostSharingView *panel = nullptr;
    // The panel lies somewhere inside the session view, so it is found by its type. The view keeps
    // ownership; the pointer is good just as long as shown lives.
    walk(*shown.view, [&](Gtk::Widget &w) {
      if (auto *p = dynamic_cast<HostSharingView *>(&w)) {
        panel = p;
      }
    });
    ASSERT_TRUE(panel);
    // Waits for the width first. Otherwise the layout check could pass or fail on a width the
    // panel had before its real one arrived.
    ASSERT_TRUE(
        testing::iterateUntil([&] { return panel->availableWidth() == width; }, 10000));
    // The panel rearranges itself after the layout pass that gave it the width.
    const HostLayout wanted = width >= 900 ? HostLayout::SideBySide : HostLayout::Column;
    EXPECT_TRUE(testing::iterateUntil([&] { return panel->layout() == wanted; }, 10000));
  }
}

// Walks through request, allowed, stopped and offered again. The fake session writes down the
// calls it gets, and the test then plays the other side by changing the fields and calling
// notify().
TEST(HostSharingSnapshotTest, ButtonsAnswerByTheirVisibleLabels) {
  QUVO_REQUIRE_DISPLAY();
  Shown shown(kStates[2], false, 1180);
  // The request card's refusal holds the focus first.
  Gtk::Button *notNow = buttonLabelled(*shown.view, "Not now");
  ASSERT_TRUE(notNow);
  EXPECT_TRUE(notNow->is_focus());
  Gtk::Button *allow = buttonLabelled(*shown.view, "Same code, allow");
  ASSERT_TRUE(allow);
  allow->clicked();
  // The answer may arrive after the click returns, so the loop runs until a call is recorded. This
  // also keeps back() from being used on an empty list.
  ASSERT_TRUE(testing::iterateUntil([&] { return !shown.session.calls.empty(); }));
  EXPECT_EQ(shown.session.calls.back(), "answerControlRequest(true)");

  // Allowed: the request goes, control is on and "Stop control" takes it back.
  shown.session.controlRequestPendingValue = false;
  // All the fields change before the single notify(), so the panel goes straight from "asking" to
  // "controlled" and no half-changed state is drawn.
  shown.session.codeConfirmedValue = true;
  shown.session.controlValue = true;
  shown.session.notify();
  testing::settle(100);
  // Looked up after the notify because this button belongs to the new state; pointers from the
  // request card should not be reused here.
  Gtk::Button *stop = buttonLabelled(*shown.view, "Stop control");
  ASSERT_TRUE(stop);
  stop->clicked();
  // back() needs no empty check here, as the list still holds the earlier
  // answerControlRequest(true). The wait ends when a newer call replaces it as the last one.
  ASSERT_TRUE(testing::iterateUntil([&] { return shown.session.calls.back() == "setControl(false)"; }));
  shown.session.controlValue = false;
  shown.session.notify();
  testing::settle(100);
  Gtk::Button *offer = buttonLabelled(*shown.view, "Allow control");
  ASSERT_TRUE(offer);
  offer->clicked();
  // Checked without waiting, unlike the two clicks before, so offerControl() has to be called
  // within the click itself.
  EXPECT_EQ(shown.session.calls.back(), "offerControl()");
}

// Starts from a code that is shown but not confirmed. Pressing "It matches" must reach the session
// as confirmSharePeer().
TEST(HostSharingSnapshotTest, ComparingTheCodeAndTheSwitchQuestion) {
  QUVO_REQUIRE_DISPLAY();
  Shown shown(kStates[1], false, 1180);
  Gtk::Button *matches = buttonLabelled(*shown.view, "It matches");
  ASSERT_TRUE(matches);
  matches->clicked();
  ASSERT_TRUE(testing::iterateUntil([&] { return !shown.session.calls.empty(); }));
  EXPECT_EQ(shown.session.calls.back(), "confirmSharePeer()");
}

// Same pending request as in the button test, but with canControl false. The card then offers no
// way to allow, and pressing OK still sends a refusal, so the person asking is not left waiting
// for an answer.
TEST(HostSharingSnapshotTest, AHostThatCannotBeControlledShowsTheReasonAndOk) {
  QUVO_REQUIRE_DISPLAY();
  Shown shown(kStates[2], false, 1180, false);
  EXPECT_TRUE(shows(*shown.view, "Sam Lee asked to control this device"));
  EXPECT_TRUE(shows(*shown.view, "cannot be controlled"));
  EXPECT_FALSE(buttonLabelled(*shown.view, "Allow control"));
  Gtk::Button *ok = buttonLabelled(*shown.view, "OK");
  ASSERT_TRUE(ok);
  shown.window.get_pixbuf()->save(snapshotDir() + "/en-light-wide-cannot-control.png", "png");
  ok->clicked();
  ASSERT_TRUE(testing::iterateUntil([&] { return !shown.session.calls.empty(); }));
  EXPECT_EQ(shown.session.calls.back(), "answerControlRequest(false)");
}

// Runs the viewer's side, with many notices raised at once to see how they stack. StageNotices is
// built straight on a SessionViewState, without a SessionView around it, so the column can be
// tested alone.
TEST(StageNoticesViewTest, TheColumnOverThePictureInBothLanguages) {
  QUVO_REQUIRE_DISPLAY();
  for (bool arabic : {false, true}) {
    Gtk::Widget::set_default_direction(arabic ? Gtk::TEXT_DIR_RTL : Gtk::TEXT_DIR_LTR);
    SCOPED_TRACE(arabic ? "ar" : "en");
    FakeScreenSession session;
    session.hostingValue = false;
    session.peerNameValue = "Sam Lee";
    session.callPhaseValue = CallPhase::Active;
    session.callNoticeValue = CallNotice::Ended;
    session.securityCodeValue = "123 456";
    session.controlRequestedValue = true;
    // Set together with the pending request above; the column must then show the refusal text.
    session.controlDeclinedValue = true;
    session.errorValue = "The host could not open the shared item.";
    session.reconnectDeadlineValue = 1;
    session.reconnectLeft = std::chrono::milliseconds(30000);
    session.peerRecordingValue = true;
    SessionViewFields fields;
    fields.arabic = arabic;
    SessionViewState::Outside outside;
    SessionViewState state(session, fields, outside);
    StageNotices model(state);
    Gtk::OffscreenWindow window;
    window.get_style_context()->add_class("quvo-window");
    // Managed widgets belong to their container: the window keeps the backdrop and the backdrop
    // keeps the column, so neither is deleted by hand. The plain colour takes the place of the
    // remote picture.
    auto *backdrop = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    backdrop->override_background_color(Gdk::RGBA("#4a6a8a"));
    auto *column = Gtk::manage(new StageNoticesView(model, state.l10n(), true));
    column->set_margin_top(64);
    backdrop->pack_start(*column, false, false);
    window.add(*backdrop);
    window.set_size_request(900, 900);
    window.show_all();
    testing::settle(150);
    EXPECT_FALSE(column->empty());
    if (!arabic) {
      EXPECT_TRUE(shows(*column, "Read this code to Sam Lee"));
      EXPECT_TRUE(shows(*column, "Sam Lee did not allow control."));
      // Checked before the next line, which clicks the same button without testing the pointer
      // again.
      EXPECT_TRUE(buttonLabelled(*column, "Stop recording"));
      buttonLabelled(*column, "Stop recording")->clicked();
      EXPECT_EQ(session.calls.back(), "stopPeerRecording()");
    }
    window.get_pixbuf()->save(
        snapshotDir() + "/" + (arabic ? "ar" : "en") + "-stage-notices.png", "png");
    // Closing the failure forgets it in the session.
    Gtk::Button *close = nullptr;
    // Other notices can have a Close button too, so the match needs both the accessible name and
    // the failure text beside it. Testing !close keeps the first match.
    walk(*column, [&](Gtk::Widget &w) {
      if (auto *b = dynamic_cast<Gtk::Button *>(&w);
          b && !close && b->get_accessible()->get_name() == (arabic ? "إغلاق" : "Close") &&
          shows(*b->get_parent(), arabic ? "تعذّر" : "could not open")) {
        close = b;
      }
    });
    if (close != nullptr) {
      close->clicked();
      EXPECT_FALSE(state.errorBanner().has_value());
    }
    // Drops the managed widgets while the model, state and session they were built from still
    // exist.
    window.remove();
  }
  Gtk::Widget::set_default_direction(Gtk::TEXT_DIR_LTR);
}

// Opens the dialog as a coroutine and keeps working with it while it stays open. The page must
// already sit inside the overlay and be shown, since the dialog appears as a modal of that
// overlay.
TEST(ConnectionDetailsViewTest, TheDialogSavesTheReport) {
  QUVO_REQUIRE_DISPLAY();
  FakeScreenSession session;
  session.hostingValue = false;
  session.securityCodeValue = "123 456";
  session.roundTripValue = 41.6;
  // Repeats the frame rate, loss and bitrate of the diagnostics map below, so both sources agree.
  // The loss of 0.0234 is a fraction and appears in the dialog as 2.3%.
  session.linkSampleValue = LinkFigures{29.7, 0.0234, 2500000, std::nullopt};
  nlohmann::json map = nlohmann::json::object();
  // Braces around one string make a JSON array with one entry, not a plain string.
  map["candidateTypes"] = {"relay"};
  map["videoWidth"] = 1920;
  map["videoHeight"] = 1080;
  map["connected"] = true;
  map["framesPerSecond"] = 29.7;
  map["packetLoss"] = 0.0234;
  map["availableBitrate"] = 2500000;
  map["limitation"] = "bandwidth";
  map["quality"] = "Auto";
  map["effectiveQuality"] = "High detail";
  session.diagnosticsValue = map;
  SessionViewFields fields;
  SessionViewState::Outside outside;
  Gtk::OffscreenWindow window;
  window.get_style_context()->add_class("quvo-window");
  ui::WindowOverlay overlay;
  auto *page = Gtk::manage(new Gtk::Box());
  overlay.setContent(*page);
  window.add(overlay);
  window.set_size_request(900, 700);
  window.show_all();
  SessionViewState state(session, fields, outside);
  std::vector<std::string> saved;
  // Keeps the name and content as one "name:content" string instead of writing a file. A coroutine
  // lambda's captures live in the lambda object and not in the coroutine's frame, so save has to
  // outlive the call.
  SaveLocalFile save = [&saved](std::string name, std::vector<std::uint8_t> bytes)
      -> async::Task<bool> {
    saved.push_back(name + ":" + std::string(bytes.begin(), bytes.end()));
    co_return true;
  };
  auto mounted = std::make_shared<int>(0);
  int releases = 0;
  quvo::async::spawn(
      openConnectionDetails(*page, state, mounted, [&] { releases += 1; }, save));
  ASSERT_TRUE(testing::iterateUntil([&] { return overlay.modalCount() == 1; }));
  testing::settle(150);
  // The release callback must have run exactly once by the time the dialog is up.
  EXPECT_EQ(releases, 1);
  // This reference and the buttons found through it are usable just until the dialog closes near
  // the end of the test.
  Gtk::Widget &dialog = *overlay.topModal();
  EXPECT_TRUE(shows(dialog, "Connection details"));
  EXPECT_TRUE(shows(dialog, "Packets lost  2.3%"));
  EXPECT_TRUE(shows(dialog, "Relay connection"));
  window.get_pixbuf()->save(snapshotDir() + "/en-connection-details.png", "png");
  Gtk::Button *saveButton = buttonLabelled(dialog, "Save report");
  ASSERT_TRUE(saveButton);
  saveButton->clicked();
  ASSERT_TRUE(testing::iterateUntil([&] { return saved.size() == 1; }));
  // Splitting at the first colon works because the file name has none, while the JSON after it has
  // many.
  EXPECT_EQ(saved[0].substr(0, saved[0].find(':')), "quvo-connection.json");
  // A plain dump of the map would sort its keys and put packetLoss between these two, so this
  // check also fixes the field order of the saved report and its lack of spaces.
  EXPECT_NE(saved[0].find(R"("limitation":"bandwidth","quality":"Auto")"), std::string::npos);
  EXPECT_EQ(overlay.modalCount(), 1u);  // the dialog stays open
  buttonLabelled(dialog, "Close")->clicked();
  EXPECT_EQ(overlay.modalCount(), 0u);
  window.remove();
}

}  // namespace
}  // namespace quvo::app
