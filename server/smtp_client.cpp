/*
 * Each delivery is one libcurl easy handle attached to a shared multi handle, with its state in a
 * Transfer that _transfers owns by handle. libcurl says through onSocket and onTimer what it wants
 * to wait for, and these turn that into GLib sources. When a source fires, act() passes the event
 * back to libcurl and then collectFinished() reports the deliveries that ended. All of this state
 * is touched without locks, so send() and the loop callbacks have to run on the same thread.
 */
#include "server/smtp_client.hpp"

#include <curl/curl.h>
#include <glib-unix.h>
#include <glib.h>

#include <stdexcept>

namespace quvo::server {
namespace {

constexpr std::string_view kStartTlsScheme = "smtp+starttls://";

bool startsWith(const std::string &text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

// The static is initialised once, so later clients reuse the first result. A failed start is
// remembered too, and each later call throws again.
void initialiseCurl() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!ready) throw std::runtime_error("libcurl could not start");
}

}  // namespace

// State that libcurl reaches through raw pointers while a delivery runs: the read position, the
// recipient list and the error buffer. It lives behind a unique_ptr so that its address stays the
// same when ownership moves into the map.
struct SmtpClient::Transfer {
  std::string message;
  size_t sent = 0;
  curl_slist *recipients = nullptr;
  std::function<void(bool)> done;
  std::string to;
  char error[CURL_ERROR_SIZE] = {};

  ~Transfer() { curl_slist_free_all(recipients); }

  // Hands libcurl the next piece of the message and advances `sent`. With a 20,000 byte message
  // and room for 16,384, the calls return 16,384, then 3,616, then 0, and the 0 tells libcurl that
  // the upload is complete.
  static size_t read(char *buffer, size_t size, size_t count, void *self) {
    auto *t = static_cast<Transfer *>(self);
    const size_t room = size * count;
    const size_t left = t->message.size() - t->sent;
    const size_t n = left < room ? left : room;
    t->message.copy(buffer, n, t->sent);
    t->sent += n;
    return n;
  }
};

SmtpClient::SmtpClient(Settings settings) : _settings(std::move(settings)) {
  initialiseCurl();
  std::string url = _settings.url;
  if (startsWith(url, kStartTlsScheme)) {
    _requireTls = true;
    url = "smtp://" + url.substr(kStartTlsScheme.size());
  } else if (!startsWith(url, "smtp://") && !startsWith(url, "smtps://")) {
    throw std::invalid_argument("--smtp expects smtp://, smtp+starttls:// or smtps://");
  }
  // Credentials come from the environment: an address that carries them would put a
  // password in the process list and in logs.
  const auto authority = url.substr(url.find("://") + 3);
  if (authority.substr(0, authority.find('/')).find('@') != std::string::npos) {
    throw std::invalid_argument("--smtp takes no user or password; set QUVO_SMTP_USER and QUVO_SMTP_PASSWORD");
  }
  _url = url;
  _multi = curl_multi_init();
  if (!_multi) throw std::runtime_error("libcurl could not start");
  curl_multi_setopt(_multi, CURLMOPT_SOCKETFUNCTION, &SmtpClient::onSocket);
  curl_multi_setopt(_multi, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(_multi, CURLMOPT_TIMERFUNCTION, &SmtpClient::onTimer);
  curl_multi_setopt(_multi, CURLMOPT_TIMERDATA, this);
}

SmtpClient::~SmtpClient() {
  // Handles are detached first because libcurl may call onSocket or onTimer while doing so, and
  // both still need the client's maps and timer. The `done` callbacks are dropped without being
  // called.
  for (auto &[easy, transfer] : _transfers) {
    curl_multi_remove_handle(_multi, easy);
    curl_easy_cleanup(easy);
  }
  _transfers.clear();
  for (auto &[socket, watch] : _watches) g_source_remove(watch);
  if (_timer) g_source_remove(_timer);
  curl_multi_cleanup(_multi);
}

void SmtpClient::send(const std::string &from, const std::string &to, std::string message,
                      std::function<void(bool)> done) {
  CURL *easy = curl_easy_init();
  if (!easy) {
    // Answered on the loop, as every other outcome is.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void(bool)> *>(data))(false);
          return G_SOURCE_REMOVE;
        },
        new std::function<void(bool)>(std::move(done)),
        [](gpointer data) { delete static_cast<std::function<void(bool)> *>(data); });
    return;
  }
  auto transfer = std::make_unique<Transfer>();
  transfer->message = std::move(message);
  transfer->done = std::move(done);
  transfer->to = to;
  // libcurl keeps the pointer to this list instead of copying it, so the Transfer has to hold it
  // until the handle is cleaned up.
  transfer->recipients = curl_slist_append(nullptr, ("<" + to + ">").c_str());
  curl_easy_setopt(easy, CURLOPT_URL, _url.c_str());
  curl_easy_setopt(easy, CURLOPT_MAIL_FROM, ("<" + from + ">").c_str());
  curl_easy_setopt(easy, CURLOPT_MAIL_RCPT, transfer->recipients);
  curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(easy, CURLOPT_READFUNCTION, &Transfer::read);
  curl_easy_setopt(easy, CURLOPT_READDATA, transfer.get());
  // libcurl announces this size to servers that support it; read() delivers exactly as many bytes.
  curl_easy_setopt(easy, CURLOPT_INFILESIZE, static_cast<long>(transfer->message.size()));
  // Keeps libcurl from using signals for its timeouts, which would affect the whole process.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, _settings.timeoutMs);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, _settings.timeoutMs);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->error);
  // CURLUSESSL_ALL makes the delivery fail when the server offers no STARTTLS, rather than go on
  // in plain text.
  if (_requireTls) curl_easy_setopt(easy, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  if (!_settings.user.empty()) {
    curl_easy_setopt(easy, CURLOPT_USERNAME, _settings.user.c_str());
    curl_easy_setopt(easy, CURLOPT_PASSWORD, _settings.password.c_str());
  }
  // Ownership moves to the map before the handle is added, so collectFinished() can find the
  // transfer by its handle.
  _transfers.emplace(easy, std::move(transfer));
  // Adding the handle only makes libcurl ask for a timer through onTimer. The work starts when
  // that timer fires on the loop, so `done` can't run inside send().
  curl_multi_add_handle(_multi, easy);
}

