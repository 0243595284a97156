#pragma once
// `SessionViewState`: the state of the session screen without a toolkit, for both roles.
//
// It observes the one `ScreenSession` the shell gives it and never creates or disposes it.
// On every notification of the session it runs the connection watch and notifies its own
// listeners, which rebuild the page from the phase and texts read here. Every action that
// can fail runs through `act`, which turns a failure into a transient notice
// (`noticeShown`). Asynchronous steps hold a weak token of the state and drop their result
// once the screen is gone.
//
// Lifecycle: created by the screen when it opens (the ticker starts, the watch is attached),
// destroyed when it closes (timers stop, the watch is removed, held remote input released).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/quvo_tone.hpp"
#include "app/session_screen/screen_session.hpp"
#include "app/session_screen/session_safety_model.hpp"
#include "app/session_screen/viewer_stage_model.hpp"
#include "app/session_screen/viewer_tools.hpp"
#include "platform/async/task.hpp"
#include "platform/async/timers.hpp"
#include "platform/ui/change_notifier.hpp"
#include "platform/ui/signal.hpp"
#include "platform/ui/subscription.hpp"

namespace quvo::ui {
class TextClipboard;
}

namespace quvo::app {

class AppLocalizations;

// What the shell gives the session screen besides the session.
struct SessionViewFields {
  bool arabic = false;
  // Drops the ended session (the shell's close).
  std::function<quvo::async::Task<void>()> onClose;
  bool fullscreen = false;
  std::function<void(bool)> onFullscreen;
  bool touchpad = false;
  // The storing callbacks: each change of the view's choices is written back through them,
  // and a failure shows as the screen's notice.
  std::function<quvo::async::Task<void>(bool)> onTouchpadMode;
  std::optional<bool> fillPortrait;
  std::optional<bool> fillLandscape;
  std::optional<bool> dockRight;
  double dockHeight = 0.5;
  bool autoKeyboard = true;
  std::function<quvo::async::Task<void>(bool landscape, bool fill)> onSessionFit;
  std::function<quvo::async::Task<void>(bool right, double height)> onSessionDock;
  std::function<quvo::async::Task<void>(bool)> onAutoRemoteKeyboard;
};

// What the page shows below the header, or the stage instead of it.
enum class SessionPhase { Stage, EndSummary, ViewerWaiting, Consent, Invite, ChooseScreen,
                          SharingPanel };
enum class WaitingKind { SupportCode, ReadCode, WaitingText };

struct EndSummary {
  QuvoTone tone = QuvoTone::Success;
  std::string title;
  std::string text;
  std::optional<std::string> duration;  // "Duration: 12 min"
  bool noteField = false;
};

class SessionViewState : public quvo::ui::ChangeNotifier {
 public:
  // The screen's own outside operations; empty ones get their defaults.
  struct Outside {
    quvo::async::Timers *timers = nullptr;
    quvo::ui::TextClipboard *clipboard = nullptr;
    // Capture goes through the desktop portal / remote control is possible here.
    std::function<bool()> portalCapture;
    std::function<bool()> canControl;
    // Shows the portal confirmation; true only for "Continue".
    std::function<quvo::async::Task<bool>()> confirmPortal;
    // Shows "Choose a screen"; the index of the chosen screen, none when cancelled.
    std::function<quvo::async::Task<std::optional<std::size_t>>(std::vector<ScreenChoice>)>
        pickScreen;
    // Releases the stage's remote input (keys still down, then the release message).
    std::function<void()> releaseInput;
    // Forgets the stage's input state without sending anything.
    std::function<void()> clearInputState;
    // The viewer's tools: pickers, dialogs and the desktop host's full screen.
    ViewerTools::Outside tools;
  };

  SessionViewState(ScreenSession &session, SessionViewFields fields, Outside outside);
  ~SessionViewState() override;

  [[nodiscard]] ScreenSession &session() const { return session_; }
  [[nodiscard]] const SessionViewFields &fields() const { return fields_; }
  [[nodiscard]] const AppLocalizations &l10n() const;
  [[nodiscard]] bool arabic() const { return fields_.arabic; }
  [[nodiscard]] std::int64_t nowMs() const;
  // A transient message to show at the bottom of the page.
  [[nodiscard]] quvo::ui::Signal<const std::string &> &noticeShown() { return noticeShown_; }

  // ---- frame ----
  [[nodiscard]] SessionPhase phase() const;
  [[nodiscard]] std::string title() const;
  [[nodiscard]] std::string stateLabel() const;
  [[nodiscard]] std::optional<std::int64_t> elapsedSince() const;
  [[nodiscard]] bool showEndButton() const { return !session_.consentPending(); }
  [[nodiscard]] std::string endLabel() const;
  [[nodiscard]] bool ending() const { return ending_; }
  [[nodiscard]] bool showReconnect() const;
  // The reconnect banner's lines after its title.
  [[nodiscard]] std::vector<std::string> reconnectLines() const;
  [[nodiscard]] std::optional<std::string> errorBanner() const;
  void dismissError();

