/*
 * Gives pages their window-dependent behaviour by looking up from a widget to the overlay or
 * toplevel that holds it, so callers pass a widget and not a window. Notices and confirmations go
 * through that overlay and quietly give up when there is none. The two coroutines suspend until
 * the user or the save answers; the export then checks a shared flag, since its widget may have
 * been destroyed meanwhile.
 */
#include "app/core/ui/pages/common.hpp"

#include <memory>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/window.h>
#include <pango/pango-attributes.h>

#include "app/core/ui/breakpoints.hpp"
#include "app/core/ui/confirm_request.hpp"
#include "platform/async/task.hpp"
#include "platform/ui/gtk/window_overlay.hpp"

namespace quvo::app {

namespace {

// The size of the window that holds the place, or of the place itself while it has none.
std::pair<int, int> windowSize(const Gtk::Widget &place) {
  const Gtk::Widget *top = place.get_toplevel();
  if (auto *overlay = ui::WindowOverlay::find(place)) {
    top = overlay;
  }
  const Gtk::Allocation a = top->get_allocation();
  return {a.get_width(), a.get_height()};
}

// Tracks whether a widget still exists, for work that finishes after it may be gone.
std::shared_ptr<bool> aliveFlag(Gtk::Widget &place) {
  auto alive = std::make_shared<bool>(true);
  // The callback takes a plain pointer, so a heap-held copy of the shared_ptr travels as its data.
  // The callback clears the flag and frees that copy, while the caller's copy keeps the bool
  // readable.
  auto *holder = new std::shared_ptr<bool>(alive);
  place.add_destroy_notify_callback(holder, [](void *data) -> void * {
    auto *flag = static_cast<std::shared_ptr<bool> *>(data);
    **flag = false;
    delete flag;
    return nullptr;
  });
  return alive;
}

}  // namespace

bool isArabic(const Gtk::Widget &place) {
  return place.get_direction() == Gtk::TEXT_DIR_RTL;
}

bool isCompact(const Gtk::Widget &place) {
  return Breakpoints::compact(windowSize(place).first);
}

bool fillsScreen(const Gtk::Widget &place) {
  const auto [width, height] = windowSize(place);
  return Breakpoints::fillsScreen(width, height);
}

void showNotice(const Gtk::Widget &place, const std::string &text) {
  if (auto *overlay = ui::WindowOverlay::find(place)) {
    overlay->showNotice(text);
  }
}

async::Task<bool> confirmAction(Gtk::Widget &place, std::string body, std::string confirmLabel,
                                std::string title, bool destructive) {
  auto *overlay = ui::WindowOverlay::find(place);
  if (overlay == nullptr) {
    co_return false;
  }
  const ConfirmRequest request = ConfirmRequest::make(std::move(body), std::move(confirmLabel),
                                                      std::move(title), destructive,
                                                      isArabic(place));
  // Copies go to the button handlers and the dismissal hook, and the coroutine below waits for the
  // answer that one of them gives.
  async::Completer<bool> answer;

  auto *content = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 16);
  content->get_style_context()->add_class("quvo-dialog-body");
  auto *heading = makeLabel(request.title, TextRole::HeadlineSmall);
  heading->get_accessible()->set_role(Atk::ROLE_HEADING);
  content->pack_start(*heading, Gtk::PACK_SHRINK);
  auto *scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  // Short text gets its natural height and shows in full; scrolling starts once the body passes
  // 360 pixels.
  scroller->set_propagate_natural_height(true);
  scroller->set_propagate_natural_width(true);
  scroller->set_max_content_height(360);
  auto *bodyLabel = makeLabel(request.body, TextRole::BodyMedium);
  bodyLabel->set_line_wrap(true);
  bodyLabel->set_max_width_chars(50);
  scroller->add(*bodyLabel);
  content->pack_start(*scroller, Gtk::PACK_EXPAND_WIDGET);
  auto *actions = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  actions->set_halign(Gtk::ALIGN_END);
  Gtk::Button *focused = nullptr;
  for (const ConfirmRequest::Button &b : request.buttons) {
    auto *button = Gtk::make_managed<Gtk::Button>(b.label);
    auto style = button->get_style_context();
    // A destructive button counts as filled too, so it gets both classes; a text button gets
    // neither.
    if (b.style != ConfirmRequest::Style::Text) {
      style->add_class("quvo-filled");
    }
    if (b.style == ConfirmRequest::Style::FilledDestructive) {
      style->add_class("quvo-destructive");
    }
    const bool confirms = b.role == ConfirmRequest::Role::Confirm;
    button->signal_clicked().connect([answer, confirms]() mutable { answer.complete(confirms); });
    if (b.focused) {
      focused = button;
    }
    actions->pack_start(*button, Gtk::PACK_SHRINK);
  }
  content->pack_start(*actions, Gtk::PACK_SHRINK);
  content->show_all();

