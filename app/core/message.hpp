#pragma once
// One user-visible text in both languages of the application.
//
// Texts are declared where their screen area keeps them (`core_messages.hpp`,
// `label_messages.hpp`, and one such header per later area), each as an English and Arabic
// pair side by side, so a reviewer reads both at once and a missing translation shows as an
// empty field. Screens never pick a field themselves: they ask the message set that
// `l10nFor` gives for the user's language (`l10n.text(msg::kAppTitle)`).
//
// A text that takes parameters marks them "{0}", "{1}", ... and is filled in with
// `AppLocalizations::format`.

#include <string_view>

namespace quvo::app {

struct Message {
  std::string_view en;
  std::string_view ar;
};

}  // namespace quvo::app
