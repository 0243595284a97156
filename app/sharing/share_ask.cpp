/*
 * Both sides work on one ask held by the server: askToShare creates it and polls until it is
 * settled, while ShareAskInbox posts the answer. In the inbox an event passes through heard,
 * showAsk, answerAsk and answerSteps. pending_ maps an ask to the object that closes its dialog,
 * and answered_ holds the ids that must not open a dialog again. The inbox can be disposed or
 * destroyed while a step waits, so the steps test disposed_, and after a wait a weak pointer to
 * life_.
 */
#include "app/sharing/share_ask.hpp"

#include <exception>
#include <utility>

#include "app/core/json_fields.hpp"
#include "app/core/api.hpp"
#include "app/core/api_exception.hpp"
#include "app/core/core_messages.hpp"
#include "app/core/l10n.hpp"
#include "app/core/workspace.hpp"
#include "app/sharing/sharing_messages.hpp"
#include "platform/async/ops.hpp"

namespace quvo::app {

using nlohmann::json;
using quvo::async::Millis;
using quvo::async::Task;

namespace {

using wire::textOf;
using wire::isTrue;

constexpr const char *kUnexpectedAnswer = "The server returned an unexpected response.";

// Built outside the coroutines (GCC 12 cannot take braced string lists inside one).
json answerBody(const std::string &deviceId, bool allow) {
  return json{{"deviceId", deviceId}, {"allow", allow}};
}

}  // namespace

Task<ShellSessionPtr> askToShare(Api &api, std::string deviceId, std::function<bool()> cancelled,
                                 SharingServices services) {
  services = services.resolved(api);
  quvo::async::Timers &timers = *services.timers;
  // Read once, so polling and withdrawal use the workspace the ask was created in even if the
  // current one changes meanwhile.
  const std::optional<std::string> workspace = api.workspaceId();
  const json created = co_await services.request(
      workspace, "POST", "/api/devices/" + pathSegment(deviceId) + "/ask", json::object());
  const std::optional<std::string> askId = textOf(created, "askId");
  if (!askId) {
    // Without an id there is nothing to poll or withdraw, so this is reported like a bad gateway.
    throw ApiException(kUnexpectedAnswer, 502);
  }
  const std::string askPath = "/api/share-asks/" + pathSegment(*askId);
  auto withdraw = [&] {
    // Spawned rather than awaited, so the caller gets its exception without waiting for the
    // deletion.
    quvo::async::spawn(deleteQuietly(services.request, workspace, askPath));
  };

  const Millis deadline = timers.now() + kShareAskWait;
  bool expired = false;
  json state;
  for (;;) {
    // Tested before the pause, not after it: a pass that begins at 124.5 s still polls at about
    // 125.5 s, and an acceptance it brings counts.
    if (timers.now() >= deadline) {
      expired = true;
      break;
    }
    co_await quvo::async::sleep(timers, Millis(1000));
    // Cancelling ends like expiry, with a withdrawal and ShareAskExpired. It is noticed after the
    // pause, so it can take about a second or, during a poll, until that request has answered.
    if (cancelled && cancelled()) {
      expired = true;
      break;
    }
    std::exception_ptr pollFailure;
    try {
      state = co_await services.request(workspace, "GET", askPath, std::nullopt);
    } catch (...) {
      pollFailure = std::current_exception();
    }
    if (pollFailure) {
      // Left standing, the ask could still be allowed and open a session nobody joins.
      withdraw();
      std::rethrow_exception(pollFailure);
    }
    // A missing or unknown status counts as still waiting, and the loop goes on.
    const std::string status = textOf(state, "status").value_or("");
    if (status == "accepted") {
      break;
    }
    // A decline has settled the ask, so it leaves directly and nothing is withdrawn.
    if (status == "declined") {
      throw ShareAskDeclined();
    }
    if (status == "expired") {
      expired = true;
      break;
    }
  }
  // An acceptance without a ticket is handled as expired, withdrawal included.
  if (!expired && !textOf(state, "ticket")) {
    expired = true;
  }
  if (expired) {
    withdraw();
    throw ShareAskExpired();
  }

  // false makes the viewing side; the inbox passes true for the hosting side.
  ShellSessionPtr session = services.makeSession(api, false);
  std::exception_ptr attachFailure;
  try {
    co_await session->attachAsk(state, std::nullopt);
  } catch (...) {
    attachFailure = std::current_exception();
  }
  if (attachFailure) {
    // The caller gets the exception instead of the session, so the session is disposed here.
    session->dispose();
    std::rethrow_exception(attachFailure);
  }
  co_return session;
}

// ---- words ----

std::string ShareAskWords::title(std::string_view name) const { return l10n.askTitle(name); }
std::string ShareAskWords::body() const { return std::string(l10n(msg::kAskBody)); }
std::string ShareAskWords::bodyOtherAccount(std::string_view workspace) const {
  return l10n.askBodyOtherAccount(workspace);
}
std::string ShareAskWords::expired() const { return std::string(l10n(msg::kAskExpired)); }

// ---- inbox ----

ShareAskInbox::ShareAskInbox(Workspace &workspace, Wiring wiring)
    : workspace_(workspace), wiring_(std::move(wiring)) {
  // Resolved once here, so answerSteps can use its copy as it stands.
  wiring_.services = wiring_.services.resolved(workspace_.api());
}

ShareAskInbox::~ShareAskInbox() { dispose(); }

void ShareAskInbox::start() {
  // Both listeners capture this; dispose, which the destructor also calls, drops their
  // subscriptions.
  events_ = workspace_.shareAsks().addListener([this](const json &event) { heard(event); });
  if (wiring_.foreground) {
    foreground_ = wiring_.foreground([this] {
      if (!disposed_) {
        workspace_.resumePresence();
      }
    });
  }
}

void ShareAskInbox::heard(const json &event) {
  const std::optional<std::string> askId = textOf(event, "askId");
  if (disposed_ || !askId) {
    return;
  }
  const std::string type = textOf(event, "type").value_or("");
  if (type == "share.ask.closed") {
    // Answered elsewhere, withdrawn or expired: heard again later (presence repeats what it
    // missed after a reconnect), the ask must not open a dialog that can no longer answer.
    answered_.insert(*askId);
    auto it = pending_.find(*askId);
    if (it != pending_.end()) {
      // The copy keeps the object alive after the erase. The entry goes first because complete
      // runs its listeners at once, and one that changed pending_ could invalidate the iterator.
      auto closing = it->second;
      pending_.erase(it);
      closing->complete();
    }
    return;
  }
  if (type != "share.ask") {
    return;
  }
  // One dialog per ask; an ask already answered gets none, since its answer could not be sent.
  if (pending_.count(*askId) != 0 || answered_.count(*askId) != 0) {
    return;
  }
  // An ask heard while busy is recorded in neither collection, so it can still open a dialog if it
  // is heard again later.
  if (wiring_.isBusy && wiring_.isBusy()) {
    return;
  }
  auto closing = std::make_shared<AskClosing>();
  // Entered before the dialog starts, so a repeated or closing event finds it from the beginning.
  pending_[*askId] = closing;
  quvo::async::spawn(showAsk(event, closing));
}

Task<void> ShareAskInbox::showAsk(json event, std::shared_ptr<AskClosing> closing) {
  std::weak_ptr<int> life = life_;
  const std::string askId = textOf(event, "askId").value_or("");
  const ShareAskWords words = wiring_.words ? wiring_.words() : ShareAskWords{l10nFor(workspace_.arabic())};
  const std::string name = textOf(event, "name").value_or("");
  const std::string workspaceName = textOf(event, "workspace").value_or("");
  // The other-account text needs a workspace name; without one the plain text is used even when
  // the accounts differ.
  const std::string body = !isTrue(event, "sameAccount") && !workspaceName.empty()
                               ? words.bodyOtherAccount(workspaceName)
                               : words.body();
  if (disposed_ || closing->done() || !wiring_.askDialog) {
    co_return;
  }
  json ask = event;
  ask["title"] = words.title(name);
  ask["body"] = body;
  const std::optional<bool> answer = co_await wiring_.askDialog(std::move(ask), closing);
  // life is tested before any member is used again. No answer means the dialog closed undecided,
  // and nothing is sent.
  if (life.expired() || !answer) {
    co_return;
  }
  co_await answerAsk(askId, *answer);
}

Task<void> ShareAskInbox::answerAsk(std::string askId, bool allow) {
  if (disposed_ || !workspace_.deviceId()) {
    co_return;
  }
  const std::string deviceId = *workspace_.deviceId();
  // insert tells whether the id is new. A second answer, or one given after the ask was closed,
  // stops here without a request.
  if (!answered_.insert(askId).second) {
    co_return;
  }
  if (auto it = pending_.find(askId); it != pending_.end()) {
    auto closing = it->second;
    pending_.erase(it);
    closing->complete();
  }
  // Listeners run by complete may have disposed the inbox or changed the device, so both are
  // checked again before anything is sent.
  if (disposed_ || workspace_.deviceId() != deviceId) {
    co_return;
  }
  // The shell may have become busy while the dialog was open; an allow is then sent as a decline.
  if (allow && wiring_.isBusy && wiring_.isBusy()) {
    allow = false;
  }
  std::weak_ptr<int> life = life_;
  std::exception_ptr failure;
  try {
    co_await answerSteps(askId, allow, deviceId);
  } catch (...) {
    failure = std::current_exception();
  }
  // A refused decline needs no word: nothing was going to happen anyway.
  if (!failure || !allow || life.expired() || !wiring_.notice) {
    co_return;
  }
  const ShareAskWords words = wiring_.words ? wiring_.words() : ShareAskWords{l10nFor(workspace_.arabic())};
  try {
    std::rethrow_exception(failure);
  } catch (const ApiException &error) {
    wiring_.notice(error.code() == "ask_expired" ? words.expired()
                                                 : errorText(error, words.l10n.arabic()));
  } catch (const std::exception &error) {
    wiring_.notice(errorText(error, words.l10n.arabic()));
  }
}

Task<void> ShareAskInbox::answerSteps(std::string askId, bool allow, std::string deviceId) {
  std::weak_ptr<int> life = life_;
  Api &api = workspace_.api();
  // A copy, so makeSession can still be called if the inbox goes away during the request.
  SharingServices services = wiring_.services;
  const json reply =
      co_await services.request(api.workspaceId(), "POST",
                                "/api/share-asks/" + pathSegment(askId) + "/answer",
                                answerBody(deviceId, allow));
  // The server's reply decides, not the local choice: after a decline, or an allow it did not
  // confirm, no session is made.
  if (!isTrue(reply, "allowed")) {
    co_return;
  }
  ShellSessionPtr session = services.makeSession(api, true);
  std::exception_ptr attachFailure;
  try {
    co_await session->attachAsk(reply, deviceId);
  } catch (...) {
    attachFailure = std::current_exception();
  }
  if (attachFailure) {
    session->dispose();
    std::rethrow_exception(attachFailure);
  }
  // The inbox or the device may have changed during the attach, which leaves a running session
  // without an owner, so it is ended and disposed. life comes first in the test because the other
  // two read members.
  if (life.expired() || disposed_ || workspace_.deviceId() != deviceId) {
    co_await endQuietly(session);
    session->dispose();
    co_return;
  }
  // The shell takes over the session here; without a receiver it is ended at once.
  if (wiring_.onSession) {
    wiring_.onSession(std::move(session));
  } else {
    co_await endQuietly(session);
    session->dispose();
  }
}

void ShareAskInbox::dispose() {
  if (disposed_) {
    return;
  }
  // Set before the dialogs are closed, so a listener that calls back into dispose or answerAsk
  // returns early.
  disposed_ = true;
  events_ = {};
  foreground_ = {};
  // Moved out first, so a listener that touches pending_ cannot disturb the loop.
  auto pending = std::move(pending_);
  pending_.clear();
  for (auto &[id, closing] : pending) {
    closing->complete();
  }
}

}  // namespace quvo::app
