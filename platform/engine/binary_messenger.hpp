#pragma once
// One side of a set of named binary channels.
//
// `send` hands a message to the handler that the OTHER side registered under the channel's
// name; its answer comes back to `onReply`. Nothing is delivered inside `send`: messages and
// replies travel through the GLib main loop, in the order they were sent. Every message
// gets exactly one reply; an empty reply means that nobody implements it.

#include <functional>
#include <string>

#include "platform/engine/reply.hpp"
#include "platform/engine/value.hpp"

namespace quvo::engine {

using MessageHandler = std::function<void(Bytes message, Reply reply)>;
using ReplyHandler = std::function<void(Bytes reply)>;

class BinaryMessenger {
 public:
  virtual ~BinaryMessenger() = default;

  // `onReply` may be empty when the answer does not matter.
  virtual void send(const std::string &channel, Bytes message, ReplyHandler onReply = {}) = 0;
  // Registers the handler for messages the other side sends on `channel`, replacing any
  // earlier one; an empty handler removes it. Messages already queued for a removed handler
  // are answered with the empty reply.
  virtual void setHandler(const std::string &channel, MessageHandler handler) = 0;
};

}  // namespace quvo::engine
