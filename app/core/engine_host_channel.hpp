#pragma once
// The host channel over the engine's messenger: one method channel named
// "com.ostrel.quvo/host" with the standard method codec, created once by the application at
// start and shared by every caller.

#include "app/core/host_channel.hpp"
#include "platform/engine/binary_messenger.hpp"
#include "platform/engine/method_channel.hpp"

namespace quvo::app {

class EngineHostChannel final : public HostChannel {
 public:
  explicit EngineHostChannel(quvo::engine::BinaryMessenger &messenger);

  [[nodiscard]] quvo::async::Task<quvo::engine::MethodResult> invoke(
      std::string method, quvo::engine::Value arguments = {}) override;
  void setMethodCallHandler(quvo::engine::MethodCallHandler handler) override;

 private:
  quvo::engine::MethodChannel channel_;
};

}  // namespace quvo::app
