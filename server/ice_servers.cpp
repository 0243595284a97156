/*
 * Builds the ICE server list for a client: configured entries first, then STUN, then TURN with a
 * temporary login. The TURN password is an HMAC of the username under a shared secret, so no
 * per-user password needs storing.
 */
#include "server/ice_servers.hpp"

#include <glib.h>

#include "server/server_options.hpp"

namespace quvo::server {

std::string turnCredential(const std::string &secret, const std::string &username) {
  GHmac *hmac = g_hmac_new(G_CHECKSUM_SHA1, reinterpret_cast<const guchar *>(secret.data()),
                           secret.size());
  g_hmac_update(hmac, reinterpret_cast<const guchar *>(username.data()),
                static_cast<gssize>(username.size()));
  // SHA-1 yields 20 bytes; length passes the capacity in and returns the size written.
  guint8 digest[20];
  gsize length = sizeof digest;
  g_hmac_get_digest(hmac, digest, &length);
  g_hmac_unref(hmac);
  gchar *encoded = g_base64_encode(digest, length);
  std::string out = encoded;
  g_free(encoded);
  return out;
}

nlohmann::json iceServersFor(const ServerOptions &options, std::int64_t nowMs,
                             const std::string &user) {
  nlohmann::json list = options.iceServers;
  if (!options.stunUris.empty()) {
    list.push_back({{"urls", options.stunUris}});
  }
  if (!options.turnUris.empty() && !options.turnSecret.empty()) {
    // The expiry is in whole seconds, so 5999 ms counts as 5 before the lifetime is added. Being
    // part of the signed username, it cannot be altered without invalidating the credential.
    const std::string username =
        std::to_string(nowMs / 1000 + kTurnCredentialSeconds) + ":" + user;
    list.push_back({{"urls", options.turnUris},
                    {"username", username},
                    {"credential", turnCredential(options.turnSecret, username)}});
  }
  return list;
}

}  // namespace quvo::server
