#pragma once
// Replacing a small file so that a reader, or the next start after a crash or power loss,
// sees either the old contents or the new, never a mix.

#include <filesystem>
#include <string>
#include <string_view>

namespace quvo::prefs {

// Writes `contents` to a temporary file in the destination's folder (created with mode 0700
// when missing), flushes it to disk and renames it over `path`. The file gets mode 0600. On
// failure the destination is untouched, the temporary file is gone, `error` says why and the
// result is false.
[[nodiscard]] bool writeFileAtomically(const std::filesystem::path &path,
                                       std::string_view contents, std::string &error);

}  // namespace quvo::prefs
