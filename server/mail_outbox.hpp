#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quvo::server {

// Stands in for the mail transport: there is no mail server, so a "sent" code is kept in
// memory for the test hook to read, and only when test hooks are on. The log names the
// account, never the code.
class MailOutbox {
public:
  struct Message {
    std::string to;
    std::string purpose;
    std::string code;
    std::int64_t sent = 0;
  };

  explicit MailOutbox(bool keepMessages) : _keep(keepMessages) {}

  void send(const std::string &to, const std::string &accountId, const std::string &purpose, const std::string &code,
            std::int64_t nowMs);
  // Newest first.
  [[nodiscard]] std::vector<Message> messagesTo(const std::string &to) const;
  void clear() { _messages.clear(); }

private:
  bool _keep;
  std::vector<Message> _messages;
};

}  // namespace quvo::server
