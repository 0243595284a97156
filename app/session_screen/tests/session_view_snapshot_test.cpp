// The session page's widgets over a scripted session: each phase of host and viewer in
// English and Arabic, saved as PNG pictures under the build folder (snapshots/session) for
// people to look at, with the texts each phase must show.

#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/offscreenwindow.h>

#include "app/core/ui/quvo_design.hpp"
#include "app/core/ui/tests/gui_env.hpp"
#include "app/session_screen/session_view.hpp"
#include "app/session_screen/tests/fake_screen_session.hpp"
#include "platform/ui/gtk/window_overlay.hpp"

namespace quvo::app {
namespace {

using testing::FakeScreenSession;

// An existing folder is no error here, so every caller may ask again. A folder that can't be made
// throws, which fails the running test.
std::string snapshotDir() {
  const std::string dir = std::string(QUVO_BINARY_DIR) + "/snapshots/session";
  std::filesystem::create_directories(dir);
  return dir;
}

// Walks the tree depth first, parents before children, so the texts come out in tree order. A
// button's caption is found too, because a button is a container around its label. Visibility is
// not looked at: the text of a hidden label counts as well.
std::vector<std::string> texts(Gtk::Widget &root) {
  std::vector<std::string> out;
  // A std::function rather than auto, since the lambda has to call itself by name.
  std::function<void(Gtk::Widget &)> walk = [&](Gtk::Widget &w) {
    if (auto *label = dynamic_cast<Gtk::Label *>(&w)) {
      out.push_back(label->get_text());
    }
    if (auto *c = dynamic_cast<Gtk::Container *>(&w)) {
      for (Gtk::Widget *child : c->get_children()) {
        walk(*child);
      }
    }
  };
  walk(root);
  return out;
}

// Matches a part of one label's text. A sentence split over two labels is not found, so each
// expected text must sit within a single label.
bool shows(Gtk::Widget &root, const std::string &text) {
  for (const auto &t : texts(root)) {
    if (t.find(text) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// The name becomes part of the picture's file name, so two phases with the same name would
// overwrite each other's picture.
struct Phase {
  const char *name;
  std::function<void(FakeScreenSession &)> setUp;
  const char *english;  // a text the English page shows
};

void hostBase(FakeScreenSession &s) {
  s.hostingValue = true;
  s.sessionCodeValue = "482913706";
  s.passcodeValue = "k7m2";
}

// Call this before a phase sets its own status, or the phase's value is lost. Only
// "viewer-waiting" keeps the status set here.
void viewerBase(FakeScreenSession &s) {
  s.hostingValue = false;
  s.statusValue = "Waiting for approval";
}

const Phase kPhases[] = {
    {"host-invite", [](FakeScreenSession &s) { hostBase(s); }, "Invite someone you trust"},
    {"host-request",
     [](FakeScreenSession &s) {
       hostBase(s);
       s.statusValue = "Approval requested";
       s.requesterNameValue = "Sam Lee";
       // The nested braces make an object whose "reasons" is an array holding one string.
       s.riskSignalValue = nlohmann::json{{"level", "caution"}, {"reasons", {"new_account"}}};
     },
     "Approve (3)"},
    {"host-agent-request",
     [](FakeScreenSession &s) {
       hostBase(s);
       s.statusValue = "Approval requested";
       s.requesterNameValue = "bot";
       s.peerVerifiedValue = true;
       s.requesterWorkspaceValue = "Acme";
       s.participantValue =
           nlohmann::json{{"agent", "Fixer"}, {"onBehalfOf", "Dana"}, {"requestedMode", "full"}};
     },
     "It asks for: Full control"},
    {"host-consent",
     [](FakeScreenSession &s) {
       // No hostBase here: the session code and passcode keep the fake's defaults.
       s.hostingValue = true;
       s.consentPendingValue = true;
       s.statusValue = "Waiting for your answer";
       s.technicianNameValue = "Dana from Support";
       s.technicianWorkspaceValue = "Acme IT";
     },
     "Decline (60)"},
    {"host-choose-screen",
     [](FakeScreenSession &s) {
       hostBase(s);
       s.approvedValue = true;
       s.statusValue = "Choose a screen to share";
       s.peerNameValue = "Sam Lee";
     },
     "Choose what to share"},
    {"host-sharing",
     [](FakeScreenSession &s) {
       hostBase(s);
       s.approvedValue = true;
       s.hasPictureValue = true;
       s.connectedValue = true;
       s.statusValue = "Connected";
       s.securityCodeValue = "123 456";
     },
     "123 456"},
    {"host-ended",
     [](FakeScreenSession &s) {
       hostBase(s);
       s.statusValue = "Ended";
     },
     "Session closed"},
    {"viewer-support-code",
     [](FakeScreenSession &s) {
       viewerBase(s);
       s.statusValue = "Waiting for the customer";
       s.sessionCodeValue = "582017334";
       s.serverAddressValue = "https://quvo.example:8443";
     },
     "Share this code"},
    {"viewer-waiting",
     [](FakeScreenSession &s) {
       viewerBase(s);
       s.requesterNameValue = "Sam Lee";
     },
     "Sam Lee entered the code. Waiting for them to agree."},
    {"viewer-read-code",
     [](FakeScreenSession &s) {
       viewerBase(s);
       s.approvedValue = true;
       s.peerNameValue = "Sam Lee";
       s.securityCodeValue = "123 456";
       s.statusValue = "Connecting";
     },
     "Read this code to Sam Lee"},
    {"viewer-reconnecting",
     [](FakeScreenSession &s) {
       viewerBase(s);
       s.approvedValue = true;
       s.statusValue = "Reconnecting";
       s.reconnectDeadlineValue = 1;
       // 64200 ms is 64.2 seconds, and the expected "1:05" is 65 seconds: the page must round up.
       // Cutting off the fraction would give 1:04.
       s.reconnectLeft = std::chrono::milliseconds(64200);
       s.controlValue = true;
       s.errorValue = "The host could not open the shared item.";
     },
     "keep trying for 1:05."},
    {"viewer-stage",
     [](FakeScreenSession &s) {
       viewerBase(s);
       s.approvedValue = true;
       s.hasPictureValue = true;
       s.statusValue = "Connected";
       s.peerNameValue = "Sam";
       // The session has a picture, yet the page must still say that the peer's screen has not
       // started, so this value has to count beside hasPictureValue.
       s.peerScreenValue = "waiting";
     },
     "Sam has not started showing their screen"},
    {"viewer-expired",
     [](FakeScreenSession &s) {
       viewerBase(s);
       s.statusValue = "Expired";
     },
     "The code expired"},
};

TEST(SessionViewSnapshotTest, EachPhaseInBothLanguages) {
  QUVO_REQUIRE_DISPLAY();
  QuvoStyle::apply(QuvoDesign::theme(Brightness::Light));
  for (bool arabic : {false, true}) {
    // The default direction is shared by the whole process, so it is set before the phase's
    // widgets are built.
    Gtk::Widget::set_default_direction(arabic ? Gtk::TEXT_DIR_RTL : Gtk::TEXT_DIR_LTR);
    for (const Phase &phase : kPhases) {
      SCOPED_TRACE(std::string(phase.name) + (arabic ? " ar" : " en"));
      // Each phase starts from a new session, so no value leaks from the one before. The view is
      // declared last and therefore destroyed first, while the session, window and overlay still
      // exist.
      FakeScreenSession session;
      phase.setUp(session);
      SessionViewFields fields;
      fields.arabic = arabic;
      Gtk::OffscreenWindow window;
      ui::WindowOverlay overlay;
      SessionView view(session, fields);
      overlay.setContent(view);
      window.add(overlay);
      window.set_size_request(1024, 760);
      window.show_all();
      // The texts are read after this wait, so those with a number, such as "Approve (3)", must
      // still hold by then.
      testing::settle(150);
      // The table has English texts only. The Arabic pass checks that a picture exists and saves
      // it for people to judge.
      if (!arabic) {
        EXPECT_TRUE(shows(view, phase.english)) << phase.english;
      }
      auto pixbuf = window.get_pixbuf();
      // A missing text lets the phase go on and save its picture, but a missing picture ends the
      // whole test, as there is nothing to save.
      ASSERT_TRUE(pixbuf);
      pixbuf->save(snapshotDir() + "/" + (arabic ? "ar" : "en") + "-" + phase.name + ".png",
                   "png");
    }
  }
  // The last pass leaves right-to-left as the default, which later tests in this process would
  // inherit.
  Gtk::Widget::set_default_direction(Gtk::TEXT_DIR_LTR);
}

TEST(SessionViewSnapshotTest, TwoScreensOpenTheChoiceDialog) {
  QUVO_REQUIRE_DISPLAY();
  FakeScreenSession session;
  hostBase(session);
  session.approvedValue = true;
  // Three bytes a pixel without row padding: 320 * 180 * 3 = 172800 bytes, all of one value.
  std::vector<std::uint8_t> pixels(320 * 180 * 3, 90);
  // The second choice has no preview pixels, and it is the one picked below, so a screen without a
  // preview must be selectable too.
  session.screenList = {ScreenChoice{"a", "Built-in display", pixels, 320, 180},
                        ScreenChoice{"b", "HDMI-1", {}, 0, 0}};
  Gtk::OffscreenWindow window;
  ui::WindowOverlay overlay;
  SessionView view(session, SessionViewFields{});
  overlay.setContent(view);
  window.add(overlay);
  window.set_size_request(1024, 760);
  window.show_all();
  testing::settle(100);
  // Started without waiting for its end: sharing finishes only after the tile is clicked further
  // down, so the test has to keep running the loop itself.
  quvo::async::spawn(view.state().share());
  ASSERT_TRUE(testing::iterateUntil([&] { return overlay.modalCount() == 1; }));
  testing::settle(150);
  EXPECT_TRUE(shows(*overlay.topModal(), "HDMI-1"));
  window.get_pixbuf()->save(snapshotDir() + "/en-host-choose-dialog.png", "png");
  // Choosing the second tile shares that screen.
  std::vector<Gtk::Button *> tiles;
  std::function<void(Gtk::Widget &)> walk = [&](Gtk::Widget &w) {
    // Tiles are found by accessible name, not by caption, so this also requires the tile to carry
    // the screen's name for assistive tools.
    if (auto *b = dynamic_cast<Gtk::Button *>(&w); b && b->get_accessible()->get_name() == "HDMI-1") {
      tiles.push_back(b);
    }
    if (auto *c = dynamic_cast<Gtk::Container *>(&w)) {
      for (Gtk::Widget *child : c->get_children()) {
        walk(*child);
      }
    }
  };
  walk(*overlay.topModal());
  // Guards the index below and makes sure the name points to one tile only.
  ASSERT_EQ(tiles.size(), 1u);
  tiles[0]->clicked();
  ASSERT_TRUE(testing::iterateUntil([&] { return session.shares.size() == 1; }));
  // The share must carry the choice's id "b", not its shown name "HDMI-1".
  EXPECT_EQ(session.shares[0].sourceId, std::optional<std::string>("b"));
  EXPECT_EQ(overlay.modalCount(), 0u);
}

}  // namespace
}  // namespace quvo::app
