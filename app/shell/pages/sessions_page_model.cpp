/*
 * Turns the workspace's sessions into what a list page shows: filter chips, rows, an empty state
 * and an export. Rows, chips and the empty state are not stored but computed on each call from the
 * sessions, the search text and the filter, and listeners are told when to read them again. A
 * second list, helped_, is requested once from the constructor for a signed-in user and feeds the
 * "helped" filter. Actions that lead out of the page go through the Outside callbacks, which are
 * checked before use.
 */
#include "app/shell/pages/sessions_page_model.hpp"

#include <algorithm>

#include <glib.h>

#include "app/core/api.hpp"
#include "app/core/json_fields.hpp"
#include "app/core/l10n.hpp"
#include "app/core/labels.hpp"
#include "app/core/workspace.hpp"
#include "app/core/ui/history_explorer_model.hpp"
#include "app/core/ui/history_messages.hpp"
#include "app/shell/pages/sessions_page_messages.hpp"
#include "platform/text/trim.hpp"

namespace quvo::app {
namespace {

using nlohmann::json;
using wire::textOf;

// Case-insensitive over the whole of Unicode (Arabic has no case; Latin and others do).
std::string lowered(const std::string &text) {
  // GLib returns a new string that must be freed with g_free(), so it is copied first. A null
  // result falls back to the text unchanged.
  gchar *down = g_utf8_strdown(text.c_str(), static_cast<gssize>(text.size()));
  std::string out = down ? down : text;
  g_free(down);
  return out;
}

}  // namespace

SessionsPageModel::SessionsPageModel(Workspace &workspace, Outside outside)
    : workspace_(workspace), outside_(std::move(outside)) {
  workspaceSubscription_ = workspace_.addListener([this] { notifyListeners(); });
  if (signedIn()) {
    // The request runs on its own and the constructor does not wait for it. Until it succeeds
    // helped_ is empty and the "helped" chip is absent.
    async::spawn(loadHelped());
  } else {
    helpedSettled_ = true;
  }
}

SessionsPageModel::~SessionsPageModel() = default;

const AppLocalizations &SessionsPageModel::l10n() const { return l10nFor(workspace_.arabic()); }

bool SessionsPageModel::signedIn() const { return workspace_.user().is_object(); }

void SessionsPageModel::setSearch(std::string text) {
  if (text != search_) {
    search_ = std::move(text);
    notifyListeners();
  }
}

void SessionsPageModel::setFilter(std::string filter) {
  if (filter != filter_) {
    filter_ = std::move(filter);
    notifyListeners();
  }
}

void SessionsPageModel::clearFilters() {
  search_.clear();
  filter_ = "all";
  notifyListeners();
}

bool SessionsPageModel::showFilters() const {
  // Three sessions or fewer need no filters, unless there is a helped list to switch to.
  return workspace_.sessions().size() > 3 || !helped_.empty();
}

std::vector<SessionChip> SessionsPageModel::chips() const {
  const AppLocalizations &words = l10n();
  std::vector<SessionChip> out = {
      {"all", std::string(words(msg::kChipAll)), false},
      {"active", std::string(words(msg::kChipActive)), false},
      {"closed", std::string(words(msg::kChipFinished)), false},
  };
  if (!helped_.empty()) {
    out.push_back({"helped", std::string(words(msg::kChipHelped)), false});
  }
  for (SessionChip &chip : out) {
    chip.selected = chip.code == filter_;
  }
  return out;
}

// A status outside this list, or none at all, counts as finished. The "active" and "closed"
// filters thus split the sessions with no overlap and no gap.
bool SessionsPageModel::isActive(const json &session) {
  static constexpr std::string_view kActive[] = {"waiting", "created", "pending", "approved",
                                                 "connected"};
  const std::string status = textOf(session, "status").value_or("");
  return std::find(std::begin(kActive), std::end(kActive), status) != std::end(kActive);
}

std::vector<json> SessionsPageModel::shownSessions() const {
  // "helped" switches to another list instead of narrowing this one, and neither status check
  // below applies to it.
  const std::vector<json> &source = filter_ == "helped" ? helped_ : workspace_.sessions();
  // Spaces around the search are ignored, so a blank search matches everything. The fields are
  // joined by spaces, so "ann 123" finds the name "Ann" with the code "123456789".
  const std::string needle = lowered(quvo::text::trimmed(search_));
  std::vector<json> out;
  for (const json &session : source) {
    if (filter_ == "active" && !isActive(session)) {
      continue;
    }
    if (filter_ == "closed" && isActive(session)) {
      continue;
    }
    if (!needle.empty()) {
      // The code as stored, not grouped: "123 456" does not find "123456789".
      const std::string haystack = lowered(textOf(session, "peer_name").value_or("") + " " +
                                           textOf(session, "code").value_or("") + " " +
                                           textOf(session, "note").value_or(""));
      if (haystack.find(needle) == std::string::npos) {
        continue;
      }
    }
    out.push_back(session);
  }
  return out;
}

std::vector<SessionRow> SessionsPageModel::rows() const {
  const bool arabic = workspace_.arabic();
  const json &user = workspace_.user();
  const std::optional<std::string> userOrg = textOf(user, "org");
  std::vector<SessionRow> out;
  for (const json &session : shownSessions()) {
    SessionRow row;
    row.record = session;
    row.id = textOf(session, "id").value_or("");
    row.title = sessionRowTitle(session, arabic, filter_ == "helped");
    row.subtitle = sessionRowSubtitle(session, arabic);
    row.note = textOf(session, "note").value_or("");
    const std::string status = textOf(session, "status").value_or("");
    row.status = sessionStatus(status, arabic);
    row.tone = sessionTone(status);
    const std::optional<std::string> org = textOf(session, "org");
    // The has_value() test matters: two missing organisations would compare equal and offer the
    // action to a user who has none.
    row.noteAction = canManage(session, user) && org.has_value() && org == userOrg;
    // While the workspace is busy the action stays in the row but is disabled, since a save would
    // be refused.
    row.noteEnabled = row.noteAction && !workspace_.busy();
    out.push_back(std::move(row));
  }
  return out;
}

SessionsPageModel::Empty SessionsPageModel::empty() const {
  if (!shownSessions().empty()) {
    return Empty::None;
  }
  // A filter other than "all" gives NothingMatches even when the workspace has no sessions;
  // NoSessions is kept for the unfiltered list.
  if (!workspace_.sessions().empty() || filter_ != "all") {
    return Empty::NothingMatches;
  }
  return Empty::NoSessions;
}

void SessionsPageModel::openSupportDesk() {
  if (outside_.openSupportDesk) {
    outside_.openSupportDesk();
  }
}

bool SessionsPageModel::exportEnabled() const { return !workspace_.sessions().empty(); }

// Exports the workspace's whole list, whatever the search and filter show; the helped list is not
// part of it.
std::string SessionsPageModel::exportContent() const {
  json list = json::array();
  for (const json &session : workspace_.sessions()) {
    list.push_back(session);
  }
  // Writes compact JSON on one line. Invalid UTF-8 is replaced by U+FFFD, where the default
  // handler would throw.
  return list.dump(-1, ' ', false, json::error_handler_t::replace);
}

quvo::async::Task<void> SessionsPageModel::exportSessions() {
  if (!exportEnabled() || !outside_.exportText) {
    co_return;
  }
  co_await outside_.exportText(kExportName, exportContent());
}

bool SessionsPageModel::showFindOlder() const {
  return !workspace_.sessions().empty() && static_cast<bool>(outside_.openHistory);
}

void SessionsPageModel::openHistory() {
  if (showFindOlder()) {
    outside_.openHistory();
  }
}

void SessionsPageModel::authDialog() {
  if (outside_.authDialog) {
    async::spawn(outside_.authDialog());
  }
}

quvo::async::Task<void> SessionsPageModel::loadHelped() {
  // The page may be destroyed during the request. The reply stays in a local until this pointer
  // shows that the model still exists.
  std::weak_ptr<int> life = life_;
  std::vector<json> sessions;
  try {
    json reply = co_await workspace_.api().request("GET", "/api/sessions?assisted=me&limit=100");
    sessions = Api::rows(reply, "sessions");
  } catch (...) {
    // The helped list is a convenience: without it the chip simply does not appear.
    if (!life.expired()) {
      helpedSettled_ = true;
    }
    co_return;
  }
  if (life.expired()) {
    co_return;
  }
  helped_ = std::move(sessions);
  helpedSettled_ = true;
  notifyListeners();
}

}  // namespace quvo::app
