// The X11 clipboard bridge on a private display, with xclip and raw X clients as
// the other programs: reads in format order and with a time limit, writes of text and PNG,
// the limits on both ways, and the host channel rows with their gate.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "host/host_clipboard.hpp"
#include "host/quvo_host.hpp"
#include "platform/async/ops.hpp"
#include "platform/engine/messenger.hpp"
#include "platform/engine/method_channel.hpp"
// Xlib last: its macros clash with the names above.
// clang-format off
#include <gdk/gdkx.h>
#include <X11/Xlib.h>
#include "host/tests/x11_fixture.hpp"
// clang-format on

namespace quvo::host {
namespace {

using namespace std::chrono_literals;
using engine::MethodResult;
using engine::Value;
using Map = engine::Value::Map;
using List = engine::Value::List;
using Bytes = std::vector<std::uint8_t>;

// The picture is encoded in memory, so the tests need no file. The encoder allocates the buffer
// with GLib, so the bytes are copied into the vector before g_free gives it back.
Bytes png(int width, int height) {
  GdkPixbuf *pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  // The colour is read as RGBA. The pixbuf has no alpha channel, so the last byte, ff, has no
  // effect.
  gdk_pixbuf_fill(pixbuf, 0x3366ccff);
  gchar *buffer = nullptr;
  gsize size = 0;
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr));
  Bytes out(buffer, buffer + size);
  g_free(buffer);
  g_object_unref(pixbuf);
  return out;
}

// PNG keeps its numbers with the high byte first: 4097 is 0x1001 and becomes 00 00 10 01. There is
// no bounds check, so at + 3 must lie inside the vector.
void putBigEndian(Bytes &bytes, std::size_t at, std::uint32_t value) {
  bytes[at] = static_cast<std::uint8_t>(value >> 24);
  bytes[at + 1] = static_cast<std::uint8_t>(value >> 16);
  bytes[at + 2] = static_cast<std::uint8_t>(value >> 8);
  bytes[at + 3] = static_cast<std::uint8_t>(value);
}

// Runs a command line to its end on the main loop (so this program can serve the clipboard
// meanwhile) and gives its standard output, or none when it failed.
std::optional<std::string> run(const std::vector<std::string> &argv, const std::string &input = {}) {
  std::vector<char *> args;
  // The spawn call wants a null-terminated array of plain char pointers. They point into argv,
  // which outlives the call.
  for (const auto &a : argv) {
    args.push_back(const_cast<char *>(a.c_str()));
  }
  args.push_back(nullptr);
  GPid pid = 0;
  int in = -1, out = -1;
  // Without DO_NOT_REAP_CHILD GLib would collect the child itself, and the watch below could not
  // report its exit status.
  if (!g_spawn_async_with_pipes(nullptr, args.data(), nullptr,
                                GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                            G_SPAWN_STDERR_TO_DEV_NULL),
                                nullptr, nullptr, &pid, &in, &out, nullptr, nullptr)) {
    return std::nullopt;
  }
  // The pipe is still blocking, so write waits when the input is larger than the pipe holds, until
  // the child has read enough of it.
  if (!input.empty()) {
    EXPECT_EQ(write(in, input.data(), input.size()), static_cast<ssize_t>(input.size()));
  }
  // Closing the write end is the child's end of file. A program such as xclip -i reads until then,
  // and would otherwise run into the time limit.
  close(in);
  std::optional<int> status;
  g_child_watch_add(pid, [](GPid p, gint s, gpointer slot) {
    *static_cast<std::optional<int> *>(slot) = s;
    g_spawn_close_pid(p);
  }, &status);
  std::string output;
  GIOChannel *channel = g_io_channel_unix_new(out);
  // A null encoding makes the channel binary. With the default, UTF-8, PNG bytes would be rejected
  // as invalid text.
  g_io_channel_set_encoding(channel, nullptr, nullptr);
  // A read on an empty pipe must return at once, since a blocked read would stop the main loop
  // that serves the clipboard to this very child.
  g_io_channel_set_flags(channel, G_IO_FLAG_NONBLOCK, nullptr);
  const bool ended = quvo::async::runUntil(
      [&] {
        // The pipe is drained before the status is looked at. When the status is there, the child
        // has already ended, so this same pass picks up the last of its output. The end of file is
        // not waited for: a background process that inherited the pipe may hold it open.
        char buffer[65536];
        gsize n = 0;
        while (g_io_channel_read_chars(channel, buffer, sizeof buffer, &n, nullptr) ==
                   G_IO_STATUS_NORMAL &&
               n > 0) {
          output.append(buffer, n);
        }
        return status.has_value();
      },
      10000ms);
  g_io_channel_unref(channel);
  close(out);
  // The status is read only when the wait succeeded. A non-zero exit code or a death by signal
  // counts as a failure, and its output is dropped.
  if (!ended || !g_spawn_check_wait_status(*status, nullptr)) {
    return std::nullopt;
  }
  return output;
}

