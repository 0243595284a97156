/*
 * Encrypts short secrets into printable text and opens them again, with a key loaded from or
 * written to a file. The constructor loads an existing key; otherwise the first seal() makes one,
 * and until then open() returns nothing. _haveKey is set only once the key in memory is also the
 * one on disk, so nothing is sealed under a key that a restart would lose.
 */
#include "server/secret_box.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <vector>

namespace quvo::server {
namespace {

constexpr std::string_view kPrefix = "sealed1:";
// The decoded bytes are nonce (24), cipher text (as long as the secret) and tag (16). A 20-byte
// secret thus takes 60 bytes, or 80 base64 characters behind the prefix.
constexpr size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;
constexpr int kBase64 = sodium_base64_VARIANT_URLSAFE_NO_PADDING;

std::runtime_error keyError(const std::string &path, const std::string &what) {
  return std::runtime_error("secrets key " + path + ": " + what);
}

}  // namespace

SecretBox::SecretBox(std::string keyPath) : _path(std::move(keyPath)) {
  if (g_file_test(_path.c_str(), G_FILE_TEST_EXISTS)) readKey();
}

SecretBox::~SecretBox() { sodium_memzero(_key.data(), _key.size()); }

void SecretBox::readKey() {
  const int fd = ::open(_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw keyError(_path, g_strerror(errno));
  struct stat info {};
  // Checked on the open descriptor rather than the path, so the file examined is the file that is
  // read.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    throw keyError(_path, "not a regular file");
  }
  // Any permission bit for group or others refuses the key: 0640 & 077 leaves 040.
  if ((info.st_mode & 077) != 0) {
    close(fd);
    throw keyError(_path, "others may read it; make it owner-only (chmod 600)");
  }
  char text[130] = {};
  const ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  size_t length = 0;
  // Spaces and line ends are skipped, and the digits must fill the key's 32 bytes exactly; any
  // other character fails.
  if (got < 64 || sodium_hex2bin(_key.data(), _key.size(), text, static_cast<size_t>(got), " \r\n", &length,
                                 nullptr) != 0 ||
      length != _key.size()) {
    sodium_memzero(text, sizeof text);
    throw keyError(_path, "expected 64 hexadecimal digits");
  }
  sodium_memzero(text, sizeof text);
  _haveKey = true;
}

void SecretBox::createKey() {
  randombytes_buf(_key.data(), _key.size());
  char hex[65] = {};
  sodium_bin2hex(hex, sizeof hex, _key.data(), _key.size());
  std::string text = std::string(hex, 64) + "\n";
  sodium_memzero(hex, sizeof hex);
  // Never over an existing file: a key that sealed stored secrets is not to be replaced.
  const int fd = ::open(_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw keyError(_path, g_strerror(errno));
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && fsync(fd) == 0;
  close(fd);
  sodium_memzero(text.data(), text.size());
  if (!written) {
    // Leaves no partial key file behind, which O_EXCL would refuse to replace and readKey() would
    // reject.
    unlink(_path.c_str());
    throw keyError(_path, "could not be written");
  }
  _haveKey = true;
}

std::string SecretBox::seal(std::string_view secret, std::string_view boundTo) {
  if (!_haveKey) createKey();
  std::vector<unsigned char> sealed(kNonceBytes + secret.size() + kTagBytes);
  // A new random nonce for each call, so sealing the same secret twice gives different texts.
  randombytes_buf(sealed.data(), kNonceBytes);
  unsigned long long length = 0;
  // boundTo is authenticated but not stored, so the caller has to pass the same value to open().
  crypto_aead_xchacha20poly1305_ietf_encrypt(
      sealed.data() + kNonceBytes, &length, reinterpret_cast<const unsigned char *>(secret.data()), secret.size(),
      reinterpret_cast<const unsigned char *>(boundTo.data()), boundTo.size(), nullptr, sealed.data(), _key.data());
  sealed.resize(kNonceBytes + static_cast<size_t>(length));
  std::string out(sodium_base64_ENCODED_LEN(sealed.size(), kBase64), '\0');
  sodium_bin2base64(out.data(), out.size(), sealed.data(), sealed.size(), kBase64);
  // The encoded length counts a terminating NUL, which is cut off here.
  out.resize(std::char_traits<char>::length(out.c_str()));
  return std::string(kPrefix) + out;
}

std::optional<std::string> SecretBox::open(std::string_view sealed, std::string_view boundTo) const {
  if (!_haveKey || !isSealed(sealed)) return std::nullopt;
  const std::string_view text = sealed.substr(kPrefix.size());
  std::vector<unsigned char> bytes(text.size());
  size_t length = 0;
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, nullptr, kBase64) !=
          0 ||
      length < kNonceBytes + kTagBytes) {
    return std::nullopt;
  }
  std::string secret(length - kNonceBytes - kTagBytes, '\0');
  unsigned long long opened = 0;
  // Fails alike for another key, another boundTo or a changed byte, since the tag covers them all.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(
          reinterpret_cast<unsigned char *>(secret.data()), &opened, nullptr, bytes.data() + kNonceBytes,
          length - kNonceBytes, reinterpret_cast<const unsigned char *>(boundTo.data()), boundTo.size(), bytes.data(),
          _key.data()) != 0) {
    return std::nullopt;
  }
  secret.resize(static_cast<size_t>(opened));
  return secret;
}

// Looks at the prefix only; whether the rest can be opened is for open() to find out.
bool SecretBox::isSealed(std::string_view stored) { return stored.starts_with(kPrefix); }

}  // namespace quvo::server
