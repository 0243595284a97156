/*
 * Turns a JSON action envelope into a checked ActionEnvelope, lowers its action to the input
 * messages that carry it out, and builds the receipt that reports the outcome. Parsing rebuilds
 * the action as a new object with defaults filled in, and lowering relies on that form. Parsing
 * problems leave as AgentProtocolError, so a caller gets a complete result or none. Digests are
 * taken over canonical JSON, which makes them independent of key order and number spelling. A
 * receipt can also be built when parsing failed, from whatever raw fields still pass the same
 * value rules.
 */
#include "app/session/agent_protocol.hpp"

#include <glib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "app/session/valid_input.hpp"
#include "platform/text/civil_date.hpp"
#include "platform/text/utf16.hpp"

namespace quvo::app {

using nlohmann::json;

namespace {

// Deeper values than this are not written canonically; a received message is already held
// to far less before it is parsed.
constexpr int kMaxCanonicalDepth = 64;
constexpr std::int64_t kMaxDeadlineSpanMs = 30000;
// Both lease bounds count UTF-16 units, not bytes, and so do the two limits on receipt text below.
constexpr std::size_t kMinLeaseToken = 20;
constexpr std::size_t kMaxLeaseToken = 4096;
constexpr std::size_t kMaxCodeUnits = 128;
constexpr std::size_t kMaxSafeMessageUnits = 500;
constexpr std::int64_t kMinDragMs = 50;
constexpr std::int64_t kMaxDragMs = 3000;
// Applies in both directions, so a delta runs from -1200 to 1200.
constexpr std::int64_t kMaxScroll = 1200;
constexpr std::size_t kMaxModifiers = 4;

// A closed list: an envelope with a field not named here is refused, so a new field must be added
// here before senders may use it. jobId and approvalRef are the two that may be absent.
constexpr std::array<std::string_view, 14> kEnvelopeKeys = {
    "protocol",      "actionId",   "idempotencyKey", "sessionId",   "deviceId",
    "jobId",         "leaseToken", "leaseEpoch",     "policyVersion", "observation",
    "deadlineAt",    "action",     "issuedAt",       "approvalRef"};
constexpr std::array<std::string_view, 4> kObservationKeys = {"observationId", "displayIndex",
                                                              "layoutRevision", "frameDigest"};
constexpr std::array<std::string_view, 2> kPointKeys = {"x", "y"};

// Marked noreturn so that functions with a result, such as button(), can end in a call to it.
[[noreturn]] void fail(std::string reason) { throw AgentProtocolError(std::move(reason)); }

// The pointer refers into the object and lasts only as long as that does. A field that is present
// but null gives a non-null pointer, so an explicit null does not count as absent and never picks
// up a default.
const json *field(const json &object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Missing and not a string both come back as null, so callers need one test for the two.
const std::string *textField(const json &object, std::string_view key) {
  const json *value = field(object, key);
  return value != nullptr && value->is_string() ? &value->get_ref<const std::string &>()
                                                : nullptr;
}

// Looks only for extra fields; a missing one is left to the check that reads it. Only the first
// count entries of the list are allowed.
template <std::size_t N>
void onlyKeys(const json &object, const std::array<std::string_view, N> &allowed,
              std::size_t count, std::string_view name) {
  for (const auto &[key, value] : object.items()) {
    (void)value;
    if (std::find(allowed.begin(), allowed.begin() + count, key) == allowed.begin() + count) {
      fail(std::string(name) + " has an unknown field " + key);
    }
  }
}

// A JSON integer, or a finite number without a fractional part, that fits 64 bits.
std::optional<std::int64_t> integerValue(const json *value) {
  if (value == nullptr) {
    return std::nullopt;
  }
  // Tested before is_number_integer(), which is also true for unsigned values. In the other order
  // 2^63 would be read as a signed number and turn negative instead of being refused.
  if (value->is_number_unsigned()) {
    const auto number = value->get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(number);
  }
  if (value->is_number_integer()) {
    return value->get<std::int64_t>();
  }
  // JSON writers may spell 3 as 3.0, which gives 3 here, while 3.5 gives nothing. The range test
  // has to come before the cast, because converting an out-of-range double to an integer is
  // undefined. -2^63 itself fits and passes.
  if (value->is_number_float()) {
    const double number = value->get<double>();
    // 2^63 is the first double past the 64-bit range.
    if (!std::isfinite(number) || std::trunc(number) != number || number >= 9.2233720368547758e18 ||
        number < -9.2233720368547758e18) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(number);
  }
  return std::nullopt;
}

// Both bounds are inclusive. A missing field, a wrong type and a value outside the bounds all end
// in the same error, so passing a null pointer is how a field is made required.
std::int64_t boundedInteger(const json *value, std::string_view key, std::int64_t low,
                            std::int64_t high) {
  const auto number = integerValue(value);
  if (!number || *number < low || *number > high) {
    fail(std::string(key) + " is out of range");
  }
  return *number;
}

// Accepts either case, for UUIDs; validDigest() below takes lower case only.
bool hexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Takes a pointer so that the result of textField() can be passed straight in, null included. 64
// hex digits are the 32 bytes of a SHA-256 hash.
bool validDigest(const std::string *text) {
  return text != nullptr && text->size() == 64 &&
         std::all_of(text->begin(), text->end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string requiredId(const json &object, std::string_view key) {
  const std::string *text = textField(object, key);
  if (text == nullptr || !validAgentId(*text)) {
    fail(std::string(key) + " is not an id");
  }
  return *text;
}

// ---- actions ----

json point(const json &action, std::string_view name) {
  const json *value = field(action, name);
  if (value == nullptr || !value->is_object()) {
    fail(std::string(name) + " is not an object");
  }
  // Extra members are refused before the coordinates are read, so a point holds x and y and
  // nothing else.
  onlyKeys(*value, kPointKeys, 2, name);
  for (const char *axis : {"x", "y"}) {
    const json *coordinate = field(*value, axis);
    bool fraction = false;
    // Both ends count: 0 and 1 are valid positions. A missing axis or a string leaves the flag
    // false and fails below.
    if (coordinate != nullptr && coordinate->is_number()) {
      const double number = coordinate->get<double>();
      fraction = std::isfinite(number) && number >= 0 && number <= 1;
    }
    if (!fraction) {
      fail(std::string(name) + "." + axis + " is not a fraction of the display");
    }
  }
  // The numbers are copied as they came, integer or floating. That does not disturb the digest, as
  // canonicalJson() writes both 1 and 1.0 as 1.
  json out = json::object();
  out["x"] = (*value)["x"];
  out["y"] = (*value)["y"];
  return out;
}

// The default is written into the parsed action, so a click that omits the button and one that
// says left get the same digest. A button that is present but not a string, null included, is an
// error and not the default.
std::string button(const json &action) {
  const json *value = field(action, "button");
  if (value == nullptr) {
    return "left";
  }
  if (value->is_string()) {
    const auto &name = value->get_ref<const std::string &>();
    if (name == "left" || name == "right" || name == "middle") {
      return name;
    }
  }
  fail("Not a button");
}

// An absent list becomes an empty array, again so that both spellings hash alike. The sender's
// order is kept, because wrapped() presses the keys in that order.
json modifiers(const json &action) {
  const json *value = field(action, "modifiers");
  if (value == nullptr) {
    return json::array();
  }
  // Four is also the number of accepted names, so with repeats refused a full list holds each name
  // once.
  if (!value->is_array() || value->size() > kMaxModifiers) {
    fail("Not a modifier list");
  }
  json out = json::array();
  for (const json &item : *value) {
    if (!item.is_string()) {
      fail("Not a modifier");
    }
    const auto &name = item.get_ref<const std::string &>();
    if (name != "ctrl" && name != "shift" && name != "alt" && name != "meta") {
      fail("Not a modifier");
    }
    // A repeat would make wrapped() press and release the same key twice.
    if (std::find(out.begin(), out.end(), item) != out.end()) {
      fail("Repeated modifier");
    }
    out.push_back(item);
  }
  return out;
}

std::string hostKey(const json &action) {
  const std::string *key = textField(action, "key");
  if (key == nullptr || !isHostKey(*key)) {
    fail("Not a key the host accepts");
  }
  return *key;
}

// Starts a fresh object instead of copying the raw one, so the parsed action holds only what the
// branches put into it.
json kinded(const std::string &kind) {
  json out = json::object();
  out["type"] = kind;
  return out;
}

// Right is 1 and middle is 2, the reverse of browser mouse events. Any name other than those two
// gives 0, which is left for a parsed action.
int buttonNumber(const std::string &name) {
  return name == "right" ? 1 : name == "middle" ? 2 : 0;
}

// The clamp keeps an interpolated drag position within 0 to 1 even if rounding pushes it slightly
// past an end.
json pointer(double x, double y, const char *phase, int buttonCode) {
  json out = json::object();
  out["type"] = "input";
  out["action"] = "pointer";
  out["x"] = std::clamp(x, 0.0, 1.0);
  out["y"] = std::clamp(y, 0.0, 1.0);
  out["phase"] = phase;
  out["button"] = buttonCode;
  return out;
}

// Needs a point that has passed point(): operator[] on a const object does not check that the key
// exists.
json pointerAt(const json &at, const char *phase, int buttonCode) {
  return pointer(at["x"].get<double>(), at["y"].get<double>(), phase, buttonCode);
}

json keyInput(const std::string &key, bool down) {
  json out = json::object();
  out["type"] = "input";
  out["action"] = "key";
  out["key"] = key;
  out["down"] = down;
  return out;
}

// Picks the left-hand key of each pair. The last return stands for meta, the only other name
// modifiers() lets through.
const char *modifierKey(const std::string &modifier) {
  if (modifier == "ctrl") return "ControlLeft";
  if (modifier == "shift") return "ShiftLeft";
  if (modifier == "alt") return "AltLeft";
  return "MetaLeft";
}

// Puts the modifier presses before the inner messages and the releases after them, in reverse
// order. With ctrl and shift around a click the result is ControlLeft down, ShiftLeft down, the
// click's messages, ShiftLeft up, ControlLeft up.
std::vector<json> wrapped(const json &action, std::vector<json> inner) {
  // Without modifiers the messages pass through unchanged.
  const json *mods = field(action, "modifiers");
  if (mods == nullptr || !mods->is_array() || mods->empty()) {
    return inner;
  }
  std::vector<json> out;
  for (const json &modifier : *mods) {
    out.push_back(keyInput(modifierKey(modifier.get<std::string>()), true));
  }
  for (json &input : inner) {
    out.push_back(std::move(input));
  }
  for (auto it = mods->rbegin(); it != mods->rend(); ++it) {
    out.push_back(keyInput(modifierKey(it->get<std::string>()), false));
  }
  return out;
}

// ---- canonical JSON ----

std::u16string utf16Of(const std::string &utf8) {
  // The result serves only as a sort key in writeCanonical(); the text written out stays UTF-8.
  std::u16string out;
  glong written = 0;
  gunichar2 *units = g_utf8_to_utf16(utf8.c_str(), static_cast<glong>(utf8.size()), nullptr,
                                     &written, nullptr);
  if (units == nullptr) {
    // Not UTF-8 (nothing parsed from a message is): byte order then.
    for (unsigned char c : utf8) {
      // The byte is read as unsigned, so 0xE9 becomes the unit 0x00E9 and is not sign-extended
      // where char is signed.
      out.push_back(c);
    }
    return out;
  }
  // GLib allocated the units, so they are copied into the string before being freed.
  out.assign(reinterpret_cast<const char16_t *>(units), static_cast<std::size_t>(written));
  g_free(units);
  return out;
}

void writeString(std::string &out, const std::string &text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (const char raw : text) {
    // As a signed char, a byte of 0x80 or more would be negative and pass the test for control
    // characters.
    const auto c = static_cast<unsigned char>(raw);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(raw);
        }
    }
  }
  out.push_back('"');
}

// Appends the value without any white space. The depth starts at 0 and 64 is still written, so the
// exception comes at the 65th level below the root. It also bounds the recursion.
void writeCanonical(std::string &out, const json &value, int depth) {
  if (depth > kMaxCanonicalDepth) {
    fail("Nested too deeply");
  }
  switch (value.type()) {
    case json::value_t::object: {
      // Each pair holds the sort key and a pointer to the original key, which stays valid because
      // the value is not changed meanwhile.
      std::vector<std::pair<std::u16string, const std::string *>> keys;
      keys.reserve(value.size());
      for (auto it = value.begin(); it != value.end(); ++it) {
        keys.emplace_back(utf16Of(it.key()), &it.key());
      }
      // UTF-16 order is not the same as UTF-8 byte order. U+1F600 begins with unit D83D and sorts
      // before U+FF01, though its first byte F0 is greater than EF.
      std::sort(keys.begin(), keys.end(),
                [](const auto &a, const auto &b) { return a.first < b.first; });
      out.push_back('{');
      bool first = true;
      for (const auto &[units, key] : keys) {
        if (!first) out.push_back(',');
        first = false;
        writeString(out, *key);
        out.push_back(':');
        writeCanonical(out, value.at(*key), depth + 1);
      }
      out.push_back('}');
      break;
    }
    case json::value_t::array: {
      out.push_back('[');
      bool first = true;
      // Arrays keep their order, since it is part of the value.
      for (const json &item : value) {
        if (!first) out.push_back(',');
        first = false;
        writeCanonical(out, item, depth + 1);
      }
      out.push_back(']');
      break;
    }
    case json::value_t::number_integer:
      out += std::to_string(value.get<std::int64_t>());
      break;
    case json::value_t::number_unsigned:
      out += std::to_string(value.get<std::uint64_t>());
      break;
    // Fractions need jsNumber(), as std::to_string would print a fixed six decimals.
    case json::value_t::number_float:
      out += jsNumber(value.get<double>());
      break;
    case json::value_t::string:
      writeString(out, value.get_ref<const std::string &>());
      break;
    case json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      break;
    // Null lands here, and so would a binary or discarded value.
    default:
      out += "null";
  }
}

std::string hexOf(const std::uint8_t *bytes, std::size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0xF]);
  }
  return out;
}

