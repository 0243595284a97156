/*
 * Puts a page's content in a scrolling column and runs an optional refresh when the user pulls
 * past the top. refresh() shows the spinner, spawns a task that awaits the action, and hides it
 * again whether that succeeds or fails. refreshing_ allows one run at a time, and alive_ tells the
 * task whether the page still exists.
 */
#include "app/core/ui/pages/page_body.hpp"

#include <glib.h>

#include "app/core/ui/breakpoints.hpp"
#include "app/core/ui/pages/common.hpp"

namespace quvo::app {

PageBody::PageBody(int maxWidth, Refresh onRefresh)
    : bounds_(maxWidth), onRefresh_(std::move(onRefresh)) {
  get_style_context()->add_class("quvo-page");
  set_policy(Gtk::POLICY_NEVER, onRefresh_ ? Gtk::POLICY_ALWAYS : Gtk::POLICY_AUTOMATIC);
  set_propagate_natural_width(false);
  spinner_.set_size_request(28, 28);
  spinner_.set_margin_top(8);
  // Keeps a show_all() on the page from revealing the spinner while nothing is refreshing.
  spinner_.set_no_show_all(true);
  outer_.pack_start(spinner_, Gtk::PACK_SHRINK);
  bounds_.set_halign(Gtk::ALIGN_FILL);
  bounds_.add(column_);
  outer_.pack_start(bounds_, Gtk::PACK_EXPAND_WIDGET);
  add(outer_);
  outer_.show();
  bounds_.show();
  column_.show();
  if (onRefresh_) {
    signal_edge_overshot().connect([this](Gtk::PositionType edge) {
      if (edge == Gtk::POS_TOP) {
        refresh();
      }
    });
  }
}

PageBody::~PageBody() {
  *alive_ = false;
}

void PageBody::append(Gtk::Widget &child) {
  column_.pack_start(child, Gtk::PACK_SHRINK);
  child.show();
}

void PageBody::refresh() {
  if (!onRefresh_ || refreshing_) {
    return;
  }
  refreshing_ = true;
  spinner_.show();
  spinner_.start();
  std::weak_ptr<bool> alive = alive_;
  // Everything comes in as parameters, which the coroutine keeps in its frame; captures would sit
  // in the temporary lambda and be gone after the first suspension.
  async::spawn([](PageBody *page, std::weak_ptr<bool> alive, Refresh action) -> async::Task<void> {
    try {
      co_await action();
    } catch (...) {
      g_debug("page refresh failed: %s",
              quvo::async::failureText(std::current_exception()).c_str());
      // The page shows the failure through its own state; the spinner still stops.
    }
    if (auto here = alive.lock(); here && *here) {
      page->refreshing_ = false;
      page->spinner_.stop();
      page->spinner_.hide();
    }
  }(this, alive, onRefresh_));
}

void PageBody::on_size_allocate(Gtk::Allocation &allocation) {
  const int padding = isCompact(*this) ? 16 : 32;
  // Setting the margin asks for another layout, so it is done only when the padding changes.
  if (padding != padding_) {
    padding_ = padding;
    column_.property_margin() = padding;
  }
  Gtk::ScrolledWindow::on_size_allocate(allocation);
}

}  // namespace quvo::app
