/*
 * Shows the session page for the current phase and replaces it when the session state changes. The
 * constructor fills the gaps in the caller's hooks with its own dialogs, creates the state and
 * then the host model on top of it, and subscribes rebuild() to the state. rebuild() swaps the
 * whole content: the stage gets the picture with its tools and floating notices, other phases get
 * a header, banners and a body. Clicks go into the state, the session or the host model, and their
 * effect comes back through the next rebuild. Once the stage is up it stays, and only its notices
 * are refreshed.
 */
#include "app/session_screen/session_view.hpp"

#include <glibmm/main.h>
#include <gdkmm/pixbuf.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/flowbox.h>
#include <gtkmm/image.h>
#include <gtkmm/overlay.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/separator.h>
#include <gtkmm/spinner.h>

#include "app/core/l10n.hpp"
#include "app/core/ui/format_code.hpp"
#include "app/core/ui/pages/brand.hpp"
#include "app/core/ui/pages/common.hpp"
#include "app/core/ui/pages/empty_state.hpp"
#include "app/core/ui/pages/inline_notice.hpp"
#include "app/core/ui/pages/pane.hpp"
#include "app/session_screen/host_sharing_messages.hpp"
#include "app/session_screen/connection_details_view.hpp"
#include "app/session_screen/host_sharing_view.hpp"
#include "app/session_screen/option_picker.hpp"
#include "app/session_screen/phone_dock_view.hpp"
#include "app/session_screen/qr_connect_view.hpp"
#include "app/session_screen/screen_messages.hpp"
#include "app/session_screen/session_elapsed.hpp"
#include "app/session_screen/session_safety_view.hpp"
#include "app/session_screen/shared_preview.hpp"
#include "app/session_screen/stage_notices_view.hpp"
#include "app/session_screen/viewer_stage_view.hpp"
#include "app/session_screen/viewer_toolbar_view.hpp"
#include "platform/ui/gtk/constrained_bin.hpp"
#include "platform/ui/gtk/gtk_text_clipboard.hpp"
#include "platform/ui/gtk/window_overlay.hpp"
#include "platform/ui/gtk/destroy_children.hpp"

