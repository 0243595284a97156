/*
 * Turns GTK input over the remote picture into calls on the stage model, and lays out and paints
 * the picture from what the model answers. Events enter through on_event, which hands them to one
 * handler per device type; that handler converts coordinates, buttons and key codes before calling
 * the model. In the other direction, model, session and video notifications and size changes lead
 * to relayout, which gives the model the sizes, places the video, rebuilds the gestures and queues
 * a redraw of the marks. The model belongs to the session state and not to the widget, so the
 * destructor has to take back the hooks and listeners that point here.
 */
#include "app/session_screen/viewer_stage_view.hpp"

#include <cmath>

#include <atkmm/object.h>
#include <glibmm/main.h>
#include <gtkmm/image.h>
#include <gtkmm/window.h>

#include "app/core/l10n.hpp"
#include "app/session_screen/key_names.hpp"
#include "app/session_screen/screen_session.hpp"
#include "app/session_screen/session_view_model.hpp"
#include "app/session_screen/stage_messages.hpp"
#include "app/session_screen/video_surface.hpp"
#include "app/session_screen/viewer_stage_model.hpp"

namespace quvo::app {
namespace {

// One notch of this computer's wheel is one wheel step on the host (40 units).
constexpr double kWheelNotch = 40;
// A touchpad's smooth scroll unit is about ten pixels of finger travel.
constexpr double kTouchpadUnit = 10;
// Linux input-event codes are X key codes less 8.
constexpr int kXKeycodeOffset = 8;

// Translates GDK's held-button mask into the model's bits. X numbering puts the middle button at 2
// and the right one at 3, so BUTTON3 becomes kSecondary and BUTTON2 becomes kMiddle.
unsigned heldButtons(guint state) {
  unsigned buttons = 0;
  if (state & GDK_BUTTON1_MASK) buttons |= ViewerStageModel::kPrimary;
  if (state & GDK_BUTTON3_MASK) buttons |= ViewerStageModel::kSecondary;
  if (state & GDK_BUTTON2_MASK) buttons |= ViewerStageModel::kMiddle;
  return buttons;
}

// Uses the same numbering as heldButtons, but for the one button that caused an event. Extra
// buttons, such as 8 or 9 for back and forward, give 0, which onButton takes as not handled.
unsigned buttonBit(guint button) {
  switch (button) {
    case 1:
      return ViewerStageModel::kPrimary;
    case 2:
      return ViewerStageModel::kMiddle;
    case 3:
      return ViewerStageModel::kSecondary;
    default:
      return 0;
  }
}

// Asks for the source device, the physical one, because the event's ordinary device can be the
// merged pointer that stands for several. An event with no source device counts as a mouse, and so
// does a touchpad, since it drives the ordinary pointer.
PointerKind kindOf(GdkEvent *event) {
  GdkDevice *device = gdk_event_get_source_device(event);
  if (device == nullptr) {
    return PointerKind::Mouse;
  }
  switch (gdk_device_get_source(device)) {
    case GDK_SOURCE_TOUCHSCREEN:
      return PointerKind::Touch;
    case GDK_SOURCE_PEN:
      return PointerKind::Stylus;
    case GDK_SOURCE_ERASER:
      return PointerKind::InvertedStylus;
    case GDK_SOURCE_MOUSE:
    case GDK_SOURCE_TOUCHPAD:
    case GDK_SOURCE_TRACKPOINT:
      return PointerKind::Mouse;
    default:
      return PointerKind::Other;
  }
}

bool fromTouchpad(GdkEvent *event) {
  GdkDevice *device = gdk_event_get_source_device(event);
  return device != nullptr && gdk_device_get_source(device) == GDK_SOURCE_TOUCHPAD;
}

// Colours as 0xAARRGGBB.
void setColour(const Cairo::RefPtr<Cairo::Context> &cr, std::uint32_t argb) {
  // Each channel is one byte, shifted down and divided by 255. For 0xFF0B0D12 the alpha byte 0xFF
  // gives 1.0 and the red byte 0x0B gives 11 / 255, about 0.043.
  cr->set_source_rgba(((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0,
                      (argb & 0xFF) / 255.0, ((argb >> 24) & 0xFF) / 255.0);
}

// Mirroring flips the arrow around its origin, so a tip at (1, 1) lands at (-1, 1) with mirrorX
// set and the arrow still points at the same spot. The translation has to come before the scale,
// or the origin itself would be mirrored.
void drawTrackpadCursor(const Cairo::RefPtr<Cairo::Context> &cr,
                        const TrackpadCursorPlacement &cursor) {
  cr->save();
  cr->translate(cursor.origin.x, cursor.origin.y);
  cr->scale(cursor.mirrorX ? -1 : 1, cursor.mirrorY ? -1 : 1);
  const double points[][2] = {{1, 1},     {1, 15},      {5.2, 11.5}, {8.1, 18.7},
                              {10.7, 17.5}, {7.8, 10.7}, {13, 10.7}};
  cr->move_to(points[0][0], points[0][1]);
  for (std::size_t i = 1; i < std::size(points); ++i) {
    cr->line_to(points[i][0], points[i][1]);
  }
  cr->close_path();
  cr->set_line_join(Cairo::LINE_JOIN_ROUND);
  cr->set_line_width(1.7);
  setColour(cr, 0xFFFFFFFF);
  // The path is kept so that the fill can use it again. The dark fill then covers the inner half
  // of the white line, leaving a rim of about 0.85 units.
  cr->stroke_preserve();
  setColour(cr, 0xFF131722);
  cr->fill();
  cr->restore();
}

}  // namespace

// With its window above the children and invisible, the box receives the input over the picture,
// marks and cover while they still show through. The widget tree has to be complete before the
// hooks and listeners are connected, because those can call relayout, which uses the video, the
// icon and the labels.
ViewerStageView::ViewerStageView(SessionViewState &state)
    : state_(state), cover_(Gtk::ORIENTATION_VERTICAL, 12) {
  set_name(kName);
  get_style_context()->add_class("session-stage");
  set_can_focus(true);
  set_above_child(true);
  set_visible_window(false);
  set_app_paintable(true);
  add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::POINTER_MOTION_MASK |
             Gdk::SMOOTH_SCROLL_MASK | Gdk::SCROLL_MASK | Gdk::TOUCH_MASK |
             Gdk::TOUCHPAD_GESTURE_MASK | Gdk::KEY_PRESS_MASK | Gdk::KEY_RELEASE_MASK |
             Gdk::FOCUS_CHANGE_MASK);

  video_ = std::make_unique<VideoSurface>(state_.session().videoRenderer());
  videoChanged_ = video_->signalVideoChanged().connect([this] { relayout(); });
  overlay_.add(*video_);
  marks_.signal_draw().connect(sigc::mem_fun(*this, &ViewerStageView::drawMarks));
  overlay_.add_overlay(marks_);

  auto *icon = Gtk::manage(new Gtk::Image());
  icon->set_pixel_size(64);
  coverIcon_ = icon;
  coverTitle_.set_line_wrap(true);
  coverTitle_.set_justify(Gtk::JUSTIFY_CENTER);
  coverTitle_.set_max_width_chars(40);
  coverTitle_.get_style_context()->add_class("session-stage-cover-title");
  // Light text on the dark stage.
  coverTitle_.override_color(Gdk::RGBA("#ffffff"));
  coverLine_.override_color(Gdk::RGBA("#c9ccd6"));
  icon->override_color(Gdk::RGBA("#c9ccd6"));
  coverLine_.set_line_wrap(true);
  coverLine_.set_justify(Gtk::JUSTIFY_CENTER);
  coverLine_.set_max_width_chars(48);
  cover_.pack_start(*icon, false, false);
  cover_.pack_start(coverTitle_, false, false);
  cover_.pack_start(coverLine_, false, false);
  cover_.set_halign(Gtk::ALIGN_CENTER);
  cover_.set_valign(Gtk::ALIGN_CENTER);
  // The cover's children are shown one by one because the cover opts out of show_all. The show_all
  // at the end of this constructor therefore leaves it hidden, and relayout needs just
  // cover_.show() to bring up the whole of it.
  icon->show();
  coverTitle_.show();
  coverLine_.show();
  cover_.set_no_show_all(true);
  cover_.get_style_context()->add_class("session-stage-cover");
  overlay_.add_overlay(cover_);
  add(overlay_);

  // The hook lets the model ask for the keyboard focus; the check avoids grabbing it again when
  // the stage already has it. The second hook is left empty.
  model().setHooks({[this] {
                      if (!has_focus()) {
                        grab_focus();
                      }
                    },
                    {}});
  stageSubscription_ = model().addListener([this] { relayout(); });
  frameSubscription_ = state_.addListener([this] { relayout(); });
  get_accessible()->set_name(std::string(state_.l10n()(msg::kRemoteScreen)));
  show_all();
}

// The idle callback, the listeners and the hooks all capture this, so they are cut before the
// members go away. The model lives on in the session state, which is why its hooks are replaced by
// empty ones and its gestures detached.
ViewerStageView::~ViewerStageView() {
  focusIdle_.disconnect();
  videoChanged_.disconnect();
  stageSubscription_ = {};
  frameSubscription_ = {};
  model().setHooks({});
  model().gestures().detach();
}

ViewerStageModel &ViewerStageView::model() { return state_.stage(); }

void ViewerStageView::on_map() {
  Gtk::EventBox::on_map();
  // On the wide layout the stage takes the keyboard by itself while the composer is closed.
  focusIdle_ = Glib::signal_idle().connect([this] {
    // The conditions are read when the main loop is idle and not at mapping time, so a composer
    // opened in between keeps the focus. Returning false makes the callback run once.
    if (!model()._phone() && !state_.composerOpen() && !has_focus()) {
      grab_focus();
    }
    return false;
  });
}

void ViewerStageView::on_size_allocate(Gtk::Allocation &allocation) {
  Gtk::EventBox::on_size_allocate(allocation);
  const StageSize size{static_cast<double>(allocation.get_width()),
                       static_cast<double>(allocation.get_height())};
  // Relayout runs just for a real change of size. The new size is stored first, so if placing the
  // video causes another allocation of the same size, it ends here instead of going round again.
  if (!(size == allocated_)) {
    allocated_ = size;
    relayout();
  }
}

// The order matters: the window size goes to the model before it follows the orientation, the
// viewport is fitted next, and the gestures are built last, once the sizes are up to date. It runs
// again on every notification, so each step must bear being repeated.
void ViewerStageView::relayout() {
  ViewerStageModel &stage = model();
  // Outside a window get_toplevel can return a widget that is no window, and then the model keeps
  // the window size it had. A size of zero is not passed on either.
  if (auto *window = dynamic_cast<Gtk::Window *>(get_toplevel())) {
    int width = 0, height = 0;
    window->get_size(width, height);
    if (width > 0 && height > 0) {
      stage.setWindowSize({static_cast<double>(width), static_cast<double>(height)});
    }
  }
  stage.followOrientation();
  const SessionViewport viewport = stage.fittedScreen(allocated_);
  const StageRect picture = viewport.picture();
  // An empty picture means there is nothing to place yet, so the video gets an empty placement
  // instead of a rectangle without area.
  if (picture.empty()) {
    video_->setPlacement(VideoSurface::Placement{{}, {}});
  } else {
    video_->setPictureRect({picture.left, picture.top, picture.width, picture.height});
  }
  const auto renderer = state_.session().videoRenderer();
  // The session may hand out a different renderer later on; comparing first avoids setting the
  // same one again at each relayout.
  if (renderer != video_->renderer()) {
    video_->setRenderer(renderer);
  }
  stage.buildGestures();

  if (const auto cover = stage.peerScreenCover()) {
    coverIcon_->set_from_icon_name(cover->icon, Gtk::ICON_SIZE_DIALOG);
    coverTitle_.set_text(cover->title);
    coverLine_.set_text(cover->line);
    cover_.show();
  } else {
    cover_.hide();
  }
  get_accessible()->set_description(state_.session().canSendInput() ? stage._touchHint() : "");
  marks_.queue_draw();
}

bool ViewerStageView::on_draw(const Cairo::RefPtr<Cairo::Context> &cr) {
  // The stage sits on a dark background whatever the theme.
  setColour(cr, 0xFF0B0D12);
  cr->paint();
  return Gtk::EventBox::on_draw(cr);
}

// Works from the model's last viewport and does not fit a new one, so drawing changes no layout.
// Clipping to the viewport's area cuts off marks and cursor where a zoomed picture reaches past
// it.
bool ViewerStageView::drawMarks(const Cairo::RefPtr<Cairo::Context> &cr) {
  ViewerStageModel &stage = model();
  const SessionViewport &viewport = stage.lastViewport();
  const StageRect area = viewport.area();
  const StageRect picture = viewport.picture();
  if (picture.empty()) {
    return false;
  }
  cr->save();
  cr->rectangle(area.left, area.top, area.width, area.height);
  cr->clip();
  setColour(cr, 0xFFFFBC42);
  cr->set_line_width(3);
  for (const auto &mark : stage.marks()) {
    // Marks are fractions of the picture: with a picture 800 by 600 at left 100 and top 0, the
    // mark (0.5, 0.25) is centred at (500, 150). Without a new sub-path, Cairo would join one
    // circle to the next with a line.
    cr->begin_new_sub_path();
    cr->arc(picture.left + mark[0] * picture.width, picture.top + mark[1] * picture.height, 8,
            0, 2 * M_PI);
  }
  cr->stroke();
  if (const auto cursor = stage.trackpadCursor()) {
    drawTrackpadCursor(cr, *cursor);
  }
  cr->restore();
  return false;
}

bool ViewerStageView::on_event(GdkEvent *event) {
  switch (event->type) {
    case GDK_BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
      return onButton(&event->button);
    // GDK sends these in addition to the ordinary press of a double or triple click. That press
    // has already gone to the model, so the extra event is swallowed to keep clicks from counting
    // twice.
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
      return true;
    case GDK_MOTION_NOTIFY:
      return onMotion(&event->motion);
    case GDK_SCROLL:
      return onScroll(&event->scroll);
    case GDK_TOUCH_BEGIN:
    case GDK_TOUCH_UPDATE:
    case GDK_TOUCH_END:
    case GDK_TOUCH_CANCEL:
      return onTouch(&event->touch);
    case GDK_TOUCHPAD_PINCH:
      return onPinch(&event->touchpad_pinch);
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE:
      return onKey(&event->key);
    case GDK_GRAB_BROKEN:
      // Another window took the pointer: the press is cut short.
      model().mouseCancel(0);
      return false;
    default:
      return Gtk::EventBox::on_event(event);
  }
}

bool ViewerStageView::onButton(GdkEventButton *event) {
  const StagePoint position{event->x, event->y};
  const PointerKind kind = kindOf(reinterpret_cast<GdkEvent *>(event));
  if (kind == PointerKind::Touch) {
    // Touch screens arrive as touch events; their emulated pointer is ignored.
    return true;
  }
  if (SessionGestureSurface::tracked(kind)) {
    // A pen or eraser belongs to the gesture surface like a finger.
    const StagePoint global{event->x_root, event->y_root};
    if (event->type == GDK_BUTTON_PRESS) {
      // A pen uses pointer id 0, while touch sequences are numbered from 1, so the two cannot be
      // mistaken for each other in the model.
      model().touchDown(0, kind, global, position);
    } else {
      model().touchUp(0, kind, global, position);
    }
    return true;
  }
  const unsigned bit = buttonBit(event->button);
  if (bit == 0) {
    return false;
  }
  if (event->type == GDK_BUTTON_PRESS) {
    // GDK's state describes the buttons just before the event, so a press has to add its own bit
    // and a release has to take it out. With the left button held, pressing the right one sends
    // kPrimary and kSecondary together; letting the left one go then leaves kSecondary, and
    // mouseUp waits.
    model().mouseDown(0, position, heldButtons(event->state) | bit);
  } else if ((heldButtons(event->state) & ~bit) == 0) {
    // The press ends when its last button is let go.
    model().mouseUp(0, position);
  }
  // Presses and releases also move the reference point, so the first drag step is measured from
  // where the button went down.
  lastMotion_ = position;
  return true;
}

bool ViewerStageView::onMotion(GdkEventMotion *event) {
  const StagePoint position{event->x, event->y};
  const PointerKind kind = kindOf(reinterpret_cast<GdkEvent *>(event));
  if (kind == PointerKind::Touch) {
    return true;
  }
  if (SessionGestureSurface::tracked(kind)) {
    model().touchMove(0, kind, {event->x_root, event->y_root}, position);
    return true;
  }
  const StagePoint delta = position - lastMotion_;
  lastMotion_ = position;
  // With a button held the move is part of a drag and carries the distance since the last
  // position; otherwise it is a hover, for which the position is enough.
  if (heldButtons(event->state) != 0) {
    model().mouseMove(0, position, delta);
  } else {
    model().mouseHover(position);
  }
  return true;
}

// Touchpad scrolling becomes a pan with a start, updates and an end, and other scrolling becomes
// separate wheel steps. The flag is needed because GDK marks the end of a smooth scroll but not
// its beginning, so the first event opens the pan.
bool ViewerStageView::onScroll(GdkEventScroll *event) {
  const StagePoint position{event->x, event->y};
  GdkEvent *generic = reinterpret_cast<GdkEvent *>(event);
  if (event->direction == GDK_SCROLL_SMOOTH && fromTouchpad(generic)) {
    // Two fingers on this computer's touchpad: a pan that the stage scrolls, pans or zooms.
    if (!touchpadScrolling_) {
      touchpadScrolling_ = true;
      model().panZoomStart(position);
    }
    if (event->is_stop) {
      touchpadScrolling_ = false;
      model().panZoomEnd();
      return true;
    }
    // GDK's scroll deltas run against the movement of the content, hence the minus signs: a
    // delta_y of 1.5 becomes a pan of -15 pixels. The scale of 1 means no zoom.
    model().panZoomUpdate(
        position, {-event->delta_x * kTouchpadUnit, -event->delta_y * kTouchpadUnit}, 1);
    return true;
  }
  StagePoint delta;
  switch (event->direction) {
    case GDK_SCROLL_UP:
      delta = {0, -kWheelNotch};
      break;
    case GDK_SCROLL_DOWN:
      delta = {0, kWheelNotch};
      break;
    case GDK_SCROLL_LEFT:
      delta = {-kWheelNotch, 0};
      break;
    case GDK_SCROLL_RIGHT:
      delta = {kWheelNotch, 0};
      break;
    case GDK_SCROLL_SMOOTH:
      // Smooth deltas from a device that is no touchpad are counted in notches, so a fine wheel
      // reporting 0.25 sends 10 units, a quarter of a full step.
      delta = {event->delta_x * kWheelNotch, event->delta_y * kWheelNotch};
      break;
  }
  model().wheel(position, delta);
  return true;
}

// Gives each touch sequence a small number for as long as it lasts. The counter goes on rising, so
// when GDK uses a sequence pointer again after its end was erased, the new touch gets a fresh id.
int ViewerStageView::sequenceId(GdkEventSequence *sequence) {
  const auto found = sequences_.find(sequence);
  if (found != sequences_.end()) {
    return found->second;
  }
  const int id = nextSequence_++;
  sequences_[sequence] = id;
  return id;
}

bool ViewerStageView::onTouch(GdkEventTouch *event) {
  GdkEvent *generic = reinterpret_cast<GdkEvent *>(event);
  PointerKind kind = kindOf(generic);
  if (!SessionGestureSurface::tracked(kind)) {
    kind = PointerKind::Touch;
  }
  // The id is looked up before the end and cancel cases erase the sequence; looking it up
  // afterwards would hand out a new number, and the model would never see the end of the old
  // touch.
  const int id = sequenceId(event->sequence);
  const StagePoint global{event->x_root, event->y_root};
  const StagePoint local{event->x, event->y};
  switch (event->type) {
    case GDK_TOUCH_BEGIN:
      model().touchDown(id, kind, global, local);
      break;
    case GDK_TOUCH_UPDATE:
      model().touchMove(id, kind, global, local);
      break;
    case GDK_TOUCH_END:
      sequences_.erase(event->sequence);
      model().touchUp(id, kind, global, local);
      break;
    default:
      sequences_.erase(event->sequence);
      model().touchCancel(id, kind);
      break;
  }
  return true;
}

bool ViewerStageView::onPinch(GdkEventTouchpadPinch *event) {
  const StagePoint position{event->x, event->y};
  switch (event->phase) {
    case GDK_TOUCHPAD_GESTURE_PHASE_BEGIN:
      model().panZoomStart(position);
      break;
    case GDK_TOUCHPAD_GESTURE_PHASE_UPDATE:
      // GDK gives the movement since the previous event but the scale relative to the start of the
      // pinch. End and cancel both fall to the default case and close the gesture.
      model().panZoomUpdate(position, {event->dx, event->dy}, event->scale);
      break;
    default:
      model().panZoomEnd();
      break;
  }
  return true;
}

bool ViewerStageView::onKey(GdkEventKey *event) {
  // F6 moves between the picture and its tools, as between the panes of a window; it is the
  // one key the picture keeps from the remote computer, so the keyboard can always leave it.
  if (event->keyval == GDK_KEY_F6) {
    if (event->type == GDK_KEY_PRESS && leaveKeyboard) {
      leaveKeyboard();
    }
    // The release is swallowed as well as the press, so the remote computer does not receive half
    // a keystroke.
    return true;
  }
  // The A key, for example, has X key code 38 and so becomes input code 30.
  const int code = static_cast<int>(event->hardware_keycode) - kXKeycodeOffset;
  KeyAction action = KeyAction::Up;
  if (event->type == GDK_KEY_PRESS) {
    // A press of a key already down is its auto-repeat.
    const auto name = keyCode(code);
    // The model is asked before this press is passed to it, so the answer reflects earlier events.
    // A code without a name cannot be looked up and is sent as Down each time.
    action = name && model().keyDown(*name) ? KeyAction::Repeat : KeyAction::Down;
  }
  if (model().key(code, action)) {
    return true;
  }
  // Keys the model does not take go on to GTK's own handling.
  return Gtk::EventBox::on_event(reinterpret_cast<GdkEvent *>(event));
}

// The releases of keys still held would go to whichever widget has the focus next, so the model is
// told at once that the keyboard is gone.
bool ViewerStageView::on_focus_out_event(GdkEventFocus *event) {
  model().focusLost();
  return Gtk::EventBox::on_focus_out_event(event);
}

}  // namespace quvo::app
