#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>

namespace quvo::server {

// Sliding-window counters keyed by text (an address, an account, a session code).
class RateLimiter {
public:
  // Counts one event; when more than `limit` happened within `windowMs`, gives the seconds
  // until the oldest leaves the window.
  [[nodiscard]] std::optional<int> hit(const std::string &key, int limit, std::int64_t windowMs, std::int64_t nowMs);
  // Events within the window, without counting a new one.
  [[nodiscard]] int count(const std::string &key, std::int64_t windowMs, std::int64_t nowMs);
  // Without counting one: when `limit` events already happened within `windowMs`, the seconds
  // until the oldest leaves the window.
  [[nodiscard]] std::optional<int> wait(const std::string &key, int limit, std::int64_t windowMs, std::int64_t nowMs);
  void reset(const std::string &key) { _events.erase(key); }
  void clear() { _events.clear(); }

private:
  // Keys whose newest event is older than every window in use are dropped once the table
  // grows past this, so one-off addresses do not accumulate.
  static constexpr size_t kSweepAbove = 10000;
  static constexpr std::int64_t kLongestWindowMs = 15 * 60 * 1000;

  void sweep(std::int64_t nowMs);
  void prune(std::deque<std::int64_t> &events, std::int64_t windowMs, std::int64_t nowMs);

  std::unordered_map<std::string, std::deque<std::int64_t>> _events;
};

}  // namespace quvo::server
