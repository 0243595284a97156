/*
 * Turns pointer, wheel, key and text input into Wayland requests for virtual devices. `Open`
 * connects, lets the registry callbacks collect the seat, outputs and managers, chooses the output
 * that fits the stream, then creates the pointer and, where possible, a keyboard with its keymap.
 * Input methods queue requests and push them out through `Flush`, which also reads the
 * compositor's events and sets `broken_` on failure. `xkbState_` follows the key actions and
 * supplies the modifiers sent. `heldKeys_` and `heldButtons_` record what is down, so the
 * destructor can release it before closing the connection.
 */
#include "host/host_wlr.hpp"

#include <errno.h>
#include <poll.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace quvo::host {

namespace {

constexpr char kNoConnection[] = "no Wayland connection";
constexpr char kNoVirtualPointer[] = "the compositor offers no virtual pointer";
constexpr char kNoMatchingOutput[] =
    "several outputs and no single one matches the shared stream";
constexpr char kCannotBindOutput[] = "this compositor cannot bind a pointer to one output";
constexpr char kDevicesRefused[] = "the compositor refused the devices";

// Positions travel as whole numbers out of this extent, so a pointer step is 1/10000 of the output
// whatever its resolution.
constexpr std::uint32_t kAbsoluteExtent = 10000;
constexpr int kLeftShift = 42;
constexpr int kMaxKeyCode = 767;
// Evdev codes count from 8 below XKB's.
constexpr int kXkbOffset = 8;
// Together these bound the destructor's wait for room in the socket: 20 attempts of 10 ms, so
// about 200 ms.
constexpr int kFlushAttempts = 20;
constexpr int kFlushWaitMs = 10;
constexpr std::uint32_t kReleaseWaitMs = 250;

// Milliseconds of the monotonic clock, cut to the 32 bits the protocols carry.
std::uint32_t eventTime() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // The cut value wraps after about 49.7 days. Only differences of two such times are meaningful,
  // and they must be taken unsigned, as `AwaitReleases` does.
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                                    static_cast<std::uint64_t>(now.tv_nsec) / 1000000u);
}

std::uint32_t toExtent(double v) {
  return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * kAbsoluteExtent));
}

void onGlobal(void *data, wl_registry *registry, std::uint32_t name, const char *interface,
              std::uint32_t version) {
  static_cast<HostWlr *>(data)->Global(registry, name, interface, version);
}

// A removed output keeps its record and its proxy in `outputs_` until the destructor releases
// them.
void onGlobalRemove(void *, wl_registry *, std::uint32_t) {}

const wl_registry_listener kRegistryListener = {onGlobal, onGlobalRemove};

// The empty handlers below are needed: libwayland aborts the process when an event arrives whose
// listener slot is null.
void onOutputGeometry(void *, wl_output *, std::int32_t, std::int32_t, std::int32_t,
                      std::int32_t, std::int32_t, const char *, const char *, std::int32_t) {}
void onOutputMode(void *data, wl_output *, std::uint32_t flags, std::int32_t width,
                  std::int32_t height, std::int32_t) {
  HostWlr::OutputMode(*static_cast<HostWlr::WlrOutput *>(data), flags, width, height);
}
void onOutputDone(void *, wl_output *) {}
void onOutputScale(void *, wl_output *, std::int32_t) {}
void onOutputName(void *, wl_output *, const char *) {}
void onOutputDescription(void *, wl_output *, const char *) {}

// Holds a handler for each wl_output event up to version 4. The version bound in `Global` must not
// exceed what this table covers.
const wl_output_listener kOutputListener = {onOutputGeometry, onOutputMode,  onOutputDone,
                                            onOutputScale,    onOutputName,  onOutputDescription};

}  // namespace

