#pragma once
// The keyring schema shared by the vault and the screen-sharing permission token.

#include <libsecret/secret.h>

namespace quvo::host {

// "com.ostrel.quvo.remote", no flags, one string attribute "account".
const SecretSchema *VaultSchema();

}  // namespace quvo::host
