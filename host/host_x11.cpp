/*
 * Injects pointer, wheel, key and text input through the XTest extension and answers questions
 * about monitors and the focused window. Pointer fractions are mapped onto `selected_`, the bounds
 * of the monitor chosen last. Text uses the keys of the current layout and, for characters it
 * lacks, borrows unused keycodes that a GLib timer gives back later. Events arrive through a watch
 * on the X connection or through `Flush`; both end in `DrainEvents`, which runs the panic key's
 * callback and keeps Xlib's keyboard map current.
 */
#include "host/host_x11.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>
#include <glib-unix.h>
#include <glib.h>

#include <cmath>
#include <cstdlib>
#include <utility>

namespace quvo::host {

namespace {

// Xlib keeps one error handler for the whole process; ours is installed only around the few
// synchronised requests whose failure we expect (a grab someone else holds, a window that
// vanished) and only notes that an error happened.
bool trappedError = false;

// Replaces Xlib's default handler, which would end the process. The return value is ignored by
// Xlib.
int TrapXError(Display *, XErrorEvent *) {
  trappedError = true;
  return 0;
}

// Errors arrive asynchronously, so a user must call XSync before reading `failed()` and before the
// trap goes; a late error would reach the previous handler. The flag is shared, so traps must not
// be nested: an inner one clears the outer one's note.
class ErrorTrap {
 public:
  ErrorTrap() : previous_(XSetErrorHandler(TrapXError)) { trappedError = false; }
  ~ErrorTrap() { XSetErrorHandler(previous_); }
  ErrorTrap(const ErrorTrap &) = delete;
  ErrorTrap &operator=(const ErrorTrap &) = delete;
  bool failed() const { return trappedError; }

 private:
  XErrorHandler previous_;
};

// Shift+Control+Mod1, alone and with Lock, Mod2 (Num Lock) or both.
constexpr unsigned kPanicModifiers[] = {
    ShiftMask | ControlMask | Mod1Mask,
    ShiftMask | ControlMask | Mod1Mask | LockMask,
    ShiftMask | ControlMask | Mod1Mask | Mod2Mask,
    ShiftMask | ControlMask | Mod1Mask | LockMask | Mod2Mask,
};

gboolean onConnectionReadable(gint, GIOCondition, gpointer self) {
  static_cast<HostX11 *>(self)->OnEvents();
  return G_SOURCE_CONTINUE;
}

// Returning G_SOURCE_REMOVE ends the timer, and `OnRestore` clears its id so that nobody removes
// it a second time.
gboolean onRestoreDue(gpointer self) {
  static_cast<HostX11 *>(self)->OnRestore();
  return G_SOURCE_REMOVE;
}

// "0042abc" -> 42; no leading digits -> 0.
unsigned long leadingNumber(std::string_view text) {
  unsigned long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      break;
    }
    value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  return value;
}

// Maps a fraction to a pixel inside the monitor. With origin 1920 and size 1920, 0.5 gives 2880,
// and 1.0 is held to the last pixel, 3839, not the neighbour's first. Zero, negative and NaN
// fractions give the origin.
int pixelOn(std::int32_t origin, std::int32_t size, double fraction) {
  if (fraction > 0 && size >= 2) {
    double cell = std::floor(static_cast<double>(size) * fraction);
    return origin + static_cast<int>(std::min(cell, static_cast<double>(size - 1)));
  }
  return origin;
}

}  // namespace

// Returns null without a display or without XTest. The connection is closed here on failure;
// afterwards the object owns it.
std::unique_ptr<HostX11> HostX11::Open() {
  Display *display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    return nullptr;
  }
  int eventBase, errorBase, major, minor;
  if (!XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor)) {
    XCloseDisplay(display);
    return nullptr;
  }
  return std::make_unique<HostX11>(display);
}

HostX11::HostX11(Display *display) : display_(display) {
  // Injected events must go through even while another client grabs the server.
  XTestGrabControl(display_, True);

  int low = 0, high = 0;
  XDisplayKeycodes(display_, &low, &high);
  int perCode = 0;
  KeySym *map = XGetKeyboardMapping(display_, static_cast<KeyCode>(low), high - low + 1, &perCode);
  if (map != nullptr) {
    // Collects the keycodes with no keysym on any level, highest first, for `TapKeysym` to borrow.
    // The map is one row of `perCode` entries per code: with low 8 and 7 per code, code 10 starts
    // at index 14.
    for (int code = high; code >= low; --code) {
      bool empty = true;
      for (int level = 0; level < perCode; ++level) {
        if (map[(code - low) * perCode + level] != NoSymbol) {
          empty = false;
          break;
        }
      }
      if (empty) {
        spareKeycodes_.push_back(code);
      }
    }
    XFree(map);
  }
  // Runs parallel to `spareKeycodes_`; 0 marks a keycode that is not borrowed.
  spareKeysyms_.assign(spareKeycodes_.size(), 0);

  Bounds first;
  if (FindMonitor("", first) && first.width > 0 && first.height > 0) {
    selected_ = first;
  }
  // Fires only for data still in the socket. Events Xlib took in while waiting for a reply no
  // longer wake it, which is why `Flush` drains the queue as well.
  eventWatch_ = g_unix_fd_add(ConnectionNumber(display_), G_IO_IN, onConnectionReadable, this);
}

