#pragma once
// The explicit clipboard actions of a session: moving one clipboard item, text or a PNG
// image, in a single step that the viewer's user starts.
//
// - copy to this device: the host copies the selection of its focused field with the copy
//   shortcut, checks what arrived and gives it; the viewer writes it to its own clipboard;
// - paste to the computer: the viewer gives its clipboard item; the host writes it to its
//   clipboard and, where it can do so safely, pastes it into the field that had the focus;
//   otherwise it leaves it ready ("staged") on its clipboard;
// - a copied item that could not be written here is kept for 25 s and written on request.
//
// Actions are phases of "session.action" under the epoch and id rules of the session's
// interaction layer, one at a time, each limited to 25 s. Text travels inside the messages;
// an image travels on a data channel of its own named "quvo-clipboard-<epoch>-<id>", in
// pieces of exactly 65,536 bytes but the last. While an action runs, the automatic clipboard
// exchange pauses. Every step that waited checks afterwards that its action is still the
// current one, of the current epoch and still allowed, and otherwise stops without acting.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/session/session_interactions.hpp"
#include "platform/async/task.hpp"
#include "platform/async/timers.hpp"
#include "platform/engine/value.hpp"
#include "platform/webrtc/data_channel.hpp"

namespace quvo::app {

class ClipboardActions {
 public:
  static constexpr quvo::async::Millis kActionLimit{25000};
  static constexpr quvo::async::Millis kStagedLimit{25000};
  static constexpr quvo::async::Millis kPollPause{65};
  static constexpr int kPolls = 18;
  static constexpr int kMaxImageSide = 8192;
  static constexpr std::size_t kPieceBytes = 65536;

  // Result codes.
  static constexpr const char *kCopied = "copied";
  static constexpr const char *kPasted = "pasted";
  static constexpr const char *kShortcutSent = "shortcutSent";
  static constexpr const char *kStaged = "staged";
  static constexpr const char *kReceived = "received";
  static constexpr const char *kNoSelection = "noSelection";
  static constexpr const char *kCancelled = "cancelled";
  static constexpr const char *kUnavailable = "unavailable";

  struct Action;

  ClipboardActions(SessionInteractions &layer, SessionInteractions::Session &session,
                   quvo::async::Timers &timers);
  ~ClipboardActions();
  ClipboardActions(const ClipboardActions &) = delete;
  ClipboardActions &operator=(const ClipboardActions &) = delete;

  // ---- viewer, for the session screen ----
  [[nodiscard]] bool canStart(std::string_view kind) const;
  // Runs one "copy" or "paste" action and gives its result code.
  [[nodiscard]] quvo::async::Task<std::string> start(std::string kind);
  // Writes the staged copied item to this computer's clipboard.
  [[nodiscard]] quvo::async::Task<std::string> applyReceived();
  [[nodiscard]] bool hasReceived() const;
  // An action is current or a staged item is being written.
  [[nodiscard]] bool busy() const { return current_ != nullptr || applyingStaged_; }
  [[nodiscard]] bool current() const { return current_ != nullptr; }
  [[nodiscard]] bool applyingStaged() const { return applyingStaged_; }

  // ---- from the interaction layer ----
  // A new epoch: the staged item goes and the current action ends with "cancelled" (the
  // viewer tells the host when `announce` and the session is ready).
  void invalidated(bool announce, bool ready);
  // Viewer: its own input ends a copy, and a paste whose item was not offered yet.
  void outgoingInput();
  // One "session.action" of the right epoch with a positive "id", past the gate.
  void receive(const std::string &phase, std::int64_t id, const nlohmann::json &message);

  // ---- image channels ----
  [[nodiscard]] bool acceptsChannel(std::string_view label) const;
  void receiveChannel(quvo::webrtc::DataChannelPtr channel);

  // The strict check of an item that crosses the session: valid text, or a PNG of at most
  // 8192 by 8192 pixels, not animated, with one "IEND" ending the bytes, that decodes.
  [[nodiscard]] static bool validated(const quvo::engine::ValueMap &item);
  // The text the session screen shows for a result code.
  [[nodiscard]] static std::string message(bool arabic, std::string_view code);

 private:
  using ActionPtr = std::shared_ptr<Action>;

  [[nodiscard]] bool _can(std::string_view kind) const;
  [[nodiscard]] nlohmann::json _negotiated(std::string_view kind) const;
  [[nodiscard]] bool _active(const ActionPtr &action) const;
  [[nodiscard]] bool _unmoved(const ActionPtr &action) const;
  void _send(const ActionPtr &action, const char *phase, nlohmann::json extra = nullptr);
  void _begin(const ActionPtr &action);
  void _finish(const ActionPtr &action, const std::string &code, bool notify = true);
  void _answer(const ActionPtr &action, const char *code);
  void _transferFailed(const ActionPtr &action);
  void _takeRequest(std::int64_t id, const nlohmann::json &message);
  void _takeItem(const ActionPtr &action, const nlohmann::json &message);
  void _takeResult(const ActionPtr &action, const nlohmann::json &message);
  void _offer(const ActionPtr &action);
  void _stageReceived(quvo::engine::ValueMap item);
  void _forgetStaged();
  [[nodiscard]] quvo::async::Task<void> _prepare(ActionPtr action);
  [[nodiscard]] quvo::async::Task<void> _prepareCopy(ActionPtr action);
  [[nodiscard]] quvo::async::Task<bool> _sameTarget(const ActionPtr &action);
  [[nodiscard]] quvo::async::Task<void> _readForPaste(ActionPtr action);
  [[nodiscard]] quvo::async::Task<void> _receivedItem(ActionPtr action,
                                                      quvo::engine::ValueMap item);
  [[nodiscard]] quvo::async::Task<void> _reportStage(ActionPtr action,
                                                     std::optional<quvo::engine::Value> revision);
  [[nodiscard]] quvo::async::Task<void> _confirmCopy(ActionPtr action);
  [[nodiscard]] quvo::async::Task<void> _applyCopy(ActionPtr action);
  [[nodiscard]] quvo::async::Task<void> _sendImage(ActionPtr action);
  [[nodiscard]] bool _channelFits(const ActionPtr &action, std::string_view label) const;

  SessionInteractions &layer_;
  SessionInteractions::Session &session_;
  quvo::async::Timers &timers_;
  std::shared_ptr<char> life_;

  ActionPtr current_;
  std::int64_t lastActionId_ = 0;
  std::int64_t lastRequestId_ = 0;
  std::optional<quvo::engine::ValueMap> stagedItem_;
  quvo::async::Timer stagedTimer_;
  bool applyingStaged_ = false;
};

}  // namespace quvo::app
