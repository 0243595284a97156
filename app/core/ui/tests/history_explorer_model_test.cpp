// The history explorer's queries, cursor stack, failures, late replies and page exports, the
// date ranges it sends (one local day across daylight-saving changes, with the zone pinned),
// and the date-range picker's bounds and picking.

#include <cstdlib>
#include <ctime>
#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/core/api_exception.hpp"
#include "app/core/ui/date_range_picker_model.hpp"
#include "app/core/ui/history_explorer_model.hpp"
#include "platform/async/ops.hpp"

namespace quvo::app {
namespace {

using nlohmann::json;
using quvo::async::Completer;
using quvo::async::Task;

// Pins the local time zone for one test and puts the old one back.
class PinnedZone {
 public:
  // Changes the environment of the whole process, so a test must not run other threads that read
  // it meanwhile. The old value is copied at once because setenv may invalidate the pointer from
  // getenv, and tzset makes the C library take up the new zone.
  explicit PinnedZone(const char *zone) {
    if (const char *old = std::getenv("TZ")) {
      old_ = old;
    }
    setenv("TZ", zone, 1);
    tzset();
  }
  // Runs on an early return from a failed ASSERT too, so later tests do not inherit the zone.
  ~PinnedZone() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Empty when TZ was not set at all, which is restored with unsetenv; an empty TZ would be a
  // different setting.
  std::optional<std::string> old_;
};

// Builds a predictable record: even numbers are connected, odd ones ended. Record 0 has no peer
// name, which exercises the fallback title, and created grows by one millisecond per record.
json sessionRecord(int i) {
  return json{{"id", "s" + std::to_string(i)},
              {"status", i % 2 ? "ended" : "connected"},
              {"peer_name", i == 0 ? "" : "Peer " + std::to_string(i)},
              {"code", "123456789"},
              {"note", ""},
              {"created", 1'700'000'000'000 + i},
              {"owner", "u1"},
              {"org", "w1"}};
}

// A server that answers each request from a queue of replies (or failures), or keeps it
// waiting until the test answers it.
class Pages {
 public:
  std::vector<std::string> paths;
  // Replies are functions, not values, so that a scripted failure can throw at the point where a
  // real request would.
  std::deque<std::function<json()>> replies;
  // Applies to the next request only; request() clears it when it is used.
  bool holdNext = false;
  std::vector<Completer<json>> held;

  // The returned function keeps a pointer to this object, so the Pages must outlive the model that
  // calls it. The path is recorded before any reply is chosen, which means held and failed
  // requests are counted in paths as well.
  HistoryExplorerModel::Request request() {
    return [this](std::string method, std::string path) -> Task<json> {
      EXPECT_EQ(method, "GET");
      paths.push_back(path);
      if (holdNext) {
        holdNext = false;
        held.emplace_back();
        // The completer is passed by value and the test later completes the entry in held, so the
        // two copies refer to the same pending result.
        return wait(held.back());
      }
      // A request nobody scripted fails the test, but still gets an empty object so that the
      // waiting coroutine can finish and the run does not hang.
      if (replies.empty()) {
        ADD_FAILURE() << "unscripted " << path;
        return answer([] { return json::object(); });
      }
      auto next = std::move(replies.front());
      replies.pop_front();
      return answer(std::move(next));
    };
  }
  // Queues count records starting at number first: page(30, 30, "c2") answers with s30 to s59 and
  // the cursor c2. Without next the reply has no nextCursor, which is how the oldest page looks.
  void page(int first, int count, std::optional<std::string> next, const char *key = "sessions") {
    replies.emplace_back([=] {
      json rows = json::array();
      for (int i = first; i < first + count; ++i) {
        rows.push_back(sessionRecord(i));
      }
      json reply = {{key, rows}};
      if (next) {
        reply["nextCursor"] = *next;
      }
      return reply;
    });
  }
  void failure(const char *text) {
    replies.emplace_back([text]() -> json { throw ApiException(text, 503); });
  }

