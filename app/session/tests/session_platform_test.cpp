/*
 * Drives SessionPlatform's static calls against a scripted host channel and an in-memory text
 * clipboard, and checks how replies of every shape are reduced to the few values callers may rely
 * on. A typical case scripts a reply for one method name, runs the coroutine to its end and
 * compares the result, or the arguments the channel recorded, as JSON text. The channel and the
 * clipboard are installed through static setters, so the fixture puts them in place before each
 * test and takes them out afterwards. Table cases forget their scripted reply before the next one
 * starts.
 */
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "app/core/native_host.hpp"
#include "app/core/testing/fake_host_channel.hpp"
#include "app/session/session_platform.hpp"
#include "platform/async/ops.hpp"
#include "platform/ui/text_clipboard.hpp"

namespace quvo::app {
namespace {

using quvo::async::FakeTimers;
using quvo::async::runUntilComplete;
using quvo::async::Task;
using quvo::engine::Bytes;
using quvo::engine::MethodResult;
using quvo::engine::Value;
using quvo::engine::ValueMap;
using testing::FakeHostChannel;
using List = Value::List;

// A readable form of a channel value for failure messages (bytes by their size only).
std::string show(const Value &value) {
  // The lambda calls itself for nested lists and maps, which needs a named std::function captured
  // by reference. ordered_json does not sort, so keys appear in the order the map yields them, and
  // two maps read the same only if that order agrees too.
  std::function<nlohmann::ordered_json(const Value &)> conv =
      [&](const Value &v) -> nlohmann::ordered_json {
    switch (v.type()) {
      case Value::Type::Null:
        return nullptr;
      case Value::Type::Bool:
        return v.asBool();
      case Value::Type::Int:
        return v.asInt();
      case Value::Type::Double:
        // Doubles print with a decimal point and integers without, so 0.0 and 0 differ in a
        // comparison through show.
        return v.asDouble();
      case Value::Type::String:
        return v.asString();
      case Value::Type::Bytes:
        // Comparisons through show therefore see the length of a byte string and not its content:
        // a default png() reads "<33 bytes>".
        return "<" + std::to_string(v.asBytes().size()) + " bytes>";
      case Value::Type::List: {
        auto out = nlohmann::ordered_json::array();
        for (const auto &e : v.asList()) {
          out.push_back(conv(e));
        }
        return out;
      }
      case Value::Type::Map: {
        auto out = nlohmann::ordered_json::object();
        for (const auto &[k, e] : v.asMap()) {
          // JSON keys must be text. Keys of other types share "?", where the last one wins.
          out[k.isString() ? k.asString() : "?"] = conv(e);
        }
        return out;
      }
      default:
        return "<list>";
    }
  };
  return conv(value).dump();
}

std::string show(const ValueMap &value) { return show(Value(value)); }

// A missing map reads none and an empty one {}, so a test can tell "no result" from "a result with
// nothing in it".
std::string show(const std::optional<ValueMap> &value) {
  return value ? show(Value(*value)) : std::string("none");
}

// A PNG header of the given size in pixels, padded to `length` bytes.
Bytes png(std::uint32_t width, std::uint32_t height, std::size_t length = 33) {
  Bytes b = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  // PNG stores both sizes with the high byte first: 4096 becomes 0, 0, 16, 0.
  for (std::uint32_t v : {width, height}) {
    b.push_back(std::uint8_t(v >> 24));
    b.push_back(std::uint8_t(v >> 16));
    b.push_back(std::uint8_t(v >> 8));
    b.push_back(std::uint8_t(v));
  }
  // 24 bytes are written by now, so the default length adds nine zeros. A length below 24 would
  // cut into the size fields.
  b.resize(length, 0);
  return b;
}

// Holds the text in memory. Setting fails makes both directions throw, which stands for a toolkit
// that refuses access.
class FakeTextClipboard final : public quvo::ui::TextClipboard {
 public:
  quvo::async::Task<void> setText(std::string value) override {
    if (fails) {
      // Thrown before text_ is touched, so a refused write leaves the earlier text in place.
      throw std::runtime_error("clipboard refused");
    }
    text_ = std::move(value);
    co_return;
  }
  quvo::async::Task<std::optional<std::string>> text() override {
    if (fails) {
      throw std::runtime_error("clipboard unavailable");
    }
    co_return text_;
  }
  // No value means the clipboard holds no text at all, which is distinct from holding an empty
  // one. Tests set and read it directly.
  std::optional<std::string> text_;
  bool fails = false;
};

class SessionPlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NativeHost::reset();
    NativeHost::setChannel(&host);
    // SessionPlatform is handed the address of a fixture member, so TearDown has to clear it
    // before the fixture is destroyed.
    SessionPlatform::setTextClipboard(&clipboard);
  }
  void TearDown() override {
    SessionPlatform::setTextClipboard(nullptr);
    NativeHost::setChannel(nullptr);
  }

