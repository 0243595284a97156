/*
 * Fixes the mark's tone to Info and forwards everything else to the shared state layout.
 */
#include "app/core/ui/pages/empty_state.hpp"

namespace quvo::app {

EmptyState::EmptyState(const std::string &iconName, const std::string &title,
                       const std::string &detail, Gtk::Widget *action, bool inPane)
    : StateLayout(*makeStateMark(iconName, QuvoTone::Info), title, detail, action, inPane) {}

}  // namespace quvo::app
