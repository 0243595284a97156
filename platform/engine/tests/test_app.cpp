// A stand-in application library for the loader test: builds a label into the view and
// tells the host on a channel that it started, with its entry-point arguments.
#include <gtkmm/container.h>
#include <gtkmm/label.h>
#include <gtkmm/main.h>

#include "platform/engine/app_entry.h"
#include "platform/engine/method_channel.hpp"

using namespace quvo::engine;

extern "C" QUVO_APP_EXPORT int quvo_app_main(const QuvoAppContext *context) {
  if (!context || context->abiVersion != QUVO_APP_ABI_VERSION || !context->view || !context->messenger) {
    return 2;
  }
  // GTK belongs to the program; we only set up gtkmm's wrappers on it.
  Gtk::Main::init_gtkmm_internals();
  Gtk::Container *view = Glib::wrap(context->view);
  auto *label = Gtk::manage(new Gtk::Label("Quvo test application"));
  label->show();
  view->add(*label);

  Value::List arguments;
  for (int i = 0; i < context->argc; ++i) {
    arguments.emplace_back(context->argv[i]);
  }
  auto &messenger = *static_cast<BinaryMessenger *>(context->messenger);
  MethodChannel channel(messenger, "test/app");
  channel.invokeNoReply("started", Value::Map{{"arguments", std::move(arguments)},
                                              {"label", label->get_text().raw()}});
  return 0;
}
