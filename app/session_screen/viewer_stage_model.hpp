#pragma once
// `ViewerStageModel`: the viewer's stage without a toolkit, the part of the session screen's
// state that turns what the viewer does on the remote picture into input messages.
//
// It keeps the view (zoom, centre, fill, pan mode, the touchpad cursor) and its memory per
// display and orientation, the input held on the host (keys, buttons, a touch press, a
// drawing stroke), the local touchpad gesture and the focus probe. The thin view feeds it
// mouse, wheel, touchpad, touch and key events in stage coordinates and draws what it reads
// here. Everything goes out through `ScreenSession::send` (or `annotate` for drawing), which
// drops what the session cannot carry.
//
// Lifecycle: owned by `SessionViewState` for the life of the session screen; the frame's
// connection watch drives the view memory and the release of held input through it.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/session_screen/session_gesture_surface.hpp"
#include "app/session_screen/session_viewport.hpp"
#include "platform/async/task.hpp"
#include "platform/async/timers.hpp"
#include "platform/ui/change_notifier.hpp"

namespace quvo::app {

class ScreenSession;
class SessionViewState;

// Where a scroll lands: a picture fraction, fresh until the first step uses it.
struct ScrollTarget {
  StagePoint point;
  bool fresh = true;
};

// The touchpad cursor as drawn: its origin on the stage and the mirroring that keeps the
// arrow inside the visible picture.
struct TrackpadCursorPlacement {
  StagePoint origin;
  bool mirrorX = false;
  bool mirrorY = false;
};

struct PeerScreenCover {
  std::string icon;  // an icon-theme name
  std::string title;
  std::string line;
};

enum class KeyAction { Down, Repeat, Up };

class ViewerStageModel : public quvo::ui::ChangeNotifier {
 public:
  // Mouse buttons as a set of bits.
  static constexpr unsigned kPrimary = 1;
  static constexpr unsigned kSecondary = 2;
  static constexpr unsigned kMiddle = 4;
  static constexpr quvo::async::Millis kMoveInterval{25};
  static constexpr double kClickSlop = 18;
  static constexpr double kToolbarReveal = 70;
  static constexpr double kPinchScale = 0.035;
  static constexpr double kScrollLock = 6;
  static constexpr std::size_t kMaxMarks = 300;

  // What the stage asks of its view.
  struct Hooks {
    // Give the stage the keyboard focus.
    std::function<void()> focusStage;
    // Another page or dialog lies over the session screen.
    std::function<bool()> covered;
  };

  ViewerStageModel(SessionViewState &frame, ScreenSession &session,
                   quvo::async::Timers &timers);
  ~ViewerStageModel() override;

  void setHooks(Hooks hooks) { hooks_ = std::move(hooks); }

  // ---- layout, from the view ----
  void setWindowSize(StageSize window);
  [[nodiscard]] StageSize windowSize() const { return window_; }
  // One layout of the stage: its size and safe-area insets; computes the picture
  // (`fittedScreen`) and keeps it for the hit tests of the events that follow.
  SessionViewport fittedScreen(StageSize stage, StageInsets insets = {});
  // The viewport of the current view state on the last stage size.
  [[nodiscard]] SessionViewport project() const;
  [[nodiscard]] const SessionViewport &lastViewport() const { return lastViewport_; }
  // Width over height of the picture as shown; 16:9 before its size is known.
  [[nodiscard]] double aspect() const;
  // The touchpad cursor when it is shown.
  [[nodiscard]] std::optional<TrackpadCursorPlacement> trackpadCursor() const;
  [[nodiscard]] std::vector<std::array<double, 2>> marks() const;

