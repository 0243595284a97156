#pragma once
// The links and texts given to the other person: the support link (shown as a QR code on a
// technician's waiting view), the join link and the invitation of a hosted session, and the
// support code's expiry label.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quvo::app {

class AppLocalizations;

// The server address with its path replaced by "/" and its query by the one parameter
// "help" set to the code; scheme, host and port kept. Empty when the address does not parse.
[[nodiscard]] std::string supportLink(std::string_view serverAddress, std::string_view code);
// The same with the parameter "join".
[[nodiscard]] std::string joinLink(std::string_view serverAddress, std::string_view code);
// "Quvo session: <code>", "Passcode: <passcode>", "Server: <address>", joined by line feeds.
[[nodiscard]] std::string invitationText(std::string_view code, std::string_view passcode,
                                         std::string_view serverAddress);
// Empty without an expiry; "Expired" once past; else "Expires in m:ss".
[[nodiscard]] std::string expiryLabel(std::optional<std::int64_t> expiresMs, std::int64_t nowMs,
                                      const AppLocalizations &l10n);
// "m:ss" of a time left, in whole seconds rounded up ("1:05" for 64.2 s).
[[nodiscard]] std::string countdownText(std::int64_t leftMs);

}  // namespace quvo::app
