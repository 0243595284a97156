/*
 * Moves text and PNG images between this program and the desktop selection through GTK's
 * asynchronous callbacks. A read asks for the offered targets, picks a format in OnTargets,
 * fetches the data in OnPng or OnText and ends in Finish, unless the time-out gets there first. A
 * write validates its content, then Own gives it to the toolkit, which serves it through
 * ServeContent and frees it through ClearContent. Both directions apply the same ValidText and
 * ValidPng checks.
 */
#include "host/host_clipboard.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <cstring>

namespace quvo::host {

namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// Widens the bytes before shifting, since a plain byte would become a signed int and a high bit
// shifted by 24 would land in its sign. The bytes 0, 0, 1, 2 give 258.
std::uint32_t BigEndian(const std::uint8_t *p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

GdkAtom PngAtom() { return gdk_atom_intern_static_string(HostClipboard::kPngMime); }

}  // namespace

// One read, shared by the toolkit callbacks that still wait on it.
struct HostClipboard::ReadRequest {
  std::vector<Format> formats;
  bool metadataOnly = false;
  Completion completion;  // empty once the read finished
  guint timeout = 0;

  // The time-out source holds a bare pointer to this object, so it has to go before the memory
  // does.
  ~ReadRequest() {
    if (timeout != 0) {
      g_source_remove(timeout);
    }
  }

  void Finish(std::optional<Content> content) {
    if (timeout != 0) {
      g_source_remove(timeout);
      timeout = 0;
    }
    if (!completion) {
      return;
    }
    // Moved out before the call, so a later Finish, or a callback arriving late, finds no
    // completion and answers nothing.
    Completion done = std::move(completion);
    completion = nullptr;
    done(std::move(content));
  }

  static gboolean OnTimeout(gpointer data) {
    auto *self = static_cast<ReadRequest *>(data);
    self->timeout = 0;  // the source ends with this call
    self->Finish(std::nullopt);
    return G_SOURCE_REMOVE;
  }

  // Each toolkit callback owns one of these until it runs.
  using Share = std::shared_ptr<ReadRequest>;

  static void OnTargets(GtkClipboard *clipboard, GdkAtom *targets, gint count, gpointer data) {
    std::unique_ptr<Share> share(static_cast<Share *>(data));
    ReadRequest &self = **share;
    if (!self.completion) {
      return;
    }
    bool png = false;
    for (gint i = 0; targets != nullptr && i < count; ++i) {
      png = png || targets[i] == PngAtom();
    }
    const bool text = targets != nullptr && count > 0 && gtk_targets_include_text(targets, count);
    // The caller's order decides: with Png before Text and an owner offering just text, Png is
    // skipped and text is requested. The first offered format settles the read; if its data proves
    // invalid, the next one is not tried.
    for (Format format : self.formats) {
      const bool offered = format == Format::Png ? png : text;
      if (!offered) {
        continue;
      }
      if (self.metadataOnly) {
        self.Finish(Content{format, {}, {}});
      } else if (format == Format::Png) {
        // A fresh share keeps the request alive, and so pending, after this callback frees its
        // own.
        gtk_clipboard_request_contents(clipboard, PngAtom(), OnPng, new Share(*share));
      } else {
        gtk_clipboard_request_text(clipboard, OnText, new Share(*share));
      }
      return;
    }
    self.Finish(std::nullopt);
  }

  static void OnPng(GtkClipboard *, GtkSelectionData *data, gpointer share) {
    std::unique_ptr<Share> owner(static_cast<Share *>(share));
    ReadRequest &self = **owner;
    if (!self.completion) {
      return;
    }
    // A failed transfer shows as a negative length. The type and the 8-bit unit size are checked
    // too, because the owner may answer with something other than what was asked for.
    const gint length = data != nullptr ? gtk_selection_data_get_length(data) : -1;
    if (length <= 0 || gtk_selection_data_get_data_type(data) != PngAtom() ||
        gtk_selection_data_get_format(data) != 8) {
      self.Finish(std::nullopt);
      return;
    }
    const guchar *bytes = gtk_selection_data_get_data(data);
    if (!ValidPng(bytes, static_cast<std::size_t>(length))) {
      self.Finish(std::nullopt);
      return;
    }
    Content content{Format::Png, {}, std::vector<std::uint8_t>(bytes, bytes + length)};
    self.Finish(std::move(content));
  }

