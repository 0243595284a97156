/*
 * Turns the command line into a ServerOptions value, or into one error message. Arguments are read
 * from left to right over the defaults, and the first bad one ends the parse. A repeated
 * single-value option keeps its last value, while the list options --providers, --stun and --turn
 * add to what is there. Rules that involve the whole set, such as the required database, are
 * checked after the loop, so the order of the options does not matter to them.
 */
#include "server/server_options.hpp"

#include <glib.h>

#include <charconv>
#include <fstream>
#include <iterator>
#include <string_view>

namespace quvo::server {
namespace {

// The whole text has to be a number within min..max: "80x", "+5" and "" are all refused. `out` is
// written only on success.
bool parseInt(std::string_view text, std::int64_t &out, std::int64_t min, std::int64_t max) {
  std::int64_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size() || value < min || value > max) return false;
  out = value;
  return true;
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The shared secret: the file's first line, without its line end. Empty when unreadable,
// empty or longer than any sane secret.
std::string readSecret(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string text;
  // One byte more than the limit, so that a file of exactly 4096 bytes can be told from a longer
  // one. The limit counts the whole file, not just its first line.
  text.resize(4097);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > 4096) return {};
  // "abc\r\ndef" becomes "abc". Without a line end find_first_of gives npos and the whole text
  // stays. A file that starts with a line end gives an empty secret, which parse() refuses.
  text = text.substr(0, text.find_first_of("\r\n"));
  return text;
}

}  // namespace

// Kept by hand beside parse(): a new option needs a branch there and an entry here.
const char *ServerOptions::usage() {
  return "usage: quvo-server --db FILE [--secrets-key FILE] [--listen HOST:PORT] [--test-hooks] [--grace SECONDS]\n"
         "                   [--support-code-ttl SECONDS] [--recent-sign-in SECONDS] [--providers a,b]\n"
         "                   [--max-file-bytes N]\n"
         "                   [--ice-servers JSON] [--stun URI]... [--turn URI]... [--turn-secret FILE]\n"
         "                   [--smtp URL] [--mail-from ADDRESS] [--signal-rate MESSAGES_PER_10_S]\n"
         "  --smtp smtp://HOST[:PORT], smtp+starttls://HOST[:PORT] or smtps://HOST[:PORT]; the account\n"
         "         comes from QUVO_SMTP_USER and QUVO_SMTP_PASSWORD. Without it a server on loopback\n"
         "         writes each message as an .eml file into the folder \"mail\" beside its database.\n";
}

