#include "app/core/ui/pages/language_button.hpp"

#include "app/core/l10n.hpp"
#include "app/core/ui/part_messages.hpp"

namespace quvo::app {

LanguageButton::LanguageButton(bool arabic, std::function<void()> onPressed)
    : Gtk::Button(std::string(l10nFor(arabic).text(msg::kOtherLanguage))) {
  get_style_context()->add_class("quvo-language");
  // Named, so the focus finds it again when a rebuild puts the other language's label on it.
  set_name("quvo-language");
  set_size_request(44, 44);
  if (onPressed) {
    signal_clicked().connect(std::move(onPressed));
  }
}

}  // namespace quvo::app
