#include "platform/engine/plugin_registry.hpp"

#include <glib.h>

namespace quvo::engine {

PluginRegistry::PluginRegistry(BinaryMessenger &hostEnd) : messenger_(hostEnd) {}

PluginRegistry::~PluginRegistry() {
  // Later plug-ins may stand on earlier ones: take them down newest first.
  while (!registrars_.empty()) {
    auto &kept = registrars_.back()->kept_;
    while (!kept.empty()) {
      kept.pop_back();
    }
    registrars_.pop_back();
  }
}

bool PluginRegistry::registerPlugin(const std::string &name, const RegisterFunction &setUp) {
  if (name.empty()) {
    g_warning("plug-in without a name refused");
    return false;
  }
  if (contains(name)) {
    g_warning("plug-in %s is registered already", name.c_str());
    return false;
  }
  registrars_.push_back(std::make_unique<Registrar>(name, messenger_));
  if (setUp) {
    setUp(*registrars_.back());
  }
  g_debug("plug-in %s registered", name.c_str());
  return true;
}

bool PluginRegistry::contains(const std::string &name) const {
  for (const auto &r : registrars_) {
    if (r->name() == name) {
      return true;
    }
  }
  return false;
}

std::vector<std::string> PluginRegistry::names() const {
  std::vector<std::string> out;
  out.reserve(registrars_.size());
  for (const auto &r : registrars_) {
    out.push_back(r->name());
  }
  return out;
}

}  // namespace quvo::engine
