/*
 * Keeps the one visible child of the root widget in step with the workspace. Workspace
 * notifications go to `rebuild`, which asks the root model for the screen, language and sign-in
 * state and swaps the child only when that combination changes; appearance changes go to
 * `applyTheme` alone. A loading screen is destroyed when it is replaced, while the page shell is
 * made once and afterwards only detached and packed again. The constructor puts the model, the
 * confirmation and both listeners in place before it starts the load.
 */
#include "app/quvo_app.hpp"

#include "app/core/device_thumbnail_store.hpp"

#include <glib.h>

#include <utility>

#include "app/account/step_up_dialog.hpp"
#include "app/core/native_host.hpp"
#include "app/core/secure_vault.hpp"
#include "app/core/host_shell.hpp"
#include "app/core/workspace.hpp"
#include "app/core/ui/pages/loading_state.hpp"
#include "app/core/ui/quvo_style.hpp"
#include "app/core/wake_on_lan_native.hpp"
#include "app/root_snapshots.hpp"
#include "app/shell/remote_shell_session.hpp"
#include "app/shell/workspace_view.hpp"
#include "platform/net/web_socket_client.hpp"
#include "platform/prefs/file_preferences.hpp"
#include "platform/text/secure_random.hpp"

namespace quvo::app {

namespace {

std::string themeName(ThemeChoice choice) {
  std::string name = choice.brightness == Brightness::Dark ? "dark" : "light";
  return choice.highContrast ? "high-contrast-" + name : name;
}

}  // namespace

// What a workspace of this desktop is made with: the preferences file, the keyring through
// the host, the WebSocket client, the system's random source and wake-on-LAN.
struct QuvoApp::DesktopServices {
  // The workspace keeps references to members of this object, which therefore has to outlive it:
  // `services_` is declared before `ownWorkspace_` in the class, so it is destroyed after it.
  quvo::prefs::FilePreferences preferences{quvo::prefs::FilePreferences::defaultFolder()};
  SecureVault vault;
  quvo::net::WebSocketClient connector;
  quvo::text::SecureRandom random;
  WakeOnLan wakeOnLan;