// Ungrabbing and giving back keycodes need the open display, and the watch must go before the
// connection it follows.
HostX11::~HostX11() {
  UngrabPanicKey();
  RestoreSpareKeycodes();
  if (eventWatch_ != 0) {
    g_source_remove(eventWatch_);
  }
  XCloseDisplay(display_);
}

// An empty id or "0" means the first monitor, or the whole root window when RandR lists none. Any
// other id is read as the number of the monitor's name atom. `bounds` and `name` are left alone
// when nothing matches.
bool HostX11::FindMonitor(std::string_view sourceId, Bounds &bounds, std::string *name) {
  Window root = RootWindow(display_, DefaultScreen(display_));
  int count = 0;
  XRRMonitorInfo *monitors = XRRGetMonitors(display_, root, True, &count);
  bool wantsDefault = sourceId.empty() || sourceId == "0";
  bool found = false;
  if (wantsDefault && (monitors == nullptr || count <= 0)) {
    bounds = {0, 0, DisplayWidth(display_, DefaultScreen(display_)),
              DisplayHeight(display_, DefaultScreen(display_))};
    if (name != nullptr) {
      *name = "root";
    }
    found = true;
  } else if (monitors != nullptr) {
    Atom wanted = wantsDefault ? monitors[0].name : static_cast<Atom>(leadingNumber(sourceId));
    for (int i = 0; i < count; ++i) {
      if (monitors[i].name != wanted) {
        continue;
      }
      bounds = {monitors[i].x, monitors[i].y, monitors[i].width, monitors[i].height};
      if (name != nullptr) {
        char *atomName = monitors[i].name != None ? XGetAtomName(display_, monitors[i].name)
                                                  : nullptr;
        *name = atomName != nullptr ? atomName : "";
        if (atomName != nullptr) {
          XFree(atomName);
        }
      }
      found = true;
      break;
    }
  }
  if (monitors != nullptr) {
    XRRFreeMonitors(monitors);
  }
  return found;
}

// Joins name and geometry, as in "DP-1:1920,0,2560,1440", so the result also changes when the
// monitor is moved or resized. Empty when it is not found.
std::string HostX11::DisplayIdentity(std::string_view sourceId) {
  Bounds bounds;
  std::string name;
  if (!FindMonitor(sourceId, bounds, &name)) {
    return {};
  }
  return name + ":" + std::to_string(bounds.x) + "," + std::to_string(bounds.y) + "," +
         std::to_string(bounds.width) + "," + std::to_string(bounds.height);
}

bool HostX11::DisplaySize(std::string_view sourceId, int &width, int &height) {
  Bounds bounds;
  if (!FindMonitor(sourceId, bounds)) {
    return false;
  }
  width = bounds.width;
  height = bounds.height;
  return width > 0 && height > 0;
}

// Can be 0 although `FindMonitor` still offers the root window as the default.
int HostX11::MonitorCount() {
  int count = 0;
  XRRMonitorInfo *monitors =
      XRRGetMonitors(display_, RootWindow(display_, DefaultScreen(display_)), True, &count);
  if (monitors == nullptr) {
    return 0;
  }
  XRRFreeMonitors(monitors);
  return count;
}

// Stores a copy of the bounds, so a monitor that moves later has to be selected again. A failed
// call keeps the previous selection.
bool HostX11::SelectDisplay(std::string_view sourceId) {
  Bounds bounds;
  if (!FindMonitor(sourceId, bounds) || bounds.width <= 0 || bounds.height <= 0) {
    return false;
  }
  selected_ = bounds;
  return true;
}

bool HostX11::PointerMove(double x, double y) {
  int px = pixelOn(selected_.x, selected_.width, x);
  int py = pixelOn(selected_.y, selected_.height, y);
  // Screen -1: the screen the pointer is on.
  return XTestFakeMotionEvent(display_, -1, px, py, CurrentTime) != 0;
}

