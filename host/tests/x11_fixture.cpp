/*
 * Starts a throwaway Xvfb and observes it through an Xlib client that creates windows, lays out
 * monitors, reads events and injects keys. The server's constructor blocks until a display number
 * arrives or its wait ends; an observer then opens that name. Event waits go through
 * XObserver::poll(), which also keeps Xlib's key map current. State with no event to wait on, such
 * as the pointer, is queried repeatedly instead.
 */
#include "host/tests/x11_fixture.hpp"

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace quvo::host::testing {

namespace {

// Rounds down to whole milliseconds and stops at 0, so a passed deadline never becomes a negative
// timeout, which ::poll would take as "wait forever".
int remainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

PrivateXServer::PrivateXServer(const std::string &screen,
                               const std::vector<std::string> &extraArgs) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    // The server writes its display number to fd 3 once it accepts connections.
    dup2(fds[1], 3);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 1);
    dup2(devnull, 2);
    std::vector<std::string> args = {"Xvfb", "-displayfd", "3", "-screen", "0", screen,
                                     "-noreset", "-nolisten", "tcp"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    // argv borrows the character buffers of args, so args must not change from here until execvp.
    std::vector<char *> argv;
    for (auto &a : args) {
      argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    execvp("Xvfb", argv.data());
    // Reached only when execvp fails. Exiting closes the child's pipe end, so the parent reads end
    // of file instead of waiting out its ten seconds; _exit skips the exit handlers inherited from
    // the test process.
    _exit(127);
  }
  // The parent must drop its own write end, or read would not report end of file when the server
  // dies early.
  close(fds[1]);
  auto deadline = Clock::now() + std::chrono::seconds(10);
  std::string number;
  while (pid_ > 0) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, remainingMs(deadline)) <= 0) {
      break;
    }
    char buffer[16];
    ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0) {
      break;
    }
    // The number can arrive in pieces, so it is gathered up to the newline: "99\n" gives the name
    // ":99". Leaving the loop earlier keeps name_ empty and running() false.
    number.append(buffer, static_cast<std::size_t>(n));
    if (number.find('\n') != std::string::npos) {
      number.resize(number.find('\n'));
      name_ = ":" + number;
      break;
    }
  }
  close(fds[0]);
}

PrivateXServer::~PrivateXServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    // Reaps the child, so no zombie is left behind.
    waitpid(pid_, &status, 0);
  }
}

XObserver::XObserver(const std::string &displayName) {
  display_ = XOpenDisplay(displayName.c_str());
  if (display_ == nullptr) {
    throw std::runtime_error("cannot open display " + displayName);
  }
}

XObserver::~XObserver() {
  if (display_ != nullptr) {
    XCloseDisplay(display_);
  }
}

Window XObserver::root() const { return DefaultRootWindow(display_); }