  // ---- view state ----
  [[nodiscard]] double zoom() const { return zoom_; }
  [[nodiscard]] StagePoint center() const { return center_; }
  [[nodiscard]] StagePoint cursor() const { return cursor_; }
  [[nodiscard]] bool panMode() const { return panMode_; }
  [[nodiscard]] bool drawing() const { return drawing_; }
  [[nodiscard]] bool trackpad() const { return trackpad_; }
  [[nodiscard]] bool trackpadActive() const { return trackpad_ && !drawing_; }
  void setPanMode(bool on);
  void setDrawing(bool on);
  // Touchpad mode, stored through the screen's touchpad callback.
  void setTrackpad(bool on);
  // Fill or fit for the shown display and orientation, kept as the orientation's default.
  void chooseFill(bool fill);
  // A zoom preset; 1 also recentres.
  void setZoom(double zoom);
  void _zoomAt(const SessionViewport &viewport, StagePoint position, double factor);

  // ---- layout and peer tests ----
  [[nodiscard]] bool _phone() const;
  [[nodiscard]] bool _landscape() const;
  [[nodiscard]] bool _fill() const;
  [[nodiscard]] bool _coarseWheel() const;
  [[nodiscard]] bool _supportsSecondary() const;
  [[nodiscard]] std::string _touchHint() const;
  // The hint of one touch mode (touchpad or direct touch) for this host.
  [[nodiscard]] std::string touchHintFor(bool trackpad) const;
  [[nodiscard]] std::optional<PeerScreenCover> peerScreenCover() const;
  [[nodiscard]] bool touchSeen() const { return touchSeen_; }

  // ---- mouse, wheel and this computer's touchpad ----
  // `buttons`: the buttons held at the press (kPrimary, kSecondary, kMiddle).
  void mouseDown(int pointer, StagePoint position, unsigned buttons);
  // A move with a button held; `delta` is the step since the last event.
  void mouseMove(int pointer, StagePoint position, StagePoint delta);
  void mouseUp(int pointer, StagePoint position);
  // A move with no button held.
  void mouseHover(StagePoint position);
  void mouseCancel(int pointer);
  // A wheel turn; `delta` in stage pixels, positive to the right and down.
  void wheel(StagePoint position, StagePoint delta);
  void panZoomStart(StagePoint position);
  // One update: the pan step since the last update and the gesture's scale so far.
  void panZoomUpdate(StagePoint position, StagePoint panDelta, double scale);
  void panZoomEnd();

  // ---- touch and stylus ----
  [[nodiscard]] SessionGestureSurface &gestures() { return gestures_; }
  // The stage's build of the gesture surface: its settings and callbacks.
  void buildGestures();
  void touchDown(int pointer, PointerKind kind, StagePoint global, StagePoint local);
  void touchMove(int pointer, PointerKind kind, StagePoint global, StagePoint local);
  void touchUp(int pointer, PointerKind kind, StagePoint global, StagePoint local);
  void touchCancel(int pointer, PointerKind kind);

  // ---- keys and focus ----
  // A physical key by its input-event code; true when the stage handled it.
  bool key(int evdevCode, KeyAction action);
  [[nodiscard]] bool keyDown(std::string_view name) const;
  void focusLost();
  // The toolbar's right click: at the touchpad cursor in touchpad mode, else where the
  // pointer last was on the picture, else the middle of the view.
  void rightClick();

  // ---- input state ----
  // Releases everything held on the host, then forgets the stage's input state. When the
  // session cannot carry it now, the release is owed and goes out once it can.
  void releaseInput();
  void _clearInputState();
  void _touchFocusChanged();
  void _hideKeyboard();
  // The frame's connection watch: a display switch, an asked reset or lost input.
  void inputReset();
  // Sends a release still owed from a dropped connection once the session carries it again.
  void settleOwedRelease();
  [[nodiscard]] bool releaseOwed() const { return releaseOwed_; }

  // ---- the focus probe ----
  [[nodiscard]] quvo::async::Task<void> _remoteFocus(std::optional<StagePoint> at);
  [[nodiscard]] bool focusProtected() const { return focusProtected_; }
  [[nodiscard]] int composerRequest() const { return composerRequest_; }
  [[nodiscard]] bool hardwareTyping() const { return hardwareTyping_; }
  void setHardwareTyping(bool on) { hardwareTyping_ = on; }
  [[nodiscard]] std::optional<StageRect> focusRect() const { return focusRect_; }
  [[nodiscard]] int focusEpoch() const { return focusEpoch_; }
  [[nodiscard]] bool autoKeyboard() const { return autoKeyboard_; }
  void setAutoKeyboard(bool on) { autoKeyboard_ = on; }

