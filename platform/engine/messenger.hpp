#pragma once
// The in-process messenger between the application and the desktop host.
//
// It owns two ends: `appEnd()` for the application library and `hostEnd()` for the native
// program. A message sent on one end reaches the handler the other end registered for that
// channel. Delivery runs from one source on the main context, in send order, never inside
// `send`; replies travel back the same way. Replies that arrive after the messenger is gone
// are dropped.

#include <memory>

#include "platform/engine/binary_messenger.hpp"

typedef struct _GMainContext GMainContext;

namespace quvo::engine {

class Messenger {
 public:
  // `context`: where deliveries run (default: the global default main context).
  explicit Messenger(GMainContext *context = nullptr);
  ~Messenger();
  Messenger(const Messenger &) = delete;
  Messenger &operator=(const Messenger &) = delete;

  BinaryMessenger &appEnd();
  BinaryMessenger &hostEnd();

  // Messages and replies queued and not yet delivered.
  std::size_t queued() const;

 private:
  class Core;
  std::shared_ptr<Core> core_;
};

}  // namespace quvo::engine