Window XObserver::createWindow(int x, int y, int width, int height, bool focus) {
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                          PointerMotionMask | StructureNotifyMask;
  Window window = XCreateWindow(display_, root(), x, y, static_cast<unsigned>(width),
                                static_cast<unsigned>(height), 0, CopyFromParent, InputOutput,
                                CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
  XMapWindow(display_, window);
  // X answers BadMatch when focus is set on a window that is not viewable, so mapping is awaited
  // first. Events read before the MapNotify are dropped.
  waitFor([window](const XEvent &e) { return e.type == MapNotify && e.xmap.window == window; });
  if (focus) {
    XSetInputFocus(display_, window, RevertToNone, CurrentTime);
  }
  // Also hear keymap changes, which every client receives.
  XSync(display_, False);
  return window;
}

std::vector<Atom> XObserver::setMonitors(const std::vector<XRectangle> &bounds) {
  std::vector<Atom> atoms;
  XRRScreenResources *resources = XRRGetScreenResources(display_, root());
  for (std::size_t i = 0; i < bounds.size(); ++i) {
    // Only the first monitor gets an output, and only if the screen has one; the rest are
    // allocated with none.
    bool first = i == 0 && resources != nullptr && resources->noutput > 0;
    XRRMonitorInfo *monitor = XRRAllocateMonitor(display_, first ? 1 : 0);
    std::string name = "QUVO-" + std::to_string(i + 1);
    monitor->name = XInternAtom(display_, name.c_str(), False);
    monitor->x = bounds[i].x;
    monitor->y = bounds[i].y;
    monitor->width = bounds[i].width;
    monitor->height = bounds[i].height;
    // Physical size in millimetres at four pixels each: a width of 1920 becomes 480 mm, about 102
    // dpi.
    monitor->mwidth = bounds[i].width / 4;
    monitor->mheight = bounds[i].height / 4;
    if (first) {
      monitor->outputs[0] = resources->outputs[0];
    }
    XRRSetMonitor(display_, root(), monitor);
    atoms.push_back(monitor->name);
    XRRFreeMonitors(monitor);
  }
  if (resources != nullptr) {
    XRRFreeScreenResources(resources);
  }
  XSync(display_, False);
  return atoms;
}

std::optional<XEvent> XObserver::poll() {
  if (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    // Xlib caches the key map; without this refresh fakeKey() could look up keycodes in the old
    // one after a remap.
    if (event.type == MappingNotify) {
      XRefreshKeyboardMapping(&event.xmapping);
    }
    return event;
  }
  return std::nullopt;
}

std::optional<XEvent> XObserver::waitFor(const std::function<bool(const XEvent &)> &match,
                                         std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  for (;;) {
    // Empties Xlib's own queue before sleeping on the socket: events already read from it would
    // not wake ::poll.
    while (auto event = poll()) {
      if (match(*event)) {
        return event;
      }
    }
    int left = remainingMs(deadline);
    if (left == 0) {
      return std::nullopt;
    }
    pollfd p{ConnectionNumber(display_), POLLIN, 0};
    ::poll(&p, 1, left);
  }
}

std::vector<XEvent> XObserver::drain(std::chrono::milliseconds quietFor) {
  std::vector<XEvent> events;
  auto hardDeadline = Clock::now() + kEventWait;
  for (;;) {
    while (auto event = poll()) {
      events.push_back(*event);
    }
    pollfd p{ConnectionNumber(display_), POLLIN, 0};
    // A trickle of events restarts the quiet period, but each wait is cut to what remains of the
    // hard deadline. With a quietFor of 0, only what is already pending is returned.
    int wait = std::min(static_cast<int>(quietFor.count()), remainingMs(hardDeadline));
    if (wait == 0 || ::poll(&p, 1, wait) <= 0) {
      return events;
    }
  }
}

void XObserver::pointer(int &x, int &y) {
  Window rootReturn, child;
  int wx, wy;
  unsigned mask;
  XQueryPointer(display_, root(), &rootReturn, &child, &x, &y, &wx, &wy, &mask);
}

bool XObserver::waitPointer(int wantX, int wantY, int &x, int &y, std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  for (;;) {
    pointer(x, y);
    // The position is read before the clock is checked, so even a limit of 0 gives one reading.
    if ((x == wantX && y == wantY) || Clock::now() >= deadline) {
      return x == wantX && y == wantY;
    }
    // The pointer query is a round trip; a short pause keeps this from spinning.
    pollfd none{-1, 0, 0};
    ::poll(&none, 0, 1);
  }
}

unsigned long XObserver::keysymOf(int keycode) {
  int perCode = 0;
  // Asks the server rather than Xlib's cached map, so the result is current even before a
  // MappingNotify has been read.
  KeySym *map = XGetKeyboardMapping(display_, static_cast<KeyCode>(keycode), 1, &perCode);
  unsigned long sym = map != nullptr && perCode > 0 ? map[0] : NoSymbol;
  if (map != nullptr) {
    XFree(map);
  }
  return sym;
}

void XObserver::fakeKey(unsigned long keysym, bool down) {
  XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, keysym), down ? True : False,
                    CurrentTime);
  XSync(display_, False);
}

bool pollUntil(const std::function<bool()> &done, std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= deadline) {
      return false;
    }
    pollfd none{-1, 0, 0};
    ::poll(&none, 0, 1);
  }
  return true;
}

bool keyDown(Display *display, int keycode) {
  char keys[32];
  XQueryKeymap(display, keys);
  // The server reports 256 keys as one bit each, lowest bit first: keycode 38 is bit 6 of byte 4.
  return (keys[keycode / 8] & (1 << (keycode % 8))) != 0;
}

}  // namespace quvo::host::testing