  // Declared before host, which is built with a reference to it: members are built in this order
  // and destroyed in reverse.
  FakeTimers timers;
  FakeHostChannel host{timers};
  FakeTextClipboard clipboard;
};

// Builds the full set of keys a normalised answer has. The adapter flag is a separate argument
// because it follows from the host answering with a map at all, whatever the map holds: an empty
// map gives six false flags and a true adapter.
ValueMap allCapabilities(bool value, List read, List write, bool adapter) {
  ValueMap out;
  for (const char *key : {"horizontalScroll", "scrollTarget", "editableFocus",
                          "clipboardRevision", "clipboardOwner", "clipboardGuardedKeys"}) {
    out.set(key, value);
  }
  out.set("clipboardAdapter", adapter);
  out.set("clipboardRead", std::move(read));
  out.set("clipboardWrite", std::move(write));
  return out;
}

TEST_F(SessionPlatformTest, CapabilitiesNormaliseEveryKindOfReply) {
  struct Case {
    const char *name;
    MethodResult reply;
    ValueMap expected;
  };
  // The lists carry a duplicate, an unknown format and a number. The expected result keeps the
  // first image/png and text/plain in their order and drops the rest.
  const ValueMap full{{"horizontalScroll", true},
                      {"scrollTarget", true},
                      {"editableFocus", true},
                      {"clipboardRevision", true},
                      {"clipboardOwner", true},
                      {"clipboardGuardedKeys", true},
                      {"clipboardRead", List{"image/png", "text/plain", "image/png", "text/html"}},
                      {"clipboardWrite", List{"text/plain", 7}}};
  // Only real booleans count, so 1 and "true" read as false, and a bare text is no format list. A
  // host that lacks the method still gets plain text both ways, as the toolkit clipboard can serve
  // that, while a host that answers with an error gets nothing.
  const Case cases[] = {
      {"full map", MethodResult::success(full),
       allCapabilities(true, List{"image/png", "text/plain"}, List{"text/plain"}, true)},
      {"truthy non-booleans",
       MethodResult::success(ValueMap{{"horizontalScroll", 1},
                                      {"scrollTarget", "true"},
                                      {"clipboardRead", "text/plain"}}),
       allCapabilities(false, List{}, List{}, true)},
      {"empty map", MethodResult::success(ValueMap{}), allCapabilities(false, {}, {}, true)},
      {"list", MethodResult::success(List{"horizontalScroll"}),
       allCapabilities(false, {}, {}, false)},
      {"text", MethodResult::success("horizontalScroll"), allCapabilities(false, {}, {}, false)},
      {"nothing", MethodResult::success(), allCapabilities(false, {}, {}, false)},
      {"not implemented", MethodResult::notImplemented(),
       allCapabilities(false, List{"text/plain"}, List{"text/plain"}, false)},
      {"error reply", MethodResult::error("BROKEN", "no"), allCapabilities(false, {}, {}, false)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    host.script("sessionCapabilities", c.reply);
    const ValueMap got = runUntilComplete(SessionPlatform::capabilities());
    EXPECT_EQ(show(Value(got)), show(Value(c.expected)));
    // Takes the reply away again so that it cannot answer for the next case.
    host.forget("sessionCapabilities");
  }
}

// Error replies and missing methods from a host are turned into plain results elsewhere in these
// tests. With no channel installed there is no host to answer, and that logic_error must pass
// through to the caller.
TEST_F(SessionPlatformTest, FailuresOtherThanTheHostsOwnReachTheCaller) {
  NativeHost::setChannel(nullptr);
  EXPECT_THROW(runUntilComplete(SessionPlatform::capabilities()), std::logic_error);
  EXPECT_THROW(runUntilComplete(SessionPlatform::focus()), std::logic_error);
}

TEST_F(SessionPlatformTest, FocusKeepsOnlyAWellFormedDescription) {
  struct Case {
    const char *name;
    MethodResult reply;
    std::optional<ValueMap> expected;
  };
  // The extra "z" must not survive: only the four known bounds are copied.
  const ValueMap bounds{{"x", 0.1}, {"y", 0.2}, {"width", 0.3}, {"height", 0.4}, {"z", 1}};
  const ValueMap kept{{"x", 0.1}, {"y", 0.2}, {"width", 0.3}, {"height", 0.4}};
  // A missing or empty target voids the whole description, while bad bounds cost only the bounds.
  // For example x 0.5 plus width 0.6 reaches 1.1, past the right edge at 1, so target and kind are
  // kept alone. An unlisted kind becomes "unknown", an empty app is left out, and integer bounds
  // come back as doubles.
  const Case cases[] = {
      {"not implemented", MethodResult::notImplemented(), std::nullopt},
      {"error reply", MethodResult::error("X"), std::nullopt},
      {"nothing (this desktop host)", MethodResult::success(), std::nullopt},
      {"no target", MethodResult::success(ValueMap{{"kind", "editable"}}), std::nullopt},
      {"empty target", MethodResult::success(ValueMap{{"target", ""}, {"kind", "editable"}}),
       std::nullopt},
      {"full",
       MethodResult::success(ValueMap{{"target", "w:17"},
                                      {"kind", "editable"},
                                      {"app", "gedit"},
                                      {"bounds", bounds},
                                      {"secret", "x"}}),
       ValueMap{{"target", "w:17"}, {"kind", "editable"}, {"app", "gedit"}, {"bounds", kept}}},
      {"unknown kind, empty app",
       MethodResult::success(ValueMap{{"target", "t"}, {"kind", "button"}, {"app", ""}}),
       ValueMap{{"target", "t"}, {"kind", "unknown"}}},
      {"protected", MethodResult::success(ValueMap{{"target", "t"}, {"kind", "protected"}}),
       ValueMap{{"target", "t"}, {"kind", "protected"}}},
      {"bounds past the right edge",
       MethodResult::success(ValueMap{
           {"target", "t"},
           {"kind", "other"},
           {"bounds", ValueMap{{"x", 0.5}, {"y", 0}, {"width", 0.6}, {"height", 0.1}}}}),
       ValueMap{{"target", "t"}, {"kind", "other"}}},
      {"bounds of zero width",
       MethodResult::success(ValueMap{
           {"target", "t"},
           {"kind", "other"},
           {"bounds", ValueMap{{"x", 0}, {"y", 0}, {"width", 0}, {"height", 0.1}}}}),
       ValueMap{{"target", "t"}, {"kind", "other"}}},
      {"bounds not finite",
       MethodResult::success(ValueMap{
           {"target", "t"},
           {"kind", "other"},
           {"bounds", ValueMap{{"x", std::numeric_limits<double>::quiet_NaN()},
                               {"y", 0},
                               {"width", 0.1},
                               {"height", 0.1}}}}),
       ValueMap{{"target", "t"}, {"kind", "other"}}},
      {"whole display in integers",
       MethodResult::success(ValueMap{
           {"target", "t"},
           {"kind", "editable"},
           {"bounds", ValueMap{{"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}}}}),
       ValueMap{{"target", "t"},
                {"kind", "editable"},
                {"bounds", ValueMap{{"x", 0.0}, {"y", 0.0}, {"width", 1.0}, {"height", 1.0}}}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    host.script("sessionFocus", c.reply);
    EXPECT_EQ(show(runUntilComplete(SessionPlatform::focus())), show(c.expected));
    host.forget("sessionFocus");
  }
}

// Covers both kinds of read: a full one, which needs valid content in a requested format, and a
// metadata one, which needs no content.
TEST_F(SessionPlatformTest, ReadsKeepAValidItemInARequestedFormat) {
  struct Case {
    const char *name;
    List formats;
    bool metadataOnly;
    MethodResult reply;
    std::optional<ValueMap> expected;
  };
  const Bytes image = png(4, 4);
  // A revision is an integer or a non-empty text, so 0 is kept while "" and 1.5 are dropped
  // without losing the item. Empty text or an image that fails the PNG check voids the item. For
  // metadata, a format that was not requested is dropped but its revision stays, and a reply with
  // nothing usable gives no result.
  const Case cases[] = {
      {"text with revision 0 and owner", {"text/plain"}, false,
       MethodResult::success(
           ValueMap{{"format", "text/plain"}, {"text", "hi"}, {"revision", 0}, {"owner", "gedit"}}),
       ValueMap{{"format", "text/plain"}, {"text", "hi"}, {"revision", 0}, {"owner", "gedit"}}},
      {"empty revision text and owner dropped", {"text/plain"}, false,
       MethodResult::success(
           ValueMap{{"format", "text/plain"}, {"text", "hi"}, {"revision", ""}, {"owner", ""}}),
       ValueMap{{"format", "text/plain"}, {"text", "hi"}}},
      {"fractional revision dropped", {"text/plain"}, false,
       MethodResult::success(ValueMap{{"format", "text/plain"}, {"text", "hi"}, {"revision", 1.5}}),
       ValueMap{{"format", "text/plain"}, {"text", "hi"}}},
      {"empty text", {"text/plain"}, false,
       MethodResult::success(ValueMap{{"format", "text/plain"}, {"text", ""}}), std::nullopt},
      {"image", {"image/png", "text/plain"}, false,
       MethodResult::success(ValueMap{{"format", "image/png"}, {"bytes", image}, {"revision", "r2"}}),
       ValueMap{{"format", "image/png"}, {"bytes", image}, {"revision", "r2"}}},
      {"image failing the PNG check", {"image/png"}, false,
       MethodResult::success(ValueMap{{"format", "image/png"}, {"bytes", Bytes(40, 1)}}),
       std::nullopt},
      {"format not asked for", {"text/plain"}, false,
       MethodResult::success(ValueMap{{"format", "image/png"}, {"bytes", image}}), std::nullopt},
      {"not a map", {"text/plain"}, false, MethodResult::success("hi"), std::nullopt},
      {"error reply", {"text/plain"}, false, MethodResult::error("BUSY"), std::nullopt},
      {"metadata", {"image/png"}, true,
       MethodResult::success(ValueMap{{"format", "image/png"}, {"revision", 9}, {"owner", "gimp"}}),
       ValueMap{{"revision", 9}, {"owner", "gimp"}, {"format", "image/png"}}},
      {"metadata of another format", {"image/png"}, true,
       MethodResult::success(ValueMap{{"format", "text/plain"}, {"revision", 9}}),
       ValueMap{{"revision", 9}}},
      {"metadata empty", {"image/png"}, true, MethodResult::success(ValueMap{}), std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    host.script("sessionClipboardRead", c.reply);
    // The host option is off in every case here, so these are all reads for this computer's own
    // user.
    auto got = runUntilComplete(
        SessionPlatform::readClipboard(c.formats, {.host = false, .metadataOnly = c.metadataOnly}));
    EXPECT_EQ(show(got), show(c.expected));
    host.forget("sessionClipboardRead");
  }
}

TEST_F(SessionPlatformTest, ReadArgumentsCarryKnownFormatsAndHostOnlyWhenSet) {
  // The reply is empty because this test looks at what is sent, not at what comes back.
  host.answer("sessionClipboardRead", Value());
  (void)runUntilComplete(SessionPlatform::readClipboard(
      List{"image/png", "text/plain", "image/png", "text/html", 3}, {}));
  // Duplicates, unknown formats and the number 3 are gone, the order is kept, and the host key is
  // absent rather than false.
  EXPECT_EQ(show(host.last("sessionClipboardRead")->arguments),
            show(ValueMap{{"formats", List{"image/png", "text/plain"}}, {"metadataOnly", false}}));

  (void)runUntilComplete(
      SessionPlatform::readClipboard(List{"text/plain"}, {.host = true, .metadataOnly = true}));
  EXPECT_EQ(show(host.last("sessionClipboardRead")->arguments),
            show(ValueMap{{"formats", List{"text/plain"}}, {"metadataOnly", true}, {"host", true}}));

  // Nothing known to ask for: no call at all, unless only the metadata is wanted.
  host.clearCalls();
  EXPECT_FALSE(runUntilComplete(SessionPlatform::readClipboard(List{"text/html"}, {})));
  // A bare text in place of a list counts as no formats, even when it names a known one.
  EXPECT_FALSE(runUntilComplete(SessionPlatform::readClipboard("text/plain", {})));
  EXPECT_EQ(host.count("sessionClipboardRead"), 0u);
  (void)runUntilComplete(SessionPlatform::readClipboard(List{"text/html"}, {.metadataOnly = true}));
  // Revision and owner are useful without a format, so a metadata read goes out even with an empty
  // list.
  EXPECT_EQ(show(host.last("sessionClipboardRead")->arguments),
            show(ValueMap{{"formats", List{}}, {"metadataOnly", true}}));
}

// When the host has no read method, the toolkit clipboard can stand in, but only for a full read
// of plain text by this user.
TEST_F(SessionPlatformTest, AMissingReadFallsBackToTheToolkitForThisUserOnly) {
  struct Case {
    const char *name;
    List formats;
    SessionPlatform::ReadOptions options;
    std::optional<std::string> toolkitText;
    bool toolkitFails;
    std::optional<ValueMap> expected;
  };
  const ValueMap copied{{"format", "text/plain"}, {"text", "copied"}};
  // Each later case changes one thing from the first, which succeeds: a read for the peer,
  // metadata only, no text format, or a toolkit with empty text, no text or a failure. All of them
  // end in no result, and the toolkit's exception does not reach the caller.
  const Case cases[] = {
      {"own user", {"image/png", "text/plain"}, {}, "copied", false, copied},
      {"for the peer", {"text/plain"}, {.host = true}, "copied", false, std::nullopt},
      {"metadata only", {"text/plain"}, {.metadataOnly = true}, "copied", false, std::nullopt},
      {"no text format", {"image/png"}, {}, "copied", false, std::nullopt},
      {"empty toolkit text", {"text/plain"}, {}, "", false, std::nullopt},
      {"no toolkit text", {"text/plain"}, {}, std::nullopt, false, std::nullopt},
      {"toolkit fails", {"text/plain"}, {}, "copied", true, std::nullopt},
  };
  // Set once and never forgotten, as each case and the check after the loop need the method to be
  // missing.
  host.notImplemented("sessionClipboardRead");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    clipboard.text_ = c.toolkitText;
    clipboard.fails = c.toolkitFails;
    EXPECT_EQ(show(runUntilComplete(SessionPlatform::readClipboard(c.formats, c.options))),
              show(c.expected));
  }
  // Without a toolkit clipboard installed the fallback finds nothing.
  SessionPlatform::setTextClipboard(nullptr);
  // The last case left the clipboard failing. Resetting it and filling it makes the missing
  // installation the only reason for an empty result.
  clipboard.fails = false;
  clipboard.text_ = "copied";
  EXPECT_FALSE(runUntilComplete(SessionPlatform::readClipboard(List{"text/plain"}, {})));
}

// The item written is valid each time, so the reply alone decides the receipt.
TEST_F(SessionPlatformTest, WriteReceiptsFromEveryKindOfReply) {
  struct Case {
    const char *name;
    MethodResult reply;
    ValueMap expected;
  };
  // Success is the boolean true, or a map whose ok is true; the text "ok" is not enough. A
  // revision is passed on only with a success, and a malformed one is dropped without turning the
  // success into a failure.
  const Case cases[] = {
      {"true", MethodResult::success(true), ValueMap{{"ok", true}}},
      {"false", MethodResult::success(false), ValueMap{{"ok", false}}},
      {"map with revision", MethodResult::success(ValueMap{{"ok", true}, {"revision", 5}}),
       ValueMap{{"ok", true}, {"revision", 5}}},
      {"map with a bad revision", MethodResult::success(ValueMap{{"ok", true}, {"revision", ""}}),
       ValueMap{{"ok", true}}},
      {"map not ok", MethodResult::success(ValueMap{{"ok", false}, {"revision", 5}}),
       ValueMap{{"ok", false}}},
      {"text", MethodResult::success("ok"), ValueMap{{"ok", false}}},
      {"nothing", MethodResult::success(), ValueMap{{"ok", false}}},
      {"error reply", MethodResult::error("X"), ValueMap{{"ok", false}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    host.script("sessionClipboardWrite", c.reply);
    const ValueMap got = runUntilComplete(
        SessionPlatform::writeClipboardReceipt(ValueMap{{"format", "text/plain"}, {"text", "a"}}));
    EXPECT_EQ(show(Value(got)), show(Value(c.expected)));
    host.forget("sessionClipboardWrite");
  }
}

TEST_F(SessionPlatformTest, WritesSendOnlyTheCheckedItem) {
  host.answer("sessionClipboardWrite", true);
  const Bytes image = png(2, 3);
  EXPECT_TRUE(runUntilComplete(SessionPlatform::writeClipboard(
      ValueMap{{"format", "image/png"}, {"bytes", image}, {"host", true}, {"extra", 1}})));
  // Unknown keys such as "extra" are not passed on, and host is sent only when it is true: the
  // text write below gives false and the key is gone.
  EXPECT_EQ(show(host.last("sessionClipboardWrite")->arguments),
            show(ValueMap{{"format", "image/png"}, {"bytes", image}, {"host", true}}));
  EXPECT_TRUE(runUntilComplete(SessionPlatform::writeClipboard(
      ValueMap{{"format", "text/plain"}, {"text", "x"}, {"host", false}})));
  EXPECT_EQ(show(host.last("sessionClipboardWrite")->arguments),
            show(ValueMap{{"format", "text/plain"}, {"text", "x"}}));

  host.clearCalls();
  // Four items that must be stopped before the channel: empty text, bytes of header length without
  // a PNG signature, an unknown format and an empty map. The count of 0 after the loop shows that
  // none was sent.
  for (const ValueMap &bad : {ValueMap{{"format", "text/plain"}, {"text", ""}},
                              ValueMap{{"format", "image/png"}, {"bytes", Bytes(33, 0)}},
                              ValueMap{{"format", "text/html"}, {"text", "<b>"}}, ValueMap{}}) {
    SCOPED_TRACE(show(Value(bad)));
    EXPECT_EQ(show(Value(runUntilComplete(SessionPlatform::writeClipboardReceipt(bad)))),
              show(ValueMap{{"ok", false}}));
  }
  EXPECT_EQ(host.count("sessionClipboardWrite"), 0u);
}

// The write side of the toolkit fallback: it takes plain text of this user and nothing else.
TEST_F(SessionPlatformTest, AMissingWriteFallsBackToTheToolkitForThisUsersTextOnly) {
  host.notImplemented("sessionClipboardWrite");
  EXPECT_TRUE(runUntilComplete(
      SessionPlatform::writeClipboard(ValueMap{{"format", "text/plain"}, {"text", "mine"}})));
  EXPECT_EQ(clipboard.text_, "mine");

  EXPECT_FALSE(runUntilComplete(SessionPlatform::writeClipboard(
      ValueMap{{"format", "text/plain"}, {"text", "theirs"}, {"host", true}})));
  EXPECT_FALSE(runUntilComplete(
      SessionPlatform::writeClipboard(ValueMap{{"format", "image/png"}, {"bytes", png(1, 1)}})));
  // The two refused writes must also leave the clipboard alone, so the first text is still there.
  EXPECT_EQ(clipboard.text_, "mine");

  // An exception from the toolkit turns into a plain false for the caller.
  clipboard.fails = true;
  EXPECT_FALSE(runUntilComplete(
      SessionPlatform::writeClipboard(ValueMap{{"format", "text/plain"}, {"text", "later"}})));
}

TEST_F(SessionPlatformTest, ShortcutsAskOnlyForAValidRequest) {
  struct Case {
    const char *name;
    std::string operation;
    Value revision;
    std::string target;
    std::optional<MethodResult> reply;  // none: no call expected
    bool expected;
  };
  // A request needs copy or paste, a target, and a revision that is an integer or a text.
  // Otherwise the answer is false and the host is not asked. Of the replies only the boolean true
  // counts, so the text "true" is a refusal.
  const Case cases[] = {
      {"paste", "paste", 3, "w:1", MethodResult::success(true), true},
      {"copy with a text revision", "copy", "r1", "w:1", MethodResult::success(true), true},
      {"host says no", "copy", 3, "w:1", MethodResult::success(false), false},
      {"host answers a text", "copy", 3, "w:1", MethodResult::success("true"), false},
      {"not implemented (this desktop host)", "copy", 3, "w:1", MethodResult::notImplemented(),
       false},
      {"error reply", "copy", 3, "w:1", MethodResult::error("X"), false},
      {"cut", "cut", 3, "w:1", std::nullopt, false},
      {"no target", "copy", 3, "", std::nullopt, false},
      {"fractional revision", "copy", 1.5, "w:1", std::nullopt, false},
      {"no revision", "copy", Value(), "w:1", std::nullopt, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the calls of earlier cases, so the count below is 0 or 1 for this case alone.
    host.clearCalls();
    if (c.reply) {
      host.script("sessionClipboardShortcut", *c.reply);
    }
    EXPECT_EQ(runUntilComplete(SessionPlatform::clipboardShortcut(c.operation, c.revision, c.target)),
              c.expected);
    EXPECT_EQ(host.count("sessionClipboardShortcut"), c.reply ? 1u : 0u);
    if (c.reply) {
      EXPECT_EQ(show(host.last("sessionClipboardShortcut")->arguments),
                show(ValueMap{{"operation", c.operation}, {"target", c.target},
                              {"revision", c.revision}}));
    }
    host.forget("sessionClipboardShortcut");
  }
}

// Cancelling gives no result, so the test passes when neither call throws.
TEST_F(SessionPlatformTest, CancellingIgnoresAMissingMethodAndErrors) {
  host.notImplemented("sessionClipboardCancel");
  runUntilComplete(SessionPlatform::cancelClipboardRead());
  host.fail("sessionClipboardCancel", "X");
  runUntilComplete(SessionPlatform::cancelClipboardRead());
  // A missing method is not remembered: the second cancel asks the host again.
  EXPECT_EQ(host.count("sessionClipboardCancel"), 2u);
}

// The check works on bytes alone, so it needs no fixture, channel or clipboard.
TEST(SessionPlatformPng, HeaderCheck) {
  struct Case {
    const char *name;
    Bytes bytes;
    bool expected;
  };
  // Each broken header differs from a valid one in a single byte, so a rejection can come only
  // from the field named in its case.
  Bytes badSignature = png(1, 1);
  badSignature[1] = 'Q';
  Bytes badLength = png(1, 1);
  badLength[11] = 12;
  Bytes badChunk = png(1, 1);
  badChunk[15] = 'r';
  // Sizes are tested on both sides of each limit: 33 bytes at least, 8,388,608 at most. The pixel
  // limit is on the product, not on a side: 4096 x 4096 and one row of 16,777,216 are the same
  // count and pass, while 4097 x 4096 is 16,781,312 and fails. The huge case needs a wide product,
  // as in 32 bits it would wrap round to 1 and look small.
  const Case cases[] = {
      {"33 bytes", png(1, 1), true},
      {"32 bytes", png(1, 1, 32), false},
      {"largest size", png(1, 1, 8'388'608), true},
      {"one byte too many", png(1, 1, 8'388'609), false},
      {"4096 x 4096", png(4096, 4096), true},
      {"4097 x 4096", png(4097, 4096), false},
      {"one row of 16,777,216", png(16'777'216, 1), true},
      {"width 0", png(0, 10), false},
      {"height 0", png(10, 0), false},
      {"huge both ways", png(0xFFFFFFFF, 0xFFFFFFFF), false},
      {"signature", badSignature, false},
      {"IHDR length", badLength, false},
      {"chunk name", badChunk, false},
      {"empty", Bytes{}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SessionPlatform::isClipboardPng(c.bytes), c.expected);
  }
}

}  // namespace
}  // namespace quvo::app
