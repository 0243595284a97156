#pragma once
// `HostSharingModel`: the host's live sharing panel without a toolkit.
//
// While this computer shares its screen the panel tells the host user who can see it and
// whether they may control it, walks through the security-code comparison, answers the
// viewer's requests for control and for the other screens, runs the voice call and offers
// the host's tools. It also words the three banners (incoming call, call notice, recording
// request) that the frame shows above the body of every phase but the viewer's picture.
//
// The model keeps no state of the session: every read goes to the session at the time of the
// call, and the view rebuilds from it on each notification of the screen state. Actions
// that can fail run through the screen's `act`, so a failure becomes a transient notice.
// Features whose engine side this build lacks are offered disabled, never pretended.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/core/quvo_tone.hpp"
#include "app/session_screen/screen_session.hpp"
#include "platform/async/task.hpp"

namespace quvo::app {

class AppLocalizations;
class SessionViewState;

// The panel's two arrangements: the card column beside the chat and files panel from 900
// logical pixels on, else the card column alone with that panel as its last item.
enum class HostLayout { SideBySide, Column };

// The items of the card column, top to bottom.
enum class HostCard { ControlRequest, DisplayRequest, Status, Call, Tools, Preview, ChatPanel };

struct PanelButton {
  std::string label;
  bool enabled = true;
};

struct ControlRequestCard {
  // False: this computer cannot be controlled, and the card only answers "OK".
  bool canControl = true;
  std::string title;
  std::string text;
  // While the code is not confirmed: the waiting line before the code is known, or the
  // code with the line asking to compare it.
  std::optional<std::string> preparing;
  std::optional<std::string> code;
  std::string askLine;
  PanelButton decline;  // "Not now", or "OK" when it cannot be controlled
  std::optional<PanelButton> allow;
  std::optional<std::string> mismatch;
};

struct DisplayRequestCard {
  std::string title;
  std::string text;
  PanelButton decline;
  PanelButton allow;
};

struct PillText {
  std::string label;
  bool positive = false;
  std::optional<QuvoTone> tone;
};

enum class CodeComparison { None, NoticeOnly, Compare };
enum class ControlButton { None, Allow, Stop, Reason };

struct SharingStatusCard {
  bool connected = false;
  std::string title;
  std::vector<PillText> pills;
  std::optional<PanelButton> switchToSupervised;
  std::optional<std::string> agentNotice;
  std::optional<PanelButton> secretEntry;
  bool secretEntryOn = false;
  // "Security code: 123 456" once the code is confirmed.
  std::optional<std::string> codeLine;
  CodeComparison comparison = CodeComparison::None;
  std::string helperReads;
  std::string code;
  PanelButton matches;
  std::string different;
  std::string privateNotice;
  std::optional<std::string> panicNote;
  ControlButton control = ControlButton::None;
  PanelButton controlButton;
  std::string reason;
};

struct CallCard {
  bool calling = false;  // ringing icon while calling, call icon while active
  std::string text;
  bool showMute = false;
  bool micMuted = false;
  std::string muteTooltip;
  std::string endLabel;
};

enum class HostToolId {
  StartCall, ChangeScreen, SwitchScreens, Clipboard, ShareFolder, Quality, ClearMarks, Report
};

struct HostTool {
  HostToolId id;
  std::string label;
  bool enabled = true;
  // The switching chip: switching is allowed; the folder button: a folder is shared.
  bool selected = false;
  // Why an unavailable tool cannot be used now (its tooltip); empty while it can.
  std::string why;
};

enum class BannerKind { IncomingCall, CallNotice, RecordingRequest };

struct PanelBanner {
  BannerKind kind;
  std::string text;
  // Buttons in order; the first refuses and holds the initial focus when there are two.
  std::vector<PanelButton> buttons;
};

// Labels the panel shares with the viewer's stage and its connection details.
// "Automatic", "Data saver", "High detail", or "Balanced" for any other preset.
[[nodiscard]] std::string qualityLabel(const std::string &preset, const AppLocalizations &l10n);
// The requested preset's label, or "Automatic · " and the preset in force while automatic.
[[nodiscard]] std::string currentQualityLabel(const ScreenSession &session,
                                              const AppLocalizations &l10n);
// "Good", "Fair" or "Poor" from the link quality (none counts as good).
[[nodiscard]] std::string connectionWord(const ScreenSession &session,
                                         const AppLocalizations &l10n);
// "Calling …", "On a call with …" or "On a call. … is muted.".
[[nodiscard]] std::string callStatusText(const ScreenSession &session,
                                         const AppLocalizations &l10n);
// The text of the session's call notice, none without one.
[[nodiscard]] std::optional<std::string> callNoticeText(const ScreenSession &session,
                                                        const AppLocalizations &l10n);

class HostSharingModel {
 public:
  static constexpr int kSideBySideWidth = 900;
  static constexpr int kChatPanelWidth = 340;
  static constexpr int kChatPanelHeight = 380;
  static constexpr int kColumnMaxWidth = 640;

