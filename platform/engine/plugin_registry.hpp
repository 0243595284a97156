#pragma once
// The native plug-ins of the program, registered once by name at start.
//
// Each plug-in is set up through a registrar that gives it the host end of the messenger
// (where it serves its channels) and keeps whatever objects the plug-in needs alive for as
// long as the registry lives. A name can be registered only once.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/binary_messenger.hpp"

namespace quvo::engine {

class PluginRegistry {
 public:
  // What a plug-in leaves behind: destroyed with the registry, in reverse registration order.
  class Plugin {
   public:
    virtual ~Plugin() = default;
  };

  class Registrar {
   public:
    Registrar(std::string name, BinaryMessenger &messenger) : name_(std::move(name)), messenger_(messenger) {}
    const std::string &name() const { return name_; }
    BinaryMessenger &messenger() { return messenger_; }
    // Hands the registry an object to keep alive (channels, state).
    void keep(std::unique_ptr<Plugin> plugin) { kept_.push_back(std::move(plugin)); }

   private:
    friend class PluginRegistry;
    std::string name_;
    BinaryMessenger &messenger_;
    std::vector<std::unique_ptr<Plugin>> kept_;
  };

  using RegisterFunction = std::function<void(Registrar &registrar)>;

  explicit PluginRegistry(BinaryMessenger &hostEnd);
  ~PluginRegistry();
  PluginRegistry(const PluginRegistry &) = delete;
  PluginRegistry &operator=(const PluginRegistry &) = delete;

  // Runs `setUp` with a registrar for `name`; false (nothing run) when the name is empty or
  // already registered.
  bool registerPlugin(const std::string &name, const RegisterFunction &setUp);
  bool contains(const std::string &name) const;
  // Names in registration order.
  std::vector<std::string> names() const;

 private:
  BinaryMessenger &messenger_;
  std::vector<std::unique_ptr<Registrar>> registrars_;
};

}  // namespace quvo::engine
