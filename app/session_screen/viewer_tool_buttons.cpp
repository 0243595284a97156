/*
 * Builds the controls of the viewer's toolbar and dock: tool buttons, the control pill or request
 * button, the connection dot, and the More menu that floats over the stage. Controls are not
 * updated in place. Their look is written into a signature string, and KeyedBox throws its
 * children away and builds them again when that string differs, carrying the keyboard focus over
 * by key. The menu's open state lives in ViewerTools: buttons and taps change it there, and
 * MoreMenu::sync then brings the widgets into line. A menu needs attach with its button before
 * sync can open it, and detach before that button goes away.
 */
#include "app/session_screen/viewer_tool_buttons.hpp"

#include <algorithm>

#include <gdkmm/screen.h>
#include <gtkmm/checkbutton.h>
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
#include "app/core/ui/quvo_style.hpp"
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
.session-more-menu {
  background-color: @quvo_surface;
  border: 1px solid @quvo_line;
  border-radius: 14px;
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
  // A value outside these cases would leave r, g and b untouched, so the caller sets them
  // beforehand.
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

// Without a positive count the child comes back unwrapped, so callers must pack the returned
// widget and not the child. Otherwise the child sits inside an overlay with the count at its top
// end corner.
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

// The static flag is shared by all calls in the process and handed to addAreaStyle together with
// the sheet. The sheet uses @quvo_ colour names without defining them, so the style that defines
// them has to be loaded as well.
void installViewerToolsStyle() {
  static bool installed = false;
  QuvoStyle::addAreaStyle(installed, kToolsCss, "viewer tools");
}

// The first widget serves just to find the window; the second is the one tested, and it counts
// when it or something inside it has the focus. Outside a window the answer is false. The cast is
// there because is_ancestor takes a non-const widget.
bool focusInside(const Gtk::Widget &place, const Gtk::Widget &part) {
  const auto *window = dynamic_cast<const Gtk::Window *>(place.get_toplevel());
  if (window == nullptr) {
    return false;
  }
  const Gtk::Widget *focus = window->get_focus();
  return focus != nullptr &&
         (focus == &part || focus->is_ancestor(const_cast<Gtk::Widget &>(part)));
}

// ---- KeyedBox ----

KeyedBox::KeyedBox(Gtk::Orientation orientation, int spacing) : Gtk::Box(orientation, spacing) {}

// Returns false and leaves the children alone when the signature is unchanged, which keeps hover,
// focus and a press in progress intact across frequent updates. The build callback runs before
// this returns, so it may refer to the caller's locals. The built_ flag makes the first call build
// even for an empty signature.
bool KeyedBox::update(const std::string &signature, const std::function<void()> &build) {
  if (built_ && signature == signature_) {
    return false;
  }
  // The focused key has to be found before the children are deleted, since afterwards neither the
  // widgets nor the window's focus can tell which control it was.
  std::string focusedKey;
  for (const auto &[key, widget] : keyed_) {
    if (focusInside(*this, *widget)) {
      focusedKey = key;
    }
  }
  // The map holds plain pointers to the children, so it is emptied before they are deleted. The
  // box owns what was added to it; a pointer got from keyed() is no longer valid after a rebuild.
  keyed_.clear();
  for (Gtk::Widget *child : get_children()) {
    remove(*child);
    delete child;
  }
  signature_ = signature;
  built_ = true;
  build();
  // Each control shows; the box itself keeps whatever visibility its owner gave it.
  for (Gtk::Widget *child : get_children()) {
    child->show_all();
  }
  if (!focusedKey.empty()) {
    // The control may be missing from the new set or unable to take the focus, and then the focus
    // is not moved by this box.
    if (Gtk::Widget *again = keyed(focusedKey); again != nullptr && again->get_can_focus()) {
      again->grab_focus();
    }
  }
  return true;
}

// An empty key packs the widget without remembering it, as for a separator. Such a widget can be
// neither looked up nor given the focus back. When a key is used twice, the later widget takes its
// place in the map.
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
  // The button shows just an icon, so the label goes into the tooltip and the accessible name. A
  // badge count is given as the accessible description too, because it is otherwise merely drawn.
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
  // A press handler given by the caller replaces the tool's own action. The click handler keeps a
  // copy, since the tool is a reference that may be gone by the time of the click; with both
  // empty, a click does nothing.
  std::function<void()> run = press ? std::move(press) : tool.action;
  button->signal_clicked().connect([run] {
    if (run) {
      run();
    }
  });
  return button;
}

