#pragma once
// `SessionGestureSurface`: the recogniser that turns touch and stylus contacts on the stage
// into taps, right-clicks, drags, touchpad-cursor moves, pans, two-finger scrolls and
// pinches.
//
// It only decides: every effect is a callback of the stage, reported synchronously from a
// contact event, one of its timers or its zoom frame, all on the UI loop. The stage hands it
// its settings on every build (`update`); a change of the settings that matter, a stage that
// is no longer current, a cancelled contact or a third finger ends the gesture in flight
// (suppress), and a drag ended that way is released on the host through `onRelease`.
// Mouse pointers are not tracked here.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "app/session_screen/stage_geometry.hpp"
#include "platform/async/timers.hpp"

namespace quvo::app {

enum class PointerKind { Touch, Stylus, InvertedStylus, Mouse, Other };

class SessionGestureSurface {
 public:
  enum class Gesture { Single, Drag, TrackpadMove, Hold, Pan, PairPending, Scroll, Zoom,
                       Suppressed };

  struct Settings {
    bool enabled = false;
    bool trackpad = false;
    bool panMode = false;
    bool supportsSecondary = false;
    bool horizontalScroll = false;
    bool coarseWheel = false;
    // The stage's state; any change ends the gesture.
    std::vector<std::int64_t> stateKey;
  };

  struct Callbacks {
    std::function<bool()> isCurrent;
    std::function<void(StagePoint)> onTap;
    std::function<void(StagePoint)> onSecondaryTap;
    std::function<void(StagePoint)> onDragStart;
    std::function<void(StagePoint)> onDragUpdate;
    std::function<void(StagePoint)> onDragEnd;
    std::function<void(StagePoint)> onTrackpadMove;
    std::function<void()> onTrackpadSettle;
    std::function<void(StagePoint)> onScrollStart;
    std::function<void(StagePoint)> onScroll;
    std::function<void(StagePoint, double)> onZoom;
    std::function<void(StagePoint)> onPan;
    std::function<void()> onRelease;
  };

  // Thresholds, in logical pixels and milliseconds.
  static constexpr double kTapSlop = 8;
  static constexpr double kHoldSlop = 4;
  static constexpr double kTogether = 10;
  static constexpr double kPinchMin = 12;
  static constexpr double kOneFingerSteady = 4;
  static constexpr quvo::async::Millis kHoldDelay{500};
  static constexpr quvo::async::Millis kTwoFingerTapWindow{350};
  static constexpr quvo::async::Millis kPinchDelay{40};
  static constexpr quvo::async::Millis kWheelPeriod{16};
  static constexpr quvo::async::Millis kFrame{16};
  static constexpr double kMaxWheelStep = 1200;

  explicit SessionGestureSurface(quvo::async::Timers &timers);
  ~SessionGestureSurface();
  SessionGestureSurface(const SessionGestureSurface &) = delete;
  SessionGestureSurface &operator=(const SessionGestureSurface &) = delete;

  // The stage's build: new settings and callbacks. A change of anything but
  // `supportsSecondary` ends the gesture.
  void update(Settings settings, Callbacks callbacks);
  // The surface goes away: the gesture ends.
  void detach();

  // Contact events with their global and stage positions.
  void pointerDown(int id, PointerKind kind, StagePoint global, StagePoint local);
  void pointerMove(int id, PointerKind kind, StagePoint global, StagePoint local);
  void pointerUp(int id, PointerKind kind, StagePoint global, StagePoint local);
  void pointerCancel(int id, PointerKind kind);

  [[nodiscard]] Gesture gesture() const { return gesture_; }
  [[nodiscard]] std::size_t contacts() const { return contacts_.size(); }
  [[nodiscard]] static bool tracked(PointerKind kind) {
    return kind == PointerKind::Touch || kind == PointerKind::Stylus ||
           kind == PointerKind::InvertedStylus;
  }

 private:
  struct Contact {
    StagePoint downPosition, downLocal, position, local;
    double travel = 0;
    StagePoint update(StagePoint global, StagePoint stage);
  };
  struct TouchPair {
    int firstId = 0, secondId = 0;
    Contact first, second;  // the last known state of each, kept after a lift
    StagePoint firstStart, secondStart, center;
    double startSpan = 1;
    [[nodiscard]] double span() const;
    [[nodiscard]] StagePoint firstTravel() const { return first.position - firstStart; }
    [[nodiscard]] StagePoint secondTravel() const { return second.position - secondStart; }
    [[nodiscard]] StagePoint sharedTravel() const {
      return (firstTravel() + secondTravel()) * 0.5;
    }
  };

  [[nodiscard]] bool remoteEnabled() const { return settings_.enabled && !settings_.panMode; }
  [[nodiscard]] double wheelQuantum() const { return settings_.coarseWheel ? 40 : 1; }
  bool ensureCurrent();
  [[nodiscard]] bool current() const;
  [[nodiscard]] bool bothDown() const;
  [[nodiscard]] bool canPinch() const;
  [[nodiscard]] bool bothMoved() const;
  void onHold();
  void startDrag(const Contact &contact, StagePoint travel);
  void decidePair();
  void startPinch();
  void scheduleZoom();
  void zoomStep();
  void collect();
  void onWheelTimer();
  bool sendWheelStep();
  void finish(const Contact &lifted);
  void suppress();
  void syncPair(int id, const Contact &contact);

  quvo::async::Timers &timers_;
  Settings settings_;
  Callbacks callbacks_;
  // Contacts in the order they came down.
  std::map<int, Contact> contacts_;
  std::vector<int> order_;
  Gesture gesture_ = Gesture::Suppressed;
  std::optional<TouchPair> pair_;
  bool twoFingerTap_ = false;
  bool horizontal_ = false;
  bool scrollStarted_ = false;
  StagePoint holdAt_;
  double wheelTravel_ = 0;
  double lastSpan_ = 1;
  double wheelPending_ = 0;
  quvo::async::Timer holdTimer_, tapTimer_, pinchTimer_, wheelTimer_, zoomFrame_;
};

}  // namespace quvo::app