  ui::ModalOptions options;
  options.dismissOnOutsideClick = request.dismissOnOutsideClick;
  options.maxWidth = ConfirmRequest::kBodyMaxWidth + 48;
  options.initialFocus = focused;
  options.onDismissed = [answer]() mutable { answer.complete(false); };
  ui::ModalLayer &layer = overlay->showModal(*content, std::move(options));
  const bool confirmed = co_await answer;
  // A button answered: close the dialog (a dismissal has closed it already).
  overlay->closeModal(layer);
  co_return confirmed;
}

async::Task<void> exportText(Gtk::Widget &place, SaveLocalFile save, bool arabic,
                             std::string fileName, std::string text) {
  // Taken before the suspension, because `place` is a reference and may dangle once the save
  // returns.
  const std::shared_ptr<bool> alive = aliveFlag(place);
  std::optional<std::string> notice =
      co_await exportTextNotice(std::move(save), arabic, std::move(fileName), std::move(text));
  // The order matters: `*alive` is tested before get_mapped, which must not be called on a
  // destroyed widget.
  if (notice && *alive && place.get_mapped()) {
    showNotice(place, *notice);
  }
}

void applyTextRole(Gtk::Label &label, TextRole role) {
  auto style = label.get_style_context();
  // Every role class is removed first, so a label given a second role does not keep the look of
  // the first.
  for (const TextStyle &s : kTextStyles) {
    style->remove_class(std::string(s.cssClass));
  }
  const TextStyle &chosen = textStyle(role);
  style->add_class(std::string(chosen.cssClass));
  // GTK 3's stylesheet has no line height; Pango takes it as a factor.
  PangoAttrList *attrs = pango_attr_list_new();
  // The list takes ownership of the attribute and the label takes its own reference to the list,
  // so only the local reference is dropped afterwards.
  pango_attr_list_insert(attrs, pango_attr_line_height_new(chosen.lineHeight));
  gtk_label_set_attributes(label.gobj(), attrs);
  pango_attr_list_unref(attrs);
}

Gtk::Label *makeLabel(const std::string &text, TextRole role) {
  auto *label = Gtk::make_managed<Gtk::Label>();
  label->set_use_markup(false);
  label->set_text(text);
  label->set_xalign(0.0F);
  label->set_line_wrap(true);
  // Breaks inside a word only when the word does not fit on a line by itself, so a long unbroken
  // string cannot force the label wide.
  label->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  applyTextRole(*label, role);
  return label;
}

std::string toneClass(QuvoTone tone) {
  // Without a default case, compilers can warn when a tone is added but not handled; a value
  // outside the enumerators ends up neutral.
  switch (tone) {
    case QuvoTone::Success: return "quvo-tone-success";
    case QuvoTone::Warning: return "quvo-tone-warning";
    case QuvoTone::Danger: return "quvo-tone-danger";
    case QuvoTone::Info: return "quvo-tone-info";
    case QuvoTone::Neutral: return "quvo-tone-neutral";
  }
  return "quvo-tone-neutral";
}

// The connection is not handed back, so `fn` stays attached while `place` lives and what it
// captures must last as long. The first call is synchronous: in a constructor, the members `fn`
// touches have to be ready beforehand.
void onDirection(Gtk::Widget &place, std::function<void(bool arabic)> fn) {
  fn(isArabic(place));
  place.signal_direction_changed().connect(
      [&place, fn](Gtk::TextDirection) { fn(isArabic(place)); });
}

}  // namespace quvo::app
