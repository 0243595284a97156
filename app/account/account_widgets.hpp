#pragma once
// Small widget builders shared by the account dialogs: buttons in the theme's styles, a
// labelled field with its hint and message, and the modal that hosts a dialog until it closes.

#include <functional>
#include <optional>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>

#include "platform/async/task.hpp"
#include "platform/ui/gtk/modal_layer.hpp"

namespace quvo::app::account_widgets {

Gtk::Button *filledButton(const std::string &text, bool destructive = false);
Gtk::Button *outlinedButton(const std::string &text);
Gtk::Button *textButton(const std::string &text);
// A label over `entry`, then the field's message (an error) or else its hint.
Gtk::Box *field(const std::string &label, Gtk::Entry &entry, const std::optional<std::string> &error,
                const std::string &hint = {});
Gtk::Label *wrapped(const std::string &text, bool muted = false);
// Lays an entry out left to right whatever the window's direction (codes, addresses, keys).
void leftToRight(Gtk::Entry &entry);

// Shows `content` as a modal of the window around `place` and waits until `closer` is called
// with the layer gone. `content` is handed to the modal (managed).
struct Hosted {
  quvo::ui::ModalLayer *layer = nullptr;
};
[[nodiscard]] bool showModal(Gtk::Widget &place, Gtk::Widget &content, quvo::ui::ModalOptions options,
                             Hosted &hosted);
// Closes the hosted modal on the next idle turn (never inside a handler of its own widgets).
void closeLater(Gtk::Widget &place, Hosted hosted, std::function<void()> after);

}  // namespace quvo::app::account_widgets