// Gives 64 lower-case hex digits. The string GLib returns belongs to the checksum, so it is copied
// before the checksum is freed.
std::string sha256Hex(const std::string &text) {
  GChecksum *checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar *>(text.data()),
                    static_cast<gssize>(text.size()));
  std::string out = g_checksum_get_string(checksum);
  g_checksum_free(checksum);
  return out;
}

// Same length and alphabet as sha256Hex(), so the form of a digest does not tell which of the two
// made it.
std::string hmacSha256Hex(std::span<const std::uint8_t> key, const std::string &text) {
  GHmac *hmac = g_hmac_new(G_CHECKSUM_SHA256, key.data(), key.size());
  g_hmac_update(hmac, reinterpret_cast<const guchar *>(text.data()),
                static_cast<gssize>(text.size()));
  std::array<std::uint8_t, 32> digest{};
  // Passes the buffer size in and receives the number of bytes written, 32 for SHA-256.
  gsize length = digest.size();
  g_hmac_get_digest(hmac, digest.data(), &length);
  g_hmac_unref(hmac);
  return hexOf(digest.data(), length);
}

// ---- calendar ----

bool digitsAt(std::string_view text, std::size_t at, std::size_t count, unsigned &out) {
  // Does no range check of its own: the caller must know that at + count lies within the text. On
  // false, the output may hold the digits read so far. At most six digits are asked for in this
  // file, which fit easily.
  out = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') {
      return false;
    }
    out = out * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return true;
}

