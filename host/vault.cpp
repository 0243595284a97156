/*
 * Answers "vault." calls by starting an asynchronous libsecret request and replying once it
 * completes. HandleVault checks the arguments, then moves the reply into a heap-allocated Pending
 * that travels as libsecret's user data pointer. The matching completion callback takes ownership
 * back through a unique_ptr and sends one reply: a value, a success without one, or a fixed error.
 */
#include "host/vault.hpp"

#include "host/vault_schema.hpp"

#include <glib.h>
#include <libsecret/secret.h>

#include <memory>
#include <string>

#include "host/channel_args.hpp"
#include "platform/async/gerror_ptr.hpp"

namespace quvo::host {

namespace {

constexpr char kVaultError[] = "VAULT_ERROR";
constexpr char kVaultErrorMessage[] = "The keyring (Secret Service) is not available or is locked.";

// One pending keyring request: the call it answers travels with it.
struct Pending {
  engine::MethodReply reply;
};

// The GLib text goes only to the log; the caller gets the fixed code and message.
void failVault(Pending &pending, const GError *error) {
  g_warning("quvo: Secret Service error: %s", error != nullptr ? error->message : "");
  ReplyError(pending.reply, kVaultError, kVaultErrorMessage);
}

void onLookupDone(GObject *, GAsyncResult *result, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending *>(data));
  quvo::GErrorPtr error;
  gchar *secret = secret_password_lookup_finish(result, quvo::out(error));
  // The holder is filled when the finish statement ends, so it can be tested from here on.
  if (error) {
    failVault(*pending, error.get());
    return;
  }
  // Null without an error means the key has no entry: a success without a value, not a failure.
  if (secret == nullptr) {
    Reply(pending->reply);
    return;
  }
  std::string value(secret);
  secret_password_free(secret);
  Reply(pending->reply, value);
}

void onStoreDone(GObject *, GAsyncResult *result, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending *>(data));
  quvo::GErrorPtr error;
  if (secret_password_store_finish(result, quvo::out(error))) {
    Reply(pending->reply);
  } else {
    failVault(*pending, error.get());
  }
}

void onClearDone(GObject *, GAsyncResult *result, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending *>(data));
  quvo::GErrorPtr error;
  // False without an error only means there was no entry.
  secret_password_clear_finish(result, quvo::out(error));
  if (error) {
    failVault(*pending, error.get());
    return;
  }
  Reply(pending->reply);
}

}  // namespace

const SecretSchema *VaultSchema() {
  // Static, because the returned pointer must stay valid after the call; the null name ends the
  // attribute list.
  static const SecretSchema schema = {
      "com.ostrel.quvo.remote",
      SECRET_SCHEMA_NONE,
      {
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

void HandleVault(const engine::MethodCall &call, engine::MethodReply reply) {
  std::string key = TextArg(call.arguments, "key");
  // Checked before the method name, so a bad key gets INVALID_KEY even for an unknown method. The
  // limit counts bytes: 512 pass, 513 do not.
  if (key.empty() || key.size() > kMaxVaultKeyBytes) {
    ReplyError(reply, "INVALID_KEY", "Invalid secure key");
    return;
  }
  if (call.method == "vault.read") {
    secret_password_lookup(VaultSchema(), nullptr, onLookupDone, new Pending{std::move(reply)},
                           "account", key.c_str(), nullptr);
  } else if (call.method == "vault.write") {
    const engine::Value *value = call.arguments.find("value");
    if (value == nullptr || !value->isString() || value->asString().size() > kMaxVaultValueBytes) {
      ReplyError(reply, "INVALID_VALUE", "Invalid secure value");
      return;
    }
    std::string label = "Quvo Remote: " + key;
    // The attributes identify the entry, not the label, so a second write under the same key
    // replaces the first.
    secret_password_store(VaultSchema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                          value->asString().c_str(), nullptr, onStoreDone,
                          new Pending{std::move(reply)}, "account", key.c_str(), nullptr);
  } else if (call.method == "vault.delete") {
    secret_password_clear(VaultSchema(), nullptr, onClearDone, new Pending{std::move(reply)},
                          "account", key.c_str(), nullptr);
  } else {
    ReplyNotImplemented(reply);
  }
}

}  // namespace quvo::host
