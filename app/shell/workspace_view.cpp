/*
 * Draws the application shell as a GTK widget tree from what the view model reports, and turns
 * clicks, keys and window events into calls on that model. A model change runs `rebuild`, which
 * drops the old tree and builds another; the current page and the session view are owned outside
 * that tree and put into the next one, so they keep their state. The model reaches back through
 * the `Outside` hooks, for example to show a dialog whose coroutine ends when the user answers.
 * `life_` is a shared token that deferred work tests to learn whether the view still exists. The
 * hooks must be filled before the model is made, and the page must go before the model it refers
 * to.
 */
#include "app/shell/workspace_view.hpp"

#include <gdk/gdkkeysyms.h>
#include <glibmm/main.h>
#include <gtkmm/button.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/entry.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/popover.h>
#include <gtkmm/progressbar.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/separator.h>
#include <gtkmm/settings.h>
#include <gtkmm/window.h>

#include "app/account/auth_view.hpp"
#include "app/account/api_tokens_view.hpp"
#include "app/account/authenticator_view.hpp"
#include "app/account/onboarding_view.hpp"
#include "app/core/l10n.hpp"
#include "app/core/native_host.hpp"
#include "app/core/workspace.hpp"
#include "app/core/ui/pages/avatar.hpp"
#include "app/core/ui/pages/brand.hpp"
#include "app/core/ui/pages/common.hpp"
#include "app/core/ui/pages/empty_state.hpp"
#include "app/core/ui/pages/inline_notice.hpp"
#include "app/core/ui/pages/language_button.hpp"
#include "app/core/ui/pages/loading_state.hpp"
#include "app/core/ui/pages/ltr_text.hpp"
#include "app/core/ui/pages/ostrel_signature.hpp"
#include "app/core/ui/part_messages.hpp"
#include "app/session_screen/remote_screen_session.hpp"
#include "app/session_screen/session_view.hpp"
#include "app/shell/join_workspace_model.hpp"
#include "app/sharing/host_permissions_pane.hpp"
#include "app/sharing/share_ask_view.hpp"
#include "app/sharing/unattended.hpp"
#include "app/shell/pages/devices_page_view.hpp"
#include "app/shell/renderer_still.hpp"
#include "app/core/device_thumbnail_store.hpp"
#include "app/shell/pages/home_page_view.hpp"
#include "app/shell/pages/sessions_page_view.hpp"
#include "app/shell/pages/settings_page_view.hpp"
#include "app/shell/remote_shell_session.hpp"
#include "app/shell/shell_messages.hpp"
#include "platform/ui/gtk/focus_memory.hpp"
#include "platform/ui/gtk/window_overlay.hpp"
#include "platform/ui/gtk/destroy_children.hpp"