// Runs inside the dispatch of `Connect`, once for each global announced. It only binds and
// records; whether enough was found is decided afterwards by `Open` or `Available`.
void HostWlr::Global(wl_registry *registry, std::uint32_t name, const char *interface,
                     std::uint32_t version) {
  if (std::strcmp(interface, wl_seat_interface.name) == 0) {
    // The first seat only: that is where the user's own pointer and keyboard live.
    if (seat_ == nullptr) {
      seat_ = static_cast<wl_seat *>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    }
  } else if (std::strcmp(interface, wl_output_interface.name) == 0) {
    auto record = std::make_unique<WlrOutput>();
    // Capped at 4 to match `kOutputListener`; a compositor offering version 5 is still bound as 4
    // and so sends no event without a handler.
    record->version = std::min<std::uint32_t>(version, 4);
    record->output = static_cast<wl_output *>(
        wl_registry_bind(registry, name, &wl_output_interface, record->version));
    // The listener keeps the record's address. Records are heap-allocated, so it stays valid when
    // `outputs_` grows and moves its pointers.
    wl_output_add_listener(record->output, &kOutputListener, record.get());
    outputs_.push_back(std::move(record));
  } else if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
    // Version 2 brings the request that creates a pointer bound to one output; `Open` reads the
    // stored version to know whether it may use it.
    pointerManagerVersion_ = std::min<std::uint32_t>(version, 2);
    pointerManager_ = static_cast<zwlr_virtual_pointer_manager_v1 *>(wl_registry_bind(
        registry, name, &zwlr_virtual_pointer_manager_v1_interface, pointerManagerVersion_));
  } else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
    keyboardManager_ = static_cast<zwp_virtual_keyboard_manager_v1 *>(
        wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
  }
}

void HostWlr::OutputMode(WlrOutput &output, std::uint32_t flags, std::int32_t width,
                         std::int32_t height) {
  // An output may announce several modes. Only the one flagged current counts, and a later current
  // mode overwrites the size.
  if ((flags & WL_OUTPUT_MODE_CURRENT) != 0) {
    output.width = width;
    output.height = height;
  }
}

// On failure whatever was already created stays in the members, and the destructor cleans it up.
bool HostWlr::Connect() {
  display_ = wl_display_connect(nullptr);
  if (display_ == nullptr) {
    return false;
  }
  registry_ = wl_display_get_registry(display_);
  wl_registry_add_listener(registry_, &kRegistryListener, this);
  // The first round trip brings the globals (and binds them), the second the modes of the
  // bound outputs.
  return wl_display_roundtrip(display_) >= 0 && wl_display_roundtrip(display_) >= 0;
}

// Creates no devices, and the probe's destructor closes the connection on return. This is stricter
// than `Open`, which also works without a keyboard manager.
bool HostWlr::Available() {
  HostWlr probe;
  return probe.Connect() && probe.seat_ != nullptr && probe.pointerManager_ != nullptr &&
         probe.keyboardManager_ != nullptr;
}

std::unique_ptr<HostWlr> HostWlr::Open(int width, int height, std::string &error) {
  std::unique_ptr<HostWlr> wlr(new HostWlr());
  if (!wlr->Connect()) {
    error = kNoConnection;
    return nullptr;
  }
  // A missing seat is reported with the same text as a missing pointer manager. A missing keyboard
  // manager is tolerated further down.
  if (wlr->seat_ == nullptr || wlr->pointerManager_ == nullptr) {
    error = kNoVirtualPointer;
    return nullptr;
  }
  const bool withOutput = wlr->pointerManagerVersion_ >= 2;
  // A single output is taken without comparing sizes, so an unknown or scaled stream size does no
  // harm here. An older manager can then do without the output argument as well.
  if (wlr->outputs_.size() == 1) {
    wlr->pointer_ = withOutput ? zwlr_virtual_pointer_manager_v1_create_virtual_pointer_with_output(
                                     wlr->pointerManager_, wlr->seat_, wlr->outputs_[0]->output)
                               : zwlr_virtual_pointer_manager_v1_create_virtual_pointer(
                                     wlr->pointerManager_, wlr->seat_);
  } else {
    // The stream shows one output: the one whose current mode has its size, also turned.
    WlrOutput *match = nullptr;
    // Counted rather than stopping at the first hit: two 1920x1080 outputs would both fit such a
    // stream, and input could land on the wrong one. No outputs at all also ends here, with zero
    // matches.
    int matches = 0;
    for (const auto &o : wlr->outputs_) {
      if ((o->width == width && o->height == height) ||
          (o->width == height && o->height == width)) {
        match = o.get();
        ++matches;
      }
    }
    if (matches != 1) {
      error = kNoMatchingOutput;
      return nullptr;
    }
    // With several outputs an unbound pointer would not be tied to the shared one, so a version 1
    // manager is refused instead of guessed around.
    if (!withOutput) {
      error = kCannotBindOutput;
      return nullptr;
    }
    wlr->pointer_ = zwlr_virtual_pointer_manager_v1_create_virtual_pointer_with_output(
        wlr->pointerManager_, wlr->seat_, match->output);
  }
  if (wlr->keyboardManager_ != nullptr) {
    wlr->keyboard_ =
        zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(wlr->keyboardManager_, wlr->seat_);
    // The protocol wants a keymap before any key. Without one the keyboard is dropped and
    // `keyboard_` goes back to null, so `Key` and `Text` answer false while the pointer keeps
    // working.
    if (!wlr->UploadKeymap()) {
      zwp_virtual_keyboard_v1_destroy(wlr->keyboard_);
      wlr->keyboard_ = nullptr;
    }
  }
  // Creating devices only queues requests. This round trip makes the compositor process them, so a
  // protocol error it raises shows up here and not at the first input.
  if (wl_display_roundtrip(wlr->display_) < 0) {
    error = kDevicesRefused;
    return nullptr;
  }
  return wlr;
}

