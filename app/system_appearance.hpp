#pragma once
// The desktop's appearance wishes: dark or light, and high contrast.
//
// Read from GTK's settings (the theme name and "gtk-application-prefer-dark-theme", which
// the desktop's settings daemon or settings.ini set) and from the desktop portal's
// "color-scheme" setting when a portal runs; the portal's explicit choice wins. Both are
// watched, and `changed` fires when the result moves. Asking the portal never blocks the
// loop: until it answers, GTK's settings decide.

#include <cstdint>
#include <memory>
#include <optional>

#include <glibmm/refptr.h>
#include <sigc++/connection.h>

#include "platform/ui/signal.hpp"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GVariant GVariant;

namespace Gtk {
class Settings;
}

namespace quvo::app {

class SystemAppearance {
 public:
  SystemAppearance();
  ~SystemAppearance();
  SystemAppearance(const SystemAppearance &) = delete;
  SystemAppearance &operator=(const SystemAppearance &) = delete;

  [[nodiscard]] bool dark() const;
  [[nodiscard]] bool highContrast() const { return highContrast_; }
  [[nodiscard]] quvo::ui::Signal<> &changed() { return changed_; }

 private:
  struct PortalReply;
  void readSettings();
  void askPortal();
  void onPortalScheme(std::uint32_t scheme);
  static void portalSignalCb(GDBusConnection *, const char *, const char *, const char *,
                             const char *, GVariant *parameters, void *self);

  Glib::RefPtr<Gtk::Settings> settings_;
  sigc::connection themeName_;
  sigc::connection preferDark_;
  bool settingsDark_ = false;
  bool highContrast_ = false;
  // 0 no preference, 1 dark, 2 light; nothing until the portal answered.
  std::optional<std::uint32_t> portalScheme_;
  GDBusConnection *bus_ = nullptr;
  unsigned portalSignal_ = 0;
  std::shared_ptr<SystemAppearance *> self_;
  quvo::ui::Signal<> changed_;
};

}  // namespace quvo::app
