#pragma once
// The asked side of asks to share, on screen: the consent dialog ("Sam asks to see your
// screen", Decline and Allow) and the inbox as the shell keeps it, with the window's return
// to the foreground fed in.

#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "app/sharing/share_ask.hpp"
#include "app/core/share_ask_inbox_handle.hpp"
#include "platform/async/task.hpp"

namespace Gtk {
class Widget;
}

namespace quvo::app {

// Shows the consent dialog for an ask ("title", "body") over the root screen, which neither a
// click outside nor Escape dismisses: true for Allow, false for Decline, none when `closing`
// completed first or the root screen is not shown.
[[nodiscard]] quvo::async::Task<std::optional<bool>> askToShareDialog(
    Gtk::Widget &root, nlohmann::json ask, std::shared_ptr<AskClosing> closing);

// A started inbox whose dialogs open over `root`; it is disposed when the handle goes.
[[nodiscard]] std::unique_ptr<ShareAskInboxHandle> makeShareAskInbox(
    Gtk::Widget &root, Workspace &workspace, ShareAskInboxWiring wiring,
    SharingServices services = {});

}  // namespace quvo::app
