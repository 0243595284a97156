#include "host/audio_server_check.hpp"

#include <glib.h>
#include <pulse/context.h>
#include <pulse/glib-mainloop.h>

#include <utility>

namespace quvo::host {

namespace {

// One probe: its own libpulse loop on the default GLib context and one client context.
// Torn down from an idle after the answer, never from inside a libpulse callback.
struct Probe {
  std::function<void(bool)> done;
  pa_glib_mainloop *loop = nullptr;
  pa_context *context = nullptr;
  guint timer = 0;
  bool answered = false;

  ~Probe() {
    if (timer != 0) {
      g_source_remove(timer);
    }
    if (context != nullptr) {
      pa_context_set_state_callback(context, nullptr, nullptr);
      pa_context_disconnect(context);
      pa_context_unref(context);
    }
    if (loop != nullptr) {
      pa_glib_mainloop_free(loop);
    }
  }

  void answer(bool reachable) {
    if (answered) {
      return;
    }
    answered = true;
    if (timer != 0) {
      g_source_remove(timer);
      timer = 0;
    }
    if (context != nullptr) {
      pa_context_set_state_callback(context, nullptr, nullptr);
    }
    auto callback = std::move(done);
    g_idle_add(
        [](gpointer data) -> gboolean {
          delete static_cast<Probe *>(data);
          return G_SOURCE_REMOVE;
        },
        this);
    callback(reachable);
  }
};

void onContextState(pa_context *context, void *data) {
  auto *probe = static_cast<Probe *>(data);
  switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY:
      probe->answer(true);
      break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
      probe->answer(false);
      break;
    default:  // still connecting, authorizing or setting the name
      break;
  }
}

gboolean onTimeLimit(gpointer data) {
  auto *probe = static_cast<Probe *>(data);
  probe->timer = 0;
  probe->answer(false);
  return G_SOURCE_REMOVE;
}

}  // namespace

void AudioServerCheck::Start(std::function<void(bool reachable)> done) {
  auto *probe = new Probe;
  probe->done = std::move(done);
  // A failure to set up answers false from an idle too, so the caller is never answered
  // inside Start.
  probe->timer = g_timeout_add(kLimitMs, onTimeLimit, probe);
  probe->loop = pa_glib_mainloop_new(nullptr);
  if (probe->loop != nullptr) {
    probe->context = pa_context_new(pa_glib_mainloop_get_api(probe->loop), "quvo-remote-probe");
  }
  if (probe->context == nullptr) {
    g_source_remove(probe->timer);
    probe->timer = g_idle_add(onTimeLimit, probe);
    return;
  }
  // The state callback is set only after the connect call returns, so a refusal inside it
  // still reaches the caller from the loop.
  if (pa_context_connect(probe->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
      !PA_CONTEXT_IS_GOOD(pa_context_get_state(probe->context))) {
    g_source_remove(probe->timer);
    probe->timer = g_idle_add(onTimeLimit, probe);
    return;
  }
  pa_context_set_state_callback(probe->context, onContextState, probe);
}

}  // namespace quvo::host
