#pragma once
// Runs a view's update once on the loop's next idle turn, however many changes asked for it
// meanwhile. Ahead of redraws (so a running spinner cannot hold it back), and never inside the
// handler of a control the update replaces. Cancelled when it goes.

#include <functional>

#include <glibmm/main.h>
#include <sigc++/connection.h>

namespace quvo::app {

class IdleUpdate {
 public:
  explicit IdleUpdate(std::function<void()> update) : update_(std::move(update)) {}
  ~IdleUpdate() { cancel(); }
  IdleUpdate(const IdleUpdate &) = delete;
  IdleUpdate &operator=(const IdleUpdate &) = delete;

  void schedule() {
    if (!pending_.connected()) {
      pending_ = Glib::signal_idle().connect(
          [this] {
            update_();
            return false;
          },
          Glib::PRIORITY_HIGH_IDLE);
    }
  }
  // The update ran by other means: nothing is owed any more.
  void cancel() { pending_.disconnect(); }

 private:
  std::function<void()> update_;
  sigc::connection pending_;
};

}  // namespace quvo::app
