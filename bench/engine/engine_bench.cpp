#include <benchmark/benchmark.h>
#include <glib.h>

#include "platform/engine/messenger.hpp"
#include "platform/engine/method_channel.hpp"
#include "platform/engine/standard_codec.hpp"

using namespace quvo::engine;

namespace {

Value inputMessage() {
  return Value::Map{{"type", "input"}, {"action", "pointer"}, {"x", 0.5},
                    {"y", 0.25},       {"phase", "move"},     {"button", 0}};
}

// What one pointer move costs the codec: build the call, encode, decode, read it back.
void BM_CodecInputMessage(benchmark::State &state) {
  std::int64_t bytes = 0;
  for (auto _ : state) {
    MethodCall call{"input", inputMessage()};
    Bytes encoded = StandardCodec::encodeMethodCall(call);
    auto decoded = StandardCodec::decodeMethodCall(encoded);
    benchmark::DoNotOptimize(decoded->argument("x").asDouble());
    bytes += static_cast<std::int64_t>(encoded.size());
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_CodecInputMessage);

void BM_CodecEncodeOnly(benchmark::State &state) {
  MethodCall call{"input", inputMessage()};
  for (auto _ : state) {
    Bytes encoded = StandardCodec::encodeMethodCall(call);
    benchmark::DoNotOptimize(encoded.data());
  }
}
BENCHMARK(BM_CodecEncodeOnly);

void BM_CodecDecodeOnly(benchmark::State &state) {
  Bytes encoded = StandardCodec::encodeMethodCall(MethodCall{"input", inputMessage()});
  for (auto _ : state) {
    auto decoded = StandardCodec::decodeMethodCall(encoded);
    benchmark::DoNotOptimize(decoded.ok());
  }
}
BENCHMARK(BM_CodecDecodeOnly);

// A method call from the application end to a host handler that answers success, until the
// answer is back at the caller: encode, queue, two main-loop turns, decode both ways.
void BM_MessengerRoundTrip(benchmark::State &state) {
  Messenger messenger;
  MethodChannel app(messenger.appEnd(), "com.ostrel.quvo/host");
  MethodChannel host(messenger.hostEnd(), "com.ostrel.quvo/host");
  host.setMethodCallHandler([](MethodCall call, MethodReply reply) { (void)reply.success(call.arguments["x"]); });
  GMainContext *context = g_main_context_default();
  for (auto _ : state) {
    bool done = false;
    app.invoke("input", inputMessage(), [&done](MethodResult r) {
      benchmark::DoNotOptimize(r.isSuccess());
      done = true;
    });
    while (!done) {
      g_main_context_iteration(context, TRUE);
    }
  }
}
BENCHMARK(BM_MessengerRoundTrip);

}  // namespace

BENCHMARK_MAIN();