// Holds what the button draws, and whatever new thing a button comes to show must be added here or
// it will not refresh. A tool with id 3, icon "a", label "Chat", enabled, with a badge of 2 and
// selected gives "3|a|Chat|12s;". The closing semicolon lets the signatures of several tools be
// joined. The action is left out, so a change of action alone does not rebuild.
std::string toolSignature(const ViewerTool &tool) {
  return std::to_string(static_cast<int>(tool.id)) + "|" + tool.icon + "|" + tool.label + "|" +
         (tool.enabled() ? "1" : "0") + std::to_string(tool.badge) + (tool.selected ? "s" : "") +
         ";";
}

// The request form is the one that can be pressed; the other forms become a plain pill. For the
// view-only form the elapsed time is written in as text for nowMs, so the widget does not tick by
// itself and must be built again when the text changes.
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
    // The label gets the same accessible name as the pill, because otherwise its own text would be
    // read out in place of the fuller name.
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
  // The handler keeps a reference to the tools, which therefore have to outlive the button.
  button->signal_clicked().connect([&tools] { tools.pressControl(); });
  return button;
}

// Uses the finished text and not nowMs, so a rebuild happens when the visible time changes and not
// at every call. The text must be worked out just as in controlButtonView, or the pill could show
// an old time.
std::string controlSignature(const ControlButtonLook &look, std::int64_t nowMs) {
  const std::string text = look.form == ControlForm::ViewOnly
                               ? SessionElapsed(look.label, look.elapsedSince).text(nowMs)
                               : look.label;
  return std::to_string(static_cast<int>(look.form)) + text + (look.enabled ? "1" : "0");
}

// The circle has its centre at 4.5 and a radius of 4.5, so it exactly fills the requested 9 by 9
// square. The dot's value is copied into the draw handler; a new state needs a new widget.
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
  // This tool exists just for the length of the call, which is enough because toolButton copies
  // the action into its click handler. An open menu shows as the selected state of the button.
  ViewerTool more{ViewerToolId::More,
                  vertical ? "view-more-symbolic" : "view-more-horizontal-symbolic", label,
                  [&tools] { tools.toggleMoreMenu(); }, tools.moreBadge(), tools.moreMenuOpen()};
  Gtk::Button *button = toolButton(more);
  button->get_style_context()->add_class("session-more");
  return button;
}

// ---- MoreMenu ----

namespace {

constexpr int kMenuMinWidth = 208;
constexpr int kMenuMaxWidth = 272;
constexpr int kMenuGap = 6;

}  // namespace

