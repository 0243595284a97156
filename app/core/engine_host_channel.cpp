/*
 * Passes calls and the handler straight to one `MethodChannel` opened under `kHostChannelName`,
 * moving the arguments along and leaving results and failures for the caller to judge.
 */
#include "app/core/engine_host_channel.hpp"

namespace quvo::app {

EngineHostChannel::EngineHostChannel(quvo::engine::BinaryMessenger &messenger)
    : channel_(messenger, std::string(kHostChannelName)) {}

quvo::async::Task<quvo::engine::MethodResult> EngineHostChannel::invoke(
    std::string method, quvo::engine::Value arguments) {
  return channel_.invoke(std::move(method), std::move(arguments));
}

void EngineHostChannel::setMethodCallHandler(quvo::engine::MethodCallHandler handler) {
  channel_.setMethodCallHandler(std::move(handler));
}

}  // namespace quvo::app
