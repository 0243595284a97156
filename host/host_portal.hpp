#pragma once
// The desktop portal session of a Wayland desktop: finds out what the portal offers (the
// probe), opens a RemoteDesktop session (or a ScreenCast session where the desktop offers
// no remote devices) with one monitor stream and a persistent permission, hands back the
// PipeWire connection and stream node the portal gives, and, while the session is open,
// turns remote input into RemoteDesktop notify calls.
//
// A start runs CreateSession, SelectDevices (RemoteDesktop only), SelectSources, Start and
// OpenPipeWireRemote one after the other, each request answered by its Response signal on
// a request path predicted from this connection's name and the request's token. A start
// that began with a stored restore token which the portal then refuses runs once more
// without it. Requests have no time-out (the portal may wait on its dialog for as long as
// the user needs); `Stop` ends a start that is still waiting.
//
// Everything runs on the GLib main loop except the probe's reads, which run on a short
// worker thread of their own and come back to the loop before anything is stored.

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/host_input.hpp"

namespace quvo::host {

inline constexpr char kPortalName[] = "org.freedesktop.portal.Desktop";
inline constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
inline constexpr char kRequest[] = "org.freedesktop.portal.Request";
inline constexpr char kSession[] = "org.freedesktop.portal.Session";
inline constexpr char kRemoteDesktop[] = "org.freedesktop.portal.RemoteDesktop";
inline constexpr char kScreenCast[] = "org.freedesktop.portal.ScreenCast";

// What the desktop's portal offers, as the probe found it.
struct PortalProbe {
  bool screenCast = false;     // ScreenCast offers monitor sources
  bool remoteDesktop = false;  // RemoteDesktop offers a keyboard or a pointer
  bool keyboard = false;
  bool pointer = false;
};

// The outcome of one start.
struct PortalStarted {
  std::string error;    // empty on success; else "denied", "failed" or "unavailable"
  std::string message;  // the English sentence that goes with the error
  bool input = false;   // the pointer was granted
  bool text = false;    // the keyboard was granted
  int pipewireFd = -1;  // the PipeWire connection, owned by whoever takes it
  std::uint32_t streamNode = 0;
  int width = 0, height = 0;  // 0 when the portal gave no size
  std::string restoreToken;   // a new restore token from the portal, empty when none
  bool tokenCleared = false;  // the stored restore token was dropped (retried without it)
};

// A function of the portal frame source, looked up by name among the libraries already
// loaded into the process (none is opened for it); null when it is missing.
void *FindFrameSourceFunction(const char *name);
template <typename Fn>
Fn FrameSourceFunction(const char *name) {
  return reinterpret_cast<Fn>(FindFrameSourceFunction(name));
}

class HostPortal final : public HostInput {
 public:
  using ProbeCallback = std::function<void(const PortalProbe &)>;
  using StartCompletion = std::function<void(const PortalStarted &)>;

  HostPortal();
  ~HostPortal() override;

  // Opens the session-bus connection once; false when the bus cannot be reached.
  bool Connect();
  // The callback receives the probe's result on the main loop, exactly once.
  void Probe(ProbeCallback callback);
  // The completion receives one PortalStarted, exactly once: at once for a refusal,
  // otherwise when the start has ended (not at all if this object goes first).
  void Start(bool useRemoteDesktop, const std::string &parentWindow,
             const std::string &restoreToken, StartCompletion completion);
  // Closes the open session, if any, and ends a start that is still waiting.
  void Stop();
  // Run when the desktop closes the open session.
  void SetSessionClosedCallback(std::function<void()> callback) {
    sessionClosed_ = std::move(callback);
  }

  bool PointerMove(double x, double y) override;
  bool PointerButton(int button, bool down) override;
  bool Scroll(double dx, double dy, bool smooth) override;
  bool Key(int code, bool down) override;
  bool Text(const std::vector<std::uint32_t> &codePoints) override;

  bool sessionOpen() const { return !sessionHandle_.empty(); }
  bool starting() const { return static_cast<bool>(completion_); }
  bool pointerGranted() const { return pointerGranted_; }
  bool keyboardGranted() const { return keyboardGranted_; }
  int streamWidth() const { return streamWidth_; }
  int streamHeight() const { return streamHeight_; }
  // The frame source's size, taken while the portal gave none.
  void SetStreamSize(int width, int height) {
    streamWidth_ = width;
    streamHeight_ = height;
  }
  const std::string &senderToken() const { return senderToken_; }
  std::uint32_t cursorMode() const { return cursorMode_; }

 private:
  using ResponseHandler = std::function<void(std::uint32_t, GVariant *)>;
  struct Life;

  void Request(const char *interface, const char *method, GVariantBuilder *options,
               const std::string &session, const std::string &parentWindow, bool withParent,
               ResponseHandler handler);
  void OnRequestResponse(std::uint32_t code, GVariant *results);
  void OnRequestFailed(std::uint64_t serial, const GError *error);
  void CreateSession();
  void SelectDevices();
  void SelectSources();
  void BeginSession();
  void OnBegun(std::uint32_t code, GVariant *results);
  void OpenRemote();
  void OnRemoteOpened(GObject *source, GAsyncResult *result);
  bool RetryWithoutToken();
  void Finish(const std::string &error, const std::string &message);
  void CloseSession();
  void DropResponse();
  void OnSessionClosed();
  void Notify(const char *method, GVariant *parameters);
  std::string NextToken();

  GDBusConnection *bus_ = nullptr;
  std::string senderToken_;
  std::uint32_t counter_ = 0;
  unsigned responseSubscription_ = 0;
  unsigned closedSubscription_ = 0;
  ResponseHandler pendingHandler_;
  std::string pendingPath_;
  std::uint64_t requestSerial_ = 0;
  StartCompletion completion_;
  std::function<void()> sessionClosed_;
  std::string sessionHandle_;
  std::string parentWindow_;
  std::string restoreToken_;
  bool remoteDesktop_ = false;
  bool retried_ = false;
  bool pointerGranted_ = false;
  bool keyboardGranted_ = false;
  std::uint32_t cursorMode_ = 0;
  std::uint32_t streamNode_ = 0;
  int streamWidth_ = 0;
  int streamHeight_ = 0;
  PortalStarted started_;
  // Cancels the calls still in flight when this object goes.
  GCancellable *cancellable_ = nullptr;
  std::shared_ptr<Life> life_;
};

}  // namespace quvo::host
