#pragma once
// The connection details dialog as widgets over `ConnectionDetails`, and the action that
// opens it from the viewer's tools.

#include <functional>
#include <memory>

#include <gtkmm/widget.h>

#include "app/core/ui/export_text.hpp"
#include "app/session_screen/connection_details.hpp"
#include "platform/async/task.hpp"

namespace quvo::app {

class SessionViewState;

// Shows the dialog in the window of `place`: the lines, the note on what the report holds,
// "Close" and "Save report" (which stays in the dialog and saves through `save`).
void showConnectionDetails(Gtk::Widget &place, std::shared_ptr<ConnectionDetails> details,
                           SaveLocalFile save);

// "Connection details": releases the stage's input, collects the figures and opens the
// dialog while `place` still shows the screen; a failure becomes the screen's notice. The
// report is saved with `save` (by default the desktop's save dialog).
[[nodiscard]] quvo::async::Task<void> openConnectionDetails(
    Gtk::Widget &place, SessionViewState &state, std::weak_ptr<void> mounted,
    std::function<void()> releaseInput, SaveLocalFile save = {});

}  // namespace quvo::app
