#pragma once
// Saving a file where the user chooses: the desktop's save dialog (through the portal when
// one runs) with the suggested name, asking before it replaces an existing file. The GTK
// implementation is `quvo::ui::GtkFileSaver`; tests pass a fake.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/task.hpp"

namespace quvo::ui {

class FileSaver {
 public:
  FileSaver() = default;
  FileSaver(const FileSaver &) = delete;
  FileSaver &operator=(const FileSaver &) = delete;
  virtual ~FileSaver() = default;

  // The path the user chose, or nothing when the dialog was cancelled.
  virtual async::Task<std::optional<std::string>> chooseSaveLocation(std::string suggestedName) = 0;

  // Asks for a place and writes the bytes there whole (replacing the file only once all of
  // it is written). True when written, false when cancelled; a failed write throws.
  virtual async::Task<bool> save(std::string suggestedName, std::vector<std::uint8_t> bytes) = 0;
};

}  // namespace quvo::ui
