#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

typedef void CURL;
typedef void CURLM;

namespace quvo::server {

// Hands finished messages to a mail server over SMTP with libcurl's multi interface, driven
// by the caller's GLib main loop (its sockets and timer become loop sources), so a slow mail
// server never holds up the REST answers of other callers.
//
// The address is "smtp://host[:port]" (plain), "smtp+starttls://host[:port]" (STARTTLS
// required before anything is sent) or "smtps://host[:port]" (TLS from the start). The
// account, when the server needs one, comes from the environment, never from the address, and
// is never logged.
class SmtpClient {
public:
  struct Settings {
    std::string url;
    std::string user;
    std::string password;
    // Whole delivery, connection included.
    long timeoutMs = 10'000;
  };

  // Throws std::invalid_argument for an address it cannot use.
  explicit SmtpClient(Settings settings);
  ~SmtpClient();
  SmtpClient(const SmtpClient &) = delete;
  SmtpClient &operator=(const SmtpClient &) = delete;

  // Sends `message` (a whole RFC 5322 message with CRLF line ends) from `from` to `to`;
  // `done` runs on the loop with true once the server accepted it, false otherwise. It never
  // runs before send() returns, and not at all when the client is destroyed first.
  void send(const std::string &from, const std::string &to, std::string message, std::function<void(bool)> done);

  // The address without any user information, for the start-up line.
  [[nodiscard]] const std::string &displayUrl() const { return _url; }

private:
  struct Transfer;
  static int onSocket(CURL *easy, int socket, int what, void *self, void *socketData);
  static int onTimer(CURLM *multi, long timeoutMs, void *self);
  void act(int socket, int events);
  void collectFinished();

  Settings _settings;
  std::string _url;
  bool _requireTls = false;
  CURLM *_multi = nullptr;
  std::map<int, unsigned> _watches;
  unsigned _timer = 0;
  std::map<CURL *, std::unique_ptr<Transfer>> _transfers;
};

}  // namespace quvo::server