 private:
  // A coroutine with its function as a by-value parameter, so the function lives in the
  // coroutine's frame. An exception thrown by fn reaches whoever awaits the task, not the code
  // that started the request.
  static Task<json> answer(std::function<json()> fn) { co_return fn(); }
  static Task<json> wait(Completer<json> done) { co_return co_await done; }
};

// Drives the loop until the task ends, so the lines after a run() see the finished state.
void run(Task<void> task) { quvo::async::runUntilComplete(std::move(task)); }

class HistoryExplorerTest : public ::testing::Test {
 protected:
  // The callbacks capture the fixture, so the model must be gone before it. The tests keep the
  // model in a local variable, which is destroyed first.
  std::unique_ptr<HistoryExplorerModel> make(bool audit, bool arabic = false) {
    HistoryExplorerModel::Outside outside;
    outside.request = pages.request();
    outside.save = [this](std::string name, std::vector<std::uint8_t> bytes) -> Task<bool> {
      // Recorded before the failure is thrown, so saved counts attempts and not successes.
      saved.emplace_back(name, std::string(bytes.begin(), bytes.end()));
      if (saveFails) {
        throw std::runtime_error("disk full");
      }
      co_return saveAnswer;
    };
    outside.chooseDates = [this](std::optional<DateRange> current)
        -> Task<std::optional<DateRange>> {
      offered.push_back(current);
      co_return picked;
    };
    outside.notice = [this](std::string text) { notices.push_back(std::move(text)); };
    return std::make_unique<HistoryExplorerModel>(arabic, audit, std::move(outside));
  }

  Pages pages;
  std::vector<std::pair<std::string, std::string>> saved;
  bool saveFails = false;
  // What the save reports when it does not throw; false stands for a cancelled dialog.
  bool saveAnswer = true;
  // The range handed to the picker on each call, so a test can check what it was opened with.
  std::vector<std::optional<DateRange>> offered;
  // The picker's answer; empty means it was cancelled.
  std::optional<DateRange> picked;
  std::vector<std::string> notices;
};

// Follows the cursor stack from page to page. Its depth is the page number: one entry is the
// newest page, requested without a cursor, and older() adds the cursor that the last reply
// supplied.
TEST_F(HistoryExplorerTest, QueriesFollowTheCursorStackAndTheAppliedSearch) {
  auto model = make(false);
  EXPECT_TRUE(model->loading());
  EXPECT_FALSE(model->newerEnabled());
  pages.page(0, 30, "c1");
  run(model->fetch());
  EXPECT_EQ(pages.paths.back(), "/api/sessions?limit=30");
  EXPECT_EQ(model->rows().size(), 30u);
  EXPECT_EQ(model->exportFileName(), "quvo-sessions-page-1.json");
  EXPECT_FALSE(model->newerEnabled());
  EXPECT_TRUE(model->olderEnabled());

  pages.page(30, 30, "c2");
  run(model->older());
  EXPECT_EQ(pages.paths.back(), "/api/sessions?limit=30&cursor=c1");
  EXPECT_EQ(model->exportFileName(), "quvo-sessions-page-2.json");
  EXPECT_TRUE(model->newerEnabled());

  // Typing alone changes no query: "Older" keeps the search last applied (none).
  model->setSearchText("  Dana & co  ");
  pages.page(60, 10, std::nullopt);
  run(model->older());
  EXPECT_EQ(pages.paths.back(), "/api/sessions?limit=30&cursor=c2");
  EXPECT_EQ(model->cursors().size(), 3u);
  EXPECT_FALSE(model->olderEnabled());  // the oldest page has no next cursor

  // A status chip on page 3 starts again at the newest page, with the typed text applied.
  pages.page(0, 5, "d1");
  run(model->setStatus("active"));
  // The typed text is trimmed to "Dana & co" and then percent-encoded, so the ampersand becomes
  // %26 and cannot begin a new query parameter.
  EXPECT_EQ(pages.paths.back(), "/api/sessions?limit=30&search=Dana%20%26%20co&status=active");
  EXPECT_EQ(model->cursors().size(), 1u);
  EXPECT_EQ(model->search(), "Dana & co");

  pages.page(5, 5, std::nullopt);
  run(model->older());
  EXPECT_EQ(pages.paths.back(),
            "/api/sessions?limit=30&search=Dana%20%26%20co&status=active&cursor=d1");
  // "Newer" goes back to the newest page without a cursor.
  pages.page(0, 5, "d1");
  run(model->newer());
  EXPECT_EQ(pages.paths.back(), "/api/sessions?limit=30&search=Dana%20%26%20co&status=active");
  EXPECT_FALSE(model->newerEnabled());
}

TEST_F(HistoryExplorerTest, ActivityNeverSendsAStatusAndReadsEvents) {
  auto model = make(true);
  EXPECT_EQ(model->title(), "All activity");
  EXPECT_EQ(model->searchLabel(), "Search activity");
  EXPECT_FALSE(model->showsStatusChips());
  pages.replies.emplace_back([] {
    return json{{"events", {{{"event", "session.note_updated"}, {"created", 1'700'000'000'000}},
                            {{"event", "made.up_code"}, {"created", nullptr}}}}};
  });
  // The event list is read from "events", not "sessions". A null created must not break the row,
  // and an event code without a known text is made readable: "made.up_code" becomes "Made up
  // code".
  run(model->fetch());
  run(model->setStatus("active"));  // refused for activity
  // Still a single path, so setStatus sent no request at all.
  EXPECT_EQ(pages.paths, std::vector<std::string>{"/api/audit?limit=30"});
  const auto rows = model->shownRows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].title, "Made up code");
  EXPECT_EQ(rows[1].status, "—");
  EXPECT_FALSE(rows[0].avatar);
  EXPECT_EQ(model->exportFileName(), "quvo-activity-page-1.json");
}

