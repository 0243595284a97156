#pragma once
// The desktop's clipboard for the session clipboard: the X11 CLIPBOARD selection, read as
// text or as a PNG image with a time limit and one read at a time, and owned to offer text or
// a PNG image. Attached only on an X11 display; while detached every read finds nothing and
// every write is refused.
//
// Text crosses in either direction only as 1 to 48,000 bytes of valid UTF-8 without zero
// bytes and at most 16,000 UTF-16 units; an image only as a PNG of 33 to 8,388,608 bytes with
// at most 16,777,216 pixels that the PNG loader decodes. Sizes are checked before anything is
// decoded or copied.
//
// A read waits on the toolkit's callbacks on the main loop. The pending read is shared by the
// callbacks still waiting on it and known to the clipboard only weakly, so a late answer finds
// either a live read or none, and an answer after the time-out finds a read whose completion
// is already gone. A read counts as pending until its last callback has run.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct _GdkDisplay GdkDisplay;
typedef struct _GtkClipboard GtkClipboard;

namespace quvo::host {

class HostClipboard {
 public:
  enum class Format { Text = 0, Png = 1 };
  static constexpr char kTextMime[] = "text/plain";
  static constexpr char kPngMime[] = "image/png";
  static constexpr unsigned kReadLimitMs = 800;
  static constexpr std::size_t kMaxTextBytes = 48000;
  static constexpr std::size_t kMaxTextUnits = 16000;
  static constexpr std::size_t kMinPngBytes = 33;
  static constexpr std::size_t kMaxPngBytes = 8388608;
  static constexpr std::uint64_t kMaxPngPixels = 16777216;

  struct Content {
    Format format = Format::Text;
    std::string text;                  // format Text
    std::vector<std::uint8_t> bytes;   // format Png
  };
  using Completion = std::function<void(std::optional<Content>)>;

  struct ReadRequest;

  HostClipboard();
  ~HostClipboard();
  HostClipboard(const HostClipboard &) = delete;
  HostClipboard &operator=(const HostClipboard &) = delete;

  // Takes the CLIPBOARD selection of an X11 display of the toolkit; any other display (or
  // none) leaves the clipboard detached.
  void AttachX11(GdkDisplay *display);
  bool attached() const { return selection_ != nullptr; }

  // The first of `formats` that the selection's owner offers, or nothing; with
  // `metadataOnly` only the format, without its data. `completion` runs exactly once, at
  // once or later on the main loop (never after this object is gone).
  void Read(std::vector<Format> formats, bool metadataOnly, Completion completion);
  // Whether a read still waits on the toolkit (also after its time-out answered it).
  bool ReadPending() const { return !pending_.expired(); }

  // Takes the selection with the content; true when this program now owns it.
  bool WriteText(const std::string &text);
  bool WritePng(const std::uint8_t *bytes, std::size_t length);

  static bool ValidText(std::string_view text);
  static bool ValidPng(const std::uint8_t *bytes, std::size_t length);

 private:
  bool Own(std::unique_ptr<Content> content);

  GtkClipboard *selection_ = nullptr;
  std::weak_ptr<ReadRequest> pending_;
};

}  // namespace quvo::host
