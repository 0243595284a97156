// A stand-in application library for the residency tests: it turns remote input on, holds
// B down, and reports this computer as shared and the program as resident; it prints each
// answer and each call the host makes ("update hotkey=1 tray=0", "panic", "stop"). On
// "shell.stop" it ends the pretend session the way the application does: not shared, not
// resident.

#include <gtkmm/container.h>
#include <gtkmm/label.h>
#include <gtkmm/main.h>

#include <cstdio>
#include <memory>

#include "platform/engine/app_entry.h"
#include "platform/engine/method_channel.hpp"

using namespace quvo::engine;

namespace {

std::unique_ptr<MethodChannel> host;

void say(const char *line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

void update(bool sharing) {
  Value::Map state{{"visible", sharing},
                   {"active", sharing},
                   {"resident", sharing},
                   {"status", "Sharing with Sam"},
                   {"stopLabel", "Stop sharing"},
                   {"openLabel", "Open Quvo Remote"},
                   {"quitLabel", "Quit Quvo Remote"},
                   {"noticeTitle", "Your screen is being shared"}};
  host->invoke("shell.update", Value(state), [](MethodResult result) {
    if (!result.isSuccess()) {
      say("update failed");
      return;
    }
    const Value &answer = result.value();
    std::printf("update hotkey=%d tray=%d\n", answer["hotkey"].asBool() ? 1 : 0,
                answer["tray"].asBool() ? 1 : 0);
    std::fflush(stdout);
  });
}

}  // namespace

extern "C" QUVO_APP_EXPORT int quvo_app_main(const QuvoAppContext *context) {
  Gtk::Main::init_gtkmm_internals();
  auto *label = Gtk::manage(new Gtk::Label("shell"));
  label->show();
  Glib::wrap(context->view)->add(*label);
  host = std::make_unique<MethodChannel>(*static_cast<BinaryMessenger *>(context->messenger),
                                         "com.ostrel.quvo/host");
  host->setMethodCallHandler([](MethodCall call, MethodReply reply) {
    reply.success();
    if (call.method == "shell.panic") {
      say("panic");
    } else if (call.method == "shell.stop") {
      say("stop");
      update(false);
    }
  });
  host->invoke("authorize", Value::Map{{"enabled", true}}, [](MethodResult authorized) {
    if (!authorized.isSuccess()) {
      say("refused");
      return;
    }
    host->invoke("input", Value::Map{{"action", "key"}, {"key", "KeyB"}, {"down", true}},
                 [](MethodResult) { update(true); });
  });
  return 0;
}
