#pragma once
// Shape checks for what a person types or pastes into the sign-in forms. Each one reads its
// text once from left to right, so a long paste costs no more than its length.

#include <string_view>

namespace quvo::app {

// Some text, one "@", then a domain with a dot that is neither its first nor its last
// character; no white space anywhere and no second "@".
[[nodiscard]] bool looksLikeEmail(std::string_view text);

// Exactly six ASCII digits (a mailed code, or an authenticator code).
[[nodiscard]] bool isSixDigitCode(std::string_view text);

// Six ASCII digits, or a recovery code of 24 hexadecimal digits in either case.
[[nodiscard]] bool isCodeOrRecoveryCode(std::string_view text);

}  // namespace quvo::app
