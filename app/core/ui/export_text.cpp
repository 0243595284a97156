/*
 * Awaits the save and turns each outcome into an optional notice, so a failure reaches the caller
 * as text and not as an exception.
 */
#include "app/core/ui/export_text.hpp"

#include <exception>

#include "app/core/l10n.hpp"
#include "app/core/ui/part_messages.hpp"

namespace quvo::app {

async::Task<std::optional<std::string>> exportTextNotice(SaveLocalFile save, bool arabic,
                                                         std::string fileName, std::string text) {
  // The bytes are copied unchanged, so the text must already be UTF-8.
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  std::optional<std::string> notice;
  try {
    const bool saved = co_await save(std::move(fileName), std::move(bytes));
    if (saved) {
      notice = std::string(l10nFor(arabic).text(msg::kExportSaved));
    }
  } catch (const std::exception &error) {
    // The exception's own text is shown untranslated, whatever the language.
    notice = std::string(error.what());
  } catch (...) {
    notice = std::string(l10nFor(arabic).text(msg::kSomethingWentWrong));
  }
  co_return notice;
}

}  // namespace quvo::app