namespace quvo::app {
namespace {

using quvo::async::Completer;
using quvo::async::Task;

// The shell's own look on top of the application stylesheet: the rail, its entries, the
// bottom bar, the top bar's border and the get-help card.
constexpr const char *kShellCss = R"(
.quvo-rail { padding: 12px 10px; }
.quvo-rail scrolledwindow, .quvo-rail viewport { background-color: transparent; }
.quvo-rail button.quvo-rail-item { color: @quvo_rail_foreground; border-radius: 12px;
  padding: 8px 10px; border: 2px solid transparent; min-height: 44px; }
.quvo-rail button.quvo-rail-item label, .quvo-rail button.quvo-rail-item image {
  color: @quvo_rail_foreground; }
.quvo-rail button.quvo-rail-item.quvo-selected { background-color: @quvo_rail_selected_background; }
.quvo-rail button.quvo-rail-item.quvo-selected label,
.quvo-rail button.quvo-rail-item.quvo-selected image { color: @quvo_rail_selected_foreground;
  font-weight: 700; }
.quvo-rail button.quvo-rail-item:focus { border-color: @quvo_rail_highlight; }
.quvo-rail .quvo-rail-marker { min-width: 3px; border-radius: 2px; }
.quvo-rail button.quvo-selected .quvo-rail-marker { background-color: @quvo_rail_highlight; }
.quvo-shell-topbar { border-bottom: 1px solid alpha(@quvo_on_surface, 0.12); padding: 8px 16px;
  background-color: @quvo_surface; }
.quvo-shell-bottombar { border-top: 1px solid alpha(@quvo_on_surface, 0.12); background-color: @quvo_surface; }
.quvo-shell-bottombar button { border-radius: 12px; padding: 4px 2px; }
.quvo-shell-bottombar button.quvo-selected { background-color: @quvo_primary_container; }
.quvo-shell-busy { min-height: 3px; }
.quvo-shell-busy progress, .quvo-shell-busy trough { min-height: 3px; }
.quvo-shell-banner { padding: 10px 16px; }
.quvo-shell-help-card { background-image: linear-gradient(135deg, #0b3d7a, #0b62a8); }
.quvo-shell-help-card label { color: #ffffff; }
.quvo-window .quvo-shell-help-card button.quvo-shell-on-gradient { background-color: #ffffff;
  color: #0b3d7a; }
.quvo-window .quvo-shell-help-card button.quvo-shell-on-gradient label { color: #0b3d7a; }
.quvo-window .quvo-shell-help-card entry { background-color: rgba(255,255,255,0.94);
  color: #10223a; }
.quvo-window .quvo-shell-help-card label.quvo-shell-field-error { color: #ffd7d2; }
.quvo-window label.quvo-shell-field-error { color: @quvo_error; }
.quvo-shell-code-entry { font-size: 20px; letter-spacing: 2px; }
.quvo-device-tile { border: 1px solid alpha(@quvo_on_surface, 0.16); border-radius: 10px;
  background-color: @quvo_surface; }
.quvo-device-tile.quvo-device-tile-picture { background-color: #0d1520; }
)";

// Adds the stylesheet to the default screen once per process. The flag is set at the very end, so
// a call that finds no screen or fails to parse the text leaves the next view free to try again;
// until then the shell works without its own look.
void installShellStyle() {
  static bool installed = false;
  if (installed) {
    return;
  }
  auto screen = Gdk::Screen::get_default();
  if (!screen) {
    return;
  }
  auto provider = Gtk::CssProvider::create();
  try {
    provider->load_from_data(kShellCss);
  } catch (const Glib::Error &error) {
    g_warning("shell stylesheet: %s", error.what().c_str());
    return;
  }
  // One step above the application priority, so these rules win over a stylesheet added at the
  // plain application priority.
  Gtk::StyleContext::add_provider_for_screen(screen, provider,
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
  installed = true;
}

// An `xalign` of 0 means the leading edge: GTK mirrors it for right-to-left text, so the same
// label suits both languages.
Gtk::Label *plainLabel(const std::string &text, TextRole role) {
  Gtk::Label *label = makeLabel(text, role);
  label->set_xalign(0);
  return label;
}

Gtk::Button *filledButton(const std::string &text) {
  auto *button = Gtk::manage(new Gtk::Button(text));
  button->get_style_context()->add_class("quvo-filled");
  return button;
}

// A dialog card's body: a title, a content widget and a row of actions.
Gtk::Box *dialogBox(const std::string &title, Gtk::Widget &content, Gtk::Box &actions) {
  auto *box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 16));
  box->set_border_width(24);
  box->pack_start(*plainLabel(title, TextRole::TitleLarge), false, false);
  // The content takes the spare height, so a long list or form grows while the title and the
  // action row keep their natural size.
  box->pack_start(content, true, true);
  actions.set_halign(Gtk::ALIGN_END);
  box->pack_start(actions, false, false);
  // Shown here because the box goes straight to the window overlay and is not reached by the
  // `show_all` in `rebuild`.
  box->show_all();
  return box;
}

// The asks to share and anytime access run their sessions on the shell's session factory.
SharingServices sharingServices(const SessionFactory &makeSession) {
  SharingServices services;
  services.makeSession = makeSession;
  return services;
}

}  // namespace

// Apart from `makeSession`, which is always taken from the argument, a hook gets its default only
// where the caller left it empty. A caller can therefore replace one dialog or service and keep
// the rest.
WorkspaceView::WorkspaceView(Workspace &workspace, SessionFactory makeSession,
                             WorkspaceViewModel::Outside outside)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {
  installShellStyle();
  // The page background under everything, whatever the toolkit's own theme paints.
  get_style_context()->add_class("quvo-page");
  set_can_focus(false);
  std::weak_ptr<int> life = life_;
  // The member copy has to come before the move on the next line. The default hooks and the
  // Devices page read `makeSession_` later, long after the argument has been emptied.
  makeSession_ = makeSession;
  outside.makeSession = std::move(makeSession);
  if (!outside.connectUnattended) {
    outside.connectUnattended = [this](Api &api, std::string deviceId,
                                       std::function<bool()> cancelled,
                                       std::function<void()> onRecovering) {
      return connectUnattended(api, std::move(deviceId), std::move(cancelled),
                               std::move(onRecovering), sharingServices(makeSession_));
    };
  }
  if (!outside.watchDeviceThumbnail) {
    outside.watchDeviceThumbnail = [this](std::string deviceId, ShellSessionPtr session) {
      watchDeviceThumbnail(std::move(deviceId), std::move(session));
    };
  }
  if (!outside.askToShare) {
    outside.askToShare = [this](Api &api, std::string deviceId, std::function<bool()> cancelled) {
      return quvo::app::askToShare(api, std::move(deviceId), std::move(cancelled),
                                   sharingServices(makeSession_));
    };
  }
  if (!outside.makeInbox) {
    outside.makeInbox = [this, &workspace](WorkspaceViewModel::InboxWiring wiring) {
      return makeShareAskInbox(*this, workspace, std::move(wiring),
                               sharingServices(makeSession_));
    };
  }
  if (!outside.openAuthDialog) {
    outside.openAuthDialog = [this, &workspace](bool registering) {
      return authDialog(*this, workspace, registering);
    };
  }
  if (!outside.openAuthenticator) {
    outside.openAuthenticator = [this, &workspace]() { return authenticatorDialog(*this, workspace); };
  }
  if (!outside.openWorkspaces) {
    outside.openWorkspaces = [this] { return workspacesDialog(); };
  }
  if (!outside.openJoinWorkspace) {
    outside.openJoinWorkspace = [this] { return joinDialog(); };
  }
  if (!outside.setAppFullscreen) {
    outside.setAppFullscreen = [](bool on) { return NativeHost::setAppFullscreen(on); };
  }
  if (!outside.askBackSheet) {
    outside.askBackSheet = [this](BackSheet sheet) { return backSheet(std::move(sheet)); };
  }
  if (!outside.afterDraw) {
    // GTK's pending resizes and redraws have a higher priority than an idle callback, so the step
    // runs after them. The callback holds a weak token and no pointer to the view; if the view is
    // destroyed first, the step is dropped.
    outside.afterDraw = [life](std::function<void()> step) {
      Glib::signal_idle().connect_once([life, step] {
        if (!life.expired()) {
          step();
        }
      });
    };
  }
  // The hooks are moved away here, so a default set after this line would not reach the model. The
  // dialogs among them read `model_`, which is null until this assignment is done.
  model_ = std::make_unique<WorkspaceViewModel>(workspace, std::move(outside));
  modelSubscription_ = model_->addListener([this] { rebuild(); });
  noticeSubscription_ =
      model_->notices().addListener([this](const std::string &text) { showNotice(text); });
  // The listeners report later changes only, so the first tree is built by hand.
  rebuild();
}

// The vector owns the running watches. A watch that finishes is not taken out at that moment; it
// stays until the next call sweeps out the finished ones.
void WorkspaceView::watchDeviceThumbnail(std::string deviceId, ShellSessionPtr session) {
  std::erase_if(thumbnailWatches_, [](const auto &watch) { return watch->done(); });
  DeviceThumbnailWatch::Services services = rendererThumbnailServices();
  // Foreground here means a visible toplevel whose GDK window exists and is not minimized. A
  // window that is merely covered by another or lacks the keyboard focus still counts. A view
  // outside a window, without a GDK window of its own, does not.
  services.foreground = [this] {
    Gtk::Widget *top = get_toplevel();
    Glib::RefPtr<Gdk::Window> window = top != nullptr ? top->get_window() : Glib::RefPtr<Gdk::Window>();
    return top != nullptr && top->get_visible() && window &&
           (window->get_state() & Gdk::WINDOW_STATE_ICONIFIED) == 0;
  };
  auto watch = std::make_unique<DeviceThumbnailWatch>(model_->workspace(), std::move(deviceId),
                                                      std::move(session), std::move(services));
  // A watch can already be done when its constructor returns; such a one is freed at once instead
  // of being stored.
  if (!watch->done()) {
    thumbnailWatches_.push_back(std::move(watch));
  }
}

// The order matters. The window handler, the life token, the queued relayout and the two
// subscriptions go first, so nothing can call into a half-destroyed view. The page is then taken
// out of the tree, because `page_` owns it and the tree only shows it. `home_` is a second pointer
// to that same page and is cleared before the page is freed. The model goes last, since the page's
// callbacks hold references to it.
WorkspaceView::~WorkspaceView() {
  windowClose_.disconnect();
  life_.reset();
  pendingRelayout_.disconnect();
  modelSubscription_.reset();
  noticeSubscription_.reset();
  if (page_ && page_->get_parent()) {
    static_cast<Gtk::Container *>(page_->get_parent())->remove(*page_);
  }
  home_ = nullptr;
  page_.reset();
  if (content_) {
    remove(*content_);
    content_.reset();
  }
  model_.reset();
}

// Without an overlay above this widget, for example before it is put into a window, the notice is
// dropped silently.
void WorkspaceView::showNotice(const std::string &text) {
  if (ui::WindowOverlay *overlay = ui::WindowOverlay::find(*this)) {
    overlay->showNotice(text);
  }
}

void WorkspaceView::on_size_allocate(Gtk::Allocation &allocation) {
  Gtk::Box::on_size_allocate(allocation);
  const int width = allocation.get_width();
  const int height = allocation.get_height();
  // GTK allocates again for many reasons besides resizing; an unchanged size needs no further
  // work.
  if (width == width_ && height == height_) {
    return;
  }
  width_ = width;
  height_ = height;
  // Only a change of layout class calls for a new tree; within one class the widgets stretch by
  // themselves. The `connected()` test lets several size changes share one queued rebuild, which
  // reads `width_` and `height_` when it runs and so uses the latest size.
  if (ShellLayout::forSize(width, height) != layout_ && !pendingRelayout_.connected()) {
    // Not inside the allocation itself: the new tree is built on the next idle turn.
    pendingRelayout_ = Glib::signal_idle().connect([this] {
      rebuild();
      // Returning false removes the idle source. `connected()` then turns false and a later change
      // of layout can queue its own rebuild.
      return false;
    });
  }
}

// Lays the shell out for a given size at once, without waiting for an allocation. A later
// allocation of the same size returns early in `on_size_allocate`, so the tree is not built twice.
void WorkspaceView::layoutFor(int width, int height) {
  width_ = width;
  height_ = height;
  rebuild();
}

// Runs when the view is put into a window, moved or taken out. The old connection is dropped
// before the new toplevel is looked at, so the close handler sits on one window at most and is
// gone when there is none.
void WorkspaceView::on_hierarchy_changed(Gtk::Widget *previous) {
  Gtk::Box::on_hierarchy_changed(previous);
  auto *window = dynamic_cast<Gtk::Window *>(get_toplevel());
  windowClose_.disconnect();
  if (window == nullptr) {
    return;
  }
  // Runs after the desktop host's own handler, which keeps a hosting window open itself.
  windowClose_ = window->signal_delete_event().connect([this](GdkEventAny *) {
    // Returning false lets the window close. That is the answer when there is no session, when it
    // has ended, or when the user has already agreed and this is the second pass started below.
    if (closeAgreed_ || !model_->session() || model_->session()->terminal()) {
      return false;
    }
    // The signal needs its answer now, but asking the user takes time. So this close is refused
    // with true, and the coroutine closes the window again if the model agrees. The lambda
    // captures nothing: parameters are copied into the coroutine's frame, while captures would die
    // with the temporary lambda and dangle after the first suspension.
    async::spawn([](WorkspaceView *view, std::weak_ptr<int> life) -> Task<void> {
      const bool close = co_await view->model_->windowClosing();
      // The view may have been destroyed during the wait, so the token is tested before `view` is
      // used again.
      if (!close || life.expired()) {
        co_return;
      }
      if (auto *shown = dynamic_cast<Gtk::Window *>(view->get_toplevel())) {
        // Must be set before `close()`, because the handler above runs again for that call and
        // would otherwise ask a second time.
        view->closeAgreed_ = true;
        shown->close();
      }
    }(this, life_));
    return true;
  });
}

bool WorkspaceView::on_key_press_event(GdkEventKey *event) {
  // Escape is this desktop's Back.
  if (event->keyval == GDK_KEY_Escape && model_->session()) {
    // Gives the model a way to put away the session view's own controls as part of going back. It
    // stays an empty function when no session view exists, as with the placeholder screen.
    std::function<bool()> dismissControls;
    if (sessionView_) {
      dismissControls = [view = sessionView_.get()] { return view->dismissControls(); };
    }
    async::spawn(model_->backFromSession(dismissControls));
    return true;
  }
  // Alt and Left go back between pages. The test for a session keeps the combination out of this
  // branch while one is open, so it passes on to the base class.
  if ((event->state & GDK_MOD1_MASK) && event->keyval == GDK_KEY_Left && !model_->session()) {
    (void)model_->backFromPage();
    return true;
  }
  return Gtk::Box::on_key_press_event(event);
}

// Replaces the whole tree, keeping what must survive. Focus is noted first, the kept page is
// lifted out, the old tree is freed, and only then is the model asked what to show. A GTK widget
// can have one parent only, so a kept widget has to leave the old tree before it is packed into
// the new one.
void WorkspaceView::rebuild() {
  Workspace &w = model_->workspace();
  // The default direction reaches widgets without a direction of their own, including those built
  // below and popovers. It therefore has to be set before the new tree is made.
  Gtk::Widget::set_default_direction(w.arabic() ? Gtk::TEXT_DIR_RTL : Gtk::TEXT_DIR_LTR);
  set_direction(w.arabic() ? Gtk::TEXT_DIR_RTL : Gtk::TEXT_DIR_LTR);
  // Before the first allocation there is no usable size. Each side falls back by itself: a width
  // of 0 with a height of 600 is laid out as 1280 by 600.
  layout_ = ShellLayout::forSize(width_ > 0 ? width_ : 1280, height_ > 0 ? height_ : 720);

  // The control that has the keyboard focus is found again in the new tree.
  focus_.remember(*this);
  // Detach the kept page before the old tree goes.
  if (page_ && page_->get_parent()) {
    static_cast<Gtk::Container *>(page_->get_parent())->remove(*page_);
  }
  if (content_) {
    remove(*content_);
    content_.reset();
  }

  const RootContent shown = model_->build();
  // The session view lives only while the session place is shown. It is freed before
  // `screenSession_`, because it was built on a reference to that object.
  if (shown != RootContent::Session && sessionView_) {
    if (Gtk::Container *parent = sessionView_->get_parent()) {
      parent->remove(*sessionView_);
    }
    sessionView_.reset();
    screenSession_.reset();
  }

  // Each branch makes its widget without `Gtk::manage`, since `content_` takes ownership of it. A
  // managed widget here would have two owners.
  Gtk::Widget *next = nullptr;
  switch (shown) {
    case RootContent::Loading: {
      auto *box = new Gtk::Box(Gtk::ORIENTATION_VERTICAL);
      auto *loading = Gtk::manage(new LoadingState());
      loading->set_valign(Gtk::ALIGN_CENTER);
      box->pack_start(*loading, true, true);
      next = box;
      break;
    }
    case RootContent::Onboarding:
      next = new OnboardingView(w);
      break;
    case RootContent::Session:
      next = buildSessionPlace();
      break;
    case RootContent::Pages:
      next = buildPages();
      break;
  }
  content_.reset(next);
  pack_start(*content_, true, true);
  content_->show_all();
  // Focus comes back last, because a widget can take it only when it is in the tree and shown.
  focus_.restore(*this);
}

Gtk::Widget *WorkspaceView::placeholder(const std::string &name, const char *icon) {
  const AppLocalizations &l10n = model_->l10n();
  // Not managed: the page area owns its page; other callers hand it to `Gtk::manage`.
  auto *state = new EmptyState(icon, l10n.format(msg::kNotBuiltTitle, {name}),
                               std::string(l10n(msg::kNotBuiltText)));
  state->set_valign(Gtk::ALIGN_CENTER);
  state->set_vexpand(true);
  return state;
}

// Returns a fresh box around the kept session view when the session is a `RemoteShellSession`. For
// another kind of session, or none, the cast gives null and a placeholder with a single button is
// shown instead.
Gtk::Widget *WorkspaceView::buildSessionPlace() {
  auto *engine = dynamic_cast<RemoteShellSession *>(model_->session().get());
  // With an unchanged key the running view is used again, together with the field values it was
  // first given. A different key means a new view and a new screen session.
  if (engine && (!sessionView_ || sessionViewKey_ != model_->sessionViewKey())) {
    // The old view goes first, as the next line frees the screen session it refers to.
    sessionView_.reset();
    screenSession_ = std::make_unique<RemoteScreenSession>(engine->engine());
    Workspace &w = model_->workspace();
    // The plain values are a snapshot taken when the view is made. Later changes travel the other
    // way, through the callbacks, which hold the workspace by reference; the workspace must
    // therefore outlive the session view.
    SessionViewFields fields;
    fields.arabic = w.arabic();
    fields.onClose = [this] { return model_->closeSession(); };
    fields.fullscreen = model_->appFullscreen();
    fields.onFullscreen = [this](bool on) { model_->onFullscreen(on); };
    fields.touchpad = w.touchpadMode();
    fields.fillPortrait = w.fillPortrait();
    fields.fillLandscape = w.fillLandscape();
    fields.dockRight = w.dockRight();
    fields.dockHeight = w.dockHeight();
    fields.autoKeyboard = w.autoRemoteKeyboard();
    fields.onTouchpadMode = [&w](bool on) { return w.setTouchpadMode(on); };
    fields.onSessionFit = [&w](bool landscape, bool fill) {
      return w.setSessionFit(landscape, fill);
    };
    fields.onSessionDock = [&w](bool right, double height) {
      return w.setSessionDock(right, height);
    };
    fields.onAutoRemoteKeyboard = [&w](bool on) { return w.setAutoRemoteKeyboard(on); };
    sessionView_ = std::make_unique<SessionView>(*screenSession_, std::move(fields));
    sessionViewKey_ = model_->sessionViewKey();
  }
  if (engine) {
    // The kept screen moves into the new tree.
    if (Gtk::Container *parent = sessionView_->get_parent()) {
      parent->remove(*sessionView_);
    }
    auto *box = new Gtk::Box(Gtk::ORIENTATION_VERTICAL);
    box->pack_start(*sessionView_, true, true);
    return box;
  }
  // The session screen comes with its own screen area; until then the shell shows its place
  // with the two things the shell itself does to a session: end it, and close it once ended.
  auto *box = new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 16);
  box->pack_start(*Gtk::manage(placeholder(std::string(model_->l10n()(msg::kSessionScreenName)),
                                           "video-display-symbolic")),
                  true, true);
  // Read once per build and captured by value below, so the button's label and its action always
  // agree. When the session ends, it takes a rebuild to turn the ending button into the closing
  // one.
  const bool ended = model_->session() && model_->session()->terminal();
  auto *button = Gtk::manage(new Gtk::Button(
      std::string(model_->l10n()(ended ? msg::kClose : msg::kEndSession))));
  button->get_style_context()->add_class("quvo-outlined");
  button->set_halign(Gtk::ALIGN_CENTER);
  button->set_margin_bottom(32);
  button->signal_clicked().connect([this, ended] {
    async::spawn(ended ? model_->closeSession() : model_->backFromSession());
  });
  box->pack_start(*button, false, false);
  return box;
}

// The column holds the top bar, the busy strip, the banner and the page from top to bottom, with
// the rail beside it. The bottom bar is packed into the root and not the column, so it spans the
// full width. The root is not managed, because `rebuild` hands it to `content_`.
Gtk::Widget *WorkspaceView::buildPages() {
  auto *root = new Gtk::Box(Gtk::ORIENTATION_VERTICAL);
  auto *row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL));
  if (layout_.rail) {
    row->pack_start(*buildRail(), false, false);
  }
  auto *column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  column->pack_start(*buildTopBar(), false, false);
  // Always 3 pixels, so the page does not move when an action starts or ends.
  auto *busy = Gtk::manage(new Gtk::Box());
  busy->set_size_request(-1, 3);
  busy->get_style_context()->add_class("quvo-shell-busy");
  if (model_->workspace().busy()) {
    auto *bar = Gtk::manage(new Gtk::ProgressBar());
    bar->set_pulse_step(0.2);
    // Pulsing switches the bar to activity mode, where it shows a moving block instead of a filled
    // fraction; no measure of progress is known here.
    bar->pulse();
    bar->set_hexpand(true);
    busy->pack_start(*bar, true, true);
  }
  column->pack_start(*busy, false, false);
  if (Gtk::Widget *banner = buildBanner()) {
    column->pack_start(*banner, false, false);
  }
  column->pack_start(*pageArea(), true, true);
  row->pack_start(*column, true, true);
  root->pack_start(*row, true, true);
  if (layout_.bottomBar) {
    root->pack_start(*buildBottomBar(), false, false);
  }
  return root;
}

// Returns the page for the current tab and keeps the old one as long as its key is the same. For
// workspace "w1", user id 7 and English, the Devices key is tab 1 with "w1\n7\nen", while Home's
// is tab 0 with "w1". A change in any part of the key builds a new page, and what the old one held
// is lost. The result stays owned by `page_`.
Gtk::Widget *WorkspaceView::pageArea() {
  Workspace &w = model_->workspace();
  std::pair<int, std::optional<std::string>> key{w.tab(), w.workspaceId()};
  if (w.tab() == 1) {
    // The Devices page starts afresh for another user as well.
    const nlohmann::json &user = w.user();
    // `dump` gives the JSON text of the id, so numeric and string ids both work. Without a user
    // object or an id the part is empty, which also makes signing out change the key.
    const std::string who = user.is_object() && user.contains("id") ? user["id"].dump() : "";
    key.second = w.workspaceId().value_or("") + "\n" + who;
  }
  if (w.tab() != 0) {
    // Home follows a change of language in place; the other pages are built again in it.
    key.second = key.second.value_or("") + (w.arabic() ? "\nar" : "\nen");
  }
  if (!page_ || pageKey_ != key) {
    // `home_` points to the object that `page_` owns, so it is cleared before that object is
    // freed. One page exists at a time: leaving a tab and coming back builds it again.
    home_ = nullptr;
    page_.reset();
    pageKey_ = key;
    switch (w.tab()) {
      case 1: {
        // The callbacks below hold the model by reference. That holds up because the destructor
        // frees the page before the model.
        WorkspaceViewModel &m = *model_;
        DevicesPageModel::Outside outside;
        outside.isSessionActive = [&m] { return m.isSessionActive(); };
        outside.onSession = [&m](ShellSessionPtr session) { m.onSession(std::move(session)); };
        outside.authDialog = [&m] { return m.authDialog(false); };
        outside.notice = [&m](std::string text) { m.notice(text); };
        outside.services.makeSession = makeSession_;
        outside.watchDeviceThumbnail = [this](std::string deviceId, ShellSessionPtr session) {
          watchDeviceThumbnail(std::move(deviceId), std::move(session));
        };
        page_.reset(new DevicesPage(w, std::move(outside)));
        break;
      }
      case 2: {
        WorkspaceViewModel &m = *model_;
        SessionsPageModel::Outside outside;
        outside.authDialog = [&m] { return m.authDialog(false); };
        page_.reset(new SessionsPage(w, std::move(outside), &NativeHost::saveLocalFile));
        break;
      }
      case 3:
        page_.reset(
            placeholder(std::string(model_->l10n()(msg::kTabTeam)), "system-users-symbolic"));
        break;
      case 4: {
        WorkspaceViewModel &m = *model_;
        SettingsPageModel::Outside outside;
        outside.signOut = [&m] { return m.signOut(); };
        outside.openAccessTokens = [this, &w] { (void)ApiTokensDialog::open(*this, w); };
        // The settings page calls this when it wants the permissions pane. Each call makes a new
        // managed pane, owned by the container it is put into.
        page_.reset(new SettingsPage(w, std::move(outside), [&w]() -> Gtk::Widget * {
          return Gtk::manage(new HostPermissionsPane(w.arabic(), true));
        }));
        break;
      }
      // Covers tab 0 and any number without a case of its own, so an unexpected tab shows Home
      // instead of an empty area.
      default: {
        std::weak_ptr<int> life = life_;
        WorkspaceViewModel &m = *model_;
        HomePageModel::Actions actions;
        actions.getHelp = [&m] { async::spawn(m.getHelp(true)); };
        actions.startSupport = [&m] { async::spawn(m.startSupport()); };
        actions.startHost = [&m] { async::spawn(m.startHost()); };
        actions.joinSession = [&m] { async::spawn(m.joinSession()); };
        actions.authDialog = [&m](bool registering) { async::spawn(m.authDialog(registering)); };
        actions.openDevices = [&m] { async::spawn(m.openDevices()); };
        actions.reconnect = [&m](nlohmann::json c) { async::spawn(m.reconnect(std::move(c))); };
        actions.notice = [&m](std::string text) { m.notice(text); };
        HomePageModel::ThumbnailLookup thumbnails =
            [&w](const std::string &deviceId) -> std::optional<HomePageModel::Thumbnail> {
          // The store is asked anew at each lookup, so a picture saved later is found without
          // building the page again. No picture gives an empty result, and the caller gets its own
          // `Thumbnail` instead of a pointer into the store.
          if (const DeviceThumbnail *stored = w.deviceThumbnail(deviceId)) {
            return HomePageModel::Thumbnail{stored->image, stored->capturedAt};
          }
          return std::nullopt;
        };
        // Kept with its concrete type as well, because `page_` has no access to `update()`.
        // Ownership passes to `page_` alone.
        home_ = new HomePage(
            std::make_unique<HomePageModel>(w, m.forms(), std::move(actions), std::move(thumbnails)));
        page_.reset(home_);
        break;
      }
    }
  } else if (home_) {
    // The key is unchanged, so Home is refreshed in place, also after a change of language, which
    // its key leaves out. Other kept pages are returned as they are.
    home_->update();
  }
  return page_.get();
}

// The wide rail shows an icon and a label for each destination. The narrow one shows the icon
// alone and moves the label to a tooltip.
Gtk::Widget *WorkspaceView::buildRail() {
  const bool wide = layout_.wideRail;
  auto *rail = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
  rail->get_style_context()->add_class("quvo-rail");
  rail->set_size_request(wide ? ShellLayout::kWideRail : ShellLayout::kNarrowRail, -1);
  auto *brand = Gtk::manage(new Brand(!wide, true));
  brand->set_halign(wide ? Gtk::ALIGN_START : Gtk::ALIGN_CENTER);
  brand->set_margin_bottom(12);
  rail->pack_start(*brand, false, false);
  auto *items = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
  // The selection may be empty. An empty optional equals no id, so then no entry is highlighted.
  const std::optional<int> selected = model_->railSelection();
  for (const Destination &d : model_->destinations()) {
    auto *button = Gtk::manage(new Gtk::Button());
    button->get_style_context()->add_class("quvo-rail-item");
    button->set_relief(Gtk::RELIEF_NONE);
    const bool isSelected = selected == d.id;
    if (isSelected) {
      button->get_style_context()->add_class("quvo-selected");
    }
    auto *box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
    // The marker is packed for every entry and the stylesheet colours it only under the selected
    // one. The icons thus stay in line when the selection moves.
    auto *marker = Gtk::manage(new Gtk::Box());
    marker->get_style_context()->add_class("quvo-rail-marker");
    marker->set_size_request(3, 20);
    marker->set_valign(Gtk::ALIGN_CENTER);
    box->pack_start(*marker, false, false);
    auto *icon = Gtk::manage(new Gtk::Image());
    icon->set_from_icon_name(d.icon, Gtk::ICON_SIZE_LARGE_TOOLBAR);
    box->pack_start(*icon, false, false);
    if (wide) {
      auto *label = Gtk::manage(new Gtk::Label(d.label));
      label->set_ellipsize(Pango::ELLIPSIZE_END);
      label->set_xalign(0);
      box->pack_start(*label, true, true);
    } else {
      button->set_tooltip_text(d.label);
    }
    button->add(*box);
    // The narrow rail has no visible text, so a screen reader depends on this name.
    button->get_accessible()->set_name(d.label);
    button->set_name("quvo-rail-" + std::to_string(d.id));
    // The id is copied because `d` refers to the loop's element and may be gone by the time of a
    // click.
    const int id = d.id;
    button->signal_clicked().connect([this, id] { model_->selectTab(id); });
    items->pack_start(*button, false, false);
  }
  // Only the entries scroll, and only vertically. The brand above and the signature below stay in
  // place when the window is too low for them all.
  auto *scroller = Gtk::manage(new Gtk::ScrolledWindow());
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller->add(*items);
  rail->pack_start(*scroller, true, true);
  if (layout_.signature) {
    rail->pack_end(*Gtk::manage(new OstrelSignature()), false, false);
  }
  return rail;
}

Gtk::Widget *WorkspaceView::buildBottomBar() {
  auto *bar = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4));
  // Equal widths for all tabs, whatever the length of their labels; a label that does not fit is
  // cut with an ellipsis.
  bar->set_homogeneous(true);
  bar->set_border_width(6);
  bar->get_style_context()->add_class("quvo-shell-bottombar");
  const int selected = model_->bottomBarSelection();
  for (const Destination &d : model_->destinations()) {
    auto *button = Gtk::manage(new Gtk::Button());
    button->set_relief(Gtk::RELIEF_NONE);
    if (d.id == selected) {
      button->get_style_context()->add_class("quvo-selected");
    }
    button->set_name("quvo-tab-" + std::to_string(d.id));
    auto *box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
    auto *icon = Gtk::manage(new Gtk::Image());
    icon->set_from_icon_name(d.icon, Gtk::ICON_SIZE_LARGE_TOOLBAR);
    box->pack_start(*icon, false, false);
    auto *label = makeLabel(d.label, TextRole::LabelMedium);
    label->set_ellipsize(Pango::ELLIPSIZE_END);
    label->set_xalign(0.5);
    label->set_justify(Gtk::JUSTIFY_CENTER);
    box->pack_start(*label, false, false);
    button->add(*box);
    const int id = d.id;
    button->signal_clicked().connect([this, id] { model_->selectTab(id); });
    bar->pack_start(*button, true, true);
  }
  return bar;
}

Gtk::Widget *WorkspaceView::buildTopBar() {
  WorkspaceViewModel &m = *model_;
  Workspace &w = m.workspace();
  const AppLocalizations &l10n = m.l10n();
  auto *bar = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  bar->get_style_context()->add_class("quvo-shell-topbar");
  // With a rail the brand already stands there, so this side holds the team button, and only for a
  // signed-in user. Without a rail the brand moves up here.
  if (layout_.rail) {
    if (m.signedIn()) {
      auto *team = Gtk::manage(new Gtk::Button());
      auto *label = makeLabel(w.teamName(), TextRole::TitleMedium);
      label->set_ellipsize(Pango::ELLIPSIZE_END);
      team->add(*label);
      team->set_relief(Gtk::RELIEF_NONE);
      team->set_sensitive(m.teamButtonEnabled());
      team->signal_clicked().connect([this] { async::spawn(model_->showWorkspaces()); });
      bar->pack_start(*team, false, false);
    }
  } else {
    bar->pack_start(*Gtk::manage(new Brand(layout_.compactTopBar)), false, false);
  }
  auto *end = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4));
  end->pack_start(*Gtk::manage(new LanguageButton(w.arabic(), [this] {
                    async::spawn(model_->toggleLanguage());
                  })),
                  false, false);
  if (!layout_.compactTopBar) {
    auto *theme = Gtk::manage(new Gtk::Button());
    theme->set_image_from_icon_name(w.dark() ? "weather-clear-symbolic"
                                             : "weather-clear-night-symbolic");
    theme->set_tooltip_text(std::string(l10n(msg::kSwitchTheme)));
    theme->set_relief(Gtk::RELIEF_NONE);
    theme->set_name("quvo-theme");
    theme->get_accessible()->set_name(std::string(l10n(msg::kSwitchTheme)));
    theme->signal_clicked().connect([this] {
      bool dark = model_->workspace().dark();
      // While the app follows the system, the value handed to the model is the toolkit's current
      // dark preference instead of the stored setting. It is read at the click, so a change since
      // the bar was built is taken into account.
      if (model_->workspace().followSystem()) {
        dark = Gtk::Settings::get_default()->property_gtk_application_prefer_dark_theme();
      }
      async::spawn(model_->toggleTheme(dark));
    });
    end->pack_start(*theme, false, false);
  }
  auto *gap = Gtk::manage(new Gtk::Box());
  gap->set_size_request(8, -1);
  end->pack_start(*gap, false, false);
  if (!m.signedIn()) {
    auto *signIn = Gtk::manage(new Gtk::Button(std::string(l10n(msg::kShellSignIn))));
    signIn->get_style_context()->add_class("quvo-outlined");
    signIn->set_sensitive(m.signInEnabled());
    signIn->signal_clicked().connect([this] { async::spawn(model_->authDialog(false)); });
    end->pack_start(*signIn, false, false);
  } else {
    end->pack_start(*buildAccountButton(), false, false);
  }
  bar->pack_end(*end, false, false);
  return bar;
}

