#pragma once

#include <string>
#include <string_view>

// Random values, digests and password hashing. Every bearer token, ticket, resume token and
// enrolment secret is stored only as sha256Hex(value); passwords only as an argon2id string.
namespace quvo::server::crypto {

// Must run once before any other function here.
void initialise();

// 256-bit random value as unpadded base64url (43 characters).
[[nodiscard]] std::string randomToken();
// Opaque record id: a random (version 4) UUID in lower case.
[[nodiscard]] std::string newId();
// `count` uniformly random decimal digits.
[[nodiscard]] std::string randomDigits(int count);
// Random text over [A-Za-z0-9] (invitation codes).
[[nodiscard]] std::string randomAlnum(int count);

[[nodiscard]] std::string sha256Hex(std::string_view value);
[[nodiscard]] bool constantTimeEqual(std::string_view a, std::string_view b);

[[nodiscard]] std::string hashPassword(std::string_view password);
[[nodiscard]] bool verifyPassword(const std::string &hash, std::string_view password);
// Spends the same time as a real verification, so an unknown address answers as slowly
// as a wrong password.
void verifyDummyPassword(std::string_view password);

}  // namespace quvo::server::crypto
