/*
 * Runs modal dialogs and notices in a real window and checks focus, dismissal, sizing and notice
 * text. The fixture builds the window and opens dialogs, and its helpers hand synthetic events
 * straight to GTK, so no real pointer or keyboard is involved. Actions that change the dialogs are
 * followed by `settle`, which runs pending main-loop work before the state is checked.
 */
#include "platform/ui/gtk/window_overlay.hpp"

#include <gdk/gdkkeysyms.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include "platform/ui/gtk/tests/gtk_test_env.hpp"

namespace quvo::ui {
namespace {

using testing::settle;

// A shown window with a button under the overlay, and a dialog holding two buttons.
class WindowOverlayTest : public ::testing::Test {
 protected:
  // Without a display the skip returns from here with the holders still empty; gtest then does not
  // run the test body.
  void SetUp() override {
    QUVO_REQUIRE_DISPLAY();
    window_ = std::make_unique<Gtk::Window>();
    window_->set_default_size(800, 600);
    overlayHolder_ = std::make_unique<WindowOverlay>();
    belowHolder_ = std::make_unique<Gtk::Button>("Below");
    window_->add(overlay_());
    overlay_().setContent(below_());
    below_().set_can_focus(true);
    window_->show_all();
    // Gives the window a known focus before a dialog opens, which the Escape test expects to get
    // back.
    below_().grab_focus();
    // Clicks only reach windows the X server has mapped.
    ASSERT_TRUE(testing::iterateUntil(
        [this] { return gdk_window_is_viewable(window_->get_window()->gobj()) != FALSE; }));
    settle();
  }

  // Replaces the caller's `initialFocus` and `onDismissed`, so options passed in matter only for
  // the other fields. `cancel_` and `confirm_` point at the buttons of the latest dialog opened.
  ModalLayer &openDialog(ModalOptions options) {
    auto *box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL);
    cancel_ = Gtk::make_managed<Gtk::Button>("Cancel");
    confirm_ = Gtk::make_managed<Gtk::Button>("Confirm");
    box->pack_start(*cancel_);
    box->pack_start(*confirm_);
    box->show_all();
    options.initialFocus = cancel_;
    // Counts over all dialogs of one test, so a second dialog continues from the first one's
    // total.
    options.onDismissed = [this] { ++dismissed_; };
    ModalLayer &layer = overlay_().showModal(*box, std::move(options));
    // The layer's window is shown once the next frame lays it out.
    EXPECT_TRUE(testing::iterateUntil(
        [&layer] { return gdk_window_is_viewable(layer.get_window()->gobj()) != FALSE; }));
    settle();
    return layer;
  }

  // Delivers the key to the focused widget and then up through its parents, which is how Escape
  // reaches the layer while a button inside the card has the focus. Returns whether a widget
  // handled it.
  bool sendKey(guint keyval) {
    GdkEvent *event = gdk_event_new(GDK_KEY_PRESS);
    // Freeing the event drops a reference on its window, so the event needs one of its own.
    event->key.window = GDK_WINDOW(g_object_ref(window_->get_window()->gobj()));
    event->key.keyval = keyval;
    event->key.send_event = TRUE;
    // A synthetic event has no device until one is set.
    gdk_event_set_device(event, gdk_seat_get_keyboard(
                                    gdk_display_get_default_seat(gdk_display_get_default())));
    const bool handled = gtk_window_propagate_key_event(window_->gobj(), &event->key);
    gdk_event_free(event);
    return handled;
  }

  // Coordinates are relative to the layer's window. The event goes directly to the layer, whatever
  // widget lies at that point, so the layer's own inside test decides whether the click counts as
  // outside.
  void clickLayerAt(ModalLayer &layer, int x, int y) {
    GdkEvent *event = gdk_event_new(GDK_BUTTON_PRESS);
    event->button.window = GDK_WINDOW(g_object_ref(layer.get_window()->gobj()));
    event->button.x = x;
    event->button.y = y;
    event->button.button = 1;
    gtk_widget_event(GTK_WIDGET(layer.gobj()), event);
    gdk_event_free(event);
  }

  WindowOverlay &overlay_() { return *overlayHolder_; }
  Gtk::Button &below_() { return *belowHolder_; }

