#pragma once

#include <cstdint>

namespace quvo::server {

// Wall-clock time in milliseconds since 1970, shiftable by the test clock hook so that
// code, ticket and invitation expiries can be exercised without waiting.
class Clock {
public:
  [[nodiscard]] std::int64_t nowMs() const;
  void setOffsetMs(std::int64_t offset) { _offsetMs = offset; }
  [[nodiscard]] std::int64_t offsetMs() const { return _offsetMs; }

private:
  std::int64_t _offsetMs = 0;
};

}  // namespace quvo::server
