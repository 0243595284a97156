/*
 * Draws the Devices page from the page model and sends clicks, typing and switch changes back to
 * it. The outer widgets are built once in the constructor; the error notice, device list, footer
 * and wake switches are destroyed and rebuilt on each signed-in update. Model notifications go
 * through scheduleUpdate, which gathers them into one idle call of update, so the page's state
 * stays in the model and not in the widgets. A writing flag keeps update's own changes to the
 * search field and chips from returning as user input, and a life token lets callbacks that
 * outlast the page notice that it is gone. The rename dialog runs beside this as a coroutine with
 * its own form model.
 */
#include "app/shell/pages/devices_page_view.hpp"

#include <algorithm>
#include <cstring>

#include <cairomm/context.h>
#include <cairomm/surface.h>
#include <glibmm/main.h>
#include <gtkmm/button.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/switch.h>
#include <gtkmm/window.h>

#include "app/core/l10n.hpp"
#include "app/core/workspace.hpp"
#include "app/core/ui/pages/common.hpp"
#include "app/core/ui/pages/empty_state.hpp"
#include "app/core/ui/pages/error_state.hpp"
#include "app/core/ui/pages/icon_tile.hpp"
#include "app/core/ui/pages/inline_notice.hpp"
#include "app/core/ui/pages/list_row.hpp"
#include "app/core/ui/pages/loading_state.hpp"
#include "app/core/ui/pages/page_body.hpp"
#include "app/core/ui/pages/page_heading.hpp"
#include "app/core/ui/pages/pane.hpp"
#include "app/core/ui/pages/row_group.hpp"
#include "app/core/ui/pages/sign_in_required.hpp"
#include "app/core/ui/pages/status_pill.hpp"
#include "app/shell/pages/device_rename_model.hpp"
#include "app/shell/pages/device_thumbnail_tile_view.hpp"
#include "app/session_screen/video_surface.hpp"
#include "app/shell/pages/devices_page_messages.hpp"
#include "platform/ui/gtk/destroy_children.hpp"
#include "platform/ui/gtk/window_overlay.hpp"
#include "platform/webrtc/video_renderer.hpp"