// Cuts on UTF-16 units, the same measure used for the lease and the safe message.
std::string hostCodeText(const std::string &code) {
  return quvo::text::truncateUtf16(code, kMaxCodeUnits);
}

}  // namespace

const char *toString(ExecutionStatus status) {
  switch (status) {
    case ExecutionStatus::Applied: return "applied";
    case ExecutionStatus::Rejected: return "rejected";
    case ExecutionStatus::Cancelled: return "cancelled";
    case ExecutionStatus::Failed: return "failed";
    case ExecutionStatus::Unknown: return "unknown";
  }
  // Reached only by a value outside the enumerators.
  return "unknown";
}

// ---------------------------------------------------------------------------------------
// Value rules

bool validUuid(std::string_view text) {
  if (text.size() != 36) {
    return false;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The dashes split the 36 characters into groups of 8, 4, 4, 4 and 12.
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !hexDigit(text[i])) {
      return false;
    }
  }
  auto allOf = [text](char lower, char upper) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '-' && text[i] != lower && text[i] != upper) {
        return false;
      }
    }
    return true;
  };
  // The all-zero and all-f UUIDs are accepted before the version test, which neither would pass.
  if (allOf('0', '0') || allOf('f', 'F')) {
    return true;
  }
  // Index 14 opens the third group and holds the version; index 19 opens the fourth and holds the
  // variant, whose two top bits must be 10, hence 8, 9, a or b.
  const char version = text[14];
  const char variant = text[19];
  return version >= '1' && version <= '8' &&
         (variant == '8' || variant == '9' || variant == 'a' || variant == 'b' ||
          variant == 'A' || variant == 'B');
}

