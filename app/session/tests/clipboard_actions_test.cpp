// The explicit clipboard copy and paste actions on both sides, driven through the session's
// interaction layer with a scripted desktop host: the phases each side sends, the gates, the
// ends an action can take, the strict image check and the image channel's pieces.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/native_host.hpp"
#include "app/core/testing/fake_host_channel.hpp"
#include "app/session/clipboard_actions.hpp"
#include "app/session/clipboard_image.hpp"
#include "app/session/session_clipboard.hpp"
#include "app/session/session_interactions.hpp"
#include "platform/async/ops.hpp"
#include "platform/text/seeded_random.hpp"
#include "platform/webrtc/fake_data_channel.hpp"
#include "app/session/tests/clipboard_test_session.hpp"

namespace quvo::app {
namespace {

using nlohmann::json;
using quvo::async::FakeTimers;
using quvo::async::Millis;
using quvo::async::Task;
using quvo::engine::MethodResult;
using quvo::engine::Value;
using quvo::engine::ValueMap;
using testing::ClipboardSession;
using testing::FakeHostChannel;
using List = Value::List;
using Bytes = std::vector<std::uint8_t>;

// Returns a real PNG encoded by gdk-pixbuf, one solid colour without alpha. The fill is needed
// because gdk_pixbuf_new leaves the pixels uninitialised. The encoder's buffer is copied into the
// result, then released with g_free.
Bytes png(int width, int height) {
  GdkPixbuf *pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  gdk_pixbuf_fill(pixbuf, 0x204080ff);
  gchar *buffer = nullptr;
  gsize size = 0;
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr));
  Bytes out(buffer, buffer + size);
  g_free(buffer);
  g_object_unref(pixbuf);
  return out;
}

// Overwrites four bytes in place, most significant first: the shifts are 24, 16, 8 and 0, so
// 0x7fffffff is stored as 7f ff ff ff. The vector is not grown, so `at + 3` must already be a
// valid index.
void putBigEndian(Bytes &bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    bytes[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
  }
}

// A chunk with a zero checksum (the walk does not read checksums).
Bytes chunk(const char *type, std::size_t length) {
  // The 12 extra bytes are the length, type and checksum fields, four each. The length field
  // counts the data alone: chunk("acTL", 8) is 20 bytes long and starts with 00 00 00 08.
  Bytes out(12 + length, 0);
  putBigEndian(out, 0, static_cast<std::uint32_t>(length));
  std::copy(type, type + 4, out.begin() + 4);
  return out;
}

// `copy` switches the three revision, owner and guarded-key flags together. With false the formats
// are still listed, so a viewer may paste but not copy.
json hostCapabilities(bool copy) {
  return json{{"type", "input.capabilities"}, {"platform", "linux"},
              {"actionEpoch", 1},            {"clipboardRevision", copy},
              {"clipboardOwner", copy},      {"clipboardGuardedKeys", copy},
              {"clipboardRead", {"image/png", "text/plain"}},
              {"clipboardWrite", {"image/png", "text/plain"}}};
}

ValueMap desktop() {
  return ValueMap{{"clipboardRead", List{"text/plain", "image/png"}},
                  {"clipboardWrite", List{"text/plain", "image/png"}}};
}

