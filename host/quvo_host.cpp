/*
 * Turns method-channel calls into actions on the desktop's input back end, clipboard, window and
 * tray. The constructor settles the kind of desktop once; Input() then works out, call by call,
 * which back end can take input, if there is one. Calls enter through Handle, which answers at
 * once or moves the reply into a completion that runs later. Remote input passes only while
 * inputEnabled_ is set, and a stop from the shell or the panic key clears that flag before the
 * application is told. Held input has to be released while its back end still exists, which fixes
 * the order of the destructor.
 */
#include "host/quvo_host.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <utility>

#include "host/audio_server_check.hpp"
#include "host/channel_args.hpp"
#include "host/host_wlr.hpp"
#include "host/host_shell.hpp"
#include "host/host_x11.hpp"
#include "host/vault.hpp"
#include "platform/engine/method_channel.hpp"

namespace quvo::host {

namespace {

// The position here is also the index given to onUnixSignal and OnSignal and the slot in
// signalWatches_, so all of them must keep the same order.
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

constexpr char kPermissionRequired[] = "Input is not available in this session.";
constexpr char kControlDisabled[] = "The host has not enabled remote input.";
constexpr char kUnseenWindow[] = "The keyboard focus is not on the shared screen.";
constexpr char kInputRejected[] = "Invalid or unsupported input.";

// One trampoline per watch, so each knows which of the three fired. GLib runs it as a
// main-loop source, not inside the signal handler.
template <int Index>
gboolean onUnixSignal(gpointer self) {
  static_cast<QuvoHost *>(self)->OnSignal(Index);
  // GLib destroys the source on this return value, so OnSignal has to forget the stored id; the
  // destructor would otherwise remove a source that no longer exists.
  return G_SOURCE_REMOVE;
}

}  // namespace

// Wayland is tested first because a Wayland session with XWayland sets DISPLAY too:
// WAYLAND_DISPLAY=wayland-0 with DISPLAY=:0 gives Wayland. An empty WAYLAND_DISPLAY counts as
// unset, but XDG_SESSION_TYPE=wayland is enough by itself.
DesktopKind QuvoHost::DetectDesktopKind() {
  const char *wayland = std::getenv("WAYLAND_DISPLAY");
  const char *session = std::getenv("XDG_SESSION_TYPE");
  if ((wayland != nullptr && wayland[0] != '\0') ||
      (session != nullptr && std::strcmp(session, "wayland") == 0)) {
    return DesktopKind::Wayland;
  }
  if (std::getenv("DISPLAY") != nullptr) {
    return DesktopKind::X11;
  }
  return DesktopKind::None;
}

std::string QuvoHost::DataFolder() {
  // A program at /opt/quvo/quvo gives /opt/quvo/data, whatever the working directory. GLib
  // allocates each of these strings for the caller, so they are freed once the path has been
  // copied into folder.
  char *exe = g_file_read_link("/proc/self/exe", nullptr);
  std::string folder;
  if (exe != nullptr) {
    char *dir = g_path_get_dirname(exe);
    char *data = g_build_filename(dir, "data", nullptr);
    folder = data;
    g_free(data);
    g_free(dir);
    g_free(exe);
  } else {
    char *data = g_build_filename(".", "data", nullptr);
    folder = data;
    g_free(data);
  }
  return folder;
}

// The back end and the shell are built before the channel handler and the signal watches, so the
// first call or signal finds them in place. The callbacks hold a plain `this`; the portal, shell
// and channel that keep them belong to the host and are reset in its destructor.
QuvoHost::QuvoHost(engine::BinaryMessenger &messenger, GtkWindow *window,
                   GApplication *application)
    : window_(window),
      application_(application),
      kind_(DetectDesktopKind()),
      life_(std::make_shared<Life>(Life{this})) {
  if (kind_ == DesktopKind::X11) {
    // This may leave x11_ null while kind_ stays X11. Input() then returns null and the reports
    // give "no-xtest", so other code must test x11_ and not just kind_.
    x11_ = HostX11::Open();
    // The clipboard needs only the window's display, so it is attached even when x11_ is null.
    if (window_ != nullptr) {
      clipboard_->AttachX11(gtk_widget_get_display(GTK_WIDGET(window_)));
    }
  } else if (kind_ == DesktopKind::Wayland) {
    portal_ = std::make_unique<HostPortal>();
    portal_->SetSessionClosedCallback([this] { OnPortalSessionClosed(); });
  }
  dataFolder_ = DataFolder();
  shell_ = std::make_unique<HostShell>(dataFolder_);
  shell_->SetCallbacks([this] { OnShellStop(); }, [this] { PresentWindow(); },
                       [this] {
                         if (application_ != nullptr) {
                           g_application_quit(application_);
                         }
                       });

  channel_ = std::make_unique<engine::MethodChannel>(messenger, kChannel);
  channel_->setMethodCallHandler([this](engine::MethodCall call, engine::MethodReply reply) {
    OnMethodCall(std::move(call), std::move(reply));
  });

  signalWatches_[0] = g_unix_signal_add(kSignals[0], onUnixSignal<0>, this);
  signalWatches_[1] = g_unix_signal_add(kSignals[1], onUnixSignal<1>, this);
  signalWatches_[2] = g_unix_signal_add(kSignals[2], onUnixSignal<2>, this);
}

// Watches go first, so that no signal can call into a host that is being taken apart. An id of 0
// marks a watch that has already fired or was never set.
QuvoHost::~QuvoHost() {
  for (auto &watch : signalWatches_) {
    if (watch != 0) {
      g_source_remove(watch);
      watch = 0;
    }
  }
  // Releasing goes through Input(), so it must come before wlr_, portal_ and x11_ are reset; later
  // there would be nothing left to send the key and button releases through.
  ReleaseAll();
  StopPortalFrames();
  channel_->setMethodCallHandler({});
  // With channel_ null, InvokeApp does nothing, so a callback set off by the resets below cannot
  // call the application.
  channel_.reset();
  // Closes the lasting notice and takes the tray icon down.
  shell_.reset();
  input_.Forget();
  // Late completions find the host gone from here on.
  life_.reset();
  wlr_.reset();
  portal_.reset();
  // HostX11's destructor gives the lent spare keycodes their empty mapping back.
  x11_.reset();
}

void QuvoHost::OnSignal(int index) {
  // The source removes itself when the trampoline returns, so its id is dropped here before
  // anything else.
  signalWatches_[static_cast<std::size_t>(index)] = 0;
  ReleaseAll();
  if (x11_ != nullptr) {
    // A character typed just now must not stay on a borrowed keycode if the quit stalls.
    x11_->RestoreSpareKeycodes();
  }
  if (application_ != nullptr) {
    g_application_quit(application_);
  }
}

// Picks the back end afresh on each call and lends a plain pointer. Callers should not keep it,
// because a portal start or stop can replace or destroy the object behind it.
HostInput *QuvoHost::Input() {
  switch (kind_) {
    case DesktopKind::X11:
      return x11_.get();
    case DesktopKind::Wayland:
      // The portal counts only with an open session and a granted pointer. If just the keyboard
      // was granted and wlr_ is null, the result is null and key input has no back end either.
      if (PortalSessionOpen() && portal_->pointerGranted()) {
        return portal_.get();
      }
      // A broken wlroots back end stays off until the next portal start replaces it.
      return wlr_ != nullptr && !wlr_->broken() ? wlr_.get() : nullptr;
    case DesktopKind::None:
      return nullptr;
  }
  return nullptr;
}

bool QuvoHost::ApplyInput(const engine::Value &args) { return input_.ApplyInput(Input(), args); }

// Input() may be null here, for instance on Wayland before a portal session, so the router has to
// accept a missing back end.
void QuvoHost::ReleaseAll() { input_.ReleaseAll(Input()); }

void QuvoHost::InvokeApp(const std::string &method) {
  if (channel_ != nullptr) {
    channel_->invokeNoReply(method);
  }
}

void QuvoHost::OnMethodCall(engine::MethodCall call, engine::MethodReply reply) {
  Handle(std::move(call), std::move(reply));
}

void QuvoHost::Handle(engine::MethodCall call, engine::MethodReply reply) {
  // Both references point into `call`, which ends with this function. A handler that answers later
  // must copy what it needs from the arguments before it returns.
  const std::string &method = call.method;
  const engine::Value &args = call.arguments;

  // With start position 0, rfind can match only at the beginning, so this is a prefix test:
  // "vault.read" passes and "my.vault.read" does not.
  if (method.rfind("vault.", 0) == 0) {
    HandleVault(call, std::move(reply));
  } else if (method == "audioServer") {
    HandleAudioServer(std::move(reply));
  } else if (method == "capabilities") {
    // The "tray" answer waits (bounded) for the first word on the tray watcher.
    auto shared = std::make_shared<engine::MethodReply>(std::move(reply));
    shell_->WhenTrayKnown([this, shared] { HandleCapabilities(std::move(*shared)); });
  } else if (method == "permissions") {
    Reply(reply, PermissionMap());
  } else if (method == "sessionCapabilities") {
    Reply(reply, SessionCapabilityMap());
  } else if (method == "sessionFocus") {
    Reply(reply);
  } else if (method == "authorize") {
    HandleAuthorize(args, reply);
  } else if (method == "input") {
    HandleInput(args, reply);
  } else if (method == "foregroundTarget") {
    unsigned long window = 0;
    // Without x11_ the test stops early and window keeps its 0, so the reply is false with window
    // id 0.
    bool onDisplay = x11_ != nullptr && x11_->ForegroundOnSelectedDisplay(window);
    Reply(reply, engine::Value::Map{{"onApprovedDisplay", onDisplay},
                                    {"windowId", static_cast<std::int64_t>(window)}});
  } else if (method == "release") {
    ReleaseAll();
    inputEnabled_ = false;
    Reply(reply);
  } else if (method == "releaseInput") {
    // Unlike "release", this leaves inputEnabled_ as it is, so further input is accepted without a
    // new "authorize".
    ReleaseAll();
    Reply(reply);
  } else if (method == "displayIdentity") {
    std::string identity = x11_ != nullptr ? x11_->DisplayIdentity(TextArg(args, "sourceId")) : "";
    Reply(reply, identity.empty() ? engine::Value() : engine::Value(identity));
  } else if (method == "captureSize") {
    int width = 0, height = 0;
    bool found = false;
    // X11 measures the display named by sourceId. A portal session has one stream, so sourceId is
    // ignored and the frame source is asked; a function that cannot be found counts as no size.
    if (x11_ != nullptr) {
      found = x11_->DisplaySize(TextArg(args, "sourceId"), width, height);
    } else if (PortalSessionOpen()) {
      auto size = FrameSourceFunction<bool (*)(int *, int *)>("QuvoPortalFramesSize");
      found = size != nullptr && size(&width, &height);
    }
    Reply(reply, found ? engine::Value(engine::Value::Map{{"width", width}, {"height", height}})
                       : engine::Value());
  } else if (method == "selectDisplay") {
    // Released before the selection changes, so that nothing pressed on the old display stays held
    // on the new one. This happens even if the selection then fails.
    ReleaseAll();
    bool selected = x11_ != nullptr ? x11_->SelectDisplay(TextArg(args, "sourceId"))
                                    : SelectPortalDisplay();
    Reply(reply, selected);
  } else if (method == "fullscreen") {
    HandleFullscreen(args);
    Reply(reply);
  } else if (method == "portal.start") {
    HandlePortalStart(std::move(reply));
  } else if (method == "portal.stop") {
    HandlePortalStop();
    Reply(reply);
  } else if (method == "sessionClipboardRead") {
    HandleClipboardRead(args, std::move(reply));
  } else if (method == "sessionClipboardWrite") {
    Reply(reply, WriteClipboard(args));
  } else if (method == "shell.update") {
    HandleShellUpdate(args, std::move(reply));
  } else if (method == "shell.notify") {
    shell_->Notify(TextArg(args, "title"), TextArg(args, "body"), false);
    Reply(reply);
  } else if (method == "shell.title") {
    HandleTitle(args);
    Reply(reply);
  } else {
    ReplyNotImplemented(reply);
  }
}

// Releases held input whichever way the switch goes. Turning input off succeeds without a back
// end; turning it on does not.
void QuvoHost::HandleAuthorize(const engine::Value &args, engine::MethodReply &reply) {
  ReleaseAll();
  inputEnabled_ = BoolArg(args, "enabled");
  if (inputEnabled_ && Input() == nullptr) {
    // The flag is taken back before the error goes out, so a later "input" call gets
    // CONTROL_DISABLED. On Wayland this is the outcome of "authorize" before a portal session or
    // wlroots back end exists.
    inputEnabled_ = false;
    ReplyError(reply, "PERMISSION_REQUIRED", kPermissionRequired);
    return;
  }
  Reply(reply);
}

void QuvoHost::HandleInput(const engine::Value &args, engine::MethodReply &reply) {
  if (!inputEnabled_) {
    ReplyError(reply, "CONTROL_DISABLED", kControlDisabled);
    return;
  }
  std::string action = TextArg(args, "action");
  // The guard covers only keys and text, which go wherever the keyboard focus is. Without x11_ the
  // focus cannot be checked, so a guarded key or text is refused there, while other actions go on
  // to ApplyInput.
  if (BoolArg(args, "guardForeground") && (action == "key" || action == "text")) {
    unsigned long window = 0;
    if (x11_ == nullptr || !x11_->ForegroundOnSelectedDisplay(window)) {
      ReplyError(reply, "UNSEEN_WINDOW", kUnseenWindow);
      return;
    }
  }
  if (ApplyInput(args)) {
    Reply(reply);
  } else {
    ReplyError(reply, "INPUT_REJECTED", kInputRejected);
  }
}

void QuvoHost::HandleCapabilities(engine::MethodReply reply) {
  // Only Wayland needs a probe, and only until one has finished; after that the answer comes from
  // the stored results.
  if (kind_ != DesktopKind::Wayland || probed_) {
    Reply(reply, CapabilityMap());
    return;
  }
  // Settled before the probe starts, because CapabilityMap reads framesAvailable_ as soon as the
  // probe completes. If the function cannot be found, there are no frames.
  auto available = FrameSourceFunction<bool (*)()>("QuvoPortalFramesAvailable");
  framesAvailable_ = available != nullptr && available();
  StartProbe(std::move(reply));
}

void QuvoHost::StartProbe(engine::MethodReply reply) {
  // Each call waits for a probe of its own; the answer reaches the loop after the host may
  // have gone, and is dropped then.
  auto pending = std::make_shared<engine::MethodReply>(std::move(reply));
  // The reference must be weak: a strong one would keep Life alive after the host's destructor and
  // leave its host pointer dangling.
  std::weak_ptr<Life> life = life_;
  portal_->Probe([life, pending](const PortalProbe &probe) {
    if (auto alive = life.lock()) {
      alive->host->OnProbeDone(probe, std::move(*pending));
    }
  });
}

// Stores the result before answering, since CapabilityMap reads the members and not the argument.
// PermissionMap and "portal.start" rely on the same stored probe_.
void QuvoHost::OnProbeDone(PortalProbe probe, engine::MethodReply reply) {
  probe_ = probe;
  probed_ = true;
  if (!probe_.pointer) {
    // The portal gives no pointer: wlroots compositors may offer virtual input instead.
    wlrAvailable_ = HostWlr::Available();
  }
  Reply(reply, CapabilityMap());
}

engine::Value QuvoHost::CapabilityMap() {
  std::string sessionType, capture, reasonCode;
  bool control = false, text = false, displays = false, hotkey = false;
  switch (kind_) {
    case DesktopKind::X11:
      sessionType = "x11";
      if (x11_ != nullptr) {
        capture = "x11";
        control = text = hotkey = true;
        // With a single monitor there is nothing to choose between, so the count must reach two.
        displays = x11_->MonitorCount() >= 2;
      } else {
        capture = "none";
        reasonCode = "no-xtest";
      }
      break;
    case DesktopKind::None:
      sessionType = "unknown";
      capture = "none";
      reasonCode = "no-display";
      break;
    case DesktopKind::Wayland:
      sessionType = "wayland";
      capture = "none";
      // The first missing piece gives the reason, so a desktop without ScreenCast reports
      // "portal-missing" even if frames are unavailable too. Control and text stay false unless
      // capture works.
      if (!probe_.screenCast) {
        reasonCode = "portal-missing";
      } else if (!framesAvailable_) {
        reasonCode = "pipewire-missing";
      } else {
        capture = "portal";
        control = wlrAvailable_ || probe_.pointer;
        text = wlrAvailable_ || probe_.keyboard;
        // This follows the pointer alone: with probe_.keyboard true but no pointer and no wlroots,
        // text is true, control is false and the reason is "wayland-view-only".
        reasonCode = control ? "" : "wayland-view-only";
      }
      break;
  }
  return engine::Value::Map{
      {"sessionType", sessionType}, {"capture", capture},   {"control", control},
      {"text", text},               {"displays", displays}, {"hotkey", hotkey},
      {"tray", HasTray()},          {"reasonCode", reasonCode},
  };
}

engine::Value QuvoHost::PermissionMap() {
  bool input = false, screen = false, text = false;
  std::string reasonCode;
  switch (kind_) {
    case DesktopKind::X11:
      input = screen = text = x11_ != nullptr;
      reasonCode = x11_ != nullptr ? "" : "no-xtest";
      break;
    case DesktopKind::None:
      reasonCode = "no-display";
      break;
    case DesktopKind::Wayland:
      // framesAvailable_ starts false and is set by the first "capabilities" call, so until then
      // screen is reported as false.
      screen = probe_.screenCast && framesAvailable_;
      // With a session open the report tells what was really granted; before that, it tells what
      // the desktop could offer.
      if (PortalSessionOpen()) {
        input = portal_->pointerGranted() || wlr_ != nullptr;
        text = portal_->keyboardGranted() || (wlr_ != nullptr && wlr_->hasKeyboard());
      } else {
        input = probe_.pointer || wlrAvailable_;
        text = probe_.keyboard || wlrAvailable_;
      }
      if (!probe_.screenCast) {
        reasonCode = "portal-missing";
      } else if (!framesAvailable_) {
        reasonCode = "pipewire-missing";
      } else if (!input) {
        // The two codes keep apart a user who granted no input in an open session and a desktop
        // that has no way to offer it.
        reasonCode = PortalSessionOpen() ? "wayland-input-not-granted" : "wayland-view-only";
      }
      break;
  }
  return engine::Value::Map{{"input", input},
                            {"screen", screen},
                            {"text", text},
                            {"secureAttention", false},
                            {"reasonCode", reasonCode}};
}

engine::Value QuvoHost::SessionCapabilityMap() {
  // Depends on the back end alone and not on inputEnabled_, so scrolling is reported as available
  // even before "authorize".
  bool active = Input() != nullptr;
  // Clipboard formats only while the clipboard is attached to an X11 display.
  engine::Value::List formats;
  if (clipboard_->attached()) {
    formats = {HostClipboard::kTextMime, HostClipboard::kPngMime};
  }
  return engine::Value::Map{
      {"horizontalScroll", active},     {"scrollTarget", active},
      {"editableFocus", false},         {"clipboardRevision", false},
      {"clipboardOwner", false},        {"clipboardRead", formats},
      {"clipboardWrite", formats},
  };
}

void QuvoHost::HandleAudioServer(engine::MethodReply reply) {
  // The answer goes straight into the call's reply; the check never touches the host.
  auto shared = std::make_shared<engine::MethodReply>(std::move(reply));
  AudioServerCheck::Start([shared](bool reachable) { Reply(*shared, reachable); });
}

void QuvoHost::HandleFullscreen(const engine::Value &args) {
  bool enabled = BoolArg(args, "enabled");
  if (enabled == fullscreen_) {
    return;
  }
  // Recorded before the window test, so without a window the state still follows the last request.
  fullscreen_ = enabled;
  if (window_ == nullptr) {
    return;
  }
  if (enabled) {
    gtk_window_fullscreen(window_);
  } else {
    gtk_window_unfullscreen(window_);
  }
}

void QuvoHost::HandleTitle(const engine::Value &args) {
  std::string title = TextArg(args, "title");
  if (title.empty() || window_ == nullptr) {
    return;
  }
  gtk_window_set_title(window_, title.c_str());
  // A GTK header bar carries a title of its own, so setting the window title alone may leave the
  // old text on screen.
  GtkWidget *bar = gtk_window_get_titlebar(window_);
  if (bar != nullptr && GTK_IS_HEADER_BAR(bar)) {
    gtk_header_bar_set_title(GTK_HEADER_BAR(bar), title.c_str());
  }
}

void QuvoHost::HandleShellUpdate(const engine::Value &args, engine::MethodReply reply) {
  ShellState state;
  state.visible = BoolArg(args, "visible");
  state.active = BoolArg(args, "active");
  state.status = TextArg(args, "status");
  state.stopLabel = TextArg(args, "stopLabel");
  state.openLabel = TextArg(args, "openLabel");
  state.quitLabel = TextArg(args, "quitLabel");
  state.noticeTitle = TextArg(args, "noticeTitle");
  // Both flags must be set before the steps below: RefreshPanicGrab reads active_, and the window
  // check reads resident_.
  active_ = state.active;
  resident_ = BoolArg(args, "resident");
  shell_->Update(state);
  RefreshPanicGrab();
  // A host that is no longer resident must not keep its window hidden, so the window is brought
  // back.
  if (!resident_ && hiddenToTray_) {
    PresentWindow();
  }
  auto shared = std::make_shared<engine::MethodReply>(std::move(reply));
  shell_->WhenTrayKnown([this, shared] {
    // Both values are read when the tray answer arrives, not when the call came in, so the reply
    // gives the state at that moment.
    Reply(*shared, engine::Value::Map{{"hotkey", panicGrabbed_}, {"tray", HasTray()}});
  });
}

// Input is already off when the application hears of the stop, so the stop holds even if the
// application reacts late or not at all.
void QuvoHost::OnShellStop() {
  ReleaseAll();
  inputEnabled_ = false;
  InvokeApp("shell.stop");
}

void QuvoHost::RefreshPanicGrab() {
  if (kind_ != DesktopKind::X11 || x11_ == nullptr) {
    return;
  }
  // Acts only where active_ and panicGrabbed_ differ. After a failed grab they still differ, so
  // the next "shell.update" with active set tries again.
  if (active_ && !panicGrabbed_) {
    panicGrabbed_ = x11_->GrabPanicKey([this] { OnPanic(); });
    if (!panicGrabbed_) {
      g_warning("quvo: Ctrl+Alt+Shift+X is taken by another program");
    }
  } else if (!active_ && panicGrabbed_) {
    x11_->UngrabPanicKey();
    panicGrabbed_ = false;
  }
}

// Works like OnShellStop under another method name. The key stays grabbed until an update clears
// active_.
void QuvoHost::OnPanic() {
  ReleaseAll();
  inputEnabled_ = false;
  InvokeApp("shell.panic");
}

bool QuvoHost::HasTray() { return shell_->HasTray(); }

void QuvoHost::PresentWindow() {
  hiddenToTray_ = false;
  if (window_ != nullptr) {
    // Undoes the gtk_widget_hide from OnWindowClose; presenting then raises the window.
    gtk_widget_show(GTK_WIDGET(window_));
    gtk_window_present(window_);
  }
}

// False leaves the close to the caller; true means the window was kept. Without a tray it is
// minimised and not hidden, because no icon would be there to bring it back.
bool QuvoHost::OnWindowClose() {
  if (!resident_) {
    return false;
  }
  if (HasTray()) {
    hiddenToTray_ = true;
    if (window_ != nullptr) {
      gtk_widget_hide(GTK_WIDGET(window_));
    }
    return true;
  }
  if (window_ != nullptr) {
    gtk_window_iconify(window_);
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// Clipboard

bool QuvoHost::ClipboardGate() { return inputEnabled_ && Input() != nullptr; }

void QuvoHost::HandleClipboardRead(const engine::Value &args, engine::MethodReply reply) {
  const bool forPeer = args.isMap() && BoolArg(args, "host");
  // Only requests made for the viewer pass the gate; the application's own reads work with remote
  // input off.
  if (forPeer && !ClipboardGate()) {
    Reply(reply);
    return;
  }
  // Taken before the read starts and compared when it ends. If it is 7 here and 8 at completion,
  // the viewer gets an empty reply, even if input has been enabled again by then.
  const std::uint64_t generation = input_.generation();
  std::vector<HostClipboard::Format> formats;
  // The caller's order is kept. Entries that are not strings or name another format are skipped,
  // and a missing list leaves formats empty.
  if (const engine::Value *list = args.find("formats"); list != nullptr && list->isList()) {
    for (const engine::Value &entry : list->asList()) {
      if (!entry.isString()) {
        continue;
      }
      if (entry.asString() == HostClipboard::kPngMime) {
        formats.push_back(HostClipboard::Format::Png);
      } else if (entry.asString() == HostClipboard::kTextMime) {
        formats.push_back(HostClipboard::Format::Text);
      }
    }
  }
  const bool metadataOnly = BoolArg(args, "metadataOnly");
  auto shared = std::make_shared<engine::MethodReply>(std::move(reply));
  std::weak_ptr<Life> life = life_;
  clipboard_->Read(std::move(formats), metadataOnly,
                   [shared, life, forPeer, generation, metadataOnly](
                       std::optional<HostClipboard::Content> content) {
                     auto alive = life.lock();
                     // No content and a vanished host both end in an empty reply, so the call is
                     // still answered. The host pointer is read only after this test.
                     if (!content || !alive) {
                       Reply(*shared);
                       return;
                     }
                     QuvoHost *host = alive->host;
                     // Held input let go of, or remote input switched off meanwhile: the
                     // viewer's read no longer stands.
                     if (forPeer &&
                         (!host->ClipboardGate() || host->input_.generation() != generation)) {
                       Reply(*shared);
                       return;
                     }
                     const bool png = content->format == HostClipboard::Format::Png;
                     engine::Value::Map out{
                         {"format", png ? HostClipboard::kPngMime : HostClipboard::kTextMime}};
                     // A metadata-only read names the format and leaves out the content: a PNG
                     // gives just its MIME type, without "bytes".
                     if (!metadataOnly) {
                       if (png) {
                         out.set("bytes", engine::Value(std::move(content->bytes)));
                       } else {
                         out.set("text", std::move(content->text));
                       }
                     }
                     Reply(*shared, out);
                   });
}

bool QuvoHost::WriteClipboard(const engine::Value &args) {
  // One check is enough here, unlike in the read: nothing is awaited between the gate and the
  // write, so no generation has to be compared.
  if (args.isMap() && BoolArg(args, "host") && !ClipboardGate()) {
    return false;
  }
  const std::string format = TextArg(args, "format");
  if (format == HostClipboard::kPngMime) {
    const engine::Value *bytes = args.find("bytes");
    // Image data must arrive as a byte value; a missing entry or one of another type is refused
    // before the clipboard is touched.
    if (bytes == nullptr || !bytes->isBytes()) {
      return false;
    }
    return clipboard_->WritePng(bytes->asBytes().data(), bytes->asBytes().size());
  }
  if (format == HostClipboard::kTextMime) {
    return clipboard_->WriteText(TextArg(args, "text"));
  }
  // Any other format, including a missing one, is refused and the clipboard keeps its content.
  return false;
}

}  // namespace quvo::host
