/*
 * The pane draws the model's state: a change in the model schedules update, which rebuilds the
 * error box on each run but the rows only when their texts differ. The constructor fills in
 * missing host calls, builds the model, subscribes, draws once and then starts checking. The
 * window is attached in on_realize, because the pane may have no window around it while it is
 * being constructed.
 */
#include "app/sharing/host_permissions_pane.hpp"

#include <glibmm/main.h>
#include <gtkmm/window.h>

#include "app/core/native_host.hpp"
#include "app/core/ui/pages/inline_notice.hpp"
#include "app/core/ui/pages/list_row.hpp"
#include "app/core/ui/pages/row_group.hpp"
#include "app/core/ui/pages/section_heading.hpp"
#include "app/core/ui/pages/status_pill.hpp"
#include "platform/ui/gtk/window_lifecycle.hpp"
#include "platform/ui/gtk/destroy_children.hpp"

namespace quvo::app {
namespace {

}  // namespace

HostPermissionsPane::HostPermissionsPane(bool arabic, bool card, HostPermissionsModel::Outside outside)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12) {
  if (!outside.permissions) {
    outside.permissions = [] { return NativeHost::permissions(); };
  }
  if (!outside.sessionType) {
    outside.sessionType = [] { return NativeHost::linuxSessionType(); };
  }
  model_ = std::make_unique<HostPermissionsModel>(arabic, std::move(outside));
  if (card) {
    pack_start(*Gtk::manage(new SectionHeading(model_->title(), model_->subtitle())), false, false);
  }
  pack_start(errorBox_, false, false);
  pack_start(rows_, false, false);
  // Subscribed before start, so the first check's notices are heard.
  modelSubscription_ = model_->addListener([this] { pendingUpdate_.schedule(); });
  // This comes before update, which hides an empty error box; the other order would show it again.
  show_all();
  update();
  model_->start();
}

HostPermissionsPane::~HostPermissionsPane() {
  // The pending update and the subscriptions call back into this pane, so they end before its
  // model and boxes are destroyed.
  pendingUpdate_.cancel();
  resumedSubscription_.reset();
  modelSubscription_.reset();
  windowLifecycle_.reset();
}

void HostPermissionsPane::on_realize() {
  Gtk::Box::on_realize();
  // A widget can be realized more than once; an existing windowLifecycle_ is kept, so the return
  // to the foreground is not subscribed twice.
  if (auto *window = dynamic_cast<Gtk::Window *>(get_toplevel()); window && !windowLifecycle_) {
    windowLifecycle_ = std::make_unique<quvo::ui::WindowLifecycle>(*window, lifecycle_);
    // Subscribed after the window's present state was read, so only a real return counts.
    resumedSubscription_ = lifecycle_.resumed().addListener([this] { model_->resumed(); });
  }
}

void HostPermissionsPane::update() {
  // This run already shows the current state, so a scheduled one is dropped.
  pendingUpdate_.cancel();
  HostPermissionsModel &m = *model_;
  quvo::ui::destroyChildren(errorBox_);
  if (m.error()) {
    errorBox_.pack_start(*Gtk::manage(new InlineNotice(*m.error(), true)), false, false);
    errorBox_.show_all();
  }
  errorBox_.set_visible(m.error().has_value());

  const std::vector<PermissionRow> rows = m.rows();
  // Equal keys mean equal rows, so a repeated quiet check leaves the widgets in place. An unknown
  // status adds an empty line, so the first answer, which turns it into "Ready" for example,
  // changes the key and rebuilds the rows.
  std::string key;
  for (const PermissionRow &row : rows) {
    key += row.label + "\n" + row.reason + "\n" + row.status() + "\n";
  }
  if (key == shownKey_) {
    return;
  }
  shownKey_ = key;
  quvo::ui::destroyChildren(rows_);
  auto *group = Gtk::manage(new RowGroup());
  for (const PermissionRow &row : rows) {
    ListRow::Parts parts;
    parts.title = row.label;
    parts.subtitle = row.reason;
    if (row.ok) {
      parts.status = Gtk::manage(new StatusPill(row.status(), false, row.tone()));
    }
    parts.breakpoint = HostPermissionsModel::kStatusBesideWidth;
    group->append(*Gtk::manage(new ListRow(std::move(parts))));
  }
  rows_.pack_start(*group, false, false);
  rows_.show_all();
}

}  // namespace quvo::app
