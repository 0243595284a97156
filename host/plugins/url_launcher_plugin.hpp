#pragma once
// Opens web addresses in the user's browser for the application ("launch" with "url").
// Only absolute http and https addresses are opened; anything else is refused, so a
// server-provided text can never start a local program or open a file.

#include <memory>
#include <string>

#include "platform/engine/plugin_registry.hpp"

typedef struct _GtkWindow GtkWindow;

namespace quvo::engine {
class MethodChannel;
}

namespace quvo::host {

class UrlLauncherPlugin : public engine::PluginRegistry::Plugin {
 public:
  static constexpr char kName[] = "quvo_url_launcher";
  static constexpr char kChannel[] = "quvo/url_launcher";

  static void RegisterWithRegistrar(engine::PluginRegistry::Registrar &registrar);
  // Whether the address may be handed to the browser.
  static bool IsWebAddress(const std::string &url);

  explicit UrlLauncherPlugin(engine::BinaryMessenger &messenger);
  ~UrlLauncherPlugin() override;

 private:
  std::unique_ptr<engine::MethodChannel> channel_;
};

}  // namespace quvo::host
