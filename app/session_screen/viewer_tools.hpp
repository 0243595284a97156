#pragma once
// `ViewerTools`: the viewer's controls over the remote picture without a toolkit: the one
// ordered list of tools, the auto-hiding toolbar of the wide layout, the more menu, the
// option pickers, fit, fill and pan, full screen, the control button, the connection
// indicator, and the phone tools dock.
//
// The tool list is built afresh from the session on every read, so a tool is shown, enabled,
// labelled and badged the same way in the toolbar, the more menu and the dock. Which rows
// exist follows what the session offers (`ScreenSession::featureAvailable`) and which screen
// parts this screen has: an area that is missing leaves its row out instead of showing a
// button that does nothing. A row whose condition does not hold right now is disabled (no
// action).
//
// Lifecycle: owned by `SessionViewState` for the life of the session screen. Its one timer
// (the toolbar's 4 s hide) dies with it, so a late tick finds nothing.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/message.hpp"
#include "app/session_screen/phone_dock.hpp"
#include "app/session_screen/screen_session.hpp"
#include "app/session_screen/stage_geometry.hpp"
#include "platform/async/task.hpp"
#include "platform/async/timers.hpp"
#include "platform/ui/change_notifier.hpp"

namespace quvo::app {

class AppLocalizations;
class SessionViewState;
class ViewerStageModel;

// Every tool, in the order of the list; Fit and Pan stand only in the toolbar and the dock,
// More is the more button itself.
enum class ViewerToolId {
  Keyboard, AskDisplays, Display, ChatFiles, Clipboard, Quality, Zoom, TouchMode, RightClick,
  Draw, ClearMarks, BrowseFiles, MuteMicrophone, EndCall, CancelCall, StartCall, Sound,
  FullScreen, ConnectionDetails, Report, Fit, Pan, More
};

struct ViewerTool {
  ViewerToolId id;
  std::string icon;  // an icon-theme name
  std::string label;  // menu entry text and button tooltip
  // What choosing the tool does; none: the tool is shown disabled.
  std::function<void()> action;
  int badge = 0;
  bool selected = false;

  [[nodiscard]] bool enabled() const { return static_cast<bool>(action); }
};

// One entry of an option picker: its value, its label and an optional smaller hint.
struct PickerOption {
  std::string value;
  std::string label;
  std::string hint;
};

// The option picker: title, options and the current value; the chosen value, or none when
// the picker was dismissed.
using PickOption = std::function<quvo::async::Task<std::optional<std::string>>(
    std::string title, std::vector<PickerOption> options, std::string current)>;

enum class ControlForm { ViewOnly, Granted, Request };

struct ControlButtonLook {
  ControlForm form = ControlForm::Request;
  std::string label;
  // What a screen reader says ("You have control" also while control is paused).
  std::string accessibleName;
  // Only "Request control" can be pressed, and only while the session is ready.
  bool enabled = false;
  // View only: the first connection, counted on; none once the session ended.
  std::optional<std::int64_t> elapsedSince;
};

enum class ConnectionDot { Green, Amber, Orange };

class ViewerTools : public quvo::ui::ChangeNotifier {
 public:
  static constexpr double kSeparateButtonsWidth = 1050;
  static constexpr quvo::async::Millis kHideDelay{4000};
  static constexpr int kFadeMs = 160;
  // The chat and files panel's width, and the room the toolbar leaves it.
  static constexpr double kPanelWidth = 340;
  static constexpr double kToolbarEndWithPanel = 348;
  static constexpr double kToolbarEnd = 8;
  // While the toolbar is pinned on the wide layout the picture starts this far down.
  static constexpr double kPinnedPictureTop = 72;

  // Screen parts and the program's operations. A later screen part (keyboard, clipboard
  // tools, shared-folder browser, problem report) brings its row into the list by setting
  // its opener here; empty ones leave the row out.
  struct Outside {
    PickOption pickOption;
    // Asks the desktop host to enter or leave app full screen.
    std::function<quvo::async::Task<void>(bool)> setAppFullscreen;
    // The connection details dialog (its own action runner).
    std::function<quvo::async::Task<void>()> showDiagnostics;
    std::function<void()> openKeyboard;
    std::function<void()> openClipboard;
    // The shared-folder browser: true when a download was started from it.
    std::function<quvo::async::Task<bool>()> browseFolder;
    std::function<void()> openReport;
  };

  ViewerTools(SessionViewState &frame, ScreenSession &session, quvo::async::Timers &timers,
              Outside outside);
  ~ViewerTools() override;
  ViewerTools(const ViewerTools &) = delete;
  ViewerTools &operator=(const ViewerTools &) = delete;

