#pragma once
// Deep links: this build is started by no link, so the application's question for the
// link that opened it always finds none.

#include <memory>

#include "platform/engine/plugin_registry.hpp"

namespace quvo::engine {
class MethodChannel;
}

namespace quvo::host {

class DeepLinksPlugin : public engine::PluginRegistry::Plugin {
 public:
  static constexpr char kName[] = "quvo_deep_links";
  static constexpr char kChannel[] = "quvo/deep_links";

  static void RegisterWithRegistrar(engine::PluginRegistry::Registrar &registrar);

  explicit DeepLinksPlugin(engine::BinaryMessenger &messenger);
  ~DeepLinksPlugin() override;

 private:
  std::unique_ptr<engine::MethodChannel> channel_;
};

}  // namespace quvo::host
