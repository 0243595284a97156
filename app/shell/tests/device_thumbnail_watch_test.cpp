// The device picture watch over a scripted session and a signed-in workspace: one picture
// once the session shows one, and none for this computer, someone else's device, a viewer, a
// hosting session, a session that ends first, a privacy screen, a sign-out, the background
// or a picture too large; a stored picture then shows on the Devices page's row.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/core/device_thumbnail_store.hpp"
#include "app/sharing/tests/scripted_server.hpp"
#include "app/shell/device_thumbnail_watch.hpp"
#include "app/shell/pages/devices_page_model.hpp"
#include "app/core/testing/fake_shell_session.hpp"

namespace quvo::app {
namespace {

using nlohmann::json;
using testing::FakeShellSession;

// The default owner is the id that `SetUp` signs in with, so a device is the user's own unless
// another owner is passed, as for "theirs".
json ownDevice(const std::string &id, const std::string &owner = "u1") {
  return json{{"id", id},          {"name", "Garage PC"}, {"platform", "linux"},
              {"owner", owner},    {"online", true},      {"last_seen", 1'700'000'000'000},
              {"favorite", 0},     {"group_name", ""}};
}

// Each test builds its watch after `start`, then drives it in two ways: through session change
// notifications and by advancing the fake clock.
class ThumbnailWatchTest : public ::testing::Test {
 public:
  void SetUp() override { start({{"id", "u1"}, {"name", "Dana"}, {"role", "owner"}}); }

  // Replaces the workspace and session, so a test can call it again to sign in as someone else.
  // The refresh runs to completion first because the device list has to be filled before a watch
  // looks up its device.
  void start(json user) {
    ws = std::make_unique<testing::SignedInWorkspace>(std::move(user));
    ws->devices = json::array({ownDevice("dev-1"), ownDevice("pc-2"), ownDevice("theirs", "u9")});
    quvo::async::runUntilComplete(ws->workspace->refresh());
    auto store = std::make_unique<DeviceThumbnails>([this] { return timers.wallMs(); });
    store->load(ws->prefs);
    ws->workspace->setThumbnails(std::move(store));
    session = std::make_shared<FakeShellSession>(false);
  }

  // The callbacks read the fixture's fields when called, so a test can change the picture, stream
  // or foreground state after the watch is built.
  DeviceThumbnailWatch::Services services() {
    DeviceThumbnailWatch::Services s;
    s.timers = &timers;
    s.shownStream = [this](const ShellSession &) -> const void * {
      return showing ? static_cast<const void *>(&stream) : nullptr;
    };
    s.still = [this](const ShellSession &) -> std::optional<std::vector<std::uint8_t>> {
      ++stills;
      // Runs before the image is returned, letting a case change conditions between the watch's
      // request and its answer.
      if (duringStill) duringStill();
      return image;
    };
    s.foreground = [this] { return foreground; };
    return s;
  }

  // The session becomes ready: connected, showing a picture.
  void showPicture() {
    // State is set before notifying, since listeners read it during the notification.
    session->isConnected = true;
    showing = true;
    session->changes().notifyListeners();
  }

  const DeviceThumbnail *stored(const std::string &id) const {
    return ws->workspace->deviceThumbnail(id);
  }

