// The Sessions page model over a signed-in workspace: when the search and chips show, which
// sessions each chip and search text pass, the rows' titles and note action, the empty
// states, the export of the whole list, the helped list, and saving a note.

#include <gtest/gtest.h>

#include "app/shell/pages/session_note_model.hpp"
#include "app/shell/pages/sessions_page_model.hpp"
#include "app/shell/tests/pages_fixture.hpp"

namespace quvo::app {
namespace {

using nlohmann::json;
using testing::PagesWorkspace;
using testing::sessionRecord;

// Keeps the order of the list, so comparing the result checks the order as well as which sessions
// passed.
std::vector<std::string> ids(const std::vector<json> &sessions) {
  std::vector<std::string> out;
  for (const json &s : sessions) {
    out.push_back(s["id"].get<std::string>());
  }
  return out;
}

// Marks the selected chip with a star: "all*", "active", "closed" means that "all" is chosen.
std::vector<std::string> chipCodes(const SessionsPageModel &model) {
  std::vector<std::string> out;
  for (const SessionChip &chip : model.chips()) {
    out.push_back(chip.code + (chip.selected ? "*" : ""));
  }
  return out;
}

// Each test has its own workspace and server. A test edits the lists in `ws` and calls page() for
// a new model, which may happen several times in one test; the models are locals and are destroyed
// before `ws`.
class SessionsPageTest : public ::testing::Test {
 protected:
  // Makes the page once the workspace holds `sessions` and the helped list is answered.
  std::unique_ptr<SessionsPageModel> page(SessionsPageModel::Outside outside = {}) {
    // Refreshing first gives the model the current sessions from the start.
    ws.refresh();
    auto model = std::make_unique<SessionsPageModel>(*ws.workspace, std::move(outside));
    // The helped list can add a chip and turn the filters on, so the model is handed out after
    // that answer has come, whether it succeeded or failed. EXPECT is used because ASSERT cannot
    // return from a function with a result.
    EXPECT_TRUE(quvo::async::runUntil([&] { return model->helpedSettled(); }));
    return model;
  }
  PagesWorkspace ws;
};

// Steps across the limit with three and then four sessions, then shows that a helped list turns
// the filters on with a single session.
TEST_F(SessionsPageTest, SearchAndChipsShowFromFourSessionsOrAHelpedList) {
  for (int i = 0; i < 3; ++i) {
    ws.sessions.push_back(sessionRecord("s" + std::to_string(i), "ended"));
  }
  auto three = page();
  EXPECT_FALSE(three->showFilters());

  ws.sessions.push_back(sessionRecord("s3", "connected"));
  auto four = page();
  EXPECT_TRUE(four->showFilters());
  EXPECT_EQ(chipCodes(*four), (std::vector<std::string>{"all*", "active", "closed"}));
  EXPECT_EQ(four->chips()[2].label, "Finished");

  // One session is below the limit of four, so the filters can come from the helped list alone.
  ws.sessions = json::array({sessionRecord("s0", "ended")});
  ws.helped = json::array({sessionRecord("h0", "ended", "Someone")});
  auto helped = page();
  EXPECT_TRUE(helped->showFilters());
  EXPECT_EQ(chipCodes(*helped), (std::vector<std::string>{"all*", "active", "closed", "helped"}));
  EXPECT_EQ(helped->chips()[3].label, "Helped by me");

  // A failed helped list is silent: no chip.
  ws.helpedFails = true;
  // `helped` still holds a record, but the server now answers 500. With one session left and no
  // helped list, neither reason for showing the filters applies.
  auto failed = page();
  EXPECT_FALSE(failed->showFilters());
  EXPECT_TRUE(failed->helped().empty());
}

TEST_F(SessionsPageTest, ChipsSplitActiveFromFinished) {
  const char *active[] = {"waiting", "created", "pending", "approved", "connected"};
  // An empty or unknown status counts as finished, so a status has to be one of the five above to
  // count as active.
  const char *finished[] = {"ended", "expired", "denied", "interrupted", "", "something"};
  for (const char *status : active) {
    ws.sessions.push_back(sessionRecord(std::string("a-") + status, status));
  }
  for (const char *status : finished) {
    ws.sessions.push_back(sessionRecord(std::string("f-") + status, status));
  }
  // A record with no status field at all must be handled like an empty one, without an error.
  json noStatus = sessionRecord("f-none", "ended");
  noStatus.erase("status");
  ws.sessions.push_back(noStatus);
  auto model = page();
  model->setFilter("active");
  EXPECT_EQ(ids(model->shownSessions()),
            (std::vector<std::string>{"a-waiting", "a-created", "a-pending", "a-approved",
                                      "a-connected"}));
  model->setFilter("closed");
  // Six finished statuses and the record without one make 7; with the 5 active ones, "all" shows
  // 12.
  EXPECT_EQ(model->shownSessions().size(), 7u);
  model->setFilter("all");
  EXPECT_EQ(model->shownSessions().size(), 12u);
}

TEST_F(SessionsPageTest, SearchLooksInNameCodeAndNoteAsStored) {
  ws.sessions = json::array({sessionRecord("s1", "ended", "Dana", "123456789", "Fixed the ABC printer"),
                             sessionRecord("s2", "ended", "Émile", "987654321", ""),
                             sessionRecord("s3", "ended", "Sam", "111222333", "")});
  auto model = page();
  struct Case {
    const char *search;
    std::vector<std::string> ids;
  };
  // Case is ignored, beyond ASCII too, and outer blanks are trimmed, so a search of blanks passes
  // everything. "123 456" finds nothing: the search looks at the stored code 123456789, not at the
  // grouped form the row displays. "987" matches s2 alone, since the code of s1 contains 789.
  const Case cases[] = {
      {"abc", {"s1"}},          {"  PRINTER ", {"s1"}},     {"émile", {"s2"}},
      {"123 456", {}},          {"987", {"s2"}},            {"", {"s1", "s2", "s3"}},
      {"   ", {"s1", "s2", "s3"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.search);
    model->setSearch(c.search);
    EXPECT_EQ(ids(model->shownSessions()), c.ids);
  }
  model->setSearch("nothing like it");
  EXPECT_EQ(model->empty(), SessionsPageModel::Empty::NothingMatches);
  // Clearing resets the search text too, which brings the three sessions back.
  model->clearFilters();
  EXPECT_EQ(model->search(), "");
  EXPECT_EQ(model->empty(), SessionsPageModel::Empty::None);
}

TEST_F(SessionsPageTest, RowsTitleSupportSessionsAndOfferNotesToWhoManagesThem) {
  // One record for each rule: no peer name, no code, another owner, and another org with the right
  // owner.
  ws.sessions = json::array({sessionRecord("s1", "connected", "", "123456789"),
                             sessionRecord("s2", "ended", "Sam", "", "Swapped the cable"),
                             sessionRecord("s3", "ended", "Other", "1", "", "u9"),
                             sessionRecord("s4", "ended", "Elsewhere", "1", "", "u1", "w2")});
  ws.helped = json::array({sessionRecord("h1", "ended", "Named helper")});
  auto model = page();
  const auto rows = model->rows();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].title, "Support session");
  // The nine digits are shown in groups of three. The characters around them are the Unicode
  // left-to-right isolate and its end mark, which keep the groups in order inside right-to-left
  // text.
  EXPECT_NE(rows[0].subtitle.find(" · Code \u2066123 456 789\u2069"), std::string::npos);
  EXPECT_EQ(rows[0].status, "Connected");
  EXPECT_EQ(rows[0].tone, QuvoTone::Success);
  // An empty code drops the whole "Code" part, not just the digits.
  EXPECT_EQ(rows[1].subtitle.find("Code"), std::string::npos);
  EXPECT_EQ(rows[1].note, "Swapped the cable");
  // A technician manages their own sessions of this workspace only.
  EXPECT_TRUE(rows[0].noteAction);
  // "u9" is not the signed-in "u1". The next record has the right owner but org "w2", so owner and
  // org must both match.
  EXPECT_FALSE(rows[2].noteAction);
  EXPECT_FALSE(rows[3].noteAction);

