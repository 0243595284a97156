#include "platform/engine/engine_view.hpp"

#include <glibmm/main.h>
#include <gtkmm/window.h>

namespace quvo::engine {

EngineView::EngineView() {
  // We paint the background ourselves, in the colour the program chose.
  set_app_paintable(true);
  // Only the application's own widgets take the keyboard focus: a focusable view would be a
  // stop of its own in the Tab order, and keys typed there would reach no field.
  set_can_focus(false);
  set_hexpand(true);
  set_vexpand(true);
}

EngineView::~EngineView() {
  idleCheck_.disconnect();
  childShow_.disconnect();
  disarmAfterPaint();
}

void EngineView::setBackgroundColor(double red, double green, double blue, double alpha) {
  rgba_[0] = red;
  rgba_[1] = green;
  rgba_[2] = blue;
  rgba_[3] = alpha;
  queue_draw();
}

bool EngineView::on_draw(const Cairo::RefPtr<Cairo::Context> &cr) {
  cr->save();
  cr->set_source_rgba(rgba_[0], rgba_[1], rgba_[2], rgba_[3]);
  cr->set_operator(Cairo::OPERATOR_SOURCE);
  cr->paint();
  cr->restore();
  bool handled = Gtk::EventBox::on_draw(cr);
  if (!firstFrameShown_ && childShown()) {
    // The application's widgets are in this paint: report once the frame is complete.
    armAfterPaint();
  }
  return handled;
}

void EngineView::on_add(Gtk::Widget *widget) {
  Gtk::EventBox::on_add(widget);
  childShow_.disconnect();
  if (widget && !firstFrameShown_) {
    childShow_ = widget->signal_show().connect(sigc::mem_fun(*this, &EngineView::scheduleCheck));
  }
  scheduleCheck();
}

void EngineView::on_remove(Gtk::Widget *widget) {
  childShow_.disconnect();
  Gtk::EventBox::on_remove(widget);
}

void EngineView::on_realize() {
  Gtk::EventBox::on_realize();
  scheduleCheck();
}

bool EngineView::childShown() const {
  const Gtk::Widget *child = get_child();
  return child && child->get_visible();
}

bool EngineView::windowVisible() {
  Gtk::Widget *top = get_toplevel();
  return top && top->get_is_toplevel() && top->get_visible();
}

void EngineView::scheduleCheck() {
  if (firstFrameShown_ || idleCheck_.connected()) {
    return;
  }
  // Below GTK's resize and redraw priorities, so this turn's layout and paint come first.
  idleCheck_ = Glib::signal_idle().connect(sigc::mem_fun(*this, &EngineView::onIdleCheck),
                                           Glib::PRIORITY_DEFAULT_IDLE);
}

bool EngineView::onIdleCheck() {
  if (firstFrameShown_ || !childShown()) {
    return false;  // a child being added or shown schedules the next check
  }
  if (windowVisible()) {
    queue_draw();  // the paint path reports it
    return false;
  }
  // The window waits for us before it maps: the content is laid out and ready.
  emitFirstFrame();
  return false;
}

void EngineView::armAfterPaint() {
  if (afterPaintId_ != 0) {
    return;
  }
  GdkFrameClock *clock = gtk_widget_get_frame_clock(GTK_WIDGET(gobj()));
  if (!clock) {
    scheduleCheck();
    return;
  }
  clock_ = GDK_FRAME_CLOCK(g_object_ref(clock));
  afterPaintId_ = g_signal_connect(clock_, "after-paint", G_CALLBACK(&EngineView::afterPaintCb), this);
}

void EngineView::disarmAfterPaint() {
  if (clock_) {
    if (afterPaintId_ != 0) {
      g_signal_handler_disconnect(clock_, afterPaintId_);
    }
    g_object_unref(clock_);
  }
  clock_ = nullptr;
  afterPaintId_ = 0;
}

void EngineView::afterPaintCb(GdkFrameClock *, gpointer self) {
  static_cast<EngineView *>(self)->emitFirstFrame();
}

void EngineView::emitFirstFrame() {
  if (firstFrameShown_) {
    return;
  }
  firstFrameShown_ = true;
  disarmAfterPaint();
  idleCheck_.disconnect();
  childShow_.disconnect();
  firstFrame_.emit();
}

}  // namespace quvo::engine