TEST_F(HistoryExplorerTest, SessionRowsNameTheSupportSessionAndGroupTheCode) {
  auto model = make(false);
  pages.page(0, 2, std::nullopt);
  run(model->fetch());
  const auto rows = model->shownRows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].title, "Support session");
  EXPECT_EQ(rows[1].title, "Peer 1");
  // The code is split into groups of three and wrapped in the isolates U+2066 and U+2069, which
  // keep its digits in left-to-right order inside right-to-left text.
  EXPECT_NE(rows[0].subtitle.find(" · Code \u2066123 456 789\u2069"), std::string::npos);
  EXPECT_EQ(rows[0].status, "Connected");
  EXPECT_EQ(rows[0].tone, QuvoTone::Success);
  EXPECT_EQ(rows[1].status, "Ended");
}

TEST_F(HistoryExplorerTest, AFailureKeepsTheRowsAndOnlyNewerAndRetryWork) {
  auto model = make(false);
  pages.page(0, 30, "c1");
  run(model->fetch());
  pages.page(30, 30, "c2");
  run(model->older());
  pages.failure("The service is busy. Try again shortly.");
  run(model->older());
  EXPECT_EQ(model->error(), "The service is busy. Try again shortly.");
  // The position has moved on to page 3 while the rows are still those of page 2. Exporting would
  // save them under the wrong page number and going older would start from an unread page, so both
  // are off until a retry succeeds.
  EXPECT_EQ(model->rows().size(), 30u);
  EXPECT_EQ(model->nextCursor(), "c2");
  EXPECT_FALSE(model->olderEnabled());
  EXPECT_FALSE(model->exportEnabled());
  EXPECT_TRUE(model->newerEnabled());
  EXPECT_FALSE(model->loading());

  // The retry fetches the same page (cursor c2) again.
  pages.page(60, 3, std::nullopt);
  run(model->fetch());
  EXPECT_EQ(pages.paths.back(), "/api/sessions?limit=30&cursor=c2");
  EXPECT_FALSE(model->error());
  EXPECT_EQ(model->rows().size(), 3u);
}

TEST_F(HistoryExplorerTest, AReplyAfterClosingIsDropped) {
  auto model = make(false);
  pages.holdNext = true;
  bool finished = false;
  // The lambda captures nothing and takes the model and the flag as parameters. A capture would
  // live in the temporary closure, which is gone before the coroutine resumes.
  quvo::async::spawn([](HistoryExplorerModel &m, bool &done) -> Task<void> {
    co_await m.fetch();
    done = true;
  }(*model, finished));
  ASSERT_EQ(pages.held.size(), 1u);
  model->close();
  pages.held[0].complete(json{{"sessions", json::array({sessionRecord(1)})}});
  ASSERT_TRUE(quvo::async::runUntil([&] { return finished; }));
  // The late reply carried a row, yet the closed model stays as it was: no rows, and loading still
  // true because nothing was allowed to change it.
  EXPECT_TRUE(model->rows().empty());
  EXPECT_TRUE(model->loading());
}

