#pragma once
// The preferences store of the running program: one JSON object in one file, by default
// $XDG_CONFIG_HOME/quvo-remote/preferences.json.
//
// The file is read once, when the store is made; from then on the store answers from memory
// and every write replaces the whole file atomically, synchronously (the file is small, so
// this is fine on the main loop). A file that cannot be read or parsed is logged once and
// read as empty; it is left as it is until the next write replaces it. Members of unknown
// shape are skipped when reading (with one log line) and dropped by the next write.
//
// In the file: bool → JSON true/false, integer → JSON integer, double → JSON number with a
// fraction or exponent (so 5.0 stays a double), text → JSON string, list of texts → JSON
// array of strings.

#include <filesystem>
#include <map>
#include <string>

#include "platform/prefs/preferences.hpp"

namespace quvo::prefs {

class FilePreferences final : public Preferences {
public:
  static constexpr std::string_view kDefaultFileName = "preferences.json";
  static constexpr std::string_view kFolderName = "quvo-remote";

  // Reads <folder>/<fileName>. The folder is created by the first write.
  explicit FilePreferences(std::filesystem::path folder,
                           std::string fileName = std::string(kDefaultFileName));

  // $XDG_CONFIG_HOME/quvo-remote, or $HOME/.config/quvo-remote when XDG_CONFIG_HOME is unset,
  // empty or not absolute.
  [[nodiscard]] static std::filesystem::path defaultFolder();

  [[nodiscard]] const std::filesystem::path &path() const { return path_; }

  [[nodiscard]] std::optional<Value> get(std::string_view key) const override;
  [[nodiscard]] bool set(std::string_view key, Value value) override;
  [[nodiscard]] bool remove(std::string_view key) override;
  [[nodiscard]] std::vector<std::string> keys() const override;

private:
  using Map = std::map<std::string, Value, std::less<>>;

  void load();
  [[nodiscard]] bool save() const;

  std::filesystem::path path_;
  Map values_;
};

}  // namespace quvo::prefs
