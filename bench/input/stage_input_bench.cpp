// Remote input latency through the viewer's real screen: from a GDK event fed to the stage
// widget ("quvo-stage" inside the session page, in a toplevel window on a display of its
// own) to the X event a client of the host's display receives. The event goes through GTK's
// dispatch, the stage view and its model, the screen's session state and the adapter onto
// the viewer engine, the data channel on loopback, the host engine and the real desktop
// host, which injects it with XTest on a private Xvfb.
//
// Measured: button presses at known spots (to ButtonPress, the landing pixel checked), key
// presses by hardware key code (to KeyPress), and pointer moves spaced beyond the stage's
// 25 ms move throttle (to MotionNotify), so the figures are the path's and not the throttle's.
//   stage_input_bench [--events N]   (N of each kind, 500 by default)

#include <glib.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <gtkmm/window.h>

#include "app/core/ui/tests/gui_env.hpp"
#include "app/session/remote_session.hpp"
#include "app/session_screen/remote_screen_session.hpp"
#include "app/session_screen/session_view.hpp"
#include "app/session_screen/viewer_stage_model.hpp"
#include "app/session_screen/viewer_stage_view.hpp"
#include "bench/input/live_input_session.hpp"
#include "host/tests/x11_fixture.hpp"
#include "platform/async/ops.hpp"

namespace {

using quvo::app::ViewerStageView;
using quvo::async::Millis;
using quvo::async::runUntil;
using quvo::bench::Arrival;
using quvo::bench::HostEvent;
using quvo::bench::LiveInputSession;
using Clock = std::chrono::steady_clock;

Gtk::Widget *findNamed(Gtk::Widget &root, const std::string &name) {
  if (root.get_name() == name) {
    return &root;
  }
  if (auto *container = dynamic_cast<Gtk::Container *>(&root)) {
    for (Gtk::Widget *child : container->get_children()) {
      if (Gtk::Widget *found = findNamed(*child, name)) {
        return found;
      }
    }
  }
  return nullptr;
}

// The stage's own input window (the event box draws nothing of its own, so it takes its
// events through an input-only child of the toplevel's window).
GdkWindow *inputWindowOf(Gtk::Widget &widget) {
  GdkWindow *parent = widget.get_window()->gobj();
  for (GList *child = gdk_window_peek_children(parent); child != nullptr; child = child->next) {
    gpointer owner = nullptr;
    gdk_window_get_user_data(GDK_WINDOW(child->data), &owner);
    if (owner == widget.gobj()) {
      return GDK_WINDOW(child->data);
    }
  }
  return nullptr;
}

// Feeds synthesized events through GTK's own dispatch, as the display's events go: pointer
// events to the stage's input window in stage coordinates, key events to the toplevel,
// which hands them to the focused widget.
class EventFeed {
 public:
  EventFeed(GdkWindow *stageWindow, GdkWindow *toplevel)
      : stageWindow_(stageWindow), toplevel_(toplevel) {}

  void button(GdkEventType type, double x, double y) {
    GdkEvent *event = newEvent(type, stageWindow_);
    event->button.button = 1;
    event->button.x = x;
    event->button.y = y;
    event->button.state = type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0;
    deliver(event);
  }

  void motion(double x, double y) {
    GdkEvent *event = newEvent(GDK_MOTION_NOTIFY, stageWindow_);
    event->motion.x = x;
    event->motion.y = y;
    deliver(event);
  }

  void key(GdkEventType type, guint16 hardwareKeycode) {
    GdkEvent *event = newEvent(type, toplevel_);
    event->key.hardware_keycode = hardwareKeycode;
    event->key.keyval = GDK_KEY_VoidSymbol;
    deliver(event);
  }

 private:
  static GdkEvent *newEvent(GdkEventType type, GdkWindow *window) {
    GdkEvent *event = gdk_event_new(type);
    event->any.window = GDK_WINDOW(g_object_ref(window));
    event->any.send_event = FALSE;
    GdkSeat *seat = gdk_display_get_default_seat(gdk_display_get_default());
    const bool keyboard = type == GDK_KEY_PRESS || type == GDK_KEY_RELEASE;
    GdkDevice *device = keyboard ? gdk_seat_get_keyboard(seat) : gdk_seat_get_pointer(seat);
    gdk_event_set_device(event, device);
    gdk_event_set_source_device(event, device);
    return event;
  }

  static void deliver(GdkEvent *event) {
    gtk_main_do_event(event);
    gdk_event_free(event);
  }

  GdkWindow *stageWindow_;
  GdkWindow *toplevel_;
};

void report(const char *what, const std::vector<double> &samples) {
  if (samples.empty()) {
    std::printf("%s: none arrived\n", what);
    return;
  }
  const auto f = quvo::bench::figures(samples);
  std::printf("%s (%zu): p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", what, samples.size(), f.p50,
              f.p99, f.max);
}

// Runs the loop until `ms` have passed since `since`.
void waitSince(Clock::time_point since, int ms) {
  runUntil([&] { return Clock::now() - since >= std::chrono::milliseconds(ms); },
           Millis(ms + 100));
}

}  // namespace

