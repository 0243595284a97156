/*
 * Builds its links and texts from the arguments alone, keeping no state between calls. Both links
 * go through one builder, which parses the server address and assembles a new URI from parts of
 * it, so the two differ only in the parameter name. Both time texts divide milliseconds into
 * minutes and padded seconds, but the expiry label rounds down while the countdown rounds up.
 */
#include "app/session_screen/qr_connect_model.hpp"

#include <cstdio>
#include <string>

#include <glib.h>

#include "app/core/l10n.hpp"
#include "app/session_screen/screen_messages.hpp"
#include "platform/async/gerror_ptr.hpp"

namespace quvo::app {
namespace {

// The address rebuilt with the path "/" and a query of one parameter. The code is escaped, so
// whatever the service gave cannot add parameters or change the address.
std::string linkWith(std::string_view serverAddress, const char *parameter, std::string_view code) {
  quvo::GErrorPtr error;
  const std::string address(serverAddress);
  GUri *uri = g_uri_parse(address.c_str(), G_URI_FLAGS_NONE, quvo::out(error));
  if (uri == nullptr) {
    g_debug("connect link not made: %s", error ? error->message : "");
    return {};
  }
  const std::string value(code);
  gchar *escaped = g_uri_escape_string(value.c_str(), nullptr, FALSE);
  const std::string query = std::string(parameter) + "=" + escaped;
  g_free(escaped);
  // The query is already escaped, and the encoded-query flag keeps its percent signs from being
  // escaped a second time. The null arguments drop any user info and fragment the address had.
  GUri *link = g_uri_build(G_URI_FLAGS_ENCODED_QUERY, g_uri_get_scheme(uri), nullptr,
                           g_uri_get_host(uri), g_uri_get_port(uri), "/", query.c_str(),
                           nullptr);
  gchar *text = g_uri_to_string(link);
  std::string result = text;
  g_free(text);
  g_uri_unref(link);
  g_uri_unref(uri);
  return result;
}

// Pads to at least two digits, so 5 gives "05"; the buffer has room for the longest long long with
// its sign.
std::string twoDigits(long long value) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "%02lld", value);
  return buffer;
}

}  // namespace

std::string supportLink(std::string_view serverAddress, std::string_view code) {
  return linkWith(serverAddress, "help", code);
}

std::string joinLink(std::string_view serverAddress, std::string_view code) {
  return linkWith(serverAddress, "join", code);
}

std::string invitationText(std::string_view code, std::string_view passcode,
                           std::string_view serverAddress) {
  std::string text = "Quvo session: ";
  text.append(code).append("\nPasscode: ").append(passcode).append("\nServer: ");
  text.append(serverAddress);
  return text;
}

std::string expiryLabel(std::optional<std::int64_t> expiresMs, std::int64_t nowMs,
                        const AppLocalizations &l10n) {
  if (!expiresMs) {
    return {};
  }
  const std::int64_t left = *expiresMs - nowMs;
  if (left < 0) {
    return std::string(l10n(msg::kExpired));
  }
  // Whole seconds rounded down: 64200 ms left gives 64, shown as minutes 1 and seconds 04. A
  // remainder of exactly 0 is not yet expired.
  const long long seconds = left / 1000;
  const std::string minutes = std::to_string(seconds / 60);
  const std::string rest = twoDigits(seconds % 60);
  return l10n.format(msg::kExpiresIn, {minutes, rest});
}

std::string countdownText(std::int64_t leftMs) {
  // Adding 999 before dividing means 1 ms still shows 0:01, and 0:00 appears only when nothing is
  // left. Minutes are not folded into hours, so 3600000 gives 60:00.
  const long long seconds = leftMs <= 0 ? 0 : (leftMs + 999) / 1000;
  return std::to_string(seconds / 60) + ":" + twoDigits(seconds % 60);
}

}  // namespace quvo::app
