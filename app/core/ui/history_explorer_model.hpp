#pragma once
// The history explorer without any toolkit: pages of the server's session records or activity
// events, 30 at a time from the newest, with an applied search text, a status filter (sessions
// only), a date range and a stack of page cursors for going to older pages and back.
//
// `cursors` holds one entry per page visited, the last being the page shown (none: the newest
// page). Applying a search, status or range starts again at the newest page; "Older", "Newer"
// and the retry fetch without applying, so text typed but not applied never reaches a query.
// One fetch runs at a time (every control that starts one is disabled while loading). Once
// `close` was called, replies and picked dates are dropped.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/quvo_tone.hpp"
#include "app/core/ui/date_range.hpp"
#include "app/core/ui/export_text.hpp"
#include "platform/async/task.hpp"
#include "platform/ui/change_notifier.hpp"

namespace quvo::app {

class Api;

// One row as the explorer shows it.
struct HistoryRow {
  std::string title;
  std::string subtitle;
  // Sessions: the status pill's label and tone. Activity: the date, shown small.
  std::string status;
  QuvoTone tone = QuvoTone::Neutral;
  // Sessions carry an avatar of their title.
  bool avatar = false;
};

// A session record's row title: its "peer_name", or "Support session" when that is empty (or
// when `supportSession` asks for it).
[[nodiscard]] std::string sessionRowTitle(const nlohmann::json &session, bool arabic,
                                          bool supportSession = false);
// A session record's row subtitle: when it was created, then " · Code " and the code grouped in
// threes, kept left to right inside right-to-left text.
[[nodiscard]] std::string sessionRowSubtitle(const nlohmann::json &session, bool arabic);

class HistoryExplorerModel : public quvo::ui::ChangeNotifier {
 public:
  static constexpr int kPageSize = 30;
  static constexpr std::size_t kSearchMaxLength = 120;
  static constexpr int kMaxWidth = 680;
  static constexpr int kMaxHeight = 640;

  using Request = std::function<quvo::async::Task<nlohmann::json>(std::string method,
                                                                 std::string path)>;
  struct Outside {
    Request request;
    SaveLocalFile save;
    // The date-range picker: the picked range, or none when cancelled.
    std::function<quvo::async::Task<std::optional<DateRange>>(std::optional<DateRange>)>
        chooseDates;
    std::function<void(std::string)> notice;
  };

  // `audit`: activity events, else session records.
  HistoryExplorerModel(bool arabic, bool audit, Outside outside);
  ~HistoryExplorerModel() override;
  // Requests through the workspace's client.
  [[nodiscard]] static Request requestThrough(Api &api);

  [[nodiscard]] bool arabic() const { return arabic_; }
  [[nodiscard]] bool audit() const { return audit_; }
  [[nodiscard]] std::string title() const;
  [[nodiscard]] std::string searchLabel() const;

  // ---- state ----
  [[nodiscard]] const std::string &searchText() const { return searchText_; }
  [[nodiscard]] const std::vector<std::optional<std::string>> &cursors() const { return cursors_; }
  [[nodiscard]] const std::vector<nlohmann::json> &rows() const { return rows_; }
  [[nodiscard]] const std::optional<DateRange> &range() const { return range_; }
  [[nodiscard]] const std::string &status() const { return status_; }
  [[nodiscard]] const std::string &search() const { return search_; }
  [[nodiscard]] const std::optional<std::string> &nextCursor() const { return nextCursor_; }
  [[nodiscard]] const std::optional<std::string> &error() const { return error_; }
  [[nodiscard]] bool loading() const { return loading_; }
  [[nodiscard]] bool closed() const { return closed_; }

  // ---- what the panel offers ----
  [[nodiscard]] bool newerEnabled() const { return !loading_ && cursors_.size() >= 2; }
  [[nodiscard]] bool olderEnabled() const { return !loading_ && !error_ && nextCursor_; }
  [[nodiscard]] bool exportEnabled() const { return !loading_ && !error_ && !rows_.empty(); }
  // The search field and button, the dates and the status chips.
  [[nodiscard]] bool controlsEnabled() const { return !loading_; }
  [[nodiscard]] bool showsStatusChips() const { return !audit_; }
  // "5 Mar 2024 – 9 Mar 2024" while a range is set.
  [[nodiscard]] std::optional<std::string> rangeLabel() const;
  [[nodiscard]] std::vector<HistoryRow> shownRows() const;

  // The query of the page shown, in the order the server expects.
  [[nodiscard]] std::string query() const;
  [[nodiscard]] static std::string buildQuery(const std::string &search, const std::string &status,
                                              const std::optional<std::string> &cursor,
                                              const std::optional<DateRange> &range);
  [[nodiscard]] std::string path() const;
  // "quvo-sessions-page-2.json" on the second page.
  [[nodiscard]] std::string exportFileName() const;
  // The page's rows as a compact JSON array.
  [[nodiscard]] std::string exportContent() const;

  // ---- actions ----
  // What is typed in the field (kept to 120 characters); changes no query.
  void setSearchText(std::string text);
  // The newest page with the field's text trimmed as the search.
  [[nodiscard]] quvo::async::Task<void> apply();
  // The page the cursors point at, again.
  [[nodiscard]] quvo::async::Task<void> fetch();
  [[nodiscard]] quvo::async::Task<void> older();
  [[nodiscard]] quvo::async::Task<void> newer();
  [[nodiscard]] quvo::async::Task<void> setStatus(std::string status);
  [[nodiscard]] quvo::async::Task<void> chooseDates();
  [[nodiscard]] quvo::async::Task<void> clearRange();
  [[nodiscard]] quvo::async::Task<void> exportPage();
  // The panel has gone: later replies change nothing.
  void close();

 private:
  bool arabic_;
  bool audit_;
  Outside outside_;
  std::string searchText_;
  std::vector<std::optional<std::string>> cursors_{std::nullopt};
  std::vector<nlohmann::json> rows_;
  std::optional<DateRange> range_;
  std::string status_ = "all";
  std::string search_;
  std::optional<std::string> nextCursor_;
  std::optional<std::string> error_;
  bool loading_ = true;
  bool closed_ = false;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace quvo::app
