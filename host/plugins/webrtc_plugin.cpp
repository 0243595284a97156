/*
 * Starts GStreamer while the plugin is being registered, and gives the registrar a plugin object
 * even if that start fails, with only a logged warning.
 */
#include "host/plugins/webrtc_plugin.hpp"
#include "platform/async/gerror_ptr.hpp"

#include <gst/gst.h>

#include <memory>

namespace quvo::host {

void WebRtcPlugin::RegisterWithRegistrar(engine::PluginRegistry::Registrar &registrar) {
  quvo::GErrorPtr error;
  if (!gst_init_check(nullptr, nullptr, quvo::out(error))) {
    g_warning("quvo: GStreamer could not start: %s", error ? error->message : "");
  }
  registrar.keep(std::make_unique<WebRtcPlugin>());
}

}  // namespace quvo::host
