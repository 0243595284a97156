// The Sessions page's models against the real quvo-server on 127.0.0.1: the history explorer
// pages through 100 sessions to the oldest and back to the newest, with a search, a status and
// a one-day range; and a note saved through the note dialog's model shows on the page after
// the workspace's refresh.

#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/core/preference_keys.hpp"
#include "app/core/secure_vault.hpp"
#include "app/core/workspace.hpp"
#include "app/core/tests/vault_map_channel.hpp"
#include "app/core/ui/history_explorer_model.hpp"
#include "app/core/wake_on_lan_native.hpp"
#include "app/shell/pages/session_note_model.hpp"
#include "app/shell/pages/sessions_page_model.hpp"
#include "platform/async/ops.hpp"
#include "platform/net/web_socket_client.hpp"
#include "platform/prefs/memory_preferences.hpp"
#include "platform/text/secure_random.hpp"
#include "server/tests/server_harness.hpp"

namespace quvo::app {
namespace {

using nlohmann::json;
using quvo::async::runUntilComplete;

constexpr int kSessions = 100;
constexpr std::int64_t kHour = 3'600'000;

class PagesServerTest : public quvo::server::testing::ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    (void)prefs.setString(prefkeys::kServer, server->baseUrl());
    account = seedUser("ada@example.com", "Ada");
    const std::string device = enrol(account, "ada-box");
    // One session an hour, the oldest 100 hours ago; each new one ends the one before,
    // whose host never came.
    for (int i = 0; i < kSessions; ++i) {
      const auto clock = http->call("POST", "/test/clock", json{{"offsetMs", (i - kSessions) * kHour}});
      ASSERT_EQ(clock.status, 200) << clock.raw;
      const auto shared = share(account, device);
      ids.push_back(shared.id);
      codes.push_back(shared.code);
    }
    ASSERT_EQ(http->call("POST", "/test/clock", json{{"offsetMs", 0}}).status, 200);

    workspace = std::make_unique<Workspace>(Workspace::Services{
        .preferences = prefs,
        .vault = vault,
        .connector = connector,
        .random = random,
        .wakeOnLan = wake,
        .timers = quvo::async::systemTimers(),
        .hostName = [] { return std::optional<std::string>("pages-box"); },
        .systemLanguage = [] { return std::string("en"); },
    });
    runUntilComplete(workspace->initialize());
    runUntilComplete(workspace->signIn("ada@example.com", "correct horse battery"));
    ASSERT_TRUE(workspace->user().is_object());
  }
  void TearDown() override {
    if (workspace) {
      workspace->dispose();
      quvo::async::runUntil([] { return false; }, std::chrono::milliseconds(50));
    }
    workspace.reset();
    ServerTest::TearDown();
  }

  std::unique_ptr<HistoryExplorerModel> explorer() {
    HistoryExplorerModel::Outside outside;
    outside.request = HistoryExplorerModel::requestThrough(workspace->api());
    outside.save = [](std::string, std::vector<std::uint8_t>) -> quvo::async::Task<bool> {
      co_return true;
    };
    auto model = std::make_unique<HistoryExplorerModel>(false, false, std::move(outside));
    runUntilComplete(model->fetch());
    return model;
  }

  static std::vector<std::string> pageIds(const HistoryExplorerModel &model) {
    std::vector<std::string> out;
    for (const json &row : model.rows()) {
      out.push_back(row["id"].get<std::string>());
    }
    return out;
  }

  quvo::server::testing::Account account;
  std::vector<std::string> ids;
  std::vector<std::string> codes;
  quvo::prefs::MemoryPreferences prefs;
  testing::VaultMapChannel keyring;
  SecureVault vault{keyring};
  quvo::net::WebSocketClient connector;
  quvo::text::SecureRandom random;
  WakeOnLan wake{quvo::async::systemTimers(), {"127.0.0.1", {9}},
                 []() -> std::unique_ptr<DatagramSocket> { throw WakeSocketError("none"); },
                 "/nonexistent"};
  std::unique_ptr<Workspace> workspace;
};

