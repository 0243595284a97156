// Fuzz target: reading the one certificate fingerprint of a session description.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/session/session_verification.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view sdp(reinterpret_cast<const char *>(data), size);
  try {
    const std::string fingerprint = quvo::app::sdpFingerprint(sdp);
    // "algorithm VALUE": two words of bounded length with one space between them.
    if (fingerprint.size() < 3 || fingerprint.size() > 32 + 1 + 256 ||
        std::count(fingerprint.begin(), fingerprint.end(), ' ') != 1 || fingerprint.front() == ' ' ||
        fingerprint.back() == ' ') {
      std::fprintf(stderr, "unexpected fingerprint \"%s\"\n", fingerprint.c_str());
      std::abort();
    }
  } catch (const quvo::app::VerificationFailure &failure) {
    if (failure.message() != "The connection could not be identified.") std::abort();
  }
  return 0;
}