// Builds the avatar button and its menu. The name and the arrow appear only together with the wide
// rail; otherwise the avatar stands alone and the tooltip explains it.
Gtk::Widget *WorkspaceView::buildAccountButton() {
  WorkspaceViewModel &m = *model_;
  const AppLocalizations &l10n = m.l10n();
  auto *button = Gtk::manage(new Gtk::MenuButton());
  button->set_relief(Gtk::RELIEF_NONE);
  button->set_name("quvo-account");
  button->set_tooltip_text(std::string(l10n(msg::kYourAccount)));
  auto *face = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  face->pack_start(*Gtk::manage(new Avatar(m.accountName(), 16)), false, false);
  if (layout_.wideRail) {
    auto *name = Gtk::manage(new Gtk::Label(m.accountName()));
    name->set_ellipsize(Pango::ELLIPSIZE_END);
    name->set_max_width_chars(16);
    face->pack_start(*name, false, false);
    auto *mark = Gtk::manage(new Gtk::Image());
    mark->set_from_icon_name("pan-down-symbolic", Gtk::ICON_SIZE_MENU);
    face->pack_start(*mark, false, false);
  }
  button->add(*face);
  auto *popover = Gtk::manage(new Gtk::Popover(*button));
  auto *menu = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
  menu->set_border_width(8);
  auto *email = Gtk::manage(new LtrText(m.accountEmail()));
  // Insensitive, so the address reads as a dimmed heading and cannot be activated like the entries
  // below it.
  email->set_sensitive(false);
  email->set_margin_start(8);
  email->set_margin_end(8);
  menu->pack_start(*email, false, false);
  menu->pack_start(*Gtk::manage(new Gtk::Separator()), false, false);
  if (m.accountMenuHasWorkspaces()) {
    auto *workspaces = Gtk::manage(new Gtk::Button(std::string(l10n(msg::kWorkspaces))));
    workspaces->set_relief(Gtk::RELIEF_NONE);
    workspaces->signal_clicked().connect([this, popover] {
      // The popover is closed before the model is called, because that call may lead to a rebuild,
      // which destroys this button and its popover.
      popover->popdown();
      async::spawn(model_->showWorkspaces());
    });
    menu->pack_start(*workspaces, false, false);
  }
  auto *signOut = Gtk::manage(new Gtk::Button(std::string(l10n(msg::kSignOut))));
  signOut->set_relief(Gtk::RELIEF_NONE);
  signOut->signal_clicked().connect([this, popover] {
    popover->popdown();
    async::spawn(model_->signOut());
  });
  menu->pack_start(*signOut, false, false);
  // The popover is not among the children that `show_all` walks in `rebuild`, so its contents have
  // to be shown here.
  menu->show_all();
  popover->add(*menu);
  button->set_popover(*popover);
  return button;
}