// The alphabet is ASCII, so the limit of 128 bytes is also 128 characters. The word "invalid",
// which agentReceipt() uses for an id it cannot read, satisfies this rule as well.
bool validAgentId(std::string_view text) {
  if (text.empty() || text.size() > 128) {
    return false;
  }
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '.' || c == '_' || c == ':' || c == '-';
  });
}

bool validAgentText(const std::string &text) { return validRemoteText(text); }

bool isHostKey(const std::string &key) { return validKeyName(key); }

// Reads fixed positions and UTC only; an offset such as +01:00 is refused. The result is in
// milliseconds, and agentInstant() is the way back.
std::optional<std::int64_t> parseInstant(std::string_view text) {
  // "YYYY-MM-DDTHH:MM:SSZ" is 20 characters; a fraction adds a point and 1 to 6 digits.
  if (text.size() < 20 || text.size() > 27 || text.size() == 21 || text.back() != 'Z') {
    return std::nullopt;
  }
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The length test above guarantees that each of these positions exists.
  if (!digitsAt(text, 0, 4, year) || text[4] != '-' || !digitsAt(text, 5, 2, month) ||
      text[7] != '-' || !digitsAt(text, 8, 2, day) || text[10] != 'T' ||
      !digitsAt(text, 11, 2, hour) || text[13] != ':' || !digitsAt(text, 14, 2, minute) ||
      text[16] != ':' || !digitsAt(text, 17, 2, second)) {
    return std::nullopt;
  }
  unsigned millis = 0;
  if (text.size() > 20) {
    // From 1 to 6, given the lengths allowed. All these digits are checked, though only three are
    // used.
    const std::size_t fraction = text.size() - 21;  // digits between the point and the Z
    unsigned ignored = 0;
    if (text[19] != '.' || !digitsAt(text, 20, fraction, ignored)) {
      return std::nullopt;
    }
    // Short fractions are filled up with zeros and long ones cut, not rounded: .6 gives 600 and
    // .123456 gives 123.
    for (std::size_t i = 0; i < 3; ++i) {
      millis = millis * 10 + (i < fraction ? static_cast<unsigned>(text[20 + i] - '0') : 0);
    }
  }
  // A leap second written as 60 is refused. The day has only a lower bound here, because its upper
  // one depends on the month and year and is found by the conversion below.
  if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) {
    return std::nullopt;
  }
  // A day past the month's end would read back as another date.
  const std::int64_t days = quvo::text::daysFromCivil(year, static_cast<int>(month), static_cast<int>(day));
  const quvo::text::CivilDate back = quvo::text::civilFromDays(days);
  if (back.year != year || back.month != static_cast<int>(month) || back.day != static_cast<int>(day)) {
    return std::nullopt;
  }
  // Works up from days to hours, minutes and milliseconds. For day 1 at 01:02:03.004 that is ((24
  // + 1) * 60 + 2) * 60000 + 3000 + 4 = 90123004.
  return ((days * 24 + hour) * 60 + minute) * 60000 + std::int64_t(second) * 1000 + millis;
}

// Writes exactly three fraction digits, a form parseInstant() reads back for four-digit years.
std::string agentInstant(std::int64_t ms) {
  const std::int64_t dayMs = 86400000;
  std::int64_t days = ms / dayMs;
  std::int64_t rest = ms % dayMs;
  // Division rounds toward zero, so times before day zero need a step back. For -1 the remainder
  // becomes 86399999 and the day -1, which prints as 23:59:59.999.
  if (rest < 0) {
    rest += dayMs;
    --days;
  }
  const quvo::text::CivilDate date = quvo::text::civilFromDays(days);
  char out[40];
  std::snprintf(out, sizeof out, "%04lld-%02d-%02dT%02d:%02d:%02d.%03dZ",
                static_cast<long long>(date.year), date.month, date.day,
                static_cast<int>(rest / 3600000), static_cast<int>(rest / 60000 % 60),
                static_cast<int>(rest / 1000 % 60), static_cast<int>(rest % 1000));
  return out;
}

