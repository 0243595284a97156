#include "app/session_screen/viewer_tool_buttons.hpp"

#include <algorithm>

#include <gdkmm/screen.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/separator.h>
#include <gtkmm/stylecontext.h>
#include <gtkmm/window.h>

#include "app/core/l10n.hpp"
#include "app/core/ui/pages/common.hpp"
#include "app/session_screen/screen_messages.hpp"
#include "app/session_screen/session_elapsed.hpp"
#include "app/session_screen/session_view_model.hpp"
#include "app/session_screen/toolbar_messages.hpp"

namespace quvo::app {
namespace {

// Light marks on the dark bar, dock and menu whatever the theme; the end button in the
// danger red; control granted in green.
constexpr const char *kToolsCss = R"css(
.session-stage-frame {
  background-color: #0b0d12;
}
.session-toolbar {
  background-color: rgba(15, 27, 51, 0.92);
  border-radius: 16px;
  padding: 4px 6px;
}
.session-dock-open {
  background-color: rgba(15, 27, 51, 0.92);
}
.quvo-window .session-toolbar label,
.quvo-window .session-dock label,
.session-toolbar image,
.session-dock image,
.session-toolbar-collapsed image {
  color: #ffffff;
}
.quvo-window .session-toolbar button,
.quvo-window .session-dock button,
.quvo-window .session-toolbar-collapsed button {
  color: #ffffff;
  padding: 8px;
  min-height: 22px;
  min-width: 22px;
  border-radius: 10px;
}
.quvo-window .session-toolbar button:hover,
.quvo-window .session-dock button:hover {
  background-color: rgba(255, 255, 255, 0.14);
}
.quvo-window .session-toolbar button:focus,
.quvo-window .session-dock button:focus,
.quvo-window .session-toolbar-collapsed button:focus {
  border-color: #ffffff;
  box-shadow: inset 0 0 0 1px #ffffff;
}
.quvo-window .session-toolbar button.session-tool-selected,
.quvo-window .session-dock button.session-tool-selected {
  background-color: rgba(255, 255, 255, 0.26);
}
.quvo-window .session-toolbar button:disabled image,
.quvo-window .session-dock button:disabled image {
  color: rgba(255, 255, 255, 0.38);
}
.session-dock-tab {
  background-color: rgba(15, 27, 51, 0.92);
  border-radius: 10px;
}
.quvo-window .session-dock button.session-dock-handle {
  padding: 0;
  background-color: transparent;
}
.quvo-window label.session-tool-badge {
  background-color: #d93025;
  color: #ffffff;
  border-radius: 999px;
  font-size: 10px;
  font-weight: 700;
  padding: 0 4px;
  min-width: 8px;
}
.quvo-window .session-toolbar-collapsed button.session-toolbar-handle {
  min-height: 18px;
  min-width: 64px;
  padding: 0;
  border-radius: 0 0 10px 10px;
  background-color: rgba(15, 27, 51, 0.92);
}
.quvo-window button.session-control-request {
  background-color: @quvo_primary;
  color: @quvo_on_primary;
  border-radius: 999px;
  padding: 8px 14px;
}
.quvo-window button.session-control-request:disabled {
  background-color: rgba(15, 27, 51, 0.92);
  color: #ffffff;
}
.quvo-window .session-control-request label {
  color: inherit;
}
.session-control-pill,
.session-connection-pill {
  background-color: rgba(15, 27, 51, 0.92);
  border-radius: 999px;
  padding: 8px 14px;
}
.session-control-pill.session-control-granted {
  background-color: #1e7b34;
}
.quvo-window .session-control-pill label,
.quvo-window .session-connection-pill label,
.session-control-pill image {
  color: #ffffff;
}
.quvo-window .session-toolbar button.session-end,
.quvo-window .session-more-menu button.session-end {
  background-color: #c5221f;
  color: #ffffff;
  padding: 8px 14px;
}
.quvo-window .session-more-menu button {
  padding: 8px 10px;
  border-radius: 8px;
}
.quvo-window .session-more-menu button label {
  color: @quvo_on_surface;
  font-weight: 400;
}
.quvo-window .session-more-menu button.session-end label {
  color: #ffffff;
  font-weight: 600;
}
.quvo-window .session-more-menu button.session-tool-selected {
  background-color: @quvo_primary_container;
}
.session-picker-chosen {
  color: @quvo_primary;
}
)css";

// The dot's colours as RGB.
void dotColour(ConnectionDot dot, double &r, double &g, double &b) {
  switch (dot) {
    case ConnectionDot::Green:
      r = 0x1e / 255.0, g = 0x8e / 255.0, b = 0x3e / 255.0;
      return;
    case ConnectionDot::Amber:
      r = 0xf9 / 255.0, g = 0xab / 255.0, b = 0x00 / 255.0;
      return;
    case ConnectionDot::Orange:
      r = 0xfa / 255.0, g = 0x7b / 255.0, b = 0x17 / 255.0;
      return;
  }
}

Gtk::Widget *badged(Gtk::Widget &child, int badge) {
  if (badge <= 0) {
    return &child;
  }
  auto *overlay = Gtk::manage(new Gtk::Overlay());
  overlay->add(child);
  auto *count = Gtk::manage(new Gtk::Label(std::to_string(badge)));
  count->get_style_context()->add_class("session-tool-badge");
  count->set_halign(Gtk::ALIGN_END);
  count->set_valign(Gtk::ALIGN_START);
  count->set_margin_top(-6);
  count->set_margin_end(-8);
  overlay->add_overlay(*count);
  return overlay;
}

}  // namespace

