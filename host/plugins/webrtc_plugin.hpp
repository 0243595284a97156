#pragma once
// The native side of the WebRTC facility: GStreamer is initialised once here, on the main
// thread, before the application builds any pipeline.

#include "platform/engine/plugin_registry.hpp"

namespace quvo::host {

class WebRtcPlugin : public engine::PluginRegistry::Plugin {
 public:
  static constexpr char kName[] = "quvo_webrtc";

  static void RegisterWithRegistrar(engine::PluginRegistry::Registrar &registrar);
};

}  // namespace quvo::host