int main(int argc, char **argv) {
  int events = 500;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--events") == 0) events = std::max(1, std::atoi(argv[i + 1]));
  }
  for (const char *domain : {"quvo-session", "quvo-screen"}) {
    g_log_set_handler(domain, G_LOG_LEVEL_MESSAGE,
                      [](const gchar *, GLogLevelFlags, const gchar *, gpointer) {}, nullptr);
  }

  // The viewer's window has a display of its own: what the desktop host injects must not
  // land on the stage it came from.
  quvo::host::testing::PrivateXServer viewerDisplay("1280x800x24");
  if (!viewerDisplay.running()) {
    std::fprintf(stderr, "the viewer's Xvfb did not start\n");
    return 2;
  }
  setenv("DISPLAY", viewerDisplay.name().c_str(), 1);
  if (!quvo::app::testing::gtkReady()) {
    std::fprintf(stderr, "GTK could not open the viewer's display\n");
    return 2;
  }

  auto live = LiveInputSession::start();
  if (!live) {
    return 1;
  }

  int status = 0;
  {
    quvo::app::RemoteScreenSession screen(live->viewer());
    Gtk::Window window;
    window.set_default_size(960, 540);
    quvo::app::SessionView page(screen, quvo::app::SessionViewFields{});
    window.add(page);
    window.show_all();

    ViewerStageView *stage = nullptr;
    const bool shown = runUntil(
        [&] {
          stage = dynamic_cast<ViewerStageView *>(findNamed(page, ViewerStageView::kName));
          return stage != nullptr && stage->get_mapped() && stage->get_allocated_width() > 100 &&
                 screen.pictureWidth() > 0 && !stage->model().lastViewport().picture().empty();
        },
        Millis(20000));
    if (!shown) {
      std::fprintf(stderr, "the stage did not show the host's picture\n");
      return 1;
    }
    quvo::app::testing::settle(200);
    GdkWindow *stageWindow = inputWindowOf(*stage);
    if (stageWindow == nullptr) {
      std::fprintf(stderr, "the stage has no input window\n");
      return 1;
    }
    EventFeed feed(stageWindow, window.get_window()->gobj());
    stage->grab_focus();
    quvo::app::testing::settle();
    if (!stage->has_focus()) {
      std::fprintf(stderr, "the stage did not take the keyboard focus\n");
      return 1;
    }

    // Known spots on the host's screen, as picture fractions; a click lands on the host's
    // pixel under the same fraction (one pixel of rounding allowed).
    const quvo::app::StagePoint spots[] = {
        {0.25, 0.25}, {0.75, 0.25}, {0.5, 0.5}, {0.25, 0.75}, {0.75, 0.75}};
    std::vector<double> presses, releases, keys, moves;
    int lost = 0, misplaced = 0;
    const int warmup = 20;

    for (int i = -warmup; i < events; ++i) {
      const auto &spot = spots[static_cast<std::size_t>(i + warmup) % std::size(spots)];
      const auto at = stage->model().lastViewport().stagePoint(spot);
      auto press = live->measure([&] { feed.button(GDK_BUTTON_PRESS, at.x, at.y); },
                                 HostEvent::ButtonDown);
      auto release = live->measure([&] { feed.button(GDK_BUTTON_RELEASE, at.x, at.y); },
                                   HostEvent::ButtonUp);
      if (!press || !release) {
        ++lost;
        continue;
      }
      const int wantX = static_cast<int>(std::floor(spot.x * LiveInputSession::kWidth));
      const int wantY = static_cast<int>(std::floor(spot.y * LiveInputSession::kHeight));
      if (std::abs(press->x - wantX) > 1 || std::abs(press->y - wantY) > 1 ||
          press->detail != 1) {
        ++misplaced;
      }
      if (i >= 0) {
        presses.push_back(press->ms);
        releases.push_back(release->ms);
      }
    }

    for (int i = -warmup; i < events; ++i) {
      // Hardware key code 38: the key left of S on any layout ("KeyA").
      auto press = live->measure([&] { feed.key(GDK_KEY_PRESS, 38); }, HostEvent::KeyDown);
      auto release = live->measure([&] { feed.key(GDK_KEY_RELEASE, 38); }, HostEvent::KeyUp);
      if (!press || !release) {
        ++lost;
      } else if (i >= 0) {
        keys.push_back(press->ms);
      }
    }

    auto lastMove = Clock::now() - std::chrono::seconds(1);
    for (int i = -warmup; i < events; ++i) {
      // The stage sends at most one move per 25 ms: each move comes after that.
      waitSince(lastMove, 30);
      const quvo::app::StagePoint spot{(i & 1) != 0 ? 0.3 : 0.7, 0.5};
      const auto at = stage->model().lastViewport().stagePoint(spot);
      lastMove = Clock::now();
      auto move = live->measure([&] { feed.motion(at.x, at.y); }, HostEvent::PointerMoved);
      if (!move) {
        ++lost;
      } else if (i >= 0) {
        moves.push_back(move->ms);
      }
    }

    std::printf("GDK event on the viewer's stage -> X event on the host display "
                "(session page, engine, data channel on loopback, desktop host)\n");
    report("button press -> ButtonPress", presses);
    report("button release -> ButtonRelease", releases);
    report("key press (hardware code) -> KeyPress", keys);
    report("pointer move, 30 ms apart -> MotionNotify", moves);
    if (lost > 0) {
      std::printf("events whose X event never came: %d\n", lost);
    }
    if (misplaced > 0) {
      std::printf("presses that landed off their spot: %d\n", misplaced);
    }
    if (presses.empty() || keys.empty() || moves.empty()) {
      status = 1;
    }
  }
  // The page and the adapter let go of the viewer session before it is disposed.
  return status;
}
