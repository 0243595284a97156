// A stand-in application library for the program tests: it shows a label, then through the
// host channel turns remote input on, holds Shift and Z down and types a character that the
// keymap lacks, and prints "held" once the host has answered all of it.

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

void step(int index) {
  static const Value kSteps[] = {
      Value::Map{{"action", "key"}, {"key", "ShiftLeft"}, {"down", true}},
      Value::Map{{"action", "key"}, {"key", "KeyZ"}, {"down", true}},
      Value::Map{{"action", "text"}, {"text", "\xE2\x98\xBA"}},
  };
  if (index == 3) {
    std::printf("held\n");
    std::fflush(stdout);
    return;
  }
  host->invoke("input", kSteps[index], [index](MethodResult result) {
    if (!result.isSuccess()) {
      std::printf("refused %d %s\n", index, result.code().c_str());
      std::fflush(stdout);
      return;
    }
    step(index + 1);
  });
}

}  // namespace

extern "C" QUVO_APP_EXPORT int quvo_app_main(const QuvoAppContext *context) {
  Gtk::Main::init_gtkmm_internals();
  auto *label = Gtk::manage(new Gtk::Label("hold"));
  label->show();
  Glib::wrap(context->view)->add(*label);
  host = std::make_unique<MethodChannel>(*static_cast<BinaryMessenger *>(context->messenger),
                                         "com.ostrel.quvo/host");
  host->invoke("authorize", Value::Map{{"enabled", true}}, [](MethodResult result) {
    if (result.isSuccess()) {
      step(0);
    }
  });
  return 0;
}
