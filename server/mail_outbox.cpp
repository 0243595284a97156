#include "server/mail_outbox.hpp"

#include <glib.h>

#include <algorithm>

namespace quvo::server {
namespace {

bool sameAddress(const std::string &a, const std::string &b) {
  return a.size() == b.size() && g_ascii_strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

}  // namespace

void MailOutbox::send(const std::string &to, const std::string &accountId, const std::string &purpose,
                      const std::string &code, std::int64_t nowMs) {
  g_message("mail: %s code issued for account %s", purpose.c_str(), accountId.empty() ? "-" : accountId.c_str());
  if (_keep) _messages.push_back({to, purpose, code, nowMs});
}

std::vector<MailOutbox::Message> MailOutbox::messagesTo(const std::string &to) const {
  std::vector<Message> out;
  std::copy_if(_messages.rbegin(), _messages.rend(), std::back_inserter(out),
               [&](const Message &m) { return sameAddress(m.to, to); });
  return out;
}

}  // namespace quvo::server
