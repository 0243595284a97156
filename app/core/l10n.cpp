/*
 * Turns messages and failures into English or Arabic text. The `errorText` overloads reduce a
 * failure to plain text and hand it to `translate`, which tries the known messages before it falls
 * back to the text itself or, in Arabic, to a generic sentence. Locale names pass through
 * `canonicalLanguage` before a message set is chosen, and `format` fills the markers of a chosen
 * text. The two cached sets are the only objects kept between calls.
 */
#include "app/core/l10n.hpp"

#include <array>
#include <cctype>
#include <stdexcept>

#include "app/core/api_exception.hpp"
#include "app/core/core_messages.hpp"
#include "app/core/server_messages.hpp"

namespace quvo::app {
namespace {

// Text forms of a state error, a general exception and an unsupported-operation error; one of
// them is removed from the front of a failure's text, once.
constexpr std::array<std::string_view, 3> kFailurePrefixes{"Bad state: ", "Exception: ",
                                                           "Unsupported operation: "};

// Language codes that were replaced by newer ones.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kReplacedLanguages{{
    {"in", "id"}, {"iw", "he"}, {"ji", "yi"}, {"jw", "jv"}, {"mo", "ro"}}};

// Returns a view into the caller's text, valid only as long as that text. The first match ends the
// search, so "Exception: Bad state: x" becomes "Bad state: x".
std::string_view stripFailurePrefix(std::string_view text) {
  for (auto prefix : kFailurePrefixes) {
    if (text.starts_with(prefix)) {
      return text.substr(prefix.size());
    }
  }
  return text;
}

std::string translate(std::string_view text, bool arabic) {
  const AppLocalizations &l10n = l10nFor(arabic);
  // Matched by its beginning, so whatever follows these words in the message does not matter.
  if (text.starts_with("Rate limit exceeded")) {
    return std::string(l10n.text(msg::kTooManyTries));
  }
  if (auto known = serverError(text)) {
    return std::string(l10n.text(*known));
  }
  // Has to come after the table lookup: a known English message also lacks Arabic letters and
  // would otherwise lose its translation to the generic sentence.
  if (arabic && !hasArabicLetters(text)) {
    return std::string(l10n.text(msg::kSomethingWentWrong));
  }
  return std::string(text);
}

}  // namespace

std::string AppLocalizations::format(const Message &message,
                                     std::initializer_list<std::string_view> args) const {
  std::string_view source = text(message);
  std::string out;
  out.reserve(source.size());
  std::size_t i = 0;
  while (i < source.size()) {
    if (source[i] == '{') {
      std::size_t close = source.find('}', i + 1);
      if (close != std::string_view::npos && close > i + 1) {
        std::string_view digits = source.substr(i + 1, close - i - 1);
        // At most two digits count as a marker. For a longer or non-digit run the index below may
        // wrap, which is harmless for an unsigned type, and `numeric` being false keeps it from
        // being used.
        bool numeric = digits.size() <= 2;
        std::size_t index = 0;
        for (char c : digits) {
          numeric = numeric && std::isdigit(static_cast<unsigned char>(c));
          index = index * 10 + static_cast<std::size_t>(c - '0');
        }
        if (numeric && index < args.size()) {
          out.append(*(args.begin() + index));
          i = close + 1;
          continue;
        }
      }
    }
    // Moves on by one character only, so a brace that opened no valid marker does not hide a later
    // one: in "{ {0}" the first brace is copied and "{0}" is still filled.
    out.push_back(source[i]);
    ++i;
  }
  return out;
}

std::string AppLocalizations::askTitle(std::string_view name) const {
  return format(msg::kAskTitle, {name});
}

std::string AppLocalizations::askBodyOtherAccount(std::string_view workspace) const {
  return format(msg::kAskBodyOtherAccount, {workspace});
}

// Both sets are built by the first call, whichever language it asks for, and the language runtime
// makes that initialization safe across threads.
const AppLocalizations &l10nFor(bool arabic) {
  // Made on first use and kept for the life of the process.
  static const auto english = lookupAppLocalizations("en");
  static const auto arabicSet = lookupAppLocalizations("ar");
  return arabic ? *arabicSet : *english;
}

// Cuts at the first separator, or keeps the whole name if there is none, then lowers the case
// before the table lookup, whose keys are lower case: "IW_IL" gives "IW", "iw" and finally "he".
std::string canonicalLanguage(std::string_view locale) {
  std::size_t end = locale.find_first_of("_-.@");
  std::string language(locale.substr(0, end));
  for (char &c : language) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  for (const auto &[old, current] : kReplacedLanguages) {
    if (language == old) {
      return std::string(current);
    }
  }
  return language;
}

// Must accept the same languages as `lookupAppLocalizations`, since a caller may use it to avoid
// that function's exception.
bool isSupportedLocale(std::string_view locale) {
  std::string language = canonicalLanguage(locale);
  return language == "ar" || language == "en";
}

std::unique_ptr<AppLocalizations> lookupAppLocalizations(std::string_view locale) {
  std::string language = canonicalLanguage(locale);
  if (language == "ar") {
    return std::make_unique<AppLocalizationsAr>();
  }
  if (language == "en") {
    return std::make_unique<AppLocalizationsEn>();
  }
  throw std::invalid_argument("AppLocalizations.delegate failed to load unsupported locale \"" +
                              std::string(locale) +
                              "\". This is likely an issue with the message-generation tool "
                              "that produced the message sets.");
}

bool hasArabicLetters(std::string_view text) {
  // U+0600..U+06FF are exactly the two-byte UTF-8 sequences led by 0xD8..0xDB.
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    auto lead = static_cast<unsigned char>(text[i]);
    auto next = static_cast<unsigned char>(text[i + 1]);
    // The second test wants a UTF-8 continuation byte, so a lead byte followed by anything else
    // does not count. U+0627, for example, is 0xD8 0xA7 and passes both tests.
    if (lead >= 0xD8 && lead <= 0xDB && (next & 0xC0) == 0x80) {
      return true;
    }
  }
  return false;
}

std::string errorText(const std::exception &error, bool arabic) {
  // Checked first so that an API message is translated whole, even if it happens to begin with one
  // of the failure prefixes.
  if (const auto *api = dynamic_cast<const ApiException *>(&error)) {
    return translate(api->what(), arabic);
  }
  return translate(stripFailurePrefix(error.what()), arabic);
}

std::string errorText(const std::exception_ptr &error, bool arabic) {
  // Rethrowing a null pointer is undefined behavior, so it is answered before the `try`.
  if (!error) {
    return translate("", arabic);
  }
  try {
    std::rethrow_exception(error);
  } catch (const std::exception &e) {
    // Caught by reference, so the real type survives and the other overload can still recognize an
    // `ApiException`.
    return errorText(e, arabic);
  } catch (...) {
    return translate("", arabic);
  }
}

std::string errorText(std::string_view failureText, bool arabic) {
  return translate(stripFailurePrefix(failureText), arabic);
}

}  // namespace quvo::app