bool HostX11::PointerButton(int button, bool down) {
  // X numbers the middle button 2 and the right one 3, while callers count left 0, right 1, middle
  // 2.
  static constexpr unsigned kXButtons[] = {1, 3, 2};
  if (button < 0 || button > 2) {
    return false;
  }
  return XTestFakeButtonEvent(display_, kXButtons[button], down ? True : False, CurrentTime) != 0;
}

bool HostX11::Click(unsigned button, int count) {
  for (int i = 0; i < count; ++i) {
    if (XTestFakeButtonEvent(display_, button, True, CurrentTime) == 0 ||
        XTestFakeButtonEvent(display_, button, False, CurrentTime) == 0) {
      return false;
    }
  }
  return true;
}

// X takes wheel steps as clicks: button 4 is up, 5 down, 6 left and 7 right. So -2 vertical steps
// become two clicks of button 4.
bool HostX11::Scroll(double dx, double dy, bool smooth) {
  auto [stepsX, stepsY] = wheel_.Convert(dx, dy, smooth);
  if (stepsY != 0 && !Click(stepsY < 0 ? 4 : 5, std::abs(stepsY))) {
    return false;
  }
  if (stepsX != 0 && !Click(stepsX < 0 ? 6 : 7, std::abs(stepsX))) {
    return false;
  }
  return true;
}

void HostX11::ResetScroll() { wheel_.Reset(); }

bool HostX11::Key(int code, bool down) {
  // X keycodes lie 8 above the evdev codes callers pass: 30 becomes 38.
  return XTestFakeKeyEvent(display_, static_cast<unsigned>(code + 8), down ? True : False,
                           CurrentTime) != 0;
}

bool HostX11::Text(const std::vector<std::uint32_t> &codePoints) {
  for (std::uint32_t cp : codePoints) {
    // Printable Latin-1 characters are their own keysyms; others carry the Unicode flag. So 0xE9
    // stays 0xE9, and 0x20AC becomes 0x010020AC.
    unsigned long keysym = (cp >= 32 && cp <= 126) || (cp >= 160 && cp <= 255)
                               ? cp
                               : (static_cast<unsigned long>(cp) | 0x01000000UL);
    if (!TapKeysym(keysym)) {
      return false;
    }
  }
  return true;
}

// Tries the key's plain level, then its shifted one, and otherwise borrows a spare keycode. It
// fails only when a spare is needed and the keyboard has none.
bool HostX11::TapKeysym(unsigned long keysym) {
  KeyCode code = XKeysymToKeycode(display_, keysym);
  auto tap = [this](unsigned keycode) {
    XTestFakeKeyEvent(display_, keycode, True, CurrentTime);
    XTestFakeKeyEvent(display_, keycode, False, CurrentTime);
  };
  if (code != 0 && XkbKeycodeToKeysym(display_, code, 0, 0) == keysym) {
    tap(code);
  } else if (code != 0 && XkbKeycodeToKeysym(display_, code, 0, 1) == keysym) {
    KeyCode shift = XKeysymToKeycode(display_, XK_Shift_L);
    if (shift != 0) {
      XTestFakeKeyEvent(display_, shift, True, CurrentTime);
      tap(code);
      XTestFakeKeyEvent(display_, shift, False, CurrentTime);
    } else {
      tap(code);
    }
  } else {
    if (spareKeycodes_.empty()) {
      return false;
    }
    int spare = 0;
    // A spare that already carries this keysym is used again, which saves a mapping change.
    for (std::size_t i = 0; i < spareKeycodes_.size(); ++i) {
      if (spareKeysyms_[i] == keysym) {
        spare = spareKeycodes_[i];
        break;
      }
    }
    if (spare == 0) {
      // Spares are taken in turn, so with three of them the fourth new character replaces the
      // oldest.
      std::size_t index = nextSpare_;
      nextSpare_ = (nextSpare_ + 1) % spareKeycodes_.size();
      spare = spareKeycodes_[index];
      KeySym sym = keysym;
      XChangeKeyboardMapping(display_, spare, 1, &sym, 1);
      spareKeysyms_[index] = keysym;
      // Makes sure the server has applied the new mapping before the key is tapped.
      XSync(display_, False);
    }
    // Pushes a pending restore back. Applications look up the keysym when they handle the event,
    // so the mapping has to outlive the tap.
    if (restoreTimer_ != 0) {
      g_source_remove(restoreTimer_);
    }
    restoreTimer_ = g_timeout_add(kRestoreDelayMs, onRestoreDue, this);
    tap(static_cast<unsigned>(spare));
  }
  XSync(display_, False);
  return true;
}

