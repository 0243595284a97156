/*
 * Turns the state of a remote session and its picture into toolbar, menu and dock entries, and
 * carries out what the user picks there. State flows one way: tool lists and labels are computed
 * on demand from the session, the stage and the frame, and actions write back to those objects and
 * then mostly notify listeners so that the view reads again. Actions that wait run as coroutines
 * started through run(), and each checks a lifetime token after its wait before touching the
 * object. A single timer hides the toolbar unless it is pinned or its menu is open.
 */
#include "app/session_screen/viewer_tools.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "app/core/l10n.hpp"
#include "app/core/native_host.hpp"
#include "app/session_screen/host_sharing_messages.hpp"
#include "app/session_screen/host_sharing_model.hpp"
#include "app/session_screen/screen_messages.hpp"
#include "app/session_screen/session_view_model.hpp"
#include "app/session_screen/toolbar_messages.hpp"
#include "app/session_screen/viewer_stage_model.hpp"

namespace quvo::app {
namespace {

namespace say = msg::tools;

// The zoom presets as the picker offers them; their labels read the same in both languages.
struct ZoomPreset {
  double zoom;
  const char *value;
  const char *label;  // none for the first, which is "Fit to window"
};
// The value strings are the keys handed to the picker and matched again on return, so "1.5" leads
// back to zoom 1.5. They must stay distinct. The zooms are compared with == against the stage's
// zoom, which works because 1, 1.5, 2 and 3 are exact in a double.
constexpr ZoomPreset kZoomPresets[] = {
    {1.0, "1", nullptr}, {1.5, "1.5", "150%"}, {2.0, "2", "200%"}, {3.0, "3", "300%"}};

// These strings double as option values and go unchanged to requestQuality(); the user sees the
// text from qualityLabel(). Rewording one here changes what is requested, not just what is
// displayed.
constexpr const char *kQualityPresets[] = {"Auto", "High detail", "Balanced", "Data saver"};

// A whole number written in digits only ("2"), which the display label prefixes.
bool wholeNumber(const std::string &name) {
  // The empty test is needed because all_of is true for an empty range. With it, "2" passes, while
  // "", "2a" and a string of ten digits do not.
  return !name.empty() && name.size() <= 9 &&
         std::all_of(name.begin(), name.end(),
                     [](unsigned char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// The dock starts from the side and height held in the frame's fields. frame, session and timers
// are kept as references, so all three must outlive this object.
ViewerTools::ViewerTools(SessionViewState &frame, ScreenSession &session,
                         quvo::async::Timers &timers, Outside outside)
    : frame_(frame),
      session_(session),
      timers_(timers),
      outside_(std::move(outside)),
      dock_(frame.fields().dockRight, frame.fields().dockHeight) {
  // A default is filled in here because fullscreenSteps() calls this function without testing it,
  // and calling an empty std::function throws. The other openers stay empty when unset and are
  // tested before use or before their row is built.
  if (!outside_.setAppFullscreen) {
    outside_.setAppFullscreen = [](bool on) { return NativeHost::setAppFullscreen(on); };
  }
}

// The hide callback captures this, so it must not fire after destruction. Coroutines still waiting
// are covered separately: destroying alive_ expires the weak pointers they hold.
ViewerTools::~ViewerTools() { hideTimer_.cancel(); }

const AppLocalizations &ViewerTools::l10n() const { return frame_.l10n(); }

ViewerStageModel &ViewerTools::stage() const { return frame_.stage(); }

bool ViewerTools::offers(SessionFeature feature) const {
  return session_.featureAvailable(feature);
}

std::string ViewerTools::text(const Message &message) const {
  return std::string(l10n()(message));
}

// Starts the action and returns at once, so callers cannot rely on it having finished. Passing
// through frame_.act() puts it under the screen's runner, which is where failures are shown.
void ViewerTools::run(quvo::async::Task<void> action) {
  quvo::async::spawn(frame_.act(std::move(action)));
}

// ---- layout ----

bool ViewerTools::phone() const { return stage()._phone(); }

bool ViewerTools::touchToolsApply() const { return phone() || stage().touchSeen(); }

// The limit is inclusive: a width of 1050 gives separate buttons, 1049 does not.
bool ViewerTools::separateButtons() const {
  return stage().windowSize().width >= kSeparateButtonsWidth;
}

// The two margins differ by the panel's width: 340 for the panel plus the usual 8 makes 348. A
// change to kPanelWidth needs the same change in kToolbarEndWithPanel.
double ViewerTools::toolbarEndMargin() const {
  return frame_.panelOpen() ? kToolbarEndWithPanel : kToolbarEnd;
}

double ViewerTools::pictureTop() const {
  return toolbarPinned_ && !phone() ? kPinnedPictureTop : 0;
}

bool ViewerTools::fillInForce() const { return stage()._fill(); }

// ---- the tools ----

std::vector<ViewerTool> ViewerTools::_viewerTools() {
  // The order of the push_back calls is the order on screen. Labels, badges and the enabled state
  // are a snapshot of this moment, while the actions capture this and read the state again when
  // pressed, so a list must not be used after this object is gone.
  std::vector<ViewerTool> tools;
  const bool ready = session_.ready();
  const bool input = session_.canSendInput();
  ViewerStageModel &view = stage();

  // Shows the two ways a tool can be unavailable: without the feature or an opener there is no
  // row, while a session that cannot take input right now keeps the row with an empty action,
  // which disables it.
  if (offers(SessionFeature::Keyboard) && outside_.openKeyboard) {
    tools.push_back({ViewerToolId::Keyboard, "input-keyboard-symbolic", text(say::kKeyboard),
                     input ? outside_.openKeyboard : nullptr});
  }

  const auto names = session_.peerDisplayNames();
  if (offers(SessionFeature::Displays)) {
    // The peer reports more screens than it has named. With a count of 3 and one name, the row
    // asks for the others and its label carries the 3; once two names are known this condition
    // fails and the display switcher below takes its place, so the two rows never appear together.
    if (names.size() < 2 && session_.peerDisplayCount() > 1) {
      const bool pending = session_.displayRequestSent();
      ViewerTool ask{ViewerToolId::AskDisplays, "video-joined-displays-symbolic",
                     pending ? text(say::kWaitingForAnswer)
                             : l10n().format(say::kAskOtherScreens,
                                             {std::to_string(session_.peerDisplayCount())}),
                     nullptr};
      // While a request is pending the action stays empty, so a second press cannot send another
      // one.
      if (ready && !pending) {
        ask.action = [this] { session_.requestDisplays(); };
      }
      tools.push_back(std::move(ask));
    }
    if (names.size() >= 2) {
      tools.push_back(displayTool());
    }
  }

  if (offers(SessionFeature::Chat)) {
    // The badge adds up messages and file offers: 2 unread messages and 1 offer show 3.
    // moreBadge() counts the messages alone and would show 2.
    tools.push_back({ViewerToolId::ChatFiles, "chat-message-new-symbolic",
                     text(say::kChatAndFiles), [this] { toggleSidePanel(); },
                     session_.unreadChat() + session_.incomingFileOffers(), frame_.panelOpen()});
  }

  if (offers(SessionFeature::Clipboard) && outside_.openClipboard) {
    ViewerTool clipboard{ViewerToolId::Clipboard, "edit-paste-symbolic",
                         text(msg::sharing::kClipboard), nullptr};
    if (ready) {
      clipboard.action = [this] {
        stage().releaseInput();
        outside_.openClipboard();
      };
    }
    tools.push_back(std::move(clipboard));
  }

  // The label is the quality now in use rather than a fixed title, which is why qualitySteps()
  // notifies after a choice.
  ViewerTool quality{ViewerToolId::Quality, "preferences-system-symbolic",
                     currentQualityLabel(session_, l10n()), nullptr};
  if (ready) {
    quality.action = [this] { run(chooseQuality()); };
  }
  tools.push_back(std::move(quality));

  const double zoom = view.zoom();
  // Rounding matters because the product may fall just short of a whole number: 1.15 * 100 is
  // slightly below 115 in a double, and cutting it off would show 114. The entry is marked
  // selected at any zoom other than 1.
  tools.push_back({ViewerToolId::Zoom, "zoom-in-symbolic",
                   zoom == 1 ? text(say::kZoom)
                             : l10n().format(say::kZoomPercent,
                                             {std::to_string(std::lround(zoom * 100))}),
                   [this] { run(chooseZoom()); }, 0, zoom != 1});

  if (touchToolsApply()) {
    ViewerTool touch{ViewerToolId::TouchMode, "input-touchpad-symbolic",
                     text(say::kTouchInputMode), nullptr, 0, view.trackpad()};
    if (input) {
      touch.action = [this] { run(chooseTouchMode()); };
    }
    tools.push_back(std::move(touch));
    const auto platform = session_.peerPlatform();
    // The comparison is exact and case-sensitive; any other platform, or an unknown one, gets no
    // right-click row.
    if (platform == "windows" || platform == "macos" || platform == "linux") {
      ViewerTool right{ViewerToolId::RightClick, "input-mouse-symbolic", text(say::kRightClick),
                       nullptr};
      // Drawing and panning each disable the right-click, even when input could be sent.
      if (input && !view.drawing() && !view.panMode()) {
        right.action = [this] { stage().rightClick(); };
      }
      tools.push_back(std::move(right));
    }
  }

  ViewerTool draw{ViewerToolId::Draw, "document-edit-symbolic",
                  text(view.drawing() ? say::kStopDrawing : say::kDrawOnScreen), nullptr, 0,
                  view.drawing()};
  if (ready) {
    draw.action = [this] { toggleDrawing(); };
  }
  tools.push_back(std::move(draw));

  if (!session_.marks().empty()) {
    tools.push_back({ViewerToolId::ClearMarks, "edit-clear-all-symbolic",
                     text(msg::sharing::kClearMarks), [this] { session_.clearMarks(); }});
  }

  if (session_.canBrowseFolders() && offers(SessionFeature::Folder) && outside_.browseFolder) {
    tools.push_back({ViewerToolId::BrowseFiles, "folder-open-symbolic",
                     text(say::kBrowseRemoteFiles), [this] { run(browseSteps()); }});
  }

  if (offers(SessionFeature::Call)) {
    addCallTools(tools);
  }

  const bool muted = session_.soundMuted();
  tools.push_back({ViewerToolId::Sound,
                   muted ? "audio-volume-muted-symbolic" : "audio-volume-high-symbolic",
                   text(muted ? say::kUnmuteSound : say::kMuteSound), [this] { toggleSound(); }});

  const bool full = fullscreen();
  // The icon and label use the state read above, but the action asks fullscreen() again when
  // pressed, so a change made in between still toggles the right way.
  tools.push_back({ViewerToolId::FullScreen,
                   full ? "view-restore-symbolic" : "view-fullscreen-symbolic",
                   text(full ? say::kExitFullScreen : say::kFullScreen),
                   [this] { run(setFullscreen(!fullscreen())); }});

  tools.push_back({ViewerToolId::ConnectionDetails, "network-transmit-receive-symbolic",
                   text(msg::sharing::kConnectionDetails), [this] {
                     if (outside_.showDiagnostics) {
                       quvo::async::spawn(outside_.showDiagnostics());
                     }
                   }});

  if (offers(SessionFeature::Report) && outside_.openReport) {
    tools.push_back({ViewerToolId::Report, "emoji-flags-symbolic", text(msg::kReportProblem),
                     outside_.openReport});
  }
  return tools;
}

// Appends at the current end of the list, so the place of the call in _viewerTools() decides where
// these rows stand. An idle session that cannot call adds nothing.
void ViewerTools::addCallTools(std::vector<ViewerTool> &tools) {
  switch (session_.callPhase()) {
    case CallPhase::Active: {
      const bool micMuted = session_.micMuted();
      tools.push_back({ViewerToolId::MuteMicrophone,
                       micMuted ? "microphone-disabled-symbolic"
                                : "audio-input-microphone-symbolic",
                       text(micMuted ? msg::sharing::kUnmuteMic : msg::sharing::kMuteMic),
                       [this] { session_.setMicMuted(!session_.micMuted()); }, 0, micMuted});
      tools.push_back({ViewerToolId::EndCall, "call-stop-symbolic",
                       text(msg::sharing::kEndTheCall), [this] { run(session_.hangUp()); }});
      break;
    }
    case CallPhase::Calling:
      // A call that is still going out is ended with the same hangUp() as an active one; the entry
      // is marked selected for as long as the attempt lasts.
      tools.push_back({ViewerToolId::CancelCall, "call-outgoing-symbolic", text(say::kCancelCall),
                       [this] { run(session_.hangUp()); }, 0, true});
      break;
    case CallPhase::Idle:
      if (session_.canCall()) {
        tools.push_back({ViewerToolId::StartCall, "call-start-symbolic",
                         text(msg::sharing::kStartVoiceCall),
                         [this] { run(session_.startCall()); }});
      }
      break;
    case CallPhase::Ringing:
      // The incoming call notice on the stage answers it.
      break;
  }
}

std::vector<ViewerTool> ViewerTools::toolbarButtons() {
  std::vector<ViewerTool> tools = _viewerTools();
  // The quick-keys button stands for the keyboard tool in the toolbar.
  std::erase_if(tools, [](const ViewerTool &t) { return t.id == ViewerToolId::Keyboard; });
  return tools;
}

// One button with two meanings. If the fill is in force or the zoom is above 1, it leads back to
// the fitted picture; otherwise it fills. At zoom 2 without fill it therefore offers "Fit to
// window", and _setFill(false) also resets the zoom.
ViewerTool ViewerTools::fitTool() {
  if (fillInForce() || stage().zoom() > 1) {
    return {ViewerToolId::Fit, "zoom-fit-best-symbolic", text(say::kFitToWindow),
            [this] { _setFill(false); }};
  }
  return {ViewerToolId::Fit, "view-fullscreen-symbolic", text(say::kFillScreen),
          [this] { _setFill(true); }};
}

std::optional<ViewerTool> ViewerTools::panTool() {
  // The same condition as in fitTool(), so panning is offered exactly when that button reads "Fit
  // to window". Keep the two in step.
  if (!fillInForce() && !(stage().zoom() > 1)) {
    return std::nullopt;
  }
  return ViewerTool{ViewerToolId::Pan, "input-touchpad-symbolic", text(say::kPanView),
                    [this] { togglePan(); }, 0, stage().panMode()};
}

ViewerTool ViewerTools::displayTool() {
  const auto names = session_.peerDisplayNames();
  const auto selected = session_.selectedDisplay();
  std::string label;
  // A switch in progress takes precedence over the number, so the label does not name a display
  // that is about to change.
  if (session_.displaySwitching()) {
    label = text(say::kSwitchingDisplay);
  } else if (!selected) {
    label = text(say::kDisplays);
  } else {
    // The selected index counts from 0 and the label from 1: index 0 of three names reads as 1 and
    // 3.
    label = l10n().format(say::kDisplayOf,
                          {std::to_string(*selected + 1), std::to_string(names.size())});
  }
  ViewerTool tool{ViewerToolId::Display, "video-display-symbolic", std::move(label), nullptr};
  // In an unattended session the display can be switched only while holding control; in an
  // attended one, control is not needed for this.
  const bool lockedOut = session_.unattended() && !session_.control();
  if (session_.ready() && !session_.displaySwitching() && !lockedOut) {
    tool.action = [this] { run(chooseDisplay()); };
  }
  return tool;
}

// dockLayout() takes the number of entries from here, so a tool added to this list also changes
// the dock's geometry. Touch mode and fit are present in every case; keyboard, pan and display
// come and go, which gives two to five entries.
std::vector<ViewerTool> ViewerTools::dockTools() {
  std::vector<ViewerTool> tools;
  const bool input = session_.canSendInput();
  if (offers(SessionFeature::Keyboard) && outside_.openKeyboard) {
    tools.push_back({ViewerToolId::Keyboard, "input-keyboard-symbolic", text(say::kKeyboard),
                     input ? outside_.openKeyboard : nullptr});
  }
  // Unlike the row in _viewerTools(), this one does not depend on touchToolsApply(), and its icon
  // changes with the mode instead of the selected mark.
  ViewerTool touch{ViewerToolId::TouchMode,
                   stage().trackpad() ? "input-mouse-symbolic" : "input-touchpad-symbolic",
                   text(say::kTouchInputMode), nullptr};
  if (input) {
    touch.action = [this] { run(chooseTouchMode()); };
  }
  tools.push_back(std::move(touch));
  tools.push_back(fitTool());
  if (auto pan = panTool()) {
    tools.push_back(std::move(*pan));
  }
  if (offers(SessionFeature::Displays) && session_.peerDisplayNames().size() >= 2) {
    tools.push_back(displayTool());
  }
  return tools;
}

int ViewerTools::moreBadge() const {
  return offers(SessionFeature::Chat) ? session_.unreadChat() : 0;
}

// ---- the wide toolbar ----

std::string ViewerTools::pinTooltip() const {
  return text(toolbarPinned_ ? say::kLetToolbarHide : say::kKeepToolbarVisible);
}

void ViewerTools::togglePin() {
  toolbarPinned_ = !toolbarPinned_;
  // Made visible in both directions: unpinning leaves the bar on screen and starts the countdown,
  // while pinning makes the call below merely stop any running one.
  toolbarVisible_ = true;
  _scheduleToolbarHide();
  notifyListeners();
}

void ViewerTools::_scheduleToolbarHide() {
  // Cancelled before the pinned test so that pinning also stops a countdown already under way.
  // Without pinning, each call starts the full 4 s afresh.
  hideTimer_.cancel();
  if (toolbarPinned_) {
    return;
  }
  // The conditions are tested when the timer fires, since the pin, the visibility or the menu may
  // have changed during the wait. A tick that finds the menu open does nothing and does not rearm
  // itself; closeMoreMenu() does that.
  hideTimer_ = timers_.after(kHideDelay, [this] {
    // An open more menu keeps its bar; closing it starts the 4 s again.
    if (!toolbarPinned_ && toolbarVisible_ && !moreMenuOpen_) {
      toolbarVisible_ = false;
      notifyListeners();
    }
  });
}

void ViewerTools::_revealToolbar() {
  if (!toolbarVisible_) {
    toolbarVisible_ = true;
    notifyListeners();
  }
  // Outside the if on purpose: a bar that is already visible gets its countdown restarted too.
  _scheduleToolbarHide();
}

// Stops the countdown without starting a new one, so the bar stays until pointerLeft() or another
// call schedules the hide. Listeners hear of it only if the bar was hidden.
void ViewerTools::pointerEntered() {
  hideTimer_.cancel();
  if (!toolbarVisible_) {
    toolbarVisible_ = true;
    notifyListeners();
  }
}

void ViewerTools::pointerLeft() { _scheduleToolbarHide(); }

// ---- the more menu ----

void ViewerTools::toggleMoreMenu() {
  if (moreMenuOpen_) {
    closeMoreMenu();
    return;
  }
  _pauseStage();
  moreMenuOpen_ = true;
  notifyListeners();
}

void ViewerTools::closeMoreMenu() {
  if (moreMenuOpen_) {
    moreMenuOpen_ = false;
    // A countdown still running is left to run: if the menu closes 3 s into it, 1 s remains. A new
    // one starts only if the old one has already ended or was cancelled.
    if (toolbarVisible_ && !hideTimer_.active()) {
      _scheduleToolbarHide();
    }
    notifyListeners();
  }
}

// Both surfaces are closed before the action runs, so a picker or panel it opens does not compete
// with them. The notification here is needed because closeDock() sends none, and closeMoreMenu()
// sends its own before the dock has changed. A disabled tool just closes the menu.
void ViewerTools::chooseFromMenu(const ViewerTool &tool) {
  closeMoreMenu();
  closeDock();
  notifyListeners();
  if (tool.action) {
    tool.action();
  }
}

bool ViewerTools::autoKeyboard() const { return stage().autoKeyboard(); }

// The stage takes the new value at once; storing it through the callback runs on its own and is
// skipped if the screen supplied none.
void ViewerTools::setAutoKeyboard(bool on) {
  stage()._touchFocusChanged();
  stage().setAutoKeyboard(on);
  if (frame_.fields().onAutoRemoteKeyboard) {
    run(frame_.fields().onAutoRemoteKeyboard(on));
  }
  notifyListeners();
}

// ---- control and connection ----

ControlButtonLook ViewerTools::controlButton() const {
  // The order of the tests sets the precedence: view-only beats granted control, which beats a
  // request. The look starts out disabled and only the last branch can enable it, and there only
  // if no request is waiting and the session is ready.
  ControlButtonLook look;
  if (session_.peerViewOnly()) {
    look.form = ControlForm::ViewOnly;
    look.label = text(msg::sharing::kViewOnly);
    look.accessibleName = look.label;
    if (!session_.terminal()) {
      look.elapsedSince = session_.connectedAt();
    }
    return look;
  }
  if (session_.control()) {
    look.form = ControlForm::Granted;
    look.label = text(session_.ready() ? say::kYouHaveControl : say::kControlPaused);
    look.accessibleName = text(say::kYouHaveControl);
    return look;
  }
  look.form = ControlForm::Request;
  if (session_.controlRequested()) {
    look.label = text(say::kWaitingForApproval);
  } else {
    look.label = text(say::kRequestControl);
    look.enabled = session_.ready();
  }
  look.accessibleName = look.label;
  return look;
}

void ViewerTools::pressControl() {
  // Checks the state at the moment of the press rather than what was last drawn, so a press that
  // comes after a request was sent does not send another.
  if (controlButton().enabled) {
    session_.requestControl();
  }
}

std::string ViewerTools::peerLabel() const {
  const auto name = session_.peerName();
  // A missing name and an empty one are treated alike.
  return name && !name->empty() ? *name : text(say::kRemoteDevice);
}

std::string ViewerTools::connectionWord() const {
  return quvo::app::connectionWord(session_, l10n());
}

ConnectionDot ViewerTools::connectionDot() const {
  if (!session_.connected()) {
    return ConnectionDot::Amber;
  }
  // While connected, an unknown quality counts as good and shows green. connectionPill() agrees
  // with this by staying hidden until a quality is known.
  switch (session_.linkQuality().value_or(ConnectionQuality::Good)) {
    case ConnectionQuality::Good:
      return ConnectionDot::Green;
    case ConnectionQuality::Fair:
      return ConnectionDot::Amber;
    case ConnectionQuality::Poor:
      return ConnectionDot::Orange;
  }
  return ConnectionDot::Green;
}

std::string ViewerTools::connectionTooltip() const {
  if (const auto rtt = session_.roundTripMs()) {
    // The time is rounded to whole milliseconds, so 41.6 is shown as 42. Without a measurement the
    // sentence without a time is used.
    return l10n().format(say::kConnectionIsWithTime,
                         {connectionWord(), std::to_string(std::llround(*rtt))});
  }
  return l10n().format(say::kConnectionIs, {connectionWord()});
}

bool ViewerTools::connectionPill() const {
  const auto quality = session_.linkQuality();
  return session_.connected() && quality && *quality != ConnectionQuality::Good;
}

// ---- pickers ----

void ViewerTools::_pauseStage() {
  stage()._touchFocusChanged();
  stage().releaseInput();
  frame_.bumpStageEpoch();
}

quvo::async::Task<void> ViewerTools::chooseZoom() { return zoomSteps(); }

quvo::async::Task<void> ViewerTools::zoomSteps() {
  if (!outside_.pickOption) {
    co_return;
  }
  _pauseStage();
  std::vector<PickerOption> options;
  // Stays empty if the zoom matches no preset, for example 1.7, and the picker then gets no
  // current value.
  std::string current;
  for (const ZoomPreset &preset : kZoomPresets) {
    options.push_back({preset.value, preset.label ? preset.label : text(say::kFitToWindow), ""});
    if (stage().zoom() == preset.zoom) {
      current = preset.value;
    }
  }
  // The screen may close while the picker is open, destroying this object. The weak pointer lives
  // in the coroutine, so it can be tested afterwards without reading a member; nothing of this
  // object may be used before that test. The other step methods that wait follow the same pattern.
  std::weak_ptr<int> alive = alive_;
  const auto picked = co_await outside_.pickOption(text(say::kZoom), std::move(options), current);
  if (!picked || alive.expired()) {
    co_return;
  }
  for (const ZoomPreset &preset : kZoomPresets) {
    // This compares text, not pointers, because the left side is a std::string. A value that
    // matches no preset changes nothing.
    if (*picked == preset.value) {
      // The fill stays as it is; zoom 1 recentres.
      stage().setZoom(preset.zoom);
    }
  }
}

quvo::async::Task<void> ViewerTools::chooseQuality() { return qualitySteps(); }

quvo::async::Task<void> ViewerTools::qualitySteps() {
  if (!outside_.pickOption) {
    co_return;
  }
  std::vector<PickerOption> options;
  for (const char *preset : kQualityPresets) {
    options.push_back({preset, qualityLabel(preset, l10n()), ""});
  }
  std::weak_ptr<int> alive = alive_;
  const auto picked = co_await outside_.pickOption(text(msg::sharing::kVideoQuality),
                                                   std::move(options), session_.requestedQuality());
  if (!picked || alive.expired()) {
    co_return;
  }
  // The preset's own string is sent, not its translated label.
  session_.requestQuality(*picked);
  notifyListeners();
}

quvo::async::Task<void> ViewerTools::chooseTouchMode() { return touchModeSteps(); }

quvo::async::Task<void> ViewerTools::touchModeSteps() {
  if (!outside_.pickOption) {
    co_return;
  }
  _pauseStage();
  // The picker deals in strings, so the flag travels as "true" or "false" and is turned back by
  // the comparison with "true" below. Both spellings must match the ones used for the current
  // value.
  std::vector<PickerOption> options{
      {"false", text(say::kDirectTouch), stage().touchHintFor(false)},
      {"true", text(say::kTouchpad), stage().touchHintFor(true)}};
  std::weak_ptr<int> alive = alive_;
  const auto picked = co_await outside_.pickOption(text(say::kTouchInputMode), std::move(options),
                                                   stage().trackpad() ? "true" : "false");
  if (!picked || alive.expired()) {
    co_return;
  }
  // Paused a second time because the picker was open for an unknown while; the stage is brought to
  // rest again before its input mode changes. Choosing a mode also ends drawing.
  _pauseStage();
  stage().setDrawing(false);
  closeDock();
  // Stored through the screen's touchpad callback, whose failure is the runner's notice.
  stage().setTrackpad(*picked == "true");
  notifyListeners();
}

quvo::async::Task<void> ViewerTools::chooseDisplay() { return displaySteps(); }

quvo::async::Task<void> ViewerTools::displaySteps() {
  if (!outside_.pickOption) {
    co_return;
  }
  _pauseStage();
  const auto names = session_.peerDisplayNames();
  std::vector<PickerOption> options;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The value is the position in the list, so displays with equal names stay distinct. A name
    // such as "2" gets the numbered display label, while any other name is shown as it is.
    options.push_back({std::to_string(i),
                       wholeNumber(names[i]) ? l10n().format(say::kDisplayNumber, {names[i]})
                                             : names[i],
                       ""});
  }
  const auto selected = session_.selectedDisplay();
  std::weak_ptr<int> alive = alive_;
  // With no display selected the current value is "-1", which equals none of the options, since
  // they count from 0.
  const auto picked = co_await outside_.pickOption(
      text(say::kSwitchDisplay), std::move(options), std::to_string(selected.value_or(-1)));
  if (!picked || alive.expired()) {
    co_return;
  }
  const int index = std::atoi(picked->c_str());
  if (selected && *selected == index) {
    // The display already shown: nothing to switch.
    co_return;
  }
  stage().releaseInput();
  session_.switchRemoteDisplay(index);
}

// ---- fit, fill, pan and the rest of the actions ----

void ViewerTools::_setFill(bool fill) {
  // Pausing and leaving pan mode come before the new fit is applied, so no drag or pan carries
  // over to a picture whose zoom and centre are being reset.
  _pauseStage();
  stage().setPanMode(false);
  closeDock();
  // Remembered for the shown display and orientation, zoom and centre reset, and stored
  // through the screen's fit callback.
  stage().chooseFill(fill);
  notifyListeners();
}

// Drops held input before the mode flips, so that a press begun in one mode does not continue in
// the other, and moves the stage epoch on afterwards.
void ViewerTools::togglePan() {
  stage().releaseInput();
  stage().setPanMode(!stage().panMode());
  closeDock();
  frame_.bumpStageEpoch();
  notifyListeners();
}

bool ViewerTools::fullscreen() const { return frame_.fields().fullscreen; }

quvo::async::Task<void> ViewerTools::setFullscreen(bool on) { return fullscreenSteps(on); }

quvo::async::Task<void> ViewerTools::fullscreenSteps(bool on) {
  std::weak_ptr<int> alive = alive_;
  // A host failure leaves the flag as it was; the runner shows it.
  co_await outside_.setAppFullscreen(on);
  if (alive.expired()) {
    co_return;
  }
  // Set only after the host call has completed, so fullscreen() and the button's label follow the
  // window instead of running ahead of it.
  frame_.setFullscreen(on);
  notifyListeners();
}

void ViewerTools::toggleSidePanel() {
  _pauseStage();
  frame_.bumpKeyboardEpoch();
  // Opening and closing the panel both close the keyboard; the strip's hold state is read from the
  // frame and passed along unchanged.
  frame_.setKeyboardOpen(false, frame_.holdStripOpen());
  frame_.setPanelOpen(!frame_.panelOpen());
  // Runs on closing as well as on opening, so messages that came in while the panel was open do
  // not reappear in the badge once it is shut.
  session_.markChatRead();
  notifyListeners();
}

void ViewerTools::toggleDrawing() {
  stage().releaseInput();
  stage().setDrawing(!stage().drawing());
  notifyListeners();
}

void ViewerTools::toggleSound() {
  session_.setSoundMuted(!session_.soundMuted());
  notifyListeners();
}

// Relies on its row: _viewerTools() offers it only with browseFolder set, so the function is
// called here without a test.
quvo::async::Task<void> ViewerTools::browseSteps() {
  stage().releaseInput();
  std::weak_ptr<int> alive = alive_;
  const bool downloading = co_await outside_.browseFolder();
  // When a download was started, the panel is opened on tab 1; the tab is set first so that the
  // panel does not open on another one. If nothing was started, the panel stays as it was.
  if (downloading && !alive.expired()) {
    frame_.setPanelTab(1);
    frame_.setPanelOpen(true);
    notifyListeners();
  }
}

// ---- the phone tools dock ----

DockLayout ViewerTools::dockLayout(StageSize size) {
  return PhoneDock::layout(size, dockTools().size(), dock_.right(frame_.arabic()), dock_.height(),
                           frame_.toolsOpen());
}

// Sends no notification of its own; callers in this class notify once their other changes are
// done.
void ViewerTools::closeDock() { frame_.setToolsOpen(false); }

void ViewerTools::toggleDock() {
  stage()._touchFocusChanged();
  stage().releaseInput();
  frame_.setToolsOpen(!frame_.toolsOpen());
  notifyListeners();
}

void ViewerTools::dockDragStart() {
  stage()._touchFocusChanged();
  stage().releaseInput();
  dock_.dragStart();
}

void ViewerTools::dockDragMove(StageSize size, StagePoint delta) {
  // Every move redraws but stores nothing; the position is saved once, in dockDragEnd(), and a
  // cancelled drag is not saved at all.
  dock_.dragMove(size, delta);
  notifyListeners();
}

void ViewerTools::dockDragEnd(StageSize size) {
  (void)dock_.dragEnd(size);
  saveDock();
  notifyListeners();
}

void ViewerTools::dockDragCancel() {
  dock_.dragCancel();
  notifyListeners();
}

void ViewerTools::moveDockToOtherEdge() {
  // Flips the side as right() reports it for the present language setting, so the dock moves to
  // the edge opposite the one it is on.
  dock_.setRight(!dock_.right(frame_.arabic()));
  saveDock();
  notifyListeners();
}

void ViewerTools::saveDock() {
  if (frame_.fields().onSessionDock) {
    // Side and height are stored together, whichever of them changed. Without a callback the
    // position lasts only as long as this object.
    run(frame_.fields().onSessionDock(dock_.right(frame_.arabic()), dock_.height()));
  }
}

std::string ViewerTools::dockHandleTooltip() const {
  return text(frame_.toolsOpen() ? say::kCollapseTools : say::kSessionTools);
}

}  // namespace quvo::app