// Formats a double as JavaScript's number-to-string conversion does, so both sides can arrive at
// the same canonical text. NaN and infinities become null, as in JSON.stringify.
std::string jsNumber(double value) {
  if (!std::isfinite(value)) {
    return "null";
  }
  // Also catches negative zero, which must not be written as -0.
  if (value == 0) {
    return "0";
  }
  std::string sign = value < 0 ? "-" : "";
  // The shortest digits that read back as the same double, in scientific form d.ddde±x.
  char buffer[64];
  // For 1234.5 the text is 1.2345e+03, which leaves the digits 12345 and the exponent 3, so k is 5
  // and n is 4.
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific);
  const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const std::size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  std::string_view expText = text.substr(e + 1);
  // std::from_chars does not accept a leading plus and would leave the exponent at 0.
  if (!expText.empty() && expText.front() == '+') expText.remove_prefix(1);
  std::from_chars(expText.data(), expText.data() + expText.size(), exponent);
  const int k = static_cast<int>(digits.size());
  const int n = exponent + 1;  // |x| = 0.d1...dk × 10^n
  std::string out = sign;
  // A whole number, with zeros added up to the decimal point: 1500 has the digits 15 and n = 4, so
  // two zeros follow. The last exponent that fits is 20; 1e21 has n = 22 and takes the exponent
  // form.
  if (k <= n && n <= 21) {
    out += digits + std::string(static_cast<std::size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    // The point falls inside the digits: 12345 with n = 4 gives 1234.5.
    out += digits.substr(0, static_cast<std::size_t>(n)) + "." +
           digits.substr(static_cast<std::size_t>(n));
  } else if (-6 < n && n <= 0) {
    // Small fractions get -n zeros after the point: 0.00015 has n = -3 and gives 0. then 000 then
    // 15. The limit is 0.000001, where n is -5.
    out += "0." + std::string(static_cast<std::size_t>(-n), '0') + digits;
  } else {
    // One digit, then the rest after a point if there is a rest. The exponent is not padded, so
    // the next smaller power of ten is 1e-7 and not 1e-07.
    out += digits.substr(0, 1);
    if (k > 1) {
      out += "." + digits.substr(1);
    }
    out += n > 0 ? "e+" : "e-";
    out += std::to_string(std::abs(n - 1));
  }
  return out;
}

std::string canonicalJson(const json &value) {
  std::string out;
  writeCanonical(out, value, 0);
  return out;
}

std::string argumentDigest(const json &action) { return sha256Hex(canonicalJson(action)); }

// Typed text is hashed with the receipt key, since a plain hash of a short text could be matched
// by trying likely texts. Other actions get the same digest as argumentDigest(). A value that is
// not an object, such as null, takes the plain path too.
std::string receiptArgumentDigest(const json &action, std::span<const std::uint8_t> receiptKey) {
  const std::string text = canonicalJson(action);
  const std::string *type = action.is_object() ? textField(action, "type") : nullptr;
  if (type != nullptr && *type == "type_text") {
    return hmacSha256Hex(receiptKey, text);
  }
  return sha256Hex(text);
}

// ---------------------------------------------------------------------------------------
// Envelope and action

json parseAgentAction(const json &raw) {
  // Checks the kind first, because the kind decides which fields are allowed, and then copies each
  // field through its own check.
  if (!raw.is_object()) {
    fail("The action is not an object");
  }
  const std::string *kindText = textField(raw, "type");
  static constexpr std::array<std::string_view, 8> kKinds = {
      "click", "hover", "drag", "scroll", "type_text", "keypress", "key_down", "key_up"};
  // This test lets the last branch below assume one of the two remaining kinds. A new kind needs
  // an entry here, a branch before that last one, and a branch in lowerAgentAction().
  if (kindText == nullptr || std::find(kKinds.begin(), kKinds.end(), *kindText) == kKinds.end()) {
    fail("Not an action type");
  }
  const std::string &kind = *kindText;
  json out = kinded(kind);
  if (kind == "click") {
    static constexpr std::array<std::string_view, 5> kKeys = {"type", "at", "button", "count",
                                                              "modifiers"};
    onlyKeys(raw, kKeys, kKeys.size(), kind);
    out["at"] = point(raw, "at");
    out["button"] = button(raw);
    const json *count = field(raw, "count");
    // Optional, with 1 written in when it is absent; 3 is a triple click.
    out["count"] = count == nullptr ? 1 : boundedInteger(count, "count", 1, 3);
    out["modifiers"] = modifiers(raw);
  } else if (kind == "hover") {
    static constexpr std::array<std::string_view, 2> kKeys = {"type", "at"};
    onlyKeys(raw, kKeys, kKeys.size(), kind);
    out["at"] = point(raw, "at");
  } else if (kind == "drag") {
    static constexpr std::array<std::string_view, 6> kKeys = {"type", "from", "to", "button",
                                                              "durationMs", "modifiers"};
    onlyKeys(raw, kKeys, kKeys.size(), kind);
    out["from"] = point(raw, "from");
    out["to"] = point(raw, "to");
    out["button"] = button(raw);
    // Has no default: a missing duration reaches boundedInteger() as a null pointer and is
    // refused.
    out["durationMs"] = boundedInteger(field(raw, "durationMs"), "durationMs", kMinDragMs, kMaxDragMs);
    out["modifiers"] = modifiers(raw);
  } else if (kind == "scroll") {
    static constexpr std::array<std::string_view, 3> kKeys = {"type", "at", "delta"};
    onlyKeys(raw, kKeys, kKeys.size(), kind);
    const std::int64_t delta = boundedInteger(field(raw, "delta"), "delta", -kMaxScroll, kMaxScroll);
    // The range includes zero, so it needs a test of its own.
    if (delta == 0) {
      fail("Zero scroll");
    }
    out["delta"] = delta;
    out["at"] = point(raw, "at");
  } else if (kind == "type_text") {
    static constexpr std::array<std::string_view, 2> kKeys = {"type", "text"};
    onlyKeys(raw, kKeys, kKeys.size(), kind);
    const std::string *text = textField(raw, "text");
    if (text == nullptr || !validAgentText(*text)) {
      fail("1 to 512 printable characters");
    }
    out["text"] = *text;
  } else if (kind == "keypress") {
    static constexpr std::array<std::string_view, 3> kKeys = {"type", "key", "modifiers"};
    onlyKeys(raw, kKeys, kKeys.size(), kind);
    out["key"] = hostKey(raw);
    out["modifiers"] = modifiers(raw);
  } else {
    // Covers key_down and key_up. Each lowers to a single key message, and a modifiers field is
    // refused as unknown.
    static constexpr std::array<std::string_view, 2> kKeys = {"type", "key"};
    onlyKeys(raw, kKeys, kKeys.size(), kind);
    out["key"] = hostKey(raw);
  }
  return out;
}

