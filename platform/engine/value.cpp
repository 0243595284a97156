/*
 * Stores channel values in a variant and maps in a vector of entries that is scanned from the
 * front. Typed reads never change the value: on another type they return a shared empty object or
 * the caller's fallback. Only list() and map() switch the type. String lookups pass from Value to
 * ValueMap and end in a pointer, or in the shared null value when nothing matches. Equality is
 * recursive, since maps compare their entries with Value's operator and Value hands nested maps
 * back.
 */
#include "platform/engine/value.hpp"

#include <cmath>

namespace quvo::engine {

namespace {

// One constant empty object for each type, built on first use and kept until the program ends, so
// the as…() reads can return a reference even when the type does not match.
template <typename T>
const T &emptyOf() {
  static const T empty{};
  return empty;
}

bool sameDouble(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

}  // namespace

// ---- ValueMap ----

ValueMap::ValueMap(std::initializer_list<Entry> entries) {
  // The size is an upper bound, since set() merges repeated keys: {"a", 1}, {"a", 2} leaves one
  // entry holding 2.
  entries_.reserve(entries.size());
  for (const auto &entry : entries) {
    set(entry.first, entry.second);
  }
}

// A replaced entry keeps its place in the order. Keys match by type as well as content, so int 1
// and double 1.0 are two keys.
void ValueMap::set(Value key, Value value) {
  for (auto &entry : entries_) {
    if (entry.first == key) {
      entry.second = std::move(value);
      return;
    }
  }
  entries_.emplace_back(std::move(key), std::move(value));
}

void ValueMap::append(Value key, Value value) {
  entries_.emplace_back(std::move(key), std::move(value));
}

// Removes the first match only. If append() stored the same key twice, the later entry remains and
// the next lookup finds it.
bool ValueMap::erase(std::string_view key) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->first.isString() && it->first.asString() == key) {
      entries_.erase(it);
      return true;
    }
  }
  return false;
}

// The pointer goes into the entry vector, so adding or erasing entries can invalidate it.
const Value *ValueMap::find(std::string_view key) const {
  for (const auto &entry : entries_) {
    // asString() gives an empty string for other types, so without isString() a search for an
    // empty key would match an int key.
    if (entry.first.isString() && entry.first.asString() == key) {
      return &entry.second;
    }
  }
  return nullptr;
}

const Value *ValueMap::find(const Value &key) const {
  for (const auto &entry : entries_) {
    if (entry.first == key) {
      return &entry.second;
    }
  }
  return nullptr;
}

const Value &ValueMap::operator[](std::string_view key) const {
  const Value *found = find(key);
  return found ? *found : Value::null();
}

// Order counts: maps with the same entries added in a different order are unequal.
bool operator==(const ValueMap &a, const ValueMap &b) { return a.entries_ == b.entries_; }

// ---- Value ----

const Value &Value::null() {
  static const Value none;
  return none;
}

const std::string &Value::asString() const {
  const auto *v = std::get_if<std::string>(&data_);
  return v ? *v : emptyOf<std::string>();
}

const Bytes &Value::asBytes() const {
  const auto *v = std::get_if<Bytes>(&data_);
  return v ? *v : emptyOf<Bytes>();
}

const Value::Int32List &Value::asInt32List() const {
  const auto *v = std::get_if<Int32List>(&data_);
  return v ? *v : emptyOf<Int32List>();
}

const Value::Int64List &Value::asInt64List() const {
  const auto *v = std::get_if<Int64List>(&data_);
  return v ? *v : emptyOf<Int64List>();
}

const Value::Float64List &Value::asFloat64List() const {
  const auto *v = std::get_if<Float64List>(&data_);
  return v ? *v : emptyOf<Float64List>();
}

const Value::List &Value::asList() const {
  const auto *v = std::get_if<List>(&data_);
  return v ? *v : emptyOf<List>();
}

const Value::Map &Value::asMap() const {
  const auto *v = std::get_if<Map>(&data_);
  return v ? *v : emptyOf<Map>();
}

// Any other content is dropped: an int 5 becomes an empty list. After the switch std::get cannot
// throw.
Value::List &Value::list() {
  if (!isList()) {
    data_ = List{};
  }
  return std::get<List>(data_);
}

