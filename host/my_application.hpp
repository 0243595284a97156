#pragma once
// The GTK application object of quvo_remote: single instance per session bus, one window
// that hosts the application library in the engine view, and the desktop host.

#include <gtk/gtk.h>

G_DECLARE_FINAL_TYPE(MyApplication, my_application, MY, APPLICATION, GtkApplication)

// The application "com.ostrel.quvoRemote", not yet run.
MyApplication *my_application_new();
