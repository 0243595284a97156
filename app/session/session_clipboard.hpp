#pragma once
// The session's plain-text clipboard exchange, on either side, over the control channel
// "quvo".
//
// Automatically: while both users allow it and both sides are automatic, each side samples
// its own clipboard every 850 ms and sends text that was newly copied; received text is
// written to the clipboard at once. By hand: the user sends the current text once, asks a
// peer that offers it for its current text, or writes a received text that was kept back.
// Each side also picks a direction: "both", "send" (only from here) or "receive" (only to
// here); an unknown direction from the peer counts as "none" and lets nothing through.
//
// Every reset (channel change, a changed peer permission, `allow`, `setDirection`, `close`)
// raises `generation`; the session's change callback starts a new action epoch when it sees
// it move. A sample and a write of received text never overlap, and each remembers the
// generations before its one clipboard access and drops its outcome when something moved:
// the first sample after any reset only learns the baseline, so text copied before both
// sides had the exchange on is never sent, and text written here is not sent back.
//
// While an explicit clipboard copy or paste runs (`quickExchange`), the automatic exchange
// pauses and the next sample afterwards only re-learns the baseline.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/session/session_extension.hpp"
#include "platform/async/task.hpp"
#include "platform/async/timers.hpp"

namespace quvo::ui {
class TextClipboard;
}

namespace quvo::app {

class SessionClipboard final : public SessionExtension {
 public:
  static constexpr quvo::async::Millis kSamplePeriod{850};
  static constexpr std::size_t kMaxTextUnits = 16000;
  // The JSON form of a text (quotes and escapes included) stays below this many characters.
  static constexpr std::size_t kMaxJsonChars = 39000;
  static constexpr const char *kInvalidText =
      "Copy plain text of up to 16,000 characters first.";

  // How the session hears of a change: it starts a new action epoch when `generation` moved,
  // then notifies its listeners.
  using Changed = std::function<void(std::int64_t generation)>;
  // Sends one message toward the peer through the session's rules.
  using Sender = std::function<void(const nlohmann::json &message)>;

  // `clipboard` is this computer's text clipboard; without one every read and write fails.
  SessionClipboard(SessionLink &link, quvo::ui::TextClipboard *clipboard, Sender sender,
                   Changed changed);
  ~SessionClipboard() override;

  // ---- the extension seam ----
  const char *name() const override { return "clipboard"; }
  Intake takes(std::string_view type) const override;
  quvo::async::Task<void> receive(nlohmann::json message) override;
  void onReady(bool ready) override { connection(ready); }
  void onCodeConfirmed() override;
  quvo::async::Task<void> close() override;

  // ---- for the session screen ----
  void allow(bool flag);
  void setDirection(const std::string &direction);
  // Sends the current clipboard text once; fails with `kInvalidText` when it is not valid.
  [[nodiscard]] quvo::async::Task<void> sendCurrent(bool legacy = false);
  void requestCurrent();
  // Writes the received text that waits to this computer's clipboard; a failed write fails.
  [[nodiscard]] quvo::async::Task<void> apply();

  // ---- from the engine ----
  void connection(bool ready);
  void peerPermission(const nlohmann::json &message);
  [[nodiscard]] quvo::async::Task<void> receiveText(nlohmann::json text);
  void quickExchange(bool active);

  // A text of 1 to 16,000 UTF-16 code units whose JSON form is shorter than 39,000
  // characters.
  [[nodiscard]] static bool validText(const nlohmann::json &value);
  [[nodiscard]] static bool validPlainText(std::string_view text);

  // ---- state ----
  [[nodiscard]] bool maySend() const;
  [[nodiscard]] bool mayReceive() const;
  [[nodiscard]] bool syncing() const;
  [[nodiscard]] bool enabled() const { return enabled_; }
  [[nodiscard]] bool automatic() const { return automatic_; }
  [[nodiscard]] bool channelReady() const { return channelReady_; }
  [[nodiscard]] bool peerKnown() const { return peerKnown_; }
  [[nodiscard]] bool peerAllows() const { return peerAllows_; }
  [[nodiscard]] bool peerAutomatic() const { return peerAutomatic_; }
  [[nodiscard]] bool peerAnswersRequests() const { return peerAnswersRequests_; }
  [[nodiscard]] const std::string &direction() const { return direction_; }
  [[nodiscard]] const std::string &peerDirection() const { return peerDirection_; }
  [[nodiscard]] bool peerSendsDirection() const { return peerSendsDirection_; }
  [[nodiscard]] bool quickExchangeActive() const { return quickExchangeActive_; }
  [[nodiscard]] std::int64_t generation() const { return generation_; }
  [[nodiscard]] std::int64_t exchangeGeneration() const { return exchangeGeneration_; }
  [[nodiscard]] const std::optional<std::string> &pendingText() const { return pendingText_; }
  [[nodiscard]] std::optional<std::int64_t> lastSent() const { return lastSent_; }
  [[nodiscard]] std::optional<std::int64_t> lastReceived() const { return lastReceived_; }
  [[nodiscard]] bool sampleRunning() const { return sampleTimer_.active(); }
  // The sampler knows what this computer's clipboard held (text copied from now on is sent).
  [[nodiscard]] bool baselineKnown() const { return baselineKnown_; }

  // Host: the older {"type":"clipboard","text"} of a viewer, taken when `actionBusy` is
  // false and this side's rules let it in; the text goes straight to the clipboard.
  void setActionBusy(std::function<bool()> actionBusy) { actionBusy_ = std::move(actionBusy); }

 private:
  void _reset();
  void _tick();
  [[nodiscard]] quvo::async::Task<void> _sample();
  void _announce();
  [[nodiscard]] bool _sendPermitted(bool legacy) const;
  [[nodiscard]] quvo::async::Task<void> _applyPending(bool swallow);
  [[nodiscard]] quvo::async::Task<void> _legacyText(nlohmann::json message);
  void _changed();
  [[nodiscard]] quvo::ui::TextClipboard &_board() const;

  quvo::ui::TextClipboard *clipboard_;
  Sender sender_;
  Changed changed_;
  std::function<bool()> actionBusy_;

  bool enabled_ = false;
  bool automatic_ = true;
  bool channelReady_ = false;
  bool peerKnown_ = false;
  bool peerAllows_ = false;
  bool peerAutomatic_ = false;
  bool peerAnswersRequests_ = false;
  std::string direction_ = "both";
  std::string peerDirection_ = "both";
  bool peerSendsDirection_ = false;
  std::optional<std::string> announcedDirection_;
  bool quickExchangeActive_ = false;
  std::int64_t generation_ = 0;
  std::int64_t exchangeGeneration_ = 0;
  std::optional<std::string> baselineText_;
  bool baselineKnown_ = false;
  std::optional<std::string> pendingText_;
  std::optional<std::int64_t> lastSent_, lastReceived_;
  bool sampling_ = false;
  bool applying_ = false;
  quvo::async::Timer sampleTimer_;
};

}  // namespace quvo::app