  struct QualityOption {
    std::string value;
    std::string label;
  };

  // What the panel needs of the program; empty ones get their defaults (the host bridge and
  // the host shell) or do nothing.
  struct Outside {
    std::function<bool()> canControl;
    std::function<bool()> switchableDisplays;
    std::function<std::optional<std::string>()> cannotControlReason;
    std::function<std::optional<std::string>(const AppLocalizations &)> panicNote;
    // The platform's folder chooser with a title; the chosen path, none when cancelled.
    std::function<quvo::async::Task<std::optional<std::string>>(std::string title)> chooseFolder;
    // "Let them switch screens?": true only for Allow.
    std::function<quvo::async::Task<bool>()> confirmDisplaySharing;
    // The option picker: title, options, the current value; the picked value or none.
    std::function<quvo::async::Task<std::optional<std::string>>(
        std::string title, std::vector<QualityOption> options, std::string current)>
        pickOption;
    // Opens the session clipboard dialog (the screen's held input released first).
    std::function<void()> openClipboard;
    std::function<void()> openReport;
  };

  HostSharingModel(SessionViewState &state, Outside outside);
  ~HostSharingModel();
  HostSharingModel(const HostSharingModel &) = delete;
  HostSharingModel &operator=(const HostSharingModel &) = delete;

  [[nodiscard]] static HostLayout layoutFor(int width);
  // The card column's items for the layout, in order.
  [[nodiscard]] std::vector<HostCard> cards(HostLayout layout) const;

  [[nodiscard]] ControlRequestCard controlRequestCard() const;
  [[nodiscard]] DisplayRequestCard displayRequestCard() const;
  [[nodiscard]] SharingStatusCard sharingStatusCard() const;
  [[nodiscard]] CallCard hostCallCard() const;
  [[nodiscard]] std::vector<HostTool> hostTools() const;
  [[nodiscard]] std::vector<PanelBanner> banners() const;

  // ---- labels ----
  [[nodiscard]] std::string qualityLabel(const std::string &preset) const;
  [[nodiscard]] std::string currentQualityLabel() const;
  [[nodiscard]] std::string callStatusText() const;
  [[nodiscard]] std::optional<std::string> callNoticeText() const;
  [[nodiscard]] std::string connectionWord() const;
  // Whole minutes of the agent's full control left: the whole seconds, divided by 60 and
  // rounded up (60 s: 1, 61 s: 2, the last second: 0).
  [[nodiscard]] static long long fullControlMinutes(std::chrono::milliseconds left);
  [[nodiscard]] bool agentTakesPart() const;

  // ---- actions (each safe to call whatever the state; a disabled one does nothing) ----
  [[nodiscard]] quvo::async::Task<void> answerControlRequest(bool allow);
  [[nodiscard]] quvo::async::Task<void> reportCodeMismatch();
  [[nodiscard]] quvo::async::Task<void> confirmCode();
  // "Allow control" (at once) or "Stop control" (through the action runner).
  [[nodiscard]] quvo::async::Task<void> pressControl();
  [[nodiscard]] quvo::async::Task<void> answerDisplayRequest(bool allow);
  [[nodiscard]] quvo::async::Task<void> switchToSupervised();
  void toggleSecretEntry();
  void toggleMicrophone();
  [[nodiscard]] quvo::async::Task<void> hangUp();
  [[nodiscard]] quvo::async::Task<void> runTool(HostToolId tool);
  // The switching chip: selecting asks first; clearing withdraws at once.
  [[nodiscard]] quvo::async::Task<void> setDisplaySwitching(bool on);
  [[nodiscard]] quvo::async::Task<void> shareFolder();
  [[nodiscard]] quvo::async::Task<void> pickQuality();
  // A banner's button by its index in `PanelBanner::buttons`.
  [[nodiscard]] quvo::async::Task<void> pressBanner(BannerKind kind, std::size_t button);

  [[nodiscard]] const AppLocalizations &l10n() const;

 private:
  [[nodiscard]] ScreenSession &session() const;
  [[nodiscard]] bool canControl() const;
  // The peer's name, else the given fallback.
  [[nodiscard]] std::string peerLabel(bool lowerFallback) const;
  // The status title's name: the agent and the person it acts for, else the peer.
  [[nodiscard]] std::string helperLabel() const;
  [[nodiscard]] bool confirmed() const;
  [[nodiscard]] bool codeKnown() const;
  [[nodiscard]] bool featureOn(SessionFeature feature) const;
  quvo::async::Task<void> shareFolderSteps();
  quvo::async::Task<void> switchingSteps();
  quvo::async::Task<void> qualitySteps();

  SessionViewState &state_;
  Outside outside_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace quvo::app
