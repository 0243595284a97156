/*
 * Builds a list of radio-style buttons in a modal layer and suspends until one is clicked or the
 * dialog is dismissed. The entries, Cancel and the layer's dismissal all complete the same
 * completer, which the coroutine awaits at its end. The widgets and the initial focus are settled
 * before the layer is shown, and the click handlers are connected after it, since they need the
 * layer in order to close it.
 */
#include "app/session_screen/option_picker.hpp"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>

#include "app/core/l10n.hpp"
#include "app/core/ui/pages/common.hpp"
#include "app/session_screen/screen_messages.hpp"
#include "platform/ui/gtk/window_overlay.hpp"

namespace quvo::app {

// `place` and `l10n` are references, so they must live until the dialog has been put up; neither
// is used after that. The other arguments are held by value in the coroutine.
quvo::async::Task<std::optional<std::string>> pickOption(Gtk::Widget &place,
                                                         const AppLocalizations &l10n,
                                                         std::string title,
                                                         std::vector<PickerOption> options,
                                                         std::string current) {
  ui::WindowOverlay *overlay = ui::WindowOverlay::find(place);
  if (overlay == nullptr) {
    // Without an overlay there is nowhere to show the dialog, and the caller gets the same empty
    // result as for a cancel.
    co_return std::nullopt;
  }
  quvo::async::Completer<std::optional<std::string>> answer;
  auto *box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
  box->set_border_width(24);
  box->set_size_request(320, -1);
  box->get_style_context()->add_class("session-picker");
  Gtk::Label *heading = makeLabel(title, TextRole::TitleLarge);
  heading->set_xalign(0);
  heading->set_margin_bottom(12);
  box->pack_start(*heading, false, false);
  ui::ModalOptions modal;
  modal.maxWidth = 420;
  modal.onDismissed = [answer]() mutable { answer.complete(std::nullopt); };
  std::vector<std::pair<Gtk::Button *, std::string>> rows;
  for (const PickerOption &option : options) {
    const bool chosen = option.value == current;
    auto *row = Gtk::manage(new Gtk::Button());
    row->get_style_context()->add_class("flat");
    row->get_style_context()->add_class("session-picker-option");
    auto *line = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
    auto *mark = Gtk::manage(new Gtk::Image(
        chosen ? "radio-checked-symbolic" : "radio-symbolic", Gtk::ICON_SIZE_BUTTON));
    mark->get_style_context()->add_class(chosen ? "session-picker-chosen" : "session-picker-free");
    // Next to a label with a hint the circle lines up with the top of the text; next to a label
    // alone it is centred.
    mark->set_valign(option.hint.empty() ? Gtk::ALIGN_CENTER : Gtk::ALIGN_START);
    line->pack_start(*mark, false, false);
    auto *texts = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
    Gtk::Label *label = makeLabel(option.label, TextRole::BodyLarge);
    label->set_xalign(0);
    label->set_line_wrap(true);
    texts->pack_start(*label, false, false);
    if (!option.hint.empty()) {
      Gtk::Label *hint = makeLabel(option.hint, TextRole::BodySmall);
      hint->set_xalign(0);
      hint->set_line_wrap(true);
      hint->set_max_width_chars(44);
      hint->get_style_context()->add_class("quvo-muted");
      texts->pack_start(*hint, false, false);
    }
    line->pack_start(*texts, true, true);
    row->add(*line);
    // A screen reader hears the label and whether it is the current choice.
    row->get_accessible()->set_name(option.label);
    row->get_accessible()->set_role(Atk::ROLE_RADIO_BUTTON);
    // If several options carry the current value, each is marked and the last of them gets the
    // focus.
    if (chosen) {
      modal.initialFocus = row;
    }
    box->pack_start(*row, false, false);
    rows.emplace_back(row, option.value);
  }
  auto *actions = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  actions->set_halign(Gtk::ALIGN_END);
  actions->set_margin_top(12);
  auto *cancel = Gtk::manage(new Gtk::Button(std::string(l10n(msg::kCancel))));
  cancel->get_style_context()->add_class("quvo-outlined");
  actions->pack_start(*cancel, false, false);
  box->pack_start(*actions, false, false);
  // With no option equal to `current` the first row takes the focus, and with no options at all
  // Cancel does.
  if (modal.initialFocus == nullptr) {
    modal.initialFocus = rows.empty() ? static_cast<Gtk::Widget *>(cancel) : rows.front().first;
  }
  box->show_all();
  ui::ModalLayer *layer = &overlay->showModal(*box, modal);
  for (auto &[row, value] : rows) {
    // The handler owns a copy of the value and so does not depend on `rows`, a local of the
    // coroutine. The answer is given before the layer closes, so a dismissal reported by the close
    // could only come after it.
    row->signal_clicked().connect([overlay, layer, answer, value = value]() mutable {
      answer.complete(value);
      overlay->closeModal(*layer);
    });
  }
  cancel->signal_clicked().connect([overlay, layer, answer]() mutable {
    answer.complete(std::nullopt);
    overlay->closeModal(*layer);
  });
  co_return co_await answer;
}

}  // namespace quvo::app