namespace quvo::app {
namespace {

Gtk::Label *textLabel(const std::string &text, TextRole role, bool centre = true) {
  Gtk::Label *label = makeLabel(text, role);
  label->set_line_wrap(true);
  // Limits the natural width of a wrapping label. Without it a long text would ask for one very
  // wide line and stretch the card.
  label->set_max_width_chars(60);
  if (centre) {
    label->set_justify(Gtk::JUSTIFY_CENTER);
    label->set_xalign(0.5);
  } else {
    label->set_xalign(0);
  }
  return label;
}

Gtk::Button *button(const std::string &text, const char *style) {
  auto *b = Gtk::manage(new Gtk::Button(text));
  b->get_style_context()->add_class(style);
  return b;
}

Gtk::Widget *spinnerRow() {
  auto *spinner = Gtk::manage(new Gtk::Spinner());
  // A new Gtk::Spinner stands still until it is started.
  spinner->start();
  return spinner;
}

// A banner: a tone-coloured notice with its action at the end.
Gtk::Widget *banner(const std::string &text, QuvoTone tone, Gtk::Button &action,
                    bool spinner = false) {
  auto *row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  if (spinner) {
    row->pack_start(*spinnerRow(), false, false);
  }
  row->pack_start(*Gtk::manage(new InlineNotice(text, false, tone, &action)), true, true);
  row->set_margin_start(16);
  row->set_margin_end(16);
  row->set_margin_top(8);
  return row;
}

// A screen's thumbnail fitted, uncropped, in a 16:9 frame; a dark frame without one.
Gtk::Widget *thumbnailFrame(const ScreenChoice &screen) {
  constexpr int kWidth = 245;
  constexpr int kHeight = 138;
  // The pixels are packed RGB, three bytes each, so a 320 x 180 thumbnail must hold exactly 172800
  // bytes. GdkPixbuf is given a bare pointer and trusts the sizes, so any other length could make
  // it read past the buffer. The casts widen the factors before they are multiplied, which keeps
  // large sizes from overflowing int.
  const bool usable = screen.thumbnailWidth > 0 && screen.thumbnailHeight > 0 &&
                      screen.thumbnail.size() ==
                          static_cast<std::size_t>(screen.thumbnailWidth) *
                              static_cast<std::size_t>(screen.thumbnailHeight) * 3;
  if (!usable) {
    auto *dark = Gtk::manage(new Gtk::EventBox());
    dark->set_size_request(kWidth, kHeight);
    dark->override_background_color(Gdk::RGBA("#202124"));
    return dark;
  }
  // create_from_data() borrows the bytes of screen.thumbnail; copy() gives the pixbuf pixels of
  // its own. The arguments say no alpha, 8 bits per sample and rows of width * 3 bytes without
  // padding.
  auto pixbuf = Gdk::Pixbuf::create_from_data(screen.thumbnail.data(), Gdk::COLORSPACE_RGB,
                                              false, 8, screen.thumbnailWidth,
                                              screen.thumbnailHeight, screen.thumbnailWidth * 3)
                    ->copy();
  // The smaller ratio makes both sides fit. For 640 x 512 the ratios are about 0.383 and 0.270, so
  // 0.270 wins and the picture becomes 172 x 138, with 172.5 cut down. A picture smaller than the
  // frame is enlarged.
  const double scale = std::min(double(kWidth) / screen.thumbnailWidth,
                                double(kHeight) / screen.thumbnailHeight);
  // A very flat picture can round to nothing: 1000 x 2 scales by 0.245 to a height of 0.49, which
  // is cut to 0. scale_simple() needs at least one pixel, hence the lower bound.
  auto scaled = pixbuf->scale_simple(std::max(1, int(screen.thumbnailWidth * scale)),
                                     std::max(1, int(screen.thumbnailHeight * scale)),
                                     Gdk::INTERP_BILINEAR);
  auto *image = Gtk::manage(new Gtk::Image(scaled));
  // The image asks for the full frame even when the picture fills only part of it, so tiles keep
  // one size.
  image->set_size_request(kWidth, kHeight);
  return image;
}

}  // namespace

SessionView::SessionView(ScreenSession &session, SessionViewFields fields,
                         SessionViewState::Outside outside)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {
  get_style_context()->add_class("session-screen");
  // The view owns a clipboard only when the caller brought none. `outside` carries just the raw
  // pointer, so clipboard_ has to stay alive as long as state_ may use it.
  if (!outside.clipboard) {
    clipboard_ = std::make_unique<quvo::ui::GtkTextClipboard>();
    outside.clipboard = clipboard_.get();
  }
  if (!outside.confirmPortal) {
    outside.confirmPortal = [this] { return confirmPortalDialog(); };
  }
  // This fallback and those around it use state_, which is created further down. They look it up
  // when they are called, so none of them may run before that.
  if (!outside.pickScreen) {
    outside.pickScreen = [this](std::vector<ScreenChoice> screens) {
      return chooseScreenDialog(std::move(screens));
    };
  }
  if (!outside.tools.pickOption) {
    outside.tools.pickOption = [this](std::string title, std::vector<PickerOption> options,
                                      std::string current) {
      return pickOption(*this, state_->l10n(), std::move(title), std::move(options),
                        std::move(current));
    };
  }
  if (!outside.tools.showDiagnostics) {
    outside.tools.showDiagnostics = [this] {
      return openConnectionDetails(*this, *state_, life_,
                                   [this] { state_->stage().releaseInput(); }, {});
    };
  }
  HostSharingModel::Outside host;
  // Copied before `outside` is moved into the state; afterwards its members can no longer be
  // relied on.
  host.canControl = outside.canControl;
  // The state comes before the host model, which takes a reference to it, and before the first
  // subscription.
  state_ = std::make_unique<SessionViewState>(session, std::move(fields), std::move(outside));
  host.chooseFolder = [this](std::string title) { return chooseFolder(*this, std::move(title)); };
  host.confirmDisplaySharing = [this] { return confirmDisplaySharing(*this, state_->l10n()); };
  host.pickOption = [this](std::string title, std::vector<HostSharingModel::QualityOption> options,
                           std::string current) {
    // The host model has an option type of its own. Value and label are moved over into picker
    // entries, and the third text stays empty.
    std::vector<PickerOption> entries;
    for (auto &option : options) {
      entries.push_back({std::move(option.value), std::move(option.label), ""});
    }
    return pickOption(*this, state_->l10n(), std::move(title), std::move(entries),
                      std::move(current));
  };
  host.openClipboard = [this] {
    // The session clipboard dialog has its own screen area, not in this build yet.
    state_->notice(state_->l10n().format(msg::kNotBuiltYet,
                                         {state_->l10n()(msg::sharing::kClipboard)}));
  };
  host.openReport = [this] { openReport(); };
  hostModel_ = std::make_unique<HostSharingModel>(*state_, std::move(host));
  stateSubscription_ = state_->addListener([this] { rebuild(); });
  noticeSubscription_ = state_->noticeShown().addListener(
      [this](const std::string &text) { showNotice(*this, text); });
  // Ticks once a second; returning true keeps the timer alive. It only touches the elapsed label,
  // so a running clock does not cause rebuilds.
  elapsedTimer_ = Glib::signal_timeout().connect_seconds(
      [this] {
        updateElapsed();
        return true;
      },
      1);
  rebuild();
}

// Tears down in dependency order. The timer, the subscriptions and the idle callback go first
// because they call into this view. Then come the tools and widgets, which refer to the models,
// then the host model, which refers to the state, and the state itself after that.
SessionView::~SessionView() {
  elapsedTimer_.disconnect();
  stateSubscription_ = {};
  noticeSubscription_ = {};
  stageNoticeSubscription_ = {};
  stageDrawingSubscription_ = {};
  stageNoticeIdle_.disconnect();
  // Both were built on the overlay inside content_, so they must be gone before content_ is.
  toolbar_.reset();
  dock_.reset();
  // The preview is the page's own: it leaves the panel before the panel goes.
  preview_.reset();
  // Destroys the page's widgets while the host model and the state they refer to still exist.
  content_.reset();
  hostModel_.reset();
  state_.reset();
}

void SessionView::rebuild() {
  // The postponed rebuild is made up for by hostPlace_.onReleased, set in sharingPanel(). Several
  // changes during one press end in a single rebuild.
  if (hostPlace_.held) {
    // Not under a held button: the press would never become a click.
    rebuildWaiting_ = true;
    return;
  }
  rebuildWaiting_ = false;
  const bool stage = state_->phase() == SessionPhase::Stage;
  // A stage that is already up is kept as it is: rebuilding it on each state change would replace
  // the picture, the toolbar and the dock. Its notices have their own listeners.
  if (stage && showingStage_) {
    return;
  }
  showingStage_ = stage;
  // Both point into the content that is about to go. The timer tests elapsed_ before using it, and
  // declineFocus_ is set again only if this build asks for focus.
  elapsed_ = nullptr;
  declineFocus_ = nullptr;
  if (preview_ && preview_->get_parent() != nullptr) {
    // The one preview moves into the next panel; it must not go down with this one.
    preview_->get_parent()->remove(*preview_);
  }
  // The tools over the stage let go of their widgets before the stage goes.
  toolbar_.reset();
  dock_.reset();
  if (content_) {
    // Only takes the old column out of the page. It stays alive until content_.reset(column)
    // further down, after the new column has been built.
    remove(*content_);
  }
  // The holder dies with the old overlay. Clearing the pointer makes refreshStageNotices() a no-op
  // until a new stage sets it, and the listeners and queued refresh of the old stage are dropped
  // with it.
  stageNotices_ = nullptr;
  stageNoticeSubscription_ = {};
  stageDrawingSubscription_ = {};
  stageNoticeIdle_.disconnect();
  // Deliberately not managed: content_ owns the column, and the children packed into it are
  // managed by their containers.
  auto *column = new Gtk::Box(Gtk::ORIENTATION_VERTICAL);
  if (stage) {
    // The notices float over the picture in their own overlay child, outside the stage's
    // event box, so their buttons take clicks; the holder is only as large as its cards.
    auto *overlay = Gtk::manage(new Gtk::Overlay());
    overlay->get_style_context()->add_class("session-stage-frame");
    auto *stageView = Gtk::manage(new ViewerStageView(*state_));
    overlay->add(*stageView);
    // Above the picture: the dock (phone layout) or the toolbar (wide layout), then the
    // notices over both.
    dock_ = std::make_unique<PhoneDockView>(*state_, *overlay);
    toolbar_ = std::make_unique<ViewerToolbarView>(*state_, *overlay, *stageView);
    // Asks the toolbar first and the dock only if the toolbar did not take the focus; the result
    // tells the stage whether the keyboard has left it. The pointers are tested on each call
    // because rebuild() resets both.
    stageView->leaveKeyboard = [this] {
      return (toolbar_ && toolbar_->focusToolbar()) || (dock_ && dock_->focusDock());
    };
    stageNotices_ = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    stageNotices_->set_halign(Gtk::ALIGN_CENTER);
    stageNotices_->set_valign(Gtk::ALIGN_START);
    // Keeps content_->show_all() from revealing an empty holder. refreshStageNotices() shows and
    // hides it explicitly.
    stageNotices_->set_no_show_all(true);
    overlay->add_overlay(*stageNotices_);
    column->pack_start(*overlay, true, true);
    // Created for the first stage and reused by later ones, so what it holds outlasts a rebuild of
    // the page.
    if (!stageNoticeModel_) {
      stageNoticeModel_ = std::make_unique<StageNotices>(*state_);
    }
    // Rebuilt after the change's turn, so a card's own button never outlives its handler.
    auto later = [this] {
      // A refresh that is already queued covers later changes too, since it reads the state when
      // it runs. Ten notifications in one turn lead to one refresh.
      if (!stageNoticeIdle_.connected()) {
        stageNoticeIdle_ = Glib::signal_idle().connect([this] {
          refreshStageNotices();
          return false;
        });
      }
    };
    // The notices depend on two sources, the session state and the stage's own model, so both feed
    // the same delayed refresh.
    stageNoticeSubscription_ = state_->addListener(later);
    stageDrawingSubscription_ = state_->stage().addListener(later);
  } else {
    column->pack_start(*buildHeader(), false, false);
    addBanners(*column);
    column->pack_start(*buildBody(), true, true);
  }
  // This is where the old column is deleted and the new one gets its owner.
  content_.reset(column);
  pack_start(*content_, true, true);
  content_->show_all();
  // Draws the first notices at once instead of waiting for a change. In the other phases there is
  // no holder and the call returns immediately.
  refreshStageNotices();
  // Decline holds the initial focus of a card that asks for a decision, once per card.
  if (declineFocus_) {
    // Has to come after the content is packed and shown, because a widget outside a window or
    // still hidden cannot take the focus.
    declineFocus_->grab_focus();
  }
}

// Replaces all notice cards with a new set. It destroys the buttons inside them, so apart from the
// call in rebuild() it runs from the idle callback and not from a card's click.
void SessionView::refreshStageNotices() {
  if (stageNotices_ == nullptr || !stageNoticeModel_) {
    return;
  }
  ui::destroyChildren(*stageNotices_);
  // Held by a unique_ptr until it is known to have content: an empty view is deleted on the early
  // return, a filled one is released to the holder as a managed widget.
  auto built = std::make_unique<StageNoticesView>(*stageNoticeModel_, state_->l10n(),
                                                  state_->stage().drawing());
  if (built->empty()) {
    // Hidden rather than left empty, so it takes neither space nor clicks above the picture.
    stageNotices_->hide();
    return;
  }
  auto *view = Gtk::manage(built.release());
  // Under the toolbar on the wide layout, near the top edge on a phone.
  stageNotices_->set_margin_top(state_->stage()._phone() ? 8 : 64);
  stageNotices_->pack_start(*view, false, false);
  view->show_all();
  stageNotices_->show();
}

Gtk::Widget *SessionView::buildHeader() {
  auto *bar = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
  bar->get_style_context()->add_class("session-header");
  bar->set_border_width(12);
  bar->pack_start(*Gtk::manage(new Brand(true)), false, false);
  auto *titles = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
  Gtk::Label *title = makeLabel(state_->title(), TextRole::TitleMedium);
  title->set_xalign(0);
  title->set_ellipsize(Pango::ELLIPSIZE_END);
  titles->pack_start(*title, false, false);
  // Kept in a member so that the timer can change the text without a rebuild. It is valid only
  // until the next rebuild() clears it.
  elapsed_ = makeLabel("", TextRole::BodySmall);
  elapsed_->set_xalign(0);
  elapsed_->set_ellipsize(Pango::ELLIPSIZE_END);
  elapsed_->get_style_context()->add_class("quvo-muted");
  titles->pack_start(*elapsed_, false, false);
  // Fills the label now; otherwise it would be blank until the next tick, up to a second later.
  updateElapsed();
  bar->pack_start(*titles, true, true);
  if (state_->showEndButton()) {
    auto *end = Gtk::manage(new Gtk::Button());
    auto *inner = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
    inner->pack_start(*Gtk::manage(new Gtk::Image(
                          state_->session().terminal() ? "window-close-symbolic"
                                                       : "call-stop-symbolic",
                          Gtk::ICON_SIZE_BUTTON)),
                      false, false);
    inner->pack_start(*Gtk::manage(new Gtk::Label(state_->endLabel())), false, false);
    end->add(*inner);
    end->get_style_context()->add_class("quvo-destructive");
    end->get_style_context()->add_class("quvo-filled");
    end->set_size_request(48, 44);
    end->set_valign(Gtk::ALIGN_CENTER);
    // While the end is in progress the button is built insensitive, so a second click cannot start
    // endOrClose() again.
    end->set_sensitive(!state_->ending());
    // endOrClose() is a coroutine and a click handler cannot wait for it, so it is spawned and its
    // result shows up through the state.
    end->signal_clicked().connect([this] { quvo::async::spawn(state_->endOrClose()); });
    bar->pack_end(*end, false, false);
  }
  auto *wrap = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  wrap->pack_start(*bar, false, false);
  wrap->pack_start(*Gtk::manage(new Gtk::Separator()), false, false);
  return wrap;
}

void SessionView::updateElapsed() {
  // The timer also ticks on the stage, which has no header and so no label.
  if (!elapsed_) {
    return;
  }
  // Works the text out from the start time and the present time on each call, so a late or skipped
  // tick does not make the clock drift.
  elapsed_->set_text(
      SessionElapsed(state_->stateLabel(), state_->elapsedSince()).text(state_->nowMs()));
}

// The banners are independent and can stand together, from top to bottom: reconnecting, the error,
// then those of the host model. Dismissing or retrying goes into the state or session, and a later
// rebuild drops the banner.
void SessionView::addBanners(Gtk::Box &column) {
  const AppLocalizations &l10n = state_->l10n();
  if (state_->showReconnect()) {
    std::string text(l10n(msg::kReconnectingTitle));
    // Title and details become one text with a line break before each detail, so two details give
    // a notice of three lines.
    for (const auto &line : state_->reconnectLines()) {
      text += "\n" + line;
    }
    Gtk::Button *tryNow = button(std::string(l10n(msg::kTryNow)), "quvo-outlined");
    tryNow->signal_clicked().connect([this] { state_->session().retryNow(); });
    column.pack_start(*banner(text, QuvoTone::Warning, *tryNow, true), false, false);
  }
  if (const auto error = state_->errorBanner()) {
    Gtk::Button *dismiss = button(std::string(l10n(msg::kDismiss)), "quvo-outlined");
    dismiss->signal_clicked().connect([this] { state_->dismissError(); });
    column.pack_start(*banner(*error, QuvoTone::Danger, *dismiss), false, false);
  }
  for (const PanelBanner &item : hostModel_->banners()) {
    // Copied out because the handler outlives `item`. The kind and the button's index identify the
    // action when it is pressed.
    const BannerKind kind = item.kind;
    column.pack_start(*panelBanner(item,
                                   [this, kind](std::size_t index) {
                                     quvo::async::spawn(hostModel_->pressBanner(kind, index));
                                   }),
                      false, false);
  }
}

Gtk::Widget *SessionView::buildBody() {
  switch (state_->phase()) {
    case SessionPhase::EndSummary:
      return endSummary();
    case SessionPhase::ViewerWaiting:
      return viewerWaiting();
    case SessionPhase::Consent:
      return consentScreen();
    case SessionPhase::Invite:
      return inviteCard();
    case SessionPhase::ChooseScreen:
      return chooseScreen();
    case SessionPhase::SharingPanel:
      return sharingPanel();
    case SessionPhase::Stage:
      // rebuild() draws the stage itself, so this case only leads to the fallback page below.
      break;
  }
  return place(std::string(state_->l10n()(msg::kRemoteScreenPlace)), "video-display-symbolic");
}

// Three layers: the bin caps the width and leaves the height free (-1), the outer box centres it
// with a margin, and the scroller lets a card taller than the window scroll.
Gtk::Widget *SessionView::centered(Gtk::Widget &child, int width) {
  auto *bin = Gtk::manage(new quvo::ui::ConstrainedBin());
  bin->setMaxSize(width, -1);
  bin->add(child);
  bin->set_halign(Gtk::ALIGN_FILL);
  auto *outer = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  outer->set_border_width(24);
  outer->set_valign(Gtk::ALIGN_CENTER);
  outer->set_halign(Gtk::ALIGN_CENTER);
  outer->pack_start(*bin, false, false);
  auto *scroll = Gtk::manage(new Gtk::ScrolledWindow());
  // There is no horizontal scrolling, so the content has to fit the window's width; the wrapping
  // labels help it do so.
  scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroll->add(*outer);
  return scroll;
}

// Fallback page for buildBody() and for a consent phase without a card model. The name is put into
// the message text.
Gtk::Widget *SessionView::place(const std::string &name, const char *icon) {
  const AppLocalizations &l10n = state_->l10n();
  auto *state = Gtk::manage(new EmptyState(icon, l10n.format(msg::kNotBuiltYet, {name}), ""));
  state->set_valign(Gtk::ALIGN_CENTER);
  state->set_vexpand(true);
  return state;
}

Gtk::Widget *SessionView::viewerWaiting() {
  const AppLocalizations &l10n = state_->l10n();
  switch (state_->waitingKind()) {
    case WaitingKind::SupportCode:
      return centered(*supportCodeCard(*state_));
    case WaitingKind::ReadCode: {
      auto *box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 14));
      box->pack_start(*textLabel(state_->readCodeTitle(), TextRole::TitleLarge), false, false);
      // An absent code is shown as an empty line instead of failing; the next state change
      // rebuilds the card with whatever the session has then.
      box->pack_start(*codeDisplay(std::string(l10n(msg::kSecurityCode)),
                                   state_->session().securityCode().value_or(""), false),
                      false, false);
      box->pack_start(*textLabel(std::string(l10n(msg::kTheyTapItMatches)), TextRole::BodyMedium),
                      false, false);
      return centered(*Gtk::manage(new Pane(*box, 24)));
    }
    case WaitingKind::WaitingText:
      // Leaves the switch for the general waiting page below, a spinner with the state's text.
      break;
  }
  auto *box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
  box->pack_start(*spinnerRow(), false, false);
  box->pack_start(*textLabel(state_->waitingText(), TextRole::TitleMedium), false, false);
  Gtk::Label *keep = textLabel(std::string(l10n(msg::kKeepWindowOpen)), TextRole::BodyMedium);
  keep->get_style_context()->add_class("quvo-muted");
  box->pack_start(*keep, false, false);
  return centered(*box, 460);
}