void installViewerToolsStyle() {
  static bool installed = false;
  if (installed) {
    return;
  }
  auto screen = Gdk::Screen::get_default();
  if (!screen) {
    return;
  }
  installed = true;
  auto provider = Gtk::CssProvider::create();
  try {
    provider->load_from_data(kToolsCss);
  } catch (const Glib::Error &error) {
    g_warning("viewer tools style not loaded: %s", error.what().c_str());
    return;
  }
  Gtk::StyleContext::add_provider_for_screen(screen, provider,
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
}

bool focusInside(const Gtk::Widget &place, const Gtk::Widget &part) {
  const auto *window = dynamic_cast<const Gtk::Window *>(place.get_toplevel());
  if (window == nullptr) {
    return false;
  }
  const Gtk::Widget *focus = window->get_focus();
  return focus != nullptr && (focus == &part || focus->is_ancestor(const_cast<Gtk::Widget &>(part)));
}

// ---- KeyedBox ----

KeyedBox::KeyedBox(Gtk::Orientation orientation, int spacing) : Gtk::Box(orientation, spacing) {}

bool KeyedBox::update(const std::string &signature, const std::function<void()> &build) {
  if (built_ && signature == signature_) {
    return false;
  }
  std::string focusedKey;
  for (const auto &[key, widget] : keyed_) {
    if (focusInside(*this, *widget)) {
      focusedKey = key;
    }
  }
  keyed_.clear();
  for (Gtk::Widget *child : get_children()) {
    remove(*child);
    delete child;
  }
  signature_ = signature;
  built_ = true;
  build();
  show_all();
  if (!focusedKey.empty()) {
    if (Gtk::Widget *again = keyed(focusedKey); again != nullptr && again->get_can_focus()) {
      again->grab_focus();
    }
  }
  return true;
}

void KeyedBox::add(const std::string &key, Gtk::Widget &widget, bool expand) {
  pack_start(widget, expand, expand);
  if (!key.empty()) {
    keyed_[key] = &widget;
  }
}

Gtk::Widget *KeyedBox::keyed(const std::string &key) const {
  const auto found = keyed_.find(key);
  return found == keyed_.end() ? nullptr : found->second;
}

// ---- tool buttons ----

Gtk::Button *toolButton(const ViewerTool &tool, std::function<void()> press) {
  auto *button = Gtk::manage(new Gtk::Button());
  button->get_style_context()->add_class("session-tool");
  auto *image = Gtk::manage(new Gtk::Image(tool.icon, Gtk::ICON_SIZE_BUTTON));
  button->add(*badged(*image, tool.badge));
  button->set_tooltip_text(tool.label);
  button->get_accessible()->set_name(tool.label);
  if (tool.badge > 0) {
    button->get_accessible()->set_description(std::to_string(tool.badge));
  }
  if (tool.selected) {
    button->get_style_context()->add_class("session-tool-selected");
  }
  button->set_sensitive(tool.enabled());
  std::function<void()> run = press ? std::move(press) : tool.action;
  button->signal_clicked().connect([run] {
    if (run) {
      run();
    }
  });
  return button;
}

std::string toolSignature(const ViewerTool &tool) {
  return std::to_string(static_cast<int>(tool.id)) + "|" + tool.icon + "|" + tool.label + "|" +
         (tool.enabled() ? "1" : "0") + std::to_string(tool.badge) + (tool.selected ? "s" : "") +
         ";";
}

Gtk::Widget *controlButtonView(ViewerTools &tools, const ControlButtonLook &look,
                               std::int64_t nowMs) {
  if (look.form != ControlForm::Request) {
    auto *pill = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
    pill->get_style_context()->add_class("session-control-pill");
    if (look.form == ControlForm::Granted) {
      pill->get_style_context()->add_class("session-control-granted");
      pill->pack_start(*Gtk::manage(new Gtk::Image("input-mouse-symbolic", Gtk::ICON_SIZE_BUTTON)),
                       false, false);
    }
    const std::string text = look.form == ControlForm::ViewOnly
                                 ? SessionElapsed(look.label, look.elapsedSince).text(nowMs)
                                 : look.label;
    auto *label = Gtk::manage(new Gtk::Label(text));
    pill->pack_start(*label, false, false);
    pill->get_accessible()->set_name(look.accessibleName);
    label->get_accessible()->set_name(look.accessibleName);
    pill->set_valign(Gtk::ALIGN_CENTER);
    return pill;
  }
  auto *button = Gtk::manage(new Gtk::Button());
  button->get_style_context()->add_class("session-control-request");
  auto *inner = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
  inner->pack_start(*Gtk::manage(new Gtk::Image("input-mouse-symbolic", Gtk::ICON_SIZE_BUTTON)),
                    false, false);
  inner->pack_start(*Gtk::manage(new Gtk::Label(look.label)), false, false);
  button->add(*inner);
  button->get_accessible()->set_name(look.accessibleName);
  button->set_sensitive(look.enabled);
  button->set_valign(Gtk::ALIGN_CENTER);
  button->signal_clicked().connect([&tools] { tools.pressControl(); });
  return button;
}

std::string controlSignature(const ControlButtonLook &look, std::int64_t nowMs) {
  const std::string text = look.form == ControlForm::ViewOnly
                               ? SessionElapsed(look.label, look.elapsedSince).text(nowMs)
                               : look.label;
  return std::to_string(static_cast<int>(look.form)) + text + (look.enabled ? "1" : "0");
}

Gtk::Widget *connectionDotView(ConnectionDot dot) {
  auto *area = Gtk::manage(new Gtk::DrawingArea());
  area->set_size_request(9, 9);
  area->set_valign(Gtk::ALIGN_CENTER);
  area->signal_draw().connect([dot](const Cairo::RefPtr<Cairo::Context> &cr) {
    double r = 0, g = 0, b = 0;
    dotColour(dot, r, g, b);
    cr->set_source_rgb(r, g, b);
    cr->arc(4.5, 4.5, 4.5, 0, 2 * M_PI);
    cr->fill();
    return true;
  });
  return area;
}

Gtk::Button *moreButton(ViewerTools &tools, bool vertical) {
  const std::string label(tools.l10n()(msg::tools::kMoreSessionTools));
  ViewerTool more{ViewerToolId::More,
                  vertical ? "view-more-symbolic" : "view-more-horizontal-symbolic", label,
                  [&tools] { tools.toggleMoreMenu(); }, tools.moreBadge(), tools.moreMenuOpen()};
  Gtk::Button *button = toolButton(more);
  button->get_style_context()->add_class("session-more");
  return button;
}

// ---- MoreMenu ----

MoreMenu::MoreMenu(SessionViewState &state) : state_(state) {}

MoreMenu::~MoreMenu() {
  syncing_ = true;
  if (popover_) {
    popover_->hide();
    popover_.reset();
  }
}

void MoreMenu::attach(Gtk::Button &button) {
  anchor_ = &button;
  if (popover_) {
    popover_->set_relative_to(button);
  }
}

void MoreMenu::detach() {
  anchor_ = nullptr;
  if (popover_ && popover_->get_visible()) {
    syncing_ = true;
    popover_->popdown();
    syncing_ = false;
  }
}

void MoreMenu::sync() {
  ViewerTools &tools = state_.tools();
  const bool open = tools.moreMenuOpen() && anchor_ != nullptr;
  if (!open) {
    if (popover_ && popover_->get_visible()) {
      syncing_ = true;
      popover_->popdown();
      syncing_ = false;
    }
    return;
  }
  if (!popover_) {
    popover_ = std::make_unique<Gtk::Popover>(*anchor_);
    popover_->get_style_context()->add_class("session-more-menu");
    popover_->signal_closed().connect([this] { onClosed(); });
    auto *scroll = Gtk::manage(new Gtk::ScrolledWindow());
    scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroll->set_propagate_natural_height(true);
    scroll->set_propagate_natural_width(true);
    entries_ = Gtk::manage(new KeyedBox(Gtk::ORIENTATION_VERTICAL, 2));
    entries_->set_border_width(6);
    scroll->add(*entries_);
    popover_->add(*scroll);
  }
  // At least 208 and at most 272 wide; 0.42 of the window's height, kept between 96 and 280.
  auto *scroll = dynamic_cast<Gtk::ScrolledWindow *>(popover_->get_child());
  int windowHeight = 720;
  if (auto *window = dynamic_cast<Gtk::Window *>(anchor_->get_toplevel())) {
    int width = 0;
    window->get_size(width, windowHeight);
  }
  const int maxHeight = std::clamp(static_cast<int>(windowHeight * 0.42), 96, 280);
  if (scroll != nullptr) {
    scroll->set_min_content_width(208);
    scroll->set_max_content_width(272);
    scroll->set_max_content_height(maxHeight);
  }
  rebuild();
  if (!popover_->get_visible()) {
    popover_->show_all();
    popover_->popup();
  }
}

void MoreMenu::rebuild() {
  ViewerTools &tools = state_.tools();
  const AppLocalizations &l10n = state_.l10n();
  const std::vector<ViewerTool> list = tools._viewerTools();
  std::string signature;
  for (const ViewerTool &tool : list) {
    signature += toolSignature(tool);
  }
  const bool phone = tools.phone();
  signature += phone ? (tools.autoKeyboard() ? "P1" : "P0") : "W";
  signature += state_.ending() ? "e" : "";
  entries_->update(signature, [&] {
    for (const ViewerTool &tool : list) {
      auto *entry = Gtk::manage(new Gtk::Button());
      auto *line = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
      line->pack_start(*badged(*Gtk::manage(new Gtk::Image(tool.icon, Gtk::ICON_SIZE_BUTTON)),
                               tool.badge),
                       false, false);
      auto *label = Gtk::manage(new Gtk::Label(tool.label));
      label->set_xalign(0);
      label->set_line_wrap(true);
      label->set_lines(2);
      label->set_ellipsize(Pango::ELLIPSIZE_END);
      label->set_max_width_chars(26);
      line->pack_start(*label, true, true);
      entry->add(*line);
      entry->get_style_context()->add_class("flat");
      if (tool.selected) {
        entry->get_style_context()->add_class("session-tool-selected");
      }
      entry->set_sensitive(tool.enabled());
      entry->signal_clicked().connect([&tools, tool] { tools.chooseFromMenu(tool); });
      entries_->add("tool:" + std::to_string(static_cast<int>(tool.id)), *entry);
    }
    if (phone) {
      auto *check =
          Gtk::manage(new Gtk::CheckButton(std::string(l10n(msg::tools::kOpenKeyboardInFields))));
      check->set_active(tools.autoKeyboard());
      check->signal_toggled().connect([&tools, check] { tools.setAutoKeyboard(check->get_active()); });
      entries_->add("auto-keyboard", *check);
    }
    entries_->add("", *Gtk::manage(new Gtk::Separator()));
    auto *end = Gtk::manage(new Gtk::Button());
    auto *line = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
    line->pack_start(*Gtk::manage(new Gtk::Image("call-stop-symbolic", Gtk::ICON_SIZE_BUTTON)),
                     false, false);
    auto *label = Gtk::manage(new Gtk::Label(std::string(l10n(msg::kEndSession))));
    label->set_xalign(0);
    line->pack_start(*label, true, true);
    end->add(*line);
    end->get_style_context()->add_class("session-end");
    end->set_sensitive(!state_.ending());
    SessionViewState *state = &state_;
    end->signal_clicked().connect([state] {
      state->tools().closeMoreMenu();
      quvo::async::spawn(state->endOrClose());
    });
    entries_->add("end", *end);
  });
}

void MoreMenu::onClosed() {
  // Escape or a click outside closed the menu: the model follows, nothing else happens.
  if (!syncing_) {
    state_.tools().closeMoreMenu();
  }
}

}  // namespace quvo::app