// Builds the keymap once for both sides: `xkbState_` and `KeyFor` work on the same map the
// compositor receives, so a key code means the same to each. `keyboard_` must exist already. On
// failure the xkb objects made so far stay for the destructor.
bool HostWlr::UploadKeymap() {
  xkbContext_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (xkbContext_ == nullptr) {
    return false;
  }
  // No names: xkbcommon's defaults, which XKB_DEFAULT_* in the environment may set.
  keymap_ = xkb_keymap_new_from_names(xkbContext_, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (keymap_ == nullptr) {
    return false;
  }
  xkbState_ = xkb_state_new(keymap_);
  if (xkbState_ == nullptr) {
    return false;
  }
  xkb_mod_index_t shift = xkb_keymap_mod_get_index(keymap_, XKB_MOD_NAME_SHIFT);
  // Turns the modifier's index into its bit: index 0 gives mask 1. A keymap without Shift leaves
  // the mask 0.
  shiftMask_ = shift == XKB_MOD_INVALID ? 0 : (1u << shift);

  char *text = xkb_keymap_get_as_string(keymap_, XKB_KEYMAP_FORMAT_TEXT_V1);
  if (text == nullptr) {
    return false;
  }
  // The size sent includes the terminating zero, which is copied along with the text.
  const std::size_t size = std::strlen(text) + 1;
  bool uploaded = false;
  int fd = memfd_create("quvo-keymap", MFD_CLOEXEC);
  if (fd >= 0 && ftruncate(fd, static_cast<off_t>(size)) == 0) {
    void *map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map != MAP_FAILED) {
      std::memcpy(map, text, size);
      munmap(map, size);
      zwp_virtual_keyboard_v1_keymap(keyboard_, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                     static_cast<std::uint32_t>(size));
      // Means the request was queued; a rejection would only show at the next round trip or flush.
      uploaded = true;
    }
  }
  if (fd >= 0) {
    // Closing at once is fine, since libwayland duplicates the descriptor when the request is
    // queued.
    close(fd);
  }
  std::free(text);
  return uploaded;
}

void HostWlr::SendModifiers() {
  if (keyboard_ == nullptr || xkbState_ == nullptr) {
    return;
  }
  zwp_virtual_keyboard_v1_modifiers(
      keyboard_, xkb_state_serialize_mods(xkbState_, XKB_STATE_MODS_DEPRESSED),
      xkb_state_serialize_mods(xkbState_, XKB_STATE_MODS_LATCHED),
      xkb_state_serialize_mods(xkbState_, XKB_STATE_MODS_LOCKED),
      xkb_state_serialize_layout(xkbState_, XKB_STATE_LAYOUT_EFFECTIVE));
}