namespace quvo::app {
namespace {

using nlohmann::json;
using quvo::async::Completer;
using quvo::async::Task;

constexpr int kMaxWidth = 960;
constexpr int kRowBreakpoint = 760;
constexpr int kSearchWidth = 320;
// Compared with the content width that relayout works out, not with the window width.
constexpr int kSearchFullBelow = 420;
constexpr int kPreviewWidth = 480;

// The page's own look on top of the application stylesheet: the filter chips and the
// preview panel.
constexpr const char *kDevicesCss = R"(
.quvo-window button.quvo-devices-chip, button.quvo-devices-chip { border-radius: 8px;
  border: 1px solid alpha(@quvo_on_surface, 0.24); background-image: none;
  background-color: transparent; padding: 4px 14px; min-height: 24px; }
button.quvo-devices-chip:checked, .quvo-window button.quvo-devices-chip:checked {
  background-color: @quvo_primary_container; border-color: @quvo_primary_container; }
button.quvo-devices-chip:checked label { font-weight: 700; }
.quvo-devices-preview { padding-top: 4px; }
)";

// The style provider is added to the screen once per process. The flag is set at the very end, so
// a page created without a default screen, or after a failed parse, leaves it false and the next
// page tries again. A parse failure costs the chips and preview their look but does not stop the
// page.
void installDevicesStyle() {
  static bool installed = false;
  auto screen = Gdk::Screen::get_default();
  if (installed || !screen) {
    return;
  }
  auto provider = Gtk::CssProvider::create();
  try {
    provider->load_from_data(kDevicesCss);
  } catch (const Glib::Error &error) {
    g_warning("devices stylesheet: %s", error.what().c_str());
    return;
  }
  // One step above the usual application priority, so these rules beat a provider at that priority
  // whatever order the two were added in.
  Gtk::StyleContext::add_provider_for_screen(screen, provider,
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
  installed = true;
}

// Wrapping is on by default here; buildRow turns it off again for the lines under a device name.
Gtk::Label *line(const std::string &text, TextRole role, bool muted = false) {
  Gtk::Label *label = makeLabel(text, role);
  label->set_xalign(0);
  label->set_line_wrap(true);
  if (muted) {
    label->get_style_context()->add_class("quvo-muted");
  }
  return label;
}

// An icon has no text for a screen reader, so the tooltip doubles as the accessible name. The
// button is managed and belongs to the container the caller packs it into.
Gtk::Button *iconButton(const char *icon, const std::string &tooltip) {
  auto *button = Gtk::manage(new Gtk::Button());
  button->set_image_from_icon_name(icon, Gtk::ICON_SIZE_BUTTON);
  button->set_tooltip_text(tooltip);
  button->get_accessible()->set_name(tooltip);
  button->set_relief(Gtk::RELIEF_NONE);
  button->set_valign(Gtk::ALIGN_CENTER);
  return button;
}

// The live picture of a preview: the newest frame fitted whole into a 16:9 frame on black
// with rounded corners. It takes no pointer or keyboard input.
class PreviewPicture : public VideoSurface {
 public:
  explicit PreviewPicture(std::shared_ptr<quvo::webrtc::VideoRenderer> renderer)
      : VideoSurface(std::move(renderer)) {
    // The multiplication must come first: 480 * 9 / 16 gives 270, while 9 / 16 alone is 0 in
    // integer arithmetic.
    set_size_request(kPreviewWidth, kPreviewWidth * 9 / 16);
    set_can_focus(false);
  }

 protected:
  // The path runs clockwise from the top right corner, one quarter circle per corner, and becomes
  // the clip for what follows. Black is painted before the frame, so the space left beside a
  // picture of another shape shows as bars. Returning true ends the draw handling here.
  bool on_draw(const Cairo::RefPtr<Cairo::Context> &cr) override {
    const int w = get_allocated_width();
    const int h = get_allocated_height();
    const double r = 12;
    cr->begin_new_sub_path();
    cr->arc(w - r, r, r, -M_PI / 2, 0);
    cr->arc(w - r, h - r, r, 0, M_PI / 2);
    cr->arc(r, h - r, r, M_PI / 2, M_PI);
    cr->arc(r, r, r, M_PI, 3 * M_PI / 2);
    cr->close_path();
    cr->clip();
    cr->set_source_rgb(0, 0, 0);
    cr->paint();
    paint(cr, w, h);
    return true;
  }
};

// A labelled field with its error line below.
Gtk::Box *field(const std::string &caption, Gtk::Entry &entry, Gtk::Label &error) {
  auto *box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
  Gtk::Label *label = makeLabel(caption, TextRole::LabelLarge);
  label->set_xalign(0);
  label->set_mnemonic_widget(entry);
  box->pack_start(*label, false, false);
  box->pack_start(entry, false, false);
  error.get_style_context()->add_class("quvo-shell-field-error");
  error.set_xalign(0);
  // Without this the dialog's show_all would reveal an empty error line. The label appears when
  // the dialog's listener makes it visible.
  error.set_no_show_all(true);
  box->pack_start(error, false, false);
  return box;
}

}  // namespace

// The order matters: the missing hooks are filled in before they move into the model, and the
// model must exist before texts are looked up or the search row is built. The listener is attached
// once the widgets it will update are in place.
DevicesPage::DevicesPage(Workspace &workspace, DevicesPageModel::Outside outside)
    : workspace_(workspace) {
  set_orientation(Gtk::ORIENTATION_VERTICAL);
  installDevicesStyle();
  // The model keeps these hooks and its operations can finish late, so the hooks hold a weak token
  // and test it before touching the page.
  std::weak_ptr<int> life = life_;
  if (!outside.notice) {
    outside.notice = [this, life](std::string text) {
      if (!life.expired()) {
        showNotice(*this, text);
      }
    };
  }
  if (!outside.confirmRestart) {
    outside.confirmRestart = [this, life]() -> Task<bool> {
      // A page that is gone answers no, so a restart is not confirmed without anyone having seen
      // the question.
      if (life.expired()) {
        co_return false;
      }
      const AppLocalizations &l10n = model_->l10n();
      co_return co_await confirmAction(*this, std::string(l10n(msg::kRestartText)),
                                       std::string(l10n(msg::kRestart)),
                                       std::string(l10n(msg::kRestartTitle)), true);
    };
  }
  // Copied before the move below empties the struct; the sign-in prompt built in update needs it
  // as well as the model.
  authDialog_ = outside.authDialog;
  model_ = std::make_unique<DevicesPageModel>(workspace, std::move(outside));
  const AppLocalizations &l10n = model_->l10n();

  body_ = Gtk::manage(new PageBody(kMaxWidth, [this, life]() -> Task<void> {
    if (!life.expired()) {
      co_await model_->refresh();
    }
  }));
  body_->set_vexpand(true);
  pack_start(*body_, true, true);
  // Both halves stay in the body permanently, and update shows one of them depending on whether a
  // user is present.
  body_->append(signedOut_);
  body_->append(signedIn_);

  refresh_ = Gtk::manage(new Gtk::Button(std::string(l10n(msg::kDevicesRefresh))));
  refresh_->get_style_context()->add_class("quvo-outlined");
  refresh_->signal_clicked().connect([this] { async::spawn(model_->refresh()); });
  signedIn_.pack_start(*Gtk::manage(new PageHeading(std::string(l10n(msg::kDevicesTitle)),
                                                    std::string(l10n(msg::kDevicesSubtitle)),
                                                    refresh_)),
                       false, false);
  buildSearch();
  signedIn_.pack_start(search_, false, false);
  signedIn_.pack_start(error_, false, false);
  signedIn_.pack_start(list_, false, false);
  signedIn_.pack_start(footer_, false, false);
  signedIn_.pack_start(wake_, false, false);

  modelSubscription_ = model_->addListener([this] { scheduleUpdate(); });
  // This must come before update, which hides the parts that do not apply; the other way round,
  // show_all would bring them back.
  show_all();
  update();
}

// The token goes first, so hooks that run from here on see the page as gone. Then the queued
// update, the window handler and the model listener are cut off, because each of them would call
// into a page that is being taken apart.
DevicesPage::~DevicesPage() {
  life_.reset();
  pendingUpdate_.disconnect();
  windowState_.disconnect();
  modelSubscription_.reset();
  // The model stops its preview as it goes, without a rebuild.
}

void DevicesPage::on_realize() {
  WidthAdaptive::on_realize();
  // The preview closes when the window is hidden or minimised, and stays closed on return.
  if (auto *window = dynamic_cast<Gtk::Window *>(get_toplevel())) {
    // A widget can be realised more than once, possibly in another window, so the earlier
    // connection is dropped to avoid a second handler or one on the old window.
    windowState_.disconnect();
    windowState_ = window->signal_window_state_event().connect(
        sigc::mem_fun(*this, &DevicesPage::onWindowState), false);
  }
}

// The test looks at the window's resulting state and not at which bit changed, so a further event
// while the window is still minimised calls onBackground again. Returning false leaves the event
// to the other handlers.
bool DevicesPage::onWindowState(GdkEventWindowState *event) {
  if (event->new_window_state & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_WITHDRAWN)) {
    model_->onBackground();
  }
  return false;
}

