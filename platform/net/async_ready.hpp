#pragma once
// Bridges a GIO asynchronous call to a coroutine: pass `callback()` and `userData()` to the
// `_async` function, then `co_await` the object for the GAsyncResult to hand to `_finish`.
// GIO always calls back exactly once, so the heap copy given as user data is always freed.

#include <gio/gio.h>

#include "platform/async/task.hpp"
#include "platform/net/gobject_ptr.hpp"

namespace quvo::net {

class AsyncReady {
  using Done = quvo::async::Completer<GObjectPtr<GAsyncResult>>;

 public:
  static GAsyncReadyCallback callback() { return &AsyncReady::onReady; }
  gpointer userData() const { return new Done(done_); }
  auto operator co_await() const noexcept { return done_.operator co_await(); }

 private:
  static void onReady(GObject *, GAsyncResult *result, gpointer data) {
    auto *held = static_cast<Done *>(data);
    Done done = *held;
    delete held;
    done.complete(refObject(result));
  }
  Done done_;
};

}  // namespace quvo::net