// Takes fractions of the output, 0 to 1. The motion takes effect as a group closed by the frame
// request, as do buttons and scrolling.
bool HostWlr::PointerMove(double x, double y) {
  if (pointer_ == nullptr || broken_) {
    return false;
  }
  zwlr_virtual_pointer_v1_motion_absolute(pointer_, eventTime(), toExtent(x), toExtent(y),
                                          kAbsoluteExtent, kAbsoluteExtent);
  zwlr_virtual_pointer_v1_frame(pointer_);
  return Delivered();
}

bool HostWlr::PointerButton(int button, bool down) {
  if (pointer_ == nullptr || broken_) {
    return false;
  }
  // Recorded under the caller's button number, not the Linux code, because the destructor releases
  // through this same method.
  if (down) {
    heldButtons_.insert(button);
  } else {
    heldButtons_.erase(button);
  }
  // Linux button codes: BTN_RIGHT, BTN_MIDDLE, and BTN_LEFT for anything else.
  const std::uint32_t code = button == 1 ? 273 : button == 2 ? 274 : 272;
  zwlr_virtual_pointer_v1_button(
      pointer_, eventTime(), code,
      down ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
  zwlr_virtual_pointer_v1_frame(pointer_);
  return Delivered();
}

bool HostWlr::Scroll(double dx, double dy, bool smooth) {
  if (pointer_ == nullptr || broken_) {
    return false;
  }
  // The wheel turns the deltas into whole steps. When none is due yet, nothing is sent and the
  // call still counts as a success.
  auto [stepsX, stepsY] = wheel_.Convert(dx, dy, smooth);
  if (stepsX == 0 && stepsY == 0) {
    return true;
  }
  zwlr_virtual_pointer_v1_axis_source(pointer_, WL_POINTER_AXIS_SOURCE_WHEEL);
  const std::uint32_t time = eventTime();
  if (stepsY != 0) {
    // Sends the distance and the step count together, at 15 units a step: 2 steps give 30, -1
    // gives -15.
    zwlr_virtual_pointer_v1_axis_discrete(pointer_, time, WL_POINTER_AXIS_VERTICAL_SCROLL,
                                          wl_fixed_from_int(stepsY * 15), stepsY);
  }
  if (stepsX != 0) {
    zwlr_virtual_pointer_v1_axis_discrete(pointer_, time, WL_POINTER_AXIS_HORIZONTAL_SCROLL,
                                          wl_fixed_from_int(stepsX * 15), stepsX);
  }
  zwlr_virtual_pointer_v1_frame(pointer_);
  return Delivered();
}

void HostWlr::ResetScroll() { wheel_.Reset(); }

// Takes the evdev code without the XKB offset and leaves `xkbState_` and `heldKeys_` alone, which
// lets `Text` type without disturbing the key actions. Callers check `keyboard_` first.
void HostWlr::SendKey(int code, bool down) {
  zwp_virtual_keyboard_v1_key(
      keyboard_, eventTime(), static_cast<std::uint32_t>(code),
      down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
}

bool HostWlr::Key(int code, bool down) {
  if (keyboard_ == nullptr || code < 1 || code > kMaxKeyCode || broken_) {
    return false;
  }
  // The state counts keys in XKB numbers, so code 30 is looked up as 38 while the request below
  // carries 30.
  const xkb_state_component changed = xkb_state_update_key(
      xkbState_, static_cast<xkb_keycode_t>(code + kXkbOffset), down ? XKB_KEY_DOWN : XKB_KEY_UP);
  SendKey(code, down);
  // The compositor is told the modifiers explicitly, but only when this key changed something; a
  // plain letter normally sends just the key.
  if (changed != 0) {
    SendModifiers();
  }
  if (down) {
    heldKeys_.insert(code);
  } else {
    heldKeys_.erase(code);
  }
  return Delivered();
}

// Finds a key that yields the character with no modifier or with Shift alone, scanning layout 0
// from the lowest keycode up and taking the first hit. `code` and `shift` are written only on
// success.
bool HostWlr::KeyFor(std::uint32_t codePoint, int &code, bool &shift) const {
  const xkb_keysym_t wanted = xkb_utf32_to_keysym(codePoint);
  if (wanted == XKB_KEY_NoSymbol) {
    return false;
  }
  // Starting no lower than 8 keeps the subtraction of the offset from giving a negative code.
  const xkb_keycode_t first = std::max<xkb_keycode_t>(xkb_keymap_min_keycode(keymap_), kXkbOffset);
  const xkb_keycode_t last = xkb_keymap_max_keycode(keymap_);
  for (xkb_keycode_t keycode = first; keycode <= last; ++keycode) {
    const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap_, keycode, 0);
    for (xkb_level_index_t level = 0; level < levels; ++level) {
      xkb_mod_mask_t masks[16];
      const std::size_t maskCount =
          xkb_keymap_key_get_mods_for_level(keymap_, keycode, 0, level, masks, 16);
      bool plain = false, shifted = false;
      for (std::size_t i = 0; i < maskCount; ++i) {
        plain = plain || masks[i] == 0;
        shifted = shifted || masks[i] == shiftMask_;
      }
      // Levels reached only through other modifiers, such as AltGr, are skipped, since `Text` can
      // press nothing but Shift.
      if (!plain && !shifted) {
        continue;
      }
      const xkb_keysym_t *syms = nullptr;
      const int symCount = xkb_keymap_key_get_syms_by_level(keymap_, keycode, 0, level, &syms);
      for (int i = 0; i < symCount; ++i) {
        if (syms[i] == wanted) {
          code = static_cast<int>(keycode) - kXkbOffset;
          // A level reachable both ways is typed without Shift.
          shift = !plain;
          return true;
        }
      }
    }
  }
  return false;
}

// Types each character as a press and release. One that cannot be typed is skipped and the rest
// still go out, so false may mean that part of the text arrived.
bool HostWlr::Text(const std::vector<std::uint32_t> &codePoints) {
  if (keyboard_ == nullptr || broken_) {
    return false;
  }
  const xkb_layout_index_t layout = xkb_state_serialize_layout(xkbState_, XKB_STATE_LAYOUT_EFFECTIVE);
  bool all = true;
  for (std::uint32_t codePoint : codePoints) {
    int code = 0;
    bool shift = false;
    if (!KeyFor(codePoint, code, shift)) {
      all = false;
      continue;
    }
    if (heldKeys_.count(code) != 0) {
      // A press of a key that is already down would reach the desktop as a repeat or not
      // at all; the character is reported as not typed rather than lost in silence.
      all = false;
      continue;
    }
    // The typed character's own modifiers, whatever keys are held: the xkb state stays as
    // the key actions left it and is sent again at the end.
    zwp_virtual_keyboard_v1_modifiers(keyboard_, shift ? shiftMask_ : 0, 0, 0, layout);
    if (shift) {
      SendKey(kLeftShift, true);
    }
    SendKey(code, true);
    SendKey(code, false);
    if (shift) {
      SendKey(kLeftShift, false);
    }
  }
  // Puts back the modifiers of the keys really held, replacing those set for the last character.
  SendModifiers();
  Flush();
  return all && !broken_;
}

bool HostWlr::Delivered() {
  // Pushed out at once rather than on the caller's flush, so that input sent to a
  // compositor that has gone away answers false instead of reporting success.
  Flush();
  return !broken_;
}

void HostWlr::Flush() {
  if (display_ == nullptr || broken_) {
    return;
  }
  // EAGAIN only means the socket is full: the requests stay queued in libwayland for a later
  // flush. Other errors end the connection.
  if (wl_display_flush(display_) < 0 && errno != EAGAIN) {
    broken_ = true;
    return;
  }
  // A nonzero answer means events are already queued, so reading is skipped and they are
  // dispatched below. The zero poll timeout keeps this from blocking.
  if (wl_display_prepare_read(display_) == 0) {
    pollfd p{wl_display_get_fd(display_), POLLIN, 0};
    if (poll(&p, 1, 0) > 0) {
      if (wl_display_read_events(display_) < 0) {
        broken_ = true;
      }
    } else {
      // A successful prepare must be followed by a read or a cancel, otherwise later reads on this
      // display could hang.
      wl_display_cancel_read(display_);
    }
  }
  if (!broken_ && wl_display_dispatch_pending(display_) < 0) {
    broken_ = true;
  }
  if (wl_display_get_error(display_) != 0) {
    broken_ = true;
  }
}

void HostWlr::AwaitReleases() {
  // A compositor that sees the connection close together with unread requests drops them
  // with the client, and a button would stay down in it. Its answer to a sync request
  // tells that it has read the releases before them.
  bool done = false;
  wl_callback *sync = wl_display_sync(display_);
  static const wl_callback_listener listener = {
      [](void *data, wl_callback *, std::uint32_t) { *static_cast<bool *>(data) = true; }};
  wl_callback_add_listener(sync, &listener, &done);
  const std::uint32_t start = eventTime();
  // The unsigned difference stays right when the clock wraps between the two readings.
  while (!done && eventTime() - start < kReleaseWaitMs) {
    if (wl_display_flush(display_) < 0 && errno != EAGAIN) {
      break;
    }
    if (wl_display_prepare_read(display_) == 0) {
      pollfd p{wl_display_get_fd(display_), POLLIN, 0};
      // The time left is worked out anew in each round, so unrelated events cannot stretch the
      // wait: after 100 ms the poll gets at most 150.
      const int left = static_cast<int>(kReleaseWaitMs - (eventTime() - start));
      if (poll(&p, 1, std::max(left, 0)) > 0) {
        if (wl_display_read_events(display_) < 0) {
          break;
        }
      } else {
        wl_display_cancel_read(display_);
      }
    }
    if (wl_display_dispatch_pending(display_) < 0) {
      break;
    }
  }
  // Must go before returning, whether answered or not, because the listener's data points at the
  // local `done`.
  wl_callback_destroy(sync);
}

HostWlr::~HostWlr() {
  if (display_ != nullptr && !broken_) {
    // Noted before the loops below, which empty both sets.
    const bool releasing = !heldKeys_.empty() || !heldButtons_.empty();
    if (keyboard_ != nullptr) {
      // Walks a copy, because `Key` erases from `heldKeys_` as it goes; the buttons are handled
      // the same way.
      for (int code : std::set<int>(heldKeys_)) {
        Key(code, false);
      }
      // Clears locked modifiers too, such as Caps Lock, which releasing the keys would leave on.
      zwp_virtual_keyboard_v1_modifiers(keyboard_, 0, 0, 0, 0);
    }
    if (pointer_ != nullptr) {
      for (int button : std::set<int>(heldButtons_)) {
        PointerButton(button, false);
      }
    }
    for (int attempt = 0; attempt < kFlushAttempts; ++attempt) {
      if (wl_display_flush(display_) >= 0 || errno != EAGAIN) {
        break;
      }
      pollfd p{wl_display_get_fd(display_), POLLOUT, 0};
      poll(&p, 1, kFlushWaitMs);
    }
    if (releasing && !broken_) {
      AwaitReleases();
    }
  }
  if (pointer_ != nullptr) {
    zwlr_virtual_pointer_v1_destroy(pointer_);
  }
  if (keyboard_ != nullptr) {
    zwp_virtual_keyboard_v1_destroy(keyboard_);
  }
  if (pointerManager_ != nullptr) {
    zwlr_virtual_pointer_manager_v1_destroy(pointerManager_);
  }
  if (keyboardManager_ != nullptr) {
    // Version 1 of this manager has no destroy request: only the proxy goes.
    zwp_virtual_keyboard_manager_v1_destroy(keyboardManager_);
  }
  for (auto &o : outputs_) {
    // The release request exists only from version 3 on; an older output can only have its proxy
    // destroyed.
    if (o->version >= WL_OUTPUT_RELEASE_SINCE_VERSION) {
      wl_output_release(o->output);
    } else {
      wl_output_destroy(o->output);
    }
  }
  outputs_.clear();
  if (seat_ != nullptr) {
    wl_seat_destroy(seat_);
  }
  if (registry_ != nullptr) {
    wl_registry_destroy(registry_);
  }
  if (display_ != nullptr) {
    // Pushes out the destroy requests queued above, since disconnecting does not flush them.
    wl_display_flush(display_);
    wl_display_disconnect(display_);
  }
  if (xkbState_ != nullptr) {
    xkb_state_unref(xkbState_);
  }
  if (keymap_ != nullptr) {
    xkb_keymap_unref(keymap_);
  }
  if (xkbContext_ != nullptr) {
    xkb_context_unref(xkbContext_);
  }
}

}  // namespace quvo::host
