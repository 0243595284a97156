#pragma once
// The desktop's save dialog (a native chooser, which goes through the file-chooser portal
// when one runs), with overwrite confirmation on. Writing replaces the target only once every
// byte is written.

#include <gtkmm/window.h>

#include "platform/ui/file_saver.hpp"

namespace quvo::ui {

class GtkFileSaver final : public FileSaver {
 public:
  explicit GtkFileSaver(Gtk::Window *parent = nullptr) : parent_(parent) {}

  async::Task<std::optional<std::string>> chooseSaveLocation(std::string suggestedName) override;
  async::Task<bool> save(std::string suggestedName, std::vector<std::uint8_t> bytes) override;

  // A suggested name reduced to a plain file name: a name that came from elsewhere cannot
  // point into another folder. Empty and dot names become "file".
  [[nodiscard]] static std::string safeFileName(const std::string &suggestedName);

  // Writes the bytes at the path whole (through a temporary file beside it); throws on
  // failure with the reason.
  static void writeWhole(const std::string &path, const std::vector<std::uint8_t> &bytes);

 private:
  Gtk::Window *parent_;
};

}  // namespace quvo::ui
