#pragma once
// Counts the widgets that were given a parent while the counter exists and that are not
// finalized yet: a screen that rebuilds the same content again and again must not make this
// number grow. Widgets are noticed through the "parent-set" signal, which every widget put
// into a container emits, and forgotten through a weak reference when they are finalized.

#include <glib-object.h>
#include <gtk/gtk.h>

#include <set>

namespace quvo::app::testing {

class LiveWidgets {
 public:
  LiveWidgets()
      : signal_(g_signal_lookup("parent-set", GTK_TYPE_WIDGET)),
        hook_(g_signal_add_emission_hook(signal_, 0, &LiveWidgets::parentSetCb, this, nullptr)) {}
  LiveWidgets(const LiveWidgets &) = delete;
  LiveWidgets &operator=(const LiveWidgets &) = delete;
  ~LiveWidgets() {
    g_signal_remove_emission_hook(signal_, hook_);
    for (GObject *widget : live_) {
      g_object_weak_unref(widget, &LiveWidgets::finalizedCb, this);
    }
  }

  [[nodiscard]] std::size_t count() const { return live_.size(); }

 private:
  static gboolean parentSetCb(GSignalInvocationHint *, guint count, const GValue *values,
                              gpointer self) {
    auto *counter = static_cast<LiveWidgets *>(self);
    if (count > 0) {
      GObject *widget = G_OBJECT(g_value_get_object(&values[0]));
      if (counter->live_.insert(widget).second) {
        g_object_weak_ref(widget, &LiveWidgets::finalizedCb, counter);
      }
    }
    return TRUE;  // stay installed
  }
  static void finalizedCb(gpointer self, GObject *gone) {
    static_cast<LiveWidgets *>(self)->live_.erase(gone);
  }

  guint signal_;
  gulong hook_;
  std::set<GObject *> live_;
};

}  // namespace quvo::app::testing
