/*
 * Passes the engine's registry a name and a set-up function for each of the native plug-ins. A new
 * plug-in needs its header and its own registerPlugin call here, placed where its set-up should
 * fall in the sequence.
 */
#include "host/generated_plugin_registrant.hpp"

#include "host/plugins/deep_links_plugin.hpp"
#include "host/plugins/url_launcher_plugin.hpp"
#include "host/plugins/webrtc_plugin.hpp"
#include "platform/engine/plugin_registry.hpp"

void fl_register_plugins(quvo::engine::PluginRegistry &registry) {
  // Each registrar lives only for its own set-up call.
  registry.registerPlugin(quvo::host::DeepLinksPlugin::kName,
                          &quvo::host::DeepLinksPlugin::RegisterWithRegistrar);
  registry.registerPlugin(quvo::host::WebRtcPlugin::kName,
                          &quvo::host::WebRtcPlugin::RegisterWithRegistrar);
  registry.registerPlugin(quvo::host::UrlLauncherPlugin::kName,
                          &quvo::host::UrlLauncherPlugin::RegisterWithRegistrar);
}
