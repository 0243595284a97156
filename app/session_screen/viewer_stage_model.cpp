/*
 * Turns mouse, wheel, touchpad, touch and key events over the remote picture into input messages
 * for the session, and keeps the view those events are measured against. Each layout stores a
 * viewport, and later events turn stage positions into picture fractions through it. Pointer
 * events pass through one sender that checks the session, limits the move rate and notes that the
 * host may hold a press. Keys take their own path but share that note, which decides whether a
 * release is owed after a dropped connection. A focus epoch, raised by newer input, voids
 * editable-field answers that arrive too late.
 */
#include "app/session_screen/viewer_stage_model.hpp"

#include <algorithm>
#include <cmath>

#include <glib.h>

#include "app/core/l10n.hpp"
#include "app/session_screen/key_names.hpp"
#include "app/session_screen/screen_messages.hpp"
#include "app/session_screen/screen_session.hpp"
#include "app/session_screen/session_view_model.hpp"
#include "app/session_screen/stage_messages.hpp"
#include "app/session_screen/viewer_tools.hpp"

namespace quvo::app {
namespace {

constexpr double kMaxScroll = 1200;
constexpr double kDefaultAspect = 16.0 / 9.0;
// Rounding slack for the local touchpad's scale, which arrives as a float.
constexpr double kScaleSlack = 1e-9;

nlohmann::json keyMessage(const std::string &name, bool down) {
  return {{"type", "input"}, {"action", "key"}, {"key", name}, {"down", down}};
}

nlohmann::json releaseMessage() { return {{"type", "input.release"}}; }

// An unknown platform counts as not desktop here; callers that want to treat it differently have
// to test for it themselves.
bool desktopPlatform(const std::optional<std::string> &platform) {
  return platform && (*platform == "windows" || *platform == "macos" || *platform == "linux");
}

}  // namespace

// Reads the stored preferences from the frame while it is being constructed, so the frame's fields
// must be set up before this model. Both references must outlive it.
ViewerStageModel::ViewerStageModel(SessionViewState &frame, ScreenSession &session,
                                   quvo::async::Timers &timers)
    : frame_(frame),
      session_(session),
      timers_(timers),
      trackpad_(frame.fields().touchpad),
      fillLandscape_(frame.fields().fillLandscape),
      fillPortrait_(frame.fields().fillPortrait),
      autoKeyboard_(frame.fields().autoKeyboard),
      gestures_(timers) {}

// The gesture callbacks hold a plain pointer to this model, so the surface is detached before any
// member goes away.
ViewerStageModel::~ViewerStageModel() { gestures_.detach(); }

// ---- layout ----

void ViewerStageModel::setWindowSize(StageSize window) {
  // An unchanged size returns silently, so a listener that lays out again and reports the same
  // size cannot start a loop.
  if (window_ == window) {
    return;
  }
  window_ = window;
  // The layouts and the toolbar's form follow the window at once.
  notifyListeners();
}

double ViewerStageModel::aspect() const {
  const int width = session_.pictureWidth();
  const int height = session_.pictureHeight();
  if (width <= 0 || height <= 0) {
    return kDefaultAspect;
  }
  // The remainder keeps the sign in C++, so 360 is added before the second one: -90 becomes 270. A
  // 1920 by 1080 picture turned that way is shown at 1080 / 1920 = 0.5625.
  const int rotation = ((session_.pictureRotation() % 360) + 360) % 360;
  if (rotation == 90 || rotation == 270) {
    return static_cast<double>(height) / width;
  }
  return static_cast<double>(width) / height;
}

// Reflects the centre and zoom as they are now, while lastViewport_ stays as it was at the last
// layout. Pan and zoom steps use this one so that several steps between two layouts add up.
SessionViewport ViewerStageModel::project() const {
  return SessionViewport(center_, _fill(), insets_, stage_, aspect(), zoom_);
}

SessionViewport ViewerStageModel::fittedScreen(StageSize stage, StageInsets insets) {
  stage_ = stage;
  insets_ = insets;
  SessionViewport viewport = project();
  // Keep the host's focused field in view while the on-screen keyboard comes and goes.
  if (frame_.composerOpen() && focusRect_ && !viewport.picture().empty() &&
      focusStage_ != stage) {
    center_ = viewport.reveal(focusRect_->center());
    // The first viewport was built around the old centre, so it is computed again before it is
    // stored for hit tests.
    viewport = project();
    focusStage_ = stage;
  }
  lastViewport_ = viewport;
  return viewport;
}

std::optional<TrackpadCursorPlacement> ViewerStageModel::trackpadCursor() const {
  if (!trackpadActive() || !session_.canSendInput() || panMode_) {
    return std::nullopt;
  }
  const SessionViewport viewport = project();
  // When zoomed in, the picture can be larger than the area showing it, so mirroring is judged by
  // the overlap of the two.
  const StageRect visible = viewport.picture().intersect(viewport.area());
  TrackpadCursorPlacement placement;
  placement.origin = viewport.stagePoint(cursor_);
  // With the visible right edge at 800, an origin at 790 reaches 804 and is mirrored, while one at
  // 786 reaches exactly 800 and is not.
  placement.mirrorX = placement.origin.x + 14 > visible.right();
  placement.mirrorY = placement.origin.y + 20 > visible.bottom();
  return placement;
}

std::vector<std::array<double, 2>> ViewerStageModel::marks() const { return session_.marks(); }

// ---- view state ----

void ViewerStageModel::setPanMode(bool on) {
  if (panMode_ != on) {
    panMode_ = on;
    // Ends a pan under way: turning the mode back on during the same drag does not resume it, a
    // new press is needed.
    panPointer_.reset();
    notifyListeners();
  }
}

void ViewerStageModel::setDrawing(bool on) {
  if (drawing_ != on) {
    drawing_ = on;
    // A stroke does not survive the switch; moves add no points until the next press.
    drawingDown_ = false;
    notifyListeners();
  }
}

void ViewerStageModel::setTrackpad(bool on) {
  if (trackpad_ == on) {
    return;
  }
  // The mode applies at once and the store callback runs on its own, so the stage does not wait
  // for its result.
  trackpad_ = on;
  if (frame_.fields().onTouchpadMode) {
    quvo::async::spawn(frame_.act(frame_.fields().onTouchpadMode(on)));
  }
  notifyListeners();
}

void ViewerStageModel::chooseFill(bool fill) {
  const bool landscape = _landscape();
  // The choice is kept twice: for this display and as the orientation's default. Displays that
  // already have an entry keep theirs, the others take the new default. -1 stands for no selected
  // display, as in _fill.
  fills_[{session_.selectedDisplay().value_or(-1), landscape}] = fill;
  (landscape ? fillLandscape_ : fillPortrait_) = fill;
  zoom_ = 1;
  center_ = {0.5, 0.5};
  if (frame_.fields().onSessionFit) {
    quvo::async::spawn(frame_.act(frame_.fields().onSessionFit(landscape, fill)));
  }
  notifyListeners();
}

void ViewerStageModel::setZoom(double zoom) {
  zoom_ = std::clamp(zoom, 1.0, 4.0);
  // The exact comparison holds because the clamp returns the bound itself: a request for 0.5
  // becomes exactly 1.
  if (zoom_ == 1) {
    center_ = {0.5, 0.5};
  }
  notifyListeners();
}

void ViewerStageModel::_zoomAt(const SessionViewport &viewport, StagePoint position,
                               double factor) {
  const double next = std::clamp(zoom_ * factor, 1.0, 4.0);
  // At either limit the centre stays put too, so pinching further does not make the picture drift.
  if (next == zoom_) {
    return;
  }
  // Uses the ratio really applied, not the requested factor: at zoom 3 a factor of 2 is held at 4,
  // so the centre moves for 1.33. It must be computed before zoom_ changes.
  center_ = viewport.centerAfterZoom(position, next / zoom_);
  zoom_ = next;
  notifyListeners();
}

// ---- layout and peer tests ----

bool ViewerStageModel::_phone() const {
  // A 900 by 500 window counts as a phone only once a touch was seen; one 650 wide counts at once.
  return window_.width < 700 || (touchSeen_ && std::min(window_.width, window_.height) < 600);
}

// A square window counts as portrait.
bool ViewerStageModel::_landscape() const { return window_.width > window_.height; }

bool ViewerStageModel::defaultFill(bool landscape) const {
  if (landscape) {
    // With no stored choice the landscape default follows _phone, so it can change after the first
    // touch or a resize.
    return fillLandscape_.value_or(_phone());
  }
  return fillPortrait_.value_or(false);
}

bool ViewerStageModel::_fill() const {
  const bool landscape = _landscape();
  const auto found = fills_.find({session_.selectedDisplay().value_or(-1), landscape});
  return found != fills_.end() ? found->second : defaultFill(landscape);
}

// Picks the hosts for which panZoomUpdate and the gesture surface are told to scroll in coarse
// steps. An unknown platform is not coarse.
bool ViewerStageModel::_coarseWheel() const {
  const auto platform = session_.peerPlatform();
  return !session_.peerHorizontalScroll() && platform &&
         (*platform == "linux" || *platform == "android");
}

bool ViewerStageModel::_supportsSecondary() const {
  return desktopPlatform(session_.peerPlatform());
}

std::string ViewerStageModel::_touchHint() const { return touchHintFor(trackpadActive()); }

std::string ViewerStageModel::touchHintFor(bool trackpad) const {
  const AppLocalizations &l10n = frame_.l10n();
  // An unknown platform compares unequal to the name, so it gets the general hints.
  const bool android = session_.peerPlatform() == "android";
  if (android) {
    return std::string(l10n(trackpad ? msg::kHintAndroidTouchpad : msg::kHintAndroidTouch));
  }
  return std::string(l10n(trackpad ? msg::kHintTouchpad : msg::kHintTouch));
}

std::optional<PeerScreenCover> ViewerStageModel::peerScreenCover() const {
  const auto state = session_.peerScreen();
  if (!state || *state == "sharing") {
    return std::nullopt;
  }
  const AppLocalizations &l10n = frame_.l10n();
  const auto peer = session_.peerName();
  const std::string name =
      peer && !peer->empty() ? *peer : std::string(l10n(msg::kTheOtherPersonLower));
  if (*state == "stopped") {
    return PeerScreenCover{"screen-shared-symbolic", l10n.format(msg::kCoverStoppedTitle, {name}),
                           std::string(l10n(msg::kCoverStoppedLine))};
  }
  if (*state == "suspended") {
    return PeerScreenCover{"media-playback-pause-symbolic",
                           l10n.format(msg::kCoverPausedTitle, {name}),
                           std::string(l10n(msg::kCoverPausedLine))};
  }
  if (*state == "waiting") {
    return PeerScreenCover{"content-loading-symbolic",
                           l10n.format(msg::kCoverWaitingTitle, {name}),
                           std::string(l10n(msg::kCoverWaitingLine))};
  }
  // A state not handled above leaves the picture uncovered.
  return std::nullopt;
}

// ---- messages ----

void ViewerStageModel::_pointer(StagePoint fraction, const char *phase, int button,
                                bool forceMove) {
  if (session_.hosting() || !session_.ready()) {
    return;
  }
  // A drag may run past the picture's edge while a button is held; a fraction of 1.2 is then sent
  // as 1.
  const double x = clampUnit(fraction.x);
  const double y = clampUnit(fraction.y);
  const std::string_view phaseText = phase;
  // Drawing is handled before the input permission is tested, so it needs only a ready session. It
  // returns in every case, which keeps strokes from also moving the host's pointer.
  if (drawing_) {
    if (phaseText == "down") {
      drawingDown_ = true;
    } else if (phaseText == "up") {
      drawingDown_ = false;
    }
    if (phaseText != "up" && drawingDown_) {
      // The session keeps the last 300 points and sends each one.
      session_.annotate(x, y);
      notifyListeners();
    }
    return;
  }
  if (!session_.canSendInput()) {
    return;
  }
  if (phaseText == "move") {
    const auto now = timers_.now();
    // Moves at 0, 10 and 25 ms send the first and the last. A dropped move leaves lastPointer_
    // alone, so that field names the last point really sent. Presses and releases are never held
    // back.
    if (!forceMove && lastMoveAt_ && now - *lastMoveAt_ < kMoveInterval) {
      return;
    }
    lastMoveAt_ = now;
  }
  lastPointer_ = StagePoint{x, y};
  session_.send({{"type", "input"},
                 {"action", "pointer"},
                 {"x", x},
                 {"y", y},
                 {"phase", phase},
                 {"button", button}});
  if (phaseText == "down") {
    // Stays set after the matching up and is cleared only once a release message goes out, so it
    // can overstate what is held but not miss a press.
    hostMayHold_ = true;
  }
}

// Takes the target by reference because the first step clears its fresh mark for the rest of the
// gesture.
void ViewerStageModel::_sendScroll(StagePoint delta, std::optional<ScrollTarget> &target) {
  if (!session_.canSendInput() || drawing_ || panMode_ || !target) {
    return;
  }
  const double deltaX =
      session_.peerHorizontalScroll() ? std::clamp(delta.x, -kMaxScroll, kMaxScroll) : 0;
  const double deltaY = std::clamp(delta.y, -kMaxScroll, kMaxScroll);
  // A purely horizontal scroll to a host without horizontal support ends here, before the host's
  // pointer is moved for nothing.
  if (deltaX == 0 && deltaY == 0) {
    return;
  }
  const bool takesTarget = session_.peerScrollTarget();
  // The first step of a gesture sends a move and then the scroll; later steps send the scroll
  // alone while the pointer is still at the target. Hosts that accept a target get the point
  // inside the scroll message instead.
  if ((target->fresh || !lastPointer_ || !(*lastPointer_ == target->point)) && !takesTarget) {
    // The host scrolls where its pointer stands: put it there first.
    _pointer(target->point, "move", 0, true);
  }
  target->fresh = false;
  nlohmann::json message{{"type", "input"}, {"action", "scroll"}, {"delta", deltaY}};
  if (deltaX != 0) {
    message["deltaX"] = deltaX;
  }
  if (takesTarget) {
    message["x"] = target->point.x;
    message["y"] = target->point.y;
  }
  session_.send(message);
}

void ViewerStageModel::_click(StagePoint fraction, int button) {
  // An open composer keeps the focus, so a click on the picture does not interrupt typing.
  if (!frame_.composerOpen()) {
    focusStage();
  }
  _pointer(fraction, "down", button);
  _pointer(fraction, "up", button);
}

void ViewerStageModel::_moveCursor(const SessionViewport &viewport, StagePoint delta) {
  if (!session_.canSendInput() || viewport.picture().empty() || delta.zero()) {
    return;
  }
  // The step is added in stage pixels and turned back into a fraction, so the cursor follows the
  // finger at the same stage speed at any zoom.
  const StagePoint next = viewport.source(viewport.stagePoint(cursor_) + delta);
  if (next == cursor_) {
    return;
  }
  cursor_ = next;
  // The view follows the cursor.
  center_ = viewport.reveal(next);
  // This move can be dropped by the rate limit; the settle callback sends the final position
  // without it.
  _pointer(next, "move");
  notifyListeners();
}

void ViewerStageModel::focusStage() {
  if (hooks_.focusStage) {
    hooks_.focusStage();
  }
}

// ---- mouse ----

void ViewerStageModel::mouseDown(int pointer, StagePoint position, unsigned buttons) {
  // A further button of a pointer that is already pressed is part of the same press.
  if (buttonsDown_.count(pointer) != 0 || panPointer_ == pointer) {
    return;
  }
  // A press outside the picture is not recorded, so its later up finds no entry and sends nothing.
  if (!lastViewport_.contains(position)) {
    return;
  }
  // Needs the primary button alone; a secondary or middle press in pan mode still goes on to the
  // host.
  if (panMode_ && buttons == kPrimary) {
    panPointer_ = pointer;
    return;
  }
  _touchFocusChanged();
  if (!frame_.composerOpen()) {
    focusStage();
  }
  // Turns the bit set into the message's button number: 1 gives 0, 2 gives 1, 4 gives 2. A
  // combination such as 3 is sent as 0.
  const int button = buttons == kSecondary ? 1 : buttons == kMiddle ? 2 : 0;
  buttonsDown_[pointer] = button;
  pressStarts_[pointer] = position;
  _pointer(lastViewport_.source(position), "down", button);
}

void ViewerStageModel::mouseMove(int pointer, StagePoint position, StagePoint delta) {
  if (panMode_ && panPointer_ == pointer) {
    center_ = project().pan(delta);
    notifyListeners();
    return;
  }
  if (panMode_) {
    return;
  }
  // A held button keeps sending moves outside the picture, so a drag that crosses the edge goes
  // on.
  if (!lastViewport_.contains(position) && buttonsDown_.count(pointer) == 0) {
    return;
  }
  _pointer(lastViewport_.source(position), "move");
  const auto start = pressStarts_.find(pointer);
  // Once the pointer strays 19 pixels, say, the start is erased and the press stays a drag, even
  // if it comes back.
  if (start != pressStarts_.end() && (position - start->second).length() > kClickSlop) {
    pressStarts_.erase(start);
  }
}

void ViewerStageModel::mouseUp(int pointer, StagePoint position) {
  if (panPointer_ == pointer) {
    panPointer_.reset();
  }
  const auto held = buttonsDown_.find(pointer);
  if (held == buttonsDown_.end()) {
    return;
  }
  // The button comes from the press, so the host gets an up for the same button it got a down for.
  const int button = held->second;
  buttonsDown_.erase(held);
  const StagePoint fraction = lastViewport_.source(position);
  _pointer(fraction, "up", button);
  // Erasing reports one entry only if the press never strayed past the slop, which is what makes
  // it a click.
  const bool click = pressStarts_.erase(pointer) != 0;
  if (click && button == 0 && !drawing_ && !panMode_) {
    startFocusProbe(fraction);
  }
}

void ViewerStageModel::mouseHover(StagePoint position) {
  // Tested before the picture and pan mode, so the toolbar can be reached from anywhere along the
  // top.
  if (position.y < kToolbarReveal) {
    frame_.tools()._revealToolbar();
  }
  if (lastViewport_.contains(position) && !panMode_) {
    _pointer(lastViewport_.source(position), "move");
  }
}

// A cancelled pointer gets no up event, so everything held is released, not just this pointer's
// button.
void ViewerStageModel::mouseCancel(int /*pointer*/) { releaseInput(); }

void ViewerStageModel::wheel(StagePoint position, StagePoint delta) {
  if (panMode_ || !lastViewport_.contains(position)) {
    return;
  }
  _touchFocusChanged();
  // Each turn carries its own fresh target, so a host that takes no target has its pointer placed
  // before every turn.
  std::optional<ScrollTarget> target = ScrollTarget{lastViewport_.source(position), true};
  _sendScroll(delta, target);
}

// ---- this computer's touchpad ----

void ViewerStageModel::panZoomStart(StagePoint position) {
  _touchFocusChanged();
  panZoomAxis_.reset();
  panZoomScroll_ = 0;
  panZoomScale_ = 1;
  panZoomZooming_ = false;
  panZoomPan_ = {};
  // The scroll target is fixed where the gesture starts. A start outside leaves it empty, and
  // _sendScroll then sends nothing for the whole gesture.
  if (lastViewport_.contains(position)) {
    panZoomTarget_ = ScrollTarget{lastViewport_.source(position), true};
  } else {
    panZoomTarget_.reset();
  }
}

void ViewerStageModel::panZoomUpdate(StagePoint position, StagePoint panDelta, double scale) {
  panZoomPan_ = panZoomPan_ + panDelta;
  // A gesture is undecided until it becomes a pinch or locks to an axis, and then keeps that role
  // until the next start. This stops a slight spread of the fingers from zooming in the middle of
  // a scroll.
  if (!panZoomZooming_ && !panZoomAxis_ && std::abs(scale - 1) >= kPinchScale - kScaleSlack) {
    panZoomZooming_ = true;
  }
  if (panZoomZooming_) {
    if (lastViewport_.contains(position) && panZoomScale_ > 0) {
      // The scale is cumulative, so the step is its ratio to the last one: 1.10 followed by 1.21
      // zooms by 1.1.
      _zoomAt(project(), position, scale / panZoomScale_);
    }
    // Stored even when the position is outside, so coming back over the picture does not apply the
    // missed zoom in one jump.
    panZoomScale_ = scale;
    return;
  }
  if (panMode_) {
    center_ = project().pan(panDelta);
    notifyListeners();
    return;
  }
  if (!panZoomAxis_) {
    if (panZoomPan_.length() < kScrollLock) {
      return;
    }
    // A total pan of (7, 3) locks to horizontal; equal parts lock to vertical.
    panZoomAxis_ = std::abs(panZoomPan_.x) > std::abs(panZoomPan_.y) ? Axis::Horizontal
                                                                      : Axis::Vertical;
    // Starts from the whole pan so far, so the motion spent on choosing the axis still scrolls.
    // The sign flips: a pan of -10 gives a scroll of 40.
    panZoomScroll_ =
        (*panZoomAxis_ == Axis::Horizontal ? panZoomPan_.x : panZoomPan_.y) * -4;
  } else {
    panZoomScroll_ -= (*panZoomAxis_ == Axis::Horizontal ? panDelta.x : panDelta.y) * 4;
  }
  const double quantum = _coarseWheel() ? 40 : 1;
  // Truncates towards zero and keeps the rest for the next update: with a quantum of 40, 100 sends
  // 80 and keeps 20, and -50 sends -40 and keeps -10.
  const double step = quantum * std::trunc(panZoomScroll_ / quantum);
  if (step != 0) {
    _sendScroll(*panZoomAxis_ == Axis::Horizontal ? StagePoint{step, 0} : StagePoint{0, step},
                panZoomTarget_);
    panZoomScroll_ -= step;
  }
}

void ViewerStageModel::panZoomEnd() { panZoomTarget_.reset(); }

// ---- touch ----

std::vector<std::int64_t> ViewerStageModel::currentKey() const {
  return {frame_.stageEpoch(), frame_.toolsOpen(), frame_.panelOpen(), panMode_, _fill(),
          drawing_, trackpad_};
}

int ViewerStageModel::stageEpoch() const { return frame_.stageEpoch(); }

bool ViewerStageModel::isCurrentFor(const std::vector<std::int64_t> &built) const {
  return currentKey() == built;
}

StagePoint ViewerStageModel::touchPoint(StagePoint position) const {
  // In touchpad mode the finger's place does not matter: the action happens at the cursor, and the
  // whole stage can be touched.
  return trackpadActive() ? cursor_ : lastViewport_.source(position);
}

bool ViewerStageModel::outside(StagePoint position) const {
  return !trackpadActive() && !lastViewport_.contains(position);
}

void ViewerStageModel::buildGestures() {
  SessionGestureSurface::Settings settings;
  // Drawing needs gestures even when the viewer may not control the host, matching the order of
  // tests in _pointer.
  settings.enabled = session_.canSendInput() || (session_.ready() && drawing_);
  settings.trackpad = trackpadActive();
  settings.panMode = panMode_;
  // Allowed while the platform is still unknown, unlike in _supportsSecondary.
  settings.supportsSecondary = !drawing_ && (!session_.peerPlatform().has_value() ||
                                             desktopPlatform(session_.peerPlatform()));
  settings.horizontalScroll = session_.peerHorizontalScroll();
  settings.coarseWheel = _coarseWheel();
  // Also holds the display and the rounded stage size, which currentKey leaves out; pan mode
  // travels as a setting of its own.
  settings.stateKey = {frame_.stageEpoch(),
                       session_.selectedDisplay().value_or(-1),
                       drawing_,
                       trackpad_,
                       frame_.toolsOpen(),
                       frame_.panelOpen(),
                       _fill(),
                       std::llround(stage_.width),
                       std::llround(stage_.height)};

  SessionGestureSurface::Callbacks callbacks;
  std::weak_ptr<int> alive = alive_;
  const std::vector<std::int64_t> built = currentKey();
  // The weak token is tested first, so a call after this model is gone never reaches its members.
  callbacks.isCurrent = [this, alive, built] { return !alive.expired() && isCurrentFor(built); };
  callbacks.onTap = [this](StagePoint position) {
    if (outside(position)) {
      return;
    }
    const StagePoint point = touchPoint(position);
    _click(point, 0);
    if (!drawing_ && session_.canSendInput()) {
      startFocusProbe(point);
    }
  };
  callbacks.onSecondaryTap = [this](StagePoint position) {
    if (outside(position)) {
      return;
    }
    _touchFocusChanged();
    _click(touchPoint(position), 1);
  };
  callbacks.onDragStart = [this](StagePoint position) {
    _touchFocusChanged();
    if (outside(position)) {
      return;
    }
    if (!frame_.composerOpen()) {
      focusStage();
    }
    // Updates and the end act only while this is set, so a drag that began outside the picture, or
    // was released meanwhile, sends nothing more.
    touchDown_ = true;
    _pointer(touchPoint(position), "down");
  };
  callbacks.onDragUpdate = [this](StagePoint position) {
    // In touchpad mode the cursor is moved through onTrackpadMove, so sending the finger's
    // position here would make the pointer jump.
    if (touchDown_ && !trackpadActive()) {
      _pointer(lastViewport_.source(position), "move");
    }
  };
  callbacks.onDragEnd = [this](StagePoint position) {
    if (touchDown_) {
      _pointer(touchPoint(position), "up");
      touchDown_ = false;
    }
  };
  callbacks.onTrackpadMove = [this](StagePoint delta) { _moveCursor(project(), delta); };
  // Forced past the rate limit, so the host's pointer ends exactly where the cursor is drawn.
  callbacks.onTrackpadSettle = [this] { _pointer(cursor_, "move", 0, true); };
  callbacks.onScrollStart = [this](StagePoint position) {
    _touchFocusChanged();
    if (outside(position)) {
      // Outside the picture this scroll sends nothing.
      touchScrollTarget_.reset();
    } else {
      touchScrollTarget_ = ScrollTarget{touchPoint(position), true};
    }
  };
  callbacks.onScroll = [this](StagePoint delta) { _sendScroll(delta, touchScrollTarget_); };
  callbacks.onZoom = [this](StagePoint position, double factor) {
    _touchFocusChanged();
    // Touchpad and pan mode accept a pinch that starts beside the picture.
    if (!lastViewport_.contains(position) && !trackpadActive() && !panMode_) {
      return;
    }
    _zoomAt(project(), position, factor);
  };
  callbacks.onPan = [this](StagePoint delta) {
    _touchFocusChanged();
    center_ = project().pan(delta);
    notifyListeners();
  };
  callbacks.onRelease = [this] { releaseInput(); };
  gestures_.update(std::move(settings), std::move(callbacks));
}

void ViewerStageModel::touchDown(int pointer, PointerKind kind, StagePoint global,
                                 StagePoint local) {
  if (!SessionGestureSurface::tracked(kind)) {
    return;
  }
  _touchFocusChanged();
  touches_.insert(pointer);
  gestures_.pointerDown(pointer, kind, global, local);
}

void ViewerStageModel::touchMove(int pointer, PointerKind kind, StagePoint global,
                                 StagePoint local) {
  gestures_.pointerMove(pointer, kind, global, local);
}

void ViewerStageModel::touchUp(int pointer, PointerKind kind, StagePoint global,
                               StagePoint local) {
  if (!SessionGestureSurface::tracked(kind)) {
    return;
  }
  gestures_.pointerUp(pointer, kind, global, local);
  // Runs after the gesture surface has seen the lift, because it may notify listeners and change
  // the layout.
  _finishTouch(pointer);
}

void ViewerStageModel::touchCancel(int pointer, PointerKind kind) {
  if (!SessionGestureSurface::tracked(kind)) {
    return;
  }
  gestures_.pointerCancel(pointer, kind);
  _finishTouch(pointer);
}

void ViewerStageModel::_finishTouch(int pointer) {
  touches_.erase(pointer);
  // Waits for the last finger to lift, so the layout does not change under a touch still in
  // progress.
  if (touches_.empty() && !touchSeen_) {
    // A small touch screen switches to the phone layout after its first touch.
    touchSeen_ = true;
    notifyListeners();
  }
}

// ---- keys ----

bool ViewerStageModel::key(int evdevCode, KeyAction action) {
  if (session_.hosting() || !session_.canSendInput()) {
    return false;
  }
  const auto found = keyCode(evdevCode);
  if (!found) {
    return false;
  }
  const std::string name(*found);
  if (session_.peerPlatform() == "android" && name != "Escape" && name != "Home") {
    return false;
  }
  switch (action) {
    case KeyAction::Down:
      keysDown_.insert(name);
      break;
    case KeyAction::Repeat:
      // A repeat or up counts only for a key whose down was sent from here. After releaseInput the
      // late up of a key is therefore ignored instead of being sent twice.
      if (keysDown_.count(name) == 0) {
        return false;
      }
      break;
    case KeyAction::Up:
      if (keysDown_.erase(name) == 0) {
        return false;
      }
      break;
  }
  // Each auto-repeat goes out as another down.
  session_.send(keyMessage(name, action != KeyAction::Up));
  if (action != KeyAction::Up) {
    hostMayHold_ = true;
  }
  // Typing on real keys keeps the probe from opening the composer, and the raised epoch voids one
  // already waiting for its answer.
  hardwareTyping_ = true;
  focusEpoch_ += 1;
  return true;
}

bool ViewerStageModel::keyDown(std::string_view name) const {
  return keysDown_.count(std::string(name)) != 0;
}

void ViewerStageModel::focusLost() { releaseInput(); }

void ViewerStageModel::rightClick() {
  _touchFocusChanged();
  // A release clears lastPointer_, so a right click after one falls back to the middle of the
  // view.
  const StagePoint at = trackpadActive() ? cursor_ : lastPointer_.value_or(center_);
  _pointer(at, "down", 1);
  _pointer(at, "up", 1);
}

// ---- input state ----

void ViewerStageModel::releaseInput() {
  if (session_.hosting()) {
    _clearInputState();
    return;
  }
  if (!session_.ready()) {
    // Nothing can reach the host now; what it still holds is released as soon as the
    // session carries messages again.
    releaseOwed_ = releaseOwed_ || hostMayHold_;
    owedKeys_.insert(keysDown_.begin(), keysDown_.end());
    _clearInputState();
    return;
  }
  // Keys are released by name first; the general release that follows goes out even when no key is
  // recorded.
  for (const auto &name : keysDown_) {
    session_.send(keyMessage(name, false));
  }
  session_.send(releaseMessage());
  releaseOwed_ = false;
  hostMayHold_ = false;
  owedKeys_.clear();
  _clearInputState();
}

void ViewerStageModel::settleOwedRelease() {
  // Safe to call repeatedly: it acts only when a release is owed and the session is ready, and
  // clears the debt before sending.
  if (!releaseOwed_ || session_.hosting() || !session_.ready()) {
    return;
  }
  releaseOwed_ = false;
  const std::set<std::string> keys = std::move(owedKeys_);
  // A moved-from set has no guaranteed content, so it is emptied explicitly.
  owedKeys_.clear();
  for (const auto &name : keys) {
    session_.send(keyMessage(name, false));
  }
  session_.send(releaseMessage());
  hostMayHold_ = false;
}

// Forgets local state only. hostMayHold_, releaseOwed_ and owedKeys_ stay, so callers settle those
// first. With buttonsDown_ empty, a later mouse up sends nothing.
void ViewerStageModel::_clearInputState() {
  keysDown_.clear();
  buttonsDown_.clear();
  pressStarts_.clear();
  touchDown_ = false;
  drawingDown_ = false;
  panZoomZooming_ = false;
  touchScrollTarget_.reset();
  panZoomTarget_.reset();
  panPointer_.reset();
  lastPointer_.reset();
  panZoomAxis_.reset();
  panZoomScale_ = 1;
  panZoomScroll_ = 0;
}

// Called when the user acts elsewhere: a waiting probe becomes outdated, and layouts stop moving
// the view to the old field.
void ViewerStageModel::_touchFocusChanged() {
  focusEpoch_ += 1;
  focusRect_.reset();
  focusStage_.reset();
}

void ViewerStageModel::_hideKeyboard() {
  // Comes first so that a late answer cannot open the composer again after it is closed.
  _touchFocusChanged();
  frame_.bumpKeyboardEpoch();
  frame_.setKeyboardOpen(false, false);
}

void ViewerStageModel::inputReset() {
  _touchFocusChanged();
  focusProtected_ = false;
  focusAt_.reset();
}

// ---- the focus probe ----

void ViewerStageModel::startFocusProbe(std::optional<StagePoint> at) {
  quvo::async::spawn(_remoteFocus(at));
}

quvo::async::Task<void> ViewerStageModel::_remoteFocus(std::optional<StagePoint> at) {
  focusEpoch_ += 1;
  // Each probe keeps its own number; a newer probe, touch or key raises the counter, and this
  // answer is then dropped.
  const int epoch = focusEpoch_;
  focusAt_ = at;
  focusStage_.reset();
  focusRect_.reset();
  // Asks the host only when an on-screen keyboard could help: phone layout, no held modifiers, no
  // hardware typing, and a session able to report focus and send text.
  if (!_phone() || session_.hasHostModifierHolds() || frame_.holdStripOpen() ||
      hardwareTyping_ || !session_.peerEditableFocus() || !session_.canSendText()) {
    co_return;
  }
  std::weak_ptr<int> alive = alive_;
  ScreenSession &session = session_;
  std::optional<nlohmann::json> answer = co_await session.requestEditableFocus();
  // The model may be destroyed while the request is pending, so the token is tested before any
  // member is read. The other conditions are tested again because they can change during the wait.
  if (alive.expired() || focusEpoch_ != epoch || !session_.canSendText() || !answer ||
      !answer->is_object() || (hooks_.covered && hooks_.covered())) {
    co_return;
  }
  const auto kindIt = answer->find("kind");
  // A missing kind or one that is not text becomes empty and is treated as no field.
  const std::string kind =
      kindIt != answer->end() && kindIt->is_string() ? kindIt->get<std::string>() : "";
  if (kind == "editable") {
    if (autoKeyboard_ || frame_.composerOpen()) {
      focusProtected_ = false;
      focusRect_.reset();
      if (at) {
        // The tap point, as a rectangle without size, stands in when the host gives no usable
        // bounds.
        focusRect_ = StageRect{at->x, at->y, 0, 0};
      }
      const auto bounds = answer->find("bounds");
      if (bounds != answer->end() && bounds->is_object()) {
        const char *keys[] = {"x", "y", "width", "height"};
        double values[4] = {0, 0, 0, 0};
        bool numbers = true;
        for (int i = 0; i < 4; ++i) {
          const auto value = bounds->find(keys[i]);
          // Once one value is missing, not a number or not finite, the flag stays false and all
          // four are discarded, leaving the tap point in place.
          numbers = numbers && value != bounds->end() && value->is_number() &&
                    std::isfinite(value->get<double>());
          if (numbers) {
            values[i] = value->get<double>();
          }
        }
        if (numbers) {
          focusRect_ = StageRect{values[0], values[1], values[2], values[3]};
        }
      }
      if (autoKeyboard_) {
        composerRequest_ += 1;
      }
      frame_.openComposerFromFocus();
    } else {
      focusProtected_ = false;
    }
  } else if (kind == "protected" && frame_.composerOpen()) {
    frame_.bumpKeyboardEpoch();
    frame_.setKeyboardOpen(false, frame_.holdStripOpen());
    focusProtected_ = true;
  } else {
    focusProtected_ = kind == "protected";
  }
  notifyListeners();
}

// ---- view memory ----

void ViewerStageModel::_rememberView(std::optional<int> display, std::optional<bool> landscape) {
  // Without a known display or orientation nothing is stored, so no view is ever saved under the
  // -1 key.
  if (!display || !landscape) {
    return;
  }
  const ViewKey key{*display, *landscape};
  views_[key] = View{zoom_, center_, cursor_};
  // Pins the fill in use, so a default changed later from another display does not alter this one.
  if (fills_.count(key) == 0) {
    fills_[key] = defaultFill(*landscape);
  }
}

void ViewerStageModel::_restoreView(std::optional<int> display, std::optional<bool> landscape) {
  const ViewKey key{display.value_or(-1), landscape.value_or(false)};
  const auto found = views_.find(key);
  // A display or orientation not seen before starts at zoom 1 with the centre and cursor in the
  // middle.
  const View view = found != views_.end() ? found->second : View{};
  zoom_ = view.zoom;
  center_ = view.center;
  cursor_ = view.cursor;
  notifyListeners();
}

void ViewerStageModel::forgetViews() {
  views_.clear();
  fills_.clear();
}

void ViewerStageModel::followOrientation() {
  const bool landscape = _landscape();
  // The first call only records the orientation; there is no earlier view to swap yet.
  if (lastLandscape_ && *lastLandscape_ != landscape) {
    const auto display = session_.selectedDisplay();
    // The window already has its new shape here, so the old orientation is passed explicitly to
    // save the view under the right key.
    _rememberView(display, lastLandscape_);
    _restoreView(display, landscape);
    focusEpoch_ += 1;
    // Makes callbacks built before the turn outdated, so this step belongs before buildGestures in
    // a stage build.
    frame_.bumpStageEpoch();
    focusStage_.reset();
  }
  lastLandscape_ = landscape;
}

}  // namespace quvo::app
