#pragma once
// The desktop host: one per program run, created on the first activation and destroyed at
// shut-down. It serves the host method channel "com.ostrel.quvo/host" for the application
// library (one dispatcher, `Handle`), owns the input back end of this desktop and the
// remote-input state, answers the capability and permission reports, the vault and the
// audio check, and releases held input on SIGTERM, SIGINT and SIGHUP before quitting.
//
// Every call is answered exactly once, at once or from a completion on the main loop.
// Completions that may arrive after the host is gone (the portal probe's idle) hold only a
// weak reference and drop their result.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "host/host_clipboard.hpp"
#include "host/host_portal.hpp"
#include "host/input_router.hpp"
#include "platform/engine/method_call.hpp"
#include "platform/engine/method_reply.hpp"
#include "platform/engine/value.hpp"

typedef struct _GtkWindow GtkWindow;
typedef struct _GApplication GApplication;

namespace quvo::engine {
class BinaryMessenger;
class MethodChannel;
}  // namespace quvo::engine

namespace quvo::host {

class HostInput;
class HostPortal;
class HostWlr;
class HostShell;
class HostX11;

inline constexpr char kChannel[] = "com.ostrel.quvo/host";

enum class DesktopKind { X11, Wayland, None };

class QuvoHost {
 public:
  // `window` and `application` may be null (tests); window rows then change nothing and the
  // signal watches only release input.
  QuvoHost(engine::BinaryMessenger &messenger, GtkWindow *window, GApplication *application);
  ~QuvoHost();
  QuvoHost(const QuvoHost &) = delete;
  QuvoHost &operator=(const QuvoHost &) = delete;

  // The dispatcher of every host channel call.
  void Handle(engine::MethodCall call, engine::MethodReply reply);

  // The active input back end, or null.
  HostInput *Input();
  bool ApplyInput(const engine::Value &args);
  void ReleaseAll();
  // Calls an application method without arguments and without reading its reply.
  void InvokeApp(const std::string &method);

  // The main window: shown and raised (also from the tray), or asked to close.
  void PresentWindow();
  bool OnWindowClose();
  // A SIGTERM, SIGINT or SIGHUP watch fired (index in that order): release and quit.
  void OnSignal(int index);

  DesktopKind kind() const { return kind_; }
  bool inputEnabled() const { return inputEnabled_; }
  const InputRouter &input() const { return input_; }
  HostX11 *x11() const { return x11_.get(); }
  HostShell *shell() const { return shell_.get(); }
  const std::string &dataFolder() const { return dataFolder_; }

  HostPortal *portal() const { return portal_.get(); }
  // The desktop clipboard of the session clipboard (attached to the window's X11 display).
  HostClipboard &clipboard() { return *clipboard_; }
  HostWlr *wlr() const { return wlr_.get(); }

  // The second half of "portal.start", once the keyring has given the stored permission.
  void StartPortalWithToken(engine::MethodReply reply, const std::string &token);
  // The frame source reports the end of its stream (from any thread).
  static void OnFramesEnded(void *userData);

  // Completions that may outlive the host hold a weak reference to this.
  struct Life {
    QuvoHost *host;
  };

  // Chooses the kind of desktop from WAYLAND_DISPLAY, XDG_SESSION_TYPE and DISPLAY.
  static DesktopKind DetectDesktopKind();
  // "data" beside the program file (found through /proc/self/exe), else "./data".
  static std::string DataFolder();

 private:
  void OnMethodCall(engine::MethodCall call, engine::MethodReply reply);
  void HandleCapabilities(engine::MethodReply reply);
  void StartProbe(engine::MethodReply reply);
  void OnProbeDone(PortalProbe probe, engine::MethodReply reply);
  engine::Value CapabilityMap();
  engine::Value PermissionMap();
  engine::Value SessionCapabilityMap();
  void HandleInput(const engine::Value &args, engine::MethodReply &reply);
  // "sessionClipboardRead" and "sessionClipboardWrite"; requests for the remote viewer pass
  // only while remote input is enabled and has a back end.
  void HandleClipboardRead(const engine::Value &args, engine::MethodReply reply);
  bool WriteClipboard(const engine::Value &args);
  bool ClipboardGate();
  void HandleAuthorize(const engine::Value &args, engine::MethodReply &reply);
  void HandleAudioServer(engine::MethodReply reply);
  void HandleFullscreen(const engine::Value &args);
  void HandleTitle(const engine::Value &args);
  void HandleShellUpdate(const engine::Value &args, engine::MethodReply reply);
  void OnShellStop();
  void HandlePortalStart(engine::MethodReply reply);
  void OnPortalStarted(engine::MethodReply &reply, const PortalStarted &started);
  void ForgetRestoreToken();
  void HandlePortalStop();
  void OnPortalSessionClosed();
  void StopPortalFrames();
  bool SelectPortalDisplay();
  std::string ParentWindow() const;
  void RefreshPanicGrab();
  void OnPanic();
  bool HasTray();
  bool PortalSessionOpen() const;

  std::unique_ptr<engine::MethodChannel> channel_;
  GtkWindow *window_;
  GApplication *application_;
  DesktopKind kind_ = DesktopKind::None;
  std::unique_ptr<HostX11> x11_;
  std::unique_ptr<HostPortal> portal_;
  std::unique_ptr<HostWlr> wlr_;
  std::unique_ptr<HostShell> shell_;
  std::unique_ptr<HostClipboard> clipboard_ = std::make_unique<HostClipboard>();
  bool wlrAvailable_ = false;
  std::string dataFolder_;
  PortalProbe probe_;
  bool probed_ = false;
  bool framesAvailable_ = false;
  bool inputEnabled_ = false;
  // generation, lastMoveTime, lastX, lastY, heldKeys and heldButtons live here.
  InputRouter input_;
  bool active_ = false;
  bool resident_ = false;
  bool hiddenToTray_ = false;
  bool panicGrabbed_ = false;
  bool fullscreen_ = false;
  std::array<unsigned, 3> signalWatches_{};
  std::shared_ptr<Life> life_;
};

}  // namespace quvo::host
