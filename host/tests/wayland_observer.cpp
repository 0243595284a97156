// A Wayland client for the tests: one window in a solid colour that prints, one line each,
// what the compositor tells it about input, so a test can read the events that reached an
// ordinary application. Lines (line-buffered on standard output):
//   ready W H            the window is configured and shown at W x H
//   caps N               the seat's capabilities, once the devices exist on the server
//   ptr-enter X Y | ptr-leave | ptr-motion X Y | ptr-button B S
//   ptr-axis-source S | ptr-axis A V | ptr-discrete A N
//   kbd-enter | kbd-leave | key K S | mods D L K G | char C
// Positions are whole surface pixels (rounded down); K is the evdev code, C the text the
// pressed key gives with the current modifiers.
//
// Options: --fullscreen asks for full screen (compositors without window rules), --app-id ID.

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "xdg-shell-client-protocol.h"

namespace {

// The single instance lives in main and reaches the listeners as their data pointer, so it must
// outlive the dispatch loop. A null pointer or keyboard means the seat does not offer that device
// at present.
struct Observer {
  wl_display *display = nullptr;
  wl_compositor *compositor = nullptr;
  wl_shm *shm = nullptr;
  xdg_wm_base *wmBase = nullptr;
  wl_seat *seat = nullptr;
  wl_pointer *pointer = nullptr;
  wl_keyboard *keyboard = nullptr;
  wl_surface *surface = nullptr;
  xdg_surface *xdgSurface = nullptr;
  xdg_toplevel *toplevel = nullptr;
  wl_buffer *buffer = nullptr;
  int width = 0, height = 0;
  // The size last proposed by the compositor, held until the surface configure that completes the
  // sequence. Zero leaves the choice to the client.
  int pendingWidth = 0, pendingHeight = 0;
  bool shown = false;
  bool running = true;
  xkb_context *xkb = nullptr;
  xkb_keymap *keymap = nullptr;
  xkb_state *state = nullptr;
};

// Floor rather than a plain cast, so positions left of or above the surface round the same way:
// 12.75 gives 12 and -0.25 gives -1, where a cast would give 0.
int px(wl_fixed_t v) { return static_cast<int>(std::floor(wl_fixed_to_double(v))); }

// Shares one block of memory with the compositor as the window's picture. At 1280 x 720 the stride
// is 5120 bytes and the block 3686400 bytes. Returns null when the memory cannot be made or
// mapped.
wl_buffer *solidBuffer(Observer &o, int width, int height) {
  const int stride = width * 4;
  const std::size_t size = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
  int fd = memfd_create("observer", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) {
    return nullptr;
  }
  auto *pixels = static_cast<std::uint32_t *>(
      mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  if (pixels == MAP_FAILED) {
    close(fd);
    return nullptr;
  }
  for (std::size_t i = 0; i < size / 4; ++i) {
    // One 32-bit word for each pixel; the XRGB format ignores its top byte.
    pixels[i] = 0xff2060c0;
  }
  munmap(pixels, size);
  wl_shm_pool *pool = wl_shm_create_pool(o.shm, fd, static_cast<std::int32_t>(size));
  wl_buffer *buffer =
      wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_XRGB8888);
  // The buffer keeps the pool's memory alive, and the descriptor was duplicated for sending, so
  // both can be given up here.
  wl_shm_pool_destroy(pool);
  close(fd);
  return buffer;
}

// --- pointer ---------------------------------------------------------------------------

void pointerEnter(void *, wl_pointer *, std::uint32_t, wl_surface *, wl_fixed_t x,
                  wl_fixed_t y) {
  std::printf("ptr-enter %d %d\n", px(x), px(y));
}
void pointerLeave(void *, wl_pointer *, std::uint32_t, wl_surface *) {
  std::printf("ptr-leave\n");
}
void pointerMotion(void *, wl_pointer *, std::uint32_t, wl_fixed_t x, wl_fixed_t y) {
  std::printf("ptr-motion %d %d\n", px(x), px(y));
}
void pointerButton(void *, wl_pointer *, std::uint32_t, std::uint32_t, std::uint32_t button,
                   std::uint32_t state) {
  std::printf("ptr-button %u %u\n", button, state);
}
// %g keeps fractions and drops trailing zeros: 15 prints as "15" and 7.5 as "7.5".
void pointerAxis(void *, wl_pointer *, std::uint32_t, std::uint32_t axis, wl_fixed_t value) {
  std::printf("ptr-axis %u %g\n", axis, wl_fixed_to_double(value));
}
// Does nothing, but must exist: libwayland aborts the client when an event arrives for a null
// listener entry.
void pointerFrame(void *, wl_pointer *) {}
void pointerAxisSource(void *, wl_pointer *, std::uint32_t source) {
  std::printf("ptr-axis-source %u\n", source);
}
void pointerAxisStop(void *, wl_pointer *, std::uint32_t, std::uint32_t) {}
void pointerAxisDiscrete(void *, wl_pointer *, std::uint32_t axis, std::int32_t steps) {
  std::printf("ptr-discrete %u %d\n", axis, steps);
}

// Seat version 8 and later only (not bound here).
void pointerAxisValue120(void *, wl_pointer *, std::uint32_t, std::int32_t) {}

// The entries must follow the order of the events in the protocol, since libwayland picks them by
// event number.
const wl_pointer_listener kPointerListener = {
    pointerEnter,      pointerLeave,    pointerMotion,       pointerButton,
    pointerAxis,       pointerFrame,    pointerAxisSource,   pointerAxisStop,
    pointerAxisDiscrete, pointerAxisValue120};

// --- keyboard --------------------------------------------------------------------------

void keyboardKeymap(void *data, wl_keyboard *, std::uint32_t format, int fd, std::uint32_t size) {
  auto &o = *static_cast<Observer *>(data);
  if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0) {
    // Seat version 7 requires a private mapping, as the compositor may share one read-only keymap
    // file between clients.
    void *text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (text != MAP_FAILED) {
      xkb_keymap *keymap = xkb_keymap_new_from_string(
          o.xkb, static_cast<const char *>(text), XKB_KEYMAP_FORMAT_TEXT_V1,
          XKB_KEYMAP_COMPILE_NO_FLAGS);
      munmap(text, size);
      // The old keymap and state are dropped only once the new text has compiled, so a bad keymap
      // leaves the previous one working.
      if (keymap != nullptr) {
        if (o.state != nullptr) xkb_state_unref(o.state);
        if (o.keymap != nullptr) xkb_keymap_unref(o.keymap);
        o.keymap = keymap;
        o.state = xkb_state_new(keymap);
      }
    }
  }
  // The descriptor belongs to the receiver, so it is closed for unknown formats and failed
  // mappings too.
  close(fd);
}
void keyboardEnter(void *, wl_keyboard *, std::uint32_t, wl_surface *, wl_array *) {
  std::printf("kbd-enter\n");
}
void keyboardLeave(void *, wl_keyboard *, std::uint32_t, wl_surface *) {
  std::printf("kbd-leave\n");
}
void keyboardKey(void *data, wl_keyboard *, std::uint32_t, std::uint32_t, std::uint32_t key,
                 std::uint32_t state) {
  auto &o = *static_cast<Observer *>(data);
  std::printf("key %u %u\n", key, state);
  if (state == WL_KEYBOARD_KEY_STATE_PRESSED && o.state != nullptr) {
    char text[16] = {};
    // XKB key codes are the evdev codes plus 8, so B, evdev code 48, is looked up as 56. The text
    // depends on the modifiers last stored by keyboardModifiers.
    xkb_state_key_get_utf8(o.state, key + 8, text, sizeof text);
    // Keys without text and control characters such as Enter or Ctrl+B give no char line. The
    // unsigned cast matters for UTF-8: a first byte such as 0xC3 would be negative as a signed
    // char and be dropped.
    if (text[0] != '\0' && static_cast<unsigned char>(text[0]) >= 0x20) {
      std::printf("char %s\n", text);
    }
  }
}
void keyboardModifiers(void *data, wl_keyboard *, std::uint32_t, std::uint32_t depressed,
                       std::uint32_t latched, std::uint32_t locked, std::uint32_t group) {
  auto &o = *static_cast<Observer *>(data);
  std::printf("mods %u %u %u %u\n", depressed, latched, locked, group);
  // Wayland sends one effective group, which goes in as the locked layout with the other two
  // layouts at 0. Without this update a later key would give its unshifted text.
  if (o.state != nullptr) {
    xkb_state_update_mask(o.state, depressed, latched, locked, 0, 0, group);
  }
}
// Key repeat is left to the client and this one makes none, so holding a key adds no further
// lines.
void keyboardRepeat(void *, wl_keyboard *, std::int32_t, std::int32_t) {}

