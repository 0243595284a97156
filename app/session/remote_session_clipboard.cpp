// RemoteSession: the clipboard exchange and the explicit clipboard actions, as the session
// screen reaches them.

#include "app/core/json_fields.hpp"
#include "app/session/clipboard_actions.hpp"
#include "app/session/remote_session.hpp"
#include "app/session/session_clipboard.hpp"

namespace quvo::app {

using nlohmann::json;
using quvo::async::Task;
using namespace wire;

// Other message types, clipboard.permission among them, pass here whatever the agent's mode. A
// held back message is dropped silently: the caller gets no result and nothing is queued for
// later.
void RemoteSession::_sendClipboard(const json &message) {
  const auto type = textOf(message, "type");
  // An agent on this host sees the peer's clipboard only while it holds full control.
  if (hosting_ && agent_->participant() && (type == "clipboard" || type == "clipboard.transfer") &&
      !agent_->agentFullControl()) {
    return;
  }
  send(message);
}

// The coroutine frame holds only a bare this, so self keeps the session alive until the action has
// finished. The other two awaiting actions below do the same.
Task<std::string> RemoteSession::copyToDevice() {
  auto self = shared_from_this();
  co_return co_await _actions->clipboardActions().start("copy");
}

Task<std::string> RemoteSession::pasteToHost() {
  auto self = shared_from_this();
  co_return co_await _actions->clipboardActions().start("paste");
}

Task<std::string> RemoteSession::applyReceivedClipboardItem() {
  auto self = shared_from_this();
  co_return co_await _actions->clipboardActions().applyReceived();
}

bool RemoteSession::canCopyToDevice() const {
  return _actions->clipboardActions().canStart("copy");
}

bool RemoteSession::canPasteToHost() const {
  return _actions->clipboardActions().canStart("paste");
}

bool RemoteSession::hasReceivedClipboardItem() const {
  return _actions->clipboardActions().hasReceived();
}

bool RemoteSession::clipboardActionBusy() const { return _actions->clipboardActions().busy(); }

// A platform outside these three refuses the paste, because pasteOnHost has to know which modifier
// to press.
bool RemoteSession::canPasteOnHost() const {
  return !hosting_ && canSendInput() && !clipboardActionBusy() && !reconnectDeadline_ &&
         (peerPlatform_ == "windows" || peerPlatform_ == "macos" || peerPlatform_ == "linux");
}

// Checks the gate again, since the state may have changed after the screen last asked. No
// clipboard content is sent from here, and kShortcutSent says only that the chord went out, not
// that anything was pasted.
Task<std::string> RemoteSession::pasteOnHost() {
  if (!canPasteOnHost()) {
    co_return std::string(ClipboardActions::kUnavailable);
  }
  if (peerPlatform_ == "macos") {
    sendKeyChord({"MetaLeft", "KeyV"});
  } else {
    sendKeyChord({"ControlLeft", "KeyV"});
  }
  co_return std::string(ClipboardActions::kShortcutSent);
}

std::string RemoteSession::clipboardActionMessage(bool arabic, std::string_view code) {
  return ClipboardActions::message(arabic, code);
}

}  // namespace quvo::app