// Runs one side of an action at a time. A test picks the side with readyViewer or readyHost, plays
// the peer with deliver, and reads the answers from session->sent.
class ClipboardActionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // NativeHost is static and outlives each test, so it is reset before this test's channel is
    // installed and detached again in TearDown, before `host` is destroyed.
    NativeHost::reset();
    NativeHost::setChannel(&host);
    host.allowUnscripted();
    host.answer("sessionCapabilities", desktop());
  }
  void TearDown() override {
    // The layer was built on *session, so it goes first, and both go while the host channel is
    // still installed.
    layer.reset();
    session.reset();
    NativeHost::setChannel(nullptr);
  }

  void make(bool hosting) {
    // Assigning `session` below destroys the old one, which an earlier layer would still refer to.
    layer.reset();
    session = std::make_unique<ClipboardSession>(timers, hosting);
    layer = std::make_unique<SessionInteractions>(*session, timers);
    layer->connection(true);
  }
  void readyViewer(bool copy = false) {
    make(false);
    layer->peerCapabilities(hostCapabilities(copy));
    settle();
    // Drops whatever was sent while connecting, so that a test counts only the messages it causes
    // itself.
    session->sent.clear();
  }
  void readyHost() {
    make(true);
    settle();
    session->sent.clear();
  }
  // The condition is never true, so the main loop runs for the full 20 ms and spawned tasks can
  // progress. `timers` is not advanced here; a test moves the deadlines itself.
  static void settle() { quvo::async::runUntil([] { return false; }, Millis(20)); }
  // Plays the peer: the message carries the layer's own current epoch, or 0 when it has none, and
  // `extra` is merged last, so it can override any field.
  void deliver(const char *phase, std::int64_t id, json extra = json::object()) {
    json message{{"type", "session.action"}, {"phase", phase}, {"epoch", layer->wireEpoch().value_or(0)},
                 {"id", id}};
    message.update(extra);
    quvo::async::spawn(layer->receive(message));
    settle();
  }
  // The returned slot stays empty until the action ends, which lets a test tell a running action
  // from a finished one. It is shared with the coroutine, so a caller may drop it while the action
  // is still running.
  std::shared_ptr<std::optional<std::string>> begin(const char *kind) {
    auto slot = std::make_shared<std::optional<std::string>>();
    // Captures nothing and takes everything as parameters: those are copied into the coroutine's
    // frame, while captures would die with the lambda object when begin returns.
    auto run = [](ClipboardActions *actions, std::string kind,
                  std::shared_ptr<std::optional<std::string>> out) -> Task<void> {
      *out = co_await actions->start(std::move(kind));
    };
    quvo::async::spawn(run(&layer->clipboardActions(), kind, slot));
    settle();
    return slot;
  }

  // Declared first because `host` is constructed from it, and so destroyed last.
  FakeTimers timers;
  FakeHostChannel host{timers};
  std::unique_ptr<ClipboardSession> session;
  std::unique_ptr<SessionInteractions> layer;
};

TEST_F(ClipboardActionsTest, ViewerPastesTextOnceTheHostIsPrepared) {
  host.answer("sessionClipboardRead", ValueMap{{"format", "text/plain"}, {"text", "hello"}});
  readyViewer();
  ClipboardActions &actions = layer->clipboardActions();
  ASSERT_TRUE(actions.canStart("paste"));
  EXPECT_FALSE(actions.canStart("copy")) << "the host reports no clipboard revisions";
  auto result = begin("paste");
  auto requests = session->ofPhase("request");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].at("kind"), "paste");
  EXPECT_EQ(requests[0].at("id"), 1);
  EXPECT_EQ(requests[0].at("formats"), json({"text/plain"}));
  EXPECT_TRUE(session->ofPhase("item").empty()) << "nothing is offered before \"prepared\"";
  EXPECT_TRUE(session->sync.quickExchangeActive());

  deliver("prepared", 1);
  auto items = session->ofPhase("item");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].at("format"), "text/plain");
  EXPECT_EQ(items[0].at("text"), "hello");
  (void)layer->outgoingInput(json{{"type", "input"}, {"action", "pointer"}, {"phase", "move"}});
  EXPECT_TRUE(session->ofPhase("cancel").empty()) << "an offered paste outlives input";

  deliver("result", 1, json{{"result", "staged"}});
  ASSERT_TRUE(result->has_value());
  EXPECT_EQ(**result, "staged");
  EXPECT_FALSE(session->sync.quickExchangeActive());
  EXPECT_FALSE(actions.busy());
}

TEST_F(ClipboardActionsTest, HostWritesAPastedTextForThePeerAndReportsItStaged) {
  readyHost();
  host.answer("sessionClipboardWrite", true);
  deliver("request", 1, json{{"kind", "paste"}, {"formats", {"text/plain", "image/png"}}});
  ASSERT_EQ(session->ofPhase("prepared").size(), 1u);
  deliver("item", 1, json{{"format", "text/plain"}, {"text", "from the viewer"}});
  const auto *write = host.last("sessionClipboardWrite");
  ASSERT_NE(write, nullptr);
  EXPECT_EQ(write->arguments,
            Value(ValueMap{{"format", "text/plain"}, {"text", "from the viewer"}, {"host", true}}));
  auto results = session->ofPhase("result");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].at("result"), "staged");
  EXPECT_FALSE(layer->clipboardActions().busy());
}

