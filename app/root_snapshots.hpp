#pragma once
// A test-only window on the root: when QUVO_TEST_SNAPSHOT_DIR names a folder, each root
// state is appended to "root-state.log" in it as it is shown, and once the state is on screen
// the root is drawn into a PNG there, named after the language, screen and theme. Without the
// variable nothing is created and nothing is written.

#include <memory>
#include <string>

#include <gdk/gdk.h>
#include <sigc++/connection.h>

namespace Gtk {
class Widget;
}

namespace quvo::app {

class RootSnapshots {
 public:
  // Null unless the variable names an existing folder.
  [[nodiscard]] static std::unique_ptr<RootSnapshots> fromEnvironment(Gtk::Widget &root);

  RootSnapshots(Gtk::Widget &root, std::string folder);
  ~RootSnapshots();
  RootSnapshots(const RootSnapshots &) = delete;
  RootSnapshots &operator=(const RootSnapshots &) = delete;

  // `state` is one line of "key=value" words; `name` the PNG's base name.
  void shown(const std::string &state, const std::string &name);

 private:
  void schedule();
  bool onIdle();
  void append(const std::string &line);
  void stopWaiting();
  static void afterPaintCb(GdkFrameClock *clock, gpointer self);

  Gtk::Widget &root_;
  std::string folder_;
  std::string pendingState_;
  std::string pendingName_;
  sigc::connection idle_;
  sigc::connection map_;
  bool waitingForPaint_ = false;
  GdkFrameClock *clock_ = nullptr;
  gulong afterPaint_ = 0;
};

}  // namespace quvo::app
