#pragma once
// `WorkspaceView`: the root screen once start-up has run, as widgets over
// `WorkspaceViewModel`. It rebuilds the shell (rail or bottom bar, top bar, busy bar, two-step
// banner) on every change and whenever the window's size crosses a breakpoint; the page area
// is kept while the tab and the workspace stay the same, so typed text keeps its place.
//
// It must sit inside a `ui::WindowOverlay` (dialogs and notices go there). Screens that this
// build does not have yet (sign-in, onboarding, the session screen and the Sessions, Team and
// Settings pages) show a plain "not built yet" place.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/box.h>
#include <sigc++/connection.h>

#include "app/shell/device_thumbnail_watch.hpp"
#include "app/shell/workspace_view_model.hpp"
#include "platform/ui/gtk/focus_memory.hpp"
#include "platform/ui/subscription.hpp"

namespace quvo::app {

class HomePage;
class ScreenSession;
class SessionView;

class WorkspaceView : public Gtk::Box {
 public:
  // `makeSession` makes the sessions the shell starts; the other outside operations are the
  // view's own unless `outside` gives them.
  WorkspaceView(Workspace &workspace, SessionFactory makeSession,
                WorkspaceViewModel::Outside outside = {});
  ~WorkspaceView() override;

  [[nodiscard]] WorkspaceViewModel &model() { return *model_; }
  [[nodiscard]] const ShellLayout &layout() const { return layout_; }
  // The Home page while it shows, else null.
  [[nodiscard]] HomePage *homePage() const { return home_; }
  // Rebuilds now for a given size (the window's allocation does it otherwise).
  void layoutFor(int width, int height);

 protected:
  void on_size_allocate(Gtk::Allocation &allocation) override;
  bool on_key_press_event(GdkEventKey *event) override;
  void on_hierarchy_changed(Gtk::Widget *previous) override;

 private:
  void rebuild();
  Gtk::Widget *buildPages();
  Gtk::Widget *buildRail();
  Gtk::Widget *buildBottomBar();
  Gtk::Widget *buildTopBar();
  Gtk::Widget *buildAccountButton();
  Gtk::Widget *buildBanner();
  Gtk::Widget *pageArea();
  Gtk::Widget *placeholder(const std::string &name, const char *icon);
  Gtk::Widget *buildSessionPlace();
  void showNotice(const std::string &text);
  // Keeps one picture of the device from a viewer session in the workspace's store.
  void watchDeviceThumbnail(std::string deviceId, ShellSessionPtr session);

  // Dialogs of the shell, each completing when it closes.
  quvo::async::Task<void> placeholderDialog(std::string name);
  quvo::async::Task<std::optional<std::string>> workspacesDialog();
  quvo::async::Task<std::optional<nlohmann::json>> joinDialog();
  quvo::async::Task<bool> backSheet(BackSheet sheet);

  // Makes the sessions of the shell, the Devices page and the share-request inbox.
  SessionFactory makeSession_;
  std::unique_ptr<WorkspaceViewModel> model_;
  ShellLayout layout_;
  int width_ = 0;
  int height_ = 0;
  std::unique_ptr<Gtk::Widget> content_;
  // The page area is kept while this key (tab and workspace) is unchanged.
  std::optional<std::pair<int, std::optional<std::string>>> pageKey_;
  std::unique_ptr<Gtk::Widget> page_;
  HomePage *home_ = nullptr;
  quvo::ui::Subscription modelSubscription_;
  quvo::ui::Subscription noticeSubscription_;
  sigc::connection pendingRelayout_;
  quvo::ui::FocusMemory focus_;
  // The window's close, asked about while a session is live.
  sigc::connection windowClose_;
  bool closeAgreed_ = false;
  // The session screen, kept across rebuilds while the current session stays the same.
  std::unique_ptr<ScreenSession> screenSession_;
  std::unique_ptr<SessionView> sessionView_;
  std::uint64_t sessionViewKey_ = 0;
  std::vector<std::unique_ptr<DeviceThumbnailWatch>> thumbnailWatches_;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace quvo::app
