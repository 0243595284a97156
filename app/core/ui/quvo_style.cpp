/*
 * Keeps two CSS providers on the default screen, a fixed base and a replaceable colour block,
 * together with the theme last applied. install() creates both once, apply() makes sure that has
 * happened and reloads only the colours, and current() reads the stored theme. The state is one
 * function-local static without a lock.
 */
#include "app/core/ui/quvo_style.hpp"

#include <gdkmm/screen.h>
#include <giomm/resource.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>

// The bundle compiled from resources/quvo.gresource.xml.
extern "C" GResource *quvo_ui_get_resource(void);

namespace quvo::app {

namespace {

struct Providers {
  Glib::RefPtr<Gtk::CssProvider> base;
  Glib::RefPtr<Gtk::CssProvider> colours;
  QuvoTheme theme = QuvoDesign::theme(Brightness::Light);
};

Providers &providers() {
  static Providers p;
  return p;
}

// Above the desktop theme, below the user's own overrides.
constexpr guint kPriority = GTK_STYLE_PROVIDER_PRIORITY_APPLICATION;

}  // namespace

void QuvoStyle::install() {
  Providers &p = providers();
  // The base provider doubles as the installed mark, which is why it is stored last.
  if (p.base) {
    return;
  }
  // Registered by hand: a static library may drop the bundle's self-registering constructor.
  static const bool registered = [] {
    g_resources_register(quvo_ui_get_resource());
    return true;
  }();
  (void)registered;
  auto screen = Gdk::Screen::get_default();
  p.colours = Gtk::CssProvider::create();
  p.colours->load_from_data(QuvoDesign::css(p.theme));
  Gtk::StyleContext::add_provider_for_screen(screen, p.colours, kPriority);
  auto css = Gio::Resource::lookup_data_global("/com/ostrel/quvoRemote/quvo.css");
  gsize size = 0;
  const char *data = static_cast<const char *>(css->get_data(size));
  auto base = Gtk::CssProvider::create();
  // Resource bytes come with a length, so the string is built from both and not from a terminator.
  base->load_from_data(std::string(data, size) + QuvoDesign::textStylesCss());
  Gtk::StyleContext::add_provider_for_screen(screen, base, kPriority);
  p.base = base;
}

void QuvoStyle::apply(const QuvoTheme &theme) {
  install();
  Providers &p = providers();
  p.theme = theme;
  // The screen already holds this provider, so reloading it replaces the old colours without
  // adding another.
  p.colours->load_from_data(QuvoDesign::css(theme));
}

void QuvoStyle::addAreaStyle(bool &installed, const char *css, const char *area) {
  if (installed) {
    return;
  }
  auto screen = Gdk::Screen::get_default();
  if (!screen) {
    return;
  }
  // Set before parsing, so broken rules are warned about once and not on later calls. Without a
  // screen the flag stays false and a later call tries again.
  installed = true;
  auto provider = Gtk::CssProvider::create();
  try {
    provider->load_from_data(css);
  } catch (const Glib::Error &error) {
    g_warning("%s style not loaded: %s", area, error.what().c_str());
    return;
  }
  // Above the base stylesheet, so the area's rules win over the generic ones.
  Gtk::StyleContext::add_provider_for_screen(screen, provider,
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
}

const QuvoTheme &QuvoStyle::current() {
  return providers().theme;
}

}  // namespace quvo::app
