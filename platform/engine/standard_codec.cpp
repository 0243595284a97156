#include "platform/engine/standard_codec.hpp"

#include <bit>
#include <cstring>
#include <limits>
#include <string>

namespace quvo::engine {

static_assert(std::endian::native == std::endian::little,
              "the codec copies numbers as they lie in memory; a big-endian port must swap");

namespace {

enum Tag : std::uint8_t {
  kNull = 0,
  kTrue = 1,
  kFalse = 2,
  kInt32 = 3,
  kInt64 = 4,
  kFloat64 = 6,
  kString = 7,
  kUint8List = 8,
  kInt32List = 9,
  kInt64List = 10,
  kFloat64List = 11,
  kList = 12,
  kMap = 13,
  kFloat32List = 14,
};

// ---- writing ----

void writeSize(Bytes &out, std::size_t size) {
  if (size < 254) {
    out.push_back(static_cast<std::uint8_t>(size));
  } else if (size <= 0xffff) {
    out.push_back(254);
    out.push_back(static_cast<std::uint8_t>(size));
    out.push_back(static_cast<std::uint8_t>(size >> 8));
  } else {
    // The format cannot say more than 32 bits; nothing we send comes near it.
    auto s = static_cast<std::uint32_t>(size);
    out.push_back(255);
    for (int i = 0; i < 4; ++i) {
      out.push_back(static_cast<std::uint8_t>(s >> (8 * i)));
    }
  }
}

void align(Bytes &out, std::size_t alignment) {
  std::size_t rem = out.size() % alignment;
  if (rem != 0) {
    out.insert(out.end(), alignment - rem, 0);
  }
}

template <typename T>
void writeRaw(Bytes &out, const T *data, std::size_t count) {
  if (count == 0) {
    return;
  }
  std::size_t at = out.size();
  out.resize(at + count * sizeof(T));
  std::memcpy(out.data() + at, data, count * sizeof(T));
}

template <typename T>
void writeNumberList(Bytes &out, Tag tag, const std::vector<T> &list) {
  out.push_back(tag);
  writeSize(out, list.size());
  align(out, sizeof(T));
  writeRaw(out, list.data(), list.size());
}

void writeString(Bytes &out, std::string_view s) {
  out.push_back(kString);
  writeSize(out, s.size());
  writeRaw(out, s.data(), s.size());
}

void write(Bytes &out, const Value &value) {
  switch (value.type()) {
    case Value::Type::Null:
      out.push_back(kNull);
      break;
    case Value::Type::Bool:
      out.push_back(value.asBool() ? kTrue : kFalse);
      break;
    case Value::Type::Int: {
      std::int64_t v = value.asInt();
      if (v >= std::numeric_limits<std::int32_t>::min() &&
          v <= std::numeric_limits<std::int32_t>::max()) {
        out.push_back(kInt32);
        auto v32 = static_cast<std::int32_t>(v);
        writeRaw(out, &v32, 1);
      } else {
        out.push_back(kInt64);
        writeRaw(out, &v, 1);
      }
      break;
    }
    case Value::Type::Double: {
      out.push_back(kFloat64);
      align(out, 8);
      double d = value.asDouble();
      writeRaw(out, &d, 1);
      break;
    }
    case Value::Type::String:
      writeString(out, value.asString());
      break;
    case Value::Type::Bytes: {
      const auto &b = value.asBytes();
      out.push_back(kUint8List);
      writeSize(out, b.size());
      out.insert(out.end(), b.begin(), b.end());
      break;
    }
    case Value::Type::Int32List:
      writeNumberList(out, kInt32List, value.asInt32List());
      break;
    case Value::Type::Int64List:
      writeNumberList(out, kInt64List, value.asInt64List());
      break;
    case Value::Type::Float64List:
      writeNumberList(out, kFloat64List, value.asFloat64List());
      break;
    case Value::Type::List: {
      const auto &list = value.asList();
      out.push_back(kList);
      writeSize(out, list.size());
      for (const auto &item : list) {
        write(out, item);
      }
      break;
    }
    case Value::Type::Map: {
      const auto &map = value.asMap();
      out.push_back(kMap);
      writeSize(out, map.size());
      for (const auto &[k, v] : map) {
        write(out, k);
        write(out, v);
      }
      break;
    }
  }
}

// ---- reading ----

// Reads from a bounded buffer; every read checks what remains first. The first failure is
// kept and every later read fails too, so callers check once at the end of a step.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> data) : data_(data) {}

