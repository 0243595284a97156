#pragma once
// Remote input on an X11 desktop through the XTest extension, over a connection of its own
// (separate from the toolkit's). Besides injecting input it answers the monitor questions
// of the host channel (which XRandR monitor a capture source is, its identity and size),
// tells whether the focused window lies on the shared monitor, and holds the panic hotkey
// grab. Characters missing from the keymap are typed by lending them a spare keycode (one
// that carries no symbol) until 1500 ms after the last such character.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/discrete_wheel.hpp"
#include "host/host_input.hpp"

typedef struct _XDisplay Display;

namespace quvo::host {

class HostX11 final : public HostInput {
 public:
  struct Bounds {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
  };

  static constexpr unsigned kRestoreDelayMs = 1500;

  // Opens the display named by the environment; none when it cannot be opened or the
  // server lacks XTest.
  static std::unique_ptr<HostX11> Open();

  explicit HostX11(Display *display);
  ~HostX11() override;

  bool PointerMove(double x, double y) override;
  bool PointerButton(int button, bool down) override;
  bool Scroll(double dx, double dy, bool smooth) override;
  void ResetScroll() override;
  bool Key(int code, bool down) override;
  bool Text(const std::vector<std::uint32_t> &codePoints) override;
  void Flush() override;

  bool FindMonitor(std::string_view sourceId, Bounds &bounds, std::string *name = nullptr);
  std::string DisplayIdentity(std::string_view sourceId);
  bool DisplaySize(std::string_view sourceId, int &width, int &height);
  int MonitorCount();
  bool SelectDisplay(std::string_view sourceId);
  bool ForegroundOnSelectedDisplay(unsigned long &windowId);

  bool GrabPanicKey(std::function<void()> callback);
  void UngrabPanicKey();
  bool TapKeysym(unsigned long keysym);

  // Gives every lent spare keycode its empty mapping back now (shut-down, signals).
  void RestoreSpareKeycodes();

  const Bounds &selected() const { return selected_; }
  bool panicGrabbed() const { return panicKeycode_ != 0; }
  const std::vector<int> &spareKeycodes() const { return spareKeycodes_; }
  // The keysym each spare keycode carries now (0 for none), same order as spareKeycodes().
  const std::vector<unsigned long> &spareKeysyms() const { return spareKeysyms_; }

  // Main-loop callbacks: the connection has data; the restore timer fired.
  void OnEvents();
  void OnRestore();

 private:
  void DrainEvents();
  bool Click(unsigned button, int count);

  Display *display_;
  DiscreteWheel wheel_;
  Bounds selected_;
  unsigned eventWatch_ = 0;
  unsigned restoreTimer_ = 0;
  std::function<void()> panicCallback_;
  int panicKeycode_ = 0;
  std::vector<int> spareKeycodes_;
  std::vector<unsigned long> spareKeysyms_;
  std::size_t nextSpare_ = 0;
};

}  // namespace quvo::host