Gtk::Widget *WorkspaceView::buildBanner() {
  std::optional<std::string> text = model_->twoStepBanner();
  // Null tells `buildPages` to pack nothing, so no empty strip is left above the page.
  if (!text) {
    return nullptr;
  }
  const AppLocalizations &l10n = model_->l10n();
  auto *later = Gtk::manage(new Gtk::Button(std::string(l10n(msg::kLater))));
  later->signal_clicked().connect([this] { model_->dismissTwoStepBanner(); });
  auto *setUp = filledButton(std::string(l10n(msg::kSetItUp)));
  setUp->signal_clicked().connect([this] { async::spawn(model_->setUpTwoStep()); });
  auto *actions = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  actions->pack_start(*later, false, false);
  actions->pack_start(*setUp, false, false);
  auto *notice = Gtk::manage(new InlineNotice(*text, false, QuvoTone::Warning, actions));
  auto *box = Gtk::manage(new Gtk::Box());
  box->get_style_context()->add_class("quvo-shell-banner");
  box->pack_start(*notice, true, true);
  return box;
}

// ---- dialogs ----

Task<void> WorkspaceView::placeholderDialog(std::string name) {
  // Shows a notice that the named part is not built and ends once it is closed. Without an overlay
  // there is nowhere to show it, and the coroutine ends at once.
  ui::WindowOverlay *overlay = ui::WindowOverlay::find(*this);
  if (!overlay) {
    co_return;
  }
  // Copies of a completer share one completion. The button handler and `onDismissed` each hold a
  // copy, and either one wakes the `co_await` at the end.
  Completer<void> closed;
  auto *actions = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  auto *close = filledButton(std::string(model_->l10n()(msg::kClose)));
  actions->pack_start(*close, false, false);
  auto *body = plainLabel(std::string(model_->l10n()(msg::kNotBuiltText)), TextRole::BodyMedium);
  body->set_line_wrap(true);
  Gtk::Box *box =
      dialogBox(model_->l10n().format(msg::kNotBuiltTitle, {name}), *body, *actions);
  ui::ModalOptions options;
  options.dismissOnOutsideClick = false;
  options.maxWidth = 420;
  options.fillWindowWhenSmall = true;
  options.initialFocus = close;
  options.onDismissed = [closed]() mutable { closed.complete(); };
  ui::ModalLayer &layer = overlay->showModal(*box, options);
  close->signal_clicked().connect([overlay, &layer, closed]() mutable {
    overlay->closeModal(layer);
    closed.complete();
  });
  co_await closed;
}