  bool failed() const { return !error_.empty(); }
  std::size_t remaining() const { return data_.size() - pos_; }
  std::size_t position() const { return pos_; }
  DecodeError error() const { return DecodeError{error_, pos_}; }

  bool fail(const char *reason) {
    if (error_.empty()) {
      error_ = reason;
    }
    return false;
  }

  bool byte(std::uint8_t &out) {
    if (failed() || remaining() < 1) {
      return fail("message truncated");
    }
    out = data_[pos_++];
    return true;
  }

  template <typename T>
  bool raw(T *out, std::size_t count) {
    if (failed()) {
      return false;
    }
    if (count > remaining() / sizeof(T)) {
      return fail("declared size exceeds the message");
    }
    if (count != 0) {
      std::memcpy(out, data_.data() + pos_, count * sizeof(T));
    }
    pos_ += count * sizeof(T);
    return true;
  }

  bool size(std::size_t &out) {
    std::uint8_t first = 0;
    if (!byte(first)) {
      return false;
    }
    if (first < 254) {
      out = first;
    } else if (first == 254) {
      std::uint16_t s = 0;
      if (!raw(&s, 1)) {
        return false;
      }
      out = s;
    } else {
      std::uint32_t s = 0;
      if (!raw(&s, 1)) {
        return false;
      }
      out = s;
    }
    return true;
  }

  bool align(std::size_t alignment) {
    std::size_t rem = pos_ % alignment;
    if (rem == 0) {
      return true;
    }
    std::size_t skip = alignment - rem;
    if (failed() || remaining() < skip) {
      return fail("message truncated");
    }
    pos_ += skip;
    return true;
  }

  // Elements of `elementSize` bytes: the count must fit in what remains before anything is
  // allocated for it.
  bool fits(std::size_t count, std::size_t elementSize) {
    if (failed()) {
      return false;
    }
    if (count > remaining() / elementSize) {
      return fail("declared size exceeds the message");
    }
    return true;
  }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
  std::string error_;
};

template <typename T>
bool readNumberList(Reader &r, std::vector<T> &out) {
  std::size_t count = 0;
  if (!r.size(count) || !r.align(sizeof(T)) || !r.fits(count, sizeof(T))) {
    return false;
  }
  out.resize(count);
  return r.raw(out.data(), count);
}

bool read(Reader &r, Value &out, int depth) {
  std::uint8_t tag = 0;
  if (!r.byte(tag)) {
    return false;
  }
  switch (tag) {
    case kNull:
      out = Value();
      return true;
    case kTrue:
      out = Value(true);
      return true;
    case kFalse:
      out = Value(false);
      return true;
    case kInt32: {
      std::int32_t v = 0;
      if (!r.raw(&v, 1)) {
        return false;
      }
      out = Value(v);
      return true;
    }
    case kInt64: {
      std::int64_t v = 0;
      if (!r.raw(&v, 1)) {
        return false;
      }
      out = Value(v);
      return true;
    }
    case kFloat64: {
      double v = 0;
      if (!r.align(8) || !r.raw(&v, 1)) {
        return false;
      }
      out = Value(v);
      return true;
    }
    case kString: {
      std::size_t n = 0;
      if (!r.size(n) || !r.fits(n, 1)) {
        return false;
      }
      std::string s(n, '\0');
      if (!r.raw(s.data(), n)) {
        return false;
      }
      out = Value(std::move(s));
      return true;
    }
    case kUint8List: {
      std::size_t n = 0;
      if (!r.size(n) || !r.fits(n, 1)) {
        return false;
      }
      Bytes b(n);
      if (!r.raw(b.data(), n)) {
        return false;
      }
      out = Value(std::move(b));
      return true;
    }
    case kInt32List: {
      Value::Int32List list;
      if (!readNumberList(r, list)) {
        return false;
      }
      out = Value(std::move(list));
      return true;
    }
    case kInt64List: {
      Value::Int64List list;
      if (!readNumberList(r, list)) {
        return false;
      }
      out = Value(std::move(list));
      return true;
    }
    case kFloat64List: {
      Value::Float64List list;
      if (!readNumberList(r, list)) {
        return false;
      }
      out = Value(std::move(list));
      return true;
    }
    case kFloat32List: {
      // We keep no single-precision type: widen to a float64 list.
      std::vector<float> floats;
      if (!readNumberList(r, floats)) {
        return false;
      }
      out = Value(Value::Float64List(floats.begin(), floats.end()));
      return true;
    }
    case kList: {
      if (depth >= StandardCodec::kMaxDepth) {
        return r.fail("nesting too deep");
      }
      std::size_t n = 0;
      if (!r.size(n) || !r.fits(n, 1)) {  // every element takes at least its type byte
        return false;
      }
      Value::List list;
      list.reserve(n);
      for (std::size_t i = 0; i < n; ++i) {
        list.emplace_back();
        if (!read(r, list.back(), depth + 1)) {
          return false;
        }
      }
      out = Value(std::move(list));
      return true;
    }
    case kMap: {
      if (depth >= StandardCodec::kMaxDepth) {
        return r.fail("nesting too deep");
      }
      std::size_t n = 0;
      if (!r.size(n) || !r.fits(n, 2)) {  // a key and a value, one type byte each at least
        return false;
      }
      Value::Map map;
      map.reserve(n);
      for (std::size_t i = 0; i < n; ++i) {
        Value key;
        Value value;
        if (!read(r, key, depth + 1) || !read(r, value, depth + 1)) {
          return false;
        }
        map.append(std::move(key), std::move(value));
      }
      out = Value(std::move(map));
      return true;
    }
    default:
      return r.fail("unknown type byte");
  }
}

bool readString(Reader &r, std::string &out) {
  Value v;
  if (!read(r, v, 0)) {
    return false;
  }
  if (!v.isString()) {
    return r.fail("expected a string");
  }
  out = v.asString();
  return true;
}

bool finish(Reader &r) {
  if (!r.failed() && r.remaining() != 0) {
    return r.fail("trailing bytes after the message");
  }
  return !r.failed();
}

}  // namespace

