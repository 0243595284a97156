#pragma once
// The licences of what the program bundles, listed where the user reads about the program.
// Each entry names its package; its text is loaded only when the list is shown.

#include <functional>
#include <string>
#include <vector>

namespace quvo::app {

class LicenceRegistry {
 public:
  struct Entry {
    std::string packageName;
    std::function<std::string()> loadText;
  };

  LicenceRegistry() = delete;

  // Registered once at start-up; a second entry for the same package replaces the first.
  static void add(std::string packageName, std::function<std::string()> loadText);
  [[nodiscard]] static const std::vector<Entry> &entries();
};

}  // namespace quvo::app
