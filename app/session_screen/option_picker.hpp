#pragma once
// `pickOption`: the session screen's option picker, a modal dialog over the window of a place.
// Each option is one entry: a filled check circle on the current value, else an empty one,
// the label and, when given, its hint in a smaller style under it. Choosing an entry closes
// the dialog with its value; Escape, a click outside or "Cancel" dismiss it (no value).

#include <optional>
#include <string>
#include <vector>

#include <gtkmm/widget.h>

#include "app/session_screen/viewer_tools.hpp"
#include "platform/async/task.hpp"

namespace quvo::app {

class AppLocalizations;

[[nodiscard]] quvo::async::Task<std::optional<std::string>> pickOption(
    Gtk::Widget &place, const AppLocalizations &l10n, std::string title,
    std::vector<PickerOption> options, std::string current);

}  // namespace quvo::app
