// The Devices page's model against a signed-in `Workspace` on a small local server, with a
// scripted server for anytime access, scripted sessions and a fake clock for the wake watch.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/sharing/tests/scripted_server.hpp"
#include "app/shell/pages/device_rename_model.hpp"
#include "app/shell/pages/devices_page_model.hpp"

namespace quvo::app {
namespace {

using nlohmann::json;
using quvo::async::Millis;
using quvo::async::runUntil;
using quvo::async::runUntilComplete;
using testing::FakeShellSession;
using testing::ServerCall;

// `favorite` is a json value, not a number, so a test can also pass a boolean. The owner "u1" is
// the same id the grants below carry as `user_id`.
json device(const char *id, const char *name, bool online, const char *platform = "linux",
            json favorite = 0) {
  return json{{"id", id},         {"name", name},     {"platform", platform}, {"owner", "u1"},
              {"online", online}, {"last_seen", 0},   {"can_wake", true},     {"favorite", favorite},
              {"group_name", "Personal"}};
}

// Tests fill `ws.devices`, and `access` if they need a granted host, before calling make(). That
// call copies the server's state into the workspace and the page, so a later change shows only
// after another refresh.
class DevicesPageTest : public ::testing::Test {
 protected:
  DevicesPageTest() {
    // Only pc-2 has a wake route. The relay name in this answer is what the wake notice is
    // expected to quote.
    ws.server.handle("/api/devices/pc-2/wake", [](SoupServerMessage *m, const testing::SeenRequest &) {
      testing::LocalServer::reply(m, 200, R"({"confirmed":true,"relay":"Hall PC"})");
    });
    // The lambda reads `access` at the time of the call, so a test can still replace it after the
    // fixture is built.
    server.answer = [this](const ServerCall &) -> json { return access; };
  }
  // Refreshes the workspace first so the page starts with its devices, then waits for the anytime
  // access load. When it returns, one scripted call has already been made, which the session test
  // counts.
  DevicesPageModel &make() {
    runUntilComplete(ws.workspace->refresh());
    DevicesPageModel::Outside outside;
    // Asked through `this` each time, so flipping `sessionActive` after make() still reaches the
    // page.
    outside.isSessionActive = [this] { return sessionActive; };
    outside.onSession = [this](ShellSessionPtr s) { handed.push_back(s); };
    outside.notice = [this](std::string text) { notices.push_back(std::move(text)); };
    outside.services.timers = &timers;
    outside.services.request = server.request();
    outside.services.makeSession = [](Api &, bool hosting) {
      return std::make_shared<FakeShellSession>(hosting);
    };
    page = std::make_unique<DevicesPageModel>(*ws.workspace, outside);
    runUntil([&] { return !page->access().loading(); });
    return *page;
  }