  Workspace::Services services() {
    return Workspace::Services{
        .preferences = preferences,
        .vault = vault,
        .connector = connector,
        .random = random,
        .wakeOnLan = wakeOnLan,
        .timers = quvo::async::systemTimers(),
        .hostName = [] { return NativeHost::localHostName(); },
        .systemLanguage = {},
    };
  }
};

QuvoApp::QuvoApp(Workspace *workspace)
    : light_(QuvoDesign::theme(Brightness::Light)),
      dark_(QuvoDesign::theme(Brightness::Dark)),
      highContrastLight_(QuvoDesign::theme(Brightness::Light, true)),
      highContrastDark_(QuvoDesign::theme(Brightness::Dark, true)) {
  // A workspace passed in stays owned by the caller, and `services_` and `ownWorkspace_` remain
  // null.
  if (workspace == nullptr) {
    services_ = std::make_unique<DesktopServices>();
    ownWorkspace_ = std::make_unique<Workspace>(services_->services());
    // Pictures of the user's devices, kept between runs.
    ownWorkspace_->setThumbnails(std::make_unique<DeviceThumbnails>(
        [] { return quvo::async::systemTimers().wallMs(); }));
    workspace = ownWorkspace_.get();
  }
  workspace_ = workspace;
  model_ = std::make_unique<RootModel>(*workspace_, HostShell::instance());
  // The server's demands for a fresh identity confirmation are answered over this window.
  model_->setConfirmItIsYou([this](Workspace &w) { return confirmItIsYou(*this, w); });
  get_style_context()->add_class("root-frame");
  // Every screen stands on the page background.
  frame_.get_style_context()->add_class("quvo-page");
  setContent(frame_);
  frame_.show();
  snapshots_ = RootSnapshots::fromEnvironment(*this);

  workspaceChanges_ = workspace_->addListener([this] { rebuild(); });
  appearanceChanges_ = appearance_.changed().addListener([this] { applyTheme(); });
  // This has to come before `start`, because the model refuses identity confirmations while the
  // flag is false and a request of the load may need one.
  model_->setHasScreen(true);
  model_->start();
  rebuild();
}

// The listeners capture `this`, so they are dropped first and no notification can reach `rebuild`
// during teardown. A workspace that was passed in is disposed as well.
QuvoApp::~QuvoApp() {
  workspaceChanges_.reset();
  appearanceChanges_.reset();
  model_->setHasScreen(false);
  workspace_->dispose();
}

const QuvoTheme &QuvoApp::themeFor(ThemeChoice choice) const {
  if (choice.brightness == Brightness::Dark) {
    return choice.highContrast ? highContrastDark_ : dark_;
  }
  return choice.highContrast ? highContrastLight_ : light_;
}

void QuvoApp::applyTheme() {
  const ThemeChoice choice = model_->theme(appearance_.dark(), appearance_.highContrast());
  // `shownTheme_` starts empty and so differs from any choice, which makes the first call apply a
  // theme; a later call with an equal choice does nothing.
  if (shownTheme_ != choice) {
    shownTheme_ = choice;
    QuvoStyle::apply(themeFor(choice));
  }
}

void QuvoApp::rebuild() {
  model_->rebuilt();
  const bool arabic = model_->arabic();
  Gtk::Widget::set_default_direction(arabic ? Gtk::TEXT_DIR_RTL : Gtk::TEXT_DIR_LTR);
  applyTheme();

  const RootScreen screen = model_->screen();
  const bool signedIn = model_->signedIn();
  // A signed-in user on the pages in Arabic gives "pages ar in". The theme is not part of the key,
  // because `applyTheme` above has already dealt with it without replacing the child.
  const std::string key = std::string(rootScreenName(screen)) + (arabic ? " ar" : " en") +
                          (signedIn ? " in" : " out");
  if (key == shownKey_) {
    return;
  }
  shownKey_ = key;
  // The child must leave the frame before `screen_.reset()` destroys it, since `shown_` may point
  // at that very widget. The shell is only detached here and lives on in `shell_`.
  if (shown_ != nullptr) {
    frame_.remove(*shown_);
    shown_ = nullptr;
  }
  screen_.reset();
  if (screen == RootScreen::Loading) {
    screen_ = buildLoading();
    shown_ = screen_.get();
  } else {
    // Past loading the page shell decides between onboarding, pages and the session, and
    // keeps the current session and the forms' text across language and sign-in changes,
    // so it is made once and kept.
    if (!shell_) {
      WorkspaceViewModel::Outside outside;
      // The desktop host's status icon and notices follow the current session.
      outside.attachHostShell = [](HostedSession *session) { HostShell::instance().attach(session); };
      shell_ = std::make_unique<WorkspaceView>(*workspace_, remoteSessionFactory(), std::move(outside));
    }
    shown_ = shell_.get();
  }
  frame_.pack_start(*shown_, Gtk::PACK_EXPAND_WIDGET);
  shown_->show_all();
  g_debug("root: %s", key.c_str());

  if (snapshots_) {
    // `applyTheme` ran earlier in this call, so `shownTheme_` holds a value.
    const std::string theme = themeName(*shownTheme_);
    snapshots_->shown("screen=" + std::string(rootScreenName(screen)) +
                          " signed-in=" + (signedIn ? "yes" : "no") +
                          " language=" + (arabic ? "ar" : "en") +
                          " direction=" + (get_direction() == Gtk::TEXT_DIR_RTL ? "rtl" : "ltr") +
                          " theme=" + theme,
                      std::string("root-") + (arabic ? "ar" : "en") + "-" +
                          std::string(rootScreenName(screen)) + "-" + theme);
  }
}

std::unique_ptr<Gtk::Widget> QuvoApp::buildLoading() {
  auto loading = std::make_unique<LoadingState>();
  loading->set_valign(Gtk::ALIGN_CENTER);
  return loading;
}

}  // namespace quvo::app
