/*
 * Builds each page request from the applied search, status, range and top cursor, and turns the
 * stored JSON records into rows or an export. The actions that change a filter end in apply(),
 * which resets the cursor stack and calls fetch(); older() and newer() only push or pop a cursor
 * before fetching. fetch() alone replaces the rows, and listeners are told when it starts and when
 * it ends. After an await, a coroutine checks that the model still exists and is open before it
 * touches members.
 */
#include "app/core/ui/history_explorer_model.hpp"

#include <exception>

#include "app/core/api.hpp"
#include "app/core/json_fields.hpp"
#include "app/core/l10n.hpp"
#include "app/core/labels.hpp"
#include "app/core/ui/format_code.hpp"
#include "app/core/ui/history_messages.hpp"
#include "app/core/ui/text_direction.hpp"
#include "platform/text/utf16.hpp"
#include "platform/text/trim.hpp"

namespace quvo::app {
namespace {

using nlohmann::json;
using wire::textOf;

// Query values are percent-encoded: letters, digits and "-._~" stay, every other byte is
// escaped, so a search text cannot add or change a parameter.
std::string encoded(const std::string &value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                       (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                       byte == '_' || byte == '~';
    if (plain) {
      out += c;
    } else {
      out += '%';
      // The high four bits, then the low four: "&" is 0x26 and becomes "%26".
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

}  // namespace

std::string sessionRowTitle(const json &session, bool arabic, bool supportSession) {
  const std::string name = textOf(session, "peer_name").value_or("");
  if (name.empty() || supportSession) {
    return std::string(l10nFor(arabic).text(msg::kSupportSession));
  }
  return name;
}

std::string sessionRowSubtitle(const json &session, bool arabic) {
  const json *created = wire::member(session, "created");
  // A record without "created" passes a null JSON value on to dateLabel.
  std::string subtitle = dateLabel(created ? *created : json(), arabic);
  const std::string code = textOf(session, "code").value_or("");
  if (!code.empty()) {
    subtitle += " · ";
    subtitle += l10nFor(arabic).text(msg::kCode);
    subtitle += " ";
    subtitle += leftToRight(formatCode(code));
  }
  return subtitle;
}

HistoryExplorerModel::HistoryExplorerModel(bool arabic, bool audit, Outside outside)
    : arabic_(arabic), audit_(audit), outside_(std::move(outside)) {}

HistoryExplorerModel::~HistoryExplorerModel() = default;

HistoryExplorerModel::Request HistoryExplorerModel::requestThrough(Api &api) {
  // The client is captured by reference, so it must outlive the returned function.
  return [&api](std::string method, std::string path) {
    return api.request(std::move(method), std::move(path));
  };
}

std::string HistoryExplorerModel::title() const {
  return std::string(l10nFor(arabic_).text(audit_ ? msg::kAllActivity : msg::kFindOlderSessions));
}

std::string HistoryExplorerModel::searchLabel() const {
  return std::string(l10nFor(arabic_).text(audit_ ? msg::kSearchActivity : msg::kNameCodeOrNote));
}

std::optional<std::string> HistoryExplorerModel::rangeLabel() const {
  if (!range_) {
    return std::nullopt;
  }
  return shortDate(range_->first, arabic_) + " – " + shortDate(range_->last, arabic_);
}

std::vector<HistoryRow> HistoryExplorerModel::shownRows() const {
  std::vector<HistoryRow> out;
  out.reserve(rows_.size());
  for (const json &record : rows_) {
    HistoryRow row;
    if (audit_) {
      const json *created = wire::member(record, "created");
      row.title = auditEvent(textOf(record, "event").value_or(""), arabic_);
      row.status = dateLabel(created ? *created : json(), arabic_);
    } else {
      row.title = sessionRowTitle(record, arabic_);
      row.avatar = true;
      row.subtitle = sessionRowSubtitle(record, arabic_);
      const std::string state = textOf(record, "status").value_or("");
      row.status = sessionStatus(state, arabic_);
      row.tone = sessionTone(state);
    }
    out.push_back(std::move(row));
  }
  return out;
}

std::string HistoryExplorerModel::buildQuery(const std::string &search, const std::string &status,
                                             const std::optional<std::string> &cursor,
                                             const std::optional<DateRange> &range) {
  std::string query = "limit=" + std::to_string(kPageSize);
  if (!search.empty()) {
    query += "&search=" + encoded(search);
  }
  if (status != "all") {
    query += "&status=" + encoded(status);
  }
  // No cursor means no parameter, which is how the newest page is asked for.
  if (cursor) {
    query += "&cursor=" + encoded(*cursor);
  }
  if (range) {
    // A range of 5 to 9 March runs from midnight on the 5th to midnight on the 10th, so the last
    // day is covered whole.
    query += "&from=" + std::to_string(range->fromMs());
    query += "&until=" + std::to_string(range->untilMs());
  }
  return query;
}

// back() needs a cursor stack that is never empty: it starts with one entry, apply() resets it to
// one, and newer() pops only when there are two or more. Activity uses "all", which leaves the
// status parameter out.
std::string HistoryExplorerModel::query() const {
  return buildQuery(search_, audit_ ? std::string("all") : status_, cursors_.back(), range_);
}

std::string HistoryExplorerModel::path() const {
  return std::string("/api/") + (audit_ ? "audit" : "sessions") + "?" + query();
}

std::string HistoryExplorerModel::exportFileName() const {
  return std::string("quvo-") + (audit_ ? "activity" : "sessions") + "-page-" +
         std::to_string(cursors_.size()) + ".json";
}

std::string HistoryExplorerModel::exportContent() const {
  json list = json::array();
  for (const json &row : rows_) {
    list.push_back(row);
  }
  // Text the server sent that is not UTF-8 is written with replacement characters.
  return list.dump(-1, ' ', false, json::error_handler_t::replace);
}

void HistoryExplorerModel::setSearchText(std::string text) {
  // The limit counts UTF-16 units, not bytes. The comparison comes after the cut, so typing past a
  // full field that cuts back to the same text notifies nobody.
  if (quvo::text::utf16Length(text) > kSearchMaxLength) {
    text = quvo::text::truncateUtf16(text, kSearchMaxLength);
  }
  if (text != searchText_) {
    searchText_ = std::move(text);
    notifyListeners();
  }
}

quvo::async::Task<void> HistoryExplorerModel::apply() {
  if (closed_) {
    co_return;
  }
  // Changing the status or the dates also ends here, so text typed but not yet applied joins the
  // query then too.
  search_ = quvo::text::trimmed(searchText_);
  cursors_.assign(1, std::nullopt);
  co_await fetch();
}

quvo::async::Task<void> HistoryExplorerModel::fetch() {
  if (closed_ || !outside_.request) {
    co_return;
  }
  loading_ = true;
  error_.reset();
  notifyListeners();
  // The model may be destroyed while the reply is pending. The weak pointer lives in the
  // coroutine, so it can be tested without touching the model, and it has to be tested before
  // closed_, which is a member.
  std::weak_ptr<int> life = life_;
  const std::string key = audit_ ? "events" : "sessions";
  try {
    json reply = co_await outside_.request("GET", path());
    if (life.expired() || closed_) {
      co_return;
    }
    // Read into a local first: if this throws, rows_ still holds the previous page beside the
    // error.
    std::vector<json> rows = Api::rows(reply, key);
    rows_ = std::move(rows);
    nextCursor_ = textOf(reply, "nextCursor");
  } catch (const std::exception &failure) {
    if (life.expired() || closed_) {
      co_return;
    }
    error_ = errorText(failure, arabic_);
  }
  loading_ = false;
  notifyListeners();
}

quvo::async::Task<void> HistoryExplorerModel::older() {
  if (!olderEnabled()) {
    co_return;
  }
  // From {none}, a next cursor "b" gives {none, "b"}, the second page. The entry stays if the
  // fetch fails, so calling fetch() again retries that same page.
  cursors_.push_back(nextCursor_);
  co_await fetch();
}

quvo::async::Task<void> HistoryExplorerModel::newer() {
  if (!newerEnabled()) {
    co_return;
  }
  // The page gone back to is requested again, as earlier rows are not kept.
  cursors_.pop_back();
  co_await fetch();
}

quvo::async::Task<void> HistoryExplorerModel::setStatus(std::string status) {
  if (loading_ || audit_) {
    co_return;
  }
  status_ = std::move(status);
  co_await apply();
}

quvo::async::Task<void> HistoryExplorerModel::chooseDates() {
  if (loading_ || !outside_.chooseDates) {
    co_return;
  }
  // The picker can stay open longer than the model lives, so the same check as in fetch() follows
  // it. A cancelled pick leaves the range and the page as they were.
  std::weak_ptr<int> life = life_;
  std::optional<DateRange> picked = co_await outside_.chooseDates(range_);
  if (life.expired() || closed_ || !picked) {
    co_return;
  }
  range_ = picked;
  co_await apply();
}

quvo::async::Task<void> HistoryExplorerModel::clearRange() {
  if (loading_) {
    co_return;
  }
  range_.reset();
  co_await apply();
}

quvo::async::Task<void> HistoryExplorerModel::exportPage() {
  if (!exportEnabled()) {
    co_return;
  }
  std::weak_ptr<int> life = life_;
  // Taken before the await, so the file holds the page shown when the export began.
  const std::string text = exportContent();
  // Only an exception counts as a failure. A cancelled save returns false, which is ignored, so no
  // notice appears.
  bool failed = false;
  try {
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    (void)co_await outside_.save(exportFileName(), std::move(bytes));
  } catch (...) {
    failed = true;
  }
  if (failed && !life.expired() && !closed_ && outside_.notice) {
    outside_.notice(std::string(l10nFor(arabic_).text(msg::kFileNotSaved)));
  }
}

// Cancels nothing and notifies nobody; a pending fetch still finishes, but its reply is dropped
// and loading_ stays true.
void HistoryExplorerModel::close() { closed_ = true; }

}  // namespace quvo::app
