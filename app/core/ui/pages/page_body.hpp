#pragma once
// A page: a vertically scrolling column, centred and at most `maxWidth` wide, padded 16 on a
// compact window and 32 otherwise. With a refresh action the page can always scroll, and
// pulling past its top (touch or touchpad) runs the action with a spinner until it finishes.

#include <functional>

#include <gtkmm/box.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/spinner.h>

#include "platform/async/task.hpp"
#include "platform/ui/gtk/constrained_bin.hpp"

namespace quvo::app {

class PageBody : public Gtk::ScrolledWindow {
 public:
  using Refresh = std::function<async::Task<void>()>;

  explicit PageBody(int maxWidth, Refresh onRefresh = {});
  ~PageBody() override;

  // Appends a child at full column width (managed by the page).
  void append(Gtk::Widget &child);
  [[nodiscard]] Gtk::Box &column() { return column_; }
  [[nodiscard]] bool refreshing() const { return refreshing_; }
  // Runs the refresh action as a pull would.
  void refresh();

 protected:
  void on_size_allocate(Gtk::Allocation &allocation) override;

 private:
  Gtk::Box outer_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Spinner spinner_;
  ui::ConstrainedBin bounds_;
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 0};
  Refresh onRefresh_;
  bool refreshing_ = false;
  int padding_ = -1;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quvo::app
