// The agent's wire format: envelope and action checks with their reasons, lowering to input
// messages, canonical JSON, numbers, instants, digests and receipts.

#include "app/session/agent_protocol.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>

#include "app/session/valid_input.hpp"

namespace quvo::app {
namespace {

using nlohmann::json;

// The remaining bytes are zero. The receipt tests need a fixed key that differs from otherKey
// further down, nothing more.
constexpr std::array<std::uint8_t, 32> kKey = {7, 7, 7};

// A valid envelope that the tests spoil one field at a time. The deadline is 10 seconds after
// issue, and the optional jobId and approvalRef are left out. The click names no button, count or
// modifiers, so parsing has defaults to fill in.
json goodEnvelope() {
  return json::parse(R"({
    "protocol": "quvo-agent/1.1",
    "actionId": "act-1",
    "idempotencyKey": "idem-1",
    "sessionId": "3f2504e0-4f89-41d3-9a0c-0305e82c3301",
    "deviceId": "6ba7b810-9dad-11d1-80b4-00c04fd430c8",
    "leaseToken": "lease-token-0123456789abcdef",
    "leaseEpoch": 2,
    "policyVersion": 1,
    "observation": {"observationId": "obs-0123456789abcdef01234567", "displayIndex": 0,
                    "layoutRevision": 4,
                    "frameDigest": "0000000000000000000000000000000000000000000000000000000000000000"},
    "issuedAt": "2026-12-16T13:26:20.000Z",
    "deadlineAt": "2026-12-16T13:26:30.000Z",
    "action": {"type": "click", "at": {"x": 0.5, "y": 0.25}}
  })");
}

// Turns a check into a comparable string: the reason of the AgentProtocolError it throws, or
// "(accepted)" when it throws nothing. It also confirms that what() is the reason behind a fixed
// prefix. An exception of another type is not caught and fails the test.
std::string reasonOf(const std::function<void()> &fn) {
  try {
    fn();
  } catch (const AgentProtocolError &e) {
    EXPECT_EQ(std::string(e.what()), "AgentProtocolError: " + e.reason());
    return e.reason();
  }
  return "(accepted)";
}

// Gives a key message as text such as "KeyA down". Using at() makes a message without these
// members throw, so a pointer message in a key's place fails the test instead of passing
// unnoticed.
std::string keyOf(const json &input) {
  return input.at("key").get<std::string>() + (input.at("down").get<bool>() ? " down" : " up");
}

TEST(AgentProtocolTest, CanonicalJsonSortsByUtf16AndEscapesOnlyWhatItMust) {
  // Object keys are sorted, array elements keep their order, and no spaces are written.
  EXPECT_EQ(canonicalJson(json::parse(R"({"b":1,"a":[true,null,"x"]})")),
            R"({"a":[true,null,"x"],"b":1})");
  // The parser decodes the escapes first, so this shows which ones are written back. Quote,
  // backslash and control characters are escaped, with the short form where JSON has one. DEL, the
  // accented letter and the slash come out as plain bytes.
  EXPECT_EQ(canonicalJson(json::parse(R"({"t":"q\"b\\ \b\f\n\r\t \u0001 \u007f é /"})")),
            "{\"t\":\"q\\\"b\\\\ \\b\\f\\n\\r\\t \\u0001 \x7f \xc3\xa9 /\"}");
  // U+10000 is a surrogate pair in UTF-16 (0xD800...), so it sorts before U+E000; in UTF-8
  // byte order it would come after.
  json object = json::object();
  // The json object itself keeps its keys in byte order, with EE before F0, so canonicalJson has
  // to reorder them to meet the expectation below.
  object["\xee\x80\x80"] = 1;      // U+E000
  object["\xf0\x90\x80\x80"] = 2;  // U+10000
  EXPECT_EQ(canonicalJson(object), "{\"\xf0\x90\x80\x80\":2,\"\xee\x80\x80\":1}");
  // A whole double loses its fraction, and 1e21 takes an exponent. The last number is the largest
  // unsigned 64-bit integer; a double cannot hold it exactly, so integers must not be routed
  // through one.
  EXPECT_EQ(canonicalJson(json::parse("[1.0, 2.5, -3, 1e21, 18446744073709551615]")),
            "[1,2.5,-3,1e+21,18446744073709551615]");
}

// The rows sit on both sides of the points where ECMAScript changes notation: 1e20 is written out
// and 1e21 is not, 0.000001 is plain and 1e-7 is not. Negative zero loses its sign, and NaN and
// infinity become null because JSON has no form for them. The sum of 0.1 and 0.2 needs all its
// digits to read back as the same double.
TEST(AgentProtocolTest, JsNumberWritesAsEcmaScriptDoes) {
  struct Case {
    double value;
    const char *text;
  } cases[] = {
      {0.5, "0.5"},         {1.0, "1"},           {1e21, "1e+21"},        {1e20, "100000000000000000000"},
      {1e-6, "0.000001"},   {1e-7, "1e-7"},       {-0.0, "0"},            {-1.5, "-1.5"},
      {123.456, "123.456"}, {0.1 + 0.2, "0.30000000000000004"},           {1.5e-7, "1.5e-7"},
      {2.5e22, "2.5e+22"},  {std::nan(""), "null"}, {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(jsNumber(c.value), c.text);
  }
}

// A row without a value has to be refused. The fraction is cut to milliseconds, not rounded, and
// .9 means 900 ms, not 9. The last row begins with a full-width digit two, which looks like a 2
// but is not ASCII.
TEST(AgentProtocolTest, InstantsAreStrictUtcCalendarTimes) {
  struct Case {
    const char *text;
    std::optional<std::int64_t> ms;
  } cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2026-12-16T13:26:20.000Z", 1797427580000},
      {"2026-12-16T13:26:20.123456Z", 1797427580123},  // 6 digits, below the ms dropped
      {"2026-12-16T13:26:20.9Z", 1797427580900},
      {"2024-02-29T10:00:00Z", 1709200800000},  // a leap day
      {"2026-02-30T10:00:00Z", std::nullopt},    // no 30th of February
      {"2025-02-29T10:00:00Z", std::nullopt},
      {"2026-12-16T24:00:00Z", std::nullopt},
      {"2026-12-16T13:26:60Z", std::nullopt},
      {"2026-12-16T13:26:20.1234567Z", std::nullopt},  // 7 fraction digits
      {"2026-12-16T13:26:20+01:00", std::nullopt},
      {"2026-12-16T13:26:20.Z", std::nullopt},
      {"2026-12-16 13:26:20Z", std::nullopt},
      {"2026-12-16T13:26:20z", std::nullopt},
      {"２026-12-16T13:26:20Z", std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseInstant(c.text), c.ms);
  }
  // Writing uses three fraction digits even when they are zeros, so the text has one form for each
  // instant.
  EXPECT_EQ(agentInstant(1797427580000), "2026-12-16T13:26:20.000Z");
  EXPECT_EQ(agentInstant(1709200800007), "2024-02-29T10:00:00.007Z");
  // 2000 is divisible by 400 and therefore a leap year, although most century years are not. The
  // 999 ms show that the round trip loses nothing below the second.
  EXPECT_EQ(parseInstant(agentInstant(951782400999)), 951782400999);  // 2000-02-29
}

TEST(AgentProtocolTest, ValueRules) {
  EXPECT_TRUE(validUuid("3f2504e0-4f89-41d3-9a0c-0305e82c3301"));
  // Upper-case digits are accepted, here with version 8 and variant B.
  EXPECT_TRUE(validUuid("3F2504E0-4F89-81D3-BA0C-0305E82C3301"));
  // The all-zero and the all-f UUID pass although their version and variant digits would fail in
  // any other value. Receipts rely on the first of them, as they write kZeroUuid where an id is
  // not usable.
  EXPECT_TRUE(validUuid(kZeroUuid));
  EXPECT_TRUE(validUuid("ffffffff-ffff-ffff-ffff-ffffffffffff"));
  EXPECT_FALSE(validUuid("3f2504e0-4f89-01d3-9a0c-0305e82c3301"));  // version 0
  EXPECT_FALSE(validUuid("3f2504e0-4f89-91d3-9a0c-0305e82c3301"));  // version 9
  EXPECT_FALSE(validUuid("3f2504e0-4f89-41d3-ca0c-0305e82c3301"));  // variant c
  // One digit too few, then a letter in place of a hyphen with the length unchanged.
  EXPECT_FALSE(validUuid("3f2504e0-4f89-41d3-9a0c-0305e82c330"));
  EXPECT_FALSE(validUuid("3f2504e0x4f89-41d3-9a0c-0305e82c3301"));
  EXPECT_TRUE(validAgentId("a.b_c:d-9"));
  // An id of 128 characters is the longest accepted, and one more is refused.
  EXPECT_TRUE(validAgentId(std::string(128, 'x')));
  EXPECT_FALSE(validAgentId(std::string(129, 'x')));
  EXPECT_FALSE(validAgentId(""));
  EXPECT_FALSE(validAgentId("a b"));
  EXPECT_FALSE(validAgentId("a/b"));
}

// Each row but the first and the last changes one thing in a valid envelope, so the reason can
// come from that change alone. Several rows sit next to a limit: a deadline 30000 ms after issue
// passes and 30001 does not, and a deadline equal to the issue time is refused. A leaseEpoch of
// 3.0 passes because its value is whole, while 3.5 does not.
TEST(AgentProtocolTest, EnvelopeChecksGiveTheirReasonsInOrder) {
  struct Case {
    const char *name;
    std::function<void(json &)> change;
    const char *reason;
  } cases[] = {
      {"good", [](json &) {}, "(accepted)"},
      {"extra key", [](json &e) { e["note"] = "hi"; }, "The envelope has an unknown field note"},
      {"fifth observation key", [](json &e) { e["observation"]["extra"] = 1; },
       "observation has an unknown field extra"},
      {"protocol", [](json &e) { e["protocol"] = "quvo-agent/1"; }, "Wrong protocol"},
      {"session id", [](json &e) { e["sessionId"] = "nope"; }, "sessionId is not a UUID"},
      {"device id", [](json &e) { e.erase("deviceId"); }, "deviceId is not a UUID"},
      {"short lease", [](json &e) { e["leaseToken"] = std::string(19, 'a'); },
       "leaseToken is not a lease"},
      {"long lease", [](json &e) { e["leaseToken"] = std::string(4097, 'a'); },
       "leaseToken is not a lease"},
      {"epoch 3.0", [](json &e) { e["leaseEpoch"] = 3.0; }, "(accepted)"},
      {"epoch 3.5", [](json &e) { e["leaseEpoch"] = 3.5; }, "leaseEpoch is out of range"},
      {"epoch 0", [](json &e) { e["leaseEpoch"] = 0; }, "leaseEpoch is out of range"},
      {"policy text", [](json &e) { e["policyVersion"] = "1"; }, "policyVersion is out of range"},
      {"observation list", [](json &e) { e["observation"] = json::array(); },
       "observation is not an object"},
      {"display 16", [](json &e) { e["observation"]["displayIndex"] = 16; },
       "displayIndex is out of range"},
      {"revision -1", [](json &e) { e["observation"]["layoutRevision"] = -1; },
       "layoutRevision is out of range"},
      {"upper-case digest",
       [](json &e) { e["observation"]["frameDigest"] = std::string(64, 'A'); },
       "frameDigest is not a digest"},
      {"offset time", [](json &e) { e["issuedAt"] = "2026-12-16T14:26:20+01:00"; },
       "Not a real time"},
      {"deadline missing", [](json &e) { e.erase("deadlineAt"); }, "Not a real time"},
      {"deadline equal", [](json &e) { e["deadlineAt"] = e["issuedAt"]; },
       "The deadline must be after issue and at most 30 seconds later"},
      {"deadline 30000 ms", [](json &e) { e["deadlineAt"] = "2026-12-16T13:26:50.000Z"; },
       "(accepted)"},
      {"deadline 30001 ms", [](json &e) { e["deadlineAt"] = "2026-12-16T13:26:50.001Z"; },
       "The deadline must be after issue and at most 30 seconds later"},
      {"action id", [](json &e) { e["actionId"] = "has space"; }, "actionId is not an id"},
      {"idempotency key", [](json &e) { e["idempotencyKey"] = 5; },
       "idempotencyKey is not an id"},
      {"job id null", [](json &e) { e["jobId"] = nullptr; }, "jobId is not an id"},
      {"approval ref", [](json &e) { e["approvalRef"] = ""; }, "approvalRef is not an id"},
      {"observation id", [](json &e) { e["observation"]["observationId"] = "a/b"; },
       "observationId is not an id"},
      {"action missing", [](json &e) { e.erase("action"); }, "The action is not an object"},
      // The first failure wins: the unknown key is found before the protocol.
      {"two faults", [](json &e) { e["protocol"] = 1; e["zzz"] = 1; },
       "The envelope has an unknown field zzz"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh envelope for every row keeps one row's change out of the next.
    json envelope = goodEnvelope();
    c.change(envelope);
    EXPECT_EQ(reasonOf([&] { (void)parseActionEnvelope(envelope); }), c.reason);
  }
  // This case cannot be a table row, because the rows edit members and an array has none.
  EXPECT_EQ(reasonOf([] { (void)parseActionEnvelope(json::array()); }),
            "The envelope is not an object");

  const ActionEnvelope parsed = parseActionEnvelope(goodEnvelope());
  EXPECT_EQ(parsed.leaseEpoch, 2);
  // This is 10000 ms after the issue time, which shows the text was converted to epoch
  // milliseconds.
  EXPECT_EQ(parsed.deadlineAt, 1797427590000);
  EXPECT_EQ(parsed.observation.layoutRevision, 4);
  // An absent jobId is allowed and stays empty, whereas the "job id null" row above shows that an
  // explicit null is refused.
  EXPECT_FALSE(parsed.jobId);
  // The parsed action carries the defaults that the input left out: left button, a count of one
  // and no modifiers.
  EXPECT_EQ(parsed.action, json::parse(R"({"type":"click","at":{"x":0.5,"y":0.25},
                                          "button":"left","count":1,"modifiers":[]})"));
}

// Limits appear in pairs where possible: a drag of 40 ms is refused and 50 accepted, a scroll of
// 1201 refused and 1200 accepted. The list of five modifiers also repeats ctrl, yet its reason is
// the list itself, so the length is judged before the entries. A key_up takes no modifiers, not
// even an empty list.
TEST(AgentProtocolTest, ActionChecksGiveTheirReasons) {
  struct Case {
    const char *action;
    const char *reason;
  } cases[] = {
      {R"({"type":"tap"})", "Not an action type"},
      {R"({"at":{"x":0,"y":0}})", "Not an action type"},
      {R"({"type":"click","at":{"x":0,"y":0},"force":1})", "click has an unknown field force"},
      {R"({"type":"click","at":[0,0]})", "at is not an object"},
      {R"({"type":"click","at":{"x":0,"y":0,"z":0}})", "at has an unknown field z"},
      {R"({"type":"click","at":{"x":1.01,"y":0}})", "at.x is not a fraction of the display"},
      {R"({"type":"click","at":{"x":0}})", "at.y is not a fraction of the display"},
      {R"({"type":"click","at":{"x":0,"y":0},"button":"back"})", "Not a button"},
      {R"({"type":"click","at":{"x":0,"y":0},"count":4})", "count is out of range"},
      {R"({"type":"click","at":{"x":0,"y":0},"modifiers":"ctrl"})", "Not a modifier list"},
      {R"({"type":"click","at":{"x":0,"y":0},"modifiers":["ctrl","shift","alt","meta","ctrl"]})",
       "Not a modifier list"},
      {R"({"type":"click","at":{"x":0,"y":0},"modifiers":["super"]})", "Not a modifier"},
      {R"({"type":"click","at":{"x":0,"y":0},"modifiers":["alt","alt"]})", "Repeated modifier"},
      {R"({"type":"drag","from":{"x":0,"y":0},"to":{"x":1,"y":1},"durationMs":40})",
       "durationMs is out of range"},
      {R"({"type":"drag","from":{"x":0,"y":0},"to":"x","durationMs":50})", "to is not an object"},
      {R"({"type":"drag","from":{"x":0,"y":0},"to":{"x":1,"y":1},"durationMs":50})", "(accepted)"},
      {R"({"type":"scroll","at":{"x":0,"y":0},"delta":0})", "Zero scroll"},
      {R"({"type":"scroll","at":{"x":0,"y":0},"delta":1201})", "delta is out of range"},
      {R"({"type":"scroll","at":5,"delta":-1200})", "at is not an object"},  // delta read first
      {R"({"type":"scroll","at":{"x":0,"y":0},"delta":1200})", "(accepted)"},
      {R"({"type":"type_text","text":""})", "1 to 512 printable characters"},
      {R"({"type":"type_text","text":"a\nb"})", "1 to 512 printable characters"},
      {R"({"type":"keypress","key":"KeyAA"})", "Not a key the host accepts"},
      {R"({"type":"key_down","key":"F13"})", "Not a key the host accepts"},
      {R"({"type":"key_up","key":"F12","modifiers":[]})", "key_up has an unknown field modifiers"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.action);
    EXPECT_EQ(reasonOf([&] { (void)parseAgentAction(json::parse(c.action)); }), c.reason);
  }
  json text = json::object();
  text["type"] = "type_text";
  // 512 characters is the longest text accepted; the 513 below give the same reason as an empty
  // text or one with a line feed.
  text["text"] = std::string(512, 'a');
  EXPECT_EQ(reasonOf([&] { (void)parseAgentAction(text); }), "(accepted)");
  text["text"] = std::string(513, 'a');
  EXPECT_EQ(reasonOf([&] { (void)parseAgentAction(text); }), "1 to 512 printable characters");
  // Lowering expects the output of parseAgentAction. Given an unknown type directly, it throws its
  // own reason instead of returning an empty list.
  EXPECT_EQ(reasonOf([] { (void)lowerAgentAction(json::parse(R"({"type":"tap"})")); }),
            "Not a parsed action: tap");
}

TEST(AgentProtocolTest, DefaultsDoNotChangeTheDigest) {
  // This action leaves out what the next one spells out, and writes 1 where that one writes 1.0.
  // Parsing fills in the defaults and the canonical text drops the empty fraction, so both hash
  // the same bytes.
  const json bare = parseAgentAction(json::parse(R"({"type":"click","at":{"x":0.5,"y":1}})"));
  const json spelled = parseAgentAction(json::parse(
      R"({"type":"click","at":{"x":0.5,"y":1.0},"button":"left","count":1.0,"modifiers":[]})"));
  EXPECT_EQ(argumentDigest(bare), argumentDigest(spelled));
  // A SHA-256 digest has 32 bytes, which makes 64 hexadecimal digits.
  EXPECT_EQ(argumentDigest(bare).size(), 64u);
  const json right = parseAgentAction(
      json::parse(R"({"type":"click","at":{"x":0.5,"y":1},"button":"right"})"));
  EXPECT_NE(argumentDigest(bare), argumentDigest(right));
  // Known value: SHA-256 of the canonical text.
  EXPECT_EQ(argumentDigest(json::parse(R"({"type":"hover","at":{"x":0,"y":0}})")),
            argumentDigest(json::parse(R"({"at":{"y":0,"x":0},"type":"hover"})")));
}

// The expected values fit one step per 16 ms with at least one step: 50 / 16 = 3.125 gives 3, 3000
// / 16 = 187.5 gives 188, and 0 still gives 1. The row for 1000 is the telling one: 62.5 has to
// become 63, where rounding halves to even would give 62.
TEST(AgentProtocolTest, DragStepsRoundHalvesAwayFromZero) {
  struct Case {
    std::int64_t ms, steps;
  } cases[] = {{50, 3}, {3000, 188}, {24, 2}, {23, 1}, {8, 1}, {0, 1}, {1000, 63}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.ms);
    EXPECT_EQ(dragSteps(c.ms), c.steps);
  }
}

TEST(AgentProtocolTest, LoweringWrapsModifiersAndPacesDrags) {
  const auto keys = lowerAgentAction(
      parseAgentAction(json::parse(R"({"type":"keypress","key":"KeyA","modifiers":["ctrl","shift"]})")));
  std::vector<std::string> order;
  for (const json &input : keys) {
    order.push_back(keyOf(input));
  }
  // Modifiers are released in the reverse of the order they were pressed, so they enclose the key
  // like nested brackets.
  EXPECT_EQ(order, (std::vector<std::string>{"ControlLeft down", "ShiftLeft down", "KeyA down",
                                             "KeyA up", "ShiftLeft up", "ControlLeft up"}));

  const auto click = lowerAgentAction(parseAgentAction(json::parse(
      R"({"type":"click","at":{"x":0.25,"y":0.75},"button":"middle","count":2,"modifiers":["alt"]})")));
  // Seven messages: Alt down, one move, two pairs of down and up for the count of 2, and Alt up.
  ASSERT_EQ(click.size(), 7u);
  EXPECT_EQ(keyOf(click[0]), "AltLeft down");
  // The move carries button 0 although the click uses the middle one; the button number appears
  // from the press onwards. Middle is 2 here, and right is 1 in the drag below.
  EXPECT_EQ(click[1], json::parse(R"({"type":"input","action":"pointer","x":0.25,"y":0.75,
                                      "phase":"move","button":0})"));
  EXPECT_EQ(click[2]["phase"], "down");
  EXPECT_EQ(click[2]["button"], 2);
  EXPECT_EQ(click[5]["phase"], "up");
  EXPECT_EQ(keyOf(click[6]), "AltLeft up");

  const auto drag = lowerAgentAction(parseAgentAction(json::parse(
      R"({"type":"drag","from":{"x":0,"y":1},"to":{"x":0.9,"y":0.1},"button":"right","durationMs":50})")));
  // move, down, three moves, up
  ASSERT_EQ(drag.size(), 6u);
  // The pointer first travels to the start with button 0, so the press lands where the drag
  // begins.
  EXPECT_EQ(drag[0]["button"], 0);
  EXPECT_EQ(drag[1]["phase"], "down");
  EXPECT_EQ(drag[1]["button"], 1);
  // 50 ms gives three steps. The first is a third of the way, 0.9 / 3 = 0.3, and the second takes
  // y from 1 to 1 - 0.9 * 2 / 3 = 0.4. Interpolated values carry rounding, hence the tolerance.
  EXPECT_NEAR(drag[2]["x"].get<double>(), 0.3, 1e-12);
  EXPECT_NEAR(drag[3]["y"].get<double>(), 0.4, 1e-12);
  // The last step has to be exactly the destination, so it is compared without a tolerance.
  EXPECT_EQ(drag[4]["x"], 0.9);
  EXPECT_EQ(drag[4]["phase"], "move");
  EXPECT_EQ(drag[5]["phase"], "up");
  // 3000 ms gives 188 steps, and the first move, the press and the release add three.
  EXPECT_EQ(lowerAgentAction(parseAgentAction(json::parse(
                R"({"type":"drag","from":{"x":0,"y":0},"to":{"x":1,"y":1},"durationMs":3000})")))
                .size(),
            188u + 3u);

  const auto scroll = lowerAgentAction(
      parseAgentAction(json::parse(R"({"type":"scroll","at":{"x":1,"y":0},"delta":-40})")));
  ASSERT_EQ(scroll.size(), 2u);
  // The scroll message has no position of its own; its delta keeps the sign it was sent with.
  EXPECT_EQ(scroll[1], json::parse(R"({"type":"input","action":"scroll","delta":-40})"));
  const auto typed = lowerAgentAction(parseAgentAction(json::parse(R"({"type":"type_text","text":"hi"})")));
  EXPECT_EQ(typed.at(0), json::parse(R"({"type":"input","action":"text","text":"hi"})"));
  EXPECT_EQ(keyOf(lowerAgentAction(parseAgentAction(json::parse(R"({"type":"key_up","key":"Tab"})"))).at(0)),
            "Tab up");
  // Whatever the agent sends lowers to inputs the host's own check accepts.
  for (const auto *list : {&keys, &click, &drag, &scroll, &typed}) {
    for (const json &input : *list) {
      // The dump names the offending message, since the loop runs over five lists.
      EXPECT_TRUE(validInput(input)) << input.dump();
    }
  }
}

// Builds a receipt without a parsed envelope, so its fields have to come from the raw JSON or from
// fallbacks. The first half offers nothing usable, the second a mixture.
TEST(AgentProtocolTest, ReceiptOfAMalformedEnvelopeFallsBackToItsRawValues) {
  ReceiptFacts facts;
  facts.acceptedAt = 1797427580000;
  facts.status = ExecutionStatus::Rejected;
  facts.code = "INVALID";
  // An array has no members to read, so the ids, the epoch and the action all take their
  // fallbacks.
  facts.rawEnvelope = json::array({1, 2});
  facts.safeMessage = agentSafeMessage(ExecutionStatus::Rejected, "INVALID");
  // Poor values from the host's side are replaced as well: this one becomes the zero UUID, and the
  // negative clock below becomes 0.
  facts.hostSessionId = "not-a-uuid";
  facts.hostMonotonicMs = -5;
  facts.retryable = false;
  facts.receiptKey = kKey;
  const auto receipt = agentReceipt(facts);
  std::vector<std::string> keys;
  for (const auto &[key, value] : receipt.items()) {
    keys.push_back(key);
  }
  // The names are not in alphabetical order, so the receipt has to keep the order in which its
  // members were added. A plain json object would sort them and fail here.
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "protocol", "actionId", "idempotencyKey", "sessionId", "deviceId", "jobId",
                      "principal", "delegator", "hostBuild", "leaseEpoch", "policyVersion",
                      "argumentDigest", "preObservationId", "postObservationId",
                      "executionStatus", "verificationStatus", "acceptedAt", "appliedAt",
                      "hostMonotonicMs", "nativeErrorCode", "retryable", "correlationId",
                      "safeMessage"}));
  // The word "invalid" itself satisfies the id rule, and the zero UUID satisfies the UUID rule, so
  // a receipt for a broken envelope still has well-formed ids.
  EXPECT_EQ(receipt["actionId"], "invalid");
  EXPECT_EQ(receipt["idempotencyKey"], "invalid");
  EXPECT_EQ(receipt["correlationId"], "invalid");
  EXPECT_EQ(receipt["sessionId"], kZeroUuid);
  EXPECT_EQ(receipt["deviceId"], kZeroUuid);
  EXPECT_EQ(receipt["jobId"], nullptr);
  EXPECT_EQ(receipt["leaseEpoch"], 1);
  EXPECT_EQ(receipt["policyVersion"], 1);
  EXPECT_EQ(receipt["preObservationId"], "invalid");
  // With no action to hash, the digest is that of a JSON null.
  EXPECT_EQ(receipt["argumentDigest"], argumentDigest(json()));
  EXPECT_EQ(receipt["acceptedAt"], "2026-12-16T13:26:20.000Z");
  EXPECT_EQ(receipt["appliedAt"], nullptr);
  EXPECT_EQ(receipt["hostMonotonicMs"], 0);
  EXPECT_EQ(receipt["nativeErrorCode"], "INVALID");
  EXPECT_EQ(receipt["safeMessage"], "The host does not accept this action.");

  // An object with some good values: those are kept.
  json raw = goodEnvelope();
  raw["leaseEpoch"] = 0;  // out of range, raised to 1
  // A whole number written as a double is kept, and appears below as 7.
  raw["policyVersion"] = 7.0;
  raw["jobId"] = "job-9";
  // Raw values are judged one by one: this bad digest does not cost the observation its id, which
  // is still expected below.
  raw["observation"]["frameDigest"] = "x";
  facts.rawEnvelope = raw;
  facts.hostDeviceId = "6ba7b811-9dad-11d1-80b4-00c04fd430c8";
  const auto partial = agentReceipt(facts);
  EXPECT_EQ(partial["actionId"], "act-1");
  // The receipt names the host's own device id, which ends its first group in 11, not the
  // envelope's, which ends it in 10.
  EXPECT_EQ(partial["deviceId"], "6ba7b811-9dad-11d1-80b4-00c04fd430c8");
  EXPECT_EQ(partial["jobId"], "job-9");
  EXPECT_EQ(partial["leaseEpoch"], 1);
  EXPECT_EQ(partial["policyVersion"], 7);
  EXPECT_EQ(partial["preObservationId"], "obs-0123456789abcdef01234567");
  // The digest covers the raw action as sent, without the defaults that parsing would have added.
  EXPECT_EQ(partial["argumentDigest"], argumentDigest(raw["action"]));
}

