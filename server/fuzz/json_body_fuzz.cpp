// Fuzz target: the server's reader of request bodies (JsonBody and its checked fields), and
// its reading of a Content-Length header.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "server/api_error.hpp"
#include "server/http_exchange.hpp"
#include "server/json_body.hpp"

namespace {

constexpr const char *kKeys[] = {"email", "password", "name", "code", "passcode", "note", "enabled",
                                 "approve", "seconds", "offsetMs", "deviceId", "message", ""};

// Runs one field read. A 400 is a proper refusal of bad input; another status aborts, and an
// exception of another type is not caught, so it ends the run as a crash.
template <typename Read>
void tryField(Read read) {
  try {
    read();
  } catch (const quvo::server::ApiError &error) {
    if (error.status() != 400) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);

  using quvo::server::HttpExchange;
  // The header reader takes a C string, so it sees the input only up to the first NUL, while the
  // body parser below gets all of it.
  const auto declared = HttpExchange::declaredBody(text.c_str(), false);
  if (declared == HttpExchange::DeclaredBody::Chunked) std::abort();

  quvo::server::JsonBody body;
  try {
    body.parse(text);
  } catch (const quvo::server::ApiError &error) {
    if (error.status() != 400) std::abort();
    return 0;
  }
  // Whatever parse() accepts must be an object, since the field reads look up keys in it.
  if (!body.json().is_object()) std::abort();
  for (const char *key : kKeys) {
    tryField([&] {
      const std::string value = body.string(key, 100);
      if (value.empty() || value.find('\0') != std::string::npos) std::abort();
    });
    tryField([&] { (void)body.optString(key, 1000, false); });
    tryField([&] { (void)body.boolean(key); });
    tryField([&] { (void)body.optBoolean(key); });
    tryField([&] {
      // The narrow range puts both bounds within easy reach: 6 must be refused, never returned or
      // clamped silently.
      const auto value = body.integer(key, -5, 5);
      if (value < -5 || value > 5) std::abort();
    });
    tryField([&] { (void)body.integer(key, INT64_MIN, INT64_MAX); });
  }
  return 0;
}
