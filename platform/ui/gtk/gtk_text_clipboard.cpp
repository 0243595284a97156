#include "platform/ui/gtk/gtk_text_clipboard.hpp"

#include <stdexcept>

#include <gtkmm/clipboard.h>

namespace quvo::ui {

namespace {

Glib::RefPtr<Gtk::Clipboard> clipboard() {
  auto board = Gtk::Clipboard::get(GDK_SELECTION_CLIPBOARD);
  if (!board) {
    throw std::runtime_error("The clipboard is not available.");
  }
  return board;
}

}  // namespace

async::Task<void> GtkTextClipboard::setText(std::string text) {
  auto board = clipboard();
  board->set_text(text);
  co_return;
}

async::Task<std::optional<std::string>> GtkTextClipboard::text() {
  auto board = clipboard();
  async::Completer<std::optional<std::string>> done;
  board->request_text([done](const Glib::ustring &text) mutable {
    // GTK hands an empty string both for no text and for empty text.
    if (text.empty()) {
      done.complete(std::nullopt);
    } else {
      done.complete(std::string(text));
    }
  });
  co_return co_await done;
}

}  // namespace quvo::ui