  // ---- viewer's waiting view ----
  [[nodiscard]] WaitingKind waitingKind() const;
  [[nodiscard]] std::string supportLinkText() const;
  [[nodiscard]] std::string expiry() const;
  [[nodiscard]] std::string readCodeTitle() const;
  [[nodiscard]] std::string waitingText() const;
  [[nodiscard]] quvo::async::Task<void> copyCode();
  [[nodiscard]] quvo::async::Task<void> copyLink();

  // ---- end summary ----
  [[nodiscard]] EndSummary endSummary() const;

  // ---- invite card and request ----
  [[nodiscard]] bool copyEnabled() const { return session_.sessionCode().has_value(); }
  [[nodiscard]] quvo::async::Task<void> copyInvitation();
  [[nodiscard]] quvo::async::Task<void> copyJoinLink();
  [[nodiscard]] bool requestPending() const;
  [[nodiscard]] bool agentRequest() const { return session_.participant().has_value(); }
  [[nodiscard]] std::string requestTitle() const;
  [[nodiscard]] RequestAnswerModel *requestAnswer() const { return requestAnswer_.get(); }
  [[nodiscard]] AgentModeChoiceModel *agentModeChoice() const { return agentChoice_.get(); }
  [[nodiscard]] const std::string &agentMode() const { return agentMode_; }
  [[nodiscard]] int agentMinutes() const { return agentMinutes_; }
  [[nodiscard]] quvo::async::Task<void> answerRequest(bool allow);

  // ---- consent ----
  [[nodiscard]] ConsentCardModel *consentCard() const { return consentCard_.get(); }

  // ---- screen choice ----
  [[nodiscard]] bool includeSound() const { return includeSound_; }
  void setIncludeSound(bool on);
  [[nodiscard]] quvo::async::Task<void> share();
  [[nodiscard]] std::string portalBody() const;

  // ---- actions ----
  // Runs the action; a failure becomes a notice of its user text. Never fails.
  [[nodiscard]] quvo::async::Task<void> act(quvo::async::Task<void> action);
  void notice(const std::string &text);
  // Ends the session, or closes it once ended; a second press while one runs does nothing.
  [[nodiscard]] quvo::async::Task<void> endOrClose();
  // The shell's Back: true when the screen used it.
  bool dismissControls();

  // ---- application lifecycle ----
  void onResume();
  void onHide();

  // ---- stage state the watch keeps in step (read by the stage) ----
  [[nodiscard]] int keyboardEpoch() const { return keyboardEpoch_; }
  [[nodiscard]] int stageEpoch() const { return stageEpoch_; }
  [[nodiscard]] bool composerOpen() const { return composerOpen_; }
  [[nodiscard]] bool holdStripOpen() const { return holdStripOpen_; }
  [[nodiscard]] bool panelOpen() const { return panelOpen_; }
  [[nodiscard]] int panelTab() const { return panelTab_; }
  [[nodiscard]] bool toolsOpen() const { return toolsOpen_; }
  void setPanelOpen(bool open);
  void setPanelTab(int tab);
  void setToolsOpen(bool open);
  // The desktop host answered a full-screen change: the screen and the shell follow it.
  void setFullscreen(bool on);
  void bumpKeyboardEpoch();
  void bumpStageEpoch();
  void setKeyboardOpen(bool composer, bool holdStrip);
  // The host's focused text field: the composer opens, the tools and the side panel close.
  void openComposerFromFocus();
  // The viewer's stage: view, input capture and view memory.
  [[nodiscard]] ViewerStageModel &stage() const { return *stage_; }
  // The viewer's toolbar, more menu, pickers and phone tools dock.
  [[nodiscard]] ViewerTools &tools() const { return *tools_; }

 private:
  void onSessionChanged();
  void watchConnection();
  void syncParts();
  void onTick();
  void away();
  quvo::async::Task<void> copyText(std::string text, std::optional<std::string> note);
  quvo::async::Task<void> shareSteps();
  [[nodiscard]] std::string displayName() const;

  ScreenSession &session_;
  SessionViewFields fields_;
  Outside outside_;
  quvo::async::Timers &timers_;
  quvo::ui::Signal<const std::string &> noticeShown_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);

  bool ending_ = false;
  bool includeSound_ = false;
  bool panelOpen_ = false;
  int panelTab_ = 0;
  bool toolsOpen_ = false;
  bool composerOpen_ = false;
  bool holdStripOpen_ = false;

  // connection watch
  bool wasConnected_ = false;
  bool couldSendInput_ = false;
  int inputResets_ = 0;
  std::optional<int> lastDisplay_;
  std::optional<int> lastDisplayRevision_;
  std::vector<std::string> lastDisplayNames_;
  int keyboardEpoch_ = 0;
  int stageEpoch_ = 0;

  // invite card and consent
  std::string agentMode_ = "supervised";
  int agentMinutes_ = 15;
  std::optional<std::string> requestKey_;
  std::unique_ptr<RequestAnswerModel> requestAnswer_;
  std::unique_ptr<AgentModeChoiceModel> agentChoice_;
  std::unique_ptr<ConsentCardModel> consentCard_;

  quvo::async::Timer ticker_;
  quvo::ui::Subscription sessionSubscription_;
  std::unique_ptr<ViewerStageModel> stage_;
  std::unique_ptr<ViewerTools> tools_;
};

}  // namespace quvo::app
