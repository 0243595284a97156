#include "app/quvo_app.hpp"

#include <gtkmm/label.h>
#include <glib.h>

#include <utility>

#include "app/core/l10n.hpp"
#include "app/core/native_host.hpp"
#include "app/core/secure_vault.hpp"
#include "app/core/host_shell.hpp"
#include "app/core/state.hpp"
#include "app/core/ui/pages/brand.hpp"
#include "app/core/ui/pages/common.hpp"
#include "app/core/ui/pages/empty_state.hpp"
#include "app/core/ui/pages/language_button.hpp"
#include "app/core/ui/pages/loading_state.hpp"
#include "app/core/ui/pages/sign_in_required.hpp"
#include "app/core/ui/quvo_style.hpp"
#include "app/core/wake_on_lan_native.hpp"
#include "app/root_messages.hpp"
#include "app/root_snapshots.hpp"
#include "platform/ui/gtk/constrained_bin.hpp"
#include "platform/net/web_socket_client.hpp"
#include "platform/prefs/file_preferences.hpp"
#include "platform/text/secure_random.hpp"

namespace quvo::app {

namespace {

constexpr int kColumnWidth = 560;

std::string themeName(ThemeChoice choice) {
  std::string name = choice.brightness == Brightness::Dark ? "dark" : "light";
  return choice.highContrast ? "high-contrast-" + name : name;
}

}  // namespace

// What a workspace of this desktop is made with: the preferences file, the keyring through
// the host, the WebSocket client, the system's random source and wake-on-LAN.
struct QuvoApp::DesktopServices {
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
  if (workspace == nullptr) {
    services_ = std::make_unique<DesktopServices>();
    ownWorkspace_ = std::make_unique<Workspace>(services_->services());
    workspace = ownWorkspace_.get();
  }
  workspace_ = workspace;
  model_ = std::make_unique<RootModel>(*workspace_, HostShell::instance());
  get_style_context()->add_class("root-frame");
  // Every screen stands on the page background.
  frame_.get_style_context()->add_class("quvo-page");
  setContent(frame_);
  frame_.show();
  snapshots_ = RootSnapshots::fromEnvironment(*this);

  workspaceChanges_ = workspace_->addListener([this] { rebuild(); });
  appearanceChanges_ = appearance_.changed().addListener([this] { applyTheme(); });
  model_->setHasScreen(true);
  model_->start();
  rebuild();
}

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
  const std::string key = std::string(rootScreenName(screen)) + (arabic ? " ar" : " en") +
                          (signedIn ? " in" : " out");
  if (key == shownKey_) {
    return;
  }
  shownKey_ = key;
  if (screen_) {
    frame_.remove(*screen_);
  }
  screen_ = buildScreen(screen, arabic, signedIn);
  frame_.pack_start(*screen_, Gtk::PACK_EXPAND_WIDGET);
  screen_->show_all();
  g_debug("root: %s", key.c_str());

  if (snapshots_) {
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

Gtk::Widget *QuvoApp::buildTopBar(bool arabic) {
  auto *bar = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
  bar->get_style_context()->add_class("root-top-bar");
  bar->set_border_width(16);
  bar->pack_start(*Gtk::manage(new Brand()), Gtk::PACK_SHRINK);
  bar->pack_end(*Gtk::manage(new LanguageButton(arabic, [this] { onLanguagePressed(); })),
                Gtk::PACK_SHRINK);
  return bar;
}

std::unique_ptr<Gtk::Widget> QuvoApp::buildScreen(RootScreen screen, bool arabic,
                                                  bool signedIn) {
  const AppLocalizations &l10n = l10nFor(arabic);
  if (screen == RootScreen::Loading) {
    auto loading = std::make_unique<LoadingState>();
    loading->set_valign(Gtk::ALIGN_CENTER);
    return loading;
  }
  auto page = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  page->get_style_context()->add_class("root-page");
  page->pack_start(*buildTopBar(arabic), Gtk::PACK_SHRINK);
  Gtk::Widget *body = nullptr;
  const std::string notBuilt(l10n.text(msg::kScreenNotBuilt));
  switch (screen) {
    case RootScreen::Pages:
      if (signedIn) {
        body = Gtk::manage(
            new EmptyState("view-grid-symbolic", std::string(l10n.text(msg::kYourPages)), notBuilt));
      } else {
        body = Gtk::manage(new SignInRequired(arabic, [this, arabic] {
          quvo::app::showNotice(*this, std::string(l10nFor(arabic).text(msg::kSignInNotBuilt)));
        }));
      }
      break;
    case RootScreen::Onboarding:
      body = Gtk::manage(
          new EmptyState("go-next-symbolic", std::string(l10n.text(msg::kWelcome)), notBuilt));
      break;
    case RootScreen::Session:
      body = Gtk::manage(new EmptyState("video-display-symbolic",
                                        std::string(l10n.text(msg::kSessionPlace)), notBuilt));
      break;
    case RootScreen::Loading:
      break;
  }
  if (body != nullptr) {
    // A reading width in the middle of the window, with room around it on small windows.
    auto *column = Gtk::manage(new quvo::ui::ConstrainedBin(kColumnWidth));
    column->set_halign(Gtk::ALIGN_FILL);
    column->set_valign(Gtk::ALIGN_CENTER);
    column->set_margin_start(24);
    column->set_margin_end(24);
    column->set_margin_bottom(72);
    column->add(*body);
    page->pack_start(*column, Gtk::PACK_EXPAND_WIDGET);
  }
  return page;
}

void QuvoApp::onLanguagePressed() {
  Workspace &workspace = *workspace_;
  Workspace::SettingsChange change;
  change.arabic = !workspace.arabic();
  auto run = [](Workspace &w, Workspace::SettingsChange c) -> quvo::async::Task<void> {
    (void)co_await w.run(w.settings(c));
  };
  quvo::async::spawn(run(workspace, change));
}

}  // namespace quvo::app
