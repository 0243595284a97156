#pragma once
// `HostPermissionsPane`: the host permissions card as widgets over `HostPermissionsModel`.
// In card form (the Settings page) a section heading stands over an error box and the two
// rows in a card; otherwise only the error box and the rows. It follows its window: coming
// back from minimised or hidden re-checks at once.

#include <memory>

#include <gtkmm/box.h>
#include <sigc++/connection.h>

#include "app/core/ui/pages/idle_update.hpp"
#include "app/sharing/host_permissions_model.hpp"
#include "platform/ui/app_lifecycle.hpp"
#include "platform/ui/subscription.hpp"

namespace quvo::ui {
class WindowLifecycle;
}

namespace quvo::app {

class HostPermissionsPane : public Gtk::Box {
 public:
  // The host calls are `NativeHost`'s unless `outside` brings its own.
  HostPermissionsPane(bool arabic, bool card, HostPermissionsModel::Outside outside = {});
  ~HostPermissionsPane() override;

  [[nodiscard]] HostPermissionsModel &model() { return *model_; }
  void update();

 protected:
  void on_realize() override;

 private:
  std::unique_ptr<HostPermissionsModel> model_;
  Gtk::Box errorBox_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Box rows_{Gtk::ORIENTATION_VERTICAL};
  std::string shownKey_;
  quvo::ui::AppLifecycle lifecycle_;
  std::unique_ptr<quvo::ui::WindowLifecycle> windowLifecycle_;
  quvo::ui::Subscription resumedSubscription_;
  quvo::ui::Subscription modelSubscription_;
  IdleUpdate pendingUpdate_{[this] { update(); }};
};

}  // namespace quvo::app
