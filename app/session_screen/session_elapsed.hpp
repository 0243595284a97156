#pragma once
// The header's state line: the session's state and, once connected, the time since then.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace quvo::app {

class SessionElapsed {
 public:
  SessionElapsed(std::string label, std::optional<std::int64_t> since)
      : label_(std::move(label)), since_(since) {}

  // Whole seconds, a negative duration counting as none: "59:07" below an hour, "1:02:03" from
  // one hour.
  [[nodiscard]] static std::string format(std::chrono::milliseconds elapsed);

  // The label alone without a start; else the label, " · " and the time since the start.
  [[nodiscard]] std::string text(std::int64_t nowMs) const;
  [[nodiscard]] const std::optional<std::int64_t> &since() const { return since_; }

 private:
  std::string label_;
  std::optional<std::int64_t> since_;
};

}  // namespace quvo::app