Gtk::Widget *SessionView::endSummary() {
  const AppLocalizations &l10n = state_->l10n();
  const EndSummary summary = state_->endSummary();
  auto *box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
  // The tone chooses the icon here and the colour class below, so the two agree. Tones other than
  // Success and Danger get the information icon.
  const char *icon = summary.tone == QuvoTone::Success  ? "emblem-ok-symbolic"
                     : summary.tone == QuvoTone::Danger ? "dialog-warning-symbolic"
                                                        : "dialog-information-symbolic";
  auto *image = Gtk::manage(new Gtk::Image(icon, Gtk::ICON_SIZE_DIALOG));
  image->set_pixel_size(56);
  image->get_style_context()->add_class(toneClass(summary.tone));
  box->pack_start(*image, false, false);
  box->pack_start(*textLabel(summary.title, TextRole::HeadlineSmall), false, false);
  box->pack_start(*textLabel(summary.text, TextRole::BodyMedium), false, false);
  if (summary.duration) {
    Gtk::Label *duration = textLabel(*summary.duration, TextRole::BodySmall);
    duration->get_style_context()->add_class("quvo-muted");
    box->pack_start(*duration, false, false);
  }
  Gtk::Button *done = button(std::string(l10n(msg::kDone)), "quvo-filled");
  done->set_sensitive(!state_->ending());
  done->set_halign(Gtk::ALIGN_CENTER);
  // The same action as the header's end button, with the same guard against a second start while
  // the end is in progress.
  done->signal_clicked().connect([this] { quvo::async::spawn(state_->endOrClose()); });
  box->pack_start(*done, false, false);
  Gtk::Button *report = button(std::string(l10n(msg::kReportProblem)), "flat");
  report->set_image_from_icon_name("emoji-flags-symbolic");
  report->set_always_show_image(true);
  report->set_halign(Gtk::ALIGN_CENTER);
  report->signal_clicked().connect([this] { openReport(); });
  box->pack_start(*report, false, false);
  return centered(*box, 480);
}