// Stops at the first problem, so the order of the checks decides which error a sender sees when
// there are several. The current time plays no part: whether the deadline has already passed is
// not decided here.
ActionEnvelope parseActionEnvelope(const json &raw) {
  if (!raw.is_object()) {
    fail("The envelope is not an object");
  }
  onlyKeys(raw, kEnvelopeKeys, kEnvelopeKeys.size(), "The envelope");
  const std::string *protocol = textField(raw, "protocol");
  if (protocol == nullptr || *protocol != kAgentProtocol) {
    fail("Wrong protocol");
  }
  ActionEnvelope out;
  // Both ids follow the same rule; the conditional at the end of the loop selects the member to
  // assign.
  for (const char *key : {"sessionId", "deviceId"}) {
    const std::string *text = textField(raw, key);
    if (text == nullptr || !validUuid(*text)) {
      fail(std::string(key) + " is not a UUID");
    }
    (std::string_view(key) == "sessionId" ? out.sessionId : out.deviceId) = *text;
  }
  // A UTF-16 unit needs at most three bytes of UTF-8, so 4096 units fit in 12288 bytes. Longer
  // text is refused by its size alone, before any counting.
  const std::string *lease = textField(raw, "leaseToken");
  // Counted in UTF-16 units, but never more work than the bytes allow.
  if (lease == nullptr || lease->size() > kMaxLeaseToken * 3 ||
      quvo::text::utf16Length(*lease) < kMinLeaseToken ||
      quvo::text::utf16Length(*lease) > kMaxLeaseToken) {
    fail("leaseToken is not a lease");
  }
  out.leaseToken = *lease;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // Lease epochs and policy versions start at 1, while a layout revision may be 0.
  out.leaseEpoch = boundedInteger(field(raw, "leaseEpoch"), "leaseEpoch", 1, kMax);
  out.policyVersion = boundedInteger(field(raw, "policyVersion"), "policyVersion", 1, kMax);

  const json *observation = field(raw, "observation");
  if (observation == nullptr || !observation->is_object()) {
    fail("observation is not an object");
  }
  onlyKeys(*observation, kObservationKeys, kObservationKeys.size(), "observation");
  out.observation.displayIndex =
      boundedInteger(field(*observation, "displayIndex"), "displayIndex", 0, 15);
  out.observation.layoutRevision =
      boundedInteger(field(*observation, "layoutRevision"), "layoutRevision", 0, kMax);
  // Checked for form only; the digest is not copied into the result.
  if (!validDigest(textField(*observation, "frameDigest"))) {
    fail("frameDigest is not a digest");
  }

  const std::string *issuedText = textField(raw, "issuedAt");
  const std::string *deadlineText = textField(raw, "deadlineAt");
  // A missing text and an unreadable one both end as an empty optional, so one test below covers
  // all four cases.
  const auto issued = issuedText ? parseInstant(*issuedText) : std::nullopt;
  const auto deadline = deadlineText ? parseInstant(*deadlineText) : std::nullopt;
  if (!issued || !deadline) {
    fail("Not a real time");
  }
  const std::int64_t span = *deadline - *issued;
  // Equal times give 0 and are refused, while exactly 30000 passes. Digits past the millisecond
  // are already cut, so times that differ only there count as equal.
  if (span < 1 || span > kMaxDeadlineSpanMs) {
    fail("The deadline must be after issue and at most 30 seconds later");
  }
  out.deadlineAt = *deadline;

  out.actionId = requiredId(raw, "actionId");
  out.idempotencyKey = requiredId(raw, "idempotencyKey");
  // Optional means it may be left out; if present, even as null, it must be a valid id.
  if (field(raw, "jobId") != nullptr) {
    out.jobId = requiredId(raw, "jobId");
  }
  if (field(raw, "approvalRef") != nullptr) {
    (void)requiredId(raw, "approvalRef");
  }
  out.observation.observationId = requiredId(*observation, "observationId");
  const json *action = field(raw, "action");
  // A missing action is passed on as null, which parseAgentAction() refuses as not an object.
  out.action = parseAgentAction(action != nullptr ? *action : json());
  return out;
}

