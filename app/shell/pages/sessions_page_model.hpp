#pragma once
// The Sessions page without any toolkit: the workspace's recent sessions with a search text
// and filter chips ("All", "Active", "Finished" and, once the helped list is known, "Helped by
// me"), each row's texts and note action, the empty states, the export of the whole list and
// the entries to the history explorer and the support desk.
//
// The page holds no list of its own besides the sessions this user helped with, read once when
// it is made (a failure leaves it empty, silently); its rows follow `Workspace.sessions`.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/quvo_tone.hpp"
#include "platform/async/task.hpp"
#include "platform/ui/change_notifier.hpp"

namespace quvo::app {

class AppLocalizations;
class Workspace;

// One session row as the page shows it.
struct SessionRow {
  std::string id;
  std::string title;
  std::string subtitle;
  // The note, shown under the row in a rounded box when not empty.
  std::string note;
  std::string status;
  QuvoTone tone = QuvoTone::Neutral;
  // The "Session note" button and whether it can be pressed now.
  bool noteAction = false;
  bool noteEnabled = false;
  nlohmann::json record;
};

// One filter chip.
struct SessionChip {
  std::string code;
  std::string label;
  bool selected = false;
};

class SessionsPageModel : public quvo::ui::ChangeNotifier {
 public:
  static constexpr int kMaxWidth = 960;
  static constexpr int kRowBreakpoint = 560;
  static constexpr int kSearchWidth = 320;
  static constexpr int kSearchFullBelow = 420;
  static constexpr const char *kExportName = "quvo-sessions.json";

  enum class Empty { None, NothingMatches, NoSessions };

  // The page's ways out; an opener left empty leaves its control away.
  struct Outside {
    std::function<quvo::async::Task<void>()> authDialog;
    std::function<void()> openSupportDesk;
    std::function<void()> openHistory;
    // Saves the text under the name and says how it went.
    std::function<quvo::async::Task<void>(std::string name, std::string text)> exportText;
  };

  SessionsPageModel(Workspace &workspace, Outside outside);
  ~SessionsPageModel() override;

  [[nodiscard]] Workspace &workspace() { return workspace_; }
  [[nodiscard]] const AppLocalizations &l10n() const;
  [[nodiscard]] bool signedIn() const;

  // ---- filters ----
  [[nodiscard]] const std::string &search() const { return search_; }
  [[nodiscard]] const std::string &filter() const { return filter_; }
  [[nodiscard]] const std::vector<nlohmann::json> &helped() const { return helped_; }
  // The helped list's one load has ended (answered, failed, or never started signed out).
  [[nodiscard]] bool helpedSettled() const { return helpedSettled_; }
  void setSearch(std::string text);
  void setFilter(std::string filter);
  // Empties the search and goes back to "All".
  void clearFilters();
  [[nodiscard]] bool showFilters() const;
  [[nodiscard]] std::vector<SessionChip> chips() const;

  // ---- rows ----
  [[nodiscard]] static bool isActive(const nlohmann::json &session);
  [[nodiscard]] std::vector<nlohmann::json> shownSessions() const;
  [[nodiscard]] std::vector<SessionRow> rows() const;
  [[nodiscard]] Empty empty() const;

  // ---- actions ----
  [[nodiscard]] bool showSupportRequests() const { return static_cast<bool>(outside_.openSupportDesk); }
  void openSupportDesk();
  [[nodiscard]] bool exportEnabled() const;
  // Every session of the workspace as compact JSON (not only the rows shown).
  [[nodiscard]] std::string exportContent() const;
  [[nodiscard]] quvo::async::Task<void> exportSessions();
  [[nodiscard]] bool showFindOlder() const;
  void openHistory();
  void authDialog();

  // Reads the sessions this user helped with; done once when the page is made with a user.
  [[nodiscard]] quvo::async::Task<void> loadHelped();

 private:
  Workspace &workspace_;
  Outside outside_;
  std::string search_;
  std::string filter_ = "all";
  std::vector<nlohmann::json> helped_;
  bool helpedSettled_ = false;
  quvo::ui::Subscription workspaceSubscription_;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace quvo::app
