/*
 * Asks for a target with the native save dialog and writes the bytes there through GIO. `save`
 * waits for `chooseSaveLocation`, ends with false when no path comes back, and otherwise finishes
 * after the write.
 */
#include "platform/ui/gtk/gtk_file_saver.hpp"

#include <stdexcept>

#include <giomm/file.h>
#include <gtkmm/dialog.h>
#include <gtkmm/filechoosernative.h>

namespace quvo::ui {

// Works byte by byte: "a/b" becomes "a_b". The unsigned cast keeps UTF-8 letters whole, since
// their bytes would be negative as signed chars and pass for control characters.
std::string GtkFileSaver::safeFileName(const std::string &suggestedName) {
  std::string name;
  name.reserve(suggestedName.size());
  for (char c : suggestedName) {
    // Folder separators and control characters have no place in a file name.
    if (c == '/' || c == '\\' || (static_cast<unsigned char>(c) < 0x20)) {
      name += '_';
    } else {
      name += c;
    }
  }
  if (name.empty() || name == "." || name == "..") {
    return "file";
  }
  return name;
}

// GLib errors are rethrown as `std::runtime_error`, so callers need not know GLib's types.
void GtkFileSaver::writeWhole(const std::string &path, const std::vector<std::uint8_t> &bytes) {
  try {
    auto file = Gio::File::create_for_path(path);
    std::string newEtag;
    // Writes to a temporary file in the same folder and renames it over the target.
    file->replace_contents(reinterpret_cast<const char *>(bytes.data()), bytes.size(), "",
                           newEtag, false, Gio::FILE_CREATE_REPLACE_DESTINATION);
  } catch (const Glib::Error &error) {
    throw std::runtime_error(error.what());
  }
}

async::Task<std::optional<std::string>> GtkFileSaver::chooseSaveLocation(
    std::string suggestedName) {
  auto chooser = Gtk::FileChooserNative::create("", Gtk::FILE_CHOOSER_ACTION_SAVE);
  if (parent_ != nullptr) {
    chooser->set_transient_for(*parent_);
  }
  chooser->set_modal(true);
  chooser->set_do_overwrite_confirmation(true);
  chooser->set_current_name(safeFileName(suggestedName));
  async::Completer<std::optional<std::string>> done;
  // The handler holds a reference to the chooser that owns the signal, a cycle that keeps the
  // dialog alive while it is open.
  auto connection = chooser->signal_response().connect([chooser, done](int response) mutable {
    if (response == Gtk::RESPONSE_ACCEPT) {
      // A portal may hand back a URI; turn it into a path.
      auto file = chooser->get_file();
      std::string path = file ? file->get_path() : std::string();
      // A location with no local path ends like a cancelled dialog.
      if (path.empty()) {
        done.complete(std::nullopt);
      } else {
        done.complete(std::move(path));
      }
    } else {
      done.complete(std::nullopt);
    }
  });
  chooser->show();
  std::optional<std::string> chosen = co_await done;
  // Drops the handler and its reference to the chooser, which breaks the cycle and lets the dialog
  // be freed.
  connection.disconnect();
  co_return chosen;
}

async::Task<bool> GtkFileSaver::save(std::string suggestedName, std::vector<std::uint8_t> bytes) {
  std::optional<std::string> path = co_await chooseSaveLocation(std::move(suggestedName));
  if (!path) {
    co_return false;
  }
  // An exception here leaves through the task, so a caller can tell a failed write from the false
  // of a cancelled dialog.
  writeWhole(*path, bytes);
  co_return true;
}

}  // namespace quvo::ui
