/*
 * Recognises gestures with one state machine: contact events update the stored contacts, and
 * `gesture_` decides which callback a movement feeds. A first contact starts as Single and becomes
 * a drag, cursor move, hold or pan; a second one forms a pair that waits in PairPending until its
 * travel shows a scroll or a pinch. Suppressed is both the resting and the ended state, and a new
 * gesture starts from it only when a contact comes down alone. Callbacks run synchronously and may
 * re-enter `update`, so several steps check the gesture or the stage again after one.
 */
#include "app/session_screen/session_gesture_surface.hpp"

#include <algorithm>
#include <cmath>

namespace quvo::app {
namespace {

double distance(StagePoint a, StagePoint b) { return (a - b).length(); }
double dot(StagePoint a, StagePoint b) { return a.x * b.x + a.y * b.y; }

// Calls a copy: a callback may rebuild the stage, which hands the surface new callbacks
// while this one still runs.
template <typename Fn, typename... Args>
void call(Fn fn, Args &&...args) {
  if (fn) {
    fn(std::forward<Args>(args)...);
  }
}

}  // namespace

// Returns the global step since the last event, for relative motion. `travel` keeps the farthest
// distance from the down point, so a finger that goes 9 away and comes back no longer counts as a
// tap.
StagePoint SessionGestureSurface::Contact::update(StagePoint global, StagePoint stage) {
  const StagePoint step = global - position;
  position = global;
  local = stage;
  travel = std::max(travel, distance(position, downPosition));
  return step;
}

// Held at 1 or more, because zoom divides by a span and two fingers can meet at one point.
double SessionGestureSurface::TouchPair::span() const {
  return std::max(1.0, distance(first.position, second.position));
}

SessionGestureSurface::SessionGestureSurface(quvo::async::Timers &timers) : timers_(timers) {}

SessionGestureSurface::~SessionGestureSurface() {
  // Nothing is reported from a surface that is going: the stage owning the callbacks may be
  // half gone already.
  callbacks_ = {};
  // Cancels the timers, whose functions capture `this`; with the callbacks emptied, a running drag
  // gives no onRelease.
  suppress();
}

void SessionGestureSurface::update(Settings settings, Callbacks callbacks) {
  const bool changed = settings.enabled != settings_.enabled ||
                       settings.trackpad != settings_.trackpad ||
                       settings.panMode != settings_.panMode ||
                       settings.horizontalScroll != settings_.horizontalScroll ||
                       settings.coarseWheel != settings_.coarseWheel ||
                       settings.stateKey != settings_.stateKey;
  // The gesture ends under the callbacks it was built with, so a drag is released through
  // the stage that started it.
  if (changed) {
    suppress();
  }
  settings_ = std::move(settings);
  callbacks_ = std::move(callbacks);
}

void SessionGestureSurface::detach() { suppress(); }

// Without an `isCurrent` callback the surface counts as current.
bool SessionGestureSurface::current() const {
  return !callbacks_.isCurrent || callbacks_.isCurrent();
}

// Ends the gesture as soon as the stage is found stale; on false the caller must report nothing
// more.
bool SessionGestureSurface::ensureCurrent() {
  if (current()) {
    return true;
  }
  suppress();
  return false;
}

// The pair outlives a lift, so `pair_` alone does not show that both fingers are still down.
bool SessionGestureSurface::bothDown() const {
  return pair_ && contacts_.count(pair_->firstId) != 0 && contacts_.count(pair_->secondId) != 0;
}

// The threshold grows with the starting span: from 100 the span must change by 12, from 200 by 20,
// in either direction.
bool SessionGestureSurface::canPinch() const {
  return pair_ && std::abs(pair_->span() - pair_->startSpan) >=
                      std::max(kPinchMin, pair_->startSpan / 10);
}

// Net travel since the pair formed; what the first finger did before the second landed does not
// count.
bool SessionGestureSurface::bothMoved() const {
  return pair_ && pair_->firstTravel().length() >= kOneFingerSteady &&
         pair_->secondTravel().length() >= kOneFingerSteady;
}

// `pair_` holds copies of its contacts, so a move or lift has to be written into it before spans
// and travels are read.
void SessionGestureSurface::syncPair(int id, const Contact &contact) {
  if (!pair_) {
    return;
  }
  if (id == pair_->firstId) {
    pair_->first = contact;
  } else if (id == pair_->secondId) {
    pair_->second = contact;
  }
}

// ---- contact events ----

void SessionGestureSurface::pointerDown(int id, PointerKind kind, StagePoint global,
                                        StagePoint local) {
  if (!tracked(kind)) {
    return;
  }
  const bool isCurrent = ensureCurrent();
  // Recorded even when the stage is not current, so that the contact count still matches the
  // fingers down. A repeated id starts afresh and moves to the end of the order.
  contacts_[id] = Contact{global, local, global, local, 0};
  order_.erase(std::remove(order_.begin(), order_.end(), id), order_.end());
  order_.push_back(id);
  if (!isCurrent) {
    return;
  }
  if (contacts_.size() == 1) {
    gesture_ = Gesture::Single;
    twoFingerTap_ = true;
    // The window runs from the first finger's press to the last lift, where finish reads the flag:
    // a two-finger tap that takes longer than 350 ms is none.
    tapTimer_ = timers_.after(kTwoFingerTapWindow, [this] { twoFingerTap_ = false; });
    if (remoteEnabled() && (settings_.trackpad || settings_.supportsSecondary)) {
      holdTimer_ = timers_.after(kHoldDelay, [this] { onHold(); });
    }
    return;
  }
  // A pair can form out of any gesture that is not suppressed. A third contact, or a new partner
  // after one finger of the pair has lifted, falls through to suppress.
  if (contacts_.size() == 2 && gesture_ != Gesture::Suppressed && !pair_) {
    holdTimer_.cancel();
    const Gesture was = gesture_;
    if (was != Gesture::Single) {
      // A first finger that has already dragged, panned or held cannot become half of a two-finger
      // tap.
      twoFingerTap_ = false;
    }
    TouchPair pair;
    pair.firstId = order_.front();
    pair.secondId = id;
    pair.first = contacts_.at(pair.firstId);
    pair.second = contacts_.at(id);
    // The positions now, not the down points, or the first finger's earlier drag would read as
    // travel of the pair.
    pair.firstStart = pair.first.position;
    pair.secondStart = pair.second.position;
    // The centre is in stage coordinates and stays fixed for the whole gesture, while spans and
    // travels use global positions.
    pair.center = (pair.first.local + pair.second.local) * 0.5;
    pair.startSpan = std::max(1.0, distance(pair.firstStart, pair.secondStart));
    pair_ = pair;
    // Set before the release is reported: an `update` made from that callback then finds no Drag
    // to release again.
    gesture_ = Gesture::PairPending;
    if (was == Gesture::Drag) {
      // The press on the host ends before the two-finger gesture takes over.
      call(callbacks_.onRelease);
    }
    return;
  }
  suppress();
}

// Only marks the hold and sends nothing; the next movement or the lift decides between a drag and
// a secondary tap.
void SessionGestureSurface::onHold() {
  if (gesture_ != Gesture::Single || !ensureCurrent() || !settings_.enabled ||
      settings_.panMode || contacts_.size() != 1) {
    return;
  }
  // Later movement is measured from here, so the drift that Single tolerated before the hold does
  // not start a drag.
  holdAt_ = contacts_.begin()->second.position;
  gesture_ = Gesture::Hold;
}

void SessionGestureSurface::pointerMove(int id, PointerKind kind, StagePoint global,
                                        StagePoint local) {
  if (!tracked(kind)) {
    return;
  }
  const auto found = contacts_.find(id);
  if (found == contacts_.end()) {
    return;
  }
  // Contact and pair are brought up to date before the currency check, so their positions stay
  // right even when this move reports nothing.
  const StagePoint step = found->second.update(global, local);
  const Contact contact = found->second;
  syncPair(id, contact);
  if (!ensureCurrent()) {
    return;
  }
  switch (gesture_) {
    case Gesture::Single:
      if (contact.travel < kTapSlop) {
        break;
      }
      holdTimer_.cancel();
      // The first pan or touchpad report carries the whole offset from the down point, so the
      // distance spent waiting for the slop is not lost; later moves send single steps.
      if (settings_.panMode) {
        gesture_ = Gesture::Pan;
        call(callbacks_.onPan, contact.position - contact.downPosition);
      } else if (!settings_.enabled) {
        twoFingerTap_ = false;
      } else if (!settings_.trackpad) {
        startDrag(contact, {});
      } else {
        gesture_ = Gesture::TrackpadMove;
        call(callbacks_.onTrackpadMove, contact.position - contact.downPosition);
      }
      break;
    case Gesture::Drag:
      // A touchpad drag, which begins from a hold, moves the cursor by steps; a direct drag
      // follows the finger's stage position.
      if (settings_.trackpad) {
        call(callbacks_.onTrackpadMove, step);
      } else {
        call(callbacks_.onDragUpdate, contact.local);
      }
      break;
    case Gesture::TrackpadMove:
      call(callbacks_.onTrackpadMove, step);
      break;
    case Gesture::Hold:
      if (distance(contact.position, holdAt_) >= kHoldSlop) {
        startDrag(contact, contact.position - holdAt_);
      }
      break;
    case Gesture::Pan:
      call(callbacks_.onPan, step);
      break;
    case Gesture::PairPending:
      if (contact.travel >= kTapSlop) {
        twoFingerTap_ = false;
      }
      // Once one finger has lifted, moves of the other can no longer turn the pair into a scroll
      // or pinch.
      if (bothDown()) {
        decidePair();
      }
      break;
    case Gesture::Scroll:
      collect();
      break;
    case Gesture::Zoom:
      scheduleZoom();
      break;
    case Gesture::Suppressed:
      break;
  }
}

// Reports the press at the down point, then the movement already made. The first callback may end
// the gesture or leave the stage stale, hence the check before the second.
void SessionGestureSurface::startDrag(const Contact &contact, StagePoint travel) {
  gesture_ = Gesture::Drag;
  call(callbacks_.onDragStart, contact.downLocal);
  if (gesture_ != Gesture::Drag || !current()) {
    return;
  }
  if (settings_.trackpad) {
    call(callbacks_.onTrackpadMove, travel);
  } else {
    call(callbacks_.onDragUpdate, contact.local);
  }
}

// Weighs the mean travel of the fingers against the difference between their travels. Both going
// up 12 gives 12 against 0, a scroll; moving apart by 10 each gives 0 against 20, a pinch once the
// span has changed enough. Until either holds, the pair stays pending and the next move asks
// again.
void SessionGestureSurface::decidePair() {
  const StagePoint t1 = pair_->firstTravel();
  const StagePoint t2 = pair_->secondTravel();
  const StagePoint shared = pair_->sharedTravel();
  const StagePoint diff = t1 - t2;
  if (shared.length() >= kTogether && shared.length() >= diff.length()) {
    // Equal travel on both axes counts as vertical; the axis then holds for the rest of the
    // scroll.
    horizontal_ = std::abs(shared.x) > std::abs(shared.y);
    if (remoteEnabled() && (!horizontal_ || settings_.horizontalScroll)) {
      pinchTimer_.cancel();
      gesture_ = Gesture::Scroll;
      collect();
    } else {
      // A sideways swipe the host cannot scroll, or any swipe in pan mode or without input.
      suppress();
    }
    return;
  }
  if (!canPinch()) {
    return;
  }
  if (bothMoved()) {
    // The fingers must not share a direction: travels of 20 and 4 the same way change the span by
    // up to 16 but start no pinch.
    if (dot(t1, t2) <= 0 && diff.length() > 1.4 * shared.length()) {
      startPinch();
    }
  } else if (!pinchTimer_.active()) {
    // A pinch about one steady finger.
    pinchTimer_ = timers_.after(kPinchDelay, [this] {
      if (gesture_ == Gesture::PairPending && ensureCurrent() && bothDown() && !bothMoved() &&
          canPinch()) {
        startPinch();
      }
    });
  }
}

// Measures from the starting span, so the first step includes the change made while undecided: 100
// to 120 gives 1.2.
void SessionGestureSurface::startPinch() {
  pinchTimer_.cancel();
  gesture_ = Gesture::Zoom;
  lastSpan_ = pair_->startSpan;
  scheduleZoom();
}

void SessionGestureSurface::scheduleZoom() {
  if (zoomFrame_.active()) {
    return;
  }
  // Moves coalesce into one zoom step per frame.
  zoomFrame_ = timers_.after(kFrame, [this] {
    if (gesture_ == Gesture::Zoom && ensureCurrent()) {
      zoomStep();
    }
  });
}

// Each factor is relative to the last reported span, so together they multiply to the whole
// change: 100 to 110 to 121 sends 1.1 twice.
void SessionGestureSurface::zoomStep() {
  if (!pair_) {
    return;
  }
  const double span = pair_->span();
  if (span != lastSpan_) {
    const double factor = span / lastSpan_;
    lastSpan_ = span;
    call(callbacks_.onZoom, pair_->center, factor);
  }
}

// Adds only the travel since the last call, with `wheelTravel_` marking what is already counted.
// Ten pixels up adds 40, which is one coarse quantum.
void SessionGestureSurface::collect() {
  const StagePoint shared = pair_->sharedTravel();
  const double along = horizontal_ ? shared.x : shared.y;
  // Fingers moving up or to the left scroll forward: minus four times their travel.
  wheelPending_ -= (along - wheelTravel_) * 4;
  wheelTravel_ = along;
  if (std::abs(wheelPending_) >= wheelQuantum() && !wheelTimer_.active()) {
    wheelTimer_ = timers_.after(kWheelPeriod, [this] { onWheelTimer(); });
  }
}

void SessionGestureSurface::onWheelTimer() {
  if (gesture_ != Gesture::Scroll || !ensureCurrent() || !remoteEnabled()) {
    return;
  }
  sendWheelStep();
  // Goes on while a whole quantum is left, as after a step cut at 1200; a smaller rest waits until
  // collect arms the timer again.
  if (gesture_ == Gesture::Scroll && std::abs(wheelPending_) >= wheelQuantum() &&
      !wheelTimer_.active()) {
    wheelTimer_ = timers_.after(kWheelPeriod, [this] { onWheelTimer(); });
  }
}

// Sends whole quanta and keeps the remainder: with a quantum of 40, a pending 100 sends 80 and
// leaves 20. Truncation works toward zero, so both directions behave alike.
bool SessionGestureSurface::sendWheelStep() {
  const double quantum = wheelQuantum();
  double step = std::clamp(wheelPending_, -kMaxWheelStep, kMaxWheelStep);
  step = std::trunc(step / quantum) * quantum;
  if (step == 0) {
    return false;
  }
  // The amount is deducted and the centre and axis are copied before the callbacks, since one that
  // ends the gesture resets `pair_` and the pending sum.
  wheelPending_ -= step;
  const StagePoint center = pair_->center;
  const bool horizontal = horizontal_;
  if (!scrollStarted_) {
    scrollStarted_ = true;
    call(callbacks_.onScrollStart, center);
  }
  if (current()) {
    call(callbacks_.onScroll, horizontal ? StagePoint{step, 0} : StagePoint{0, step});
  }
  return true;
}

void SessionGestureSurface::pointerUp(int id, PointerKind kind, StagePoint global,
                                      StagePoint local) {
  if (!tracked(kind)) {
    return;
  }
  const auto found = contacts_.find(id);
  if (found == contacts_.end()) {
    return;
  }
  found->second.update(global, local);
  const Contact lifted = found->second;
  syncPair(id, lifted);
  const bool isCurrent = ensureCurrent();
  // The lift may bring the last movement, so an undecided pair is judged once more while both
  // contacts are still listed; here a pinch about a steady finger does not wait for its delay.
  if (isCurrent && gesture_ == Gesture::PairPending && bothDown()) {
    decidePair();
    if (gesture_ == Gesture::PairPending && !bothMoved() && canPinch()) {
      startPinch();
    }
  }
  contacts_.erase(id);
  order_.erase(std::remove(order_.begin(), order_.end(), id), order_.end());
  if (!isCurrent) {
    return;
  }
  if (contacts_.empty()) {
    // finish reads the gesture, the pair and the tap flag, all of which suppress clears, so it
    // must run first.
    finish(lifted);
    suppress();
    return;
  }
  switch (gesture_) {
    case Gesture::Scroll:
      collect();
      // The wheel timer is about to be cancelled, so what is pending goes out now: 3000 as 1200,
      // 1200 and 600. A rest below one quantum is dropped.
      while (gesture_ == Gesture::Scroll && remoteEnabled() &&
             std::abs(wheelPending_) >= wheelQuantum()) {
        if (!sendWheelStep()) {
          break;
        }
      }
      suppress();
      break;
    case Gesture::Zoom:
      // Sends the last span change, which the cancelled frame would otherwise have taken with it.
      zoomStep();
      suppress();
      break;
    case Gesture::PairPending:
      // The first lift of a possible two-finger tap: the pair is kept, and finish decides at the
      // second lift.
      pinchTimer_.cancel();
      if (lifted.travel >= kTapSlop) {
        twoFingerTap_ = false;
      }
      break;
    default:
      suppress();
      break;
  }
}

void SessionGestureSurface::finish(const Contact &lifted) {
  if (!settings_.enabled || settings_.panMode) {
    return;
  }
  switch (gesture_) {
    case Gesture::Single:
      if (lifted.travel < kTapSlop) {
        call(callbacks_.onTap, lifted.local);
      }
      break;
    case Gesture::Drag:
      // Ended here, so the suppress that follows does not release it a second time.
      gesture_ = Gesture::Suppressed;
      call(callbacks_.onDragEnd, lifted.local);
      break;
    case Gesture::TrackpadMove:
      call(callbacks_.onTrackpadSettle);
      break;
    case Gesture::Hold:
      if (settings_.supportsSecondary) {
        call(callbacks_.onSecondaryTap, lifted.local);
      }
      break;
    case Gesture::PairPending:
      // Tests the second finger's travel; the first one's was tested when it lifted.
      if (twoFingerTap_ && lifted.travel < kTapSlop && settings_.supportsSecondary && pair_) {
        call(callbacks_.onSecondaryTap, pair_->center);
      }
      break;
    default:
      break;
  }
}

void SessionGestureSurface::pointerCancel(int id, PointerKind kind) {
  if (!tracked(kind)) {
    return;
  }
  const bool wasTracked = contacts_.erase(id) != 0;
  order_.erase(std::remove(order_.begin(), order_.end(), id), order_.end());
  if (wasTracked) {
    suppress();
  }
}

// Leaves `contacts_` and `order_` alone, because fingers may still be down and have to lift before
// a new gesture. A repeated call reports nothing, as the state is no longer Drag.
void SessionGestureSurface::suppress() {
  const Gesture was = gesture_;
  gesture_ = Gesture::Suppressed;
  holdTimer_.cancel();
  tapTimer_.cancel();
  pinchTimer_.cancel();
  wheelTimer_.cancel();
  zoomFrame_.cancel();
  pair_.reset();
  twoFingerTap_ = false;
  scrollStarted_ = false;
  wheelPending_ = 0;
  wheelTravel_ = 0;
  // Comes last, so a callback that re-enters the surface finds the state already reset.
  if (was == Gesture::Drag) {
    call(callbacks_.onRelease);
  }
}

}  // namespace quvo::app
