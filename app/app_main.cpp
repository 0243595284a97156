// The application library's entry point: the program calls it once on its main loop with the
// view to build into and the application's end of the messenger.
//
// Start-up, in order: gtkmm's wrappers on the program's GTK, the bundled typeface and the
// stylesheet (before any widget exists), the host channel with the save dialog, then, without
// blocking the loop, the host's capabilities (at most 1500 ms), the licence entry of the
// typeface, and the root.

#include <glib.h>
#include <glibmm/exceptionhandler.h>
#include <glibmm/main.h>
#include <gtkmm/container.h>
#include <gtkmm/main.h>
#include <gtkmm/window.h>

#include <exception>
#include <memory>

#include "app/core/engine_host_channel.hpp"
#include "app/core/licence_registry.hpp"
#include "app/core/native_host.hpp"
#include "app/core/ui/bundled_fonts.hpp"
#include "app/core/ui/quvo_style.hpp"
#include "app/quvo_app.hpp"
#include "app/session/session_platform.hpp"
#ifdef QUVO_WITH_TEST_DRIVER
#include "app/test_driver.hpp"
#endif
#include "platform/async/task.hpp"
#include "platform/engine/app_entry.h"
#include "platform/engine/binary_messenger.hpp"
#include "platform/ui/gtk/gtk_file_saver.hpp"
#include "platform/ui/gtk/gtk_text_clipboard.hpp"

namespace {

using quvo::app::NativeHost;

// What the application keeps for the life of the process: the program keeps the messenger
// and the view alive as long.
struct Application {
  Application(quvo::engine::BinaryMessenger &messenger, Gtk::Container &view)
      : channel(messenger),
        saver(dynamic_cast<Gtk::Window *>(view.get_toplevel())),
        view(view) {}

  quvo::app::EngineHostChannel channel;
  quvo::ui::GtkFileSaver saver;
  quvo::ui::GtkTextClipboard clipboard;
  Gtk::Container &view;
#ifdef QUVO_WITH_TEST_DRIVER
  // Only in test builds, and only when a test asks for it through the environment.
  std::unique_ptr<quvo::app::TestDriver> driver = quvo::app::TestDriver::fromEnvironment();
#endif
};

void reportEscapedException() {
  try {
    throw;
  } catch (const std::exception &e) {
    g_critical("quvo: an event handler failed: %s", e.what());
  } catch (const Glib::Error &e) {
    g_critical("quvo: an event handler failed: %s", e.what().c_str());
  } catch (...) {
    g_critical("quvo: an event handler failed with an unknown error");
  }
}

quvo::async::Task<void> start(Application &app) {
  co_await NativeHost::initialize();
  quvo::app::LicenceRegistry::add("IBM Plex Sans Arabic",
                                  [] { return quvo::app::BundledFonts::licenceText(); });
  auto *root = Gtk::manage(new quvo::app::QuvoApp());
  root->show();
  app.view.add(*root);
}

}  // namespace

extern "C" QUVO_APP_EXPORT int quvo_app_main(const QuvoAppContext *context) {
  if (context == nullptr || context->abiVersion != QUVO_APP_ABI_VERSION ||
      context->view == nullptr || context->messenger == nullptr) {
    return 2;
  }
  // GTK belongs to the program; only gtkmm's wrappers are set up here.
  Gtk::Main::init_gtkmm_internals();
  Glib::add_exception_handler(&reportEscapedException);
  if (!quvo::app::BundledFonts::registerWithFontconfig()) {
    g_warning("quvo: the bundled typeface was not found; the desktop's fonts are used");
  }
  quvo::app::QuvoStyle::install();

  Gtk::Container *view = Glib::wrap(context->view);
  static Application *app = new Application(
      *static_cast<quvo::engine::BinaryMessenger *>(context->messenger), *view);
  NativeHost::setChannel(&app->channel);
  NativeHost::setTimers(quvo::async::systemTimers());
  NativeHost::setFileSaver(&app->saver);
  // Session actions fall back to this desktop's clipboard when the host cannot read it.
  quvo::app::SessionPlatform::setTextClipboard(&app->clipboard);
  // The program sets up its host and plug-ins after this returns; the capability question
  // goes out once that turn is over, so its 1500 ms are not spent on their start-up.
  Glib::signal_idle().connect_once([] { quvo::async::spawn(start(*app)); });
  return 0;
}