// Several notifications before the next idle turn lead to one rebuild. The delay also matters for
// clicks: a row's button may be the source of the notification, and an immediate rebuild would
// destroy that button while its own signal is still running.
void DevicesPage::scheduleUpdate() {
  if (pendingUpdate_.connected()) {
    return;
  }
  // Ahead of redraws, so a running spinner cannot hold the page back.
  pendingUpdate_ = Glib::signal_idle().connect(
      [this] {
        update();
        return false;
      },
      Glib::PRIORITY_HIGH_IDLE);
}

void DevicesPage::buildSearch() {
  const AppLocalizations &l10n = model_->l10n();
  query_.set_placeholder_text(std::string(l10n(msg::kDevicesSearch)));
  query_.get_accessible()->set_name(std::string(l10n(msg::kDevicesSearch)));
  query_.set_icon_from_icon_name("edit-find-symbolic", Gtk::ENTRY_ICON_PRIMARY);
  query_.set_icon_tooltip_text(std::string(l10n(msg::kDevicesClearSearch)),
                               Gtk::ENTRY_ICON_SECONDARY);
  query_.set_size_request(kSearchWidth, -1);
  query_.set_halign(Gtk::ALIGN_START);
  // Setting the text in update also emits this signal; the flag stops that from being passed to
  // the model as typing.
  query_.signal_changed().connect([this] {
    if (!writing_) {
      model_->setQuery(query_.get_text());
    }
  });
  // Clearing the field emits the changed signal above, so the empty query reaches the model by the
  // same path as typed text.
  query_.signal_icon_release().connect([this](Gtk::EntryIconPosition position, const GdkEventButton *) {
    if (position == Gtk::ENTRY_ICON_SECONDARY) {
      query_.set_text("");
    }
  });
  search_.pack_start(query_, false, false);
  const std::pair<Gtk::ToggleButton *, std::pair<const char *, const Message *>> chips[] = {
      {&chipAll_, {"all", &msg::kChipAll}},
      {&chipOnline_, {"online", &msg::kChipOnline}},
      {&chipFavorites_, {"favorites", &msg::kChipFavorites}}};
  // The chips are separate toggle buttons, and the model's filter is what makes them exclusive.
  // With "all" active, clicking the online chip sets the filter to "online"; the next update then
  // switches the first chip off with the writing flag set, so that second toggle does not set the
  // filter again.
  for (const auto &[chip, what] : chips) {
    chip->set_label(std::string(l10n(*what.second)));
    chip->get_style_context()->add_class("quvo-devices-chip");
    const std::string value = what.first;
    chip->signal_toggled().connect([this, value] {
      if (!writing_) {
        // Choosing the selected chip does nothing; the update puts it back.
        model_->setFilter(value);
        scheduleUpdate();
      }
    });
    chips_.pack_start(*chip, false, false);
  }
  search_.pack_start(chips_, false, false);
}

