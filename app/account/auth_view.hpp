#pragma once
// `AuthView`: the sign-in dialog's widgets over `AuthViewModel`, and `AuthDialog`, which shows
// it in the window's modal layer until the user signs in or cancels. The fields are kept for
// the dialog's life; the layout is rebuilt when the step or what it shows changes, and the
// resend countdown only relabels its button.

#include <memory>
#include <optional>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>

#include "app/account/auth_view_model.hpp"
#include "platform/async/task.hpp"
#include "platform/ui/gtk/focus_memory.hpp"
#include "platform/ui/subscription.hpp"

namespace quvo::ui {
class UrlLauncher;
}

namespace quvo::app {

class Workspace;

class AuthView : public Gtk::Box {
 public:
  // `outside.close` and `outside.showAuthenticator` are the host's; the browser is the
  // desktop's unless `outside.launchUrl` is given.
  AuthView(Workspace &workspace, bool registering, AuthViewModel::Outside outside,
           quvo::async::Timers &timers = quvo::async::systemTimers());
  ~AuthView() override;

  [[nodiscard]] AuthViewModel &model() { return *model_; }
  // The fields, for tests that type into them.
  [[nodiscard]] Gtk::Entry &emailEntry() { return email_; }
  [[nodiscard]] Gtk::Entry &passwordEntry() { return password_; }
  [[nodiscard]] Gtk::Entry &nameEntry() { return name_; }
  [[nodiscard]] Gtk::Entry &codeEntry() { return code_; }
  [[nodiscard]] Gtk::Button *submitButton() const { return submit_; }
  // The field that takes the focus when a step opens (none on the browser step).
  [[nodiscard]] Gtk::Widget *firstField();
  // Rebuilds now, whatever changed.
  void rebuild();

 protected:
  bool on_key_press_event(GdkEventKey *event) override;

 private:
  std::string structureKey() const;
  void onModelChanged();
  void detachFields();
  Gtk::Widget *buildHeader();
  Gtk::Widget *buildFields();
  Gtk::Widget *buildActions();
  void onSubmit();
  void run(quvo::async::Task<void> task);

  std::unique_ptr<quvo::ui::UrlLauncher> launcher_;
  std::unique_ptr<AuthViewModel> model_;
  Gtk::Entry email_, password_, name_, invitation_, code_;
  Gtk::Button *submit_ = nullptr;
  Gtk::Button *resend_ = nullptr;
  std::unique_ptr<Gtk::Box> content_;
  std::string key_;
  // The step the layout was last built for: a new step puts the focus on its first field.
  std::optional<AuthStep> builtStep_;
  quvo::ui::FocusMemory focus_;
  bool writing_ = false;
  quvo::ui::Subscription subscription_;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

// Shows the sign-in dialog over the window around `place` and completes once it has closed.
// The dialog cannot be dismissed by a click beside it.
[[nodiscard]] quvo::async::Task<void> authDialog(Gtk::Widget &place, Workspace &workspace, bool registering);

}  // namespace quvo::app