TEST_F(HistoryExplorerTest, ExportsThePageAndSaysOnlyWhenSavingFailed) {
  auto model = make(false);
  pages.page(0, 2, "c1");
  run(model->fetch());
  run(model->exportPage());
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].first, "quvo-sessions-page-1.json");
  // The file holds the bare array of rows, without the reply's wrapper or cursor, in compact form
  // on a single line.
  EXPECT_EQ(json::parse(saved[0].second), json::array({sessionRecord(0), sessionRecord(1)}));
  EXPECT_EQ(saved[0].second.find('\n'), std::string::npos);
  saveAnswer = false;  // cancelled: nothing to say
  run(model->exportPage());
  EXPECT_TRUE(notices.empty());
  saveFails = true;
  // Only a thrown error leads to a notice. The user sees a general text, not the exception's "disk
  // full".
  run(model->exportPage());
  EXPECT_EQ(notices, std::vector<std::string>{"The file couldn’t be saved."});
}

TEST_F(HistoryExplorerTest, OneDayRangesEndAtTheNextLocalMidnight) {
  PinnedZone zone("Europe/Berlin");
  struct Case {
    const char *name;
    LocalDate day;
    std::int64_t hours;
  };
  // The end of a range is the start of the day after its last day, so a one-day range is as long
  // as that local day: 23 hours when clocks go forward, 25 when they go back. Adding a fixed 24
  // hours would fail these two cases.
  const Case cases[] = {
      {"ordinary day", {2024, 6, 1}, 24},
      {"clocks go forward", {2024, 3, 31}, 23},
      {"clocks go back", {2024, 10, 27}, 25},
      {"new year", {2023, 12, 31}, 24},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const DateRange range{c.day, c.day};
    EXPECT_EQ(range.untilMs() - range.fromMs(), c.hours * 3'600'000);
    // Local midnight in Berlin is 22:00 or 23:00 UTC the day before.
    const std::time_t from = static_cast<std::time_t>(range.fromMs() / 1000);
    std::tm local{};
    localtime_r(&from, &local);
    EXPECT_EQ(local.tm_hour, 0);
    EXPECT_EQ(local.tm_mday, c.day.day);
  }

  auto model = make(false);
  pages.page(0, 1, std::nullopt);
  run(model->fetch());
  picked = DateRange{{2024, 3, 31}, {2024, 3, 31}};
  pages.page(0, 1, std::nullopt);
  run(model->chooseDates());
  EXPECT_EQ(offered.back(), std::nullopt);
  // 2024-03-31 00:00 CET is 2024-03-30 23:00 UTC; the next midnight is 22:00 UTC (CEST).
  EXPECT_EQ(pages.paths.back(),
            "/api/sessions?limit=30&from=1711839600000&until=1711922400000");
  EXPECT_EQ(model->rangeLabel(), "31 Mar 2024 – 31 Mar 2024");

  // Cancelling the picker changes nothing; removing the range applies.
  picked.reset();
  run(model->chooseDates());
  EXPECT_EQ(offered.back(), (DateRange{{2024, 3, 31}, {2024, 3, 31}}));
  // The count is still 2, from the first fetch and the picked range, so cancelling sent nothing.
  EXPECT_EQ(pages.paths.size(), 2u);
  pages.page(0, 1, std::nullopt);
  run(model->clearRange());
  EXPECT_EQ(pages.paths.back(), "/api/sessions?limit=30");
}

TEST_F(HistoryExplorerTest, SearchTextIsKeptTo120Characters) {
  auto model = make(false);
  // Ten characters too many; the excess is cut off and the rest kept.
  model->setSearchText(std::string(130, 'a'));
  EXPECT_EQ(model->searchText().size(), 120u);
}

