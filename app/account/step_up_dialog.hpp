#pragma once
// `StepUpDialog`: the "Confirm it is you" dialog's widgets over `StepUpDialogModel`, and
// `confirmItIsYou`, the server client's step-up handler: it shows the dialog over the window
// around `place` (a click beside it does not close it) and answers true only when a code was
// accepted.

#include <memory>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>

#include "app/account/step_up_dialog_model.hpp"
#include "platform/async/task.hpp"
#include "platform/ui/subscription.hpp"

namespace quvo::app {

class StepUpDialog : public Gtk::Box {
 public:
  StepUpDialog(Workspace &workspace, std::function<void(bool)> close);
  ~StepUpDialog() override;

  [[nodiscard]] StepUpDialogModel &model() { return *model_; }
  [[nodiscard]] Gtk::Entry &codeEntry() { return code_; }
  [[nodiscard]] Gtk::Button *confirmButton() const { return confirm_; }
  void rebuild();

 private:
  std::string structureKey() const;

  std::unique_ptr<StepUpDialogModel> model_;
  Gtk::Entry code_;
  Gtk::Button *confirm_ = nullptr;
  std::unique_ptr<Gtk::Box> content_;
  std::string key_;
  bool writing_ = false;
  quvo::ui::Subscription subscription_;
};

[[nodiscard]] quvo::async::Task<bool> confirmItIsYou(Gtk::Widget &place, Workspace &workspace);

}  // namespace quvo::app