// Row buttons remember the id alone and fetch the device's current data here when clicked. If the
// device has left the list since the row was drawn, the result is empty and the click does
// nothing. Entries that are not objects are skipped because reading a value from them would throw,
// and a missing id becomes null, which equals no string.
std::optional<json> DevicesPage::entry(const std::string &id) const {
  for (const json &d : model_->allDevices()) {
    if (d.is_object() && d.value("id", json()) == id) {
      return d;
    }
  }
  return std::nullopt;
}

void DevicesPage::update() {
  // Cleared at the start, so a change reported during this pass can queue another one, and a
  // direct call takes the place of an update already waiting.
  pendingUpdate_.disconnect();
  DevicesPageModel &m = *model_;
  const bool signedIn = m.workspace().user().is_object();
  if (signedIn) {
    ui::destroyChildren(signedOut_);
  } else if (signedOut_.get_children().empty()) {
    {
      auto *prompt = Gtk::manage(new SignInRequired(m.workspace().arabic(), [this] {
        if (authDialog_) {
          async::spawn(authDialog_());
        }
      }));
      signedOut_.pack_start(*prompt, true, true);
      signedOut_.show_all();
    }
  }
  signedOut_.set_visible(!signedIn);
  signedIn_.set_visible(signedIn);
  // The signed-in sections are hidden at this point and keep their old contents until the next
  // signed-in update rebuilds them.
  if (!signedIn) {
    return;
  }
  refresh_->set_sensitive(!m.workspace().busy() && !m.access().loading());

  writing_ = true;
  // While the user types, the field and the model already agree, so the entry is left alone and
  // the caret stays put.
  if (query_.get_text() != m.query()) {
    query_.set_text(m.query());
  }
  query_.set_icon_from_icon_name(m.query().empty() ? "" : "edit-clear-symbolic",
                                 Gtk::ENTRY_ICON_SECONDARY);
  chipAll_.set_active(m.filter() == "all");
  chipOnline_.set_active(m.filter() == "online");
  chipFavorites_.set_active(m.filter() == "favorites");
  writing_ = false;
  search_.set_visible(m.showSearch());

  fillError();
  fillList();
  fillFooter();
  fillWake();
}

// Works out the content width and lets the search field fill it when it is narrow. A width of 451
// gives 451 - 32 = 419, below 420, so the field stretches; 452 gives 420 and the field keeps its
// 320 pixels at the start. A width of 1200 is first capped to 960, leaving 896. The -1 removes the
// fixed minimum, so a stretched field can also shrink below 320.
void DevicesPage::relayout(int width) {
  const int content = std::min(width, kMaxWidth) - (width < 600 ? 32 : 64);
  const bool full = content < kSearchFullBelow;
  query_.set_size_request(full ? -1 : kSearchWidth, -1);
  query_.set_halign(full ? Gtk::ALIGN_FILL : Gtk::ALIGN_START);
}