void HostX11::OnRestore() {
  restoreTimer_ = 0;
  bool changed = false;
  for (std::size_t i = 0; i < spareKeycodes_.size(); ++i) {
    if (spareKeysyms_[i] != 0) {
      KeySym none = NoSymbol;
      XChangeKeyboardMapping(display_, spareKeycodes_[i], 1, &none, 1);
      spareKeysyms_[i] = 0;
      changed = true;
    }
  }
  // Nothing else may send the queued requests soon when this runs from the timer.
  if (changed) {
    XFlush(display_);
  }
}

void HostX11::RestoreSpareKeycodes() {
  if (restoreTimer_ != 0) {
    g_source_remove(restoreTimer_);
  }
  OnRestore();
}

void HostX11::Flush() {
  XFlush(display_);
  DrainEvents();
}

void HostX11::OnEvents() { DrainEvents(); }

void HostX11::DrainEvents() {
  // XPending also flushes output and counts events already read, so the loop ends with Xlib's
  // queue empty.
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    if (event.type == KeyPress && panicKeycode_ != 0 &&
        static_cast<int>(event.xkey.keycode) == panicKeycode_) {
      if (panicCallback_) {
        // The callback may ungrab and so reset panicCallback_: run a copy.
        auto callback = panicCallback_;
        callback();
      }
    } else if (event.type == MappingNotify) {
      // Without this, keysym lookups would keep answering from the map cached before a layout
      // change or a borrowed keycode.
      XRefreshKeyboardMapping(&event.xmapping);
    }
  }
}

bool HostX11::ForegroundOnSelectedDisplay(unsigned long &windowId) {
  Window focus = None;
  int revert = 0;
  XGetInputFocus(display_, &focus, &revert);
  // Set even when the answer is false, and then possibly to None or PointerRoot, which are not
  // windows.
  windowId = focus;
  if (focus == None || focus == PointerRoot) {
    return false;
  }
  Window root = None, child = None;
  int x = 0, y = 0, rootX = 0, rootY = 0;
  unsigned width = 0, height = 0, border = 0, depth = 0;
  bool ok;
  {
    // The focused window may vanish between these requests; the trap turns that into a plain
    // false.
    ErrorTrap trap;
    ok = XGetGeometry(display_, focus, &root, &x, &y, &width, &height, &border, &depth) != 0 &&
         XTranslateCoordinates(display_, focus, root, 0, 0, &rootX, &rootY, &child) != 0;
    XSync(display_, False);
    ok = ok && !trap.failed();
  }
  if (!ok || width == 0 || height == 0) {
    return false;
  }
  long centreX = rootX + static_cast<long>(width / 2);
  long centreY = rootY + static_cast<long>(height / 2);
  // The window's centre decides. At x 1900 and 200 wide it is 2000, outside a monitor spanning 0
  // to 1919. The far edge is excluded, so side-by-side monitors never both claim a window.
  return selected_.x <= centreX && centreX < static_cast<long>(selected_.x) + selected_.width &&
         selected_.y <= centreY && centreY < static_cast<long>(selected_.y) + selected_.height;
}

// Drops an earlier grab first, even if the new one then fails. A grab matches its modifiers
// exactly, hence one for each lock state.
bool HostX11::GrabPanicKey(std::function<void()> callback) {
  UngrabPanicKey();
  KeyCode code = XKeysymToKeycode(display_, XK_x);
  if (code == 0) {
    return false;
  }
  Window root = RootWindow(display_, DefaultScreen(display_));
  bool failed;
  {
    ErrorTrap trap;
    for (unsigned mods : kPanicModifiers) {
      XGrabKey(display_, code, mods, root, True, GrabModeAsync, GrabModeAsync);
    }
    XSync(display_, False);
    failed = trap.failed();
  }
  if (failed) {
    // Another client holds the combination: leave nothing half-grabbed.
    ErrorTrap trap;
    for (unsigned mods : kPanicModifiers) {
      XUngrabKey(display_, code, mods, root);
    }
    XSync(display_, False);
    return false;
  }
  // Set only after full success, because a nonzero keycode is what tells the other methods that a
  // grab is in force.
  panicKeycode_ = code;
  panicCallback_ = std::move(callback);
  return true;
}

void HostX11::UngrabPanicKey() {
  if (panicKeycode_ == 0) {
    return;
  }
  Window root = RootWindow(display_, DefaultScreen(display_));
  for (unsigned mods : kPanicModifiers) {
    // Uses the keycode stored at the grab, since a new lookup could differ after a layout change.
    XUngrabKey(display_, static_cast<unsigned>(panicKeycode_), mods, root);
  }
  XSync(display_, False);
  panicKeycode_ = 0;
  panicCallback_ = nullptr;
}

}  // namespace quvo::host
