/*
 * Runs the program as a GTK application. The local command line handler stores the arguments,
 * registers the application and activates it; the first activation builds the window, the engine,
 * the view and the host, and later ones bring the existing window forward. The window stays hidden
 * until the view signals its first frame or the library fails to start. Shutdown deletes the host,
 * while the engine is left in place.
 */
#include "host/my_application.hpp"

#include <gtkmm/main.h>

#include <memory>
#include <string>
#include <vector>

#include "host/generated_plugin_registrant.hpp"
#include "host/quvo_host.hpp"
#include "platform/engine/app_library.hpp"
#include "platform/engine/engine_view.hpp"
#include "platform/engine/messenger.hpp"
#include "platform/engine/plugin_registry.hpp"
#include "platform/async/gerror_ptr.hpp"
// Last: Xlib's macros (Bool, None, Status) would break the C++ headers above.
#include <gdk/gdkx.h>

namespace {

// Serves as application id, program name and icon name alike, so a change here affects all three.
constexpr char kApplicationId[] = "com.ostrel.quvoRemote";
constexpr char kTitle[] = "Quvo Remote";
constexpr char kAppLibrary[] = "libquvo_app.so";

// The engine that runs the application library: the messenger between the two sides, the
// plug-ins, and the loaded library. It outlives the window and the host: the library's
// objects keep using the messenger until the process ends.
struct Engine {
  quvo::engine::Messenger messenger;
  // Built from the messenger's host end, so the messenger must be declared above it: members are
  // initialised in order of declaration.
  quvo::engine::PluginRegistry plugins{messenger.hostEnd()};
  std::unique_ptr<quvo::engine::AppLibrary> library;
};

// Follows the /proc link to the running executable, so the result does not depend on the working
// directory. Empty when the link cannot be read.
std::string programDirectory() {
  char *exe = g_file_read_link("/proc/self/exe", nullptr);
  if (exe == nullptr) {
    return {};
  }
  char *dir = g_path_get_dirname(exe);
  std::string out = dir;
  g_free(dir);
  g_free(exe);
  return out;
}

}  // namespace

// GObject allocates this as zeroed raw memory and runs no C++ constructors or destructors on it.
// C++ objects are therefore held by pointer, and created and deleted by hand.
struct _MyApplication {
  GtkApplication parent_instance;
  std::vector<std::string> *entryArguments;
  GtkWindow *window;
  quvo::host::QuvoHost *host;
  Engine *engine;
};

G_DEFINE_TYPE(MyApplication, my_application, GTK_TYPE_APPLICATION)

namespace {

// TRUE stops GTK from destroying the window, so the host decides whether a close goes through.
// Without a host the window simply closes.
gboolean delete_event_cb(GtkWidget *, GdkEvent *, gpointer data) {
  auto *self = MY_APPLICATION(data);
  return self->host != nullptr && self->host->OnWindowClose();
}

void first_frame_cb(GtkWidget *view) { gtk_widget_show(gtk_widget_get_toplevel(view)); }

// A header bar everywhere except on X11 under a window manager other than GNOME Shell,
// whose own title bar fits that desktop better.
bool wantsHeaderBar(GtkWindow *window) {
#ifdef GDK_WINDOWING_X11
  GdkScreen *screen = gtk_window_get_screen(window);
  if (GDK_IS_X11_SCREEN(screen)) {
    const gchar *manager = gdk_x11_screen_get_window_manager_name(screen);
    return g_strcmp0(manager, "GNOME Shell") == 0;
  }
#endif
  return true;
}

void startApplication(MyApplication *self, quvo::engine::EngineView *view) {
  std::string path = programDirectory();
  // Without a known program directory the library is looked for in the working directory, as
  // ./libquvo_app.so.
  path = (path.empty() ? std::string(".") : path) + "/" + kAppLibrary;
  std::string error;
  self->engine->library = quvo::engine::AppLibrary::open(path, error);
  // A library that did not open gives -1 and leaves its reason in error. One that opened but
  // returned 3 from start leaves error empty, so the log says "status 3".
  int status = self->engine->library
                   ? self->engine->library->start(GTK_CONTAINER(view->gobj()),
                                                  self->engine->messenger.appEnd(),
                                                  *self->entryArguments)
                   : -1;
  if (status != 0) {
    g_critical("quvo: the application could not start: %s",
               error.empty() ? ("status " + std::to_string(status)).c_str() : error.c_str());
    // Show the empty window rather than leave a program without one.
    gtk_widget_show(GTK_WIDGET(self->window));
  }
}

}  // namespace