void SessionView::openReport() {
  // The problem report has its own screen area, not in this build yet.
  state_->notice(state_->l10n().format(msg::kNotBuiltYet,
                                       {state_->l10n()(msg::kReportProblem)}));
}

// The card has two parts. The codes and copy buttons are there from the start; a pending request
// adds its title, identity, optional notice and mode choice, and the two answers below them in the
// same card.
Gtk::Widget *SessionView::inviteCard() {
  const AppLocalizations &l10n = state_->l10n();
  ScreenSession &session = state_->session();
  auto *box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 14));
  box->pack_start(*textLabel(std::string(l10n(msg::kInviteTitle)), TextRole::HeadlineSmall),
                  false, false);
  box->pack_start(*textLabel(std::string(l10n(msg::kInviteLine)), TextRole::BodyMedium), false,
                  false);
  // The session code is grouped by formatCode() and shown large, while the passcode below is shown
  // as it is, in the compact size. Either one is empty if the session has none.
  box->pack_start(*codeDisplay(std::string(l10n(msg::kSessionCode)),
                               formatCode(session.sessionCode().value_or("")), false),
                  false, false);
  box->pack_start(*codeDisplay(std::string(l10n(msg::kPasscode)),
                               session.passcode().value_or(""), true),
                  false, false);
  auto *copies = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
  copies->set_halign(Gtk::ALIGN_CENTER);
  Gtk::Button *invitation = button(std::string(l10n(msg::kCopyInvitation)), "quvo-filled");
  Gtk::Button *link = button(std::string(l10n(msg::kCopyJoinLink)), "quvo-outlined");
  // Read once while the card is built; a change shows only because the state's notification
  // rebuilds the page.
  invitation->set_sensitive(state_->copyEnabled());
  link->set_sensitive(state_->copyEnabled());
  invitation->signal_clicked().connect([this] { quvo::async::spawn(state_->copyInvitation()); });
  link->signal_clicked().connect([this] { quvo::async::spawn(state_->copyJoinLink()); });
  copies->pack_start(*invitation, false, false);
  copies->pack_start(*link, false, false);
  box->pack_start(*copies, false, false);
  // Both are needed: the flag says that a request is waiting, and the answer model is dereferenced
  // further down.
  if (state_->requestPending() && state_->requestAnswer()) {
    box->pack_start(*Gtk::manage(new Gtk::Separator()), false, false);
    box->pack_start(*textLabel(state_->requestTitle(), TextRole::TitleLarge), false, false);
    box->pack_start(*helperIdentityView(helperIdentity(
                        session.peerVerified(), session.requesterWorkspace().value_or(""),
                        session.requesterEmailDomain().value_or(""), l10n)),
                    false, false);
    if (Gtk::Widget *signal = signalNoticeView(signalNotice(session.riskSignal(), l10n))) {
      box->pack_start(*signal, false, false);
    }
    if (AgentModeChoiceModel *choice = state_->agentModeChoice()) {
      box->pack_start(*Gtk::manage(new AgentModeChoiceView(*choice, l10n)), false, false);
    }
    auto *answer = Gtk::manage(new RequestAnswerView(*state_->requestAnswer(), l10n));
    box->pack_start(*answer, false, false);
    // Remembers which model has already had its Decline focused. A rebuild for the same request
    // finds the same pointer and leaves the focus alone; another model gets it again. rebuild()
    // does the actual focusing once the page is shown.
    if (focusedPart_ != state_->requestAnswer()) {
      focusedPart_ = state_->requestAnswer();
      declineFocus_ = &answer->decline();
    }
    Gtk::Button *report = button(std::string(l10n(msg::kReportProblem)), "flat");
    report->set_halign(Gtk::ALIGN_CENTER);
    report->signal_clicked().connect([this] { openReport(); });
    box->pack_start(*report, false, false);
  }
  return centered(*Gtk::manage(new Pane(*box, 24)));
}

