#pragma once
// Registers the program's native plug-ins with the engine's plug-in registry.

namespace quvo::engine {
class PluginRegistry;
}

// In this order: deep links, WebRTC, URL launching.
void fl_register_plugins(quvo::engine::PluginRegistry &registry);
