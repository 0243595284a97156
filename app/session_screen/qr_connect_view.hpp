#pragma once
// The technician's "Share this code" card: the support link as a QR code, the support code,
// its expiry, the two copy buttons and the waiting row.

#include <gtkmm/widget.h>

namespace quvo::app {

class SessionViewState;

Gtk::Widget *supportCodeCard(SessionViewState &state);

}  // namespace quvo::app
