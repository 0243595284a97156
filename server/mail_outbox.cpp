/*
 * Builds a plain text message around a code and passes it to the SMTP client if one is configured,
 * otherwise to a file in the mail folder. send() wraps the caller's callback in one that logs the
 * result and may keep a copy, and every outcome goes through that wrapper. Outcomes known at once,
 * such as a refused address or a written file, are queued on the main loop, so the callback does
 * not run inside send() for them.
 */
#include "server/mail_outbox.hpp"

#include "server/crypto.hpp"
#include "server/smtp_client.hpp"

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace quvo::server {
namespace {

// Ignores case for ASCII letters only. The sizes must match first, since a comparison bounded by
// the length of `a` would also accept a longer `b` that starts with it.
bool sameAddress(const std::string &a, const std::string &b) {
  return a.size() == b.size() && g_ascii_strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// An address that goes into a header and an SMTP command as it is: no line breaks, blanks,
// brackets or separators that could start another header or recipient.
bool safeAddress(const std::string &address) {
  if (address.empty() || address.size() > 254) return false;
  return std::none_of(address.begin(), address.end(), [](char c) {
    // Where char is signed, bytes from 0x80 up would be negative and fail the <= 0x20 test; the
    // cast lets them through.
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7f || c == '<' || c == '>' || c == '"' || c == ',' || c == ';' || c == '\\';
  });
}

struct Wording {
  const char *subject;
  const char *line;
};

// A purpose not listed here gets the wording for confirming an email address.
Wording wordingFor(const std::string &purpose) {
  if (purpose == "signin_code") return {"Your Quvo sign-in code", "Use this code to finish signing in to Quvo:"};
  if (purpose == "reset_password") return {"Reset your Quvo password", "Use this code to choose a new password:"};
  if (purpose == "step_up") return {"Confirm it is you", "Use this code to confirm it is you:"};
  return {"Confirm your email for Quvo", "Use this code to confirm your email address:"};
}

// RFC 5322 date in English whatever the process locale.
std::string mailDate(std::int64_t nowMs) {
  static const char *const kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  static const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  GDateTime *when = g_date_time_new_from_unix_utc(nowMs / 1000);
  // GLib gives null for a time outside the years it can represent; the current time then stands
  // in.
  if (!when) when = g_date_time_new_now_utc();
  char text[64];
  // GLib counts weekdays from Monday = 1 and months from January = 1, hence the - 1. For nowMs 0
  // the weekday is 4, kDays[3], and the text is "Thu, 01 Jan 1970 00:00:00 +0000".
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d +0000", kDays[g_date_time_get_day_of_week(when) - 1],
                g_date_time_get_day_of_month(when), kMonths[g_date_time_get_month(when) - 1],
                g_date_time_get_year(when), g_date_time_get_hour(when), g_date_time_get_minute(when),
                g_date_time_get_second(when));
  g_date_time_unref(when);
  return text;
}

std::string domainOf(const std::string &address) {
  const auto at = address.rfind('@');
  return at == std::string::npos ? "quvo.localhost" : address.substr(at + 1);
}

// Queues one call of `done` on the default main loop. The source owns the Pending object, and its
// destroy function frees it whether the call ran or the source was removed before that.
void answerLater(std::function<void(bool)> done, bool delivered) {
  struct Pending {
    std::function<void(bool)> done;
    bool delivered;
  };
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto *p = static_cast<Pending *>(data);
        p->done(p->delivered);
        return G_SOURCE_REMOVE;
      },
      new Pending{std::move(done), delivered}, [](gpointer data) { delete static_cast<Pending *>(data); });
}

}  // namespace

MailOutbox::MailOutbox(Settings settings) : _settings(std::move(settings)) {
  // The sender is put into headers unescaped, so it is checked once here, before any message can
  // be composed.
  if (!safeAddress(_settings.from)) throw std::invalid_argument("--mail-from expects a plain e-mail address");
  if (!_settings.smtpUrl.empty()) {
    _smtp = std::make_unique<SmtpClient>(
        SmtpClient::Settings{_settings.smtpUrl, _settings.smtpUser, _settings.smtpPassword});
  }
}

// Defined here because the header only declares SmtpClient, and unique_ptr needs the complete type
// to delete it.
MailOutbox::~MailOutbox() = default;

// Tests SMTP before the folder, the same precedence as send(), so the log line matches what
// happens.
std::string MailOutbox::describe() const {
  if (_smtp) return "mail: codes go out over SMTP through " + _smtp->displayUrl();
  if (!_settings.folder.empty()) return "mail: codes are saved as .eml files in " + _settings.folder;
  return "mail: no mail server (--smtp); e-mailed codes cannot be delivered";
}

