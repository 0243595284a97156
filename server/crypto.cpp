/*
 * Wraps libsodium for random tokens and ids, SHA-256 digests and Argon2id password hashes.
 * initialise() starts the library and prepares one dummy hash, kept for the life of the process,
 * which verifyDummyPassword() later checks against. Both steps must be done before the other
 * functions are used.
 */
#include "server/crypto.hpp"

#include <sodium.h>

#include <array>
#include <stdexcept>

namespace quvo::server::crypto {
namespace {

std::string &dummyHash() {
  static std::string hash;
  return hash;
}

}  // namespace

// sodium_init() returns 1 when already initialised, so only a negative result is a failure. A
// repeated call keeps the existing dummy hash.
void initialise() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
  if (dummyHash().empty()) dummyHash() = hashPassword("quvo-timing-equaliser");
}

std::string randomToken() {
  std::array<unsigned char, 32> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  // The encoded length counts the terminating zero: 32 bytes need 44 characters, cut to 43 here.
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

std::string newId() {
  // A random (version 4) UUID: session and device ids travel in an agent's action envelopes,
  // which take nothing else.
  std::array<unsigned char, 16> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  // Sets the UUID version and variant bits: 0xAB in byte 6 becomes 0x4B, and 0xFF in byte 8
  // becomes 0xBF.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  std::string hex(bytes.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20, 12);
}

std::string randomDigits(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out.push_back(static_cast<char>('0' + randombytes_uniform(10)));
  return out;
}

std::string randomAlnum(int count) {
  // The look-alikes I, O, l, 0 and 1 are left out, leaving 57 characters; randombytes_uniform
  // picks among them without modulo bias.
  static constexpr std::string_view kAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
  std::string out;
  for (int i = 0; i < count; ++i) out.push_back(kAlphabet[randombytes_uniform(kAlphabet.size())]);
  return out;
}

std::string sha256Hex(std::string_view value) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char *>(value.data()), value.size());
  std::string out(digest.size() * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), digest.data(), digest.size());
  out.pop_back();
  return out;
}

bool constantTimeEqual(std::string_view a, std::string_view b) {
  // A length mismatch returns at once; only the contents are compared in constant time.
  if (a.size() != b.size()) return false;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The string holds the cost limits and a random salt beside the hash, so verifyPassword() needs no
// other stored value and hashing one password twice gives different strings.
std::string hashPassword(std::string_view password) {
  std::array<char, crypto_pwhash_STRBYTES> out{};
  if (crypto_pwhash_str_alg(out.data(), password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                            crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0) {
    throw std::runtime_error("password hashing ran out of memory");
  }
  return std::string(out.data());
}

bool verifyPassword(const std::string &hash, std::string_view password) {
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

void verifyDummyPassword(std::string_view password) { (void)verifyPassword(dummyHash(), password); }

}  // namespace quvo::server::crypto
