#pragma once
// `AuthenticatorView`: the "Two-step sign-in" dialog's widgets over `AuthenticatorViewModel`,
// and `authenticatorDialog`, which shows it in the window's modal layer (a click beside it does
// not close it) and answers true when two-step sign-in was changed.

#include <memory>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>

#include "app/account/authenticator_view_model.hpp"
#include "platform/async/task.hpp"
#include "platform/ui/subscription.hpp"

namespace quvo::ui {
class TextClipboard;
}

namespace quvo::app {

class AuthenticatorView : public Gtk::Box {
 public:
  AuthenticatorView(Workspace &workspace, std::function<void(bool)> close);
  ~AuthenticatorView() override;

  [[nodiscard]] AuthenticatorViewModel &model() { return *model_; }
  [[nodiscard]] Gtk::Entry &codeEntry() { return code_; }
  [[nodiscard]] Gtk::Button *primaryButton() const { return primary_; }
  void rebuild();

 private:
  std::string structureKey() const;
  void onModelChanged();

  std::unique_ptr<quvo::ui::TextClipboard> clipboard_;
  std::unique_ptr<AuthenticatorViewModel> model_;
  Gtk::Entry code_;
  Gtk::Button *primary_ = nullptr;
  std::unique_ptr<Gtk::Box> content_;
  std::string key_;
  bool writing_ = false;
  quvo::ui::Subscription subscription_;
};

// Shows the dialog and loads the account's state; true when two-step sign-in was turned off,
// or turned on and the recovery codes confirmed.
[[nodiscard]] quvo::async::Task<bool> authenticatorDialog(Gtk::Widget &place, Workspace &workspace);

}  // namespace quvo::app
