#pragma once
// The application's side of the desktop host: static operations, no instances.
//
// Every part of the application that needs the desktop (remote input, the screen-sharing
// portal, display identities, the audio server check, capability and permission reports,
// fullscreen) goes through here. One cached copy of the host's capability map answers the
// platform questions (`canControl`, `portalCapture`, ...) without a call; `refreshCapabilities`
// replaces it as a whole. Each wrapper has a stated behaviour for the three outcomes of a
// call: a value, an error reply (passed on as `HostChannelError` where it is not absorbed) and
// not-implemented (`HostNotImplementedError` where it passes).
//
// Sentences produced here follow `hostArabic()` at the moment they are produced.
//
// Clean-up does not trust the cache alone: once remote input was armed with "authorize" or a
// portal capture was started, "release" and "portal.stop" are still sent after a failed
// refresh emptied the cache, so the desktop is never left with remote input on.
//
// The channel, the timers and the file saver are installed at start (`setChannel`,
// `setTimers`, `setFileSaver`); tests install fakes and call `reset` between cases.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/async/task.hpp"
#include "platform/async/timers.hpp"
#include "platform/engine/value.hpp"

namespace quvo::ui {
class FileSaver;
}

namespace quvo::app {

class HostChannel;

struct CaptureSize {
  std::int64_t width = 0;
  std::int64_t height = 0;
  friend bool operator==(const CaptureSize &, const CaptureSize &) = default;
};

struct ForegroundTarget {
  bool onApprovedDisplay = false;
  std::int64_t windowId = 0;
  friend bool operator==(const ForegroundTarget &, const ForegroundTarget &) = default;
};

class NativeHost {
 public:
  NativeHost() = delete;

  // ---- wiring ----
  static void setChannel(HostChannel *channel);
  [[nodiscard]] static HostChannel &channel();  // std::logic_error when none is installed
  static void setTimers(quvo::async::Timers &timers);
  // Where `saveLocalFile` asks for a destination: the desktop's save dialog in the program
  // (quvo::ui::GtkFileSaver, through the portal when one runs), a fake in tests.
  static void setFileSaver(quvo::ui::FileSaver *saver);
  // Empties the cache and forgets armed input and portal captures; keeps the wiring.
  static void reset();

  // The interface language of the sentences produced here (true = Arabic).
  [[nodiscard]] static bool hostArabic();
  static void setHostArabic(bool arabic);

  // ---- platform answers, from the cache ----
  [[nodiscard]] static std::string_view platform() { return "linux"; }
  [[nodiscard]] static bool desktop() { return true; }
  [[nodiscard]] static bool canShareThisDevice() { return true; }
  [[nodiscard]] static bool canControl();
  [[nodiscard]] static bool canTypeText();
  [[nodiscard]] static bool portalCapture();
  [[nodiscard]] static bool switchableDisplays();
  [[nodiscard]] static std::string linuxSessionType();
  [[nodiscard]] static bool agentWindowBindable();
  // "Ctrl+Alt+Shift+X" while the host offers the panic hotkey.
  [[nodiscard]] static std::optional<std::string> panicHotkey();
  [[nodiscard]] static std::optional<std::string> cannotControlReason();
  [[nodiscard]] static const quvo::engine::ValueMap &capabilities();

  // The sentence for a host reason code, or nothing for an unknown or empty code.
  [[nodiscard]] static std::optional<std::string> linuxReason(std::string_view code);

  // ---- channel operations ----
  // Refreshes the cache, waiting at most 1500 ms; a later answer still replaces the cache.
  [[nodiscard]] static quvo::async::Task<void> initialize();
  // "capabilities"; an error or not-implemented empties the cache. Never fails.
  [[nodiscard]] static quvo::async::Task<void> refreshCapabilities();
  // "permissions" with "reason" added; not-implemented gives input and screen false.
  [[nodiscard]] static quvo::async::Task<quvo::engine::ValueMap> permissions();
  // One input message; refused with "CONTROL_DISABLED" when control is off.
  [[nodiscard]] static quvo::async::Task<void> input(quvo::engine::Value message);
  // "releaseInput": lets go of held keys and buttons, input stays on.
  [[nodiscard]] static quvo::async::Task<void> releasePressed();
  [[nodiscard]] static quvo::async::Task<void> authorize(bool enabled);
  // "release": held input let go and remote input off; failures ignored.
  [[nodiscard]] static quvo::async::Task<void> release();
  // "audioServer"; false fails with the sentence asking for PipeWire or PulseAudio.
  [[nodiscard]] static quvo::async::Task<void> ensureMediaEngine();
  [[nodiscard]] static quvo::async::Task<void> prepareCapture();
  [[nodiscard]] static quvo::async::Task<void> stopCapture();
  [[nodiscard]] static quvo::async::Task<bool> configureCapture(
      std::optional<std::string> sourceId);
  [[nodiscard]] static quvo::async::Task<std::optional<std::string>> displayIdentity(
      std::string sourceId);
  [[nodiscard]] static quvo::async::Task<std::optional<CaptureSize>> captureSize(
      std::string sourceId);
  [[nodiscard]] static quvo::async::Task<ForegroundTarget> foregroundTarget();

  // ---- native utilities ----
  [[nodiscard]] static quvo::async::Task<void> setAppFullscreen(bool enabled);
  // The operating system's host name, or nothing when it cannot be read.
  [[nodiscard]] static std::optional<std::string> localHostName();
  // The desktop's save dialog with the suggested name; true when written, false when
  // cancelled; a failed write passes.
  [[nodiscard]] static quvo::async::Task<bool> saveLocalFile(std::string suggestedName,
                                                             std::vector<std::uint8_t> bytes);

  // Complete at once on Linux, without any call.
  [[nodiscard]] static quvo::async::Task<void> keepScreenOn(bool on);
  [[nodiscard]] static quvo::async::Task<void> showShareAsk(quvo::engine::Value ask);
  [[nodiscard]] static quvo::async::Task<void> cancelShareAsk(std::string askId);

 private:
  [[nodiscard]] static quvo::async::Task<void> startPortal();
};

}  // namespace quvo::app
