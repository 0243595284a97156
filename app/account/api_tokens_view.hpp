#pragma once
// The access tokens panel and its creation dialog as widgets over `ApiTokensModel` and
// `NewTokenModel`. The panel is a tool panel with "Create a token"; the dialog asks for a
// name, what the token may read and how long it works, then shows the new token once with
// "Copy key" and "Done", the only way out of that form.

#include <memory>
#include <string>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <sigc++/connection.h>

#include "app/account/api_tokens_model.hpp"
#include "app/core/ui/pages/dialog_body.hpp"
#include "app/core/ui/pages/idle_update.hpp"
#include "platform/ui/subscription.hpp"

namespace quvo::app {

class ApiTokensDialog : public DialogBody {
 public:
  // The confirmation and the creation dialog are the panel's own unless `outside` brings them.
  ApiTokensDialog(Workspace &workspace, ApiTokensModel::Outside outside = {});
  ~ApiTokensDialog() override;

  // Opens the panel over the window that holds `place` and loads the tokens; null when the
  // place sits in no window.
  static ApiTokensDialog *open(Gtk::Widget &place, Workspace &workspace);

  [[nodiscard]] ApiTokensModel &model() { return *model_; }
  [[nodiscard]] Gtk::Button &createButton() { return *create_; }
  void update();

 private:
  void schedule();

  Workspace &workspace_;
  std::unique_ptr<ApiTokensModel> model_;
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 16};
  Gtk::Box errorBox_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Box list_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Button *create_;
  std::string listKey_;
  quvo::ui::Subscription subscription_;
  IdleUpdate pending_{[this] { update(); }};
};

// Shows the creation dialog over the window that holds `place`; true when a token was made
// (the dialog was closed with "Done").
[[nodiscard]] quvo::async::Task<bool> newTokenDialog(Gtk::Widget &place, Workspace &workspace,
                                                     std::vector<std::string> scopes);

}  // namespace quvo::app
