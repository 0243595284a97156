#pragma once
// The standard method codec: the binary format both sides of a method channel speak.
//
// Each value is one type byte followed by its content: 0 null, 1 true, 2 false, 3 int32,
// 4 int64, 6 float64, 7 UTF-8 string, 8 byte list, 9 int32 list, 10 int64 list, 11 float64
// list, 12 list, 13 map, 14 float32 list. Sizes are variable length (below 254 one byte;
// 254 then a 16-bit size; 255 then a 32-bit size), numbers are little-endian, and float64
// values and number lists are aligned to their element size counted from the start of the
// message. An int that fits 32 bits is written as int32.
//
// A method call is the method name (a string value) then the argument value. A reply
// envelope is 0 then the success value, or 1 then the error code (string), the message
// (string or null) and the details (any value); an empty reply means "not implemented".
//
// Decoding trusts nothing in the bytes: every size is checked against what remains before
// anything is allocated, nesting is bounded, and a malformed message gives a DecodeError.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/engine/decoded.hpp"
#include "platform/engine/method_call.hpp"
#include "platform/engine/method_result.hpp"
#include "platform/engine/value.hpp"

namespace quvo::engine {

class StandardCodec {
 public:
  // Deepest nesting of lists and maps a decoder accepts.
  static constexpr int kMaxDepth = 64;

  static Bytes encodeValue(const Value &value);
  // Appends one value to `out`; alignment counts from the start of `out`.
  static void writeValue(Bytes &out, const Value &value);
  // Decodes exactly one value that fills the whole message.
  static Decoded<Value> decodeValue(std::span<const std::uint8_t> message);

  static Bytes encodeMethodCall(const MethodCall &call);
  static Decoded<MethodCall> decodeMethodCall(std::span<const std::uint8_t> message);

  static Bytes encodeSuccessEnvelope(const Value &value);
  static Bytes encodeErrorEnvelope(std::string_view code, std::string_view message,
                                   const Value &details = {});
  // Any MethodResult as a reply: not-implemented becomes the empty reply.
  static Bytes encodeResult(const MethodResult &result);
  // An empty reply decodes to not-implemented.
  static Decoded<MethodResult> decodeEnvelope(std::span<const std::uint8_t> reply);
};

}  // namespace quvo::engine
