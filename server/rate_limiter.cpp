/*
 * Keeps a queue of event times per key, oldest first, and counts those still inside the window.
 * Old times are pruned on access, and keys that nobody asks about again are swept by hit() once
 * the table is large. Pruning deletes for good, so a key should be used with one window length: a
 * short one discards events a longer one would still count.
 */
#include "server/rate_limiter.hpp"

namespace quvo::server {

void RateLimiter::prune(std::deque<std::int64_t> &events, std::int64_t windowMs, std::int64_t nowMs) {
  while (!events.empty() && events.front() <= nowMs - windowMs) events.pop_front();
}

std::optional<int> RateLimiter::hit(const std::string &key, int limit, std::int64_t windowMs, std::int64_t nowMs) {
  if (_events.size() > kSweepAbove) sweep(nowMs);
  auto &events = _events[key];
  prune(events, windowMs, nowMs);
  if (static_cast<int>(events.size()) >= limit) {
    // Rounds up so that a caller who waits this long is not early: 1500 ms left gives (1500 + 999)
    // / 1000 = 2 seconds. The refused attempt is not recorded, so retrying does not lengthen the
    // wait.
    const auto wait = events.front() + windowMs - nowMs;
    return static_cast<int>((wait + 999) / 1000);
  }
  events.push_back(nowMs);
  return std::nullopt;
}

void RateLimiter::sweep(std::int64_t nowMs) {
  for (auto it = _events.begin(); it != _events.end();) {
    if (it->second.empty() || it->second.back() <= nowMs - kLongestWindowMs) {
      it = _events.erase(it);
    } else {
      ++it;
    }
  }
}

int RateLimiter::count(const std::string &key, std::int64_t windowMs, std::int64_t nowMs) {
  auto it = _events.find(key);
  if (it == _events.end()) return 0;
  prune(it->second, windowMs, nowMs);
  return static_cast<int>(it->second.size());
}

std::optional<int> RateLimiter::wait(const std::string &key, int limit, std::int64_t windowMs, std::int64_t nowMs) {
  auto it = _events.find(key);
  if (it == _events.end()) return std::nullopt;
  prune(it->second, windowMs, nowMs);
  if (static_cast<int>(it->second.size()) < limit) return std::nullopt;
  const auto wait = it->second.front() + windowMs - nowMs;
  return static_cast<int>((wait + 999) / 1000);
}

}  // namespace quvo::server
