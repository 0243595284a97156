#pragma once
// Outcome of decoding bytes from the other side: the decoded thing or why it failed.
// Decoding never throws; a caller that gets an error logs it and answers accordingly.

#include <cstddef>
#include <string>
#include <utility>
#include <variant>

namespace quvo::engine {

struct DecodeError {
  std::string reason;
  std::size_t offset = 0;  // where in the message decoding stopped
};

template <typename T>
class [[nodiscard]] Decoded {
 public:
  Decoded(T value) : data_(std::move(value)) {}
  Decoded(DecodeError error) : data_(std::move(error)) {}

  bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }
  // Only when ok().
  T &value() { return std::get<0>(data_); }
  const T &value() const { return std::get<0>(data_); }
  T &operator*() { return value(); }
  const T &operator*() const { return value(); }
  T *operator->() { return &value(); }
  const T *operator->() const { return &value(); }
  // Only when !ok().
  const DecodeError &error() const { return std::get<1>(data_); }

 private:
  std::variant<T, DecodeError> data_;
};

}  // namespace quvo::engine
