/*
 * Merges two sources into one dark-or-light answer plus a high-contrast flag: GTK's settings, read
 * at once, and the desktop portal, which replies later over the session bus. The constructor reads
 * and watches the settings, then subscribes to the portal's signal and asks for its current value.
 * Both the reply and later signals pass through `schemeOf` into `onPortalScheme`. Listeners are
 * told only when the merged result differs from before.
 */
#include "app/system_appearance.hpp"
#include "platform/async/gerror_ptr.hpp"

#include <gio/gio.h>
#include <gtkmm/settings.h>

#include <string>

namespace quvo::app {

namespace {

constexpr char kPortalName[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char kSettingsInterface[] = "org.freedesktop.portal.Settings";
constexpr char kAppearance[] = "org.freedesktop.appearance";
constexpr char kColorScheme[] = "color-scheme";
// After a second without a reply the call fails, and `doneCb` handles that like a missing portal.
constexpr int kPortalTimeoutMs = 1000;

// The number inside however many variant layers the portal wraps it in.
std::optional<std::uint32_t> schemeOf(GVariant *value) {
  // The loop holds one reference to the current layer and swaps it for the next, leaving the
  // caller's `value` alone. A number wrapped twice takes two turns, while a bare one skips the
  // loop. Any type other than uint32 gives nothing.
  GVariant *inner = g_variant_ref(value);
  while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
    GVariant *next = g_variant_get_variant(inner);
    g_variant_unref(inner);
    inner = next;
  }
  std::optional<std::uint32_t> out;
  if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) {
    out = g_variant_get_uint32(inner);
  }
  g_variant_unref(inner);
  return out;
}

}  // namespace

// Carries a weak hold on the appearance through the asynchronous portal call.
struct SystemAppearance::PortalReply {
  std::weak_ptr<SystemAppearance *> owner;

  static void doneCb(GObject *source, GAsyncResult *result, gpointer data) {
    // Taking ownership first frees the reply on both ways out.
    std::unique_ptr<PortalReply> reply(static_cast<PortalReply *>(data));
    quvo::GErrorPtr error;
    GVariant *answer =
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, quvo::out(error));
    if (answer == nullptr) {
      // No portal on this desktop: GTK's settings decide.
      g_debug("appearance: no portal colour scheme: %s", error ? error->message : "");
      return;
    }
    GVariant *value = g_variant_get_child_value(answer, 0);
    std::optional<std::uint32_t> scheme = schemeOf(value);
    g_variant_unref(value);
    g_variant_unref(answer);
    // The call is not cancelled when the appearance is destroyed; the weak hold is then empty and
    // the late answer is dropped.
    if (auto owner = reply->owner.lock(); owner && scheme) {
      (*owner)->onPortalScheme(*scheme);
    }
  }
};

SystemAppearance::SystemAppearance()
    : settings_(Gtk::Settings::get_default()),
      self_(std::make_shared<SystemAppearance *>(this)) {
  readSettings();
  if (settings_) {
    // Compares the merged result, not the raw settings: while the portal says dark, a change from
    // a light to a dark GTK theme updates `settingsDark_` but emits nothing.
    auto reread = [this] {
      const bool dark = this->dark();
      const bool contrast = highContrast_;
      readSettings();
      if (dark != this->dark() || contrast != highContrast_) {
        changed_.emit();
      }
    };
    themeName_ = settings_->property_gtk_theme_name().signal_changed().connect(reread);
    preferDark_ =
        settings_->property_gtk_application_prefer_dark_theme().signal_changed().connect(reread);
  }
  askPortal();
}

SystemAppearance::~SystemAppearance() {
  // The handlers capture `this`, so they are cut off before the members go.
  themeName_.disconnect();
  preferDark_.disconnect();
  if (bus_ != nullptr) {
    if (portalSignal_ != 0) {
      g_dbus_connection_signal_unsubscribe(bus_, portalSignal_);
    }
    g_object_unref(bus_);
  }
}

bool SystemAppearance::dark() const {
  if (portalScheme_ == 1u) {
    return true;
  }
  if (portalScheme_ == 2u) {
    return false;
  }
  // Reached before the portal has answered, and for 0 or any number other than 1 and 2.
  return settingsDark_;
}

void SystemAppearance::readSettings() {
  if (!settings_) {
    return;
  }
  const std::string theme = settings_->property_gtk_theme_name().get_value();
  // "HighContrastInverse" sets both flags, while "Adwaita-dark" sets only the dark one.
  highContrast_ = theme.starts_with("HighContrast");
  settingsDark_ = settings_->property_gtk_application_prefer_dark_theme().get_value() ||
                  theme.ends_with("-dark") || theme.ends_with(":dark") ||
                  theme == "HighContrastInverse";
}

void SystemAppearance::askPortal() {
  // The program is already on the session bus, so this returns its shared connection.
  quvo::GErrorPtr error;
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, quvo::out(error));
  if (bus_ == nullptr) {
    g_debug("appearance: no session bus: %s", error ? error->message : "");
    return;
  }
  // Subscribed before the value is read, so a change made in between is not missed. `kAppearance`
  // filters on the signal's first argument, which is why the callback checks only the key.
  portalSignal_ = g_dbus_connection_signal_subscribe(
      bus_, kPortalName, kSettingsInterface, "SettingChanged", kPortalPath, kAppearance,
      G_DBUS_SIGNAL_FLAGS_NONE, &SystemAppearance::portalSignalCb, this, nullptr);
  // Not started on demand: a desktop that uses a portal already runs it.
  g_dbus_connection_call(bus_, kPortalName, kPortalPath, kSettingsInterface, "Read",
                         g_variant_new("(ss)", kAppearance, kColorScheme), nullptr,
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, kPortalTimeoutMs, nullptr,
                         &PortalReply::doneCb, new PortalReply{self_});
}

void SystemAppearance::portalSignalCb(GDBusConnection *, const char *, const char *,
                                      const char *, const char *, GVariant *parameters,
                                      void *self) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) {
    return;
  }
  const char *space = nullptr;
  const char *key = nullptr;
  GVariant *value = nullptr;
  // The two strings are borrowed from `parameters`; only `value` is a new reference, released
  // below whether or not the key matched.
  g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
  if (g_strcmp0(key, kColorScheme) == 0) {
    if (std::optional<std::uint32_t> scheme = schemeOf(value)) {
      static_cast<SystemAppearance *>(self)->onPortalScheme(*scheme);
    }
  }
  g_variant_unref(value);
}

void SystemAppearance::onPortalScheme(std::uint32_t scheme) {
  // Moving from no answer to 2 while GTK's settings are light stores the number without emitting,
  // since the result stays light.
  const bool before = dark();
  portalScheme_ = scheme;
  if (before != dark()) {
    changed_.emit();
  }
}

}  // namespace quvo::app