  // ---- view memory ----
  void _rememberView(std::optional<int> display, std::optional<bool> landscape);
  void _restoreView(std::optional<int> display, std::optional<bool> landscape);
  void forgetViews();
  [[nodiscard]] std::optional<bool> lastLandscape() const { return lastLandscape_; }
  // The stage build's orientation step: a turn of the window swaps the remembered views.
  void followOrientation();

  // The stage's own state, for the gesture surface's state key.
  [[nodiscard]] int stageEpoch() const;

 private:
  struct View {
    double zoom = 1;
    StagePoint center{0.5, 0.5};
    StagePoint cursor{0.5, 0.5};
  };
  using ViewKey = std::pair<int, bool>;

  void _pointer(StagePoint fraction, const char *phase, int button = 0, bool forceMove = false);
  void _sendScroll(StagePoint delta, std::optional<ScrollTarget> &target);
  void _click(StagePoint fraction, int button);
  void _moveCursor(const SessionViewport &viewport, StagePoint delta);
  void _finishTouch(int pointer);
  void focusStage();
  void startFocusProbe(std::optional<StagePoint> at);
  // Touch gestures: the point acted on, and whether a position counts as outside.
  [[nodiscard]] StagePoint touchPoint(StagePoint position) const;
  [[nodiscard]] bool outside(StagePoint position) const;
  [[nodiscard]] bool defaultFill(bool landscape) const;
  [[nodiscard]] bool isCurrentFor(const std::vector<std::int64_t> &built) const;
  [[nodiscard]] std::vector<std::int64_t> currentKey() const;

  SessionViewState &frame_;
  ScreenSession &session_;
  quvo::async::Timers &timers_;
  Hooks hooks_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);

  // layout
  StageSize window_{1280, 800};
  StageSize stage_;
  StageInsets insets_;
  SessionViewport lastViewport_{{0.5, 0.5}, false, {}, {}, 16.0 / 9.0, 1};

  // view
  double zoom_ = 1;
  StagePoint center_{0.5, 0.5};
  bool panMode_ = false;
  bool drawing_ = false;
  bool drawingDown_ = false;
  bool trackpad_ = false;
  StagePoint cursor_{0.5, 0.5};
  std::optional<bool> fillLandscape_;
  std::optional<bool> fillPortrait_;
  std::optional<bool> lastLandscape_;
  std::map<ViewKey, View> views_;
  std::map<ViewKey, bool> fills_;

  // input held or in flight
  bool touchDown_ = false;
  std::optional<ScrollTarget> touchScrollTarget_;
  std::optional<ScrollTarget> panZoomTarget_;
  enum class Axis { Horizontal, Vertical };
  std::optional<Axis> panZoomAxis_;
  bool panZoomZooming_ = false;
  double panZoomScale_ = 1;
  double panZoomScroll_ = 0;
  StagePoint panZoomPan_;
  std::set<int> touches_;
  std::optional<int> panPointer_;
  std::optional<StagePoint> lastPointer_;
  std::set<std::string> keysDown_;
  std::map<int, int> buttonsDown_;
  std::map<int, StagePoint> pressStarts_;
  std::optional<quvo::async::Millis> lastMoveAt_;
  bool touchSeen_ = false;
  // Keys still down on the host after a drop: their release goes out with the connection.
  bool releaseOwed_ = false;
  // A press or key down went out since the last release.
  bool hostMayHold_ = false;
  std::set<std::string> owedKeys_;

  // focus probe
  int focusEpoch_ = 0;
  std::optional<StagePoint> focusAt_;
  std::optional<StageRect> focusRect_;
  std::optional<StageSize> focusStage_;
  bool focusProtected_ = false;
  bool hardwareTyping_ = false;
  bool autoKeyboard_ = true;
  int composerRequest_ = 0;

  SessionGestureSurface gestures_;
};

}  // namespace quvo::app