const wl_keyboard_listener kKeyboardListener = {keyboardKeymap, keyboardEnter,     keyboardLeave,
                                                keyboardKey,    keyboardModifiers, keyboardRepeat};

// --- seat ------------------------------------------------------------------------------

void devicesReady(void *data, wl_callback *callback, std::uint32_t) {
  // A sync callback fires once, so it owns the heap copy of the capabilities and frees it here.
  auto *caps = static_cast<std::uint32_t *>(data);
  std::printf("caps %u\n", *caps);
  delete caps;
  wl_callback_destroy(callback);
}
const wl_callback_listener kDevicesReadyListener = {devicesReady};

void seatCapabilities(void *data, wl_seat *seat, std::uint32_t caps) {
  auto &o = *static_cast<Observer *>(data);
  // Acts only on a difference between the bits and the objects held, so a repeated event makes no
  // second device. If caps goes from 3 to 1, the pointer stays and the keyboard is released.
  if ((caps & WL_SEAT_CAPABILITY_POINTER) != 0 && o.pointer == nullptr) {
    o.pointer = wl_seat_get_pointer(seat);
    wl_pointer_add_listener(o.pointer, &kPointerListener, &o);
  } else if ((caps & WL_SEAT_CAPABILITY_POINTER) == 0 && o.pointer != nullptr) {
    wl_pointer_release(o.pointer);
    o.pointer = nullptr;
  }
  if ((caps & WL_SEAT_CAPABILITY_KEYBOARD) != 0 && o.keyboard == nullptr) {
    o.keyboard = wl_seat_get_keyboard(seat);
    wl_keyboard_add_listener(o.keyboard, &kKeyboardListener, &o);
  } else if ((caps & WL_SEAT_CAPABILITY_KEYBOARD) == 0 && o.keyboard != nullptr) {
    wl_keyboard_release(o.keyboard);
    o.keyboard = nullptr;
  }
  // Reported once the server has made the devices asked for above: a sync answers after
  // every earlier request.
  wl_callback *sync = wl_display_sync(o.display);
  // Carries its own copy of caps, because another capabilities event may arrive before this
  // answer.
  wl_callback_add_listener(sync, &kDevicesReadyListener, new std::uint32_t(caps));
}
void seatName(void *, wl_seat *, const char *) {}