// Called by libcurl when its interest in a socket changes. The conditions of a GLib watch are
// fixed when it is added, so a change means removing the old watch and adding a new one; otherwise
// one socket would have two.
int SmtpClient::onSocket(CURL *, int socket, int what, void *self, void *) {
  auto *client = static_cast<SmtpClient *>(self);
  if (auto it = client->_watches.find(socket); it != client->_watches.end()) {
    g_source_remove(it->second);
    client->_watches.erase(it);
  }
  if (what == CURL_POLL_REMOVE) return 0;
  // Errors and hang-ups are watched whatever libcurl asked for, so that a broken connection is
  // noticed at once and not at the timeout.
  int condition = G_IO_ERR | G_IO_HUP;
  if (what & CURL_POLL_IN) condition |= G_IO_IN;
  if (what & CURL_POLL_OUT) condition |= G_IO_OUT;
  client->_watches[socket] = g_unix_fd_add(
      socket, static_cast<GIOCondition>(condition),
      [](int fd, GIOCondition ready, gpointer data) -> gboolean {
        int events = 0;
        if (ready & G_IO_IN) events |= CURL_CSELECT_IN;
        if (ready & G_IO_OUT) events |= CURL_CSELECT_OUT;
        if (ready & (G_IO_ERR | G_IO_HUP)) events |= CURL_CSELECT_ERR;
        // The watch may be replaced from inside; libcurl then owns what happens next.
        static_cast<SmtpClient *>(data)->act(fd, events);
        return G_SOURCE_CONTINUE;
      },
      client);
  return 0;
}

// libcurl wants one timer at a time: a new value replaces the old one and -1 only cancels. Even a
// value of 0 goes through the loop, because libcurl must not be called back into from its own
// timer callback.
int SmtpClient::onTimer(CURLM *, long timeoutMs, void *self) {
  auto *client = static_cast<SmtpClient *>(self);
  if (client->_timer) {
    g_source_remove(client->_timer);
    client->_timer = 0;
  }
  if (timeoutMs < 0) return 0;
  client->_timer = g_timeout_add(
      static_cast<guint>(timeoutMs),
      [](gpointer data) -> gboolean {
        auto *c = static_cast<SmtpClient *>(data);
        // Cleared before act(), since libcurl may set a new timer from there and onTimer would
        // otherwise remove the source that is now running.
        c->_timer = 0;
        c->act(CURL_SOCKET_TIMEOUT, 0);
        return G_SOURCE_REMOVE;
      },
      client);
  return 0;
}

void SmtpClient::act(int socket, int events) {
  int running = 0;
  curl_multi_socket_action(_multi, socket, events, &running);
  collectFinished();
}

void SmtpClient::collectFinished() {
  int queued = 0;
  while (CURLMsg *msg = curl_multi_info_read(_multi, &queued)) {
    if (msg->msg != CURLMSG_DONE) continue;
    CURL *easy = msg->easy_handle;
    // The result is copied out here because `msg` is no longer valid once the handle is removed
    // from the multi handle.
    const CURLcode result = msg->data.result;
    auto it = _transfers.find(easy);
    curl_multi_remove_handle(_multi, easy);
    curl_easy_cleanup(easy);
    if (it == _transfers.end()) continue;
    std::unique_ptr<Transfer> transfer = std::move(it->second);
    // The entry is gone before `done` runs, so a callback that calls send() can change the map
    // freely.
    _transfers.erase(it);
    if (result != CURLE_OK) {
      // libcurl's text names the step that failed; it never holds the account or the message.
      g_warning("mail: SMTP delivery failed: %s", transfer->error[0] ? transfer->error : curl_easy_strerror(result));
    }
    if (transfer->done) transfer->done(result == CURLE_OK);
  }
}

}  // namespace quvo::server