class HostClipboardTest : public ::testing::Test {
 protected:
  // Each test runs in a process of its own: its toolkit opens a private display, so no
  // other test's clipboard gets in the way.
  void SetUp() override {
    xserver = std::make_unique<testing::PrivateXServer>("320x240x24");
    ASSERT_TRUE(xserver->running());
    // The toolkit reads DISPLAY when it opens the display, so the variable has to be set before
    // gtk_init_check.
    setenv("DISPLAY", xserver->name().c_str(), 1);
    if (!gtk_init_check(nullptr, nullptr)) {
      GTEST_SKIP() << "the toolkit could not open the private display";
    }
    clipboard.AttachX11(gdk_display_get_default());
    ASSERT_TRUE(clipboard.attached());
  }

  std::optional<HostClipboard::Content> read(std::vector<HostClipboard::Format> formats,
                                             bool metadataOnly = false) {
    // The outer optional says whether the callback ran, the inner one whether it brought content.
    std::optional<std::optional<HostClipboard::Content>> answer;
    clipboard.Read(std::move(formats), metadataOnly,
                   [&](std::optional<HostClipboard::Content> c) { answer = std::move(c); });
    EXPECT_TRUE(quvo::async::runUntil([&] { return answer.has_value(); }, 3000ms));
    // No answer in time and an answer without content both come back as none, but the first has
    // already failed the expectation above.
    return answer ? *answer : std::nullopt;
  }

  // Makes xclip own CLIPBOARD with `data` under `target` (it serves from the background).
  static void xclipOwns(const std::string &target, const std::string &data) {
    ASSERT_TRUE(run({"xclip", "-selection", "clipboard", "-t", target, "-i"}, data));
    // xclip serves from a child of its own: wait until that child owns the selection.
    ASSERT_TRUE(quvo::async::runUntil(
        [&] {
          // TARGETS asks the current owner which formats it offers, so finding the target there
          // shows that the new owner is serving. The check runs a process of its own and thus
          // turns the main loop inside the outer wait.
          auto targets = run({"xclip", "-selection", "clipboard", "-t", "TARGETS", "-o"});
          return targets && targets->find(target) != std::string::npos;
        },
        5000ms));
  }

  // Members are destroyed in reverse order, so the clipboard goes before the X server it is
  // attached to.
  std::unique_ptr<testing::PrivateXServer> xserver;
  HostClipboard clipboard;
};

TEST(HostClipboardLimits, TextAndPngChecksRefuseBeforeDecoding) {
  std::string astral;
  for (int i = 0; i < 8000; ++i) {
    // U+1F600 takes four bytes in UTF-8 and two units in UTF-16. 8,000 of them are 32,000 bytes
    // and 16,000 units.
    astral += "\xF0\x9F\x98\x80";
  }
  struct TextCase {
    const char *name;
    std::string text;
    bool valid;
  };
  // The length is counted in UTF-16 units, so one more character above U+FFFF gives 16,002 and is
  // refused. In the invalid case C3 announces a second byte, but "(" is no continuation byte. The
  // zero-byte case passes its length, 3, because the literal would otherwise end at the zero.
  const TextCase texts[] = {
      {"16,000 units", std::string(16000, 'a'), true},
      {"16,001 units", std::string(16001, 'a'), false},
      {"8,000 characters above U+FFFF", astral, true},
      {"8,001 characters above U+FFFF", astral + "\xF0\x9F\x98\x80", false},
      {"invalid UTF-8", "\xC3(", false},
      {"a zero byte", std::string("a\0b", 3), false},
      {"empty", "", false},
  };
  for (const auto &c : texts) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HostClipboard::ValidText(c.text), c.valid);
  }
  // 48,000 bytes of three-byte characters are 16,000 units: the byte limit is the edge.
  std::string threeByte;
  for (int i = 0; i < 16000; ++i) {
    threeByte += "\xE2\x82\xAC";
  }
  EXPECT_TRUE(HostClipboard::ValidText(threeByte));
  // One more letter makes 48,001 bytes and 16,001 units.
  EXPECT_FALSE(HostClipboard::ValidText(threeByte + "a"));

  const Bytes good = png(4, 3);
  Bytes zeroWidth = good;
  // The signature takes 8 bytes and the length and type of the first chunk another 8, so the width
  // is at offset 16 and the height at 20.
  putBigEndian(zeroWidth, 16, 0);
  Bytes huge = good;
  putBigEndian(huge, 16, 4097);
  putBigEndian(huge, 20, 4097);
  // Image data that is no zlib stream: the header passes, decoding fails.
  Bytes cut = good;
  // Signature and header chunk fill bytes 0 to 32, and the length and type of the next chunk bytes
  // 33 to 40. Overwriting from 41 leaves these readable, and the last 16 bytes keep the end chunk
  // whole.
  for (std::size_t i = 41; i + 16 < cut.size(); ++i) {
    cut[i] = 0xA5;
  }
  struct PngCase {
    const char *name;
    Bytes bytes;
    bool valid;
  };
  // 32 bytes are one short of the signature with a complete header chunk. In the last case the
  // first byte is that of a PNG signature, but the second is not.
  const PngCase pngs[] = {
      {"a small picture", good, true},
      {"32 bytes", Bytes(good.begin(), good.begin() + 32), false},
      {"width 0", zeroWidth, false},
      {"4097 by 4097 pixels", huge, false},
      {"image data that does not decode", cut, false},
      {"no signature", Bytes(40, 0x89), false},
  };
  for (const auto &c : pngs) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HostClipboard::ValidPng(c.bytes.data(), c.bytes.size()), c.valid);
  }
}

