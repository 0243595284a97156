// Fuzz target: the clipboard's readers of peer messages on both sides: the peer's clipboard
// permission, received text, the older text form, and every phase of a clipboard action,
// taken by a host and by a viewer that each have an action under way.

#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/core/native_host.hpp"
#include "app/core/testing/fake_host_channel.hpp"
#include "app/session/clipboard_actions.hpp"
#include "app/session/session_interactions.hpp"
#include "app/session/tests/clipboard_test_session.hpp"
#include "platform/async/ops.hpp"
#include "platform/text/json_nesting.hpp"

namespace {

using nlohmann::json;
using quvo::app::testing::ClipboardSession;

// Runs what is ready on the default main context without blocking. The cap of 50 rounds ends the
// loop even when callbacks keep scheduling more.
void settle() {
  for (int i = 0; i < 50 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
}

// The peer announces PNG and text both ways, while feed() has this side's host channel report text
// alone.
json capabilities() {
  return json{{"type", "input.capabilities"}, {"platform", "linux"}, {"actionEpoch", 1},
              {"clipboardRevision", true}, {"clipboardOwner", true},
              {"clipboardGuardedKeys", true},
              {"clipboardRead", {"image/png", "text/plain"}},
              {"clipboardWrite", {"image/png", "text/plain"}}};
}

// Plays one message to a single role. Timers, host channel, session and layer are built anew for
// each call, and an action is started first so the message meets one under way.
void feed(bool hosting, const json &message) {
  quvo::async::FakeTimers timers;
  quvo::app::testing::FakeHostChannel host(timers);
  host.allowUnscripted();
  host.answer("sessionCapabilities",
              quvo::engine::ValueMap{{"clipboardRead", quvo::engine::Value::List{"text/plain"}},
                                     {"clipboardWrite", quvo::engine::Value::List{"text/plain"}}});
  quvo::app::NativeHost::reset();
  quvo::app::NativeHost::setChannel(&host);
  {
    ClipboardSession session(timers, hosting);
    quvo::app::SessionInteractions layer(session, timers);
    layer.connection(true);
    if (!hosting) {
      layer.peerCapabilities(capabilities());
    }
    settle();
    if (hosting) {
      // Uses the layer's own epoch and a positive id, as the epoch and id rules ask of a request.
      quvo::async::spawn(layer.receive(json{{"type", "session.action"}, {"phase", "request"},
                                            {"epoch", layer.epoch()}, {"id", 1},
                                            {"kind", "paste"}, {"formats", {"text/plain"}}}));
    } else {
      // The actions object is passed as a parameter, not captured: the coroutine's frame keeps its
      // parameters, whereas captures would go with the temporary lambda.
      quvo::async::spawn([](quvo::app::ClipboardActions &a) -> quvo::async::Task<void> {
        (void)co_await a.start("copy");
      }(layer.clipboardActions()));
    }
    settle();
    const auto type = message.value("type", "");
    // Action phases go to the interaction layer; every other type goes to the session's clipboard
    // sync.
    if (type == "session.action") {
      quvo::async::spawn(layer.receive(message));
    } else {
      quvo::async::spawn(session.sync.receive(message));
    }
    settle();
    // 30 s is beyond the 25 s limits of an action and of a staged item, so timers still pending
    // for either run out here.
    timers.advance(quvo::async::Millis(30000));
    settle();
  }
  // Session and layer are gone by now; callbacks they left behind run while the timers and host
  // channel still exist.
  settle();
  // The channel is a local of this call, so the global pointer to it must be cleared before
  // returning.
  quvo::app::NativeHost::setChannel(nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  // The session's intake bounds come first, as on the channel.
  if (size > 40000 || !quvo::text::jsonNestingWithin(text, 32)) {
    return 0;
  }
  const json message = json::parse(text, nullptr, false);
  // With exceptions off, a failed parse gives a discarded value, which is no object either, so
  // this one test covers both cases.
  if (!message.is_object()) {
    return 0;
  }
  feed(true, message);
  feed(false, message);
  return 0;
}