  static void OnText(GtkClipboard *, const gchar *text, gpointer share) {
    std::unique_ptr<Share> owner(static_cast<Share *>(share));
    ReadRequest &self = **owner;
    if (!self.completion) {
      return;
    }
    if (text == nullptr || !ValidText(text)) {
      self.Finish(std::nullopt);
      return;
    }
    self.Finish(Content{Format::Text, text, {}});
  }
};

namespace {

// Runs when a program asks for the selection. The content stays with the clipboard and may be
// served repeatedly; its size limits keep both casts within gint.
void ServeContent(GtkClipboard *, GtkSelectionData *data, guint, gpointer owner) {
  const auto *content = static_cast<const HostClipboard::Content *>(owner);
  if (content->format == HostClipboard::Format::Text) {
    gtk_selection_data_set_text(data, content->text.data(),
                                static_cast<gint>(content->text.size()));
  } else {
    gtk_selection_data_set(data, PngAtom(), 8, content->bytes.data(),
                           static_cast<gint>(content->bytes.size()));
  }
}

void ClearContent(GtkClipboard *, gpointer owner) {
  delete static_cast<HostClipboard::Content *>(owner);
}

}  // namespace

HostClipboard::HostClipboard() = default;

HostClipboard::~HostClipboard() {
  // A read still waiting keeps its callbacks' shares, but it can no longer answer.
  if (auto request = pending_.lock()) {
    if (request->timeout != 0) {
      g_source_remove(request->timeout);
      request->timeout = 0;
    }
    request->completion = nullptr;
  }
}

void HostClipboard::AttachX11(GdkDisplay *display) {
#ifdef GDK_WINDOWING_X11
  if (display != nullptr && GDK_IS_X11_DISPLAY(display)) {
    selection_ = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
  }
#else
  (void)display;
#endif
}

bool HostClipboard::ValidText(std::string_view text) {
  if (text.empty() || text.size() > kMaxTextBytes ||
      !g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    return false;  // a zero byte inside also fails the validation
  }
  // Counts UTF-16 units: a character above 0xFFFF takes a surrogate pair, so the letter a followed
  // by U+1F600 counts 3. The walk steps by lead byte and so relies on the validation above.
  std::size_t units = 0;
  for (const char *p = text.data(); p < text.data() + text.size(); p = g_utf8_next_char(p)) {
    units += g_utf8_get_char(p) > 0xFFFF ? 2 : 1;
  }
  return units <= kMaxTextUnits;
}

// Reads the header at fixed offsets before paying for a decode: signature at 0, chunk length 13 at
// 8, chunk type at 12, width at 16, height at 20. The minimum length keeps these reads inside the
// buffer.
bool HostClipboard::ValidPng(const std::uint8_t *bytes, std::size_t length) {
  if (bytes == nullptr || length < kMinPngBytes || length > kMaxPngBytes ||
      std::memcmp(bytes, kSignature, sizeof kSignature) != 0 || BigEndian(bytes + 8) != 13 ||
      std::memcmp(bytes + 12, "IHDR", 4) != 0) {
    return false;
  }
  // Held in 64 bits so the product cannot wrap: 65536 by 65536 would be 0 in 32 bits and slip
  // under the limit. 4096 by 4096 is exactly the limit and passes.
  const std::uint64_t width = BigEndian(bytes + 16);
  const std::uint64_t height = BigEndian(bytes + 20);
  if (width == 0 || height == 0 || width * height > kMaxPngPixels) {
    return false;
  }
  GdkPixbufLoader *loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) {
    return false;
  }
  const bool written = gdk_pixbuf_loader_write(loader, bytes, length, nullptr) != FALSE;
  // Closed in every case, so the loader never complains about an unfinished image.
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr) != FALSE;
  const bool picture = gdk_pixbuf_loader_get_pixbuf(loader) != nullptr;
  g_object_unref(loader);
  return written && closed && picture;
}

void HostClipboard::Read(std::vector<Format> formats, bool metadataOnly, Completion completion) {
  if (selection_ == nullptr || formats.empty() || !pending_.expired()) {
    completion(std::nullopt);
    return;
  }
  auto request = std::make_shared<ReadRequest>();
  request->formats = std::move(formats);
  request->metadataOnly = metadataOnly;
  request->completion = std::move(completion);
  request->timeout = g_timeout_add(kReadLimitMs, ReadRequest::OnTimeout, request.get());
  pending_ = request;
  gtk_clipboard_request_targets(selection_, ReadRequest::OnTargets,
                                new ReadRequest::Share(std::move(request)));
}

// Expects an attached clipboard and validated content; both writers check this first. The target
// list is built just to derive the table that GTK wants.
bool HostClipboard::Own(std::unique_ptr<Content> content) {
  GtkTargetList *list = gtk_target_list_new(nullptr, 0);
  if (content->format == Format::Text) {
    gtk_target_list_add_text_targets(list, 0);
  } else {
    gtk_target_list_add(list, PngAtom(), 0, 0);
  }
  gint count = 0;
  GtkTargetEntry *targets = gtk_target_table_new_from_list(list, &count);
  gtk_target_list_unref(list);
  Content *owner = content.get();
  const bool owned = gtk_clipboard_set_with_data(selection_, targets, static_cast<guint>(count),
                                                 ServeContent, ClearContent, owner) != FALSE;
  gtk_target_table_free(targets, count);
  if (!owned) {
    return false;  // `content` frees it
  }
  content.release();  // the toolkit hands it back to ClearContent
  // A null list means that every offered target may be kept by a clipboard manager after this
  // program exits.
  gtk_clipboard_set_can_store(selection_, nullptr, 0);
  return true;
}

bool HostClipboard::WriteText(const std::string &text) {
  if (selection_ == nullptr || !ValidText(text)) {
    return false;
  }
  return Own(std::make_unique<Content>(Content{Format::Text, text, {}}));
}

bool HostClipboard::WritePng(const std::uint8_t *bytes, std::size_t length) {
  if (selection_ == nullptr || !ValidPng(bytes, length)) {
    return false;
  }
  return Own(std::make_unique<Content>(
      Content{Format::Png, {}, std::vector<std::uint8_t>(bytes, bytes + length)}));
}

}  // namespace quvo::host
