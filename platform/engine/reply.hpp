#pragma once
// The answer slot of one received message. It may be moved into a completion and answered
// later; it answers exactly once. A second answer is refused (false, logged), and a slot
// destroyed unanswered answers with the empty reply, so the sender is never left waiting.

#include <memory>

#include "platform/engine/value.hpp"

namespace quvo::engine {

namespace detail {
// Where a reply goes: implemented by the messenger, which may be gone by then.
class ReplySink {
 public:
  virtual ~ReplySink() = default;
  virtual void deliverReply(std::uint64_t callId, Bytes reply) = 0;
};
}  // namespace detail

class Reply {
 public:
  Reply() = default;
  Reply(std::weak_ptr<detail::ReplySink> sink, std::uint64_t callId)
      : sink_(std::move(sink)), callId_(callId), pending_(true) {}
  Reply(Reply &&other) noexcept;
  Reply &operator=(Reply &&other) noexcept;
  Reply(const Reply &) = delete;
  Reply &operator=(const Reply &) = delete;
  ~Reply();

  // Sends the answer; false (and a log line) when this call was answered already.
  bool send(Bytes reply);
  // Whether this slot still owes an answer.
  bool pending() const { return pending_; }

 private:
  std::weak_ptr<detail::ReplySink> sink_;
  std::uint64_t callId_ = 0;
  bool pending_ = false;
};

}  // namespace quvo::engine
