#pragma once
// `OnboardingView`: the first-run form's screen over `OnboardingViewModel`: a centred column
// with the product mark and language button, and a card with the fields, Start and Sign out.

#include <memory>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>

#include "app/account/onboarding_view_model.hpp"
#include "platform/ui/subscription.hpp"

namespace quvo::app {

class OnboardingView : public Gtk::Box {
 public:
  explicit OnboardingView(Workspace &workspace);
  ~OnboardingView() override;

  [[nodiscard]] OnboardingViewModel &model() { return *model_; }
  [[nodiscard]] Gtk::Entry &nameEntry() { return name_; }
  [[nodiscard]] Gtk::Entry &teamEntry() { return team_; }
  [[nodiscard]] Gtk::Entry &deviceEntry() { return device_; }
  [[nodiscard]] Gtk::Button *startButton() const { return start_; }
  void rebuild();

 private:
  void detachFields();

  std::unique_ptr<OnboardingViewModel> model_;
  Gtk::Entry name_, team_, device_;
  Gtk::Button *start_ = nullptr;
  std::unique_ptr<Gtk::Widget> content_;
  bool writing_ = false;
  quvo::ui::Subscription subscription_;
};

}  // namespace quvo::app
