#pragma once
// The Settings page as widgets over `SettingsPageModel`: the heading, the account group, the
// appearance and language card, the place of the host permissions card, the server row with
// its dialog, and the about card with "Privacy", "Terms of use" and "About and licenses".
// The page is rebuilt on the idle turn after the workspace changes; the appearance and
// language choices keep their widgets, so the keyboard stays on them.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gtkmm/aboutdialog.h>
#include <gtkmm/box.h>
#include <gtkmm/radiobutton.h>
#include <sigc++/connection.h>

#include "app/core/ui/pages/focus_keeper.hpp"
#include "app/core/ui/pages/idle_update.hpp"
#include "app/core/ui/pages/width_adaptive.hpp"
#include "app/shell/pages/settings_page_model.hpp"
#include "platform/ui/subscription.hpp"

namespace quvo::ui {
class UrlLauncher;
}

namespace quvo::app {

class PageBody;

class SettingsPage : public WidthAdaptive {
 public:
  // `permissionsCard` makes the host permissions card the page shows (none: no card). The
  // dialogs left empty in `outside` are the page's own where it has one.
  SettingsPage(Workspace &workspace, SettingsPageModel::Outside outside,
               std::function<Gtk::Widget *()> permissionsCard = {});
  ~SettingsPage() override;

  [[nodiscard]] SettingsPageModel &model() { return *model_; }
  void update();
  // The server dialog; completes when it has closed.
  [[nodiscard]] quvo::async::Task<void> serverDialog();
  // The toolkit's about dialog with the licences of what the program bundles.
  void showAbout();

 protected:
  void relayout(int width) override;

 private:
  void scheduleUpdate();
  // Builds the page's widgets in the language of the moment (again when it changes).
  void build();
  void fillAccount();
  Gtk::Widget *buildChoices();
  Gtk::Widget *buildServer();
  Gtk::Widget *buildAbout();

  std::unique_ptr<quvo::ui::UrlLauncher> launcher_;
  std::unique_ptr<SettingsPageModel> model_;
  std::unique_ptr<FocusMemory> focusMemory_;
  std::function<Gtk::Widget *()> permissionsCard_;
  PageBody *body_ = nullptr;
  std::optional<bool> builtArabic_;
  Gtk::Box *account_ = nullptr;
  Gtk::Box *choiceAppearance_ = nullptr;
  Gtk::Box *choiceLanguage_ = nullptr;
  Gtk::RadioButton *system_ = nullptr;
  Gtk::RadioButton *light_ = nullptr;
  Gtk::RadioButton *dark_ = nullptr;
  Gtk::RadioButton *arabic_ = nullptr;
  Gtk::RadioButton *english_ = nullptr;
  Gtk::Label *serverAddress_ = nullptr;
  std::string accountKey_;
  std::unique_ptr<Gtk::AboutDialog> about_;
  bool writing_ = false;
  quvo::ui::Subscription modelSubscription_;
  IdleUpdate pendingUpdate_{[this] { update(); }};
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace quvo::app