TEST(AgentProtocolTest, ReceiptOfARunKeepsItsEnvelopeAndKeysTypedText) {
  json raw = goodEnvelope();
  raw["action"] = json::parse(R"({"type":"type_text","text":"hunter2"})");
  // The facts hold a pointer to this object, so it has to outlive the agentReceipt calls below.
  const ActionEnvelope envelope = parseActionEnvelope(raw);
  ReceiptFacts facts;
  facts.acceptedAt = 1000;
  facts.appliedAt = 2500;
  facts.envelope = &envelope;
  facts.status = ExecutionStatus::Applied;
  // A code given with an applied status is dropped: nativeErrorCode is expected to be null.
  facts.code = "IGNORED";
  facts.rawEnvelope = raw;
  facts.retryable = true;
  facts.safeMessage = agentSafeMessage(ExecutionStatus::Applied, "");
  facts.principalId = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
  facts.delegatorId = "nope";
  facts.receiptKey = kKey;
  const auto receipt = agentReceipt(facts);
  // 2500 ms after the epoch is two and a half seconds past midnight.
  EXPECT_EQ(receipt["appliedAt"], "1970-01-01T00:00:02.500Z");
  EXPECT_EQ(receipt["nativeErrorCode"], nullptr);
  EXPECT_EQ(receipt["principal"], "3f2504e0-4f89-41d3-9a0c-0305e82c3301");
  // The malformed delegator becomes the zero UUID, while the valid principal above is kept.
  EXPECT_EQ(receipt["delegator"], kZeroUuid);
  EXPECT_EQ(receipt["leaseEpoch"], 2);
  EXPECT_EQ(receipt["safeMessage"], "Applied; not verified.");
  // Typed text is keyed: the plain digest of a guess does not match the receipt.
  EXPECT_NE(receipt["argumentDigest"], argumentDigest(envelope.action));
  // A second key has to give another digest for the same text, and the line after next shows that
  // the original key reproduces the one in the receipt.
  constexpr std::array<std::uint8_t, 32> otherKey = {8};
  EXPECT_NE(receipt["argumentDigest"], receiptArgumentDigest(envelope.action, otherKey));
  EXPECT_EQ(receipt["argumentDigest"], receiptArgumentDigest(envelope.action, kKey));

  // The same facts are used again, still with retryable set and an applied time of 2500. The
  // unknown status alone has to turn the first into false and the second into null.
  facts.status = ExecutionStatus::Unknown;
  facts.code = std::string(200, 'E');
  facts.safeMessage = std::string(600, 'm');
  const auto unknown = agentReceipt(facts);
  EXPECT_FALSE(unknown["retryable"].get<bool>());  // never with "unknown"
  EXPECT_EQ(unknown["appliedAt"], nullptr);
  // The 200 characters of the code are cut to 128, and the 600 of the message to 500, so a long
  // text shortens the field and does not make the receipt fail.
  EXPECT_EQ(unknown["nativeErrorCode"].get<std::string>().size(), 128u);
  EXPECT_EQ(unknown["safeMessage"].get<std::string>().size(), 500u);
}

}  // namespace
}  // namespace quvo::app
