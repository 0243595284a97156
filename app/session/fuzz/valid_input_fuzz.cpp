// Fuzz target: the host's check of a viewer's input message (validInput and checkedInput),
// with the promises the host relies on checked for every input: the two agree, and a
// checked message is valid and checks to itself.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/session/valid_input.hpp"
#include "platform/text/json_nesting.hpp"

namespace {

void fail(const char *what, const nlohmann::json &message) {
  std::fprintf(stderr, "%s: %s\n", what, message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  // The session's intake bounds come first; the check sees what passed them.
  if (size > 40000 || !quvo::text::jsonNestingWithin(text, 32)) return 0;
  const auto message = nlohmann::json::parse(text, nullptr, false);
  if (!message.is_object()) return 0;
  const bool valid = quvo::app::validInput(message);
  const auto checked = quvo::app::checkedInput(message);
  if (valid != checked.has_value()) fail("validInput and checkedInput disagree", message);
  if (checked) {
    if (!quvo::app::validInput(*checked)) fail("a checked message is not valid", *checked);
    if (quvo::app::checkedInput(*checked) != checked) fail("checking a checked message changes it", *checked);
  }
  return 0;
}
