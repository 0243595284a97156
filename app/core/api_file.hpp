#pragma once
// A file downloaded from the server: its name and all of its bytes.

#include <cstdint>
#include <string>
#include <vector>

namespace quvo::app {

struct ApiFile {
  std::string name;
  std::vector<std::uint8_t> bytes;
};

}  // namespace quvo::app
