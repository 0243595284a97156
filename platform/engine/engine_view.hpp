#pragma once
// The container that hosts the application's root widget in the program's window.
//
// It paints its background colour behind the application and tells the program once when
// the application's first frame is there (`signal_first_frame`), so the window can stay
// hidden until it has something to show:
// - while the window is visible, the signal follows the first paint of the frame clock that
//   drew the application's root widget;
// - while the window is still hidden nothing can be painted, so the signal follows the first
//   main-loop turn after the root widget is in place and shown, with layout and redraw work
//   of that turn done (the frame is ready, and it is drawn as soon as the window maps).
// Either way it is emitted exactly once.

#include <gtkmm/eventbox.h>
#include <sigc++/sigc++.h>

namespace quvo::engine {

class EngineView : public Gtk::EventBox {
 public:
  EngineView();
  ~EngineView() override;

  // Colour components from 0 to 1.
  void setBackgroundColor(double red, double green, double blue, double alpha);
  sigc::signal<void> &signal_first_frame() { return firstFrame_; }
  bool firstFrameShown() const { return firstFrameShown_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context> &cr) override;
  void on_add(Gtk::Widget *widget) override;
  void on_remove(Gtk::Widget *widget) override;
  void on_realize() override;

 private:
  static void afterPaintCb(GdkFrameClock *clock, gpointer self);
  void scheduleCheck();
  bool onIdleCheck();
  void armAfterPaint();
  void disarmAfterPaint();
  void emitFirstFrame();
  bool childShown() const;
  bool windowVisible();

  double rgba_[4] = {0, 0, 0, 1};
  sigc::signal<void> firstFrame_;
  bool firstFrameShown_ = false;
  GdkFrameClock *clock_ = nullptr;  // held while waiting for an after-paint
  gulong afterPaintId_ = 0;
  sigc::connection idleCheck_;
  sigc::connection childShow_;
};

}  // namespace quvo::engine
