/*
 * Answers getInitialLink with a success that carries no value, and any other method as not
 * implemented. The registrar keeps the plug-in, whose lifetime is also that of the channel.
 */
#include "host/plugins/deep_links_plugin.hpp"

#include "platform/engine/method_channel.hpp"

namespace quvo::host {

void DeepLinksPlugin::RegisterWithRegistrar(engine::PluginRegistry::Registrar &registrar) {
  registrar.keep(std::make_unique<DeepLinksPlugin>(registrar.messenger()));
}

DeepLinksPlugin::DeepLinksPlugin(engine::BinaryMessenger &messenger)
    : channel_(std::make_unique<engine::MethodChannel>(messenger, kChannel)) {
  channel_->setMethodCallHandler([](engine::MethodCall call, engine::MethodReply reply) {
    if (call.method == "getInitialLink") {
      reply.success();
    } else {
      reply.notImplemented();
    }
  });
}

// The handler is removed while the channel still exists.
DeepLinksPlugin::~DeepLinksPlugin() { channel_->setMethodCallHandler({}); }

}  // namespace quvo::host
