#pragma once
// The server-message table: the English messages that the server returns as its "error" text
// and the application's own English failure texts, each with the text shown for it in both
// languages. `errorText` is its one reader.

#include <optional>
#include <span>
#include <string_view>

#include "app/core/message.hpp"

namespace quvo::app {

struct ServerMessage {
  std::string_view key;  // the whole English message, matched exactly
  Message display;
};

// Every entry, in table order.
[[nodiscard]] std::span<const ServerMessage> serverMessages();

// The display texts of a whole message, or nothing when it is not in the table.
[[nodiscard]] std::optional<Message> serverError(std::string_view message);

}  // namespace quvo::app
