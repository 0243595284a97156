#pragma once
// Preferences kept in memory only, for tests of the layers that take a `Preferences &`.
// `setFailWrites(true)` makes every later write and removal fail, leaving the values as they
// were, which is how a full disk or an unwritable folder looks to the caller.

#include <map>
#include <string>

#include "platform/prefs/preferences.hpp"

namespace quvo::prefs {

class MemoryPreferences final : public Preferences {
public:
  MemoryPreferences() = default;

  [[nodiscard]] std::optional<Value> get(std::string_view key) const override;
  [[nodiscard]] bool set(std::string_view key, Value value) override;
  [[nodiscard]] bool remove(std::string_view key) override;
  [[nodiscard]] std::vector<std::string> keys() const override;

  void setFailWrites(bool fail) { failWrites_ = fail; }
  // Successful writes and removals so far, so a test can tell that nothing was written.
  [[nodiscard]] int writeCount() const { return writeCount_; }

private:
  std::map<std::string, Value, std::less<>> values_;
  bool failWrites_ = false;
  int writeCount_ = 0;
};

}  // namespace quvo::prefs
