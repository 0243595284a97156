#pragma once
// The state of the root screen once start-up has run: what fills the window (loading,
// onboarding, the page shell or the session screen), the shell's layout for the window's
// size, the destinations, sign-in and sign-out, workspaces, and the one current remote
// session with every way it starts and ends.
//
// The view (`WorkspaceView`) owns this model, rebuilds on each notification and shows what
// the model asks for through the outside operations (dialogs, the Back sheet, full screen).
// The model observes the `Workspace`; every change there notifies here too.
//
// Lifetime: operations that wait (a dialog, a server answer, `Workspace.run`) hold a weak
// token of the model and drop their result when the model is gone; a session that arrives
// then is ended and released. Destroying the model releases the inbox and the current session.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/l10n.hpp"
#include "app/shell/pages/home_forms.hpp"
#include "app/core/share_ask_inbox_handle.hpp"
#include "app/core/shell_session.hpp"
#include "platform/async/task.hpp"
#include "platform/ui/change_notifier.hpp"
#include "platform/ui/signal.hpp"

namespace quvo::app {

class Workspace;

// One navigation destination: its page number, icon name and label.
struct Destination {
  int id = 0;
  std::string icon;
  std::string label;
  bool operator==(const Destination &) const = default;
};

// How the page shell is laid out for the space the root screen has.
struct ShellLayout {
  static constexpr int kRailWidth = 740;
  static constexpr int kWideRailWidth = 1080;
  static constexpr int kCompactTopBarWidth = 460;
  static constexpr int kSignatureHeight = 550;
  static constexpr int kWideRail = 224;
  static constexpr int kNarrowRail = 76;

  bool rail = false;
  bool wideRail = false;
  bool bottomBar = false;
  bool compactTopBar = false;
  // The maker's signature at the foot of the wide rail.
  bool signature = false;

  [[nodiscard]] static ShellLayout forSize(int width, int height);
  bool operator==(const ShellLayout &) const = default;
};

// What fills the window.
enum class RootContent { Loading, Onboarding, Pages, Session };

// The sheet Back raises during a live session.
struct BackSheet {
  bool sharing = false;
  std::string title;
  std::string text;
  std::string stay;
  std::string confirm;
};

// One row of the workspaces dialog.
struct WorkspaceRow {
  std::string id;
  std::string title;
  std::string subtitle;
  bool current = false;
};

class WorkspaceViewModel : public quvo::ui::ChangeNotifier {
 public:
  // What the inbox is given; see `syncShareAsks`.
  using InboxWiring = ShareAskInboxWiring;

  // Operations outside the model. Any left empty does nothing (a dialog then closes at once
  // without an answer).
  struct Outside {
    SessionFactory makeSession;
    // Shows the sign-in dialog and completes when it closes.
    std::function<quvo::async::Task<void>(bool registering)> openAuthDialog;
    // Shows the workspaces dialog: no answer, "" for "Join a workspace", or a workspace id.
    std::function<quvo::async::Task<std::optional<std::string>>()> openWorkspaces;
    // Shows the join dialog: the joined workspace's record, or none.
    std::function<quvo::async::Task<std::optional<nlohmann::json>>()> openJoinWorkspace;
    // Shows the two-step set-up: true when two-step sign-in changed.
    std::function<quvo::async::Task<bool>()> openAuthenticator;
    // Asks with the Back sheet: true to end.
    std::function<quvo::async::Task<bool>(BackSheet)> askBackSheet;
    std::function<quvo::async::Task<void>(bool)> setAppFullscreen;
    // The desktop host's status icon follows this session (none: no session).
    std::function<void(HostedSession *)> attachHostShell;
    // Runs a step right after the screen has been drawn.
    std::function<void(std::function<void()>)> afterDraw;
    // Anytime access: a session, or none when it stopped.
    std::function<quvo::async::Task<ShellSessionPtr>(Api &, std::string deviceId,
                                                     std::function<bool()> cancelled,
                                                     std::function<void()> onRecovering)>
        connectUnattended;
    // Asks a device to share; fails with `ShareAskDeclined` or `ShareAskExpired`.
    std::function<quvo::async::Task<ShellSessionPtr>(Api &, std::string deviceId,
                                                     std::function<bool()> cancelled)>
        askToShare;
    // Keeps a picture of the device from a viewer session.
    std::function<void(std::string deviceId, ShellSessionPtr)> watchDeviceThumbnail;
    std::function<std::unique_ptr<ShareAskInboxHandle>(InboxWiring)> makeInbox;
  };

  WorkspaceViewModel(Workspace &workspace, Outside outside);
  ~WorkspaceViewModel() override;

  [[nodiscard]] Workspace &workspace() { return workspace_; }
  [[nodiscard]] const AppLocalizations &l10n() const;
  [[nodiscard]] HomeForms &forms() { return forms_; }
  [[nodiscard]] const ShellSessionPtr &session() const { return session_; }
  [[nodiscard]] bool isSessionActive() const { return session_ != nullptr; }
  // Renewed for every new current session, so each gets a fresh session screen.
  [[nodiscard]] std::uint64_t sessionViewKey() const { return sessionViewKey_; }
  [[nodiscard]] bool appFullscreen() const { return appFullscreen_; }
  [[nodiscard]] bool pendingSupport() const { return pendingSupport_; }
  [[nodiscard]] bool signInOpen() const { return signInOpen_; }
  [[nodiscard]] const std::optional<std::string> &inboxKey() const { return inboxKey_; }
  // Every notice the shell shows, already in the chosen language.
  [[nodiscard]] quvo::ui::Signal<const std::string &> &notices() { return notices_; }