void DevicesPage::fillError() {
  ui::destroyChildren(error_);
  const auto &error = model_->error();
  if (!error) {
    error_.hide();
    return;
  }
  Gtk::Widget *action = nullptr;
  // A failure that signing in again may cure gets the warning tone and a button; other failures
  // are shown without a button or a chosen tone.
  if (model_->signInAgain()) {
    auto *button = Gtk::make_managed<Gtk::Button>(std::string(model_->l10n()(msg::kSignInAgain)));
    button->get_style_context()->add_class("quvo-outlined");
    button->signal_clicked().connect([this] { async::spawn(model_->signInAgainPressed()); });
    action = button;
  }
  auto *notice = Gtk::make_managed<InlineNotice>(*error, !model_->signInAgain(),
                                  model_->signInAgain() ? std::optional(QuvoTone::Warning)
                                                        : std::nullopt,
                                  action);
  error_.pack_start(*notice, false, false);
  error_.show_all();
}

void DevicesPage::fillList() {
  DevicesPageModel &m = *model_;
  const AppLocalizations &l10n = m.l10n();
  ui::destroyChildren(list_);
  const std::vector<DeviceRow> rows = m.rows();
  if (rows.empty()) {
    Gtk::Widget *state = nullptr;
    // An empty list has three causes, tested in this order. The spinner is for the first load, so
    // a later reload does not bring it back. If devices exist but no row is left, the search or
    // filter has hidden them, and the way out is to clear it. Otherwise there are no devices.
    if (!m.access().loaded() && m.access().loading()) {
      state = Gtk::make_managed<LoadingState>();
    } else if (!m.allDevices().empty()) {
      auto *clearButton = Gtk::manage(new Gtk::Button(std::string(l10n(msg::kClear))));
      clearButton->get_style_context()->add_class("quvo-outlined");
      clearButton->signal_clicked().connect([this] { model_->clearSearch(); });
      state = Gtk::make_managed<EmptyState>("edit-find-symbolic",
                                            std::string(l10n(msg::kNothingMatches)),
                                            std::string(l10n(msg::kNothingMatchesText)),
                                            clearButton);
    } else {
      state = Gtk::make_managed<EmptyState>("computer-symbolic",
                                            std::string(l10n(msg::kNoDevices)),
                                            std::string(l10n(msg::kNoDevicesText)));
    }
    list_.pack_start(*state, false, false);
  } else {
    auto *group = Gtk::make_managed<RowGroup>();
    for (const DeviceRow &row : rows) {
      group->append(*buildRow(row));
    }
    list_.pack_start(*group, false, false);
  }
  list_.show_all();
}

