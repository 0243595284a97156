#include "host/plugins/webrtc_plugin.hpp"

#include <gst/gst.h>

#include <memory>

namespace quvo::host {

void WebRtcPlugin::RegisterWithRegistrar(engine::PluginRegistry::Registrar &registrar) {
  GError *error = nullptr;
  if (!gst_init_check(nullptr, nullptr, &error)) {
    g_warning("quvo: GStreamer could not start: %s", error != nullptr ? error->message : "");
    g_clear_error(&error);
  }
  registrar.keep(std::make_unique<WebRtcPlugin>());
}

}  // namespace quvo::host
