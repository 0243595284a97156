#pragma once
// A host channel that keeps the keyring entries of "vault.read", "vault.write" and
// "vault.delete" in a map, so a `SecureVault` over it behaves like a working (or, when told,
// a locked) keyring. Every other method fails the test.

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/core/host_channel.hpp"
#include "platform/engine/method_result.hpp"

namespace quvo::app::testing {

class VaultMapChannel final : public HostChannel {
 public:
  std::map<std::string, std::string> entries;
  bool locked = false;  // every call answers "VAULT_ERROR"
  int reads = 0;
  std::vector<std::string> readKeys;
  int writes = 0;

  quvo::async::Task<quvo::engine::MethodResult> invoke(std::string method,
                                                       quvo::engine::Value arguments) override {
    using quvo::engine::MethodResult;
    const std::string key = arguments["key"].stringOr("");
    if (method == "vault.read") {
      ++reads;
      readKeys.push_back(key);
    } else if (method == "vault.write") {
      ++writes;
    } else if (method != "vault.delete") {
      ADD_FAILURE() << "unexpected host call " << method;
      co_return MethodResult::notImplemented();
    }
    if (locked) {
      co_return MethodResult::error("VAULT_ERROR", "The keyring is locked.");
    }
    if (method == "vault.read") {
      auto it = entries.find(key);
      co_return it == entries.end() ? MethodResult::success(nullptr)
                                    : MethodResult::success(it->second);
    }
    if (method == "vault.write") {
      entries[key] = arguments["value"].stringOr("");
    } else {
      entries.erase(key);
    }
    co_return MethodResult::success(nullptr);
  }
  void setMethodCallHandler(quvo::engine::MethodCallHandler) override {}
};

}  // namespace quvo::app::testing