// Turns one row description into widgets, with the show flags deciding which buttons exist and the
// enabled flags whether they react. The row belongs to a list that fillList drops after building,
// so the click handlers capture a copy of the id and not the row.
Gtk::Widget *DevicesPage::buildRow(const DeviceRow &row) {
  DevicesPageModel &m = *model_;
  const AppLocalizations &l10n = m.l10n();
  ListRow::Parts parts;
  const std::string icon = DeviceThumbnailTileModel::platformIcon(row.platform);
  // This computer gets a plain icon; other devices get a thumbnail tile, which receives the stored
  // picture together with the platform icon.
  if (row.thisDevice) {
    parts.leading = Gtk::manage(new IconTile(icon));
  } else {
    parts.leading = Gtk::manage(new DeviceThumbnailTile(DeviceThumbnailTileModel(row.picture, icon)));
  }
  parts.title = row.name;
  auto *lines = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
  for (const std::string &text : row.lines) {
    Gtk::Label *label = line(text, TextRole::BodySmall, true);
    // Undoes the wrapping set by the helper: each detail stays on one line and is cut with an
    // ellipsis when space runs out.
    label->set_line_wrap(false);
    label->set_ellipsize(Pango::ELLIPSIZE_END);
    lines->pack_start(*label, false, false);
  }
  parts.subtitleContent = lines;
  parts.status = Gtk::manage(new StatusPill(row.status, row.positive));

  auto *actions = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
  const std::string id = row.id;
  // Packs the button as it creates it, so the order of the blocks below is the order on screen.
  // The returned pointer is for connecting the click.
  auto textButton = [&](const std::string &label, bool enabled, bool emphasised) {
    auto *button = Gtk::manage(new Gtk::Button(label));
    button->get_style_context()->add_class(emphasised ? "quvo-filled" : "quvo-outlined");
    button->set_sensitive(enabled);
    button->set_valign(Gtk::ALIGN_CENTER);
    actions->pack_start(*button, false, false);
    return button;
  };
  if (row.showPreview) {
    textButton(std::string(l10n(msg::kPreview)), row.previewEnabled, false)
        ->signal_clicked()
        .connect([this, id] { model_->openPreview(id); });
  }
  if (row.showWake) {
    textButton(row.wakeLabel, row.wakeEnabled, false)->signal_clicked().connect([this, id] {
      if (auto d = entry(id)) {
        async::spawn(model_->wake(*d));
      }
    });
  }
  if (row.showAsk) {
    textButton(std::string(l10n(msg::kAskToShare)), row.askEnabled, false)
        ->signal_clicked()
        .connect([this, id] {
          if (auto d = entry(id)) {
            async::spawn(model_->askShare(*d));
          }
        });
  }
  if (row.showConnect) {
    textButton(std::string(l10n(msg::kConnect)), row.connectEnabled, true)
        ->signal_clicked()
        .connect([this, id] { async::spawn(model_->connect(id)); });
  }
  if (row.showRestart) {
    Gtk::Button *restart = iconButton("system-reboot-symbolic", std::string(l10n(msg::kRestart)));
    restart->set_sensitive(row.restartEnabled);
    restart->signal_clicked().connect([this, id] { async::spawn(model_->restart(id)); });
    actions->pack_start(*restart, false, false);
  }
  if (row.showFavorite) {
    Gtk::Button *star = iconButton(row.favorite ? "starred-symbolic" : "non-starred-symbolic",
                                   std::string(l10n(msg::kFavorite)));
    if (row.favorite) {
      star->get_style_context()->add_class("quvo-selected");
    }
    star->set_sensitive(row.favoriteEnabled);
    star->signal_clicked().connect([this, id] {
      if (auto d = entry(id)) {
        async::spawn(model_->toggleFavorite(*d));
      }
    });
    actions->pack_start(*star, false, false);
  }
  if (row.showRename) {
    Gtk::Button *rename =
        iconButton("document-edit-symbolic", std::string(l10n(msg::kRenameDevice)));
    rename->set_sensitive(row.renameEnabled);
    rename->signal_clicked().connect([this, id] {
      if (auto d = entry(id)) {
        async::spawn(renameDialog(*d));
      }
    });
    actions->pack_start(*rename, false, false);
  }
  if (!actions->get_children().empty()) {
    parts.trailing = actions;
  }
  parts.breakpoint = kRowBreakpoint;
  auto *listRow = Gtk::manage(new ListRow(std::move(parts)));
  if (!row.previewOpen) {
    return listRow;
  }
  // The panel runs under the whole row, so its picture never shares a line with the row's
  // actions.
  auto *withPanel = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  withPanel->pack_start(*listRow, false, false);
  Gtk::Widget *panel = buildPreviewPanel();
  panel->set_margin_start(16);
  panel->set_margin_end(16);
  panel->set_margin_bottom(16);
  withPanel->pack_start(*panel, false, false);
  return withPanel;
}

// The panel is built anew with the list, while the session lives on in the model. A rebuild
// therefore attaches a new picture widget to the same renderer and does not start another preview.
Gtk::Widget *DevicesPage::buildPreviewPanel() {
  DevicesPageModel &m = *model_;
  const AppLocalizations &l10n = m.l10n();
  auto *panel = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
  panel->get_style_context()->add_class("quvo-devices-preview");
  panel->set_size_request(kPreviewWidth, -1);
  panel->set_halign(Gtk::ALIGN_START);
  panel->set_margin_top(8);
  auto *header = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  header->pack_start(*line(std::string(l10n(msg::kPreviewHeader)), TextRole::LabelLarge), true,
                     true);
  Gtk::Button *close = iconButton("window-close-symbolic", std::string(l10n(msg::kClosePreview)));
  close->signal_clicked().connect([this] { async::spawn(model_->closePreview()); });
  header->pack_start(*close, false, false);
  panel->pack_start(*header, false, false);
  const PreviewPanel shown = m.previewPanel();
  switch (shown.kind) {
    case PreviewPanel::Kind::Error:
      panel->pack_start(*Gtk::manage(new InlineNotice(shown.text, true)), false, false);
      break;
    case PreviewPanel::Kind::Waiting:
    case PreviewPanel::Kind::Ended:
      panel->pack_start(*line(shown.text, TextRole::BodyMedium, true), false, false);
      break;
    case PreviewPanel::Kind::Picture:
      // The session or its renderer may be absent, in which case the panel shows its header alone.
      if (const ShellSessionPtr &session = m.previewSession(); session && session->renderer()) {
        panel->pack_start(*Gtk::manage(new PreviewPicture(session->renderer())), false, false);
      }
      break;
  }
  return panel;
}

