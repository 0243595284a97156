/*
 * Turns session requests into calls on the desktop host's channel and reduces each reply to a map
 * of checked values. A request is filtered first, then sent; a not-implemented or error answer
 * becomes a fallback, and a successful reply passes through a parser that copies only the keys it
 * accepts. Clipboard reads and writes share the same item check, so content is held to one
 * standard in both directions. The one piece of shared state is the installed toolkit clipboard,
 * which has to be set before the plain text fallbacks can work.
 */
#include "app/session/session_platform.hpp"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <exception>

#include "app/core/host_channel.hpp"
#include "app/core/native_host.hpp"
#include "platform/engine/method_result.hpp"
#include "platform/ui/text_clipboard.hpp"

namespace quvo::app {

using quvo::async::Task;
using quvo::engine::Bytes;
using quvo::engine::MethodResult;
using quvo::engine::Value;
using quvo::engine::ValueMap;

namespace {

constexpr std::string_view kText = "text/plain";
constexpr std::string_view kPng = "image/png";

// Returns a reference to the pointer, so the setter and the readers share one variable for the
// whole process. The pointer does not own the clipboard: whoever installs it must keep it alive
// until it is replaced or set to null.
quvo::ui::TextClipboard *&installedClipboard() {
  static quvo::ui::TextClipboard *clipboard = nullptr;
  return clipboard;
}

bool isKnownFormat(std::string_view format) { return format == kText || format == kPng; }

// Entries that are not texts are passed over instead of being converted.
bool contains(const Value::List &list, std::string_view text) {
  return std::any_of(list.begin(), list.end(),
                     [&](const Value &v) { return v.isString() && v.asString() == text; });
}

// Strict on purpose of type: a missing key, the number 1 and the text "true" all count as false.
bool isTrueAt(const ValueMap &map, std::string_view key) {
  const Value *v = map.find(key);
  return v != nullptr && v->isBool() && v->asBool();
}

std::optional<std::string> nonEmptyText(const Value &value) {
  if (!value.isString() || value.asString().empty()) {
    return std::nullopt;
  }
  return value.asString();
}

// The entries of a map reply whose keys are texts, or nothing when the reply is no map.
std::optional<ValueMap> textKeyed(const Value &reply) {
  if (!reply.isMap()) {
    return std::nullopt;
  }
  ValueMap out;
  for (const auto &[key, value] : reply.asMap()) {
    if (key.isString()) {
      out.set(key, value);
    }
  }
  return out;
}

// The reply of a method whose absence or error only means "nothing": the not-implemented
// answer and an error reply both give nothing; other failures pass.
Task<std::optional<Value>> optionalCall(std::string method, Value arguments) {
  MethodResult result = co_await NativeHost::channel().invoke(std::move(method),
                                                              std::move(arguments));
  if (!result.isSuccess()) {
    co_return std::nullopt;
  }
  co_return result.value();
}

// Used when the host does not implement the capabilities call. Plain text is listed both ways
// because that is the format the toolkit fallback can serve; the list does not depend on whether a
// toolkit clipboard is installed.
ValueMap missingCapabilities() {
  return ValueMap{{"clipboardRead", Value::List{Value(kText)}},
                  {"clipboardWrite", Value::List{Value(kText)}}};
}

// Writes every key whatever the reply holds, so the result has the same shape for a full reply, a
// partial one and none. Abilities default to false, and formats outside the known ones are
// dropped.
ValueMap capabilitiesFrom(const std::optional<ValueMap> &reply, bool adapter) {
  // A static object gives the reference below something lasting to bind to when there is no reply.
  static const ValueMap kEmpty;
  const ValueMap &r = reply ? *reply : kEmpty;
  ValueMap out;
  for (const char *key : {"horizontalScroll", "scrollTarget", "editableFocus",
                          "clipboardRevision", "clipboardOwner", "clipboardGuardedKeys"}) {
    out.set(key, isTrueAt(r, key));
  }
  out.set("clipboardAdapter", adapter);
  out.set("clipboardRead", SessionPlatform::knownFormats(r["clipboardRead"]));
  out.set("clipboardWrite", SessionPlatform::knownFormats(r["clipboardWrite"]));
  return out;
}

// Only the target is required. An unfamiliar kind becomes "unknown", and a bad app or bounds is
// left out without losing the rest: bounds of width 0 still give a result with target and kind.
std::optional<ValueMap> focusFrom(const Value &reply) {
  auto map = textKeyed(reply);
  if (!map) {
    return std::nullopt;
  }
  auto target = nonEmptyText((*map)["target"]);
  if (!target) {
    return std::nullopt;
  }
  const Value &kind = (*map)["kind"];
  const bool knownKind = kind.isString() && (kind.asString() == "editable" ||
                                             kind.asString() == "protected" ||
                                             kind.asString() == "other");
  ValueMap out{{"target", *target}, {"kind", knownKind ? kind.asString() : "unknown"}};
  if (auto app = nonEmptyText((*map)["app"])) {
    out.set("app", *app);
  }
  if (auto bounds = SessionPlatform::normalizedBounds((*map)["bounds"])) {
    out.set("bounds", std::move(*bounds));
  }
  return out;
}

ValueMap readArguments(const Value::List &formats, const SessionPlatform::ReadOptions &options) {
  ValueMap args{{"formats", formats}, {"metadataOnly", options.metadataOnly}};
  // The key is sent only when true; a request for the local user leaves it out instead of sending
  // false.
  if (options.host) {
    args.set("host", true);
  }
  return args;
}

// Parses a read reply in one of two forms. Metadata is taken field by field, each kept only if
// valid. A full read stands or falls with its content, while a bad revision or owner is simply
// omitted.
std::optional<ValueMap> readFrom(const Value &reply, const Value::List &formats,
                                 bool metadataOnly) {
  if (!reply.isMap()) {
    return std::nullopt;
  }
  const auto revision = SessionPlatform::revisionOf(reply["revision"]);
  const auto owner = nonEmptyText(reply["owner"]);
  if (metadataOnly) {
    ValueMap out;
    if (revision) {
      out.set("revision", *revision);
    }
    if (owner) {
      out.set("owner", *owner);
    }
    const Value &format = reply["format"];
    if (format.isString() && contains(formats, format.asString())) {
      out.set("format", format);
    }
    // A reply with no usable field counts as nothing, so callers never receive an empty map.
    if (out.empty()) {
      return std::nullopt;
    }
    return out;
  }
  auto item = SessionPlatform::clipboardItem(reply);
  // The host's answer must match the request: a PNG sent in reply to a text-only read is refused.
  // A checked item always has a text format, so it can be read here without a type test.
  if (!item || !contains(formats, (*item)["format"].asString())) {
    return std::nullopt;
  }
  if (revision) {
    item->set("revision", *revision);
  }
  if (owner) {
    item->set("owner", *owner);
  }
  return item;
}

// Accepts a bare bool or a map whose "ok" is true; everything else means failure. A revision is
// passed on only with success: {"ok": true, "revision": 7} keeps the 7, while {"ok": false,
// "revision": 7} becomes {"ok": false}.
ValueMap receiptFrom(const Value &reply) {
  if (reply.isBool()) {
    return ValueMap{{"ok", reply.asBool()}};
  }
  if (reply.isMap() && reply["ok"].isBool() && reply["ok"].asBool()) {
    ValueMap out{{"ok", true}};
    if (auto revision = SessionPlatform::revisionOf(reply["revision"])) {
      out.set("revision", *revision);
    }
    return out;
  }
  return ValueMap{{"ok", false}};
}

ValueMap receipt(bool ok) { return ValueMap{{"ok", ok}}; }

// The toolkit's plain text, for this computer's own user; nothing when it holds none or the
// toolkit fails.
Task<std::optional<ValueMap>> toolkitText() {
  quvo::ui::TextClipboard *clipboard = installedClipboard();
  if (clipboard == nullptr) {
    co_return std::nullopt;
  }
  std::optional<std::string> text;
  try {
    text = co_await clipboard->text();
  } catch (const std::exception &e) {
    g_debug("session clipboard: toolkit read failed: %s", e.what());
    co_return std::nullopt;
  }
  if (!text || text->empty()) {
    co_return std::nullopt;
  }
  // Same shape as a checked text item, but without revision or owner, which the toolkit call does
  // not supply.
  ValueMap out;
  out.set("format", Value(kText));
  out.set("text", std::move(*text));
  co_return out;
}

// True means that setText finished without a standard exception; the text is not read back to
// confirm it.
Task<bool> toolkitWrite(std::string text) {
  quvo::ui::TextClipboard *clipboard = installedClipboard();
  if (clipboard == nullptr) {
    co_return false;
  }
  bool written = true;
  try {
    co_await clipboard->setText(std::move(text));
  } catch (const std::exception &e) {
    g_debug("session clipboard: toolkit write failed: %s", e.what());
    written = false;
  }
  co_return written;
}

// The caller must make sure that four bytes exist from the given position. Each byte is widened
// before the shift, so a high first byte cannot run into the sign bit of an int. Bytes 00 00 00 0D
// give 13.
std::uint32_t bigEndian32(const Bytes &bytes, std::size_t at) {
  return (std::uint32_t(bytes[at]) << 24) | (std::uint32_t(bytes[at + 1]) << 16) |
         (std::uint32_t(bytes[at + 2]) << 8) | std::uint32_t(bytes[at + 3]);
}

std::optional<double> finiteNumber(const Value &value) {
  if (!value.isNumber()) {
    return std::nullopt;
  }
  const double d = value.asDouble();
  // NaN has to be stopped here, because each range comparison with it is false and it would pass
  // the bounds check.
  if (!std::isfinite(d)) {
    return std::nullopt;
  }
  return d;
}

}  // namespace

void SessionPlatform::setTextClipboard(quvo::ui::TextClipboard *clipboard) {
  installedClipboard() = clipboard;
}

quvo::ui::TextClipboard *SessionPlatform::textClipboard() { return installedClipboard(); }

Task<ValueMap> SessionPlatform::capabilities() {
  MethodResult result = co_await NativeHost::channel().invoke("sessionCapabilities");
  if (result.isNotImplemented()) {
    co_return capabilitiesFrom(missingCapabilities(), false);
  }
  // Unlike a host without this method, one that reports an error gets empty format lists, so not
  // even plain text is offered.
  if (result.isError()) {
    co_return capabilitiesFrom(std::nullopt, false);
  }
  auto reply = textKeyed(result.value());
  // A successful reply that is no map leaves the adapter flag false, with no abilities and no
  // formats.
  const bool adapter = reply.has_value();
  co_return capabilitiesFrom(reply, adapter);
}

Task<std::optional<ValueMap>> SessionPlatform::focus() {
  auto reply = co_await optionalCall("sessionFocus", Value());
  if (!reply) {
    co_return std::nullopt;
  }
  co_return focusFrom(*reply);
}

Task<std::optional<ValueMap>> SessionPlatform::readClipboard(Value formats,
                                                             ReadOptions options) {
  const Value::List known = knownFormats(formats);
  // With no known format there is no content to ask for. A metadata read still goes ahead, since
  // revision and owner do not depend on a format.
  if (known.empty() && !options.metadataOnly) {
    co_return std::nullopt;
  }
  MethodResult result = co_await NativeHost::channel().invoke("sessionClipboardRead",
                                                              readArguments(known, options));
  if (result.isNotImplemented()) {
    // Only this computer's own user may fall back to the toolkit: a read for the peer must
    // never bypass the host's check that remote input is on.
    if (!options.host && !options.metadataOnly && contains(known, kText)) {
      co_return co_await toolkitText();
    }
    co_return std::nullopt;
  }
  if (result.isError()) {
    co_return std::nullopt;
  }
  co_return readFrom(result.value(), known, options.metadataOnly);
}

// Checks the item before the host sees it and sends the rebuilt copy, so unknown keys in the
// caller's map are not forwarded. An invalid item gives a failed receipt without any call.
Task<ValueMap> SessionPlatform::writeClipboardReceipt(ValueMap item) {
  auto checked = clipboardItem(Value(item));
  if (!checked) {
    co_return receipt(false);
  }
  // Read from the original item, because the checked copy holds only format and content and has
  // lost this mark.
  const bool host = isTrueAt(item, "host");
  ValueMap args = *checked;
  if (host) {
    args.set("host", true);
  }
  MethodResult result = co_await NativeHost::channel().invoke("sessionClipboardWrite",
                                                              Value(std::move(args)));
  if (result.isNotImplemented()) {
    // The toolkit takes only plain text from the local user. A write for the remote viewer or a
    // PNG fails here instead.
    if (!host && (*checked)["format"].asString() == kText) {
      const bool written = co_await toolkitWrite((*checked)["text"].asString());
      co_return receipt(written);
    }
    co_return receipt(false);
  }
  if (result.isError()) {
    co_return receipt(false);
  }
  co_return receiptFrom(result.value());
}

// For callers that need only the outcome; a revision in the receipt is dropped.
Task<bool> SessionPlatform::writeClipboard(ValueMap item) {
  ValueMap answer = co_await writeClipboardReceipt(std::move(item));
  co_return isTrueAt(answer, "ok");
}

// Bad arguments give false before any call is made. The operation is matched exactly, so "Copy" is
// refused. Only a bare true from the host counts as success; a map such as {"ok": true}, which a
// write accepts, does not.
Task<bool> SessionPlatform::clipboardShortcut(std::string operation, Value revision,
                                              std::string target) {
  auto checkedRevision = revisionOf(revision);
  if ((operation != "copy" && operation != "paste") || target.empty() || !checkedRevision) {
    co_return false;
  }
  ValueMap args;
  args.set("operation", std::move(operation));
  args.set("target", std::move(target));
  args.set("revision", std::move(*checkedRevision));
  auto reply = co_await optionalCall("sessionClipboardShortcut", Value(std::move(args)));
  co_return reply && reply->isBool() && reply->asBool();
}

Task<void> SessionPlatform::cancelClipboardRead() {
  (void)co_await optionalCall("sessionClipboardCancel", Value());
}

bool SessionPlatform::isClipboardPng(const Bytes &bytes) {
  // Comes first because the checks below index up to byte 23, which the minimum of 33 bytes
  // guarantees to exist.
  if (bytes.size() < kMinPngBytes || bytes.size() > kMaxPngBytes) {
    return false;
  }
  static constexpr std::uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  if (!std::equal(std::begin(kSignature), std::end(kSignature), bytes.begin())) {
    return false;
  }
  // A PNG must begin with an IHDR chunk, whose data is 13 bytes long; the width and height read
  // below are its first two fields.
  if (bigEndian32(bytes, 8) != 13 || bytes[12] != 'I' || bytes[13] != 'H' || bytes[14] != 'D' ||
      bytes[15] != 'R') {
    return false;
  }
  const std::uint64_t width = bigEndian32(bytes, 16);
  const std::uint64_t height = bigEndian32(bytes, 20);
  // Dividing avoids multiplying two large sizes, and the zero test on height runs before it is
  // used as divisor. With height 4096 the limit is 16,777,216 / 4096 = 4096, so width 4096 passes
  // and 4097 does not.
  return width > 0 && height > 0 && width <= kMaxPngPixels / height;
}

// The first occurrence sets the position: "image/png", "text/plain", "image/png", "text/html"
// gives "image/png", "text/plain".
Value::List SessionPlatform::knownFormats(const Value &formats) {
  Value::List out;
  if (!formats.isList()) {
    return out;
  }
  for (const Value &entry : formats.asList()) {
    if (entry.isString() && isKnownFormat(entry.asString()) && !contains(out, entry.asString())) {
      out.push_back(entry);
    }
  }
  return out;
}

// The value is returned in its own type, so the integer 7 and the text "7" stay different
// revisions. Zero and negative integers are accepted.
std::optional<Value> SessionPlatform::revisionOf(const Value &value) {
  if (value.isInt()) {
    return value;
  }
  if (value.isString() && !value.asString().empty()) {
    return value;
  }
  return std::nullopt;
}

// Builds a new map instead of returning the input, which strips extra keys such as "host", "owner"
// and "revision"; callers that need those read them separately.
std::optional<ValueMap> SessionPlatform::clipboardItem(const Value &value) {
  if (!value.isMap()) {
    return std::nullopt;
  }
  const Value &format = value["format"];
  if (!format.isString()) {
    return std::nullopt;
  }
  if (format.asString() == kText) {
    auto text = nonEmptyText(value["text"]);
    if (!text) {
      return std::nullopt;
    }
    ValueMap out;
    out.set("format", Value(kText));
    out.set("text", std::move(*text));
    return out;
  }
  if (format.asString() == kPng) {
    const Value &bytes = value["bytes"];
    if (!bytes.isBytes() || !isClipboardPng(bytes.asBytes())) {
      return std::nullopt;
    }
    ValueMap out;
    out.set("format", Value(kPng));
    out.set("bytes", bytes);
    return out;
  }
  return std::nullopt;
}

std::optional<ValueMap> SessionPlatform::normalizedBounds(const Value &value) {
  if (!value.isMap()) {
    return std::nullopt;
  }
  const auto x = finiteNumber(value["x"]);
  const auto y = finiteNumber(value["y"]);
  const auto width = finiteNumber(value["width"]);
  const auto height = finiteNumber(value["height"]);
  if (!x || !y || !width || !height) {
    return std::nullopt;
  }
  // Bounds that reach outside the display are refused, not clipped. With x 0.75 a width of 0.25
  // ends exactly at 1 and passes, while 0.5 ends at 1.25 and gives nothing.
  if (*x < 0 || *y < 0 || *width <= 0 || *height <= 0 || *x + *width > 1 || *y + *height > 1) {
    return std::nullopt;
  }
  ValueMap out;
  out.set("x", *x);
  out.set("y", *y);
  out.set("width", *width);
  out.set("height", *height);
  return out;
}

}  // namespace quvo::app
