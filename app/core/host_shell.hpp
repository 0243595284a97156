#pragma once
// `HostShell`: mirrors the current hosting session into the native program's status icon,
// its menu and the desktop notices, keeps the program resident while this computer is shared,
// sets the window title in the interface language, and is the one receiver of the calls the
// native program makes to the application ("shell.panic", "shell.stop", "portal.closed").
//
// It holds no session of its own: the page shell attaches whatever session is current and the
// shell listens to it. The status map goes out with "shell.update" only when its text changed;
// notices go out with "shell.notify". Both are fire-and-forget: failures and not-implemented
// answers are ignored and nothing is retried.
//
// Names that come from a peer or an agent travel as plain text: the status and the notice
// titles are text on both ends, and a notice body, which notification servers read as
// markup, is escaped before it is sent.
//
// The program uses the one `instance()`, which talks through the channel installed in
// `NativeHost`; tests make their own objects on a scripted channel.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/core/hosted_session.hpp"
#include "platform/async/task.hpp"
#include "platform/engine/method_call.hpp"
#include "platform/engine/method_reply.hpp"
#include "platform/engine/value.hpp"
#include "platform/ui/subscription.hpp"

namespace quvo::app {

class AppLocalizations;
class HostChannel;

// The name under which the other party of a session is announced: for a hosting session
// with an agent, the agent and the person it acts for (an empty name read as "The other
// person"); otherwise the peer's name, else the requester's, else nothing.
[[nodiscard]] std::optional<std::string> helperLabel(const HostedSession &session,
                                                     const AppLocalizations &l10n);

class HostShell {
 public:
  // The one shell of the program, created on first use; it lives as long as the process.
  [[nodiscard]] static HostShell &instance();

  // A shell on the channel installed in `NativeHost` at the time of each call.
  HostShell();
  // Removes its handler from the channel it installed it on.
  ~HostShell();
  HostShell(const HostShell &) = delete;
  HostShell &operator=(const HostShell &) = delete;

  // Follows `session` (or none). The same session again does nothing; the session must stay
  // alive until another is attached or the shell is gone.
  void attach(HostedSession *session);
  [[nodiscard]] HostedSession *session() const { return session_; }

  [[nodiscard]] bool unattendedEnabled() const { return unattendedEnabled_; }
  void setUnattendedEnabled(bool enabled);

  // The interface language: sets the host's sentences and the window title, and sends the
  // status again.
  void setLanguage(bool arabic);
  [[nodiscard]] bool arabic() const { return arabic_; }

  // The panic-key hint of the sharing status card: the hotkey sentence once the host said it
  // holds the key, the portal sentence on a portal desktop, else nothing.
  [[nodiscard]] std::optional<std::string> panicNote(const AppLocalizations &l10n) const;

  // Keeps the share-ask callback (no host of this build calls "shareAsk.answer") and
  // installs the handler.
  void listenForShareAsks(std::function<void(quvo::engine::Value)> callback);

  // The handler of the host's calls; answers null once the call's work is done.
  void handleNativeCall(quvo::engine::MethodCall call, quvo::engine::MethodReply reply);

  // ---- state, for the screens and tests ----
  [[nodiscard]] bool bound() const { return bound_; }
  [[nodiscard]] bool hotkeyHeld() const { return hotkeyHeld_; }
  [[nodiscard]] const std::string &lastStatusText() const { return lastStatusText_; }
  // The status map `sync` would send now.
  [[nodiscard]] quvo::engine::Value::Map statusMap() const;

 private:
  HostChannel &channel() const;
  void bind();
  void sync();
  void update(quvo::engine::Value::Map map);
  void tell(const std::string &label);
  void notify(const std::string &title, const std::string &body);
  [[nodiscard]] std::string currentLabel() const;
  [[nodiscard]] quvo::async::Task<void> act(std::string method, HostedSession *session);

  HostedSession *session_ = nullptr;
  quvo::ui::Subscription sessionChanges_;
  HostChannel *boundChannel_ = nullptr;
  bool arabic_ = false;
  bool bound_ = false;
  std::string lastStatusText_;
  bool unattendedEnabled_ = false;
  std::optional<std::string> lastRequester_;
  bool connectedTold_ = false;
  bool controlRequestSeen_ = false;
  bool controlSeen_ = false;
  // Whether the host last confirmed that it holds the panic key while sharing. Nothing is
  // promised before the first confirmation, and sending a map that stops sharing lets the
  // key go on the host, so it clears this too (replies to older maps are then dropped).
  bool hotkeyHeld_ = false;
  std::uint64_t hotkeyEpoch_ = 0;
  std::function<void(quvo::engine::Value)> shareAskCallback_;
  // Replies and finished host calls check this before touching the shell again.
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace quvo::app