Bytes StandardCodec::encodeValue(const Value &value) {
  Bytes out;
  write(out, value);
  return out;
}

void StandardCodec::writeValue(Bytes &out, const Value &value) { write(out, value); }

Decoded<Value> StandardCodec::decodeValue(std::span<const std::uint8_t> message) {
  Reader r(message);
  Value v;
  read(r, v, 0);
  if (!finish(r)) {
    return r.error();
  }
  return v;
}

Bytes StandardCodec::encodeMethodCall(const MethodCall &call) {
  Bytes out;
  writeString(out, call.method);
  write(out, call.arguments);
  return out;
}

Decoded<MethodCall> StandardCodec::decodeMethodCall(std::span<const std::uint8_t> message) {
  Reader r(message);
  MethodCall call;
  if (readString(r, call.method)) {
    read(r, call.arguments, 0);
  }
  if (!finish(r)) {
    return r.error();
  }
  return call;
}

Bytes StandardCodec::encodeSuccessEnvelope(const Value &value) {
  Bytes out;
  out.push_back(0);
  write(out, value);
  return out;
}

Bytes StandardCodec::encodeErrorEnvelope(std::string_view code, std::string_view message,
                                         const Value &details) {
  Bytes out;
  out.push_back(1);
  writeString(out, code);
  writeString(out, message);
  write(out, details);
  return out;
}

Bytes StandardCodec::encodeResult(const MethodResult &result) {
  switch (result.kind()) {
    case MethodResult::Kind::Success:
      return encodeSuccessEnvelope(result.value());
    case MethodResult::Kind::Error:
      return encodeErrorEnvelope(result.code(), result.message(), result.details());
    case MethodResult::Kind::NotImplemented:
      break;
  }
  return {};
}

Decoded<MethodResult> StandardCodec::decodeEnvelope(std::span<const std::uint8_t> reply) {
  if (reply.empty()) {
    return MethodResult::notImplemented();
  }
  Reader r(reply);
  std::uint8_t kind = 0;
  r.byte(kind);
  if (kind == 0) {
    Value v;
    read(r, v, 0);
    if (!finish(r)) {
      return r.error();
    }
    return MethodResult::success(std::move(v));
  }
  if (kind != 1) {
    r.fail("unknown envelope kind");
    return r.error();
  }
  std::string code;
  Value message;
  Value details;
  if (readString(r, code) && read(r, message, 0) && read(r, details, 0)) {
    if (!message.isNull() && !message.isString()) {
      r.fail("error message is neither a string nor null");
    }
  }
  if (!finish(r)) {
    return r.error();
  }
  return MethodResult::error(std::move(code), message.asString(), std::move(details));
}

}  // namespace quvo::engine
