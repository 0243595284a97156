#pragma once
// A text button naming the other language in its own script ("English" while Arabic is on,
// "العربية" while it is off); the caller switches the language when it is pressed.

#include <functional>

#include <gtkmm/button.h>

namespace quvo::app {

class LanguageButton : public Gtk::Button {
 public:
  LanguageButton(bool arabic, std::function<void()> onPressed);
};

}  // namespace quvo::app