// Lets the user pick a workspace. The result is empty for Cancel, a dismissal or a missing
// overlay, an empty string when the user wants to join another workspace, and otherwise the id of
// the chosen row. Callers must tell the empty string from the empty optional.
Task<std::optional<std::string>> WorkspaceView::workspacesDialog() {
  ui::WindowOverlay *overlay = ui::WindowOverlay::find(*this);
  if (!overlay) {
    co_return std::nullopt;
  }
  std::weak_ptr<int> life = life_;
  Workspace &w = model_->workspace();
  // Read once, so the rows and an error that arrive later are in the same language as the title
  // and buttons already on screen.
  const bool arabic = w.arabic();
  const AppLocalizations &l10n = l10nFor(arabic);
  // Shared, because the button handlers and the loading coroutine hold it as well. It starts
  // empty, so a dismissal only has to complete `closed` to count as no choice.
  auto answer = std::make_shared<std::optional<std::string>>();
  Completer<void> closed;
  auto *list = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
  list->pack_start(*Gtk::manage(new LoadingState(true)), false, false);
  auto *scroller = Gtk::manage(new Gtk::ScrolledWindow());
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller->set_propagate_natural_height(true);
  scroller->set_max_content_height(360);
  scroller->add(*list);
  auto *actions = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  auto *cancel = Gtk::manage(new Gtk::Button(std::string(l10n(msg::kShellCancel))));
  auto *join = filledButton(std::string(l10n(msg::kJoinAWorkspace)));
  actions->pack_start(*cancel, false, false);
  actions->pack_start(*join, false, false);
  Gtk::Box *box = dialogBox(std::string(l10n(msg::kWorkspaces)), *scroller, *actions);
  ui::ModalOptions options;
  options.maxWidth = 420;
  // 420 wide with the card's border, whatever the rows need.
  box->set_size_request(options.maxWidth - 2, -1);
  options.fillWindowWhenSmall = true;
  options.onDismissed = [closed]() mutable { closed.complete(); };
  ui::ModalLayer &layer = overlay->showModal(*box, options);
  // Every button ends the dialog through this. The answer is stored first, because completing
  // `closed` resumes the waiting coroutine, which reads it.
  auto finish = [overlay, &layer, closed, answer](std::optional<std::string> value) mutable {
    *answer = std::move(value);
    overlay->closeModal(layer);
    closed.complete();
  };
  cancel->signal_clicked().connect([finish]() mutable { finish(std::nullopt); });
  join->signal_clicked().connect([finish]() mutable { finish(std::string()); });

  // Loads while the dialog shows; the rows replace the spinner, a failure stays inside.
  quvo::async::spawn([](Workspace &w, Gtk::Box *list, bool arabic, std::weak_ptr<int> life,
                        Completer<void> closed, decltype(finish) finish) -> Task<void> {
    // All that the loading needs comes in as parameters, as the coroutine outlives the lambda it
    // is written in.
    std::vector<nlohmann::json> records;
    std::optional<std::string> failure;
    try {
      records = co_await w.loadWorkspaces();
    } catch (const std::exception &error) {
      failure = errorText(error, arabic);
    }
    // The user may have closed the dialog, or the view may be gone, while the records were
    // loading. `list` is a plain pointer to a widget of that dialog, so it must not be used in
    // either case.
    if (life.expired() || closed.done()) {
      co_return;
    }
    ui::destroyChildren(*list);
    if (failure) {
      list->pack_start(*Gtk::manage(new InlineNotice(*failure, true)), false, false);
    } else {
      for (const WorkspaceRow &row :
           WorkspaceViewModel::workspaceRows(records, w.workspaceId(), arabic)) {
        auto *button = Gtk::manage(new Gtk::Button());
        button->set_relief(Gtk::RELIEF_NONE);
        auto *line = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
        auto *texts = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
        texts->pack_start(*plainLabel(row.title, TextRole::TitleSmall), false, false);
        Gtk::Label *sub = plainLabel(row.subtitle, TextRole::BodySmall);
        sub->get_style_context()->add_class("quvo-muted");
        texts->pack_start(*sub, false, false);
        line->pack_start(*texts, true, true);
        auto *mark = Gtk::manage(new Gtk::Image());
        mark->set_from_icon_name(row.current ? "object-select-symbolic" : "go-next-symbolic",
                                 Gtk::ICON_SIZE_MENU);
        line->pack_start(*mark, false, false);
        button->add(*line);
        // The current workspace is listed with a check mark but cannot be chosen. The other rows
        // copy their id, as `row` does not outlast its turn of the loop.
        if (row.current) {
          button->set_sensitive(false);
        } else {
          const std::string id = row.id;
          button->signal_clicked().connect([finish, id]() mutable { finish(id); });
        }
        list->pack_start(*button, false, false);
      }
    }
    // The dialog's own `show_all` ran before these rows existed.
    list->show_all();
  }(w, list, arabic, life, closed, finish));

  co_await closed;
  co_return *answer;
}