std::optional<ServerOptions> ServerOptions::parse(int argc, char **argv, std::string &error) {
  ServerOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Takes the next argument as the value and moves `i` past it, so the loop does not read it as
    // an option. At the end of argv it sets `error` and the branch only has to return.
    auto value = [&]() -> std::optional<std::string_view> {
      if (i + 1 >= argc) {
        error = std::string(arg) + " needs a value";
        return std::nullopt;
      }
      return std::string_view(argv[++i]);
    };
    std::int64_t number = 0;
    if (arg == "--test-hooks") {
      options.testHooks = true;
    } else if (arg == "--listen") {
      auto v = value();
      if (!v) return std::nullopt;
      // Splits at the last colon because an IPv6 host has colons of its own: "[::1]:8787" gives
      // the host "[::1]" and the port 8787. The brackets are then taken off, leaving "::1", the
      // form mailFolder() compares with.
      const auto colon = v->rfind(':');
      if (colon == std::string_view::npos || !parseInt(v->substr(colon + 1), number, 0, 65535)) {
        error = "--listen expects HOST:PORT";
        return std::nullopt;
      }
      options.host = std::string(v->substr(0, colon));
      if (options.host.size() > 2 && options.host.front() == '[' && options.host.back() == ']') {
        options.host = options.host.substr(1, options.host.size() - 2);
      }
      options.port = static_cast<int>(number);
    } else if (arg == "--db") {
      auto v = value();
      if (!v) return std::nullopt;
      options.dbPath = std::string(*v);
    } else if (arg == "--secrets-key") {
      auto v = value();
      if (!v) return std::nullopt;
      options.secretsKeyPath = std::string(*v);
    } else if (arg == "--grace" || arg == "--support-code-ttl" || arg == "--recent-sign-in") {
      // Three options share one range and one message; the conditional below picks the field. The
      // upper limit of 86400 is one day and keeps the cast to int lossless.
      auto v = value();
      if (!v) return std::nullopt;
      if (!parseInt(*v, number, 1, 86400)) {
        error = std::string(arg) + " expects seconds (1..86400)";
        return std::nullopt;
      }
      (arg == "--grace"              ? options.graceSeconds
       : arg == "--support-code-ttl" ? options.supportCodeTtlSeconds
                                     : options.recentSignInSeconds) = static_cast<int>(number);
    } else if (arg == "--signal-rate") {
      auto v = value();
      if (!v) return std::nullopt;
      // The upper bound fits an int, so the cast below cannot change the value.
      if (!parseInt(*v, number, 1, 1'000'000'000)) {
        error = "--signal-rate expects messages per 10 seconds";
        return std::nullopt;
      }
      options.signalMessages = static_cast<int>(number);
    } else if (arg == "--max-file-bytes") {
      auto v = value();
      if (!v) return std::nullopt;
      if (!parseInt(*v, number, 0, INT64_MAX)) {
        error = "--max-file-bytes expects a byte count";
        return std::nullopt;
      }
      options.maxFileBytes = number;
    } else if (arg == "--providers") {
      auto v = value();
      if (!v) return std::nullopt;
      std::string_view rest = *v;
      // Empty items are dropped: "a,,b," adds "a" and "b". Without a further comma `rest` becomes
      // empty, which ends the loop.
      while (!rest.empty()) {
        const auto comma = rest.find(',');
        const auto item = rest.substr(0, comma);
        if (!item.empty()) options.providers.emplace_back(item);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      }
    } else if (arg == "--smtp" || arg == "--mail-from") {
      auto v = value();
      if (!v) return std::nullopt;
      (arg == "--smtp" ? options.smtpUrl : options.mailFrom) = std::string(*v);
    } else if (arg == "--ice-servers") {
      auto v = value();
      if (!v) return std::nullopt;
      // With exceptions turned off, malformed JSON gives a discarded value, which is not an array,
      // so it meets the same error as valid JSON of another type.
      auto parsed = nlohmann::json::parse(*v, nullptr, false);
      if (!parsed.is_array()) {
        error = "--ice-servers expects a JSON list";
        return std::nullopt;
      }
      options.iceServers = std::move(parsed);
    } else if (arg == "--stun" || arg == "--turn") {
      auto v = value();
      if (!v) return std::nullopt;
      const bool stun = arg == "--stun";
      const bool valid = stun ? startsWith(*v, "stun:") || startsWith(*v, "stuns:")
                              : startsWith(*v, "turn:") || startsWith(*v, "turns:");
      if (!valid || v->size() > 512) {
        error = std::string(arg) + (stun ? " expects a stun: or stuns: URI" : " expects a turn: or turns: URI");
        return std::nullopt;
      }
      (stun ? options.stunUris : options.turnUris).emplace_back(*v);
    } else if (arg == "--turn-secret") {
      auto v = value();
      if (!v) return std::nullopt;
      // The option names a file, so the secret itself does not appear on the command line.
      options.turnSecret = readSecret(std::string(*v));
      if (options.turnSecret.empty()) {
        error = "--turn-secret expects a readable file whose first line is the secret";
        return std::nullopt;
      }
    } else {
      error = "unknown option " + std::string(arg);
      return std::nullopt;
    }
  }
  if (options.dbPath.empty()) {
    error = "--db is required";
    return std::nullopt;
  }
  // True when just one of the two is present. Both may be missing, which leaves TURN out.
  if (options.turnUris.empty() != options.turnSecret.empty()) {
    error = "--turn and --turn-secret go together";
    return std::nullopt;
  }
  return options;
}

std::string ServerOptions::mailFolder() const {
  // Compares the text of the host without resolving it, so any other spelling of a loopback
  // address gives no mail folder.
  const bool loopback = host == "127.0.0.1" || host == "::1" || host == "localhost";
  if (!loopback || dbPath.empty()) return {};
  // For a bare file name such as "quvo.db" the directory is ".", which gives "./mail". GLib
  // allocates the string, so it is copied and then freed.
  gchar *dir = g_path_get_dirname(dbPath.c_str());
  std::string folder = std::string(dir) + "/mail";
  g_free(dir);
  return folder;
}

}  // namespace quvo::server
