#pragma once
// The Devices page as widgets over `DevicesPageModel`: the heading with Refresh, the search
// field and filter chips, the page's error notice, the device rows with their actions and the
// live preview panel, the access error tile or the no-grants line, and this computer's wake
// switches. The search field and chips are built once and keep their state; everything else
// is rebuilt on the idle turn after the model changes, so a button is never destroyed inside
// its own click.

#include <memory>

#include <gtkmm/box.h>
#include <gtkmm/entry.h>
#include <gtkmm/togglebutton.h>
#include <sigc++/connection.h>

#include "app/core/ui/pages/width_adaptive.hpp"
#include "app/shell/pages/devices_page_model.hpp"
#include "platform/ui/subscription.hpp"

namespace quvo::app {

class PageBody;

class DevicesPage : public WidthAdaptive {
 public:
  // Builds the page's model over the workspace. `outside.authDialog` opens the sign-in dialog;
  // the restart confirmation and the notices are the page's own unless given.
  DevicesPage(Workspace &workspace, DevicesPageModel::Outside outside);
  ~DevicesPage() override;

  [[nodiscard]] DevicesPageModel &model() { return *model_; }
  // Re-reads the model now (tests; the page otherwise follows it by itself).
  void update();

 protected:
  void relayout(int width) override;
  void on_realize() override;

 private:
  void scheduleUpdate();
  void buildSearch();
  void fillError();
  void fillList();
  void fillFooter();
  void fillWake();
  Gtk::Widget *buildRow(const DeviceRow &row);
  Gtk::Widget *buildPreviewPanel();
  [[nodiscard]] std::optional<nlohmann::json> entry(const std::string &id) const;
  quvo::async::Task<void> renameDialog(nlohmann::json device);
  bool onWindowState(GdkEventWindowState *event);

  Workspace &workspace_;
  std::function<quvo::async::Task<void>()> authDialog_;
  std::unique_ptr<DevicesPageModel> model_;
  PageBody *body_ = nullptr;
  Gtk::Box signedOut_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Box signedIn_{Gtk::ORIENTATION_VERTICAL, 20};
  Gtk::Box search_{Gtk::ORIENTATION_VERTICAL, 12};
  Gtk::Entry query_;
  Gtk::Box chips_{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::ToggleButton chipAll_, chipOnline_, chipFavorites_;
  Gtk::Button *refresh_ = nullptr;
  Gtk::Box error_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Box list_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Box footer_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Box wake_{Gtk::ORIENTATION_VERTICAL};
  bool writing_ = false;
  quvo::ui::Subscription modelSubscription_;
  sigc::connection pendingUpdate_;
  sigc::connection windowState_;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace quvo::app
