#pragma once
// The session engine's operations on this computer's desktop session, over the host channel
// "com.ostrel.quvo/host" (the channel `NativeHost` holds): which session abilities the desktop
// host has, which field has the keyboard focus, reading and writing the clipboard (plain text
// and PNG images), pressing the copy or paste shortcut in a given field and cancelling a
// pending clipboard request. Static operations with no state of their own beyond the wiring.
//
// Each operation absorbs the host's problems into a stated fallback: a method the host does
// not implement and an error reply both end in "nothing" (or the toolkit's text clipboard,
// for this computer's own user only). Any other failure — no channel installed, a broken
// codec — is a programming error and reaches the caller.
//
// A clipboard item is {"format": "text/plain", "text": non-empty} or {"format": "image/png",
// "bytes": a PNG passing `isClipboardPng`}; reads may add "revision" (an integer or a
// non-empty text) and "owner" (a non-empty text). Requests made on the remote viewer's behalf
// carry "host": true; the desktop host serves them only while remote input is enabled.

#include <optional>
#include <string>

#include "platform/async/task.hpp"
#include "platform/engine/value.hpp"

namespace quvo::ui {
class TextClipboard;
}

namespace quvo::app {

class SessionPlatform {
 public:
  SessionPlatform() = delete;

  static constexpr std::size_t kMinPngBytes = 33;
  static constexpr std::size_t kMaxPngBytes = 8'388'608;
  static constexpr std::uint64_t kMaxPngPixels = 16'777'216;

  // The toolkit's text clipboard used when the host has no session clipboard of its own;
  // without one those fallbacks find nothing and write nothing.
  static void setTextClipboard(quvo::ui::TextClipboard *clipboard);
  [[nodiscard]] static quvo::ui::TextClipboard *textClipboard();

  struct ReadOptions {
    bool host = false;          // on behalf of the remote viewer
    bool metadataOnly = false;  // format, revision and owner without the content
  };

  // "sessionCapabilities": "horizontalScroll", "scrollTarget", "editableFocus",
  // "clipboardRevision", "clipboardOwner", "clipboardGuardedKeys", "clipboardAdapter" (bools)
  // and "clipboardRead", "clipboardWrite" (known format lists), in that order.
  [[nodiscard]] static quvo::async::Task<quvo::engine::ValueMap> capabilities();
  // "sessionFocus": {"target", "kind", optional "app", optional "bounds"} or nothing.
  [[nodiscard]] static quvo::async::Task<std::optional<quvo::engine::ValueMap>> focus();
  // "sessionClipboardRead": the item (or its metadata) in one of `formats`, or nothing.
  [[nodiscard]] static quvo::async::Task<std::optional<quvo::engine::ValueMap>> readClipboard(
      quvo::engine::Value formats, ReadOptions options);
  // "sessionClipboardWrite": {"ok", optional "revision"}; "host": true in the item marks a
  // write for the remote viewer.
  [[nodiscard]] static quvo::async::Task<quvo::engine::ValueMap> writeClipboardReceipt(
      quvo::engine::ValueMap item);
  [[nodiscard]] static quvo::async::Task<bool> writeClipboard(quvo::engine::ValueMap item);
  // "sessionClipboardShortcut" for "copy" or "paste" into the field `target` at `revision`.
  [[nodiscard]] static quvo::async::Task<bool> clipboardShortcut(std::string operation,
                                                                 quvo::engine::Value revision,
                                                                 std::string target);
  // "sessionClipboardCancel": drops the host's pending clipboard request, if any.
  [[nodiscard]] static quvo::async::Task<void> cancelClipboardRead();

  // The header check every clipboard image passes: size, signature, IHDR, at most
  // 16,777,216 pixels. Reads only the first 24 bytes.
  [[nodiscard]] static bool isClipboardPng(const quvo::engine::Bytes &bytes);
  // The known format names of a list, without repeats, in their order; a non-list gives none.
  [[nodiscard]] static quvo::engine::Value::List knownFormats(const quvo::engine::Value &formats);
  // A revision: an integer, or a non-empty text; anything else is nothing.
  [[nodiscard]] static std::optional<quvo::engine::Value> revisionOf(
      const quvo::engine::Value &value);
  // A valid clipboard item (format and content only), or nothing.
  [[nodiscard]] static std::optional<quvo::engine::ValueMap> clipboardItem(
      const quvo::engine::Value &value);
  // Bounds as fractions of the shared display: finite, inside 0..1, positive size.
  [[nodiscard]] static std::optional<quvo::engine::ValueMap> normalizedBounds(
      const quvo::engine::Value &value);
};

}  // namespace quvo::app
