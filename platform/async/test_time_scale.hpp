#pragma once
// How much longer tests may wait on events in this run: QUVO_TEST_TIME_SCALE (1..20), set by
// the test command for the sanitized tree, whose code runs several times slower.

#include <cstdlib>

namespace quvo::async {

inline int testTimeScale() {
  const char *text = std::getenv("QUVO_TEST_TIME_SCALE");
  const int scale = text != nullptr ? std::atoi(text) : 1;
  return scale < 1 ? 1 : (scale > 20 ? 20 : scale);
}

}  // namespace quvo::async
