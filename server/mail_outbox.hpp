#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quvo::server {

class SmtpClient;

// Delivers the e-mailed codes. With a mail server (`--smtp`) each message goes out over
// SMTP; a server on loopback without one writes each message as an RFC 5322 ".eml" file into
// its mail folder (owner-only) for the person at this computer to open; a server elsewhere
// without one cannot deliver, and says so. With test hooks on, a copy of every delivered code
// also stays in memory for /test/mail. Logs name the account, never the code.
class MailOutbox {
public:
  struct Message {
    std::string to;
    std::string purpose;
    std::string code;
    std::int64_t sent = 0;
  };

  struct Settings {
    // SMTP address; empty for none.
    std::string smtpUrl;
    std::string smtpUser;
    std::string smtpPassword;
    // Where messages are written without a mail server; empty when they cannot be.
    std::string folder;
    std::string from = "no-reply@quvo.localhost";
    bool keepMessages = false;
  };

  // Throws std::invalid_argument for an SMTP address it cannot use.
  explicit MailOutbox(Settings settings);
  ~MailOutbox();
  MailOutbox(const MailOutbox &) = delete;
  MailOutbox &operator=(const MailOutbox &) = delete;

  // Delivers one code; `done` runs on the loop with whether it was handed over: at once for
  // the mail folder, later for SMTP.
  void send(const std::string &to, const std::string &accountId, const std::string &purpose, const std::string &code,
            std::int64_t nowMs, std::function<void(bool delivered)> done);
  // Newest first.
  [[nodiscard]] std::vector<Message> messagesTo(const std::string &to) const;
  void clear() { _messages.clear(); }

  // One line for the start-up log: where mail goes.
  [[nodiscard]] std::string describe() const;

  // The whole message as a mail program reads it (CRLF line ends).
  [[nodiscard]] static std::string compose(const std::string &from, const std::string &to, const std::string &purpose,
                                           const std::string &code, std::int64_t nowMs);

private:
  bool writeFile(const std::string &text, std::int64_t nowMs) const;

  Settings _settings;
  std::unique_ptr<SmtpClient> _smtp;
  std::vector<Message> _messages;
  // Answers still queued on the loop when the outbox goes are dropped.
  std::shared_ptr<int> _life = std::make_shared<int>(0);
};

}  // namespace quvo::server
