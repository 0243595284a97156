#pragma once
// `HomeForms`: what the user typed on the Home page, owned by the shell so that codes and
// names survive a change of page. The two forms ("Other ways to connect" and the get-help
// card) check their fields only when the shell validates them; each failing field then
// carries its message until the next check.

#include <optional>
#include <string>
#include <string_view>

#include "platform/ui/change_notifier.hpp"

namespace quvo::app {

struct Message;

class HomeForms : public quvo::ui::ChangeNotifier {
 public:
  static constexpr std::size_t kCodeMaxLength = 11;
  static constexpr std::size_t kPasscodeMaxLength = 6;
  static constexpr std::size_t kNameMaxLength = 100;

  // The five texts, as the fields hold them.
  std::string code;
  std::string passcode;
  std::string guest;
  std::string helpCode;
  std::string helpName;
  bool showPasscode = false;

  // Whether each form is on screen (the view sets these while the form is shown); a form
  // that is not on screen cannot be validated.
  bool connectFormShown = false;
  bool helpFormShown = false;

  // The field messages of the last check, in the chosen language; none while a field passed.
  std::optional<std::string> codeError;
  std::optional<std::string> passcodeError;
  std::optional<std::string> guestError;
  std::optional<std::string> helpCodeError;

  // Checks "Other ways to connect": the session code, the passcode and the name (which may
  // stay empty when the account has a name). False when the form is not on screen.
  [[nodiscard]] bool validateConnect(std::string_view accountName, bool arabic);
  // Checks the get-help card's support code. False when the form is not on screen.
  [[nodiscard]] bool validateHelp(bool arabic);

  // Empties the five texts and hides the passcode again (after a switch of workspace).
  void clear();

  // Puts the messages of the last check into the language now chosen (the page shows them
  // again after a switch of language, without a new check).
  void useLanguage(bool arabic);

 private:
  const Message *codeMessage_ = nullptr;
  const Message *passcodeMessage_ = nullptr;
  const Message *guestMessage_ = nullptr;
  const Message *helpCodeMessage_ = nullptr;
};

// Every Arabic-Indic and Extended Arabic-Indic digit made ASCII.
[[nodiscard]] std::string asciiDigits(std::string_view text);
// The code fields' filter: ASCII digits, then only 0-9 and spaces kept, at most `maxLength`
// characters.
[[nodiscard]] std::string filterCode(std::string_view text,
                                     std::size_t maxLength = HomeForms::kCodeMaxLength);
// The passcode field's filter: ASCII digits, then digits only, at most six.
[[nodiscard]] std::string filterPasscode(std::string_view text);
// The text with every space removed.
[[nodiscard]] std::string withoutSpaces(std::string_view text);
// `count` ASCII digits and nothing else.
[[nodiscard]] bool allDigits(std::string_view text, std::size_t count);

}  // namespace quvo::app
