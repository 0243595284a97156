#pragma once
// Asks to share a screen, both sides.
//
// The asking side (`askToShare`) creates the ask on the server, polls its state once a second
// for at most 125 s and, once the person at the device allowed, attaches a viewer session to
// the session the server opened. An ask it gives up on is withdrawn.
//
// The asked side (`ShareAskInbox`) hears asks on the presence connection, shows one consent
// dialog per ask, answers each ask at most once and, for an allowed ask, attaches a hosting
// session that it hands to the shell. The shell makes one inbox per server and device and
// disposes it when either changes; the inbox's waiting steps find it gone and stop.

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "app/core/shell_session.hpp"
#include "app/core/share_ask_inbox_handle.hpp"
#include "app/sharing/sharing_services.hpp"
#include "platform/async/task.hpp"
#include "platform/ui/signal.hpp"

namespace quvo::app {

class Api;
class AppLocalizations;
class Workspace;

// The asker waits this long for an answer.
inline constexpr quvo::async::Millis kShareAskWait{125000};

// Asks the device to share its screen; an attached viewer session, or `ShareAskDeclined`,
// `ShareAskExpired`, an `ApiException` or the attach's failure.
[[nodiscard]] quvo::async::Task<ShellSessionPtr> askToShare(Api &api, std::string deviceId,
                                                            std::function<bool()> cancelled,
                                                            SharingServices services);

// The texts of an ask in the chosen language.
struct ShareAskWords {
  const AppLocalizations &l10n;

  [[nodiscard]] std::string title(std::string_view name) const;
  [[nodiscard]] std::string body() const;
  [[nodiscard]] std::string bodyOtherAccount(std::string_view workspace) const;
  [[nodiscard]] std::string expired() const;
};

// Completed once when a consent dialog must close without an answer (the ask went away, was
// answered elsewhere or the inbox was disposed).
class AskClosing {
 public:
  [[nodiscard]] bool done() const { return done_; }
  void complete() {
    if (!done_) {
      done_ = true;
      closed_.emit();
    }
  }
  [[nodiscard]] quvo::ui::Signal<> &closed() { return closed_; }

 private:
  bool done_ = false;
  quvo::ui::Signal<> closed_;
};

class ShareAskInbox final : public ShareAskInboxHandle {
 public:
  // Shows the consent dialog for an ask (at least "title" and "body"): true allow, false
  // decline, none when it closed without an answer.
  using AskDialog = std::function<quvo::async::Task<std::optional<bool>>(
      nlohmann::json ask, std::shared_ptr<AskClosing> closing)>;
  // Calls the listener each time the application returns to the foreground.
  using ForegroundWatch = std::function<quvo::ui::Subscription(std::function<void()>)>;

  struct Wiring {
    std::function<ShareAskWords()> words;
    AskDialog askDialog;
    std::function<bool()> isBusy;
    std::function<void(std::string)> notice;
    std::function<void(ShellSessionPtr)> onSession;
    ForegroundWatch foreground;
    SharingServices services;
  };

  ShareAskInbox(Workspace &workspace, Wiring wiring);
  ~ShareAskInbox() override;

  void start();
  void dispose() override;
  // Sends the answer once and, when allowed, starts the hosting session.
  [[nodiscard]] quvo::async::Task<void> answerAsk(std::string askId, bool allow);

  [[nodiscard]] std::size_t openDialogs() const { return pending_.size(); }

 private:
  void heard(const nlohmann::json &event);
  [[nodiscard]] quvo::async::Task<void> showAsk(nlohmann::json event,
                                                std::shared_ptr<AskClosing> closing);
  [[nodiscard]] quvo::async::Task<void> answerSteps(std::string askId, bool allow,
                                                    std::string deviceId);

  Workspace &workspace_;
  Wiring wiring_;
  std::unordered_map<std::string, std::shared_ptr<AskClosing>> pending_;
  std::set<std::string> answered_;
  bool disposed_ = false;
  quvo::ui::Subscription events_;
  quvo::ui::Subscription foreground_;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace quvo::app
