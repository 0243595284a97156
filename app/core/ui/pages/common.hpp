#pragma once
// The functions every page uses beside the shared parts: the ambient language and window size
// rules, notices, confirmations, exports, and text in the theme's styles.

#include <string>

#include <gtkmm/label.h>
#include <gtkmm/widget.h>

#include "app/core/quvo_tone.hpp"
#include "app/core/ui/export_text.hpp"
#include "app/core/ui/text_style.hpp"
#include "platform/async/task.hpp"

namespace quvo::app {

// The place is laid out right to left (the root does so when the interface is Arabic).
[[nodiscard]] bool isArabic(const Gtk::Widget &place);
// The place's window is narrower than 600.
[[nodiscard]] bool isCompact(const Gtk::Widget &place);
// Compact, or the window is lower than 480.
[[nodiscard]] bool fillsScreen(const Gtk::Widget &place);

// Shows the text as a transient notice in the place's window; nothing when it has none.
void showNotice(const Gtk::Widget &place, const std::string &text);

// Asks with a modal dialog: title, body, "Cancel" (focused) and the confirm button, in the
// error colours when `destructive`. True only when the confirm button was pressed.
async::Task<bool> confirmAction(Gtk::Widget &place, std::string body, std::string confirmLabel,
                                std::string title, bool destructive = false);

// Saves the text as UTF-8 under the suggested name and tells how it went, in the language of
// `arabic` (the workspace's flag), while the place is still shown. Never throws.
async::Task<void> exportText(Gtk::Widget &place, SaveLocalFile save, bool arabic,
                             std::string fileName, std::string text);

// A label in one of the theme's text styles (size, weight, line height), plain text only.
Gtk::Label *makeLabel(const std::string &text, TextRole role);
void applyTextRole(Gtk::Label &label, TextRole role);

// The CSS class of a tone ("quvo-tone-danger").
[[nodiscard]] std::string toneClass(QuvoTone tone);

// Calls `fn` now and whenever the place's direction changes (the language switched).
void onDirection(Gtk::Widget &place, std::function<void(bool arabic)> fn);

}  // namespace quvo::app
