// The host's panel keeps its place at the default window size: a scrolled panel stays where
// it was when the session changes, a press on "It matches" acts even when the session changes
// between the press and the release, a new request card comes into view, and the buttons that
// answer a request or a consent are on screen at 1280 by 720 without scrolling. PNG pictures
// go under the build folder (snapshots/host-panel-place).

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <gtkmm/button.h>
#include <gtkmm/offscreenwindow.h>
#include <gtkmm/adjustment.h>
#include <gtkmm/scrolledwindow.h>

#include "app/core/ui/tests/gui_env.hpp"
#include "app/session_screen/host_sharing_view.hpp"
#include "app/session_screen/session_view.hpp"
#include "app/session_screen/tests/fake_screen_session.hpp"
#include "app/session_screen/tests/widget_tree.hpp"
#include "platform/ui/gtk/window_overlay.hpp"

namespace quvo::app {
namespace {

using testing::buttonLabelled;
using testing::FakeScreenSession;
using testing::walk;

// Creating the folders is harmless when they already exist, so each picture can ask for the path
// anew.
std::string snapshotDir() {
  const std::string dir = std::string(QUVO_BINARY_DIR) + "/snapshots/host-panel-place";
  std::filesystem::create_directories(dir);
  return dir;
}

// The whole button lies inside the window, so nothing has to be scrolled to reach it.
bool onScreen(Gtk::Window &window, Gtk::Widget &widget) {
  int x = 0;
  int y = 0;
  // The translation fails when the two widgets share no realized window tree; such a button counts
  // as not on screen.
  if (!widget.translate_coordinates(window, 0, 0, x, y)) {
    return false;
  }
  // Both far edges count as well: in a window 720 high, a button 40 high at y 690 ends at 730 and
  // is rejected.
  return x >= 0 && y >= 0 && x + widget.get_allocated_width() <= window.get_allocated_width() &&
         y + widget.get_allocated_height() <= window.get_allocated_height();
}

// A whole session screen in an offscreen window. The member order matters: the view is declared
// last and so destroyed first, while the session it refers to is still alive.
struct Shown {
  FakeScreenSession session;
  Gtk::OffscreenWindow window;
  ui::WindowOverlay overlay;
  std::unique_ptr<SessionView> view;

  explicit Shown(const std::function<void(FakeScreenSession &)> &setUp) {
    // Runs before the view exists, so the very first build already shows the wanted state and no
    // notification is needed.
    setUp(session);
    SessionViewFields fields;
    SessionViewState::Outside outside;
    // Fixed answers keep the result independent of what the desktop running the test can do.
    outside.canControl = [] { return true; };
    outside.portalCapture = [] { return false; };
    view = std::make_unique<SessionView>(session, fields, outside);
    overlay.setContent(*view);
    window.get_style_context()->add_class("quvo-window");
    window.add(overlay);
    window.set_size_request(1280, 720);
    window.show_all();
    testing::settle(200);
  }
  // Takes the overlay out of the window before the members are destroyed, so the window does not
  // still hold it as its child.
  ~Shown() { window.remove(); }

  // Finds the first scrolled window inside the sharing panel, or null. A rebuild replaces the
  // widgets, so callers must ask again after each change and not keep the old pointer.
  Gtk::ScrolledWindow *panelScroll() {
    Gtk::ScrolledWindow *found = nullptr;
    walk(*view, [&](Gtk::Widget &w) {
      if (auto *panel = dynamic_cast<HostSharingView *>(&w)) {
        walk(*panel, [&](Gtk::Widget &inner) {
          if (auto *s = dynamic_cast<Gtk::ScrolledWindow *>(&inner); s && !found) {
            found = s;
          }
        });
      }
    });
    return found;
  }

  // Feeds a hand-made event to GTK's own dispatch, aimed at the middle of the button. Press and
  // release are separate calls so that a test can change the session between them.
  void mouse(Gtk::Button &button, GdkEventType type) {
    GdkEvent *event = gdk_event_new(type);
    // Freeing the event releases its window, so the event needs a reference of its own; without it
    // the button's window would lose one it still needs.
    event->button.window = GDK_WINDOW(g_object_ref(gtk_button_get_event_window(button.gobj())));
    event->button.send_event = TRUE;
    event->button.time = GDK_CURRENT_TIME;
    event->button.button = 1;
    event->button.x = button.get_allocated_width() / 2.0;
    event->button.y = button.get_allocated_height() / 2.0;
    gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_main_do_event(event);
    gdk_event_free(event);
  }

