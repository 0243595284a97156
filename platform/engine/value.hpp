#pragma once
// The values that cross a method channel: null, bool, 64-bit int, double, UTF-8 string,
// byte list, typed number lists, list and map.
//
// A `Value` is a plain value type: copied when stored, compared by content. Maps keep the
// order in which their entries were added and accept any value as a key (the wire format
// does), but almost every map on our channels is keyed by strings, so lookup by a string
// key is the short path: `args["enabled"].boolOr(false)`.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace quvo::engine {

using Bytes = std::vector<std::uint8_t>;

class Value;

// Insertion-ordered map with any value as key. Lookups are linear: channel maps hold a
// handful of entries, where a scan beats hashing and keeps the order for free.
class ValueMap {
 public:
  using Entry = std::pair<Value, Value>;
  using const_iterator = std::vector<Entry>::const_iterator;
  using iterator = std::vector<Entry>::iterator;

  ValueMap() = default;
  ValueMap(std::initializer_list<Entry> entries);

  // Replaces the value of an existing key, else appends the entry.
  void set(Value key, Value value);
  // Appends without looking for an existing key (the decoder keeps what the wire says).
  void append(Value key, Value value);
  bool erase(std::string_view key);

  const Value *find(std::string_view key) const;
  const Value *find(const Value &key) const;
  bool contains(std::string_view key) const;
  // The entry's value, or a null value when the key is absent.
  const Value &operator[](std::string_view key) const;

  // (Defined below Value: the entry type must be complete first.)
  std::size_t size() const;
  bool empty() const;
  void reserve(std::size_t n);
  const_iterator begin() const;
  const_iterator end() const;
  iterator begin();
  iterator end();

  friend bool operator==(const ValueMap &a, const ValueMap &b);

 private:
  std::vector<Entry> entries_;
};

class Value {
 public:
  enum class Type { Null, Bool, Int, Double, String, Bytes, Int32List, Int64List, Float64List, List, Map };

  using Int32List = std::vector<std::int32_t>;
  using Int64List = std::vector<std::int64_t>;
  using Float64List = std::vector<double>;
  using List = std::vector<Value>;
  using Map = ValueMap;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool v) : data_(v) {}
  template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
  Value(T v) : data_(static_cast<std::int64_t>(v)) {}
  Value(double v) : data_(v) {}
  Value(float v) : data_(static_cast<double>(v)) {}
  Value(const char *v) : data_(std::string(v)) {}
  Value(std::string v) : data_(std::move(v)) {}
  Value(std::string_view v) : data_(std::string(v)) {}
  Value(engine::Bytes v) : data_(std::move(v)) {}
  Value(Int32List v) : data_(std::move(v)) {}
  Value(Int64List v) : data_(std::move(v)) {}
  Value(Float64List v) : data_(std::move(v)) {}
  Value(List v) : data_(std::move(v)) {}
  Value(Map v) : data_(std::move(v)) {}

  Type type() const { return static_cast<Type>(data_.index()); }
  bool isNull() const { return type() == Type::Null; }
  bool isBool() const { return type() == Type::Bool; }
  bool isInt() const { return type() == Type::Int; }
  bool isDouble() const { return type() == Type::Double; }
  bool isNumber() const { return isInt() || isDouble(); }
  bool isString() const { return type() == Type::String; }
  bool isBytes() const { return type() == Type::Bytes; }
  bool isInt32List() const { return type() == Type::Int32List; }
  bool isInt64List() const { return type() == Type::Int64List; }
  bool isFloat64List() const { return type() == Type::Float64List; }
  bool isList() const { return type() == Type::List; }
  bool isMap() const { return type() == Type::Map; }

  // Typed reads. Each gives the type's empty value (false, 0, "", empty container) when the
  // value holds another type, so reading outside input never throws; check with is…() or use
  // the …Or forms where the difference matters.
  bool asBool() const { return boolOr(false); }
  std::int64_t asInt() const { return intOr(0); }
  // A double, or an int converted to double.
  double asDouble() const { return doubleOr(0.0); }
  const std::string &asString() const;
  const engine::Bytes &asBytes() const;
  const Int32List &asInt32List() const;
  const Int64List &asInt64List() const;
  const Float64List &asFloat64List() const;
  const List &asList() const;
  const Map &asMap() const;

  // Mutable access; switches the value to that type (empty) first when it holds another.
  List &list();
  Map &map();

  bool boolOr(bool fallback) const;
  std::int64_t intOr(std::int64_t fallback) const;
  double doubleOr(double fallback) const;
  std::string stringOr(std::string_view fallback) const;

  // Map lookup by string key: the entry, or a null value when this is no map or the key is
  // absent.
  const Value &operator[](std::string_view key) const;
  const Value &operator[](const char *key) const { return (*this)[std::string_view(key)]; }
  const Value *find(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != nullptr; }

  // Content equality. Doubles compare by value except that NaN equals NaN, so a value read
  // back from the wire equals the one written.
  friend bool operator==(const Value &a, const Value &b);

  // Short description for logs and test failures: the type and size, never the content of
  // strings or bytes (they may carry secrets).
  std::string describe() const;

  static const Value &null();

 private:
  std::variant<std::monostate, bool, std::int64_t, double, std::string, engine::Bytes, Int32List,
               Int64List, Float64List, List, Map>
      data_;
};

const char *typeName(Value::Type type);

inline bool ValueMap::contains(std::string_view key) const { return find(key) != nullptr; }
inline std::size_t ValueMap::size() const { return entries_.size(); }
inline bool ValueMap::empty() const { return entries_.empty(); }
inline void ValueMap::reserve(std::size_t n) { entries_.reserve(n); }
inline ValueMap::const_iterator ValueMap::begin() const { return entries_.begin(); }
inline ValueMap::const_iterator ValueMap::end() const { return entries_.end(); }
inline ValueMap::iterator ValueMap::begin() { return entries_.begin(); }
inline ValueMap::iterator ValueMap::end() { return entries_.end(); }

}  // namespace quvo::engine
