/*
 * Keeps one process-wide list of packages and their text loaders, with at most one entry per
 * package name.
 */
#include "app/core/licence_registry.hpp"

#include <algorithm>
#include <utility>

namespace quvo::app {

namespace {

// Built on first use, so add also works during static initialisation.
std::vector<LicenceRegistry::Entry> &registry() {
  static std::vector<LicenceRegistry::Entry> entries;
  return entries;
}

}  // namespace

void LicenceRegistry::add(std::string packageName, std::function<std::string()> loadText) {
  auto &entries = registry();
  // Erasing before appending moves a package that is added again to the end.
  std::erase_if(entries, [&](const Entry &e) { return e.packageName == packageName; });
  entries.push_back({std::move(packageName), std::move(loadText)});
}

const std::vector<LicenceRegistry::Entry> &LicenceRegistry::entries() { return registry(); }

}  // namespace quvo::app
