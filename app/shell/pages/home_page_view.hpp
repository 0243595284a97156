#pragma once
// The Home page as widgets over `HomePageModel`. The typed fields are built once and keep
// their cursor; everything else follows the model on each notification.

#include <functional>
#include <memory>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/expander.h>
#include <gtkmm/label.h>

#include "app/core/ui/pages/width_adaptive.hpp"
#include "app/shell/pages/home_page_model.hpp"
#include "platform/ui/subscription.hpp"

namespace quvo::app {

class PageBody;
struct Message;
enum class TextRole;

class HomePage : public WidthAdaptive {
 public:
  // The model is shared with nobody: the page owns it.
  explicit HomePage(std::unique_ptr<HomePageModel> model);
  ~HomePage() override;

  [[nodiscard]] HomePageModel &model() { return *model_; }
  // Re-reads the model (the shell calls it on each change of the workspace).
  void update();

 protected:
  void relayout(int width) override;
  void on_map() override;

 private:
  Gtk::Widget &buildHelpCard();
  Gtk::Widget &buildGiveCard();
  Gtk::Widget &buildOtherWays();
  void rebuildLists();
  void bindFilter(Gtk::Entry &entry, std::string HomeForms::*field,
                  std::string (*filter)(std::string_view));
  void showErrors();
  // A label whose text follows the chosen language.
  Gtk::Label *localLabel(const Message &message, TextRole role);

  std::unique_ptr<HomePageModel> model_;
  PageBody *body_ = nullptr;
  Gtk::Box cards_{Gtk::ORIENTATION_HORIZONTAL, 20};
  Gtk::Box lists_{Gtk::ORIENTATION_VERTICAL, 24};
  Gtk::Entry helpCode_, helpName_, code_, passcode_, guest_;
  Gtk::Label helpCodeError_, codeError_, passcodeError_, guestError_, guestHelper_;
  Gtk::Button continue_, giveHelp_, request_, invite_, showPasscode_;
  Gtk::Expander otherWays_;
  bool writing_ = false;
  // Sets every fixed text of the page again; run when the language changes.
  std::vector<std::function<void()>> relabel_;
  bool arabic_ = false;
  bool focusedOnce_ = false;
  quvo::ui::Subscription modelSubscription_, formsSubscription_, scrollSubscription_;
};

}  // namespace quvo::app