// One step for each 16 ms, rounded to the nearest. 50 ms gives 116 / 32 = 3 steps, and 3000 ms
// gives 6016 / 32 = 188.
std::int64_t dragSteps(std::int64_t durationMs) {
  // Halves round away from zero.
  const std::int64_t magnitude = (std::llabs(durationMs) * 2 + 16) / 32;
  // At least one step, even for zero or negative durations, because lowerAgentAction() divides by
  // the result and needs a move that reaches the end point.
  return std::max<std::int64_t>(1, durationMs < 0 ? -magnitude : magnitude);
}

// Expects the output of parseAgentAction(), with its defaults in place, since at() throws for a
// missing field. The messages must be sent in the order returned.
std::vector<json> lowerAgentAction(const json &action) {
  const std::string *kindText = action.is_object() ? textField(action, "type") : nullptr;
  const std::string kind = kindText != nullptr ? *kindText : std::string();
  std::vector<json> out;
  if (kind == "hover") {
    out.push_back(pointerAt(action.at("at"), "move", 0));
  } else if (kind == "click") {
    const json &at = action.at("at");
    const int code = buttonNumber(action.at("button").get<std::string>());
    // The move comes first so that the button goes down at the right place. A count of 2 gives
    // move, down, up, down, up.
    std::vector<json> inner{pointerAt(at, "move", 0)};
    for (std::int64_t i = 0; i < action.at("count").get<std::int64_t>(); ++i) {
      inner.push_back(pointerAt(at, "down", code));
      inner.push_back(pointerAt(at, "up", code));
    }
    out = wrapped(action, std::move(inner));
  } else if (kind == "drag") {
    const json &from = action.at("from");
    const json &to = action.at("to");
    const int code = buttonNumber(action.at("button").get<std::string>());
    const std::int64_t n = dragSteps(action.at("durationMs").get<std::int64_t>());
    const double fx = from["x"].get<double>(), fy = from["y"].get<double>();
    const double tx = to["x"].get<double>(), ty = to["y"].get<double>();
    // The pointer travels to the start with no button code, and only then is the button pressed.
    std::vector<json> inner{pointerAt(from, "move", 0), pointerAt(from, "down", code)};
    // Starts at 1 because the start point has been sent already, and includes n so that the last
    // move lands on the end. From x = 0.2 to 0.8 in 64 ms there are 4 steps: 0.35, 0.5, 0.65 and
    // 0.8.
    for (std::int64_t i = 1; i <= n; ++i) {
      const double t = static_cast<double>(i) / static_cast<double>(n);
      inner.push_back(pointer(fx + (tx - fx) * t, fy + (ty - fy) * t, "move", code));
    }
    inner.push_back(pointerAt(to, "up", code));
    out = wrapped(action, std::move(inner));
  } else if (kind == "scroll") {
    // The scroll message carries no position, so the pointer has to be moved there beforehand.
    out.push_back(pointerAt(action.at("at"), "move", 0));
    json scroll = json::object();
    scroll["type"] = "input";
    scroll["action"] = "scroll";
    scroll["delta"] = action.at("delta");
    out.push_back(std::move(scroll));
  } else if (kind == "type_text") {
    json text = json::object();
    text["type"] = "input";
    text["action"] = "text";
    text["text"] = action.at("text");
    out.push_back(std::move(text));
  } else if (kind == "keypress") {
    const std::string key = action.at("key").get<std::string>();
    // The press and release sit inside the modifiers, so those are held for the whole keystroke.
    out = wrapped(action, {keyInput(key, true), keyInput(key, false)});
  } else if (kind == "key_down" || kind == "key_up") {
    out.push_back(keyInput(action.at("key").get<std::string>(), kind == "key_down"));
  } else {
    fail("Not a parsed action: " + kind);
  }
  return out;
}

// ---------------------------------------------------------------------------------------
// Receipts

std::string agentSafeMessage(ExecutionStatus status, std::string_view code) {
  // The code matters only for a rejection; the other four outcomes have one fixed sentence each.
  switch (status) {
    case ExecutionStatus::Applied: return "Applied; not verified.";
    case ExecutionStatus::Cancelled:
      return "Stopped part way, and everything pressed was released.";
    case ExecutionStatus::Failed: return "The host could not apply this action.";
    case ExecutionStatus::Unknown: return "The host stopped part way. What was applied is unknown.";
    case ExecutionStatus::Rejected: break;
  }
  struct Text {
    std::string_view code;
    const char *text;
  };
  static constexpr std::array<Text, 11> kTexts = {{
      {"STALE_EPOCH", "The lease changed. Use the current lease."},
      {"LEASE_EXPIRED", "There is no current lease, so input is paused."},
      {"STALE_OBSERVATION", "The screen changed. Observe again before acting."},
      {"DISPLAY_CHANGED", "The display changed. Observe again before acting."},
      {"CONTROL_OFF", "The person has not allowed control."},
      {"INVALID", "The host does not accept this action."},
      {"DEADLINE", "The action arrived after its deadline."},
      {"BUSY", "Another action is still running."},
      {"IDEMPOTENCY_CONFLICT", "That action id was already used for a different action."},
      {"UNSEEN_WINDOW",
       "The keyboard focus left the shared screen. Observe again before typing."},
      {"SECRET_ENTRY", "The person is typing something private, so input is paused."},
  }};
  // The codes match exactly, including case.
  for (const Text &entry : kTexts) {
    if (entry.code == code) {
      return entry.text;
    }
  }
  // An unlisted code gets the same sentence as INVALID and does not appear in the text.
  return "The host does not accept this action.";
}

