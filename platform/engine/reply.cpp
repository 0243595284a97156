#include "platform/engine/reply.hpp"

#include <glib.h>

namespace quvo::engine {

Reply::Reply(Reply &&other) noexcept
    : sink_(std::move(other.sink_)), callId_(other.callId_), pending_(std::exchange(other.pending_, false)) {}

Reply &Reply::operator=(Reply &&other) noexcept {
  if (this != &other) {
    if (pending_) {
      send({});
    }
    sink_ = std::move(other.sink_);
    callId_ = other.callId_;
    pending_ = std::exchange(other.pending_, false);
  }
  return *this;
}

Reply::~Reply() {
  if (pending_) {
    // Nobody answered: tell the sender that nothing here implements the message.
    send({});
  }
}

bool Reply::send(Bytes reply) {
  if (!pending_) {
    g_warning("reply to message %llu refused: it was answered already",
              static_cast<unsigned long long>(callId_));
    return false;
  }
  pending_ = false;
  if (auto sink = sink_.lock()) {
    sink->deliverReply(callId_, std::move(reply));
  }
  return true;
}

}  // namespace quvo::engine