  std::unique_ptr<testing::SignedInWorkspace> ws;
  // In milliseconds, and later than the devices' `last_seen`, so they were last seen in the past.
  quvo::async::FakeTimers timers{1'800'000'000'000};
  std::shared_ptr<FakeShellSession> session;
  // Only its address matters, as the identity of the shown stream.
  int stream = 0;
  bool showing = false;
  bool foreground = true;
  // Counts every request for a still, including those that return no image.
  int stills = 0;
  std::function<void()> duringStill;
  // Not a decodable picture; these tests only compare the bytes.
  std::optional<std::vector<std::uint8_t>> image = std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'};
};

TEST_F(ThumbnailWatchTest, TakesOnePictureOnceTheSessionShowsOne) {
  int notified = 0;
  auto listening = ws->workspace->addListener([&] { ++notified; });
  DeviceThumbnailWatch watch(*ws->workspace, "pc-2", session, services());
  EXPECT_FALSE(watch.done());
  timers.advance(quvo::async::Millis(1000));
  session->isConnected = true;
  session->changes().notifyListeners();
  EXPECT_FALSE(watch.done()) << "connected, but no picture yet";
  EXPECT_EQ(stills, 0);
  // The renderer's first frame comes without a session change: the tick finds it.
  showing = true;
  // No change is notified here, so only the watch's timer can discover the picture.
  timers.advance(DeviceThumbnailWatch::kTick);
  EXPECT_TRUE(watch.done());
  EXPECT_TRUE(watch.saved());
  EXPECT_EQ(stills, 1);
  EXPECT_EQ(notified, 1);
  ASSERT_NE(stored("pc-2"), nullptr);
  EXPECT_EQ(stored("pc-2")->image, *image);
  // The clock has not moved since the tick that took the picture, so the times match exactly.
  EXPECT_EQ(stored("pc-2")->capturedAt, timers.wallMs());
  // Kept in the preference too.
  EXPECT_TRUE(ws->prefs.contains("devices.thumbnails.v1"));
  // One picture per watch.
  image = std::vector<std::uint8_t>{1};
  // Neither another change nor two more seconds may lead to a second still.
  session->changes().notifyListeners();
  timers.advance(quvo::async::Millis(2000));
  EXPECT_EQ(stills, 1);
}

TEST_F(ThumbnailWatchTest, NoWatchWithoutAKeyOrForAHostingSession) {
  struct Case {
    const char *name;
    std::string device;
    bool hosting;
  };
  // The first three devices get no picture because of the device itself; the last uses an eligible
  // device, so hosting alone rules it out.
  const Case cases[] = {
      {"this computer", "dev-1", false},
      {"someone else's device", "theirs", false},
      {"a device not in the list", "elsewhere", false},
      {"a hosting session", "pc-2", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto s = std::make_shared<FakeShellSession>(c.hosting);
    s->isConnected = true;
    // The session is ready from the start, so a missing picture cannot be blamed on waiting.
    showing = true;
    DeviceThumbnailWatch watch(*ws->workspace, c.device, s, services());
    EXPECT_TRUE(watch.done());
    EXPECT_FALSE(watch.saved());
  }
  EXPECT_EQ(stills, 0);
  // Both devices have the same owner; "dev-1" is refused for being this computer.
  EXPECT_FALSE(ws->workspace->thumbnailKey("dev-1"));
  EXPECT_TRUE(ws->workspace->thumbnailKey("pc-2"));
}

TEST_F(ThumbnailWatchTest, AViewerKeepsNoPictures) {
  // "pc-2" still belongs to this user, so the role alone makes the difference.
  start({{"id", "u1"}, {"name", "Vic"}, {"role", "viewer"}});
  EXPECT_FALSE(ws->workspace->thumbnailKey("pc-2"));
  DeviceThumbnailWatch watch(*ws->workspace, "pc-2", session, services());
  EXPECT_TRUE(watch.done());
}

TEST_F(ThumbnailWatchTest, NothingIsSavedWhenThePictureStopsBeingWanted) {
  struct Case {
    const char *name;
    std::function<void(ThumbnailWatchTest &)> beforeReady;  // before the picture shows
    std::function<void(ThumbnailWatchTest &)> duringStill;  // while the still is taken
  };
  const Case cases[] = {
      {"the session ended first",
       [](ThumbnailWatchTest &t) {
         t.session->isTerminal = true;
         t.session->changes().notifyListeners();
       },
       {}},
      {"signed out first",
       [](ThumbnailWatchTest &t) { t.ws->workspace->thumbnails()->clear(t.ws->prefs); }, {}},
      {"privacy screen turned on while taking", {},
       [](ThumbnailWatchTest &t) { t.session->privacyOn = true; }},
      {"the stream changed while taking", {},
       [](ThumbnailWatchTest &t) { t.showing = false; }},
      {"signed out while taking", {},
       [](ThumbnailWatchTest &t) { t.ws->workspace->thumbnails()->clear(t.ws->prefs); }},
      {"in the background", {}, [](ThumbnailWatchTest &t) { t.foreground = false; }},
      {"too large a picture", {},
       [](ThumbnailWatchTest &t) {
         // One byte over the limit, the smallest size that must be refused.
         t.image = std::vector<std::uint8_t>(DeviceThumbnailWatch::kMaxImageBytes + 1, 1);
       }},
      {"no picture to take", {}, [](ThumbnailWatchTest &t) { t.image.reset(); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Gives each case a new workspace and session; the hook, foreground flag and image are
    // restored at the end of the loop.
    SetUp();
    DeviceThumbnailWatch watch(*ws->workspace, "pc-2", session, services());
    if (c.beforeReady) {
      c.beforeReady(*this);
      // The sign-out case notifies no session change, so the tick gives the watch a chance to
      // notice.
      timers.advance(DeviceThumbnailWatch::kTick);
      EXPECT_TRUE(watch.done());
    }
    if (c.duringStill) {
      duringStill = [this, f = c.duringStill] { f(*this); };
    }
    // Where the watch has already finished, a ready picture must not revive it.
    showPicture();
    timers.advance(quvo::async::Millis(1000));
    EXPECT_TRUE(watch.done());
    EXPECT_FALSE(watch.saved());
    EXPECT_EQ(stored("pc-2"), nullptr);
    duringStill = {};
    foreground = true;
    image = std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'};
  }
}

TEST_F(ThumbnailWatchTest, AStoredPictureShowsOnTheDeviceRow) {
  DeviceThumbnailWatch watch(*ws->workspace, "pc-2", session, services());
  showPicture();
  // No time is advanced, so the change notification alone has to be enough to save the picture.
  ASSERT_TRUE(watch.saved());
  DevicesPageModel::Outside outside;
  outside.services.timers = &timers;
  testing::ScriptedServer server;
  // Every request gets empty hosts and grants, so the row for "pc-2" must come from the
  // workspace's own device list.
  server.answer = [](const testing::ServerCall &) -> json {
    return json{{"hosts", json::array()}, {"grants", json::array()}};
  };
  outside.services.request = server.request();
  DevicesPageModel page(*ws->workspace, std::move(outside));
  bool found = false;
  for (const DeviceRow &row : page.rows()) {
    if (row.id == "pc-2") {
      found = true;
      EXPECT_EQ(row.picture, image);
      ASSERT_FALSE(row.lines.empty());
      // Searching backwards from position 0 can only match at the start, which makes this a prefix
      // check on the row's last line.
      EXPECT_EQ(row.lines.back().rfind("Last preview ", 0), 0u) << row.lines.back();
    } else {
      EXPECT_FALSE(row.picture) << row.id;
    }
  }
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace quvo::app