TEST_F(ClipboardActionsTest, HostAnswersOneActionAtATimeAndOnlyGrowingIds) {
  readyHost();
  // Leaves request 2 waiting before its "prepared", so that request 3 arrives while an action is
  // in progress.
  host.hold("sessionFocus");
  deliver("request", 2, json{{"kind", "paste"}, {"formats", {"text/plain"}}});
  deliver("request", 3, json{{"kind", "paste"}, {"formats", {"text/plain"}}});
  auto results = session->ofPhase("result");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].at("id"), 3);
  EXPECT_EQ(results[0].at("result"), "unavailable");
  deliver("request", 1, json{{"kind", "paste"}, {"formats", {"text/plain"}}});
  EXPECT_EQ(session->ofPhase("result").size(), 1u) << "an id below the last is ignored";
  EXPECT_TRUE(layer->clipboardActions().current()) << "the first action goes on";
  // Releases the held call; the one "prepared" that follows belongs to request 2.
  ASSERT_TRUE(host.complete("sessionFocus", MethodResult::success()));
  settle();
  EXPECT_EQ(session->ofPhase("prepared").size(), 1u);

  // An image "item" outside 33 to 8,388,608 bytes is ignored; the action then times out.
  deliver("item", 2, json{{"format", "image/png"}, {"size", 32}});
  // One byte over the upper bound, as 32 above is one below the lower: 8,388,608 is 8 × 1024 ×
  // 1024.
  deliver("item", 2, json{{"format", "image/png"}, {"size", 8388609}});
  EXPECT_TRUE(session->ofPhase("acceptImage").empty());
  timers.advance(ClipboardActions::kActionLimit);
  settle();
  EXPECT_EQ(session->ofPhase("cancel").size(), 1u);
  EXPECT_FALSE(layer->clipboardActions().current());
}

TEST_F(ClipboardActionsTest, ViewerInputCancelsACopyAtOnce) {
  readyViewer(true);
  ClipboardActions &actions = layer->clipboardActions();
  ASSERT_TRUE(actions.canStart("copy"));
  auto result = begin("copy");
  ASSERT_EQ(session->ofPhase("request").size(), 1u);
  (void)layer->outgoingInput(json{{"type", "input"}, {"action", "pointer"}, {"phase", "move"}});
  // Nothing settles after the input, so the cancel must be sent and the waiting coroutine resumed
  // before outgoingInput returns.
  auto cancels = session->ofPhase("cancel");
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(cancels[0].at("id"), 1);
  ASSERT_TRUE(result->has_value());
  EXPECT_EQ(**result, "cancelled");
  EXPECT_FALSE(actions.busy());
}

TEST_F(ClipboardActionsTest, ACopiedItemThatCouldNotBeWrittenIsStagedFor25Seconds) {
  // The refused write makes the copy end as "received" instead of "copied", with the item kept for
  // applyReceived.
  host.answer("sessionClipboardWrite", false);
  readyViewer(true);
  ClipboardActions &actions = layer->clipboardActions();
  auto result = begin("copy");
  deliver("item", 1, json{{"format", "text/plain"}, {"text", "selected there"}});
  ASSERT_EQ(session->ofPhase("verifyCopy").size(), 1u);
  deliver("applyCopy", 1);
  ASSERT_EQ(session->ofPhase("received").size(), 1u);
  ASSERT_TRUE(result->has_value());
  EXPECT_EQ(**result, "received");
  EXPECT_TRUE(actions.hasReceived());

  host.forget("sessionClipboardWrite");
  host.answer("sessionClipboardWrite", true);
  std::optional<std::string> applied;
  auto apply = [](ClipboardActions *a, std::optional<std::string> *out) -> Task<void> {
    *out = co_await a->applyReceived();
  };
  quvo::async::spawn(apply(&actions, &applied));
  settle();
  EXPECT_EQ(applied, "copied");
  EXPECT_FALSE(actions.hasReceived());

  // Once more, and this time the 25 s pass first.
  host.forget("sessionClipboardWrite");
  host.answer("sessionClipboardWrite", false);
  // The slot is not needed here. This is the viewer's second action, so the peer's messages carry
  // id 2.
  begin("copy");
  deliver("item", 2, json{{"format", "text/plain"}, {"text", "again"}});
  deliver("applyCopy", 2);
  EXPECT_TRUE(actions.hasReceived());
  timers.advance(ClipboardActions::kStagedLimit);
  // Checked without settling: the item must be gone as soon as the timer has fired.
  EXPECT_FALSE(actions.hasReceived());
}