void DevicesPage::fillFooter() {
  DevicesPageModel &m = *model_;
  const AppLocalizations &l10n = m.l10n();
  ui::destroyChildren(footer_);
  // A failed access load takes precedence over the line about missing grants, so the two are not
  // shown together. Retrying reloads the access data alone, not the whole page.
  if (m.accessErrorTile()) {
    DeviceAccess &access = m.access();
    footer_.pack_start(
        *Gtk::make_managed<ErrorState>(access.error().value_or(""),
                                       std::string(l10n(msg::kAccessErrorTitle)),
                                       [this] { async::spawn(model_->access().load()); }, true),
        false, false);
  } else if (std::optional<std::string> text = m.noGrantsLine()) {
    footer_.pack_start(*line(*text, TextRole::BodyMedium, true), false, false);
  }
  footer_.show_all();
  // show_all has just made the footer visible, so it is hidden again here when neither case added
  // anything.
  footer_.set_visible(!footer_.get_children().empty());
}

void DevicesPage::fillWake() {
  DevicesPageModel &m = *model_;
  const AppLocalizations &l10n = m.l10n();
  ui::destroyChildren(wake_);
  // The switches concern this computer, so without a device id for it there is nothing to set and
  // the section disappears.
  if (!m.workspace().deviceId()) {
    wake_.hide();
    return;
  }
  auto *box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 16));
  // The last field picks the setting that setWake changes: false for allowing wake on this
  // computer, true for the relay.
  const struct {
    const Message &title;
    const Message &text;
    bool on;
    bool relay;
  } switches[] = {{msg::kAllowWake, msg::kAllowWakeText, m.allowWakeOn(), false},
                  {msg::kRelayWake, msg::kRelayWakeText, m.relayWakeOn(), true}};
  for (const auto &s : switches) {
    auto *row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 16));
    auto *texts = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
    texts->pack_start(*line(std::string(l10n(s.title)), TextRole::TitleSmall), false, false);
    texts->pack_start(*line(std::string(l10n(s.text)), TextRole::BodySmall, true), false, false);
    row->pack_start(*texts, true, true);
    auto *toggle = Gtk::manage(new Gtk::Switch());
    // Set before the handler is connected; otherwise drawing a switch that is on would itself
    // start a save.
    toggle->set_active(s.on);
    toggle->set_valign(Gtk::ALIGN_CENTER);
    // Both switches are locked while a change is being saved, so a second one cannot start from
    // here in the meantime.
    toggle->set_sensitive(!m.wakeSaving());
    toggle->get_accessible()->set_name(std::string(l10n(s.title)));
    const bool relay = s.relay;
    toggle->property_active().signal_changed().connect([this, toggle, relay] {
      // The switch follows the workspace: the rebuild puts a refused change back.
      async::spawn(model_->setWake(toggle->get_active(), relay));
    });
    row->pack_start(*toggle, false, false);
    box->pack_start(*row, false, false);
  }
  if (const auto &error = m.wakeError()) {
    box->pack_start(*Gtk::manage(new InlineNotice(*error, true)), false, false);
  }
  wake_.pack_start(*Gtk::make_managed<Pane>(*box, 20), false, false);
  wake_.show_all();
}