Value::Map &Value::map() {
  if (!isMap()) {
    data_ = Map{};
  }
  return std::get<Map>(data_);
}

bool Value::boolOr(bool fallback) const {
  const auto *v = std::get_if<bool>(&data_);
  return v ? *v : fallback;
}

// Doubles are not converted, so 3.0 gives the fallback, while doubleOr() does accept an int.
std::int64_t Value::intOr(std::int64_t fallback) const {
  const auto *v = std::get_if<std::int64_t>(&data_);
  return v ? *v : fallback;
}

double Value::doubleOr(double fallback) const {
  if (const auto *d = std::get_if<double>(&data_)) {
    return *d;
  }
  if (const auto *i = std::get_if<std::int64_t>(&data_)) {
    // Integers beyond 2^53 in size may be rounded here.
    return static_cast<double>(*i);
  }
  return fallback;
}

std::string Value::stringOr(std::string_view fallback) const {
  const auto *v = std::get_if<std::string>(&data_);
  return v ? *v : std::string(fallback);
}

const Value &Value::operator[](std::string_view key) const {
  const Value *found = find(key);
  return found ? *found : null();
}

const Value *Value::find(std::string_view key) const {
  const auto *m = std::get_if<Map>(&data_);
  return m ? m->find(key) : nullptr;
}

// Types must match first, so int 1 differs from double 1.0, and the std::get calls below cannot
// throw. Number lists of doubles need their own loop because vector equality would treat NaN as
// unequal to itself.
bool operator==(const Value &a, const Value &b) {
  if (a.data_.index() != b.data_.index()) {
    return false;
  }
  if (const auto *d = std::get_if<double>(&a.data_)) {
    return sameDouble(*d, std::get<double>(b.data_));
  }
  if (const auto *l = std::get_if<Value::Float64List>(&a.data_)) {
    const auto &r = std::get<Value::Float64List>(b.data_);
    if (l->size() != r.size()) {
      return false;
    }
    for (std::size_t i = 0; i < l->size(); ++i) {
      if (!sameDouble((*l)[i], r[i])) {
        return false;
      }
    }
    return true;
  }
  // Lists and maps come back to this operator for their elements, so the NaN rule holds at any
  // depth.
  return a.data_ == b.data_;
}

// The type is the variant's index cast to the enum, so the enumerators must stay in the order of
// the alternatives in data_.
const char *typeName(Value::Type type) {
  switch (type) {
    case Value::Type::Null: return "null";
    case Value::Type::Bool: return "bool";
    case Value::Type::Int: return "int";
    case Value::Type::Double: return "double";
    case Value::Type::String: return "string";
    case Value::Type::Bytes: return "bytes";
    case Value::Type::Int32List: return "int32 list";
    case Value::Type::Int64List: return "int64 list";
    case Value::Type::Float64List: return "float64 list";
    case Value::Type::List: return "list";
    case Value::Type::Map: return "map";
  }
  return "unknown";
}

// An int 5 gives "int 5", the text "abc" gives "string[3]" and an empty map gives "map[0]". String
// sizes are bytes, not characters.
std::string Value::describe() const {
  std::string out = typeName(type());
  switch (type()) {
    case Type::Null:
      break;
    case Type::Bool:
      out += asBool() ? " true" : " false";
      break;
    case Type::Int:
      out += " " + std::to_string(asInt());
      break;
    case Type::Double:
      out += " " + std::to_string(asDouble());
      break;
    case Type::String: out += "[" + std::to_string(asString().size()) + "]"; break;
    case Type::Bytes: out += "[" + std::to_string(asBytes().size()) + "]"; break;
    case Type::Int32List: out += "[" + std::to_string(asInt32List().size()) + "]"; break;
    case Type::Int64List: out += "[" + std::to_string(asInt64List().size()) + "]"; break;
    case Type::Float64List: out += "[" + std::to_string(asFloat64List().size()) + "]"; break;
    case Type::List: out += "[" + std::to_string(asList().size()) + "]"; break;
    case Type::Map: out += "[" + std::to_string(asMap().size()) + "]"; break;
  }
  return out;
}

}  // namespace quvo::engine