Gtk::Widget *SessionView::consentScreen() {
  ConsentCardModel *model = state_->consentCard();
  // The phase may ask for consent while no card model exists; the fallback page stands in until a
  // later rebuild finds one.
  if (!model) {
    return place(std::string(state_->l10n()(msg::kSupportSession)), "dialog-question-symbolic");
  }
  ScreenSession &session = state_->session();
  ConsentCardInput input;
  input.name = session.technicianName().value_or("");
  input.workspace = session.technicianWorkspace().value_or("");
  input.emailDomain = session.technicianEmailDomain().value_or("");
  input.signal = signalNotice(session.riskSignal(), state_->l10n());
  // The card keeps this callback in its button, which is gone before this view is, since content_
  // is destroyed in the destructor.
  input.onReport = [this] { openReport(); };
  auto *card = Gtk::manage(new ConsentCardView(*model, state_->l10n(), std::move(input)));
  // The same once-per-model rule as for requests in inviteCard(), sharing focusedPart_ with it.
  if (focusedPart_ != model) {
    focusedPart_ = model;
    declineFocus_ = &card->decline();
  }
  return centered(*Gtk::manage(new Pane(*card, 24)));
}

Gtk::Widget *SessionView::chooseScreen() {
  const AppLocalizations &l10n = state_->l10n();
  auto *box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 14));
  auto *icon = Gtk::manage(new Gtk::Image("video-display-symbolic", Gtk::ICON_SIZE_DIALOG));
  icon->set_pixel_size(48);
  box->pack_start(*icon, false, false);
  box->pack_start(*textLabel(std::string(l10n(msg::kChooseWhatToShare)), TextRole::HeadlineSmall),
                  false, false);
  box->pack_start(*textLabel(std::string(l10n(msg::kNothingVisibleYet)), TextRole::BodyMedium),
                  false, false);
  Gtk::Button *share = button(std::string(l10n(msg::kShareMyScreen)), "quvo-filled");
  share->set_halign(Gtk::ALIGN_CENTER);
  share->signal_clicked().connect([this] { quvo::async::spawn(state_->share()); });
  box->pack_start(*share, false, false);
  auto *sound = Gtk::manage(new Gtk::CheckButton(std::string(l10n(msg::kIncludeSound))));
  // Set before the handler is connected, since set_active() emits toggled and would send the value
  // straight back into the state.
  sound->set_active(state_->includeSound());
  sound->set_halign(Gtk::ALIGN_CENTER);
  sound->signal_toggled().connect([this, sound] {
    // Read now and carried by value: by the time the idle callback runs, a rebuild may have
    // destroyed the check button.
    const bool on = sound->get_active();
    // The page rebuilds on the change; let the toggle finish first.
    Glib::signal_idle().connect_once(
        [this, on, life = std::weak_ptr<int>(life_)] {
          // This idle connection is not stored, so the destructor cannot cancel it. The weak
          // pointer to life_ tells whether the view still exists before `this` is used.
          if (!life.expired()) {
            state_->setIncludeSound(on);
          }
        });
  });
  box->pack_start(*sound, false, false);
  return centered(*box);
}