// Puts two layers on the overlay, both hidden at first: a catcher that covers the whole area and
// the card with the entries. Both opt out of show_all, so showing the window does not open the
// menu; sync alone shows them.
MoreMenu::MoreMenu(SessionViewState &state, Gtk::Overlay &overlay, bool beside)
    : state_(state), overlay_(overlay), beside_(beside) {
  catcher_ = Gtk::manage(new Gtk::EventBox());
  catcher_->set_visible_window(false);
  catcher_->set_no_show_all(true);
  catcher_->add_events(Gdk::BUTTON_PRESS_MASK | Gdk::TOUCH_MASK);
  // A tap outside the open menu closes it and does nothing else.
  connections_.push_back(catcher_->signal_button_press_event().connect([this](GdkEventButton *) {
    state_.tools().closeMoreMenu();
    return true;
  }));
  connections_.push_back(catcher_->signal_touch_event().connect([this](GdkEventTouch *event) {
    if (event->type == GDK_TOUCH_BEGIN) {
      state_.tools().closeMoreMenu();
    }
    // The whole touch is swallowed, but the menu closes on its beginning, so the updates and the
    // end do not reach the stage below.
    return true;
  }));
  overlay_.add_overlay(*catcher_);

  card_ = Gtk::manage(new Gtk::EventBox());
  card_->set_name(kName);
  card_->get_style_context()->add_class("session-more-menu");
  card_->set_no_show_all(true);
  scroll_ = Gtk::manage(new Gtk::ScrolledWindow());
  // The list scrolls vertically and never sideways. Passing on the natural size lets the card grow
  // with its entries until place cuts the height, from where the scrolling takes over.
  scroll_->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroll_->set_propagate_natural_height(true);
  scroll_->set_propagate_natural_width(true);
  scroll_->set_min_content_width(kMenuMinWidth);
  scroll_->set_max_content_width(kMenuMaxWidth);
  entries_ = Gtk::manage(new KeyedBox(Gtk::ORIENTATION_VERTICAL, 2));
  entries_->set_border_width(6);
  scroll_->add(*entries_);
  card_->add(*scroll_);
  // Key events travel up from the focused entry, so the card sees Escape while the focus is inside
  // the menu. The false argument runs this handler before GTK's default one, and other keys go on
  // as usual.
  connections_.push_back(card_->signal_key_press_event().connect(
      [this](GdkEventKey *event) {
        if (event->keyval == GDK_KEY_Escape) {
          state_.tools().closeMoreMenu();
          return true;
        }
        return false;
      },
      false));
  overlay_.add_overlay(*card_);
  // Connected ahead of the overlay's default placement. For widgets other than the catcher and the
  // card, place returns false, which leaves their position to the overlay.
  connections_.push_back(overlay_.signal_get_child_position().connect(
      [this](Gtk::Widget *widget, Gdk::Rectangle &allocation) {
        return place(widget, allocation);
      },
      false));
}

MoreMenu::~MoreMenu() {
  // The overlay is a reference and may outlive this object, and the handlers on it capture this,
  // so they are cut here.
  for (sigc::connection &connection : connections_) {
    connection.disconnect();
  }
}

// The button is borrowed, not owned. Its owner must call detach, or attach another button, before
// deleting it, since place and sync use the pointer.
void MoreMenu::attach(Gtk::Button &button) { anchor_ = &button; }

// Hides the menu without giving the focus back, as its button is about to go. The open flag in the
// tools stays as it is, so if it is still set, the next sync after an attach shows the menu again.
void MoreMenu::detach() {
  anchor_ = nullptr;
  catcher_->hide();
  card_->hide();
  shown_ = false;
}

bool MoreMenu::place(Gtk::Widget *widget, Gdk::Rectangle &allocation) {
  const Gtk::Allocation area = overlay_.get_allocation();
  if (widget == catcher_) {
    allocation = Gdk::Rectangle(0, 0, area.get_width(), area.get_height());
    return true;
  }
  if (widget != card_) {
    return false;
  }
  int minimum = 0, natural = 0;
  card_->get_preferred_width(minimum, natural);
  // The width is settled first because wrapped labels make the height depend on it. A natural
  // width of 150 becomes 208, and one of 400 becomes 272.
  const int width = std::clamp(natural, kMenuMinWidth, kMenuMaxWidth);
  int minHeight = 0, naturalHeight = 0;
  card_->get_preferred_height_for_width(width, minHeight, naturalHeight);
  // At most 0.42 of the window's height, kept between 96 and 280.
  int windowHeight = area.get_height();
  if (auto *window = dynamic_cast<Gtk::Window *>(overlay_.get_toplevel())) {
    int windowWidth = 0;
    window->get_size(windowWidth, windowHeight);
  }
  // A window 500 high allows 210; one 800 high would give 336 and is held at 280, and one 200 high
  // would give 84 and is raised to 96.
  const int limit = std::clamp(static_cast<int>(windowHeight * 0.42), 96, 280);
  const int height = std::min(naturalHeight, limit);
  // These values stand in for the button while there is none on screen, as if it were 48 square in
  // the overlay's top left corner.
  int x = 0, y = 0, w = 48, h = 48;
  if (anchor_ != nullptr && anchor_->get_realized()) {
    anchor_->translate_coordinates(overlay_, 0, 0, x, y);
    w = anchor_->get_allocated_width();
    h = anchor_->get_allocated_height();
  }
  const bool rtl = overlay_.get_direction() == Gtk::TEXT_DIR_RTL;
  int left = 0, top = 0;
  if (beside_) {
    // Next to the dock's button, on the picture's side of it, tops aligned.
    const bool dockOnRight = x + w / 2 > area.get_width() / 2;
    // The side is chosen by the button's centre. In an area 1000 wide, a button at x 940 and 48
    // wide has its centre at 964, beyond 500, so a menu 240 wide starts at 940 - 6 - 240 = 694.
    left = dockOnRight ? x - kMenuGap - width : x + w + kMenuGap;
    top = y;
  } else {
    // Under the toolbar's button, its end edges aligned.
    left = rtl ? x : x + w - width;
    // With a button at (900, 10), 48 square, and a menu 240 wide, left-to-right text gives left
    // 900 + 48 - 240 = 708 and top 10 + 48 + 6 = 64.
    top = y + h + kMenuGap;
  }
  // Keeps the card inside the overlay. The inner max holds the upper bound at 0 when the card is
  // larger than the area, because std::clamp requires that the bounds are not reversed.
  left = std::clamp(left, 0, std::max(0, area.get_width() - width));
  top = std::clamp(top, 0, std::max(0, area.get_height() - height));
  allocation = Gdk::Rectangle(left, top, width, height);
  return true;
}