  // ---- the root screen ----
  // Decides what fills the window and runs the steps each rebuild owes (host shell, keyring
  // notice, waiting support start, the sign-in dialog for a pending challenge).
  [[nodiscard]] RootContent build();
  [[nodiscard]] std::vector<Destination> destinations() const;
  [[nodiscard]] static std::vector<Destination> destinationsFor(const nlohmann::json &user,
                                                                bool arabic);
  // The destination the bottom bar marks: the one of the current tab, else the first.
  [[nodiscard]] int bottomBarSelection() const;
  // The rail marks the tab's destination only when it is offered.
  [[nodiscard]] std::optional<int> railSelection() const;
  void selectTab(int tab);
  // Back on the page shell: true when it may leave the root (Home); otherwise shows Home.
  [[nodiscard]] bool backFromPage();

  // ---- top bar ----
  [[nodiscard]] bool signedIn() const;
  [[nodiscard]] bool teamButtonEnabled() const;
  [[nodiscard]] bool signInEnabled() const;
  [[nodiscard]] bool accountMenuHasWorkspaces() const;
  [[nodiscard]] std::string accountName() const;
  [[nodiscard]] std::string accountEmail() const;
  [[nodiscard]] quvo::async::Task<void> toggleLanguage();
  // `darkInForce`: the theme showing now (the system's while it is followed).
  [[nodiscard]] quvo::async::Task<void> toggleTheme(bool darkInForce);
  // The two-step banner's text, or none while it is not shown.
  [[nodiscard]] std::optional<std::string> twoStepBanner() const;
  void dismissTwoStepBanner();
  [[nodiscard]] quvo::async::Task<void> setUpTwoStep();

  // ---- account and workspaces ----
  [[nodiscard]] quvo::async::Task<void> signOut();
  [[nodiscard]] quvo::async::Task<void> showWorkspaces();
  [[nodiscard]] quvo::async::Task<void> selectWorkspace(std::string id);
  [[nodiscard]] quvo::async::Task<void> joinWorkspace();
  [[nodiscard]] static std::vector<WorkspaceRow> workspaceRows(
      const std::vector<nlohmann::json> &records, const std::optional<std::string> &currentId,
      bool arabic);
  // The text of a failed switch or join.
  [[nodiscard]] static std::string workspaceError(const std::exception &error, bool arabic);
  [[nodiscard]] quvo::async::Task<void> authDialog(bool registering = false);
  [[nodiscard]] quvo::async::Task<void> openDevices();
  // Runs an operation through `Workspace.run`; a failure becomes a notice. True on success.
  [[nodiscard]] quvo::async::Task<bool> action(quvo::async::Task<void> operation);
  // Shows a text (through `errorText`) while the shell is shown.
  void notice(const std::string &text);

  // ---- the session lifecycle ----
  [[nodiscard]] quvo::async::Task<void> getHelp(bool validate = true);
  [[nodiscard]] quvo::async::Task<void> joinSession();
  [[nodiscard]] quvo::async::Task<void> startSupport();
  [[nodiscard]] quvo::async::Task<void> startHost();
  [[nodiscard]] quvo::async::Task<void> reconnect(nlohmann::json connection);
  // Back on the session screen; `dismissControls` is the screen's own handling of Back.
  [[nodiscard]] quvo::async::Task<void> backFromSession(
      std::function<bool()> dismissControls = {});
  [[nodiscard]] quvo::async::Task<void> closeSession();
  // The window is being closed: true when it may close now. A live session is ended first,
  // once the user agreed to the same question Back asks (the other side then hears of the
  // end at once instead of waiting for the connection to time out); a pending consent is
  // declined.
  [[nodiscard]] quvo::async::Task<bool> windowClosing();
  // A session the Devices page started: current while the shell is shown.
  void onSession(ShellSessionPtr session);
  void onFullscreen(bool fullscreen);
  [[nodiscard]] BackSheet backSheet() const;
  [[nodiscard]] static BackSheet backSheetFor(bool hosting, bool sharing, bool arabic);
  void syncShareAsks();

 private:
  using StartOperation = std::function<quvo::async::Task<void>(ShellSession &)>;
  using StartDone = std::function<void(WorkspaceViewModel &)>;
  [[nodiscard]] quvo::async::Task<void> start(bool hosting, StartOperation operation,
                                              StartDone onSuccess);
  [[nodiscard]] quvo::async::Task<void> reconnectSteps(nlohmann::json connection);
  // True (after a notice) while a session is current.
  [[nodiscard]] bool refuseWhileSession();
  void makeCurrent(ShellSessionPtr session);
  void settlePendingSupport();
  [[nodiscard]] std::string profileName() const;
  [[nodiscard]] std::optional<std::string> userId() const;
  static void endAndDispose(ShellSessionPtr session);

  Workspace &workspace_;
  Outside outside_;
  HomeForms forms_;
  ShellSessionPtr session_;
  quvo::ui::Subscription sessionSubscription_;
  std::weak_ptr<ShellSession> shownSession_;
  std::uint64_t sessionViewKey_ = 0;
  bool appFullscreen_ = false;
  std::unique_ptr<ShareAskInboxHandle> inbox_;
  std::optional<std::string> inboxKey_;
  bool pendingSupport_ = false;
  bool keyringNoticeShown_ = false;
  bool signInOpen_ = false;
  quvo::ui::Signal<const std::string &> notices_;
  quvo::ui::Subscription workspaceSubscription_;
  // Waiting operations hold a weak copy and stop once the model is gone.
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace quvo::app