Gtk::Widget *SessionView::sharingPanel() {
  // Created once and moved from panel to panel: rebuild() takes it out of the old panel before
  // that one is destroyed. The renderer and marks are set anew on each build.
  if (!preview_) {
    preview_ = std::make_unique<SharedPreview>();
  }
  preview_->setRenderer(state_->session().sharedRenderer());
  preview_->setMarks(state_->session().marks());
  // GTK reports a width of 1 before the first layout. In that case the last width the panel
  // reported is used: with 1 allocated and hostWidth_ at 900 the panel starts at 900, with 1200
  // allocated at 1200.
  const int width = get_allocated_width() > 1 ? get_allocated_width() : hostWidth_;
  // The other half of the check at the top of rebuild(): once the button is released, a postponed
  // rebuild is carried out. Without a waiting change the release does nothing.
  hostPlace_.onReleased = [this, life = std::weak_ptr<int>(life_)] {
    if (!life.expired() && rebuildWaiting_) {
      rebuild();
    }
  };
  // A control request and a display request count alike and share hostRequestFocused_, which is
  // cleared by a build that finds neither pending.
  const bool request = state_->session().controlRequestPending() ||
                       state_->session().displayRequestPending();
  if (request && !hostRequestFocused_) {
    // A new request card stands first in the column: bring it into view.
    hostPlace_.scroll = 0;
  }
  // Built after the scroll position has been settled, because the panel receives hostPlace_ here.
  // The width callback feeds hostWidth_ for the next build.
  auto *panel = Gtk::manage(new HostSharingView(*hostModel_, *preview_, width,
                                                [this](int w) { hostWidth_ = w; }, hostPlace_));
  // The refusal of a newly shown request takes the focus once, not on every rebuild.
  if (request && !hostRequestFocused_ && panel->declineFocus() != nullptr) {
    // Focus is requested twice: the panel is told directly, and rebuild() grabs it after the page
    // is shown. If the panel has no refusal button yet, the flag stays false and the next build
    // tries again.
    declineFocus_ = panel->declineFocus();
    panel->focusDecline();
    hostRequestFocused_ = true;
  } else if (!request) {
    hostRequestFocused_ = false;
  }
  return panel;
}