nlohmann::ordered_json agentReceipt(const ReceiptFacts &facts) {
  const ActionEnvelope *envelope = facts.envelope;
  // With an empty object in place of other types, the lookups below simply find nothing.
  const json raw = facts.rawEnvelope.is_object() ? facts.rawEnvelope : json::object();
  auto rawId = [&raw](const char *key) -> std::optional<std::string> {
    const std::string *text = textField(raw, key);
    return text != nullptr && validAgentId(*text) ? std::optional<std::string>(*text)
                                                  : std::nullopt;
  };
  auto uuidOr = [](const std::optional<std::string> &value) -> std::optional<std::string> {
    return value && validUuid(*value) ? value : std::nullopt;
  };
  // Never below 1, the lowest value the parser accepts: a missing field, -5 and 0 all give 1, and
  // 7.0 gives 7.
  auto rawCount = [&raw](const char *key) -> std::int64_t {
    const auto number = integerValue(field(raw, key));
    return number ? std::max<std::int64_t>(1, *number) : 1;
  };

  const std::string actionId = envelope ? envelope->actionId : rawId("actionId").value_or("invalid");
  std::string deviceId = kZeroUuid;
  if (envelope) {
    deviceId = envelope->deviceId;
  } else if (auto own = uuidOr(facts.hostDeviceId)) {
    // The host's own id comes before the one in the raw message, which is used only when the host
    // has none that is valid.
    deviceId = *own;
  } else if (const std::string *given = textField(raw, "deviceId"); given && validUuid(*given)) {
    deviceId = *given;
  }
  nlohmann::ordered_json jobId = nullptr;
  if (envelope && envelope->jobId) {
    // An envelope without a job falls through to the raw field, and the value stays null if that
    // has none either.
    jobId = *envelope->jobId;
  } else if (auto given = rawId("jobId")) {
    jobId = *given;
  }
  std::string digest;
  try {
    if (envelope) {
      // Hashes the parsed action, defaults included. The raw action in the other branch has no
      // defaults filled in, so a click without a button can hash differently there.
      digest = receiptArgumentDigest(envelope->action, facts.receiptKey);
    } else {
      const json *action = field(raw, "action");
      digest = receiptArgumentDigest(action != nullptr && action->is_object() ? *action : json(),
                                     facts.receiptKey);
    }
  } catch (const AgentProtocolError &) {
    digest = receiptArgumentDigest(json(), facts.receiptKey);  // nested past any real action
  }
  std::string observationId = "invalid";
  if (envelope) {
    observationId = envelope->observation.observationId;
  } else if (const json *observation = field(raw, "observation");
             observation != nullptr && observation->is_object()) {
    const std::string *id = textField(*observation, "observationId");
    if (id != nullptr && validAgentId(*id)) {
      observationId = *id;
    }
  }
  // Decides two fields below: only an applied action has an applied time, and only one that was
  // not applied has an error code.
  const bool applied = facts.status == ExecutionStatus::Applied;

  // The ordered type keeps the fields in the order in which they are added here.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["protocol"] = kAgentProtocol;
  out["actionId"] = actionId;
  out["idempotencyKey"] =
      envelope ? envelope->idempotencyKey : rawId("idempotencyKey").value_or("invalid");
  // Comes from the host's facts, not from the envelope, and is the zero UUID if the host has no
  // valid one.
  out["sessionId"] = uuidOr(facts.hostSessionId).value_or(kZeroUuid);
  out["deviceId"] = deviceId;
  out["jobId"] = jobId;
  out["principal"] = uuidOr(facts.principalId).value_or(kZeroUuid);
  out["delegator"] = uuidOr(facts.delegatorId).value_or(kZeroUuid);
  out["hostBuild"] = kAgentHostBuild;
  out["leaseEpoch"] = envelope ? envelope->leaseEpoch : rawCount("leaseEpoch");
  out["policyVersion"] = envelope ? envelope->policyVersion : rawCount("policyVersion");
  out["argumentDigest"] = digest;
  out["preObservationId"] = observationId;
  out["postObservationId"] = nullptr;
  out["executionStatus"] = toString(facts.status);
  out["verificationStatus"] = "not_requested";
  out["acceptedAt"] = agentInstant(facts.acceptedAt);
  // Both arms are given the same type, as a conditional cannot mix a string with null. A time
  // supplied for any other outcome is dropped.
  out["appliedAt"] = applied && facts.appliedAt ? nlohmann::ordered_json(agentInstant(*facts.appliedAt))
                                                : nlohmann::ordered_json(nullptr);
  out["hostMonotonicMs"] = std::max<std::int64_t>(0, facts.hostMonotonicMs);
  out["nativeErrorCode"] = !applied && facts.code
                               ? nlohmann::ordered_json(hostCodeText(*facts.code))
                               : nlohmann::ordered_json(nullptr);
  // An unknown outcome is never marked retryable, because part of the action may have taken effect
  // and a repeat could apply it twice.
  out["retryable"] = facts.status != ExecutionStatus::Unknown && facts.retryable;
  out["correlationId"] = actionId;
  // The message is cut to 500 UTF-16 units, whatever its source.
  out["safeMessage"] = quvo::text::truncateUtf16(facts.safeMessage, kMaxSafeMessageUnits);
  return out;
}

}  // namespace quvo::app