static void my_application_activate(GApplication *application) {
  MyApplication *self = MY_APPLICATION(application);
  // A second launch on the same session bus also arrives here, in the process already running, and
  // must not build a second window.
  if (self->window != nullptr) {
    if (self->host != nullptr) {
      self->host->PresentWindow();
    } else {
      gtk_window_present(self->window);
    }
    return;
  }

  GtkWindow *window = GTK_WINDOW(gtk_application_window_new(GTK_APPLICATION(application)));
  self->window = window;
  if (wantsHeaderBar(window)) {
    GtkHeaderBar *bar = GTK_HEADER_BAR(gtk_header_bar_new());
    gtk_widget_show(GTK_WIDGET(bar));
    gtk_header_bar_set_title(bar, kTitle);
    gtk_header_bar_set_show_close_button(bar, TRUE);
    gtk_window_set_titlebar(window, GTK_WIDGET(bar));
  }
  gtk_window_set_title(window, kTitle);
  gtk_window_set_icon_name(window, kApplicationId);
  std::string dir = programDirectory();
  if (!dir.empty()) {
    std::string icon = dir + "/data/quvo-icon.png";
    if (g_file_test(icon.c_str(), G_FILE_TEST_EXISTS)) {
      // An icon that cannot be loaded leaves the icon name alone.
      gtk_window_set_icon_from_file(window, icon.c_str(), nullptr);
    }
  }
  gtk_window_set_default_size(window, 1280, 720);
  g_signal_connect(window, "delete-event", G_CALLBACK(delete_event_cb), self);

  // GTK was started through its C interface, so gtkmm's type and wrapper tables have to be set up
  // by hand before the first gtkmm object, the view, is made.
  Gtk::Main::init_gtkmm_internals();
  self->engine = new Engine();
  auto *view = new quvo::engine::EngineView();
  view->setBackgroundColor(0, 0, 0, 1);
  view->show();
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view->gobj()));
  // The window owns the view from here (it is destroyed with the window).
  Gtk::manage(view);
  // Connected before the view is realized and the library starts, so the first frame cannot be
  // missed; missing it would leave the window hidden.
  view->signal_first_frame().connect(
      [widget = GTK_WIDGET(view->gobj())] { first_frame_cb(widget); });
  // Creates the native windows of the view and its parents without showing them. The view must
  // already be inside the window for this.
  gtk_widget_realize(GTK_WIDGET(view->gobj()));

  startApplication(self, view);
  // Reached even when the library failed to start, so the empty window still has a host to handle
  // its closing.
  fl_register_plugins(self->engine->plugins);
  self->host = new quvo::host::QuvoHost(self->engine->messenger.hostEnd(), window, application);
}

static gboolean my_application_local_command_line(GApplication *application, gchar ***arguments,
                                                  int *exit_status) {
  MyApplication *self = MY_APPLICATION(application);
  // The program name is left out: "quvo --x a" stores "--x" and "a".
  self->entryArguments->clear();
  for (gchar **arg = *arguments; arg != nullptr && *arg != nullptr; ++arg) {
    if (arg != *arguments) {
      self->entryArguments->emplace_back(*arg);
    }
  }

  quvo::GErrorPtr error;
  if (!g_application_register(application, nullptr, quvo::out(error))) {
    g_warning("Failed to register: %s", error ? error->message : "");
    // Without the session bus there is no single instance, but the program still runs.
    g_application_set_flags(application, G_APPLICATION_NON_UNIQUE);
    if (!g_application_register(application, nullptr, quvo::out(error))) {
      g_warning("Failed to register: %s", error ? error->message : "");
      *exit_status = 1;
      // TRUE means the command line was dealt with here. No window holds the application at this
      // point, so the run ends with status 1.
      return TRUE;
    }
  }
  // On a remote instance this forwards the activation to the running program.
  g_application_activate(application);
  *exit_status = 0;
  return TRUE;
}

// The parent's handler initialises GTK. It runs during registration in the primary instance, and
// so before activation creates any widget.
static void my_application_startup(GApplication *application) {
  G_APPLICATION_CLASS(my_application_parent_class)->startup(application);
}

static void my_application_shutdown(GApplication *application) {
  MyApplication *self = MY_APPLICATION(application);
  // The host was given the window and the application, so it goes before the parent class shuts
  // down.
  delete self->host;
  self->host = nullptr;
  G_APPLICATION_CLASS(my_application_parent_class)->shutdown(application);
}

static void my_application_dispose(GObject *object) {
  MyApplication *self = MY_APPLICATION(object);
  // GObject may dispose an object more than once; the null check and the reset keep the second
  // pass from deleting again.
  if (self->entryArguments != nullptr) {
    delete self->entryArguments;
    self->entryArguments = nullptr;
  }
  G_OBJECT_CLASS(my_application_parent_class)->dispose(object);
}

static void my_application_class_init(MyApplicationClass *klass) {
  G_APPLICATION_CLASS(klass)->activate = my_application_activate;
  G_APPLICATION_CLASS(klass)->local_command_line = my_application_local_command_line;
  G_APPLICATION_CLASS(klass)->startup = my_application_startup;
  G_APPLICATION_CLASS(klass)->shutdown = my_application_shutdown;
  G_OBJECT_CLASS(klass)->dispose = my_application_dispose;
}

static void my_application_init(MyApplication *self) {
  // Created with the object because the command line handler clears the list without checking for
  // null.
  self->entryArguments = new std::vector<std::string>();
  self->window = nullptr;
  self->host = nullptr;
  self->engine = nullptr;
}

MyApplication *my_application_new() {
  // GTK takes the window class or Wayland app id from the program name, which desktops use to
  // match windows to a launcher. It has to be set before GTK starts.
  g_set_prgname(kApplicationId);
  return MY_APPLICATION(g_object_new(my_application_get_type(), "application-id", kApplicationId,
                                     "flags", G_APPLICATION_DEFAULT_FLAGS, nullptr));
}
