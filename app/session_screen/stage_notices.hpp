#pragma once
// `StageNotices`: the column of notice cards over the viewer's picture, without a toolkit.
//
// While the viewer watches the remote picture the frame's header and banners are hidden;
// what the viewer must still notice (calls, the security code to read out, the host's
// refusals, failures, the connection, the host's display answers and recording, drawing
// mode) is worded here, in the order the column shows it. The notices keep no state: they
// are read from the session on every rebuild, and a closed one stays closed because closing
// clears the session field it shows, until the session sets it again.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "app/session_screen/host_sharing_model.hpp"
#include "platform/async/task.hpp"

namespace quvo::app {

class SessionViewState;

enum class StageNoticeKind {
  IncomingCall,
  CallPill,
  CallResult,
  SecurityCode,
  DisplayRefused,
  ControlRefused,
  Failure,
  Reconnecting,
  ConnectionState,
  DisplayNotice,
  RecordingRequest,
  Recording,
  Drawing
};

struct StageNotice {
  StageNoticeKind kind;
  std::string text;
  // Reconnecting: the countdown lines under the title.
  std::vector<std::string> lines{};
  // Security code: the six digits, always laid out left to right.
  std::optional<std::string> code{};
  std::vector<PanelButton> buttons{};
  bool closable = false;
  // Announced to assistive technology when it appears.
  bool live = false;
  bool centred = false;
  // The call pill: the microphone is muted.
  bool muted = false;
};

class StageNotices {
 public:
  explicit StageNotices(SessionViewState &state);

  // The notices that apply now, top to bottom; `drawing` is the stage's drawing mode.
  [[nodiscard]] std::vector<StageNotice> notices(bool drawing) const;
  // A notice's button by its index; runs through the screen's action runner where it can fail.
  [[nodiscard]] quvo::async::Task<void> press(StageNoticeKind kind, std::size_t button);
  // Closes a closable notice: the session forgets what it showed, and the screen rebuilds.
  void close(StageNoticeKind kind);

 private:
  [[nodiscard]] std::string peerLabel() const;

  SessionViewState &state_;
};

}  // namespace quvo::app
