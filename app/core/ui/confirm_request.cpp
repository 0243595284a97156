/*
 * Fills in a confirmation dialog's contents from the caller's texts and a localized Cancel button.
 */
#include "app/core/ui/confirm_request.hpp"

#include "app/core/l10n.hpp"
#include "app/core/ui/part_messages.hpp"

namespace quvo::app {

// `arabic` affects only the Cancel label; the title, body and confirm label must arrive already
// translated.
ConfirmRequest ConfirmRequest::make(std::string body, std::string confirmLabel,
                                    std::string title, bool destructive, bool arabic) {
  ConfirmRequest request{
      std::move(title),
      std::move(body),
      {{{Role::Cancel, std::string(l10nFor(arabic).text(msg::kCancel)), Style::Text, true},
        {Role::Confirm, std::move(confirmLabel),
         destructive ? Style::FilledDestructive : Style::Filled, false}}},
      true};
  return request;
}

}  // namespace quvo::app
