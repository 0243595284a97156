// The parts' rules that need real widgets: folding rows, headings, full-window tool panels and
// the answers of a confirmation.

#include <gdk/gdkkeysyms.h>
#include <gtkmm/button.h>
#include <gtkmm/window.h>

#include "app/core/ui/pages/avatar.hpp"
#include "app/core/ui/pages/common.hpp"
#include "app/core/ui/pages/list_row.hpp"
#include "app/core/ui/pages/page_heading.hpp"
#include "app/core/ui/pages/status_pill.hpp"
#include "app/core/ui/pages/tool_panel.hpp"
#include "app/core/ui/tests/gui_env.hpp"
#include "platform/async/ops.hpp"
#include "platform/ui/gtk/window_overlay.hpp"

namespace quvo::app {
namespace {

// Each test gets its own window, whose only child is the overlay, with `page_` as the overlay's
// content. Tests pack widgets into `page_` or pass it as the place a panel opens from, then read
// the modals back from `overlay_`.
class PartsView : public ::testing::Test {
 protected:
  void SetUp() override {
    QUVO_REQUIRE_DISPLAY();
    window_ = std::make_unique<Gtk::Window>();
    overlay_ = std::make_unique<ui::WindowOverlay>();
    page_ = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    window_->set_default_size(800, 600);
    window_->add(*overlay_);
    overlay_->setContent(*page_);
    window_->show_all();
    // Mapping a window is asynchronous on the display server, so the tests wait until it is really
    // on screen before they rely on sizes or focus.
    ASSERT_TRUE(testing::iterateUntil(
        [this] { return gdk_window_is_viewable(window_->get_window()->gobj()) != FALSE; }));
    testing::settle();
  }

  // Hands a made-up key press to the focused widget and then up through its parents, without a
  // trip through the display server. The window's own key handler is not run this way, so
  // something below the window must react to the key.
  void pressKey(guint keyval) {
    GdkEvent *event = gdk_event_new(GDK_KEY_PRESS);
    // Freeing the event also drops a reference on its window, so the event needs one of its own;
    // without it the window would lose a reference it still needs.
    event->key.window = GDK_WINDOW(g_object_ref(window_->get_window()->gobj()));
    event->key.keyval = keyval;
    // A key comes from the keyboard: GDK warns about an event without its device.
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_window_propagate_key_event(window_->gobj(), &event->key);
    gdk_event_free(event);
  }

