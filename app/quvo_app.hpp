#pragma once
// `QuvoApp`: the application's root widget. It owns the one `Workspace` (or shows the one it
// is given), builds the four themes once, installs the identity confirmation, starts the
// start-up load, and shows the screen the root model chooses in the interface language,
// direction and theme. It is the window's `WindowOverlay`, so every dialog and notice of the
// screens below has a place.
//

#include <memory>
#include <string>

#include <gtkmm/box.h>

#include "app/core/ui/quvo_design.hpp"
#include "app/root_model.hpp"
#include "app/system_appearance.hpp"
#include "platform/ui/gtk/window_overlay.hpp"
#include "platform/ui/subscription.hpp"

namespace quvo::app {

class RootSnapshots;
class WorkspaceView;

class QuvoApp : public quvo::ui::WindowOverlay {
 public:
  // `workspace`: the one to show; none makes one on this desktop's services.
  explicit QuvoApp(Workspace *workspace = nullptr);
  // Disposes the workspace.
  ~QuvoApp() override;

  [[nodiscard]] RootModel &model() { return *model_; }
  [[nodiscard]] Workspace &workspace() { return *workspace_; }
  [[nodiscard]] const QuvoTheme &themeFor(ThemeChoice choice) const;

 private:
  struct DesktopServices;

  void rebuild();
  void applyTheme();
  std::unique_ptr<Gtk::Widget> buildLoading();

  std::unique_ptr<DesktopServices> services_;
  std::unique_ptr<Workspace> ownWorkspace_;
  Workspace *workspace_;
  std::unique_ptr<RootModel> model_;
  // Built once; every rebuild picks one of them.
  const QuvoTheme light_;
  const QuvoTheme dark_;
  const QuvoTheme highContrastLight_;
  const QuvoTheme highContrastDark_;
  SystemAppearance appearance_;
  std::optional<ThemeChoice> shownTheme_;
  Gtk::Box frame_{Gtk::ORIENTATION_VERTICAL};
  // The loading screen while it shows; the page shell, once made, lives as long as the root.
  std::unique_ptr<Gtk::Widget> screen_;
  std::unique_ptr<WorkspaceView> shell_;
  Gtk::Widget *shown_ = nullptr;
  std::string shownKey_;
  quvo::ui::Subscription workspaceChanges_;
  quvo::ui::Subscription appearanceChanges_;
  std::unique_ptr<RootSnapshots> snapshots_;
};

}  // namespace quvo::app
