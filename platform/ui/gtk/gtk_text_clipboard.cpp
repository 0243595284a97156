/*
 * Puts plain text on the desktop clipboard and reads it back, both as coroutines. Writing finishes
 * without waiting, while reading turns GTK's callback into a completer that the coroutine awaits.
 * Each call looks the board up again from the stored display and throws when there is none.
 */
#include "platform/ui/gtk/gtk_text_clipboard.hpp"

#include <gtk/gtk.h>

#include <stdexcept>

namespace quvo::ui {

namespace {

GtkClipboard *clipboard(GdkDisplay *display) {
  GtkClipboard *board = display != nullptr
                            ? gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD)
                            : gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (board == nullptr) {
    throw std::runtime_error("The clipboard is not available.");
  }
  return board;
}

}  // namespace

async::Task<void> GtkTextClipboard::setText(std::string text) {
  // The length is given in bytes, so GTK does not have to look for a terminating zero.
  gtk_clipboard_set_text(clipboard(display_), text.data(), static_cast<gint>(text.size()));
  co_return;
}

async::Task<std::optional<std::string>> GtkTextClipboard::text() {
  GtkClipboard *board = clipboard(display_);
  async::Completer<std::optional<std::string>> done;
  gtk_clipboard_request_text(
      board,
      [](GtkClipboard *, const gchar *text, gpointer data) {
        auto *waiting = static_cast<async::Completer<std::optional<std::string>> *>(data);
        // No text and empty text both read as nothing.
        if (text == nullptr || *text == '\0') {
          waiting->complete(std::nullopt);
        } else {
          waiting->complete(std::string(text));
        }
        // GTK calls back once per request, so the heap copy made for this call is freed here,
        // after completing.
        delete waiting;
      },
      new async::Completer<std::optional<std::string>>(done));
  co_return co_await done;
}

}  // namespace quvo::ui