TEST(DateRangePicker, KeepsBetweenTheFirstDayOf2020AndToday) {
  const LocalDate earliest{2020, 1, 1};
  const LocalDate today{2024, 5, 15};
  // Both ends lie outside the bounds and are pulled in: 1 June 2019 becomes 1 January 2020, and 1
  // January 2030 becomes today, 15 May 2024. The month shown is that of the range's end.
  DateRangePickerModel picker(earliest, today, DateRange{{2019, 6, 1}, {2030, 1, 1}}, false);
  EXPECT_EQ(picker.result(), (DateRange{earliest, today}));
  EXPECT_EQ(picker.month(), (LocalDate{2024, 5, 1}));
  EXPECT_FALSE(picker.canGoForward());
  picker.moveFocus(1);
  EXPECT_EQ(picker.focus(), today);

  DateRangePickerModel early(earliest, today, DateRange{{2020, 1, 3}, {2020, 1, 3}}, false);
  EXPECT_FALSE(early.canGoBack());
  // Seven days before 3 January is 27 December 2019, so the focus stops at the first allowed day.
  // Moving the focus is clamped, whereas picking a day out of bounds is ignored.
  early.moveFocus(-7);
  EXPECT_EQ(early.focus(), earliest);
  early.pick({2019, 12, 31});  // out of bounds: nothing
  EXPECT_EQ(early.result(), (DateRange{{2020, 1, 3}, {2020, 1, 3}}));

  // The grid starts on Sunday; days of other months and after today are shown but not pickable.
  const auto grid = picker.grid();
  // 1 May 2024 is a Wednesday, so the first row begins three days earlier, on Sunday 28 April.
  EXPECT_EQ(grid.front().date, (LocalDate{2024, 4, 28}));
  EXPECT_FALSE(grid.front().inMonth);
  for (const auto &cell : grid) {
    EXPECT_EQ(cell.enabled, cell.date <= today) << cell.date.month << "/" << cell.date.day;
  }
  EXPECT_EQ(picker.weekdayNames()[0], "Sun");
  DateRangePickerModel arabic(earliest, today, std::nullopt, true);
  // Weekdays count from Sunday as 0, which makes 6 Saturday.
  EXPECT_EQ(arabic.grid().front().date.weekday(), 6);  // Saturday first
}

TEST(DateRangePicker, TwoPicksMakeARangeInOrder) {
  DateRangePickerModel picker({2020, 1, 1}, {2024, 5, 15}, std::nullopt, false);
  EXPECT_FALSE(picker.result());
  EXPECT_EQ(picker.summary(), "Pick the first day, then the last one.");
  picker.pick({2024, 5, 10});
  EXPECT_EQ(picker.result(), (DateRange{{2024, 5, 10}, {2024, 5, 10}}));
  // The second day lies before the first, so the two are put in order and 3 May becomes the start.
  picker.pick({2024, 5, 3});
  EXPECT_EQ(picker.result(), (DateRange{{2024, 5, 3}, {2024, 5, 10}}));
  EXPECT_EQ(picker.summary(), "3 May 2024 – 10 May 2024");
  // A third pick starts again.
  picker.pick({2024, 4, 1});
  EXPECT_EQ(picker.result(), (DateRange{{2024, 4, 1}, {2024, 4, 1}}));
  EXPECT_EQ(picker.month(), (LocalDate{2024, 4, 1}));
  picker.moveFocusMonths(-1);
  EXPECT_EQ(picker.focus(), (LocalDate{2024, 3, 1}));
  picker.focusWeekEdge(true);
  // 1 March 2024 is a Friday, and with weeks starting on Sunday the last day of its week is the
  // 2nd.
  EXPECT_EQ(picker.focus(), (LocalDate{2024, 3, 2}));  // that week's Saturday
}

TEST(LocalDates, CalendarArithmetic) {
  EXPECT_EQ((LocalDate{2024, 2, 28}).plusDays(1), (LocalDate{2024, 2, 29}));
  EXPECT_EQ((LocalDate{2023, 12, 31}).plusDays(1), (LocalDate{2024, 1, 1}));
  // A day the target month lacks is cut to its last one: 31 March minus a month gives 29 February
  // in a leap year.
  EXPECT_EQ((LocalDate{2024, 3, 31}).plusMonths(-1), (LocalDate{2024, 2, 29}));
  // Thirteen months back crosses two year boundaries, from January 2024 to December 2022.
  EXPECT_EQ((LocalDate{2024, 1, 15}).plusMonths(-13), (LocalDate{2022, 12, 15}));
  EXPECT_EQ((LocalDate{2024, 6, 1}).weekday(), 6);
  EXPECT_EQ(shortDate({2024, 3, 5}, false), "5 Mar 2024");
  // The Arabic form is checked only for its year, which must appear in Western digits.
  EXPECT_NE(shortDate({2024, 3, 5}, true).find("2024"), std::string::npos);
}

}  // namespace
}  // namespace quvo::app