TEST_F(ClipboardActionsTest, ResultTextsInBothLanguages) {
  EXPECT_EQ(ClipboardActions::message(false, "staged"), "Ready on the computer clipboard.");
  EXPECT_EQ(ClipboardActions::message(true, "copied"), "تم النسخ إلى هذا الجهاز.");
  // An unknown result gets the same text as "unavailable".
  EXPECT_EQ(ClipboardActions::message(false, "something else"), "Clipboard action unavailable.");
  EXPECT_EQ(ClipboardActions::message(true, "unavailable"), "إجراء الحافظة غير متاح.");
}

TEST(ClipboardImage, StrictCheckTakesOnlyOneStillPictureWithinLimits) {
  const Bytes small = png(6, 4);
  // Splits `small` before its first "IDAT" chunk (after the 33 bytes of signature and IHDR).
  auto withChunkAfterHeader = [&](const Bytes &extra) {
    // 33 bytes are the 8-byte signature plus the IHDR chunk, 12 bytes of framing around 13 of
    // data.
    Bytes out(small.begin(), small.begin() + 33);
    out.insert(out.end(), extra.begin(), extra.end());
    out.insert(out.end(), small.begin() + 33, small.end());
    return out;
  };
  Bytes trailing = small;
  trailing.push_back(0);
  Bytes longEnd = small;
  // IEND is the last 12 bytes, so its length field starts there. The byte inserted before the
  // checksum makes the chunk match its new length of 1, leaving the non-empty IEND as the reason
  // for refusal.
  putBigEndian(longEnd, longEnd.size() - 12, 1);
  longEnd.insert(longEnd.end() - 4, 0);
  // Both sides are under 8192, but 4097 × 4096 is 16,781,312 pixels; the accepted 8192 × 2048 is
  // 16,777,216.
  Bytes wide = png(4097, 4096);
  Bytes longChunk = small;
  // Offset 33 is the length field of the first chunk after IHDR.
  putBigEndian(longChunk, 33, 0x7fffffff);

  struct Case {
    const char *name;
    Bytes bytes;
    bool valid;
  };
  const Case cases[] = {
      {"8192 by 2048", png(8192, 2048), true},
      {"a small picture", small, true},
      {"8193 by 100", png(8193, 100), false},
      {"4097 by 4096 (too many pixels)", wide, false},
      {"animated (acTL)", withChunkAfterHeader(chunk("acTL", 8)), false},
      {"a private chunk is fine", withChunkAfterHeader(chunk("prVt", 3)), true},
      {"bytes after IEND", trailing, false},
      {"IEND of length 1", longEnd, false},
      {"a chunk longer than what remains", longChunk, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(clipboardImageValid(c.bytes), c.valid);
    // The check on a whole item must agree with the image check for every case.
    EXPECT_EQ(ClipboardActions::validated(ValueMap{{"format", "image/png"}, {"bytes", c.bytes}}),
              c.valid);
  }
  // These bytes pass as image/png above, so the refusal comes from the format name alone.
  EXPECT_FALSE(ClipboardActions::validated(ValueMap{{"format", "image/gif"}, {"bytes", small}}));
  EXPECT_TRUE(ClipboardActions::validated(ValueMap{{"format", "text/plain"}, {"text", "x"}}));
  EXPECT_FALSE(ClipboardActions::validated(ValueMap{{"format", "text/plain"}, {"text", ""}}));
}

}  // namespace
}  // namespace quvo::app
