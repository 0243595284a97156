#pragma once
// What the host shell reads of the current remote-support session and the two things it may
// do to it. The session engine's `RemoteSession` implements it; tests use a plain fake.
//
// Everything is read on the main loop when `changes()` notifies; the shell keeps no copy of
// its own beyond the last values it told the user about.

#include <optional>
#include <string>

#include "platform/async/task.hpp"
#include "platform/ui/change_notifier.hpp"

namespace quvo::app {

class HostedSession {
 public:
  // The AI agent that asked for this session, and the person it acts for; either name may
  // be empty.
  struct Agent {
    std::string agent;
    std::string onBehalfOf;
  };

  HostedSession() = default;
  HostedSession(const HostedSession &) = delete;
  HostedSession &operator=(const HostedSession &) = delete;
  virtual ~HostedSession() = default;

  // Notifies after every change of the state below.
  [[nodiscard]] virtual quvo::ui::ChangeNotifier &changes() = 0;

  // This computer shares its screen in this session (false: it is the viewer).
  [[nodiscard]] virtual bool hosting() const = 0;
  // The session has ended and will not change again.
  [[nodiscard]] virtual bool terminal() const = 0;
  [[nodiscard]] virtual bool approved() const = 0;
  // The picture of this computer is being captured for the peer.
  [[nodiscard]] virtual bool hasCaptureStream() const = 0;
  [[nodiscard]] virtual bool connected() const = 0;
  // Names as the peer or the server gave them: plain text, never markup.
  [[nodiscard]] virtual std::optional<std::string> requesterName() const = 0;
  [[nodiscard]] virtual std::optional<std::string> peerName() const = 0;
  [[nodiscard]] virtual std::optional<Agent> agentParticipant() const = 0;
  [[nodiscard]] virtual bool controlRequestPending() const = 0;
  // The helper may use this computer's mouse and keyboard.
  [[nodiscard]] virtual bool control() const = 0;
  [[nodiscard]] virtual bool agentFullControl() const = 0;

  // Grants or withdraws control; completes once the peer and the desktop were told.
  [[nodiscard]] virtual quvo::async::Task<void> setControl(bool enabled) = 0;
  // Ends the session in order; completes when it is terminal.
  [[nodiscard]] virtual quvo::async::Task<void> end() = 0;
};

}  // namespace quvo::app
