/*
 * Logs a root state the moment it is shown and later draws the root widget into a PNG. Control
 * runs from shown() or the map signal into schedule(), then through the frame clock's after-paint
 * signal to a low-priority idle that draws. The pending state and name carry the job across these
 * steps. An empty name means nothing is left to draw, and a newer shown() replaces a state not yet
 * drawn.
 */
#include "app/root_snapshots.hpp"

#include <cairomm/context.h>
#include <cairomm/surface.h>
#include <glib.h>
#include <glibmm/main.h>
#include <gtkmm/widget.h>

#include <cstdlib>
#include <exception>
#include <fstream>

namespace quvo::app {

std::unique_ptr<RootSnapshots> RootSnapshots::fromEnvironment(Gtk::Widget &root) {
  const char *folder = std::getenv("QUVO_TEST_SNAPSHOT_DIR");
  if (folder == nullptr || *folder == '\0' || !g_file_test(folder, G_FILE_TEST_IS_DIR)) {
    return nullptr;
  }
  return std::make_unique<RootSnapshots>(root, folder);
}

RootSnapshots::RootSnapshots(Gtk::Widget &root, std::string folder)
    : root_(root), folder_(std::move(folder)) {
  // schedule() gives up while the root is unmapped but keeps the pending name, so mapping has to
  // try again.
  map_ = root_.signal_map().connect([this] { schedule(); });
}

RootSnapshots::~RootSnapshots() {
  // The callbacks hold a plain pointer to this object, so they must be gone before its members
  // are.
  stopWaiting();
  idle_.disconnect();
  map_.disconnect();
}

void RootSnapshots::append(const std::string &line) {
  std::ofstream(folder_ + "/root-state.log", std::ios::app) << line << '\n';
}

void RootSnapshots::shown(const std::string &state, const std::string &name) {
  append(state);
  pendingState_ = state;
  pendingName_ = name;
  schedule();
}

void RootSnapshots::schedule() {
  // One wait at a time is enough, since onIdle() reads the pending fields only when it draws.
  if (pendingName_.empty() || waitingForPaint_ || idle_.connected()) {
    return;
  }
  GdkFrameClock *clock = root_.get_mapped() ? gtk_widget_get_frame_clock(root_.gobj()) : nullptr;
  if (clock == nullptr) {
    return;  // the map handler schedules again
  }
  // Drawn once the frame that lays out the new state has been painted.
  waitingForPaint_ = true;
  // The reference keeps the clock alive until stopWaiting() has disconnected from it.
  clock_ = GDK_FRAME_CLOCK(g_object_ref(clock));
  afterPaint_ = g_signal_connect(clock_, "after-paint", G_CALLBACK(&RootSnapshots::afterPaintCb), this);
  root_.queue_draw();
}

void RootSnapshots::afterPaintCb(GdkFrameClock *, gpointer self) {
  auto *snapshots = static_cast<RootSnapshots *>(self);
  // Disconnecting first makes the signal fire once per request.
  snapshots->stopWaiting();
  snapshots->idle_ = Glib::signal_idle().connect(
      sigc::mem_fun(*snapshots, &RootSnapshots::onIdle), Glib::PRIORITY_LOW);
}

void RootSnapshots::stopWaiting() {
  if (clock_ != nullptr) {
    g_signal_handler_disconnect(clock_, afterPaint_);
    g_object_unref(clock_);
    clock_ = nullptr;
  }
  waitingForPaint_ = false;
}

bool RootSnapshots::onIdle() {
  const int width = root_.get_allocated_width();
  const int height = root_.get_allocated_height();
  if (!root_.get_mapped() || width <= 1 || height <= 1) {
    return false;  // the map handler schedules again
  }
  // A child may still be waiting for its allocation (the page shell lays itself out on its
  // first allocation); finish the layout first, as drawing refuses a widget that needs one.
  Gtk::Allocation allocation = root_.get_allocation();
  root_.size_allocate(allocation);
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, width, height);
  auto cr = Cairo::Context::create(surface);
  gtk_widget_draw(root_.gobj(), cr->cobj());
  surface->flush();
  const std::string file = folder_ + "/" + pendingName_ + ".png";
  try {
    surface->write_to_png(file);
  } catch (const std::exception &e) {
    g_warning("root: the snapshot %s could not be written: %s", file.c_str(), e.what());
    // Cleared on failure too, or the next map would try the same file again.
    pendingName_.clear();
    return false;
  }
  append("snapshot " + pendingState_ + " file=" + file);
  pendingName_.clear();
  return false;
}

}  // namespace quvo::app