  // Members are destroyed in reverse order: the window first, then the overlay, then the page.
  // Each container therefore goes before the child it holds.
  std::unique_ptr<Gtk::Box> page_;
  std::unique_ptr<ui::WindowOverlay> overlay_;
  std::unique_ptr<Gtk::Window> window_;
};

TEST_F(PartsView, ListRowMovesStatusAndTrailingToTheFoldedLine) {
  auto *status = Gtk::make_managed<StatusPill>("Online", true);
  auto *trailing = Gtk::make_managed<Gtk::Button>("Connect");
  ListRow::Parts parts;
  parts.title = "Office desktop";
  parts.status = status;
  parts.trailing = trailing;
  auto *row = Gtk::make_managed<ListRow>(std::move(parts));
  page_->pack_start(*row, Gtk::PACK_SHRINK);

  // 560 is the narrowest width that keeps everything on one line; 559 folds. Checking both sides
  // pins the exact limit.
  row->layoutFor(560);
  Gtk::Container *inlineParent = status->get_parent();
  EXPECT_EQ(trailing->get_parent(), inlineParent);
  row->layoutFor(559);
  EXPECT_NE(status->get_parent(), inlineParent);
  EXPECT_EQ(trailing->get_parent(), status->get_parent());
  EXPECT_TRUE(status->get_parent()->get_visible());
  // Widening again must bring the status back to the very container it left, so folding has to be
  // reversible and not a one-time move.
  row->layoutFor(560);
  EXPECT_EQ(status->get_parent(), inlineParent);

  // With `keepTrailing` set only the status folds. The button's parent is read before the first
  // `layoutFor`, so this also relies on a new row starting with its button already in the inline
  // place.
  auto *kept = Gtk::make_managed<Gtk::Button>("Open");
  auto *keptStatus = Gtk::make_managed<StatusPill>("Busy", false, QuvoTone::Warning);
  ListRow::Parts keep;
  keep.title = "Laptop";
  keep.status = keptStatus;
  keep.trailing = kept;
  keep.keepTrailing = true;
  auto *keepRow = Gtk::make_managed<ListRow>(std::move(keep));
  page_->pack_start(*keepRow, Gtk::PACK_SHRINK);
  Gtk::Container *keptInline = kept->get_parent();
  keepRow->layoutFor(559);
  EXPECT_EQ(kept->get_parent(), keptInline);
  EXPECT_NE(keptStatus->get_parent(), keptInline);
  EXPECT_TRUE(keepRow->layout().centred);
}

// Below 680 the trailing widget is a direct child of the heading, stacked in it; from 680 on it
// sits in an inner container. The parent checks prove the widget really moved, not just that the
// flag changed.
TEST_F(PartsView, PageHeadingPutsTrailingBesideFrom680) {
  auto *trailing = Gtk::make_managed<Gtk::Button>("Add");
  auto *heading = Gtk::make_managed<PageHeading>("Devices", "All computers", trailing);
  page_->pack_start(*heading, Gtk::PACK_SHRINK);
  heading->layoutFor(679);
  EXPECT_FALSE(heading->trailingBeside());
  EXPECT_EQ(trailing->get_parent(), heading);
  heading->layoutFor(680);
  EXPECT_TRUE(heading->trailingBeside());
  EXPECT_NE(trailing->get_parent(), heading);
}

TEST_F(PartsView, ToolPanelFillsALowWindow) {
  window_->resize(800, 479);
  // A resize is only a request, so the panel must not open until the overlay has been given the
  // new height; otherwise it would be laid out for the 600 pixel window.
  ASSERT_TRUE(testing::iterateUntil([this] { return overlay_->get_allocated_height() == 479; }));
  auto *body = Gtk::make_managed<Gtk::Label>("Body");
  int closed = 0;
  ToolPanel::Options options;
  // The callback holds a reference to the local counter, so the panel has to be closed before the
  // test returns. Counting, rather than setting a flag, also catches a callback that runs twice.
  options.onClosed = [&closed] { ++closed; };
  ToolPanel *panel = ToolPanel::open(*page_, "Tool", *body, {}, options);
  ASSERT_NE(panel, nullptr);
  testing::settle();
  ASSERT_NE(overlay_->topModal(), nullptr);
  EXPECT_TRUE(overlay_->topModal()->fillsWindow());
  panel->closeButton().clicked();
  testing::settle();
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(overlay_->modalCount(), 0U);
}

TEST_F(PartsView, ConfirmActionAnswersTrueOnlyForTheConfirmButton) {
  // The first pass dismisses the dialog with Escape and expects false, the second clicks the
  // confirm button and expects true. Both share one window, so the first pass must leave no modal
  // behind.
  for (bool confirm : {false, true}) {
    SCOPED_TRACE(confirm ? "confirm" : "escape");
    std::optional<bool> answer;
    // The lambda captures nothing on purpose: its object dies at the end of this statement, while
    // the coroutine may still be suspended. Parameters are kept in the coroutine frame, and the
    // page and `answer` they refer to outlive the wait below.
    async::spawn([](Gtk::Widget &place, std::optional<bool> &out) -> async::Task<void> {
      out = co_await confirmAction(place, "Body", "Remove", "Remove?", true);
    }(*page_, answer));
    testing::settle();
    ASSERT_NE(overlay_->topModal(), nullptr);
    // Focus has to start on Cancel, and the focused button then serves as the way to find the box
    // with both buttons.
    auto *focus = dynamic_cast<Gtk::Button *>(window_->get_focus());
    ASSERT_NE(focus, nullptr);
    EXPECT_EQ(focus->get_label(), "Cancel");
    if (confirm) {
      // The confirm button is the one beside Cancel, drawn in the error colours.
      auto *actions = dynamic_cast<Gtk::Box *>(focus->get_parent());
      ASSERT_NE(actions, nullptr);
      auto children = actions->get_children();
      auto *remove = dynamic_cast<Gtk::Button *>(children.back());
      ASSERT_NE(remove, nullptr);
      EXPECT_TRUE(remove->get_style_context()->has_class("quvo-destructive"));
      remove->clicked();
    } else {
      pressKey(GDK_KEY_Escape);
    }
    ASSERT_TRUE(testing::iterateUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, confirm);
    // The answer can arrive before the overlay has dropped the dialog, so pending work runs before
    // the modals are counted.
    testing::settle();
    EXPECT_EQ(overlay_->modalCount(), 0U);
  }
}

TEST_F(PartsView, AvatarAndPillPickTheirTexts) {
  EXPECT_EQ(Avatar("").initial(), "?");
  EXPECT_EQ(Avatar("dana").initial(), "D");
  // A tone given explicitly wins; without one, the flag alone decides between Success and Neutral.
  EXPECT_EQ(StatusPill::toneFor(true, std::nullopt), QuvoTone::Success);
  EXPECT_EQ(StatusPill::toneFor(true, QuvoTone::Danger), QuvoTone::Danger);
  EXPECT_EQ(StatusPill::toneFor(false, std::nullopt), QuvoTone::Neutral);
}

}  // namespace
}  // namespace quvo::app
