// QuvoHost and the desktop portal: "portal.start" (the restore token from the keyring, the
// start, the frame source's attachment, the wlroots fallback for input), "portal.stop",
// and the two ends the desktop decides (the session closed, the stream ended), which both
// reach the application as "portal.closed".

#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "host/channel_args.hpp"
#include "host/host_portal.hpp"
#include "host/host_wlr.hpp"
#include "host/quvo_host.hpp"
#include "host/vault_schema.hpp"

// Xlib last: its macros (Bool, None) clash with the value types above.
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace quvo::host {

namespace {

constexpr char kRestoreTokenKey[] = "quvo.portal.restore-token";
constexpr char kRestoreTokenLabel[] = "Quvo Remote screen sharing permission";

// The host whose frame source reports the stream's end. The report may come from any
// thread; it only queues an idle, and the idle finds the host (or nothing) on the loop.
std::weak_ptr<QuvoHost::Life> &framesWatcher() {
  static std::weak_ptr<QuvoHost::Life> watcher;
  return watcher;
}

struct TokenLookup {
  std::weak_ptr<QuvoHost::Life> life;
  engine::MethodReply reply;
};

void onTokenLookedUp(GObject *, GAsyncResult *result, gpointer data) {
  std::unique_ptr<TokenLookup> lookup(static_cast<TokenLookup *>(data));
  GError *error = nullptr;
  gchar *secret = secret_password_lookup_finish(result, &error);
  // A keyring that cannot answer counts as no stored permission.
  g_clear_error(&error);
  std::string token = secret != nullptr ? secret : "";
  if (secret != nullptr) {
    secret_password_free(secret);
  }
  if (auto life = lookup->life.lock()) {
    life->host->StartPortalWithToken(std::move(lookup->reply), token);
  }
}

}  // namespace

void QuvoHost::HandlePortalStart(engine::MethodReply reply) {
  if (kind_ != DesktopKind::Wayland || portal_ == nullptr) {
    ReplyError(reply, "PORTAL_UNAVAILABLE", "This session does not use the portal.");
    return;
  }
  if (!probe_.screenCast) {
    ReplyError(reply, "PORTAL_UNAVAILABLE", "The desktop has no ScreenCast portal.");
    return;
  }
  if (!framesAvailable_) {
    ReplyError(reply, "PIPEWIRE_MISSING", "libpipewire-0.3 could not be loaded.");
    return;
  }
  secret_password_lookup(VaultSchema(), nullptr, onTokenLookedUp,
                         new TokenLookup{life_, std::move(reply)}, "account", kRestoreTokenKey,
                         nullptr);
}

std::string QuvoHost::ParentWindow() const {
#ifdef GDK_WINDOWING_X11
  if (window_ != nullptr) {
    GdkWindow *gdkWindow = gtk_widget_get_window(GTK_WIDGET(window_));
    if (gdkWindow != nullptr && GDK_IS_X11_WINDOW(gdkWindow)) {
      char text[32];
      std::snprintf(text, sizeof text, "x11:%lx",
                    static_cast<unsigned long>(gdk_x11_window_get_xid(gdkWindow)));
      return text;
    }
  }
#endif
  return {};
}

void QuvoHost::StartPortalWithToken(engine::MethodReply reply, const std::string &token) {
  const std::string parent = ParentWindow();
  ReleaseAll();
  inputEnabled_ = false;
  wlr_.reset();
  auto pending = std::make_shared<engine::MethodReply>(std::move(reply));
  portal_->Start(probe_.remoteDesktop, parent, token,
                 [this, pending](const PortalStarted &started) {
                   OnPortalStarted(*pending, started);
                 });
}

void QuvoHost::OnPortalStarted(engine::MethodReply &reply, const PortalStarted &started) {
  // A retried start dropped the stored permission. Storing the new one replaces it; a
  // removal racing that store could take the new one away, so it runs only without one.
  const bool storing = started.error.empty() && !started.restoreToken.empty();
  if (started.tokenCleared && !storing) {
    ForgetRestoreToken();
  }
  if (!started.error.empty()) {
    ReplyError(reply, started.error == "denied" ? "PORTAL_DENIED" : "PORTAL_FAILED",
               started.message);
    return;
  }
  auto attach = FrameSourceFunction<bool (*)(int, std::uint32_t)>("QuvoPortalFramesAttach");
  if (attach == nullptr || !attach(started.pipewireFd, started.streamNode)) {
    // Refused or nobody to take it: the connection is closed here, not leaked.
    if (started.pipewireFd >= 0) {
      close(started.pipewireFd);
    }
    if (started.tokenCleared && storing) {
      ForgetRestoreToken();
    }
    portal_->Stop();
    ReplyError(reply, "PIPEWIRE_MISSING", "The PipeWire stream could not be opened.");
    return;
  }
  if (auto watch = FrameSourceFunction<void (*)(void (*)(void *), void *)>(
          "QuvoPortalFramesWatch")) {
    framesWatcher() = life_;
    watch(&QuvoHost::OnFramesEnded, nullptr);
  }
  if (storing) {
    secret_password_store(VaultSchema(), SECRET_COLLECTION_DEFAULT, kRestoreTokenLabel,
                          started.restoreToken.c_str(), nullptr, nullptr, nullptr, "account",
                          kRestoreTokenKey, nullptr);
  }
  bool input = started.input;
  bool text = started.text;
  wlr_.reset();
  if (!started.input && wlrAvailable_) {
    std::string error;
    wlr_ = HostWlr::Open(started.width, started.height, error);
    if (wlr_ != nullptr) {
      input = true;
      text = wlr_->hasKeyboard();
    } else {
      g_warning("quvo: wlroots input stays off: %s", error.c_str());
      input = false;
    }
  }
  Reply(reply, engine::Value::Map{{"input", input}, {"text", text}});
}

void QuvoHost::ForgetRestoreToken() {
  secret_password_clear(VaultSchema(), nullptr, nullptr, nullptr, "account", kRestoreTokenKey,
                        nullptr);
}

void QuvoHost::HandlePortalStop() {
  inputEnabled_ = false;
  ReleaseAll();
  wlr_.reset();
  if (portal_ != nullptr) {
    portal_->Stop();
  }
  StopPortalFrames();
}

void QuvoHost::OnPortalSessionClosed() {
  ReleaseAll();
  inputEnabled_ = false;
  wlr_.reset();
  StopPortalFrames();
  InvokeApp("portal.closed");
}

void QuvoHost::OnFramesEnded(void *) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer) -> gboolean {
        if (auto life = framesWatcher().lock()) {
          life->host->InvokeApp("portal.closed");
        }
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
}

void QuvoHost::StopPortalFrames() {
  if (auto detach = FrameSourceFunction<void (*)()>("QuvoPortalFramesDetach")) {
    detach();
  }
}

bool QuvoHost::PortalSessionOpen() const { return portal_ != nullptr && portal_->sessionOpen(); }

bool QuvoHost::SelectPortalDisplay() {
  if (!PortalSessionOpen()) {
    return false;
  }
  int width = 0, height = 0;
  auto size = FrameSourceFunction<bool (*)(int *, int *)>("QuvoPortalFramesSize");
  if ((portal_->streamWidth() < 1 || portal_->streamHeight() < 1) && size != nullptr &&
      size(&width, &height)) {
    portal_->SetStreamSize(width, height);
  }
  return portal_->pointerGranted();
}

}  // namespace quvo::host
