/*
 * Decides what the root screen shows and runs the shell's longer operations: sign-in, switching
 * workspace, and starting, reconnecting and ending the one current session. Workspace changes
 * reach the view through notifyListeners(), and build() then picks the content for the redraw. The
 * different routes to a session meet in makeCurrent(), and a session that arrives while another is
 * current is ended instead. Dialogs, timers and connections come in as functions in outside_, many
 * of them optional. Coroutines hold a weak copy of life_ and test it after an await, because the
 * model can be destroyed while they are suspended.
 */
#include "app/shell/workspace_view_model.hpp"

#include <chrono>
#include <stdexcept>
#include <utility>

#include <glib.h>

#include "app/core/json_fields.hpp"
#include "app/core/api_exception.hpp"
#include "app/core/labels.hpp"
#include "app/core/workspace.hpp"
#include "app/core/state_messages.hpp"
#include "app/shell/shell_messages.hpp"
#include "platform/async/ops.hpp"
#include "platform/text/trim.hpp"
#include "platform/async/call_keeping.hpp"

namespace quvo::app {

using quvo::text::trimmed;
namespace {

using wire::textOf;

using nlohmann::json;
using quvo::async::Task;

// Takes the session by value, so the coroutine frame keeps it alive until both steps are done,
// even when the caller has dropped its own pointer. Disposal waits for the end to finish.
Task<void> endThenDispose(ShellSessionPtr session) {
  co_await endQuietly(session);
  session->dispose();
}

// A switch of workspace whose server refusal is worded for the shell.
Task<void> switchWorded(Workspace &workspace, std::string id, bool arabic) {
  std::optional<ApiException> worded;
  try {
    co_await workspace.switchWorkspace(std::move(id));
  } catch (const ApiException &error) {
    // Replaces just the text. Status and code are carried over, so whoever catches the new
    // exception can still tell the cases apart. Exceptions of other types pass through unchanged.
    worded.emplace(WorkspaceViewModel::workspaceError(error, arabic), error.status(),
                   error.code());
  }
  if (worded) {
    throw *worded;
  }
}

// The id is the value that workspace.tab() holds, not a position in the list; railSelection()
// matches on it.
Destination destination(int id, const char *icon, const Message &label, bool arabic) {
  return Destination{id, icon, std::string(l10nFor(arabic)(label))};
}

}  // namespace

// ---- layout ----

ShellLayout ShellLayout::forSize(int width, int height) {
  ShellLayout layout;
  // Lower bounds are inclusive: a width of exactly kRailWidth already gets the rail. The bottom
  // bar is its exact opposite, so one of the two is present at any size. Height matters for the
  // signature alone.
  layout.rail = width >= kRailWidth;
  layout.wideRail = width >= kWideRailWidth;
  layout.bottomBar = !layout.rail;
  layout.compactTopBar = width < kCompactTopBarWidth;
  layout.signature = layout.wideRail && height >= kSignatureHeight;
  return layout;
}

// ---- life ----

WorkspaceViewModel::WorkspaceViewModel(Workspace &workspace, Outside outside)
    : workspace_(workspace), outside_(std::move(outside)) {
  // The inbox is brought up to date before listeners hear of the change. The callback holds a
  // plain this, so the destructor has to drop this subscription.
  workspaceSubscription_ = workspace_.addListener([this] {
    syncShareAsks();
    notifyListeners();
  });
  // The workspace may already be initialized and signed in, in which case no change would come to
  // start the inbox.
  syncShareAsks();
}

WorkspaceViewModel::~WorkspaceViewModel() {
  // Goes first, so that coroutines and posted steps holding a weak copy see the model as gone
  // before its members are taken apart.
  life_.reset();
  // The host shell keeps no session that is about to go.
  if (outside_.attachHostShell) {
    outside_.attachHostShell(nullptr);
  }
  workspaceSubscription_.reset();
  sessionSubscription_.reset();
  if (inbox_) {
    inbox_->dispose();
    inbox_.reset();
  }
  forms_.dispose();
  if (session_) {
    // session_ is emptied before dispose(), so anything that disposal sets off finds no current
    // session.
    ShellSessionPtr session = std::move(session_);
    session->dispose();
  }
  dispose();
}

const AppLocalizations &WorkspaceViewModel::l10n() const { return l10nFor(workspace_.arabic()); }

void WorkspaceViewModel::notice(const std::string &text) {
  // Accepts wording in the current language as well as raw failure text from workspace.error();
  // errorText() is applied to both.
  notices_.emit(errorText(text, workspace_.arabic()));
}

// A signed-in user is a JSON object. Any other value, null included, counts as signed out.
bool WorkspaceViewModel::signedIn() const { return workspace_.user().is_object(); }

std::string WorkspaceViewModel::profileName() const {
  return trimmed(textOf(workspace_.user(), "name").value_or(""));
}

std::optional<std::string> WorkspaceViewModel::userId() const {
  const json &user = workspace_.user();
  if (user.is_object() && user.contains("id")) {
    // An id that is not a string is written out as JSON, so the number 42 becomes "42" and can be
    // compared as text.
    return user["id"].is_string() ? user["id"].get<std::string>() : user["id"].dump();
  }
  return std::nullopt;
}

// ---- the root screen ----

RootContent WorkspaceViewModel::build() {
  // Repeated on each build, so the host shell follows the current session and is detached with
  // null once there is none.
  if (outside_.attachHostShell) {
    outside_.attachHostShell(session_ ? session_->hosted() : nullptr);
  }
  std::weak_ptr<int> life = life_;
  // Notices and dialogs are put off until the drawing is over, because opening them inside build()
  // could start another rebuild in the middle of this one. Without a hook, the step is posted to
  // the main loop.
  auto afterDraw = [this](std::function<void()> step) {
    if (outside_.afterDraw) {
      outside_.afterDraw(std::move(step));
    } else {
      quvo::async::postToMain(std::move(step));
    }
  };
  if (workspace_.keyringUnavailable() && !keyringNoticeShown_) {
    // Set before the step is queued, so further builds before it runs do not queue a second
    // notice.
    keyringNoticeShown_ = true;
    afterDraw([this, life] {
      if (!life.expired()) {
        notice(std::string(l10n()(msg::kKeyringNotice)));
      }
    });
  }
  // The order of these tests is the priority: loading hides everything, onboarding hides the
  // session and the pages, and a pending sign-in opens a dialog over whichever content is returned
  // below.
  if (!workspace_.initialized()) {
    return RootContent::Loading;
  }
  settlePendingSupport();
  if (workspace_.needsOnboarding()) {
    return RootContent::Onboarding;
  }
  if (!workspace_.pendingAuth().is_null() && !signInOpen_) {
    afterDraw([this, life] {
      // Tested again because several builds can queue this step before the first one runs. That
      // one sets signInOpen_ in authDialog(), and the later ones then do nothing.
      if (!life.expired() && !workspace_.pendingAuth().is_null() && !signInOpen_) {
        quvo::async::spawn(authDialog(false));
      }
    });
  }
  if (session_) {
    // The key grows when a different session object is shown and stays put across rebuilds of the
    // same one, which lets the view tell whether to keep its session screen. shownSession_ is
    // weak, so it does not keep an ended session alive.
    if (shownSession_.lock() != session_) {
      ++sessionViewKey_;
      shownSession_ = session_;
    }
    return RootContent::Session;
  }
  return RootContent::Pages;
}

void WorkspaceViewModel::settlePendingSupport() {
  // Resumes a request for support that startSupport() set aside for onboarding. Signing out
  // cancels it; unfinished onboarding or a current session leaves it waiting for a later build.
  if (!pendingSupport_) {
    return;
  }
  if (!signedIn()) {
    pendingSupport_ = false;
    return;
  }
  if (workspace_.needsOnboarding() || session_) {
    return;
  }
  // Cleared before the step is queued, so repeated builds start support once. startSupport() sets
  // it again if onboarding turns out to be needed after all.
  pendingSupport_ = false;
  std::weak_ptr<int> life = life_;
  auto step = [this, life] {
    if (!life.expired()) {
      quvo::async::spawn(startSupport());
    }
  };
  if (outside_.afterDraw) {
    outside_.afterDraw(std::move(step));
  } else {
    quvo::async::postToMain(std::move(step));
  }
}

std::vector<Destination> WorkspaceViewModel::destinationsFor(const json &user, bool arabic) {
  // Ids stay fixed while the list varies: signed out gives 0 and 4, a plain member 0, 1, 2 and 4,
  // an owner or admin 0 to 4. Home is always first, which bottomBarSelection() relies on.
  std::vector<Destination> list;
  const bool signedIn = user.is_object();
  const std::string role = signedIn ? textOf(user, "role").value_or("") : "";
  list.push_back(destination(0, "go-home-symbolic", msg::kTabHome, arabic));
  if (signedIn) {
    list.push_back(destination(1, "computer-symbolic", msg::kTabDevices, arabic));
    list.push_back(destination(2, "document-open-recent-symbolic", msg::kTabSessions, arabic));
  }
  if (role == "owner" || role == "admin") {
    list.push_back(destination(3, "system-users-symbolic", msg::kTabTeam, arabic));
  }
  list.push_back(destination(4, "preferences-system-symbolic", msg::kTabSettings, arabic));
  return list;
}

std::vector<Destination> WorkspaceViewModel::destinations() const {
  return destinationsFor(workspace_.user(), workspace_.arabic());
}

std::optional<int> WorkspaceViewModel::railSelection() const {
  for (const Destination &d : destinations()) {
    if (d.id == workspace_.tab()) {
      return d.id;
    }
  }
  return std::nullopt;
}

int WorkspaceViewModel::bottomBarSelection() const {
  // The stored tab can be missing from the list, for instance tab 3 after the user loses the admin
  // role. The rail then shows no selection, while the bar falls back to the first entry, Home.
  std::optional<int> selected = railSelection();
  return selected ? *selected : destinations().front().id;
}

void WorkspaceViewModel::selectTab(int tab) {
  workspace_.setTab(tab);
  workspace_.notifyListeners();
}

bool WorkspaceViewModel::backFromPage() {
  // True means Home was already showing and nothing changed here; false means the back press was
  // used up by going to Home.
  if (workspace_.tab() == 0) {
    return true;
  }
  selectTab(0);
  return false;
}

// ---- top bar ----

bool WorkspaceViewModel::teamButtonEnabled() const {
  return workspace_.workspaceId().has_value() && !workspace_.busy();
}

bool WorkspaceViewModel::signInEnabled() const { return !workspace_.busy(); }

bool WorkspaceViewModel::accountMenuHasWorkspaces() const {
  return workspace_.workspaceId().has_value();
}

std::string WorkspaceViewModel::accountName() const {
  return textOf(workspace_.user(), "name").value_or("");
}

std::string WorkspaceViewModel::accountEmail() const {
  return textOf(workspace_.user(), "email").value_or("");
}

Task<void> WorkspaceViewModel::toggleLanguage() {
  Workspace::SettingsChange change;
  change.arabic = !workspace_.arabic();
  co_await workspace_.settings(change);
}

Task<void> WorkspaceViewModel::toggleTheme(bool darkInForce) {
  Workspace::SettingsChange change;
  // The new value is the opposite of the theme the caller reports as showing, not of a stored
  // setting.
  change.dark = !darkInForce;
  co_await workspace_.settings(change);
}

std::optional<std::string> WorkspaceViewModel::twoStepBanner() const {
  if (!workspace_.twoStepDue() || workspace_.twoStepBannerDismissed() || !signedIn()) {
    return std::nullopt;
  }
  // The due time is in milliseconds since the Unix epoch: 86400000 is the start of 2 January 1970
  // in UTC. The dereference relies on the test above.
  const auto due = std::chrono::system_clock::time_point(
      std::chrono::milliseconds(*workspace_.twoStepDue()));
  return l10n().format(msg::kTwoStepBanner, {dateOnlyLabel(due, workspace_.arabic())});
}

void WorkspaceViewModel::dismissTwoStepBanner() {
  workspace_.setTwoStepBannerDismissed(true);
  workspace_.notifyListeners();
}

Task<void> WorkspaceViewModel::setUpTwoStep() {
  if (!outside_.openAuthenticator) {
    co_return;
  }
  std::weak_ptr<int> life = life_;
  const bool changed = co_await quvo::async::callKeeping(outside_.openAuthenticator);
  if (life.expired() || !changed) {
    co_return;
  }
  // The server revoked every sign-in when two-step sign-in changed.
  co_await workspace_.signOut(true);
}

// ---- account and workspaces ----

Task<bool> WorkspaceViewModel::action(Task<void> operation) {
  std::weak_ptr<int> life = life_;
  Workspace &workspace = workspace_;
  const bool ok = co_await workspace.run(std::move(operation));
  // A false result without failure text stays silent. The life test comes first because notice()
  // needs the model.
  if (!ok && !life.expired() && workspace.error()) {
    notice(*workspace.error());
  }
  co_return ok;
}

Task<void> WorkspaceViewModel::signOut() {
  std::weak_ptr<int> life = life_;
  Workspace &workspace = workspace_;
  const bool ok = co_await action(workspace.signOut());
  // A sign-out the server could not confirm completes, leaving its warning as the failure
  // text; the user has to know the token may still be valid elsewhere.
  if (ok && !life.expired() && workspace.error()) {
    // The stored warning is compared with its English wording, so a match can be shown in the
    // current language.
    if (*workspace.error() == msg::kSignOutUnconfirmed.en) {
      notice(std::string(l10n()(msg::kSignOutUnconfirmed)));
    } else {
      notice(*workspace.error());
    }
  }
}

bool WorkspaceViewModel::refuseWhileSession() {
  // Returns true when it has refused and told the user, so callers just stop.
  if (!session_) {
    return false;
  }
  notice(std::string(l10n()(msg::kEndCurrentSessionFirst)));
  return true;
}

Task<void> WorkspaceViewModel::showWorkspaces() {
  // The order matters: a busy workspace is ignored silently, while a current session gets a
  // notice.
  if (workspace_.busy() || refuseWhileSession() || !outside_.openWorkspaces) {
    co_return;
  }
  std::weak_ptr<int> life = life_;
  std::optional<std::string> answer =
      co_await quvo::async::callKeeping(outside_.openWorkspaces);
  // No answer means the dialog was closed without a choice, an empty one asks to join by invite,
  // and any other is the id of the workspace to open.
  if (life.expired() || !answer) {
    co_return;
  }
  if (answer->empty()) {
    co_await joinWorkspace();
  } else {
    co_await selectWorkspace(*answer);
  }
}

Task<void> WorkspaceViewModel::selectWorkspace(std::string id) {
  // Asked again although showWorkspaces() has already done so, because a session may have become
  // current while the dialog was open.
  if (refuseWhileSession()) {
    co_return;
  }
  std::weak_ptr<int> life = life_;
  (void)co_await action(switchWorded(workspace_, id, workspace_.arabic()));
  // Success is read from the workspace itself. Typed form text is dropped once the requested
  // workspace is in force and kept when the switch failed.
  if (!life.expired() && workspace_.workspaceId() == id) {
    forms_.clear();
  }
}

Task<void> WorkspaceViewModel::joinWorkspace() {
  if (!outside_.openJoinWorkspace) {
    co_return;
  }
  std::weak_ptr<int> life = life_;
  std::optional<json> record =
      co_await quvo::async::callKeeping(outside_.openJoinWorkspace);
  if (life.expired() || !record) {
    co_return;
  }
  notice(std::string(l10n()(msg::kInviteAccepted)));
  // The invite is already accepted here, so its notice stands even if the switch is then refused
  // because of a current session. A record without an id leaves the workspace as it is.
  if (std::optional<std::string> id = textOf(*record, "id")) {
    co_await selectWorkspace(*id);
  }
}

std::vector<WorkspaceRow> WorkspaceViewModel::workspaceRows(
    const std::vector<json> &records, const std::optional<std::string> &currentId, bool arabic) {
  std::vector<WorkspaceRow> rows;
  for (const json &record : records) {
    WorkspaceRow row;
    row.id = textOf(record, "id").value_or("");
    row.title = textOf(record, "name").value_or("");
    // Without a current id no row is marked, and each one shows its role instead.
    row.current = currentId && row.id == *currentId;
    row.subtitle = row.current ? std::string(l10nFor(arabic)(msg::kCurrentWorkspace))
                               : roleLabel(textOf(record, "role").value_or(""), arabic);
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string WorkspaceViewModel::workspaceError(const std::exception &error, bool arabic) {
  if (const auto *api = dynamic_cast<const ApiException *>(&error)) {
    const std::string code = api->code().value_or("");
    const AppLocalizations &l10n = l10nFor(arabic);
    if (code == "workspace_invite_invalid") {
      return std::string(l10n(msg::kInviteInvalid));
    }
    if (code == "workspace_membership_inactive") {
      return std::string(l10n(msg::kMembershipInactive));
    }
    if (code == "workspace_access_denied" || code == "workspace_sign_in_required") {
      return std::string(l10n(msg::kWorkspaceAccessDenied));
    }
  }
  return errorText(error, arabic);
}

Task<void> WorkspaceViewModel::authDialog(bool registering) {
  if (signInOpen_) {
    co_return;
  }
  // Set before the dialog is awaited, so a second request returns at once. Completion does not
  // mean the user signed in; callers test signedIn() themselves.
  signInOpen_ = true;
  std::weak_ptr<int> life = life_;
  if (outside_.openAuthDialog) {
    co_await quvo::async::callKeeping(outside_.openAuthDialog, registering);
  }
  if (!life.expired()) {
    signInOpen_ = false;
  }
}

Task<void> WorkspaceViewModel::openDevices() {
  std::weak_ptr<int> life = life_;
  if (!signedIn()) {
    co_await authDialog(false);
    if (life.expired()) {
      co_return;
    }
  }
  // Both are tested after the dialog, since the user may have closed it without signing in, or a
  // session may have become current meanwhile.
  if (signedIn() && !session_) {
    selectTab(1);
  }
}

// ---- the session lifecycle ----

void WorkspaceViewModel::endAndDispose(ShellSessionPtr session) {
  // Touches no member, which matters because start() and the inbox callback also come here once
  // the model is gone. The spawned coroutine owns the session from then on.
  quvo::async::spawn(endThenDispose(std::move(session)));
}

void WorkspaceViewModel::makeCurrent(ShellSessionPtr session) {
  // Expects a session that is not null and an empty session_; callers test both first. The new
  // subscription takes the place of the last session's, and changes inside the session now redraw
  // the shell.
  session_ = std::move(session);
  sessionSubscription_ = session_->changes().addListener([this] { notifyListeners(); });
  notifyListeners();
}

Task<void> WorkspaceViewModel::start(bool hosting, StartOperation operation,
                                     StartDone onSuccess) {
  if (!outside_.makeSession) {
    co_return;
  }
  std::weak_ptr<int> life = life_;
  Workspace &workspace = workspace_;
  // The session stays local until it has started, so a failed start is never shown as current. The
  // workspace reference and this pointer live in the coroutine frame, apart from the model.
  ShellSessionPtr session = outside_.makeSession(workspace.api(), hosting);
  const bool ok = co_await workspace.run(operation(*session));
  if (life.expired()) {
    endAndDispose(std::move(session));
    co_return;
  }
  if (!ok) {
    session->dispose();
    if (workspace.error()) {
      notice(*workspace.error());
    }
    co_return;
  }
  if (session_) {
    // Another session (an accepted ask) became current while this one started: one session
    // at a time, and never one this computer shares without a screen showing it.
    endAndDispose(std::move(session));
    notice(std::string(l10n()(msg::kEndCurrentSessionFirst)));
    co_return;
  }
  // Runs just before the session becomes current, so a start that fails or comes second leaves the
  // typed code or passcode in the form for another try.
  if (onSuccess) {
    onSuccess(*this);
  }
  makeCurrent(std::move(session));
}

Task<void> WorkspaceViewModel::getHelp(bool validate) {
  if (refuseWhileSession()) {
    co_return;
  }
  const bool arabic = workspace_.arabic();
  if (validate && !forms_.validateHelp(arabic)) {
    co_return;
  }
  // The name falls back from the typed one to the profile name and then to the word for a guest,
  // so it is not left blank for someone signed out.
  std::string name = trimmed(forms_.helpName);
  if (name.empty()) {
    name = profileName();
  }
  if (name.empty()) {
    name = std::string(l10n()(msg::kGuest));
  }
  const std::string code = withoutSpaces(forms_.helpCode);
  // Named first: GCC 12 destroys a closure temporary of a co_await expression twice.
  StartOperation operation = [code, name](ShellSession &session) {
    return session.claimSupport(code, name);
  };
  StartDone done = [](WorkspaceViewModel &model) {
    model.forms_.helpCode.clear();
    model.forms_.notifyListeners();
  };
  co_await start(true, std::move(operation), std::move(done));
}

Task<void> WorkspaceViewModel::joinSession() {
  if (refuseWhileSession()) {
    co_return;
  }
  const std::string invalid(l10n()(msg::kJoinInvalid));
  if (!forms_.validateConnect(profileName(), workspace_.arabic())) {
    notice(invalid);
    co_return;
  }
  std::string name = trimmed(forms_.guest);
  if (name.empty()) {
    name = profileName();
  }
  const std::string code = withoutSpaces(forms_.code);
  const std::string passcode = forms_.passcode;
  // Checks the exact values about to be sent: nine digits for the code, six for the passcode, and
  // a name after the profile fallback.
  if (!allDigits(code, 9) || !allDigits(passcode, 6) || name.empty()) {
    notice(invalid);
    co_return;
  }
  StartOperation operation = [code, passcode, name](ShellSession &session) {
    return session.join(code, passcode, name);
  };
  StartDone done = [](WorkspaceViewModel &model) {
    model.forms_.passcode.clear();
    model.forms_.notifyListeners();
  };
  co_await start(false, std::move(operation), std::move(done));
}

Task<void> WorkspaceViewModel::startSupport() {
  if (refuseWhileSession()) {
    co_return;
  }
  std::weak_ptr<int> life = life_;
  if (!signedIn()) {
    co_await authDialog(false);
    if (life.expired() || !signedIn()) {
      co_return;
    }
  }
  if (workspace_.needsOnboarding()) {
    // The request is parked, and the notification brings a build() that shows onboarding.
    // settlePendingSupport() calls this method afresh once that is done.
    pendingSupport_ = true;
    notifyListeners();
    co_return;
  }
  if (!workspace_.deviceId()) {
    notice(std::string(l10n()(msg::kViewersCantGiveHelp)));
    co_return;
  }
  const std::string deviceId = *workspace_.deviceId();
  StartOperation operation = [deviceId](ShellSession &session) {
    return session.startSupport(deviceId);
  };
  co_await start(false, std::move(operation), StartDone());
}

Task<void> WorkspaceViewModel::startHost() {
  if (refuseWhileSession()) {
    co_return;
  }
  if (!workspace_.deviceId()) {
    notice(std::string(l10n()(msg::kViewersCantShare)));
    co_return;
  }
  const std::string deviceId = *workspace_.deviceId();
  StartOperation operation = [deviceId](ShellSession &session) {
    return session.startHost(deviceId);
  };
  co_await start(true, std::move(operation), StartDone());
}

Task<void> WorkspaceViewModel::reconnect(json connection) {
  if (refuseWhileSession()) {
    co_return;
  }
  (void)co_await action(reconnectSteps(std::move(connection)));
}

Task<void> WorkspaceViewModel::reconnectSteps(json connection) {
  // Failures are thrown from here rather than shown, because action() runs these steps and turns
  // the workspace's failure text into a notice.
  std::weak_ptr<int> life = life_;
  Workspace &workspace = workspace_;
  const bool arabic = workspace.arabic();
  const AppLocalizations &words = l10nFor(arabic);
  // The user and the workspace header are noted at the start. A change in either while connecting
  // makes the attempt stale and cancels it.
  const std::optional<std::string> user = userId();
  const std::optional<std::string> header = workspace.api().workspaceId();
  const std::optional<std::string> deviceId = textOf(connection, "deviceId");
  if (!deviceId) {
    throw std::runtime_error(std::string(words(msg::kConnectionWithoutDevice)));
  }
  ShellSessionPtr session;
  // "anytime" connects without asking anyone at the device. Any other mode, or none, asks the
  // person there to share and waits for the reply.
  if (textOf(connection, "mode") == "anytime") {
    if (!outside_.connectUnattended) {
      throw std::runtime_error(std::string(words(msg::kNotBuiltText)));
    }
    std::function<bool()> cancelled = [this, life, &workspace, user, header] {
      // The life test must come first: the tests after it read members, and || stops before them
      // when the model is gone.
      return life.expired() || session_ != nullptr || workspace.switching() ||
             workspace.api().workspaceId() != header || userId() != user;
    };
    std::function<void()> onRecovering = [this, life, &words] {
      if (!life.expired()) {
        notice(std::string(words(msg::kReconnecting)));
      }
    };
    session = co_await quvo::async::callKeeping(outside_.connectUnattended, workspace.api(),
                                                *deviceId, std::move(cancelled),
                                                std::move(onRecovering));
    if (!session) {
      co_return;
    }
  } else {
    if (!outside_.askToShare) {
      throw std::runtime_error(std::string(words(msg::kNotBuiltText)));
    }
    notice(words.format(msg::kAskedWaiting, {textOf(connection, "name").value_or("")}));
    bool declined = false;
    bool expired = false;
    try {
      // Cancels only when the model goes. A session that becomes current during the wait is dealt
      // with after the reply, below.
      std::function<bool()> cancelled = [life] { return life.expired(); };
      session = co_await quvo::async::callKeeping(outside_.askToShare, workspace.api(), *deviceId,
                                                  std::move(cancelled));
    } catch (const ShareAskDeclined &) {
      declined = true;
    } catch (const ShareAskExpired &) {
      expired = true;
    }
    if (declined) {
      throw ApiException(std::string(words(msg::kHostDeclined)), 409);
    }
    if (expired) {
      throw ApiException(std::string(words(msg::kHostNoReply)), 409);
    }
    if (!session) {
      co_return;
    }
  }
  // The wait may have outlived the model or let another session in, so the new one is ended here
  // instead of replacing it.
  if (life.expired() || session_) {
    co_await endQuietly(session);
    session->dispose();
    co_return;
  }
  // Passed as a copy, because the thumbnail watch below needs the same session.
  makeCurrent(session);
  if (outside_.watchDeviceThumbnail) {
    outside_.watchDeviceThumbnail(*deviceId, session);
  }
}

void WorkspaceViewModel::onSession(ShellSessionPtr session) {
  if (!session) {
    return;
  }
  if (session_) {
    endAndDispose(std::move(session));
    return;
  }
  makeCurrent(std::move(session));
}

void WorkspaceViewModel::onFullscreen(bool fullscreen) {
  // Kept for leaving full screen when the session closes; the session screen already shows
  // the change, so nothing is rebuilt under the user's hands.
  appFullscreen_ = fullscreen;
}

BackSheet WorkspaceViewModel::backSheetFor(bool hosting, bool sharing, bool arabic) {
  const AppLocalizations &l10n = l10nFor(arabic);
  BackSheet sheet;
  sheet.sharing = sharing;
  sheet.title = std::string(l10n(sharing ? msg::kStopSharingTitle : msg::kEndSessionTitle));
  // Three cases: a host sharing its picture, a host not sharing it, and a viewer. A host that is
  // not sharing gets the general title and button but the host's own text.
  sheet.text = std::string(l10n(sharing   ? msg::kStopSharingText
                                : hosting ? msg::kHostEndText
                                          : msg::kViewerEndText));
  sheet.stay = std::string(l10n(msg::kStayInSession));
  sheet.confirm = std::string(l10n(sharing ? msg::kStopSharing : msg::kEndSession));
  return sheet;
}

BackSheet WorkspaceViewModel::backSheet() const {
  if (!session_) {
    return backSheetFor(false, false, workspace_.arabic());
  }
  return backSheetFor(session_->hosting(), session_->hosting() && session_->sharingPicture(),
                      workspace_.arabic());
}

Task<void> WorkspaceViewModel::backFromSession(std::function<bool()> dismissControls) {
  // Back undoes the nearest thing first: open controls, then a finished session's screen, then a
  // pending consent request, which it refuses. Only a live session beyond those is asked about.
  if (dismissControls && dismissControls()) {
    co_return;
  }
  if (!session_) {
    co_return;
  }
  if (session_->terminal()) {
    co_await closeSession();
    co_return;
  }
  if (session_->consentPending()) {
    session_->respondConsent(false);
    co_return;
  }
  if (!outside_.askBackSheet) {
    co_return;
  }
  std::weak_ptr<int> life = life_;
  ShellSessionPtr session = session_;
  const bool end = co_await quvo::async::callKeeping(outside_.askBackSheet, backSheet());
  // The sheet may have stayed open while the session was closed or replaced; the answer applies to
  // the session it was asked about.
  if (life.expired() || !end || session_ != session) {
    co_return;
  }
  // The session shows its end on its screen and stays current until that screen is closed.
  co_await endQuietly(session);
}

Task<bool> WorkspaceViewModel::windowClosing() {
  // True lets the window close. With no session, or one already over, there is nothing to ask.
  if (!session_ || session_->terminal()) {
    co_return true;
  }
  ShellSessionPtr session = session_;
  // A session still waiting for consent is refused and ended without a question.
  if (session->consentPending()) {
    session->respondConsent(false);
    co_await endQuietly(session);
    co_return true;
  }
  if (!outside_.askBackSheet) {
    // With no way to ask the user, the window stays open rather than cutting off a live session.
    co_return false;
  }
  std::weak_ptr<int> life = life_;
  const bool end = co_await outside_.askBackSheet(backSheet());
  if (life.expired() || !end || session_ != session) {
    co_return false;
  }
  co_await endQuietly(session);
  co_return true;
}

Task<void> WorkspaceViewModel::closeSession() {
  if (!session_) {
    co_return;
  }
  std::weak_ptr<int> life = life_;
  Workspace &workspace = workspace_;
  ShellSessionPtr session = session_;
  co_await endQuietly(session);
  // A second close, or a new session, may have come in during the wait. Going on would then clear
  // a session this call was not meant for.
  if (life.expired() || session_ != session) {
    co_return;
  }
  if (appFullscreen_) {
    if (outside_.setAppFullscreen) {
      co_await quvo::async::callKeeping(outside_.setAppFullscreen, false);
      if (life.expired()) {
        co_return;
      }
    }
    appFullscreen_ = false;
  }
  // Leaving full screen was another wait, so the session is compared once more.
  if (session_ != session) {
    co_return;
  }
  // Cleared before the notification, so the rebuild it causes returns to the pages instead of the
  // disposed session.
  session_.reset();
  sessionSubscription_.reset();
  session->dispose();
  notifyListeners();
  if (signedIn()) {
    // The workspace is a parameter and not a capture: the lambda object dies at the end of this
    // statement, while the coroutine frame keeps its parameters. A failed refresh is only logged,
    // as the session has closed by then.
    quvo::async::spawn([](Workspace &workspace) -> Task<void> {
      try {
        co_await workspace.refresh();
      } catch (const std::exception &error) {
        g_debug("refresh after a session failed: %s", error.what());
      }
    }(workspace));
  }
}

void WorkspaceViewModel::syncShareAsks() {
  std::optional<std::string> key;
  if (workspace_.initialized() && signedIn() && workspace_.deviceId()) {
    key = workspace_.api().base() + ":" + *workspace_.deviceId();
  }
  // Runs on each workspace change, so an unchanged server and device keep the running inbox. A
  // different device, a sign-out or another server address replaces or stops it.
  if (key == inboxKey_) {
    return;
  }
  if (inbox_) {
    inbox_->dispose();
    inbox_.reset();
  }
  inboxKey_ = key;
  if (!key || !outside_.makeInbox) {
    return;
  }
  std::weak_ptr<int> life = life_;
  InboxWiring wiring;
  wiring.isBusy = [this, life] {
    // A model that is gone counts as busy, and so does a switch of workspace.
    return life.expired() || session_ != nullptr || workspace_.switching();
  };
  wiring.notice = [this, life](std::string text) {
    if (!life.expired()) {
      notice(text);
    }
  };
  wiring.onSession = [this, life](ShellSessionPtr session) {
    if (!session) {
      return;
    }
    // Asked again on delivery, as things may have changed since isBusy was read. Unlike
    // onSession(), this also turns a session away during a switch of workspace.
    if (life.expired() || session_ || workspace_.switching()) {
      endAndDispose(std::move(session));
      return;
    }
    makeCurrent(std::move(session));
  };
  inbox_ = outside_.makeInbox(std::move(wiring));
}

}  // namespace quvo::app