  // Made in SetUp, once GTK is known to run; the window goes last.
  std::unique_ptr<Gtk::Button> belowHolder_;
  std::unique_ptr<WindowOverlay> overlayHolder_;
  // Declared last and so destroyed first, while the overlay and the button it shows still exist.
  std::unique_ptr<Gtk::Window> window_;
  Gtk::Button *cancel_ = nullptr;
  Gtk::Button *confirm_ = nullptr;
  int dismissed_ = 0;
};

TEST_F(WindowOverlayTest, DialogFocusesItsInitialWidgetAndEscapeDismissesIt) {
  openDialog({});
  ASSERT_EQ(overlay_().modalCount(), 1U);
  EXPECT_EQ(window_->get_focus(), cancel_);

  EXPECT_TRUE(sendKey(GDK_KEY_Escape));
  settle();
  EXPECT_EQ(dismissed_, 1);
  EXPECT_EQ(overlay_().modalCount(), 0U);
  // The focus goes back to where it was before the dialog.
  EXPECT_EQ(window_->get_focus(), &below_());
}

TEST_F(WindowOverlayTest, OutsideClickDismissesOnlyWhenAllowed) {
  ModalOptions locked;
  locked.dismissOnOutsideClick = false;
  ModalLayer &first = openDialog(locked);
  // The card is centred with a margin of 24, so (3, 3) always falls on the scrim.
  clickLayerAt(first, 3, 3);
  settle();
  EXPECT_EQ(dismissed_, 0);
  EXPECT_EQ(overlay_().modalCount(), 1U);
  overlay_().closeModal(first);
  settle();
  // Closing by the owner is not a dismissal.
  EXPECT_EQ(dismissed_, 0);

  ModalLayer &second = openDialog({});
  // A click on the card itself is not outside.
  const Gtk::Allocation card = second.card().get_allocation();
  int x = 0;
  int y = 0;
  // Converts the card's centre into layer coordinates, the reverse of what the layer does with a
  // click.
  second.card().translate_coordinates(second, card.get_width() / 2, card.get_height() / 2, x, y);
  clickLayerAt(second, x, y);
  settle();
  EXPECT_EQ(dismissed_, 0);
  clickLayerAt(second, 3, 3);
  settle();
  EXPECT_EQ(dismissed_, 1);
  EXPECT_EQ(overlay_().modalCount(), 0U);
}

TEST_F(WindowOverlayTest, SmallWindowsGetFullWindowDialogs) {
  ModalOptions options;
  options.fillWindowWhenSmall = true;
  options.maxWidth = 680;
  ModalLayer &layer = openDialog(options);
  struct Case {
    int width;
    int height;
    bool fills;
  };
  // Either side below its limit is enough, and the limits themselves still give a card: 479 high
  // fills the window but 480 does not, and 599 wide fills it however tall it is.
  const Case cases[] = {{800, 600, false}, {800, 479, true}, {800, 480, false},
                        {599, 700, true},  {600, 700, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    // Calling this directly tries each size without resizing the real window.
    layer.fitTo(c.width, c.height);
    EXPECT_EQ(layer.fillsWindow(), c.fills);
    EXPECT_EQ(layer.card().get_style_context()->has_class("quvo-dialog-full"), c.fills);
  }
  // A dialog that does not ask for it keeps its card at any size.
  ModalLayer &plain = openDialog({});
  // Both sides are under the limits, yet the card stays, with a height limit of 240 - 2 * 24 =
  // 192.
  plain.fitTo(320, 240);
  EXPECT_FALSE(plain.fillsWindow());
}

TEST_F(WindowOverlayTest, NoticeShowsPlainTextAndANewOneReplacesIt) {
  // The lookup starts from a widget inside the overlay; the parentless label at the end must find
  // nothing.
  WindowOverlay *found = WindowOverlay::find(below_());
  ASSERT_EQ(found, &overlay_());
  // The tags must come back as typed, which shows they were not parsed as markup.
  found->showNotice("<b>Sam</b> saved");
  EXPECT_TRUE(overlay_().notices().shown());
  EXPECT_EQ(overlay_().notices().text(), "<b>Sam</b> saved");
  found->showNotice("Export saved.");
  EXPECT_EQ(overlay_().notices().text(), "Export saved.");
  Gtk::Label outside("alone");
  EXPECT_EQ(WindowOverlay::find(outside), nullptr);
}

}  // namespace
}  // namespace quvo::ui
