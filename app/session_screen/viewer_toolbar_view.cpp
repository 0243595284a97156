/*
 * Keeps the two toolbar forms in step with the session's state. Listeners on the session, its
 * tools and its stage only queue an idle turn; refresh() then reads the model, rebuilds the
 * controls whose signature changed, and picks which form is revealed. Pointer and focus events go
 * the other way: they are merged into one inside/outside state and reported to ViewerTools, whose
 * answer comes back as another change. Keyboard focus meant for the bar waits in focusIntoBar_
 * until the bar has finished fading in.
 */
#include "app/session_screen/viewer_toolbar_view.hpp"

#include <glibmm/main.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>

#include "app/core/l10n.hpp"
#include "app/session_screen/screen_messages.hpp"
#include "app/session_screen/session_view_model.hpp"
#include "app/session_screen/toolbar_messages.hpp"
#include "app/session_screen/viewer_stage_model.hpp"

namespace quvo::app {
namespace {

constexpr int kBarTop = 10;
constexpr int kBarStart = 8;
constexpr int kCollapsedRowGap = 8;
constexpr int kNameChars = 18;  // about 150 pixels of the name

// Builds the shell both forms share, a revealer around an event box, and hands the event box back
// through `holder`. Both widgets are managed, so the overlay owns them and the view keeps plain
// pointers.
Gtk::Revealer *makeForm(Gtk::Overlay &overlay, Gtk::EventBox *&holder, const char *name) {
  auto *revealer = Gtk::manage(new Gtk::Revealer());
  revealer->set_transition_type(Gtk::REVEALER_TRANSITION_TYPE_CROSSFADE);
  revealer->set_transition_duration(ViewerTools::kFadeMs);
  revealer->set_valign(Gtk::ALIGN_START);
  // Keeps a show_all() on a parent from bringing up both forms at once; showForm() decides which
  // one is visible.
  revealer->set_no_show_all(true);
  holder = Gtk::manage(new Gtk::EventBox());
  holder->set_name(name);
  // Without a visible window the box paints nothing behind the controls but still receives events,
  // and set_above_child() can put its input window over the buttons.
  holder->set_visible_window(false);
  holder->add_events(Gdk::ENTER_NOTIFY_MASK | Gdk::LEAVE_NOTIFY_MASK | Gdk::BUTTON_PRESS_MASK |
                     Gdk::BUTTON_RELEASE_MASK);
  revealer->add(*holder);
  overlay.add_overlay(*revealer);
  return revealer;
}

}  // namespace

ViewerToolbarView::ViewerToolbarView(SessionViewState &state, Gtk::Overlay &overlay,
                                     Gtk::Widget &stage)
    : state_(state), stage_(stage), menu_(state, overlay, false) {
  installViewerToolsStyle();
  collapsedRevealer_ = makeForm(overlay, collapsedHolder_, kCollapsedName);
  collapsedRevealer_->set_halign(Gtk::ALIGN_START);
  collapsedRevealer_->set_margin_start(kBarStart);
  collapsed_ = Gtk::manage(new KeyedBox(Gtk::ORIENTATION_VERTICAL, kCollapsedRowGap));
  collapsed_->get_style_context()->add_class("session-toolbar-collapsed");
  collapsedHolder_->add(*collapsed_);

  barRevealer_ = makeForm(overlay, barHolder_, kBarName);
  barRevealer_->set_halign(Gtk::ALIGN_CENTER);
  barRevealer_->set_margin_top(kBarTop);
  barRevealer_->set_margin_start(kBarStart);
  bar_ = Gtk::manage(new KeyedBox(Gtk::ORIENTATION_HORIZONTAL, 4));
  bar_->get_style_context()->add_class("session-toolbar");
  barHolder_->add(*bar_);

  for (Gtk::EventBox *holder : {barHolder_, collapsedHolder_}) {
    connections_.push_back(
        holder->signal_enter_notify_event().connect([this](GdkEventCrossing *) {
          // The flag is set before the call because onCrossing() works from the stored flags, not
          // from its argument.
          pointerInside_ = true;
          onCrossing(true);
          return false;
        }));
    connections_.push_back(
        holder->signal_leave_notify_event().connect([this](GdkEventCrossing *event) {
          // Moving onto a button inside is not leaving.
          if (event->detail != GDK_NOTIFY_INFERIOR) {
            pointerInside_ = false;
            onCrossing(false);
          }
          return false;
        }));
    // The outgoing form of a cross-fade takes no clicks.
    connections_.push_back(holder->signal_button_press_event().connect(
        [holder](GdkEventButton *) { return holder->get_above_child(); }, false));
    // The release is held back like the press. The `false` connects the handler ahead of the
    // default one, so returning true stops the event there.
    connections_.push_back(holder->signal_button_release_event().connect(
        [holder](GdkEventButton *) { return holder->get_above_child(); }, false));
    // The window's focus has settled only after the change; look on the next turn.
    connections_.push_back(holder->signal_set_focus_child().connect([this](Gtk::Widget *) {
      // The idle call is not kept as a connection, so the destructor cannot cut it. The weak
      // pointer to life_ tells the callback whether the view still exists before it touches
      // `this`.
      Glib::signal_idle().connect_once([this, life = std::weak_ptr<int>(life_)] {
        if (!life.expired()) {
          onFocusMoved();
        }
      });
    }));
    connections_.push_back(holder->signal_key_press_event().connect(
        [this](GdkEventKey *event) { return onKey(event); }, false));
  }
  for (Gtk::Revealer *revealer : {barRevealer_, collapsedRevealer_}) {
    connections_.push_back(
        revealer->property_child_revealed().signal_changed().connect([this, revealer] {
          // Both values are checked because a fade can be reversed midway: the form is hidden only
          // if it is still meant to be hidden and the fade has ended.
          if (!revealer->get_reveal_child() && !revealer->get_child_revealed()) {
            // Faded out: the form leaves the stage, so the picture under it takes clicks.
            revealer->hide();
          } else if (revealer == barRevealer_) {
            // The bar has settled after its fade, so a focus request that focusBar() had to leave
            // waiting can be carried out now.
            focusBar();
          }
        }));
  }

  ViewerTools &tools = state_.tools();
  toolsSubscription_ = tools.addListener([this] { later(); });
  stateSubscription_ = state_.addListener([this] { later(); });
  stageSubscription_ = state_.stage().addListener([this] { later(); });
  // The first build runs directly, so the forms match the model as soon as the constructor
  // returns.
  refresh();
}

// The handlers, the idle call and the ticker hold a plain `this`, and a sigc::connection does not
// disconnect itself when destroyed, so each must be cut here.
ViewerToolbarView::~ViewerToolbarView() {
  for (sigc::connection &connection : connections_) {
    connection.disconnect();
  }
  idle_.disconnect();
  ticker_.disconnect();
  toolsSubscription_ = {};
  stateSubscription_ = {};
  stageSubscription_ = {};
  menu_.detach();
}

// Several changes in one main loop turn share a single refresh, because nothing is queued while
// idle_ is still connected.
void ViewerToolbarView::later() {
  if (!idle_.connected()) {
    idle_ = Glib::signal_idle().connect([this] {
      refresh();
      return false;
    });
  }
}

void ViewerToolbarView::refresh() {
  // Drops a queued turn that this call makes needless. Doing it first also means that a change
  // reported during the refresh can queue a new turn instead of being lost.
  idle_.disconnect();
  ViewerTools &tools = state_.tools();
  const bool wide = !tools.phone();
  const int top = static_cast<int>(tools.pictureTop());
  if (stage_.get_margin_top() != top) {
    stage_.set_margin_top(top);
  }
  // The bar is centred between its margins, so unequal ones shift it: an end margin of 48 against
  // the start margin of 8 moves the centre 20 pixels towards the start.
  barRevealer_->set_margin_end(static_cast<int>(tools.toolbarEndMargin()));
  // Both forms are built, even the hidden one, so either has current content when a cross-fade
  // begins. This comes before showForm(), whose show_all() then covers newly added controls.
  if (wide) {
    buildBar();
    buildCollapsed();
  } else {
    menu_.detach();
  }
  showForm(*barRevealer_, *barHolder_, wide && tools.toolbarVisible(), wide);
  showForm(*collapsedRevealer_, *collapsedHolder_, wide && !tools.toolbarVisible(), wide);
  if (wide) {
    // Follows buildBar(), so the menu is already attached to the current more button, or detached,
    // when it syncs.
    menu_.sync();
  }
  // The view-only pill counts the session's time.
  const ControlButtonLook look = tools.controlButton();
  // The ticker runs only while a visible clock needs it. An already running ticker is left alone,
  // since restarting it on each refresh would push back the next tick.
  const bool counting = wide && look.form == ControlForm::ViewOnly && look.elapsedSince;
  if (counting && !ticker_.connected()) {
    ticker_ = Glib::signal_timeout().connect_seconds(
        [this] {
          later();
          return true;
        },
        1);
  } else if (!counting) {
    ticker_.disconnect();
  }
  // Covers a bar that is already fully shown, where no end of a fade will follow to deliver the
  // focus.
  focusBar();
}

void ViewerToolbarView::showForm(Gtk::Revealer &revealer, Gtk::EventBox &holder, bool on,
                                 bool animate) {
  if (on) {
    // Undoes the click block of an interrupted fade-out, so a form called back midway works again.
    holder.set_above_child(false);
    // Shown before it is revealed, because a GtkRevealer that is not mapped changes state without
    // its transition.
    revealer.show();
    holder.show_all();
    revealer.set_reveal_child(true);
    return;
  }
  if (!revealer.get_visible()) {
    return;
  }
  if (!animate) {
    revealer.set_reveal_child(false);
    revealer.hide();
    return;
  }
  // The form stays visible while it fades; the child_revealed handler from the constructor hides
  // it at the end.
  holder.set_above_child(true);
  revealer.set_reveal_child(false);
}

// Reads the model into locals first, so the signature and the controls come from the same values.
// Anything new that a control displays also needs a place in the signature, or the bar keeps its
// old look until something else changes.
void ViewerToolbarView::buildBar() {
  ViewerTools &tools = state_.tools();
  const AppLocalizations &l10n = state_.l10n();
  const ControlButtonLook look = tools.controlButton();
  const std::int64_t now = state_.nowMs();
  const ViewerTool fit = tools.fitTool();
  const std::optional<ViewerTool> pan = tools.panTool();
  const bool separate = tools.separateButtons();
  const std::vector<ViewerTool> buttons =
      separate ? tools.toolbarButtons() : std::vector<ViewerTool>{};
  const std::string name = tools.peerLabel();
  const std::string word = tools.connectionWord();
  const std::string tooltip = tools.connectionTooltip();
  const ConnectionDot dot = tools.connectionDot();

  std::string signature = name + "|" + word + "|" + tooltip + "|" +
                          std::to_string(static_cast<int>(dot)) + "|" +
                          controlSignature(look, now) + "|" + toolSignature(fit);
  signature += pan ? toolSignature(*pan) : "-";
  // With separate buttons this adds "S"; otherwise a badge of 3 with the menu open adds "M3o", so
  // a new count or an opened menu rebuilds the bar.
  signature += separate ? "S" : "M" + std::to_string(tools.moreBadge()) +
                                    (tools.moreMenuOpen() ? "o" : "");
  for (const ViewerTool &tool : buttons) {
    signature += toolSignature(tool);
  }
  signature += tools.toolbarPinned() ? "P" : "p";
  signature += state_.ending() ? "E" : "e";

  bar_->update(signature, [&] {
    auto *cluster = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
    cluster->set_margin_start(8);
    cluster->set_margin_end(4);
    cluster->pack_start(*connectionDotView(dot), false, false);
    auto *peer = Gtk::manage(new Gtk::Label(name));
    peer->set_ellipsize(Pango::ELLIPSIZE_END);
    peer->set_max_width_chars(kNameChars);
    peer->set_single_line_mode(true);
    cluster->pack_start(*peer, false, false);
    auto *wordLabel = Gtk::manage(new Gtk::Label(word));
    wordLabel->get_style_context()->add_class("session-connection-word");
    cluster->pack_start(*wordLabel, false, false);
    cluster->set_tooltip_text(tooltip);
    wordLabel->get_accessible()->set_description(tooltip);
    bar_->add("", *cluster);

    Gtk::Widget *control = controlButtonView(tools, look, now);
    bar_->add("control", *control);
    bar_->add("fit", *toolButton(fit));
    if (pan) {
      bar_->add("pan", *toolButton(*pan));
    }
    if (separate) {
      for (const ViewerTool &tool : buttons) {
        // Keyed by the tool's id and not its position, so the focus returns to the same tool when
        // the list around it changes.
        bar_->add("tool:" + std::to_string(static_cast<int>(tool.id)), *toolButton(tool));
      }
      // The rebuild replaced the row, so the menu must let go of the earlier more button.
      menu_.detach();
    } else {
      Gtk::Button *more = moreButton(tools, false);
      bar_->add("more", *more);
      menu_.attach(*more);
    }
    // The pin borrows the look of a tool button: a badge of 0 shows no count, and the selected
    // look stands for the pinned state.
    ViewerTool pin{ViewerToolId::More, "view-pin-symbolic", tools.pinTooltip(),
                   [&tools] { tools.togglePin(); }, 0, tools.toolbarPinned()};
    bar_->add("pin", *toolButton(pin));

    auto *end = Gtk::manage(new Gtk::Button());
    auto *inner = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
    inner->pack_start(*Gtk::manage(new Gtk::Image("call-stop-symbolic", Gtk::ICON_SIZE_BUTTON)),
                      false, false);
    inner->pack_start(*Gtk::manage(new Gtk::Label(std::string(l10n(msg::kEndSession)))), false,
                      false);
    end->add(*inner);
    end->get_style_context()->add_class("session-end");
    end->set_sensitive(!state_.ending());
    end->set_valign(Gtk::ALIGN_CENTER);
    // The click handler copies a pointer to the session state, so it depends neither on this view
    // nor on the locals of this build.
    SessionViewState *state = &state_;
    end->signal_clicked().connect([state] { quvo::async::spawn(state->endOrClose()); });
    bar_->add("end", *end);
  });
}

void ViewerToolbarView::buildCollapsed() {
  ViewerTools &tools = state_.tools();
  const AppLocalizations &l10n = state_.l10n();
  const ControlButtonLook look = tools.controlButton();
  const std::int64_t now = state_.nowMs();
  // Once control is granted the collapsed form leaves the control button out; the row below is
  // added only if that button or the connection pill has something to show.
  const bool showControl = look.form != ControlForm::Granted;
  const bool pill = tools.connectionPill();
  std::string signature = std::string(l10n(msg::tools::kShowToolbar)) + "|";
  signature += showControl ? controlSignature(look, now) : "-";
  signature += pill ? tools.connectionWord() +
                          std::to_string(static_cast<int>(tools.connectionDot()))
                    : "-";
  collapsed_->update(signature, [&] {
    auto *handle = Gtk::manage(new Gtk::Button());
    handle->get_style_context()->add_class("session-toolbar-handle");
    handle->add(*Gtk::manage(new Gtk::Image("pan-down-symbolic", Gtk::ICON_SIZE_BUTTON)));
    const std::string show(l10n(msg::tools::kShowToolbar));
    handle->set_tooltip_text(show);
    handle->get_accessible()->set_name(show);
    handle->set_size_request(64, 18);
    handle->set_halign(Gtk::ALIGN_START);
    handle->signal_clicked().connect([&tools] { tools._revealToolbar(); });
    collapsed_->add("handle", *handle);
    if (showControl || pill) {
      auto *row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
      if (showControl) {
        Gtk::Widget *control = controlButtonView(tools, look, now);
        row->pack_start(*control, false, false);
        // The button sits inside the row, so it is keyed separately; otherwise a rebuild could not
        // give it the focus back.
        collapsed_->keep("control", *control);
      }
      if (pill) {
        auto *connection = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
        connection->get_style_context()->add_class("session-connection-pill");
        connection->pack_start(*connectionDotView(tools.connectionDot()), false, false);
        connection->pack_start(*Gtk::manage(new Gtk::Label(tools.connectionWord())), false, false);
        connection->set_tooltip_text(tools.connectionTooltip());
        connection->set_valign(Gtk::ALIGN_CENTER);
        row->pack_start(*connection, false, false);
      }
      collapsed_->add("", *row);
    }
  });
}

// Merges pointer and focus into one state and reports only its changes. If the pointer leaves
// while the focus is still inside, nothing is reported; pointerLeft() follows when the focus goes
// too.
void ViewerToolbarView::onCrossing(bool) {
  const bool inside = pointerInside_ || focusInside_;
  if (inside == wasInside_) {
    return;
  }
  wasInside_ = inside;
  if (inside) {
    state_.tools().pointerEntered();
  } else {
    state_.tools().pointerLeft();
  }
}

void ViewerToolbarView::onFocusMoved() {
  const bool inBar = focusInside(*bar_, *barHolder_);
  const bool inCollapsed = focusInside(*collapsed_, *collapsedHolder_);
  focusInside_ = inBar || inCollapsed;
  // With the bar already visible there is nothing to reveal, so a focus still in the outgoing form
  // raises no second request.
  if (inCollapsed && !state_.tools().toolbarVisible()) {
    // Keyboard focus reveals the bar, and goes on into it once it is shown.
    focusIntoBar_ = true;
    state_.tools()._revealToolbar();
  }
  onCrossing(focusInside_);
}

// True means the request was accepted, not that the focus has moved: refresh() ends in focusBar(),
// which acts at once on a fully shown bar and otherwise leaves the request for the end of the
// fade.
bool ViewerToolbarView::focusToolbar() {
  ViewerTools &tools = state_.tools();
  if (tools.phone()) {
    return false;
  }
  focusIntoBar_ = true;
  tools._revealToolbar();
  refresh();
  return true;
}

// Safe to call at any time: without a request, or before the bar is fully revealed, it does
// nothing and a request stays pending. The flag is cleared before the focus moves, so each request
// is served once.
void ViewerToolbarView::focusBar() {
  if (!focusIntoBar_ || !state_.tools().toolbarVisible() || !barRevealer_->get_child_revealed()) {
    return;
  }
  focusIntoBar_ = false;
  for (const char *key : {"control", "fit"}) {
    Gtk::Widget *widget = bar_->keyed(key);
    // The control may be in a form that takes no focus, so the fit button is tried next, and after
    // that GTK picks the first control that accepts it.
    if (widget != nullptr && widget->get_can_focus() && widget->is_sensitive()) {
      widget->grab_focus();
      return;
    }
  }
  bar_->child_focus(Gtk::DIR_TAB_FORWARD);
}

bool ViewerToolbarView::onKey(GdkEventKey *event) {
  // F6 moves between the picture and its toolbar, as between the panes of a window.
  if (event->keyval == GDK_KEY_F6) {
    // Taking the focus out of the holder also triggers its focus handler, so onFocusMoved()
    // notices the departure on the next idle turn.
    stage_.grab_focus();
    return true;
  }
  return false;
}

}  // namespace quvo::app