  testing::SignedInWorkspace ws;
  testing::ScriptedServer server;
  quvo::async::FakeTimers timers{1'000'000};
  json access = json{{"hosts", json::array()}, {"grants", json::array()}};
  // Declared after `ws`, `server` and `timers`, so the page is destroyed before the things it was
  // built on.
  std::unique_ptr<DevicesPageModel> page;
  std::vector<ShellSessionPtr> handed;
  std::vector<std::string> notices;
  bool sessionActive = false;
};

TEST_F(DevicesPageTest, SearchAndChipsFromFourDevices) {
  ws.devices = json::array({device("dev-1", "Desk", true), device("pc-2", "Garage PC", false),
                            device("ph-3", "Phone", true, "android", 1)});
  // Two hosts but one grant: "far" joins the three own devices as the fourth entry and "nogrant"
  // stays out.
  access = json{{"hosts", json::array({json{{"device", "far"}, {"name", "Far Box"}, {"online", true}},
                                       json{{"device", "nogrant"}, {"name", "Hidden"}}})},
                {"grants", json::array({json{{"device", "far"}, {"user_id", "u1"}, {"expires", 9'000'000}}})}};
  DevicesPageModel &p = make();
  const auto all = p.allDevices();
  ASSERT_EQ(all.size(), 4u) << "a host without a grant is not listed";
  // The access answer gives no platform for the host, so "windows" is filled in on this side. The
  // granted host comes after the own devices.
  EXPECT_EQ(all[3]["platform"], "windows");
  EXPECT_TRUE(p.showSearch());

  // The query is trimmed and compared without regard to case, so "  GARAGE " finds "Garage PC".
  p.setQuery("  GARAGE ");
  ASSERT_EQ(p.shownDevices().size(), 1u);
  EXPECT_EQ(p.shownDevices()[0]["id"], "pc-2");
  // The platform is searched too: "Far Box" does not contain the word, but its filled-in platform
  // does.
  p.setQuery("windows");
  EXPECT_EQ(p.shownDevices()[0]["id"], "far");
  // The query is emptied first so that the counts below come from the chip alone. Online leaves
  // dev-1, ph-3 and far, as pc-2 is offline.
  p.setQuery("");
  p.setFilter("online");
  EXPECT_EQ(p.shownDevices().size(), 3u);
  p.setFilter("favorites");
  ASSERT_EQ(p.shownDevices().size(), 1u);
  EXPECT_EQ(p.shownDevices()[0]["id"], "ph-3");

  // Rows: this device offers nothing remote; the granted host connects; the phone can be asked.
  p.setFilter("all");
  // With the filter back on "all", row indexes match those of `all`: 0 this device, 1 the offline
  // PC, 2 the phone, 3 the granted host.
  const auto rows = p.rows();
  EXPECT_TRUE(rows[0].thisDevice);
  EXPECT_EQ(rows[0].lines[0], "This device · Linux · Personal");
  EXPECT_FALSE(rows[0].showConnect || rows[0].showWake || rows[0].showAsk);
  EXPECT_TRUE(rows[1].showWake);
  EXPECT_EQ(rows[1].status, "Offline");
  EXPECT_TRUE(rows[2].showAsk);
  EXPECT_TRUE(rows[2].favorite);
  EXPECT_TRUE(rows[3].showConnect && rows[3].connectEnabled);
  // A granted host is not one of the account's own devices, so its row has no favourite, rename or
  // ask button even though it is online.
  EXPECT_FALSE(rows[3].showFavorite || rows[3].showRename || rows[3].showAsk);
}

TEST_F(DevicesPageTest, ThreeDevicesHideTheSearch) {
  // Three is the largest count without a search field; the test above has four and shows it.
  ws.devices = json::array({device("dev-1", "A", true), device("b", "B", true), device("c", "C", true)});
  EXPECT_FALSE(make().showSearch());
}

TEST_F(DevicesPageTest, ConnectAndAskRefusedWhileASessionIsCurrent) {
  ws.devices = json::array({device("dev-1", "A", true), device("ph", "Phone", true, "android")});
  DevicesPageModel &p = make();
  // Set after make(), so the refusal depends on the state at the time of the click, not when the
  // page was built.
  sessionActive = true;
  // "far" is in no list here, yet the expected error is the one about the session: that check
  // comes before anything is asked of the server.
  runUntilComplete(p.connect("far"));
  EXPECT_EQ(p.error(), "End the current session first.");
  runUntilComplete(p.askShare(device("ph", "Phone", true, "android")));
  EXPECT_EQ(p.error(), "End the current session first.");
  EXPECT_EQ(server.calls.size(), 1u) << "only the access load went out";
}

TEST_F(DevicesPageTest, WakeNoticeAndTwoMinuteGiveUp) {
  ws.devices = json::array({device("dev-1", "Desk", true), device("pc-2", "Garage PC", false)});
  DevicesPageModel &p = make();
  runUntilComplete(p.wake(p.allDevices()[1]));
  ASSERT_FALSE(p.error()) << *p.error();
  EXPECT_EQ(notices.back(), "Sent through Hall PC. A computer can take a minute or two to wake.");
  EXPECT_TRUE(p.waking("pc-2"));
  EXPECT_EQ(p.rows()[1].status, "Waking…");
  EXPECT_FALSE(p.rows()[1].wakeEnabled);
  EXPECT_TRUE(p.wakeTimerRunning());
  // Twelve ticks of 10 s make 120 s. The inner wait has a condition that stays false, so it just
  // runs the loop for 60 ms of real time and lets the local server's answers arrive before the
  // next tick.
  for (int tick = 0; tick < 12 && p.waking("pc-2"); ++tick) {
    timers.advance(Millis(10000));
    runUntil([&] { return false; }, Millis(60));
  }
  EXPECT_TRUE(p.waking("pc-2")) << "still inside the two minutes";
  // The thirteenth tick brings the clock to 130 s, past the two minutes, and the watch gives up
  // with an error that names the device.
  timers.advance(Millis(10000));
  runUntil([&] { return !p.waking("pc-2"); });
  EXPECT_FALSE(p.waking("pc-2"));
  EXPECT_EQ(p.error(), "Quvo didn’t see Garage PC come online. Check its power, network connection and "
                       "Wake-on-LAN settings.");
  // Nothing is left to wait for, so the timer must stop too and not go on polling.
  EXPECT_FALSE(p.wakeTimerRunning());
}

TEST_F(DevicesPageTest, WokenDeviceComingOnlineIsAnnounced) {
  ws.devices = json::array({device("dev-1", "Desk", true), device("pc-2", "Garage PC", false)});
  DevicesPageModel &p = make();
  runUntilComplete(p.wake(p.allDevices()[1]));
  // Changes only the server's list. The page learns of it from the refresh made on the next 10 s
  // tick, so one advance is enough.
  ws.devices[1]["online"] = true;
  timers.advance(Millis(10000));
  runUntil([&] { return !p.waking("pc-2"); });
  EXPECT_EQ(notices.back(), "Garage PC is online.");
  EXPECT_FALSE(p.wakeTimerRunning());
}

TEST_F(DevicesPageTest, FavouriteIsWrittenAsABooleanAndCanBeCleared) {
  // The first device has the number 1 and the second a boolean true. Only the number reads as a
  // favourite, so toggling writes false for the first and true for the second.
  ws.devices = json::array({device("dev-1", "Desk", true, "linux", 1), device("b", "B", true, "linux", true)});
  std::vector<std::string> bodies;
  // One handler serves the paths of both devices, and `bodies` keeps the requests in the order
  // they were sent.
  ws.server.handle("/api/devices/", [&](SoupServerMessage *m, const testing::SeenRequest &r) {
    bodies.push_back(r.body);
    testing::LocalServer::reply(m, 200, "{}");
  });
  DevicesPageModel &p = make();
  runUntilComplete(p.toggleFavorite(p.allDevices()[0]));
  runUntilComplete(p.toggleFavorite(p.allDevices()[1]));
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(json::parse(bodies[0]), (json{{"favorite", false}}));
  EXPECT_EQ(json::parse(bodies[1]), (json{{"favorite", true}})) << "a boolean true is not a favourite";
}

TEST_F(DevicesPageTest, RenameChecksBothFieldsAndSavesThemTrimmed) {
  ws.devices = json::array({device("dev-1", "Desk", true)});
  std::vector<std::string> bodies;
  // Captured by reference, so the same handler refuses or accepts depending on what the test sets
  // before each save.
  int status = 200;
  ws.server.handle("/api/devices/", [&](SoupServerMessage *m, const testing::SeenRequest &r) {
    bodies.push_back(r.body);
    testing::LocalServer::reply(m, status, status == 200 ? "{}" : R"({"error":"Name taken."})");
  });
  // Called for its workspace refresh; the page it returns is not used.
  make();
  DeviceRenameModel form(*ws.workspace, ws.devices[0]);
  EXPECT_EQ(form.name(), "Desk");
  EXPECT_EQ(form.group(), "Personal");
  // Spaces alone count as empty once trimmed. Both fields report their error in one go, and
  // nothing is sent while either is wrong.
  form.setName("   ");
  form.setGroup("");
  EXPECT_FALSE(runUntilComplete(form.save()));
  EXPECT_EQ(form.nameError(), "Enter a device name.");
  EXPECT_EQ(form.groupError(), "Enter a group.");
  EXPECT_TRUE(bodies.empty());

  form.setName(" Studio ");
  form.setGroup(" Home ");
  status = 409;
  EXPECT_FALSE(runUntilComplete(form.save()));
  // A refusal by the server goes to the form's general error, with the text from its answer, and
  // leaves the field errors empty. `saving` must drop again so the user can retry.
  EXPECT_FALSE(form.nameError() || form.groupError());
  EXPECT_EQ(form.error(), "Name taken.");
  EXPECT_FALSE(form.saving());
  EXPECT_EQ(form.saveLabel(), "Save changes");

  status = 200;
  EXPECT_TRUE(runUntilComplete(form.save()));
  EXPECT_FALSE(form.error());
  ASSERT_EQ(bodies.size(), 2u);
  // bodies[0] is the refused attempt and bodies[1] the accepted one. The group is sent as "group",
  // although the device entry calls it "group_name".
  EXPECT_EQ(json::parse(bodies[1]), (json{{"name", "Studio"}, {"group", "Home"}}));
}

}  // namespace
}  // namespace quvo::app