TEST_F(HostClipboardTest, WrittenTextAndImagesReachOtherPrograms) {
  ASSERT_TRUE(clipboard.WriteText("héllo from the host"));
  // xclip asks this process for the text, so it gets an answer only because run keeps the main
  // loop turning.
  EXPECT_EQ(run({"xclip", "-selection", "clipboard", "-o"}), "héllo from the host");

  const Bytes picture = png(20, 10);
  ASSERT_TRUE(clipboard.WritePng(picture.data(), picture.size()));
  auto out = run({"xclip", "-selection", "clipboard", "-t", "image/png", "-o"});
  ASSERT_TRUE(out);
  // The other program must get the bytes that were written, not a picture encoded anew.
  EXPECT_EQ(Bytes(out->begin(), out->end()), picture);

  EXPECT_FALSE(clipboard.WriteText(std::string(16001, 'a')));
  EXPECT_FALSE(clipboard.WritePng(picture.data(), 32));
  HostClipboard detached;
  EXPECT_FALSE(detached.WriteText("x"));
}

TEST_F(HostClipboardTest, ReadsTakeTheFirstOfferedFormatInTheAskedOrder) {
  using F = HostClipboard::Format;
  xclipOwns("UTF8_STRING", "copied elsewhere");
  // PNG is asked for first, but the owner offers text alone, so the read moves on to the second
  // format.
  auto text = read({F::Png, F::Text});
  ASSERT_TRUE(text);
  EXPECT_EQ(text->format, F::Text);
  EXPECT_EQ(text->text, "copied elsewhere");
  EXPECT_FALSE(read({F::Png})) << "no image is offered";

  const Bytes picture = png(16, 16);
  xclipOwns("image/png", std::string(picture.begin(), picture.end()));
  auto image = read({F::Png, F::Text});
  ASSERT_TRUE(image);
  EXPECT_EQ(image->format, F::Png);
  EXPECT_EQ(image->bytes, picture);
  // With metadataOnly the answer names the format that would be read and leaves its bytes empty.
  auto metadata = read({F::Text, F::Png}, true);
  ASSERT_TRUE(metadata);
  EXPECT_EQ(metadata->format, F::Png);
  EXPECT_TRUE(metadata->bytes.empty());

  // Bytes that claim to be PNG but do not decode are not given.
  Bytes broken = picture;
  for (std::size_t i = 41; i + 16 < broken.size(); ++i) {
    broken[i] = 0xA5;
  }
  xclipOwns("image/png", std::string(broken.begin(), broken.end()));
  EXPECT_FALSE(read({F::Png}));
}