TEST_F(PagesServerTest, PagesThroughAHundredSessionsToTheOldestAndBack) {
  auto model = explorer();
  std::vector<std::vector<std::string>> pages;
  pages.push_back(pageIds(*model));
  while (model->olderEnabled()) {
    runUntilComplete(model->older());
    ASSERT_FALSE(model->error()) << *model->error();
    pages.push_back(pageIds(*model));
  }
  ASSERT_EQ(pages.size(), 4u);
  EXPECT_EQ(pages[0].size(), 30u);
  EXPECT_EQ(pages[3].size(), 10u);
  EXPECT_EQ(model->exportFileName(), "quvo-sessions-page-4.json");
  // Newest first, every session exactly once.
  std::vector<std::string> all;
  for (const auto &page : pages) {
    all.insert(all.end(), page.begin(), page.end());
  }
  EXPECT_EQ(all, std::vector<std::string>(ids.rbegin(), ids.rend()));

  // Back to the newest page, seeing each page again on the way.
  for (int page = 2; page >= 0; --page) {
    ASSERT_TRUE(model->newerEnabled());
    runUntilComplete(model->newer());
    EXPECT_EQ(pageIds(*model), pages[static_cast<std::size_t>(page)]);
  }
  EXPECT_FALSE(model->newerEnabled());
  EXPECT_EQ(model->cursors().size(), 1u);
}

TEST_F(PagesServerTest, SearchStatusAndOneDayNarrowThePages) {
  auto model = explorer();
  // Only the newest session still waits for its host; the others were interrupted.
  runUntilComplete(model->setStatus("active"));
  EXPECT_EQ(pageIds(*model), std::vector<std::string>{ids.back()});
  runUntilComplete(model->setStatus("closed"));
  EXPECT_EQ(model->rows().size(), 30u);
  EXPECT_EQ(model->rows()[0]["status"], "interrupted");

  runUntilComplete(model->setStatus("all"));
  model->setSearchText(" " + codes[42] + " ");
  runUntilComplete(model->apply());
  EXPECT_EQ(pageIds(*model), std::vector<std::string>{ids[42]});

  // The day of the oldest session, in local time: exactly the sessions created that day.
  model->setSearchText("");
  runUntilComplete(model->apply());
  const std::int64_t now = quvo::async::systemTimers().wallMs();
  const LocalDate day = LocalDate::fromMs(now - 90 * kHour);
  const DateRange range{day, day};
  std::set<std::string> expected;
  for (int i = 0; i < kSessions; ++i) {
    // Created at about now - (100 - i) hours; a minute's slack either side of the edges.
    const std::int64_t created = now - (kSessions - i) * kHour;
    if (created >= range.fromMs() + 60'000 && created < range.untilMs() - 60'000) {
      expected.insert(ids[static_cast<std::size_t>(i)]);
    }
  }
  HistoryExplorerModel::Outside outside;
  outside.request = HistoryExplorerModel::requestThrough(workspace->api());
  outside.chooseDates = [range](std::optional<DateRange>)
      -> quvo::async::Task<std::optional<DateRange>> { co_return range; };
  HistoryExplorerModel dated(false, false, std::move(outside));
  runUntilComplete(dated.fetch());
  runUntilComplete(dated.chooseDates());
  std::set<std::string> got;
  for (const auto &id : pageIds(dated)) {
    got.insert(id);
  }
  for (const auto &id : expected) {
    EXPECT_TRUE(got.count(id)) << id;
  }
  EXPECT_LE(got.size(), 25u);
  EXPECT_GE(got.size(), expected.size());
}

TEST_F(PagesServerTest, ASavedNoteShowsOnThePageAfterTheRefresh) {
  runUntilComplete(workspace->refresh());
  SessionsPageModel page(*workspace, {});
  ASSERT_FALSE(page.rows().empty());
  const SessionRow first = page.rows().front();
  ASSERT_TRUE(first.noteAction);
  EXPECT_TRUE(first.note.empty());

  SessionNoteModel note(*workspace, first.record);
  note.setText("Replaced the network cable");
  ASSERT_TRUE(runUntilComplete(note.save())) << note.error().value_or("");
  EXPECT_EQ(page.rows().front().note, "Replaced the network cable");
  page.setSearch("network CABLE");
  EXPECT_EQ(page.rows().size(), 1u);

  // The server keeps it: a fresh read of the history shows it too.
  auto model = explorer();
  EXPECT_EQ(model->rows()[0]["note"], "Replaced the network cable");
}

}  // namespace
}  // namespace quvo::app
