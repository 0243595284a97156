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
#include "app/session_screen/host_sharing_view.hpp"
#include "app/session_screen/session_view.hpp"
#include "app/session_screen/tests/fake_screen_session.hpp"
#include "platform/ui/gtk/window_overlay.hpp"

namespace quvo::app {
namespace {

using testing::FakeScreenSession;

std::string snapshotDir() {
  const std::string dir = std::string(QUVO_BINARY_DIR) + "/snapshots/host-panel";
  std::filesystem::create_directories(dir);
  return dir;
}

void walk(Gtk::Widget &root, const std::function<void(Gtk::Widget &)> &visit) {
  visit(root);
  if (auto *c = dynamic_cast<Gtk::Container *>(&root)) {
    for (Gtk::Widget *child : c->get_children()) {
      walk(*child, visit);
    }
  }
}

bool shows(Gtk::Widget &root, const std::string &text) {
  bool found = false;
  walk(root, [&](Gtk::Widget &w) {
    if (auto *label = dynamic_cast<Gtk::Label *>(&w);
        label && label->get_mapped() && label->get_text().find(text) != Glib::ustring::npos) {
      found = true;
    }
  });
  return found;
}

// The visible button whose label reads `text`.
Gtk::Button *buttonLabelled(Gtk::Widget &root, const std::string &text) {
  Gtk::Button *found = nullptr;
  walk(root, [&](Gtk::Widget &w) {
    if (auto *b = dynamic_cast<Gtk::Button *>(&w); b && b->get_mapped() && b->get_label() == text) {
      found = b;
    }
  });
  return found;
}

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

struct State {
  const char *name;
  std::function<void(FakeScreenSession &)> setUp;
  const char *english;  // a text the English panel shows
};

const State kStates[] = {
    {"preparing", [](FakeScreenSession &) {},
     "Screen and audio stay private until you compare the security code."},
    {"compare",
     [](FakeScreenSession &s) { s.securityCodeValue = "123 456"; },
     "Your helper will read you this number"},
    {"control-request",
     [](FakeScreenSession &s) {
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
       s.agentFullLeft = std::chrono::seconds(61);
       s.callPhaseValue = CallPhase::Ringing;
       s.callNoticeValue = CallNotice::NoAnswer;
       s.recordingRequestedValue = true;
     },
     "Full control: 2 min left"},
    {"reconnecting",
     [](FakeScreenSession &s) {
       s.codeConfirmedValue = true;
       s.connectedValue = false;
       s.readyValue = false;
       s.statusValue = "Reconnecting";
       s.reconnectDeadlineValue = 1;
       s.reconnectLeft = std::chrono::milliseconds(64200);
     },
     "Reconnecting"},
};

struct Shown {
  FakeScreenSession session;
  Gtk::OffscreenWindow window;
  ui::WindowOverlay overlay;
  std::unique_ptr<SessionView> view;

  Shown(const State &state, bool arabic, int width, bool canControl = true) {
    sharing(session);
    state.setUp(session);
    SessionViewFields fields;
    fields.arabic = arabic;
    SessionViewState::Outside outside;
    outside.canControl = [canControl] { return canControl; };
    outside.portalCapture = [] { return false; };
    view = std::make_unique<SessionView>(session, fields, outside);
    overlay.setContent(*view);
    window.get_style_context()->add_class("quvo-window");
    window.add(overlay);
    window.set_size_request(width, 900);
    window.show_all();
    testing::settle(200);
  }
  ~Shown() { window.remove(); }
};

TEST(HostSharingSnapshotTest, EachStateInBothLanguagesWidthsAndThemes) {
  QUVO_REQUIRE_DISPLAY();
  for (Brightness brightness : {Brightness::Light, Brightness::Dark}) {
    QuvoStyle::apply(QuvoDesign::theme(brightness));
    for (bool arabic : {false, true}) {
      Gtk::Widget::set_default_direction(arabic ? Gtk::TEXT_DIR_RTL : Gtk::TEXT_DIR_LTR);
      for (int width : {760, 1180}) {
        for (const State &state : kStates) {
          const std::string name = std::string(arabic ? "ar" : "en") + "-" +
                                   (brightness == Brightness::Dark ? "dark" : "light") + "-" +
                                   (width < 900 ? "narrow" : "wide") + "-" + state.name;
          SCOPED_TRACE(name);
          Shown shown(state, arabic, width);
          if (!arabic) {
            EXPECT_TRUE(shows(*shown.view, state.english)) << state.english;
          }
          auto pixbuf = shown.window.get_pixbuf();
          ASSERT_TRUE(pixbuf);
          pixbuf->save(snapshotDir() + "/" + name + ".png", "png");
        }
      }
    }
  }
  Gtk::Widget::set_default_direction(Gtk::TEXT_DIR_LTR);
  QuvoStyle::apply(QuvoDesign::theme(Brightness::Light));
}

TEST(HostSharingSnapshotTest, LayoutTurnsSideBySideAt900) {
  QUVO_REQUIRE_DISPLAY();
  for (int width : {899, 900}) {
    SCOPED_TRACE(width);
    Shown shown(kStates[1], false, width);
    HostSharingView *panel = nullptr;
    walk(*shown.view, [&](Gtk::Widget &w) {
      if (auto *p = dynamic_cast<HostSharingView *>(&w)) {
        panel = p;
      }
    });
    ASSERT_TRUE(panel);
    ASSERT_TRUE(testing::iterateUntil([&] { return panel->availableWidth() == width; }));
    testing::settle(50);
    EXPECT_EQ(panel->layout(), width >= 900 ? HostLayout::SideBySide : HostLayout::Column);
  }
}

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
  ASSERT_TRUE(testing::iterateUntil([&] { return !shown.session.calls.empty(); }));
  EXPECT_EQ(shown.session.calls.back(), "answerControlRequest(true)");

  // Allowed: the request goes, control is on and "Stop control" takes it back.
  shown.session.controlRequestPendingValue = false;
  shown.session.codeConfirmedValue = true;
  shown.session.controlValue = true;
  shown.session.notify();
  testing::settle(100);
  Gtk::Button *stop = buttonLabelled(*shown.view, "Stop control");
  ASSERT_TRUE(stop);
  stop->clicked();
  ASSERT_TRUE(testing::iterateUntil([&] { return shown.session.calls.back() == "setControl(false)"; }));
  shown.session.controlValue = false;
  shown.session.notify();
  testing::settle(100);
  Gtk::Button *offer = buttonLabelled(*shown.view, "Allow control");
  ASSERT_TRUE(offer);
  offer->clicked();
  EXPECT_EQ(shown.session.calls.back(), "offerControl()");
}

TEST(HostSharingSnapshotTest, ComparingTheCodeAndTheSwitchQuestion) {
  QUVO_REQUIRE_DISPLAY();
  Shown shown(kStates[1], false, 1180);
  Gtk::Button *matches = buttonLabelled(*shown.view, "It matches");
  ASSERT_TRUE(matches);
  matches->clicked();
  ASSERT_TRUE(testing::iterateUntil([&] { return !shown.session.calls.empty(); }));
  EXPECT_EQ(shown.session.calls.back(), "confirmSharePeer()");
}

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

}  // namespace
}  // namespace quvo::app
