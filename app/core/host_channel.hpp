#pragma once
// The application's end of the host method channel "com.ostrel.quvo/host".
//
// Every desktop service the application uses goes through one object of this interface:
// `NativeHost`, `SecureVault`, the host shell and the session platform call `invoke`, and the
// host shell receives the host's own calls through `setMethodCallHandler`. A call ends in a
// value, an error reply (upper-case code and sentence) or not-implemented; callers branch on
// that `MethodResult`. The program installs `EngineHostChannel`; tests install
// `testing::FakeHostChannel`.

#include <string>
#include <string_view>

#include "platform/async/task.hpp"
#include "platform/engine/method_channel.hpp"
#include "platform/engine/method_result.hpp"
#include "platform/engine/value.hpp"

namespace quvo::app {

inline constexpr std::string_view kHostChannelName = "com.ostrel.quvo/host";

class HostChannel {
 public:
  HostChannel() = default;
  HostChannel(const HostChannel &) = delete;
  HostChannel &operator=(const HostChannel &) = delete;
  virtual ~HostChannel() = default;

  [[nodiscard]] virtual quvo::async::Task<quvo::engine::MethodResult> invoke(
      std::string method, quvo::engine::Value arguments = {}) = 0;
  // Receives the host's calls to the application; an empty handler removes it (the host then
  // gets not-implemented).
  virtual void setMethodCallHandler(quvo::engine::MethodCallHandler handler) = 0;
};

// The success value of a call, or the call's outcome as a failure: an error reply becomes a
// `HostChannelError`, not-implemented a `HostNotImplementedError`.
const quvo::engine::Value &valueOrThrow(const quvo::engine::MethodResult &result,
                                        std::string_view method);

}  // namespace quvo::app