// Not a coroutine itself; it hands on the task of confirmAction(), so the caller waits on the
// dialog directly.
quvo::async::Task<bool> SessionView::confirmPortalDialog() {
  const AppLocalizations &l10n = state_->l10n();
  return confirmAction(*this, state_->portalBody(), std::string(l10n(msg::kContinue)),
                       std::string(l10n(msg::kPortalTitle)));
}

// Resolves to the index of the chosen screen in `screens`, or to nothing when the dialog is
// cancelled or dismissed. The list is taken by value so that it lives in the coroutine while the
// dialog is open.
quvo::async::Task<std::optional<std::size_t>> SessionView::chooseScreenDialog(
    std::vector<ScreenChoice> screens) {
  ui::WindowOverlay *overlay = ui::WindowOverlay::find(*this);
  // Without an overlay there is nowhere to show the dialog, and the caller gets the same answer as
  // for a cancel.
  if (overlay == nullptr) {
    co_return std::nullopt;
  }
  const AppLocalizations &l10n = state_->l10n();
  // The handlers below hold copies of this completer, and the co_await at the end receives the
  // answer that one of them gives.
  quvo::async::Completer<std::optional<std::size_t>> answer;
  auto *box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 16));
  box->set_border_width(24);
  box->pack_start(*textLabel(std::string(l10n(msg::kChooseAScreen)), TextRole::TitleLarge, false),
                  false, false);
  auto *tiles = Gtk::manage(new Gtk::FlowBox());
  tiles->set_selection_mode(Gtk::SELECTION_NONE);
  tiles->set_column_spacing(16);
  tiles->set_row_spacing(16);
  tiles->set_max_children_per_line(2);
  tiles->set_homogeneous(true);
  auto *scroll = Gtk::manage(new Gtk::ScrolledWindow());
  scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  // With no screens the list area shrinks to 40 pixels and Cancel is the only choice left.
  scroll->set_size_request(600, screens.empty() ? 40 : 220);
  scroll->add(*tiles);
  box->pack_start(*scroll, true, true);
  auto *actions = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  actions->set_halign(Gtk::ALIGN_END);
  Gtk::Button *cancel = button(std::string(l10n(msg::kCancel)), "quvo-outlined");
  actions->pack_start(*cancel, false, false);
  box->pack_start(*actions, false, false);
  ui::ModalOptions options;
  options.maxWidth = 680;
  options.initialFocus = cancel;
  // Covers a dialog that closes without a button press; without it the coroutine would wait
  // forever.
  options.onDismissed = [answer]() mutable { answer.complete(std::nullopt); };
  // Shown before the tiles exist because their handlers need the layer to close it. What is added
  // afterwards becomes visible through show_all() below.
  ui::ModalLayer *layer = &overlay->showModal(*box, options);
  for (std::size_t i = 0; i < screens.size(); ++i) {
    auto *tile = Gtk::manage(new Gtk::Button());
    tile->set_relief(Gtk::RELIEF_NONE);
    auto *inner = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6));
    inner->pack_start(*thumbnailFrame(screens[i]), false, false);
    Gtk::Label *name = makeLabel(screens[i].name, TextRole::LabelLarge);
    name->set_ellipsize(Pango::ELLIPSIZE_END);
    inner->pack_start(*name, false, false);
    tile->add(*inner);
    // The tile holds a box and not a text label, so a screen reader needs the name set explicitly.
    tile->get_accessible()->set_name(screens[i].name);
    // The index is captured by value, one per tile. The answer is completed before the modal
    // closes, so the choice is already in place should closing report a dismissal.
    tile->signal_clicked().connect([overlay, layer, answer, i]() mutable {
      answer.complete(i);
      overlay->closeModal(*layer);
    });
    tiles->add(*tile);
  }
  cancel->signal_clicked().connect([overlay, layer, answer]() mutable {
    answer.complete(std::nullopt);
    overlay->closeModal(*layer);
  });
  box->show_all();
  // Suspends until a tile, Cancel or a dismissal answers. Nothing after the wait touches the view
  // or its widgets.
  co_return co_await answer;
}

}  // namespace quvo::app