// Shows the dialog and stays suspended until it is cancelled, dismissed or saved. The device is
// taken by value because the caller's copy is gone once the click handler returns. Without an
// overlay in the window there is nowhere to show the dialog, and the call ends quietly.
Task<void> DevicesPage::renameDialog(json device) {
  ui::WindowOverlay *overlay = ui::WindowOverlay::find(*this);
  if (!overlay) {
    co_return;
  }
  // Shared with the handlers and the save coroutine, so a save still under way keeps the form
  // alive after the dialog has closed.
  auto form = std::make_shared<DeviceRenameModel>(workspace_, device);
  const AppLocalizations &l10n = form->l10n();
  Completer<void> closed;

  auto *content = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 16));
  content->set_border_width(24);
  Gtk::Label *title = line(std::string(l10n(msg::kRenameDevice)), TextRole::TitleLarge);
  title->get_accessible()->set_role(Atk::ROLE_HEADING);
  content->pack_start(*title, false, false);
  auto *name = Gtk::manage(new Gtk::Entry());
  auto *group = Gtk::manage(new Gtk::Entry());
  auto *nameError = Gtk::manage(new Gtk::Label());
  auto *groupError = Gtk::manage(new Gtk::Label());
  for (Gtk::Entry *entry : {name, group}) {
    entry->set_max_length(static_cast<int>(DeviceRenameModel::kMaxLength));
  }
  // Both texts are set before the changed handlers are connected, so filling in the current values
  // does not count as an edit.
  name->set_text(form->name());
  group->set_text(form->group());
  content->pack_start(*field(std::string(l10n(msg::kDeviceName)), *name, *nameError), false,
                      false);
  content->pack_start(*field(std::string(l10n(msg::kDeviceGroup)), *group, *groupError), false,
                      false);
  auto *failure = Gtk::manage(new Gtk::Box());
  content->pack_start(*failure, false, false);
  auto *actions = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  actions->set_halign(Gtk::ALIGN_END);
  auto *cancel = Gtk::manage(new Gtk::Button(std::string(l10n(msg::kRenameCancel))));
  cancel->set_relief(Gtk::RELIEF_NONE);
  auto *save = Gtk::manage(new Gtk::Button(form->saveLabel()));
  save->get_style_context()->add_class("quvo-filled");
  actions->pack_start(*cancel, false, false);
  actions->pack_start(*save, false, false);
  content->pack_start(*actions, false, false);
  content->show_all();

  ui::ModalOptions options;
  options.maxWidth = 440;
  options.fillWindowWhenSmall = true;
  options.initialFocus = name;
  // Covers closing by means other than the two buttons; without it the wait at the end would never
  // finish for a dismissed dialog.
  options.onDismissed = [closed]() mutable { closed.complete(); };
  ui::ModalLayer &layer = overlay->showModal(*content, std::move(options));

  // Copies the form's state into the widgets whenever the form reports a change. During a save the
  // fields and both buttons are disabled, and afterwards the field errors and the general failure
  // notice are brought up to date.
  auto show = [form, name, group, nameError, groupError, failure, cancel, save] {
    const bool idle = !form->saving();
    for (Gtk::Widget *w : std::initializer_list<Gtk::Widget *>{name, group, cancel, save}) {
      w->set_sensitive(idle);
    }
    save->set_label(form->saveLabel());
    nameError->set_text(form->nameError().value_or(""));
    nameError->set_visible(form->nameError().has_value());
    groupError->set_text(form->groupError().value_or(""));
    groupError->set_visible(form->groupError().has_value());
    ui::destroyChildren(*failure);
    if (form->error()) {
      auto *notice = Gtk::make_managed<InlineNotice>(*form->error(), true);
      failure->pack_start(*notice, true, true);
      notice->show_all();
    }
  };
  quvo::ui::Subscription subscription = form->addListener(show);
  name->signal_changed().connect([form, name] { form->setName(name->get_text()); });
  group->signal_changed().connect([form, group] { form->setGroup(group->get_text()); });
  cancel->signal_clicked().connect([overlay, &layer, closed]() mutable {
    overlay->closeModal(layer);
    closed.complete();
  });
  auto submit = [form, overlay, &layer, closed]() mutable {
    // The coroutine receives what it needs as parameters, not captures. The lambda object is a
    // temporary that dies at the end of this statement, while parameters are copied into the
    // coroutine and survive its suspension.
    async::spawn([](std::shared_ptr<DeviceRenameModel> form, ui::WindowOverlay *overlay,
                    ui::ModalLayer *layer, Completer<void> closed) -> Task<void> {
      const bool saved = co_await form->save();
      // The dialog may have been dismissed while the save was running, and its layer must not be
      // closed a second time. A failed save leaves the dialog open with the typed text, and the
      // listener shows the reason.
      if (saved && !closed.done()) {
        overlay->closeModal(*layer);
        closed.complete();
      }
    }(form, overlay, &layer, closed));
  };
  save->signal_clicked().connect(submit);
  // Pressing Enter in either field does the same as the save button.
  name->signal_activate().connect(submit);
  group->signal_activate().connect(submit);
  co_await closed;
  // The listener holds the form, and the form holds the listener, so dropping it here breaks that
  // cycle. It also keeps a late change in the form from reaching widgets of a closed dialog.
  subscription.reset();
}

}  // namespace quvo::app
