#pragma once
// `ViewerStageView`: the viewer's stage as widgets over `ViewerStageModel`.
//
// One event box named "quvo-stage" takes the keyboard focus and every pointer, wheel,
// touch, touchpad and key event over the picture, turns each into one model call in stage
// coordinates, and lays the picture out from the model's viewport on every size change and
// model notification. Inside it: the video surface showing the session's renderer, the marks
// and touchpad cursor drawn over it, and the cover while a phone host's screen is not
// flowing. Nothing is drawn before the first frame.

#include <functional>
#include <map>
#include <memory>

#include <gdk/gdk.h>
#include <gtkmm/box.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>
#include <sigc++/connection.h>

#include "app/session_screen/stage_geometry.hpp"
#include "platform/ui/subscription.hpp"

namespace quvo::app {

class SessionViewState;
class ViewerStageModel;
class VideoSurface;

class ViewerStageView : public Gtk::EventBox {
 public:
  explicit ViewerStageView(SessionViewState &state);
  ~ViewerStageView() override;

  ViewerStageModel &model();

  // Moves the keyboard focus from the picture to its toolbar or dock (F6); true when it did.
  std::function<bool()> leaveKeyboard;

  // The widget name tests and tools look for.
  static constexpr const char *kName = "quvo-stage";

 protected:
  bool on_event(GdkEvent *event) override;
  bool on_focus_out_event(GdkEventFocus *event) override;
  void on_size_allocate(Gtk::Allocation &allocation) override;
  void on_map() override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context> &cr) override;

 private:
  void relayout();
  bool onButton(GdkEventButton *event);
  bool onMotion(GdkEventMotion *event);
  bool onScroll(GdkEventScroll *event);
  bool onTouch(GdkEventTouch *event);
  bool onPinch(GdkEventTouchpadPinch *event);
  bool onKey(GdkEventKey *event);
  bool drawMarks(const Cairo::RefPtr<Cairo::Context> &cr);
  int sequenceId(GdkEventSequence *sequence);

  SessionViewState &state_;
  Gtk::Overlay overlay_;
  std::unique_ptr<VideoSurface> video_;
  Gtk::DrawingArea marks_;
  Gtk::Box cover_;
  Gtk::Label coverTitle_;
  Gtk::Label coverLine_;
  Gtk::Image *coverIcon_ = nullptr;
  quvo::ui::Subscription stageSubscription_;
  quvo::ui::Subscription frameSubscription_;
  sigc::connection videoChanged_;
  sigc::connection focusIdle_;
  StageSize allocated_;
  StagePoint lastMotion_;
  bool touchpadScrolling_ = false;
  std::map<GdkEventSequence *, int> sequences_;
  int nextSequence_ = 1;
};

}  // namespace quvo::app
