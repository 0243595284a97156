/*
 * Sorts a call's result by testing for an error reply, then for not-implemented, so that `value()`
 * is read only on success.
 */
#include "app/core/host_channel.hpp"

#include "app/core/host_channel_error.hpp"

namespace quvo::app {

const quvo::engine::Value &valueOrThrow(const quvo::engine::MethodResult &result,
                                        std::string_view method) {
  if (result.isError()) {
    throw HostChannelError(result.code(), result.message());
  }
  if (result.isNotImplemented()) {
    throw HostNotImplementedError(std::string(method));
  }
  return result.value();
}

}  // namespace quvo::app
