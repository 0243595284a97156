#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace quvo::server {

// Sealing of the secrets the server has to read back later (authenticator keys), so that a
// copy of the database alone gives none of them away. XChaCha20-Poly1305 under one 256-bit
// key that lives outside the database, in a key file of its own (64 hexadecimal digits,
// readable by its owner only). A sealed value is bound to the row it was sealed for: moved to
// another row it does not open.
//
// An existing key file is read when the box is made; a missing one is created, owner-only,
// the first time a secret is sealed.
class SecretBox {
public:
  // Throws std::runtime_error when the file exists but is not a usable key, or others may read it.
  explicit SecretBox(std::string keyPath);
  ~SecretBox();
  SecretBox(const SecretBox &) = delete;
  SecretBox &operator=(const SecretBox &) = delete;

  // "sealed1:" and the nonce and cipher text in unpadded base64url.
  [[nodiscard]] std::string seal(std::string_view secret, std::string_view boundTo);
  // The secret, or nothing when `sealed` is not a value this key sealed for `boundTo`.
  [[nodiscard]] std::optional<std::string> open(std::string_view sealed, std::string_view boundTo) const;
  [[nodiscard]] static bool isSealed(std::string_view stored);

  [[nodiscard]] const std::string &keyPath() const { return _path; }

private:
  void readKey();
  void createKey();

  std::string _path;
  std::array<unsigned char, 32> _key{};
  bool _haveKey = false;
};

}  // namespace quvo::server