// Asks for a join code and gives back the record of the joined workspace, or nothing when the user
// cancels. A refused code keeps the dialog open for another try.
Task<std::optional<nlohmann::json>> WorkspaceView::joinDialog() {
  ui::WindowOverlay *overlay = ui::WindowOverlay::find(*this);
  if (!overlay) {
    co_return std::nullopt;
  }
  Workspace &w = model_->workspace();
  const AppLocalizations &l10n = l10nFor(w.arabic());
  // Shared with the handlers and with a submission in progress, so the model stays alive until the
  // last of them is done.
  auto join = std::make_shared<JoinWorkspaceModel>(w);
  auto answer = std::make_shared<std::optional<nlohmann::json>>();
  Completer<void> closed;

  auto *content = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
  Gtk::Label *line = plainLabel(std::string(l10n(msg::kJoinWorkspaceLine)), TextRole::BodyMedium);
  line->set_line_wrap(true);
  content->pack_start(*line, false, false);
  content->pack_start(*plainLabel(std::string(l10n(msg::kCodeFromYourTeam)), TextRole::LabelLarge),
                      false, false);
  auto *entry = Gtk::manage(new Gtk::Entry());
  // The code is entered left to right even when the rest of the dialog is Arabic.
  entry->set_direction(Gtk::TEXT_DIR_LTR);
  entry->set_max_length(static_cast<int>(JoinWorkspaceModel::kMaxLength));
  entry->set_input_hints(Gtk::INPUT_HINT_NO_SPELLCHECK | Gtk::INPUT_HINT_NO_EMOJI);
  content->pack_start(*entry, false, false);
  auto *errorBox = Gtk::manage(new Gtk::Box());
  content->pack_start(*errorBox, false, false);
  auto *actions = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  auto *cancel = Gtk::manage(new Gtk::Button(std::string(l10n(msg::kShellCancel))));
  auto *accept = filledButton(join->acceptLabel());
  actions->pack_start(*cancel, false, false);
  actions->pack_start(*accept, false, false);
  Gtk::Box *box = dialogBox(std::string(l10n(msg::kJoinAWorkspace)), *content, *actions);
  ui::ModalOptions options;
  // With both this and Escape turned off, the dialog ends through Cancel or an accepted code. No
  // `onDismissed` is set, so closing it in another way would leave the `co_await` below waiting.
  options.dismissOnOutsideClick = false;
  options.escapeDismisses = false;
  options.maxWidth = 420;
  options.fillWindowWhenSmall = true;
  options.initialFocus = entry;
  box->set_size_request(options.maxWidth - 2, -1);
  ui::ModalLayer &layer = overlay->showModal(*box, options);

  // Brings the controls in line with the model after each change. While a code is being saved, all
  // three are disabled, so the user can neither edit it, send it twice nor cancel halfway.
  auto subscription = std::make_shared<quvo::ui::Subscription>(
      join->addListener([join, entry, cancel, accept, errorBox] {
        entry->set_sensitive(!join->saving());
        cancel->set_sensitive(!join->saving());
        accept->set_sensitive(!join->saving());
        accept->set_label(join->acceptLabel());
        ui::destroyChildren(*errorBox);
        if (join->error()) {
          auto *notice = Gtk::make_managed<InlineNotice>(*join->error(), true);
          errorBox->pack_start(*notice, true, true);
          // The error notice is made after the dialog was shown, so it has to be shown by itself.
          notice->show_all();
        }
      }));
  entry->signal_changed().connect([join, entry] { join->setCode(entry->get_text()); });
  cancel->signal_clicked().connect([overlay, &layer, closed]() mutable {
    overlay->closeModal(layer);
    closed.complete();
  });
  // Used both by the button and by Enter in the field. The work runs in its own coroutine, since a
  // signal handler cannot wait for the reply.
  auto submit = [join, answer, overlay, &layer, closed]() mutable {
    quvo::async::spawn([](std::shared_ptr<JoinWorkspaceModel> join,
                          std::shared_ptr<std::optional<nlohmann::json>> answer,
                          ui::WindowOverlay *overlay, ui::ModalLayer *layer,
                          Completer<void> closed) -> Task<void> {
      std::optional<nlohmann::json> record = co_await join->accept();
      // No record means the code was not accepted, and the dialog stays. The second test guards
      // `layer`, which is valid only while the dialog is open.
      if (record && !closed.done()) {
        *answer = std::move(record);
        overlay->closeModal(*layer);
        closed.complete();
      }
    }(join, answer, overlay, &layer, closed));
  };
  accept->signal_clicked().connect(submit);
  entry->signal_activate().connect(submit);
  co_await closed;
  // The listener holds plain pointers to widgets of the closed dialog and a shared pointer to the
  // model it listens to. Ending the subscription stops further calls and lets go of that model.
  subscription->reset();
  co_return *answer;
}