  // ---- layout ----
  [[nodiscard]] bool phone() const;
  // "Touch input mode" and "Right-click" are offered on the phone layout or after a touch.
  [[nodiscard]] bool touchToolsApply() const;
  // The wide toolbar shows each tool as its own button from 1050 pixels of window width.
  [[nodiscard]] bool separateButtons() const;
  // The toolbar's distance to the end edge: room for the side panel while it is open.
  [[nodiscard]] double toolbarEndMargin() const;
  // Pinned on the wide layout: the picture starts below the bar.
  [[nodiscard]] double pictureTop() const;

  // ---- the tools ----
  [[nodiscard]] std::vector<ViewerTool> _viewerTools();
  // The wide toolbar's own buttons: every tool of the list but the keyboard tool.
  [[nodiscard]] std::vector<ViewerTool> toolbarButtons();
  [[nodiscard]] ViewerTool fitTool();
  // Present only while the fill is in force or the zoom is above 1.
  [[nodiscard]] std::optional<ViewerTool> panTool();
  [[nodiscard]] ViewerTool displayTool();
  // The dock's column, in order (Part of the phone layout).
  [[nodiscard]] std::vector<ViewerTool> dockTools();
  // The more button's badge: unread chat messages.
  [[nodiscard]] int moreBadge() const;

  // ---- the wide toolbar ----
  [[nodiscard]] bool toolbarVisible() const { return toolbarVisible_; }
  [[nodiscard]] bool toolbarPinned() const { return toolbarPinned_; }
  [[nodiscard]] std::string pinTooltip() const;
  void togglePin();
  void _scheduleToolbarHide();
  void _revealToolbar();
  // The pointer or the keyboard focus came into the toolbar (either form) or left it.
  void pointerEntered();
  void pointerLeft();
  [[nodiscard]] bool hideScheduled() const { return hideTimer_.active(); }

  // ---- the more menu ----
  [[nodiscard]] bool moreMenuOpen() const { return moreMenuOpen_; }
  void toggleMoreMenu();
  void closeMoreMenu();
  // Runs the tool's action from a menu entry: the dock closes first.
  void chooseFromMenu(const ViewerTool &tool);
  // The phone layout's "Open keyboard in text fields".
  [[nodiscard]] bool autoKeyboard() const;
  void setAutoKeyboard(bool on);

  // ---- control and connection ----
  [[nodiscard]] ControlButtonLook controlButton() const;
  void pressControl();
  [[nodiscard]] std::string peerLabel() const;
  [[nodiscard]] std::string connectionWord() const;
  [[nodiscard]] ConnectionDot connectionDot() const;
  [[nodiscard]] std::string connectionTooltip() const;
  // The collapsed toolbar shows the connection when it is known and not good.
  [[nodiscard]] bool connectionPill() const;

  // ---- pickers ----
  [[nodiscard]] quvo::async::Task<void> chooseZoom();
  [[nodiscard]] quvo::async::Task<void> chooseQuality();
  [[nodiscard]] quvo::async::Task<void> chooseTouchMode();
  [[nodiscard]] quvo::async::Task<void> chooseDisplay();

  // ---- fit, fill, pan and the rest of the actions ----
  void _setFill(bool fill);
  void togglePan();
  void _pauseStage();
  [[nodiscard]] bool fullscreen() const;
  [[nodiscard]] quvo::async::Task<void> setFullscreen(bool on);
  void toggleSidePanel();
  void toggleDrawing();
  void toggleSound();

  // ---- the phone tools dock ----
  [[nodiscard]] const PhoneDock &dock() const { return dock_; }
  // The dock for the stage's size: side, height, open state and where everything stands.
  [[nodiscard]] DockLayout dockLayout(StageSize stage);
  void toggleDock();
  void dockDragStart();
  void dockDragMove(StageSize stage, StagePoint delta);
  void dockDragEnd(StageSize stage);
  void dockDragCancel();
  void moveDockToOtherEdge();
  [[nodiscard]] std::string dockHandleTooltip() const;

  [[nodiscard]] const AppLocalizations &l10n() const;

 private:
  [[nodiscard]] ViewerStageModel &stage() const;
  [[nodiscard]] bool offers(SessionFeature feature) const;
  [[nodiscard]] std::string text(const Message &message) const;
  [[nodiscard]] bool fillInForce() const;
  void run(quvo::async::Task<void> action);
  void closeDock();
  void saveDock();
  void addCallTools(std::vector<ViewerTool> &tools);
  quvo::async::Task<void> zoomSteps();
  quvo::async::Task<void> qualitySteps();
  quvo::async::Task<void> touchModeSteps();
  quvo::async::Task<void> displaySteps();
  quvo::async::Task<void> fullscreenSteps(bool on);
  quvo::async::Task<void> browseSteps();

  SessionViewState &frame_;
  ScreenSession &session_;
  quvo::async::Timers &timers_;
  Outside outside_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);

  bool toolbarVisible_ = true;
  bool toolbarPinned_ = false;
  bool moreMenuOpen_ = false;
  quvo::async::Timer hideTimer_;
  PhoneDock dock_;
};

}  // namespace quvo::app
