// The host permissions card's model over the scripted host channel: the rows for an X11
// desktop that is ready, one without XTest, a host without the call and an unknown session
// type; the quiet re-checks every 2 s while a row is missing (never two at once), none once
// both are ready, the re-check on returning to the foreground, and failures.

#include <glib.h>
#include <gtest/gtest.h>

#include "app/core/native_host.hpp"
#include "app/core/testing/fake_host_channel.hpp"
#include "app/sharing/host_permissions_model.hpp"
#include "platform/async/ops.hpp"

namespace quvo::app {
namespace {

using quvo::engine::Value;
using quvo::engine::ValueMap;

class HostPermissionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NativeHost::reset();
    NativeHost::setChannel(&host);
    NativeHost::setHostArabic(false);
  }
  void TearDown() override {
    NativeHost::setChannel(nullptr);
    NativeHost::reset();
  }

  std::unique_ptr<HostPermissionsModel> make(std::string sessionType = "x11") {
    HostPermissionsModel::Outside outside;
    outside.permissions = [] { return NativeHost::permissions(); };
    outside.sessionType = [sessionType] { return sessionType; };
    outside.timers = &timers;
    auto model = std::make_unique<HostPermissionsModel>(false, std::move(outside));
    return model;
  }
  void settle() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
  void advance(int ms) {
    timers.advance(quvo::async::Millis(ms));
    settle();
  }

  quvo::async::FakeTimers timers;
  testing::FakeHostChannel host{timers};
};

ValueMap permissions(bool screen, bool input, const char *reasonCode = nullptr) {
  ValueMap map{{"screen", screen}, {"input", input}};
  if (reasonCode) {
    map.set("reasonCode", reasonCode);
  }
  return map;
}

TEST_F(HostPermissionsTest, RowsForEachKindOfDesktop) {
  struct Case {
    const char *name;
    const char *sessionType;
    std::function<void(testing::FakeHostChannel &)> script;
    std::vector<std::string> statuses;
    std::string screenReason;
    std::string controlReason;
  };
  const std::string x11Screen = "On X11 your screen is shared once you agree in Quvo Remote.";
  const std::string x11Control =
      "Control works once you allow it in a session. The login and lock screens are not included.";
  const Case cases[] = {
      {"x11, ready", "x11", [](auto &h) { h.answer("permissions", permissions(true, true)); },
       {"Ready", "Ready"}, x11Screen, x11Control},
      {"x11 without XTest", "x11",
       [](auto &h) { h.answer("permissions", permissions(true, false, "no-xtest")); },
       {"Ready", "Not available"}, x11Screen,
       "This X server has no XTest extension, so this computer can be seen but not controlled."},
      {"host without the call", "x11", [](auto &h) { h.notImplemented("permissions"); },
       {"Not allowed yet", "Not available"}, x11Screen,
       "No desktop session was found, so this computer cannot be shared."},
      {"unknown session type", "unknown",
       [](auto &h) { h.answer("permissions", permissions(true, true)); }, {"Ready", "Ready"},
       x11Screen, x11Control},
      {"wayland", "wayland", [](auto &h) { h.answer("permissions", permissions(true, true)); },
       {"Ready", "Ready"},
       "On Wayland your desktop asks in its own window each time you share, unless it remembers "
       "your choice.",
       "Your desktop's window also asks about remote interaction. The login and lock screens are "
       "not included."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    host.forget("permissions");
    c.script(host);
    auto model = make(c.sessionType);
    // Before the first answer the rows show their texts but no status.
    for (const PermissionRow &row : model->rows()) {
      EXPECT_FALSE(row.ok.has_value());
      EXPECT_EQ(row.status(), "");
    }
    quvo::async::runUntilComplete(model->check());
    const auto rows = model->rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].label, "Share this screen");
    EXPECT_EQ(rows[1].label, "Allow control");
    EXPECT_EQ((std::vector<std::string>{rows[0].status(), rows[1].status()}), c.statuses);
    EXPECT_EQ(rows[0].reason, c.screenReason);
    EXPECT_EQ(rows[1].reason, c.controlReason);
    EXPECT_EQ(rows[1].tone(), c.statuses[1] == "Ready" ? QuvoTone::Success : QuvoTone::Warning);
  }
}

TEST_F(HostPermissionsTest, ReadyDesktopsAreNotAskedAgainUntilTheAppReturns) {
  host.answer("permissions", permissions(true, true));
  auto model = make();
  model->start();
  settle();
  EXPECT_EQ(host.count("permissions"), 1u);
  EXPECT_FALSE(model->missing());
  advance(10'000);
  EXPECT_EQ(host.count("permissions"), 1u);
  // Coming back to the foreground checks at once, even with nothing missing.
  model->resumed();
  settle();
  EXPECT_EQ(host.count("permissions"), 2u);
}

TEST_F(HostPermissionsTest, AMissingRowIsCheckedEveryTwoSecondsOneCheckAtATime) {
  host.answer("permissions", permissions(true, false, "no-xtest"));
  auto model = make();
  model->start();
  settle();
  ASSERT_TRUE(model->missing());
  advance(2000);
  advance(2000);
  EXPECT_EQ(host.count("permissions"), 3u);
  EXPECT_FALSE(model->checking());  // quiet checks never mark the card busy

  // A host slower than the period: ticks while a check is out are skipped.
  host.forget("permissions");
  host.hold("permissions");
  advance(2000);
  EXPECT_EQ(host.waiting("permissions"), 1u);
  advance(2000);
  advance(2000);
  EXPECT_EQ(host.waiting("permissions"), 1u);
  // Returning to the foreground meanwhile asks again once the answer is in.
  model->resumed();
  EXPECT_EQ(host.waiting("permissions"), 1u);
  ASSERT_TRUE(host.complete("permissions", quvo::engine::MethodResult::success(permissions(true, true))));
  settle();
  EXPECT_EQ(host.waiting("permissions"), 1u);
  ASSERT_TRUE(host.complete("permissions", quvo::engine::MethodResult::success(permissions(true, true))));
  settle();
  EXPECT_FALSE(model->missing());
  const std::size_t calls = host.count("permissions");
  advance(6000);
  EXPECT_EQ(host.count("permissions"), calls);
}

TEST_F(HostPermissionsTest, AFailureShowsUntilACheckSucceeds) {
  host.fail("permissions", "HOST_BUSY", "The desktop host is busy.");
  auto model = make();
  model->start();
  settle();
  ASSERT_TRUE(model->error());
  EXPECT_FALSE(model->permissions());
  EXPECT_FALSE(model->missing());
  // Nothing known: the timer does nothing until the next return to the foreground.
  advance(6000);
  EXPECT_EQ(host.count("permissions"), 1u);
  host.forget("permissions");
  host.answer("permissions", permissions(true, true));
  model->resumed();
  settle();
  EXPECT_FALSE(model->error());
  EXPECT_EQ(model->rows()[0].status(), "Ready");
}

}  // namespace
}  // namespace quvo::app
