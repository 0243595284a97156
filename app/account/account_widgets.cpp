/*
 * Builds GTK widgets for dialogs and opens and closes the modal that holds them. The builders
 * return managed widgets without a parent, so the caller must add each one to a container, which
 * then owns it. Opening stores the modal's layer in a Hosted value, and the same value has to be
 * given back to close it.
 */
#include "app/account/account_widgets.hpp"

#include <glibmm/main.h>

#include "app/core/ui/pages/common.hpp"
#include "platform/ui/gtk/window_overlay.hpp"

namespace quvo::app::account_widgets {

// The destructive class is added to the filled one, not swapped for it, so the theme can restyle
// just the differences.
Gtk::Button *filledButton(const std::string &text, bool destructive) {
  auto *button = Gtk::manage(new Gtk::Button(text));
  button->get_style_context()->add_class("quvo-filled");
  if (destructive) {
    button->get_style_context()->add_class("quvo-destructive");
  }
  return button;
}

Gtk::Button *outlinedButton(const std::string &text) {
  auto *button = Gtk::manage(new Gtk::Button(text));
  button->get_style_context()->add_class("quvo-outlined");
  return button;
}

Gtk::Button *textButton(const std::string &text) {
  auto *button = Gtk::manage(new Gtk::Button(text));
  button->set_relief(Gtk::RELIEF_NONE);
  // A link between the fields: as tall as its line, so a step's links and its whole error
  // fit in the dialog at the default window size.
  button->get_style_context()->add_class("quvo-link");
  return button;
}

Gtk::Label *wrapped(const std::string &text, bool muted) {
  Gtk::Label *label = makeLabel(text, TextRole::BodyMedium);
  label->set_line_wrap(true);
  // The typeface's own line gap is tall for a dialog's running text.
  PangoAttrList *attributes = pango_attr_list_new();
  // The number is a factor of the font's natural line height. The list takes over the inserted
  // attribute, and the label keeps its own reference to the list, so the unref below releases ours
  // alone.
  pango_attr_list_insert(attributes, pango_attr_line_height_new(1.25));
  gtk_label_set_attributes(label->gobj(), attributes);
  pango_attr_list_unref(attributes);
  // Limits the natural width, so long text wraps instead of widening the dialog.
  label->set_max_width_chars(52);
  label->set_xalign(0);
  if (muted) {
    label->get_style_context()->add_class("quvo-muted");
  }
  return label;
}

void leftToRight(Gtk::Entry &entry) { entry.set_direction(Gtk::TEXT_DIR_LTR); }

Gtk::Box *field(const std::string &label, Gtk::Entry &entry, const std::optional<std::string> &error,
                const std::string &hint) {
  auto *box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
  Gtk::Label *title = makeLabel(label, TextRole::LabelLarge);
  title->set_xalign(0);
  // Ties the title to the entry, so a mnemonic in the label would move the focus there.
  title->set_mnemonic_widget(entry);
  box->pack_start(*title, false, false);
  box->pack_start(entry, false, false);
  // An error takes the place of the hint, so the two never appear together.
  if (error) {
    Gtk::Label *message = makeLabel(*error, TextRole::BodySmall);
    message->set_xalign(0);
    message->get_style_context()->add_class("quvo-tone-danger");
    box->pack_start(*message, false, false);
  } else if (!hint.empty()) {
    Gtk::Label *note = makeLabel(hint, TextRole::BodySmall);
    note->set_xalign(0);
    note->get_style_context()->add_class("quvo-muted");
    box->pack_start(*note, false, false);
  }
  return box;
}

// False means that no overlay was found around the place: the content was not handed over and
// hosted is unchanged.
bool showModal(Gtk::Widget &place, Gtk::Widget &content, quvo::ui::ModalOptions options, Hosted &hosted) {
  quvo::ui::WindowOverlay *overlay = quvo::ui::WindowOverlay::find(place);
  if (!overlay) {
    return false;
  }
  hosted.layer = &overlay->showModal(content, std::move(options));
  return true;
}

void closeLater(Gtk::Widget &place, Hosted hosted, std::function<void()> after) {
  quvo::ui::WindowOverlay *overlay = quvo::ui::WindowOverlay::find(place);
  // The overlay is looked up before the wait, so the place itself is not needed in the idle turn.
  // The follow-up runs even when there was no overlay or layer to close.
  Glib::signal_idle().connect_once([overlay, hosted, after] {
    if (overlay && hosted.layer) {
      overlay->closeModal(*hosted.layer);
    }
    if (after) {
      after();
    }
  });
}

}  // namespace quvo::app::account_widgets