// Inserts the addresses and the code without escaping; send() checks the recipient before calling
// this, and the constructor has checked the sender.
std::string MailOutbox::compose(const std::string &from, const std::string &to, const std::string &purpose,
                                const std::string &code, std::int64_t nowMs) {
  const Wording words = wordingFor(purpose);
  std::string text;
  text += "Date: " + mailDate(nowMs) + "\r\n";
  text += "From: Quvo <" + from + ">\r\n";
  text += "To: <" + to + ">\r\n";
  text += std::string("Subject: ") + words.subject + "\r\n";
  text += "Message-ID: <" + crypto::newId() + "@" + domainOf(from) + ">\r\n";
  text += "MIME-Version: 1.0\r\n";
  text += "Content-Type: text/plain; charset=utf-8\r\n";
  text += "Content-Transfer-Encoding: 8bit\r\n";
  // The empty line ends the headers; whatever follows is body.
  text += "\r\n";
  text += std::string(words.line) + "\r\n\r\n";
  text += "    " + code + "\r\n\r\n";
  text += "It works for 10 minutes. If you did not ask for it, you can ignore this email.\r\n";
  return text;
}

bool MailOutbox::writeFile(const std::string &text, std::int64_t nowMs) const {
  const std::string &folder = _settings.folder;
  // The mode given to mkdir affects new folders only, so chmod also narrows one that already
  // existed.
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0 || g_chmod(folder.c_str(), 0700) != 0) {
    g_warning("mail: cannot use the mail folder %s", folder.c_str());
    return false;
  }
  const std::string name = folder + "/" + std::to_string(nowMs) + "-" + crypto::newId() + ".eml";
  const std::string partial = name + ".part";
  // O_EXCL makes the open fail if the name is already there, so no existing file is overwritten or
  // followed through a link.
  const int fd = g_open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    g_warning("mail: cannot write into the mail folder %s", folder.c_str());
    return false;
  }
  size_t written = 0;
  while (written < text.size()) {
    // write() may take only part of the text, so the loop goes on from where it stopped. An error
    // ends it early, and the length test below then reports failure.
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  // The data is flushed to disk before the rename gives the file its final name.
  const bool complete = written == text.size() && ::fsync(fd) == 0;
  ::close(fd);
  // A mail program watching the folder sees whole messages only.
  if (!complete || g_rename(partial.c_str(), name.c_str()) != 0) {
    g_unlink(partial.c_str());
    g_warning("mail: cannot write into the mail folder %s", folder.c_str());
    return false;
  }
  return true;
}

void MailOutbox::send(const std::string &to, const std::string &accountId, const std::string &purpose,
                      const std::string &code, std::int64_t nowMs, std::function<void(bool)> done) {
  const std::string account = accountId.empty() ? "-" : accountId;
  auto delivered = [this, life = std::weak_ptr<int>(_life), to, purpose, code, nowMs, account,
                    done = std::move(done)](bool ok) {
    // This test must precede any use of `this`: once the outbox is destroyed the weak pointer has
    // expired, and `done` is not called at all.
    if (life.expired()) return;
    if (ok) {
      g_message("mail: %s code sent for account %s", purpose.c_str(), account.c_str());
      if (_settings.keepMessages) _messages.push_back({to, purpose, code, nowMs});
    } else {
      g_warning("mail: %s code for account %s could not be delivered", purpose.c_str(), account.c_str());
    }
    done(ok);
  };
  if (!safeAddress(to)) {
    answerLater(std::move(delivered), false);
    return;
  }
  const std::string text = compose(_settings.from, to, purpose, code, nowMs);
  if (_smtp) {
    _smtp->send(_settings.from, to, text, std::move(delivered));
  } else {
    // The file is written right here, before send() returns; only the answer waits for the loop.
    // Without a folder the answer is false.
    answerLater(std::move(delivered), !_settings.folder.empty() && writeFile(text, nowMs));
  }
}

std::vector<MailOutbox::Message> MailOutbox::messagesTo(const std::string &to) const {
  std::vector<Message> out;
  // Messages are appended as their delivery is confirmed, so walking backwards gives the latest
  // first. Nothing is found unless keepMessages is set.
  std::copy_if(_messages.rbegin(), _messages.rend(), std::back_inserter(out),
               [&](const Message &m) { return sameAddress(m.to, to); });
  return out;
}

}  // namespace quvo::server
