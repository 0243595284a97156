#pragma once
// The remote-input back end of the desktop host: one implementation per kind of desktop
// (X11 through XTest, wlroots virtual devices, the desktop portal). QuvoHost hands every
// accepted remote action to whichever back end is active at that moment.

#include <cstdint>
#include <vector>

namespace quvo::host {

class HostInput {
 public:
  HostInput() = default;
  HostInput(const HostInput &) = delete;
  HostInput &operator=(const HostInput &) = delete;
  // Releases whatever the back end holds (connections, remapped keys).
  virtual ~HostInput() = default;

  // x and y are fractions 0..1 of the shared display.
  virtual bool PointerMove(double x, double y) = 0;
  // button: 0 left, 1 right, 2 middle.
  virtual bool PointerButton(int button, bool down) = 0;
  // Wheel deltas, positive to the right and down.
  virtual bool Scroll(double dx, double dy, bool smooth) = 0;
  // Forgets partial wheel steps.
  virtual void ResetScroll() {}
  // code: a Linux input-event key code.
  virtual bool Key(int code, bool down) = 0;
  // Unicode scalar values, already checked by QuvoDecodeRemoteText.
  virtual bool Text(const std::vector<std::uint32_t> &codePoints) = 0;
  // Pushes buffered requests out.
  virtual void Flush() {}
};

}  // namespace quvo::host
