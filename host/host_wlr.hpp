#pragma once
// Remote input on wlroots compositors through their virtual-pointer and virtual-keyboard
// protocols, over a Wayland connection of its own. Used when the desktop portal shares the
// screen but grants no pointer: the virtual pointer is bound to the one output that shows
// the shared stream, and the virtual keyboard carries the system's default layout, which
// this back end compiles and uploads itself.
//
// Everything runs on the main loop. Each action's requests are pushed out by a non-blocking
// flush before it answers; nothing waits for the compositor but the round trips of `Open`,
// the bounded flush of the destructor and, when that let go of held keys or buttons, a
// bounded wait (250 ms at most) until the compositor has read the releases. Once the
// connection fails the back end is broken for good: every input operation answers false
// and nothing more is sent.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/discrete_wheel.hpp"
#include "host/host_input.hpp"

struct wl_display;
struct wl_registry;
struct wl_seat;
struct wl_output;
struct zwlr_virtual_pointer_manager_v1;
struct zwlr_virtual_pointer_v1;
struct zwp_virtual_keyboard_manager_v1;
struct zwp_virtual_keyboard_v1;
struct xkb_context;
struct xkb_keymap;
struct xkb_state;

namespace quvo::host {

class HostWlr final : public HostInput {
 public:
  // One output as this back end sees it: the size of its current mode, 0 until known.
  struct WlrOutput {
    wl_output *output = nullptr;
    std::uint32_t version = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
  };

  // Whether the compositor named by the environment offers a seat and both virtual-input
  // managers. Opens and closes a connection of its own.
  static bool Available();
  // Opens the back end for the screen whose stream has this size (0 x 0: unknown); none
  // with `error` set when it cannot.
  static std::unique_ptr<HostWlr> Open(int width, int height, std::string &error);

  ~HostWlr() override;

  bool PointerMove(double x, double y) override;
  bool PointerButton(int button, bool down) override;
  bool Scroll(double dx, double dy, bool smooth) override;
  void ResetScroll() override;
  bool Key(int code, bool down) override;
  bool Text(const std::vector<std::uint32_t> &codePoints) override;
  void Flush() override;

  bool hasKeyboard() const { return keyboard_ != nullptr; }
  bool broken() const { return broken_; }
  const std::vector<std::unique_ptr<WlrOutput>> &outputs() const { return outputs_; }
  const std::set<int> &heldKeys() const { return heldKeys_; }
  const std::set<int> &heldButtons() const { return heldButtons_; }

  // Registry and output listeners (C callbacks of the Wayland connection).
  void Global(wl_registry *registry, std::uint32_t name, const char *interface,
              std::uint32_t version);
  static void OutputMode(WlrOutput &output, std::uint32_t flags, std::int32_t width,
                         std::int32_t height);

 private:
  HostWlr() = default;

  bool Connect();
  bool UploadKeymap();
  void SendModifiers();
  bool KeyFor(std::uint32_t codePoint, int &code, bool &shift) const;
  void SendKey(int code, bool down);
  bool Delivered();
  void AwaitReleases();

  wl_seat *seat_ = nullptr;
  zwlr_virtual_pointer_manager_v1 *pointerManager_ = nullptr;
  std::uint32_t pointerManagerVersion_ = 0;
  zwp_virtual_keyboard_manager_v1 *keyboardManager_ = nullptr;
  // In the order announced; each record's address is its output listener's data.
  std::vector<std::unique_ptr<WlrOutput>> outputs_;
  wl_display *display_ = nullptr;
  DiscreteWheel wheel_;
  wl_registry *registry_ = nullptr;
  zwlr_virtual_pointer_v1 *pointer_ = nullptr;
  zwp_virtual_keyboard_v1 *keyboard_ = nullptr;
  xkb_context *xkbContext_ = nullptr;
  xkb_keymap *keymap_ = nullptr;
  xkb_state *xkbState_ = nullptr;
  std::set<int> heldKeys_;
  std::set<int> heldButtons_;
  std::uint32_t shiftMask_ = 0;
  bool broken_ = false;
};

}  // namespace quvo::host