// Brings the widgets into line with the tools' open flag and may be called at any time; shown_
// tells an opening or closing from a mere refresh. Without an attached button the menu counts as
// closed, whatever the flag says.
void MoreMenu::sync() {
  ViewerTools &tools = state_.tools();
  const bool open = tools.moreMenuOpen() && anchor_ != nullptr;
  if (!open) {
    if (shown_) {
      // Has to be read before hiding, because a hidden widget loses the focus. If the focus was
      // elsewhere, closing the menu does not pull it to the button.
      const bool hadFocus = focusInside(*card_, *card_);
      catcher_->hide();
      card_->hide();
      shown_ = false;
      // The focus goes back to the button the menu came from.
      if (hadFocus && anchor_ != nullptr && anchor_->get_mapped()) {
        anchor_->grab_focus();
      }
    }
    return;
  }
  // The entries are brought up to date before the card is shown, so its first placement measures
  // the current list.
  rebuild();
  if (!shown_) {
    shown_ = true;
    // Above everything else over the stage, the notices included.
    overlay_.reorder_overlay(*catcher_, -1);
    // The card is moved to the top after the catcher; the other way round, the catcher would lie
    // over the entries and take their taps.
    overlay_.reorder_overlay(*card_, -1);
    catcher_->show();
    card_->show();
    scroll_->show_all();
    // Moves the focus to the first entry that can take it, which also lets Escape reach the card.
    // This happens on opening and not on later refreshes, so a user's place in the list is kept.
    entries_->child_focus(Gtk::DIR_TAB_FORWARD);
  }
  // Has the overlay ask for the position again on each refresh, as the entries, the button or the
  // window may have changed.
  card_->queue_resize();
}

// The signature joins those of the tools with the other things the menu shows: "P1" or "P0" for a
// phone with the automatic keyboard on or off, "W" otherwise, and "e" while the session is ending.
// A new entry that depends on further state needs its own mark here.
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
      // The tool is copied into the handler because the list ends with this call, while the entry
      // stays until the next rebuild.
      entry->signal_clicked().connect([&tools, tool] { tools.chooseFromMenu(tool); });
      entries_->add("tool:" + std::to_string(static_cast<int>(tool.id)), *entry);
    }
    if (phone) {
      auto *check =
          Gtk::manage(new Gtk::CheckButton(std::string(l10n(msg::tools::kOpenKeyboardInFields))));
      // Set before the handler is connected, so building the menu does not write the setting back.
      check->set_active(tools.autoKeyboard());
      check->signal_toggled().connect(
          [&tools, check] { tools.setAutoKeyboard(check->get_active()); });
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
    // Captures a pointer to the session state and not this menu, so the handler does not depend on
    // the menu object. The menu is closed first and the ending then runs as a separate task.
    end->signal_clicked().connect([state] {
      state->tools().closeMoreMenu();
      quvo::async::spawn(state->endOrClose());
    });
    entries_->add("end", *end);
  });
}

}  // namespace quvo::app