  model->setFilter("helped");
  const auto helped = model->rows();
  ASSERT_EQ(helped.size(), 1u);
  // The record has a peer name, yet a row of the helped list shows the general title.
  EXPECT_EQ(helped[0].title, "Support session");
}

TEST_F(SessionsPageTest, EmptyStatesAndTheExportOfEverySession) {
  auto none = page();
  EXPECT_EQ(none->empty(), SessionsPageModel::Empty::NoSessions);
  EXPECT_FALSE(none->exportEnabled());
  none->setFilter("active");
  // The list is just as empty as before, but with a filter chosen the page reports that nothing
  // matches instead of that there are no sessions.
  EXPECT_EQ(none->empty(), SessionsPageModel::Empty::NothingMatches);

  ws.sessions = json::array({sessionRecord("s1", "connected"), sessionRecord("s2", "ended")});
  std::vector<std::pair<std::string, std::string>> exported;
  SessionsPageModel::Outside outside;
  // Stands in for the real export and records what it is given. It refers to `exported`, which is
  // declared before the model and so outlives it.
  outside.exportText = [&](std::string name, std::string text) -> quvo::async::Task<void> {
    exported.emplace_back(std::move(name), std::move(text));
    co_return;
  };
  auto model = page(std::move(outside));
  // Filter and search together leave no rows, which shows that neither of them narrows the export
  // or disables it.
  model->setFilter("active");
  model->setSearch("zzz");
  ASSERT_TRUE(model->exportEnabled());
  quvo::async::runUntilComplete(model->exportSessions());
  ASSERT_EQ(exported.size(), 1u);
  EXPECT_EQ(exported[0].first, "quvo-sessions.json");
  EXPECT_EQ(json::parse(exported[0].second), ws.sessions);
  // The text is compact JSON: no line breaks and no blank after a colon. The test records contain
  // neither, so a hit could come from the formatting alone.
  EXPECT_EQ(exported[0].second.find('\n'), std::string::npos);
  EXPECT_EQ(exported[0].second.find(": "), std::string::npos);
}

TEST_F(SessionsPageTest, NoteActionIsDisabledWhileTheWorkspaceIsBusy) {
  ws.sessions = json::array({sessionRecord("s1", "ended")});
  auto model = page();
  EXPECT_TRUE(model->rows()[0].noteEnabled);
  // Keeps a workspace operation running for as long as the test wants. The copies passed along
  // share one state, so complete() on this one releases the waiting task.
  quvo::async::Completer<void> hold;
  // The coroutines take what they need as parameters, which are copied into the coroutine's frame.
  // Captures would live in the temporary lambda, which is gone once this statement ends, while the
  // task is still waiting.
  quvo::async::spawn([](Workspace &w, quvo::async::Completer<void> hold) -> quvo::async::Task<void> {
    (void)co_await w.run([](quvo::async::Completer<void> hold) -> quvo::async::Task<void> {
      co_await hold;
    }(hold));
  }(*ws.workspace, hold));
  ASSERT_TRUE(ws.workspace->busy());
  EXPECT_FALSE(model->rows()[0].noteEnabled);
  // A busy workspace disables the button but does not take it away.
  EXPECT_TRUE(model->rows()[0].noteAction);
  hold.complete();
  // Completing lets the task resume through the loop, so the test waits for it to finish before
  // `ws` is destroyed.
  ASSERT_TRUE(quvo::async::runUntil([&] { return !ws.workspace->busy(); }));
}

TEST_F(SessionsPageTest, SavingANoteSendsItAsTypedAndRefreshes) {
  // The slash in the id has to be sent as %2F; otherwise it would split the id into two path
  // segments.
  ws.sessions = json::array({sessionRecord("s/1", "ended", "Sam", "1", "old")});
  ws.refresh();
  SessionNoteModel note(*ws.workspace, ws.workspace->sessions()[0]);
  EXPECT_EQ(note.text(), "old");
  EXPECT_EQ(note.path(), "/api/sessions/s%2F1/note");
  note.setText("  new note \n");
  EXPECT_EQ(note.saveLabel(), "Save note");
  EXPECT_TRUE(quvo::async::runUntilComplete(note.save()));
  const auto &seen = ws.server.seen();
  auto patch = std::find_if(seen.begin(), seen.end(), [](const auto &r) { return r.method == "PATCH"; });
  ASSERT_NE(patch, seen.end());
  // Blanks and the line break at the ends are part of the note and are sent without trimming.
  EXPECT_EQ(json::parse(patch->body), (json{{"note", "  new note \n"}}));
  // The refresh after the save brought the new note back.
  EXPECT_EQ(ws.workspace->sessions()[0]["note"], "  new note \n");

  // A failed save keeps the dialog open with the server's text.
  ws.patchFailure = "You do not manage this session.";
  // The same model is used again after a successful save. The 403 makes save() return false, with
  // the server's message as the error and `saving` back to false.
  EXPECT_FALSE(quvo::async::runUntilComplete(note.save()));
  EXPECT_EQ(note.error(), "You do not manage this session.");
  EXPECT_FALSE(note.saving());

  // Longer than 4000 characters is cut.
  note.setText(std::string(4100, 'x'));
  // 4100 characters go in and 4000 stay. size() counts bytes, which equals the number of
  // characters here because "x" takes one byte.
  EXPECT_EQ(note.text().size(), 4000u);
}

}  // namespace
}  // namespace quvo::app