// Asks whether to go on with leaving. Only the confirm button gives true; staying, dismissing the
// sheet and a missing overlay all give false.
Task<bool> WorkspaceView::backSheet(BackSheet sheet) {
  ui::WindowOverlay *overlay = ui::WindowOverlay::find(*this);
  if (!overlay) {
    co_return false;
  }
  auto answer = std::make_shared<bool>(false);
  Completer<void> closed;
  auto *box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
  box->set_border_width(24);
  Gtk::Label *title = plainLabel(sheet.title, TextRole::TitleLarge);
  // Announced as a heading by screen readers, which cannot tell it from plain text by its size.
  title->get_accessible()->set_role(Atk::ROLE_HEADING);
  box->pack_start(*title, false, false);
  Gtk::Label *text = plainLabel(sheet.text, TextRole::BodyMedium);
  text->set_line_wrap(true);
  box->pack_start(*text, false, false);
  auto *stay = filledButton(sheet.stay);
  auto *confirm = Gtk::manage(new Gtk::Button(sheet.confirm));
  confirm->set_relief(Gtk::RELIEF_NONE);
  confirm->get_style_context()->add_class("quvo-shell-field-error");
  box->pack_start(*stay, false, false);
  box->pack_start(*confirm, false, false);
  box->show_all();
  ui::ModalOptions options;
  options.maxWidth = 480;
  // Staying has the focus at first, so pressing Enter by reflex does not confirm.
  options.initialFocus = stay;
  options.onDismissed = [closed]() mutable { closed.complete(); };
  ui::ModalLayer &layer = overlay->showModal(*box, options);
  // A sheet rises from the bottom of the window.
  layer.card().set_valign(Gtk::ALIGN_END);
  stay->signal_clicked().connect([overlay, &layer, closed]() mutable {
    overlay->closeModal(layer);
    closed.complete();
  });
  // The answer changes before `closed` completes, because the resumed coroutine returns it
  // straight away.
  confirm->signal_clicked().connect([overlay, &layer, closed, answer]() mutable {
    *answer = true;
    overlay->closeModal(layer);
    closed.complete();
  });
  co_await closed;
  co_return *answer;
}

}  // namespace quvo::app