  // Lets pending drawing finish before the picture is taken. A failed assertion leaves only this
  // helper, and the calling test goes on.
  void shot(const std::string &name) {
    testing::settle(80);
    auto pixbuf = window.get_pixbuf();
    ASSERT_TRUE(pixbuf);
    pixbuf->save(snapshotDir() + "/" + name + ".png", "png");
  }
};

// A host that is connected and sharing, with a security code to compare that is not yet confirmed.
void sharing(FakeScreenSession &s) {
  s.hostingValue = true;
  s.approvedValue = true;
  s.hasPictureValue = true;
  s.connectedValue = true;
  s.readyValue = true;
  s.statusValue = "Connected";
  s.peerNameValue = "Sam Lee";
  s.sessionCodeValue = "482913706";
  s.securityCodeValue = "123 456";
}

TEST(HostPanelPlaceTest, AScrolledPanelKeepsItsPlaceAndItMatchesActs) {
  QUVO_REQUIRE_DISPLAY();
  Shown shown(sharing);
  Gtk::ScrolledWindow *scroll = shown.panelScroll();
  ASSERT_NE(scroll, nullptr);
  auto adjustment = scroll->get_vadjustment();
  // Without something to scroll, `bottom` would be 0 and the checks on the kept place would pass
  // for a panel that had jumped to the top.
  ASSERT_GT(adjustment->get_upper(), adjustment->get_page_size()) << "the panel is taller than the window";
  // The largest value the adjustment can take: with content 1000 high and 600 visible it is 400.
  const double bottom = adjustment->get_upper() - adjustment->get_page_size();
  adjustment->set_value(bottom);
  testing::settle(50);

  // The session changes (a statistics round, say): the panel is built anew in the same place.
  shown.session.linkQualityValue = ConnectionQuality::Fair;
  shown.session.notify();
  EXPECT_TRUE(testing::iterateUntil([&] {
    // Looked up in every round, because the rebuild may happen during any of them and then the
    // earlier panel is gone.
    scroll = shown.panelScroll();
    return scroll != nullptr && std::abs(scroll->get_vadjustment()->get_value() - bottom) < 1.0;
  })) << "the rebuilt panel is not where it was";
  shown.shot("en-scrolled-kept");

  // Pressed, the session changes under the pointer, then let go: the press still acts.
  Gtk::Button *matches = buttonLabelled(*shown.view, "It matches");
  ASSERT_NE(matches, nullptr);
  shown.mouse(*matches, GDK_BUTTON_PRESS);
  shown.session.notify();
  testing::settle(50);
  // The release goes to the same button object as the press, so the button must still exist after
  // the notification: the rebuild has to wait while it is held down.
  shown.mouse(*matches, GDK_BUTTON_RELEASE);
  // The last recorded call is awaited, since the click may need some turns of the main loop to
  // reach the session.
  ASSERT_TRUE(testing::iterateUntil([&] {
    return !shown.session.calls.empty() && shown.session.calls.back() == "confirmSharePeer()";
  }));
  // Confirmed: the panel is built again, still where the user left it.
  shown.session.codeConfirmedValue = true;
  shown.session.notify();
  EXPECT_TRUE(testing::iterateUntil([&] {
    scroll = shown.panelScroll();
    if (scroll == nullptr) {
      return false;
    }
    auto a = scroll->get_vadjustment();
    // Confirming can make the panel shorter, so the expected place is limited to the new end: with
    // an old place of 400 and a new range of 350, 350 is right.
    return std::abs(a->get_value() - std::min(bottom, a->get_upper() - a->get_page_size())) < 1.0;
  })) << "the panel jumped after the code was confirmed";
}

TEST(HostPanelPlaceTest, ANewRequestCardComesIntoViewWithItsButtonsOnScreen) {
  QUVO_REQUIRE_DISPLAY();
  Shown shown(sharing);
  Gtk::ScrolledWindow *scroll = shown.panelScroll();
  ASSERT_NE(scroll, nullptr);
  // The adjustment limits the value to the last full page, so passing the upper end simply scrolls
  // to the bottom, away from where the new card has to be shown.
  scroll->get_vadjustment()->set_value(scroll->get_vadjustment()->get_upper());
  testing::settle(50);
  shown.session.controlRequestPendingValue = true;
  shown.session.notify();
  testing::settle(200);
  Gtk::Button *notNow = buttonLabelled(*shown.view, "Not now");
  Gtk::Button *allow = buttonLabelled(*shown.view, "Same code, allow");
  ASSERT_NE(notNow, nullptr);
  ASSERT_NE(allow, nullptr);
  EXPECT_TRUE(onScreen(shown.window, *notNow));
  EXPECT_TRUE(onScreen(shown.window, *allow));
  // The refusing button holds the keyboard focus, so a key pressed by habit does not grant
  // control.
  EXPECT_TRUE(notNow->is_focus());
  shown.shot("en-control-request-1280x720");
}

TEST(HostPanelPlaceTest, ConsentAndApprovalButtonsAreOnScreenAt1280By720) {
  QUVO_REQUIRE_DISPLAY();
  // One state that asks the host for a decision, with the labels of its refusing and its accepting
  // button.
  struct Case {
    const char *name;
    std::function<void(FakeScreenSession &)> setUp;
    const char *refuse;
    const char *accept;
  };
  const Case cases[] = {
      {"consent",
       [](FakeScreenSession &s) {
         s.hostingValue = true;
         s.consentPendingValue = true;
         s.statusValue = "Waiting for your answer";
         s.technicianNameValue = "Sam Lee";
         s.technicianWorkspaceValue = "Acme Support";
         s.technicianEmailDomainValue = "acme.example";
       },
       "Decline (", "Allow"},
      {"approval",
       [](FakeScreenSession &s) {
         s.hostingValue = true;
         s.statusValue = "Approval requested";
         s.sessionCodeValue = "482913706";
         s.passcodeValue = "123456";
         s.requesterNameValue = "Sam Lee";
         s.peerVerifiedValue = true;
       },
       "Decline", "Approve"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own session and window, so neither state nor scroll position carries over
    // from the one before.
    Shown shown(c.setUp);
    Gtk::Button *refuse = buttonLabelled(*shown.view, c.refuse);
    Gtk::Button *accept = buttonLabelled(*shown.view, c.accept);
    ASSERT_NE(refuse, nullptr);
    ASSERT_NE(accept, nullptr);
    EXPECT_TRUE(onScreen(shown.window, *refuse));
    EXPECT_TRUE(onScreen(shown.window, *accept));
    shown.shot(std::string("en-") + c.name + "-1280x720");
  }
}

}  // namespace
}  // namespace quvo::app
