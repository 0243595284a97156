/*
 * Sends commands to a running program over a Unix socket, one JSON line each, and builds the
 * tests' looking, clicking and typing on the answers. Everything passes through `call`, which
 * needs `connect` to have succeeded and otherwise returns a null json. Answers are matched to
 * commands by order alone, so a driver serves one command at a time. The waiting methods repeat a
 * command until it succeeds or a deadline passes, and those that act on a label or name record a
 * test failure then.
 */
#include "app/tests/two_program/program_driver.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <thread>

namespace quvo::app::testing {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// Never negative, because poll takes a negative timeout as no limit at all. Part milliseconds are
// cut off: 1.9 ms left gives 1, and 0.4 ms gives 0, with which poll only looks.
int remainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// How often a wait looks again at the program's screen.
constexpr auto kLookEvery = 50ms;

}  // namespace

bool Shown::hasText(const std::string &text) const {
  for (const std::string &t : texts) {
    if (t == text) return true;
  }
  return false;
}

bool Shown::hasTextContaining(const std::string &part) const {
  for (const std::string &t : texts) {
    if (t.find(part) != std::string::npos) return true;
  }
  return false;
}

// With `enabled` false the button's state does not matter; it does not ask for a disabled one.
bool Shown::hasButton(const std::string &label, bool enabled) const {
  for (const auto &[text, sensitive] : buttons) {
    if (text == label && (!enabled || sensitive)) return true;
  }
  return false;
}

// The first match wins. Texts "Passcode", "123 456" give "123 456" for "Passcode"; a label that
// comes last has no value and gives none. Writing the bound as `i + 1 < size()` keeps it right for
// an empty list, where `size() - 1` would wrap round.
std::optional<std::string> Shown::textAfter(const std::string &label) const {
  for (std::size_t i = 0; i + 1 < texts.size(); ++i) {
    if (texts[i] == label) return texts[i + 1];
  }
  return std::nullopt;
}

std::string Shown::describe() const {
  std::string out = "texts:";
  for (const std::string &t : texts) out += "\n  \"" + t + "\"";
  out += "\nbuttons:";
  for (const auto &[text, sensitive] : buttons) {
    out += "\n  [" + text + "]" + (sensitive ? "" : " (disabled)");
  }
  return out;
}

ProgramDriver::ProgramDriver(std::string socketPath) : path_(std::move(socketPath)) {}

ProgramDriver::~ProgramDriver() {
  if (fd_ >= 0) close(fd_);
}

bool ProgramDriver::connect(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must leave room for its closing zero byte, which the copy below takes along.
  if (path_.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
  while (Clock::now() < deadline) {
    // Each try gets a new socket, and a failed one is closed before the next, so a long wait does
    // not use up descriptors.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
      fd_ = fd;
      return true;
    }
    if (fd >= 0) close(fd);
    // The program makes its socket while it starts; nothing signals that from outside.
    std::this_thread::sleep_for(kLookEvery);
  }
  return false;
}

json ProgramDriver::call(const json &command, std::chrono::milliseconds limit) {
  if (fd_ < 0) return json();
  const auto deadline = Clock::now() + limit;
  const std::string line = command.dump() + "\n";
  std::size_t sent = 0;
  while (sent < line.size()) {
    // One send may take only part of the line, hence the loop. MSG_NOSIGNAL turns a closed
    // connection into an error here instead of a SIGPIPE that would end the test program.
    ssize_t n = send(fd_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return json();
    sent += static_cast<std::size_t>(n);
  }
  for (;;) {
    // The buffer is searched before polling, since an earlier read may already have brought a
    // whole line. Bytes after the newline stay for the next call.
    if (auto end = buffer_.find('\n'); end != std::string::npos) {
      std::string reply = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      // Parsing without exceptions: a malformed line gives a discarded value, which fails the
      // callers' `is_object` checks.
      return json::parse(reply, nullptr, false);
    }
    pollfd p{fd_, POLLIN, 0};
    // The time left is worked out anew each round, so an answer arriving in pieces cannot stretch
    // the limit.
    if (poll(&p, 1, remainingMs(deadline)) <= 0) return json();
    char chunk[65536];
    ssize_t n = read(fd_, chunk, sizeof chunk);
    if (n <= 0) return json();
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

// A failed call gives an empty Shown, the same as a program with no texts or buttons.
Shown ProgramDriver::shown() {
  Shown out;
  json reply = call({{"op", "texts"}});
  if (!reply.is_object() || !reply.value("ok", false)) return out;
  for (const json &t : reply["texts"]) out.texts.push_back(t.get<std::string>());
  for (const json &b : reply["buttons"]) {
    out.buttons.emplace_back(b["label"].get<std::string>(), b["sensitive"].get<bool>());
    // A tooltip becomes an entry of its own with the button's state, so a button can be found by
    // either; one button may therefore appear twice.
    if (const std::string tip = b.value("tooltip", ""); !tip.empty()) {
      out.buttons.emplace_back(tip, b["sensitive"].get<bool>());
    }
  }
  return out;
}

// Looks at least once, even with a limit of zero, because the deadline is checked after the look.
// The look that met `done` is returned, so callers can read values from that same moment. `last`
// is written only on a timeout.
std::optional<Shown> ProgramDriver::waitFor(const std::function<bool(const Shown &)> &done,
                                            std::chrono::milliseconds limit, Shown *last) {
  const auto deadline = Clock::now() + limit;
  Shown look;
  for (;;) {
    look = shown();
    if (done(look)) return look;
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(kLookEvery);
  }
  if (last) *last = look;
  return std::nullopt;
}

bool ProgramDriver::waitForText(const std::string &text, std::chrono::milliseconds limit) {
  Shown last;
  if (waitFor([&](const Shown &s) { return s.hasText(text); }, limit, &last)) return true;
  ADD_FAILURE() << "\"" << text << "\" was not shown; " << last.describe();
  return false;
}

// Does not look for the button first: the command is repeated until the program accepts it, which
// also waits for a button that is refused at first. The failure message carries the last answer
// and what was shown.
bool ProgramDriver::click(const std::string &label, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  json reply;
  for (;;) {
    reply = call({{"op", "click"}, {"label", label}});
    if (reply.is_object() && reply.value("ok", false)) return true;
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(kLookEvery);
  }
  ADD_FAILURE() << "could not click \"" << label << "\": " << reply.dump() << "\n"
                << shown().describe();
  return false;
}

bool ProgramDriver::type(const std::string &field, const std::string &text,
                         std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  json reply;
  for (;;) {
    reply = call({{"op", "type"}, {"field", field}, {"text", text}});
    if (reply.is_object() && reply.value("ok", false)) return true;
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(kLookEvery);
  }
  ADD_FAILURE() << "could not type into \"" << field << "\": " << reply.dump() << "\n"
                << shown().describe();
  return false;
}

std::optional<json> ProgramDriver::widget(const std::string &name,
                                          std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  json reply;
  for (;;) {
    reply = call({{"op", "widget"}, {"name", name}});
    // An answer with a width of 1 or less is asked for again, so callers that compute with the
    // size get a real one.
    if (reply.is_object() && reply.value("ok", false) && reply["width"].get<int>() > 1) {
      return reply;
    }
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(kLookEvery);
  }
  ADD_FAILURE() << "no widget \"" << name << "\": " << reply.dump();
  return std::nullopt;
}

}  // namespace quvo::app::testing
