/*
 * Lays out one row and moves its status and trailing parts between the row's end and a line below
 * as the width changes. The constructor builds the fixed frame, takes a reference on the two
 * movable parts and asks for a first layout. relayout() gets the wanted arrangement from
 * ListRowLayout and has place() carry it out; the destructor gives the references back.
 */
#include "app/core/ui/pages/list_row.hpp"

#include <gdk/gdkkeysyms.h>

#include "app/core/ui/pages/common.hpp"

namespace quvo::app {

ListRow::ListRow(Parts parts) : parts_(std::move(parts)) {
  content_.get_style_context()->add_class("quvo-list-row");
  if (parts_.leading) {
    parts_.leading->set_margin_end(12);
    parts_.leading->set_valign(Gtk::ALIGN_CENTER);
    main_.pack_start(*parts_.leading, Gtk::PACK_SHRINK);
  }
  texts_.pack_start(*makeLabel(parts_.title, TextRole::TitleMedium), Gtk::PACK_SHRINK);
  // Ready-made content wins: if both are given, the subtitle text is not shown.
  if (parts_.subtitleContent) {
    texts_.pack_start(*parts_.subtitleContent, Gtk::PACK_SHRINK);
  } else if (!parts_.subtitle.empty()) {
    auto *sub = makeLabel(parts_.subtitle, TextRole::BodySmall);
    sub->get_style_context()->add_class("quvo-muted");
    texts_.pack_start(*sub, Gtk::PACK_SHRINK);
  }
  if (parts_.below) {
    parts_.below->set_margin_top(8);
    texts_.pack_start(*parts_.below, Gtk::PACK_SHRINK);
  }
  main_.pack_start(texts_, Gtk::PACK_EXPAND_WIDGET);
  inlineEnd_.set_margin_start(12);
  main_.pack_end(inlineEnd_, Gtk::PACK_SHRINK);
  content_.pack_start(main_, Gtk::PACK_SHRINK);
  content_.pack_start(folded_, Gtk::PACK_SHRINK);
  // Hold the status and trailing parts while they move between the row and the folded line.
  for (Gtk::Widget *w : {parts_.status, parts_.trailing}) {
    if (w) {
      // Removing a widget from a box drops that box's reference, and without this one a managed
      // part would be destroyed on its way to the other line.
      w->reference();
    }
  }
  if (parts_.onTap) {
    content_.get_style_context()->add_class("quvo-tappable");
    tapArea_.set_can_focus(true);
    tapArea_.add_events(Gdk::BUTTON_RELEASE_MASK | Gdk::KEY_PRESS_MASK);
    tapArea_.signal_button_release_event().connect([this](GdkEventButton *event) {
      if (event->button == 1) {
        parts_.onTap();
      }
      return true;
    });
    tapArea_.signal_key_press_event().connect([this](GdkEventKey *event) {
      if (event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_space ||
          event->keyval == GDK_KEY_KP_Enter) {
        parts_.onTap();
        return true;
      }
      // Keys other than Return, space and keypad Enter pass on, so Tab and the arrows still move
      // the focus.
      return false;
    });
    tapArea_.get_accessible()->set_role(Atk::ROLE_PUSH_BUTTON);
    tapArea_.get_accessible()->set_name(parts_.title);
  }
  // Without a visible window the event box takes input but paints no background over the row's
  // style.
  tapArea_.set_visible_window(false);
  tapArea_.add(content_);
  pack_start(tapArea_, Gtk::PACK_SHRINK);
  show_all();
  // The real width is not known yet. 1000 lies above the default breakpoint of 560, so such a row
  // starts unfolded.
  layoutFor(1000);
}

ListRow::~ListRow() {
  // The hold taken while the parts move between lines; the row's boxes then destroy them.
  for (Gtk::Widget *w : {parts_.status, parts_.trailing}) {
    if (w) {
      w->unreference();
    }
  }
}

// A missing part is skipped. A GTK widget can have only one parent, so it leaves its old box
// before entering the new one.
void ListRow::place(Gtk::Widget *widget, Gtk::Box &box, bool atEnd, int spacing) {
  if (!widget) {
    return;
  }
  if (Gtk::Container *parent = widget->get_parent()) {
    parent->remove(*widget);
  }
  if (atEnd) {
    box.pack_end(*widget, Gtk::PACK_SHRINK, static_cast<guint>(spacing));
  } else {
    box.pack_start(*widget, Gtk::PACK_SHRINK, static_cast<guint>(spacing));
  }
  widget->set_valign(Gtk::ALIGN_CENTER);
  widget->show();
}

void ListRow::relayout(int width) {
  const ListRowLayout next = ListRowLayout::at(width, parts_.breakpoint, parts_.keepTrailing,
                                               parts_.status != nullptr,
                                               parts_.trailing != nullptr);
  // Only narrow is compared, as the other inputs stay fixed for the row's life. With a breakpoint
  // of 560, going from 700 to 600 moves nothing, while 500 folds the row. laidOut_ lets the first
  // call through even if the default layout happens to match.
  if (laidOut_ && next.narrow == layout_.narrow) {
    return;
  }
  laidOut_ = true;
  layout_ = next;
  // Inline: status then trailing at the row's end. Folded: status at the start of the line,
  // trailing at its end, spread apart.
  if (next.statusInline) {
    place(parts_.status, inlineEnd_, false, 0);
  } else if (next.statusFolded) {
    place(parts_.status, folded_, false, 0);
  }
  if (next.trailingInline) {
    place(parts_.trailing, inlineEnd_, false, 0);
  } else if (next.trailingFolded) {
    place(parts_.trailing, folded_, true, 0);
  }
  // An empty box is hidden so that its margin and the spacing around it take no room.
  inlineEnd_.set_visible(next.statusInline || next.trailingInline);
  folded_.set_visible(next.hasFoldedLine);
  const Gtk::Align align = next.centred ? Gtk::ALIGN_CENTER : Gtk::ALIGN_START;
  texts_.set_valign(align);
  inlineEnd_.set_valign(align);
  if (parts_.leading) {
    parts_.leading->set_valign(align);
  }
}

}  // namespace quvo::app