const wl_seat_listener kSeatListener = {seatCapabilities, seatName};

// --- window ----------------------------------------------------------------------------

void wmPing(void *, xdg_wm_base *base, std::uint32_t serial) { xdg_wm_base_pong(base, serial); }
// Answering pings keeps the compositor from treating the window as unresponsive.
const xdg_wm_base_listener kWmBaseListener = {wmPing};

// Only stores the size. It takes effect in surfaceConfigure, which the protocol sends after the
// toplevel's own event.
void toplevelConfigure(void *data, xdg_toplevel *, std::int32_t width, std::int32_t height,
                       wl_array *) {
  auto &o = *static_cast<Observer *>(data);
  o.pendingWidth = width;
  o.pendingHeight = height;
}
// Ends the loop in main after the current dispatch returns.
void toplevelClose(void *data, xdg_toplevel *) { static_cast<Observer *>(data)->running = false; }
void toplevelBounds(void *, xdg_toplevel *, std::int32_t, std::int32_t) {}
void toplevelCapabilities(void *, xdg_toplevel *, wl_array *) {}
const xdg_toplevel_listener kToplevelListener = {toplevelConfigure, toplevelClose,
                                                 toplevelBounds, toplevelCapabilities};

// The sync was sent after the commit, so by this answer the server has handled the new buffer. A
// change of size prints another ready line.
void shownReady(void *data, wl_callback *callback, std::uint32_t) {
  auto &o = *static_cast<Observer *>(data);
  std::printf("ready %d %d\n", o.width, o.height);
  wl_callback_destroy(callback);
}
const wl_callback_listener kShownListener = {shownReady};

void surfaceConfigure(void *data, xdg_surface *surface, std::uint32_t serial) {
  auto &o = *static_cast<Observer *>(data);
  // The acknowledgement must come before the commit that answers this configure.
  xdg_surface_ack_configure(surface, serial);
  int width = o.pendingWidth > 0 ? o.pendingWidth : 640;
  int height = o.pendingHeight > 0 ? o.pendingHeight : 480;
  // A configure may change only the window's state, such as its focus. The commit still completes
  // the acknowledgement, but the buffer is kept and no second ready line is printed.
  if (width == o.width && height == o.height && o.buffer != nullptr) {
    wl_surface_commit(o.surface);
    return;
  }
  if (o.buffer != nullptr) {
    wl_buffer_destroy(o.buffer);
  }
  o.buffer = solidBuffer(o, width, height);
  o.width = width;
  o.height = height;
  wl_surface_attach(o.surface, o.buffer, 0, 0);
  wl_surface_damage(o.surface, 0, 0, width, height);
  wl_surface_commit(o.surface);
  wl_callback *shown = wl_display_sync(o.display);
  wl_callback_add_listener(shown, &kShownListener, &o);
}
const xdg_surface_listener kSurfaceListener = {surfaceConfigure};