TEST_F(HostClipboardTest, OneReadAtATime) {
  using F = HostClipboard::Format;
  xclipOwns("UTF8_STRING", "only once");
  std::optional<std::optional<HostClipboard::Content>> first, second;
  // Both reads start without a turn of the main loop between them, so the first cannot have
  // finished when the second is made.
  clipboard.Read({F::Text}, false, [&](auto c) { first = std::move(c); });
  clipboard.Read({F::Text}, false, [&](auto c) { second = std::move(c); });
  ASSERT_TRUE(second.has_value()) << "the second read answers at once";
  EXPECT_FALSE(*second);
  // The refusal of the second read must not end the first one or clear its pending mark.
  EXPECT_TRUE(clipboard.ReadPending());
  ASSERT_TRUE(quvo::async::runUntil([&] { return first.has_value(); }, 3000ms));
  ASSERT_TRUE(*first);
  EXPECT_EQ((*first)->text, "only once");
  // The wait allows the pending mark to be cleared some time after the callback has run.
  EXPECT_TRUE(quvo::async::runUntil([&] { return !clipboard.ReadPending(); }, 3000ms));
}

// ---- the host channel rows ----

class HostClipboardChannelTest : public HostClipboardTest {
 protected:
  void SetUp() override {
    HostClipboardTest::SetUp();
    // GTEST_SKIP returns from the base SetUp alone, so without this check the rest would run
    // without a display.
    if (IsSkipped()) {
      return;
    }
    desktop = std::make_unique<QuvoHost>(messenger.hostEnd(), nullptr, nullptr);
    // The host has a clipboard object of its own, apart from the fixture's. Both are attached to
    // the same display.
    desktop->clipboard().AttachX11(gdk_display_get_default());
    app = std::make_unique<engine::MethodChannel>(messenger.appEnd(), kChannel);
  }
  void TearDown() override {
    // The channel and the host were built on the two ends of the messenger, so both go before it
    // does.
    app.reset();
    desktop.reset();
  }
  MethodResult call(const std::string &method, Value args) {
    std::optional<MethodResult> answer;
    app->invoke(method, std::move(args), [&](MethodResult r) { answer = std::move(r); });
    EXPECT_TRUE(quvo::async::runUntil([&] { return answer.has_value(); }, 3000ms));
    // A missing answer becomes a value that no test expects, so the comparison at the caller fails
    // as well.
    return answer.value_or(MethodResult::success(Value("no answer")));
  }

  engine::Messenger messenger;
  std::unique_ptr<QuvoHost> desktop;
  std::unique_ptr<engine::MethodChannel> app;
};

TEST_F(HostClipboardChannelTest, RowsReadAndWriteForThisUserAndGateThePeersRequests) {
  EXPECT_EQ(call("sessionClipboardWrite", Map{{"format", "text/plain"}, {"text", "typed"}}),
            MethodResult::success(true));
  EXPECT_EQ(call("sessionClipboardRead", Map{{"formats", List{"image/png", "text/plain"}}}),
            MethodResult::success(Map{{"format", "text/plain"}, {"text", "typed"}}));
  EXPECT_EQ(call("sessionClipboardRead",
                 Map{{"formats", List{"text/plain"}}, {"metadataOnly", true}}),
            MethodResult::success(Map{{"format", "text/plain"}}));
  // A format the host does not know is no error: the read succeeds with an empty value.
  EXPECT_EQ(call("sessionClipboardRead", Map{{"formats", List{"text/html"}}}),
            MethodResult::success(Value()));

  // For the remote viewer: only while remote input is enabled.
  EXPECT_EQ(call("sessionClipboardRead", Map{{"formats", List{"text/plain"}}, {"host", true}}),
            MethodResult::success(Value()));
  EXPECT_EQ(call("sessionClipboardWrite",
                 Map{{"format", "text/plain"}, {"text", "peer"}, {"host", true}}),
            MethodResult::success(false));

  const Bytes picture = png(8, 8);
  // The same picture goes in twice, first as a list of integers and then as a byte vector, so the
  // type of the value alone decides.
  List numbers;
  for (auto b : picture) {
    numbers.emplace_back(static_cast<int>(b));
  }
  EXPECT_EQ(call("sessionClipboardWrite", Map{{"format", "image/png"}, {"bytes", numbers}}),
            MethodResult::success(false))
      << "bytes as a list of numbers are refused";
  EXPECT_EQ(call("sessionClipboardWrite", Map{{"format", "image/png"}, {"bytes", picture}}),
            MethodResult::success(true));
  EXPECT_EQ(call("sessionClipboardWrite", Map{{"format", "image/gif"}, {"bytes", picture}}),
            MethodResult::success(false));

  const MethodResult capabilities = call("sessionCapabilities", Value());
  ASSERT_TRUE(capabilities.isSuccess());
  EXPECT_EQ(capabilities.value()["clipboardRead"], Value(List{"text/plain", "image/png"}));
  EXPECT_EQ(capabilities.value()["clipboardWrite"], Value(List{"text/plain", "image/png"}));
}

}  // namespace
}  // namespace quvo::host
