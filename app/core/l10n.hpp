#pragma once
// The two message sets (English and Arabic), the choice between them, and `errorText`,
// which turns any failure into the sentence shown to the user.
//
// A message set hands out the text of a `Message` in its language. The two sets are created
// once, on first use, and live for the whole process, so `l10nFor(true)` always returns the
// same object. `lookupAppLocalizations` makes fresh sets for a locale name.

#include <exception>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "app/core/message.hpp"

namespace quvo::app {

class AppLocalizations {
 public:
  AppLocalizations() = default;
  AppLocalizations(const AppLocalizations &) = delete;
  AppLocalizations &operator=(const AppLocalizations &) = delete;
  virtual ~AppLocalizations() = default;

  // "en" or "ar".
  [[nodiscard]] virtual std::string_view localeName() const = 0;
  // The message's text in this set's language.
  [[nodiscard]] virtual std::string_view text(const Message &message) const = 0;

  [[nodiscard]] std::string_view operator()(const Message &message) const { return text(message); }
  [[nodiscard]] bool arabic() const { return localeName() == "ar"; }

  // The message's text with "{0}", "{1}", ... replaced by the arguments in one pass: an
  // argument that itself holds "{1}" is not filled in again. A marker without an argument
  // stays as it is.
  [[nodiscard]] std::string format(const Message &message,
                                   std::initializer_list<std::string_view> args) const;

  // "<name> asks to see your screen".
  [[nodiscard]] std::string askTitle(std::string_view name) const;
  // "<workspace>. Choose what to share, then compare the security code ...".
  [[nodiscard]] std::string askBodyOtherAccount(std::string_view workspace) const;
};

class AppLocalizationsEn final : public AppLocalizations {
 public:
  [[nodiscard]] std::string_view localeName() const override { return "en"; }
  [[nodiscard]] std::string_view text(const Message &message) const override { return message.en; }
};

class AppLocalizationsAr final : public AppLocalizations {
 public:
  [[nodiscard]] std::string_view localeName() const override { return "ar"; }
  [[nodiscard]] std::string_view text(const Message &message) const override { return message.ar; }
};

// The cached set for the user's language: Arabic when the flag is set, else English.
[[nodiscard]] const AppLocalizations &l10nFor(bool arabic);

// The language code of a locale name ("ar_EG.UTF-8", "en-GB", "iw"), lower case, with a
// deprecated code replaced by its current one.
[[nodiscard]] std::string canonicalLanguage(std::string_view locale);
// Whether the locale's language has a message set ("ar" or "en").
[[nodiscard]] bool isSupportedLocale(std::string_view locale);
// A new message set for the locale; std::invalid_argument for any language but "ar" or "en".
[[nodiscard]] std::unique_ptr<AppLocalizations> lookupAppLocalizations(std::string_view locale);

// The sentence to show for a failure, in the chosen language. An `ApiException` gives its
// message; any other failure its text form less one leading "Bad state: ", "Exception: " or
// "Unsupported operation: ". Known messages are translated through the server-message table;
// in Arabic a text without Arabic letters becomes the generic failure text. Never fails.
[[nodiscard]] std::string errorText(const std::exception &error, bool arabic);
[[nodiscard]] std::string errorText(const std::exception_ptr &error, bool arabic);
// For a failure already kept as text (its text form).
[[nodiscard]] std::string errorText(std::string_view failureText, bool arabic);

// Whether the text holds a character from U+0600 to U+06FF.
[[nodiscard]] bool hasArabicLetters(std::string_view text);

}  // namespace quvo::app