// Called once for each global the compositor offers. Interfaces not named here are ignored, and
// only the first seat is bound.
void registryGlobal(void *data, wl_registry *registry, std::uint32_t name, const char *interface,
                    std::uint32_t version) {
  auto &o = *static_cast<Observer *>(data);
  if (std::strcmp(interface, wl_compositor_interface.name) == 0) {
    o.compositor = static_cast<wl_compositor *>(
        wl_registry_bind(registry, name, &wl_compositor_interface, 4));
  } else if (std::strcmp(interface, wl_shm_interface.name) == 0) {
    o.shm = static_cast<wl_shm *>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
  } else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0) {
    o.wmBase = static_cast<xdg_wm_base *>(
        wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
    xdg_wm_base_add_listener(o.wmBase, &kWmBaseListener, &o);
  } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && o.seat == nullptr) {
    // Version 5 brings pointer frames, axis sources and discrete steps; 8 would replace
    // the discrete steps by high-resolution ones.
    o.seat = static_cast<wl_seat *>(
        wl_registry_bind(registry, name, &wl_seat_interface, version < 7 ? version : 7));
    // Attached right after the bind, before events can be dispatched, so the first capabilities
    // event is not lost.
    wl_seat_add_listener(o.seat, &kSeatListener, &o);
  }
}
void registryRemove(void *, wl_registry *, std::uint32_t) {}
const wl_registry_listener kRegistryListener = {registryGlobal, registryRemove};

}  // namespace

int main(int argc, char **argv) {
  // Output to a pipe is fully buffered by default, which would hold lines back while the test
  // waits for them. This must come before the first output.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  bool fullscreen = false;
  std::string appId = "observer";
  // Unknown arguments are skipped, as is an --app-id with no value after it.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--fullscreen") == 0) {
      fullscreen = true;
    } else if (std::strcmp(argv[i], "--app-id") == 0 && i + 1 < argc) {
      appId = argv[++i];
    }
  }
  Observer o;
  // Null means the display named by WAYLAND_DISPLAY, which may be an absolute socket path.
  o.display = wl_display_connect(nullptr);
  if (o.display == nullptr) {
    std::fprintf(stderr, "observer: no Wayland display\n");
    return 1;
  }
  o.xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  wl_registry *registry = wl_display_get_registry(o.display);
  wl_registry_add_listener(registry, &kRegistryListener, &o);
  // The globals are announced before the roundtrip's answer, so the pointers can be checked
  // straight after it. A missing seat is no error: the window still appears, without input lines.
  wl_display_roundtrip(o.display);
  if (o.compositor == nullptr || o.shm == nullptr || o.wmBase == nullptr) {
    std::fprintf(stderr, "observer: the compositor lacks compositor, shm or xdg_wm_base\n");
    return 1;
  }
  o.surface = wl_compositor_create_surface(o.compositor);
  o.xdgSurface = xdg_wm_base_get_xdg_surface(o.wmBase, o.surface);
  xdg_surface_add_listener(o.xdgSurface, &kSurfaceListener, &o);
  o.toplevel = xdg_surface_get_toplevel(o.xdgSurface);
  xdg_toplevel_add_listener(o.toplevel, &kToplevelListener, &o);
  xdg_toplevel_set_app_id(o.toplevel, appId.c_str());
  xdg_toplevel_set_title(o.toplevel, "Quvo test observer");
  // Asked for before the first commit, so the compositor can already take it into account in the
  // first configure. The null output leaves the choice of screen to it.
  if (fullscreen) {
    xdg_toplevel_set_fullscreen(o.toplevel, nullptr);
  }
  // The first commit must carry no buffer: xdg-shell requires the client to wait for a configure,
  // and surfaceConfigure then attaches the picture.
  wl_surface_commit(o.surface);
  // Dispatch sends the queued requests, then blocks for events and runs the listeners. It returns
  // -1 when the connection is lost, so the observer also ends, with status 0, when the compositor
  // goes away.
  while (o.running && wl_display_dispatch(o.display) >= 0) {
  }
  return 0;
}
