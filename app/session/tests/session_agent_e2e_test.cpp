// An AI agent end to end: a scripted agent (a viewer engine speaking the agent's messages)
// joins a host engine through the real quvo-server's test hook, over real webrtcbin peers on
// loopback; the host engine applies the agent's actions through the real desktop host on a
// private Xvfb, and an X client of the test sees what arrives there.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "app/session/agent_protocol.hpp"
#include "app/session/session_agent.hpp"
#include "app/session/tests/scripted_agent.hpp"
// Last: it brings in Xlib, whose macros (Bool, None) clash with the names above.
#include "app/session/tests/desktop_e2e_fixture.hpp"

namespace quvo::app {
namespace {

using nlohmann::json;
using quvo::async::Millis;
using quvo::async::runUntilComplete;
using testing::kHeight;
using testing::kWidth;

constexpr const char *kAgentId = "9b2c1e4a-1f5d-4c3b-8a2e-7d6f5e4c3b2a";
constexpr const char *kDelegatorId = "1c0ffee0-0000-4000-8000-00000000beef";

json click(double x, double y) { return json{{"type", "click"}, {"at", {{"x", x}, {"y", y}}}}; }

class AgentEndToEnd : public testing::DesktopEndToEnd {
 protected:
  // The host shares, the scripted agent asks, the host user approves in `mode` and confirms
  // the code.
  void connect(const std::string &mode, int minutes = 15) {
    ASSERT_NO_FATAL_FAILURE(startHosting());

    const auto joined = http->call("POST", "/test/agent-join",
                                   json{{"code", *hostSession->sessionCode()},
                                        {"agent", "Atlas"},
                                        {"onBehalfOf", "Hana"},
                                        {"agentId", kAgentId},
                                        {"onBehalfOfId", kDelegatorId},
                                        {"requestedMode", mode}});
    ASSERT_EQ(joined.status, 200) << joined.raw;
    viewer = make(*viewerApi, false);
    agent = std::make_unique<testing::ScriptedAgent>(viewer, deviceId);
    ASSERT_NO_THROW(runUntilComplete(agent->join(joined.body)));
    ASSERT_TRUE(waitFor([&] {
      return hostSession->status() == "Approval requested" && hostSession->participant();
    }));
    EXPECT_EQ(hostSession->participant()->at("agent"), "Atlas");
    ASSERT_NO_THROW(runUntilComplete(hostSession->approve(true, mode, minutes)));
    ASSERT_TRUE(waitFor([&] { return hostSession->approved() && viewer->approved(); }));
    // The screen is named, so the host can tell the agent its size.
    const auto screens = runUntilComplete(hostSession->screens(), Millis(20000));
    ASSERT_FALSE(screens.empty());
    ASSERT_NO_FATAL_FAILURE(shareAndConfirm(screens.front()));
  }

  // The host user allows control: the server leases the agent a fresh epoch.
  void allowControl() {
    const auto leases = agent->heard().leases.size();
    ASSERT_NO_THROW(runUntilComplete(hostSession->setControl(true), Millis(10000)));
    ASSERT_TRUE(waitFor([&] {
      return agent->heard().leases.size() > leases && !agent->revoked() && hostSession->agentLeaseLive();
    }));
  }

  void takeControl() {
    const auto leases = agent->heard().leases.size();
    ASSERT_NO_THROW(runUntilComplete(hostSession->setControl(false), Millis(10000)));
    ASSERT_TRUE(waitFor([&] { return agent->heard().leases.size() > leases && agent->revoked(); }));
  }

  std::string observe() {
    const auto before = agent->heard().observations.size();
    agent->observe(++requests);
    EXPECT_TRUE(waitFor([&] { return agent->heard().observations.size() > before; }));
    return agent->lastObservation().value("observationId", "");
  }

  // Sends the envelope and waits for its receipt (the n-th for its action id).
  json act(const json &envelope, std::size_t nth = 0) {
    const std::string id = envelope["actionId"];
    agent->send(envelope);
    std::optional<json> receipt;
    EXPECT_TRUE(waitFor([&] {
      receipt = agent->receipt(id, nth);
      return receipt.has_value();
    })) << id;
    return receipt.value_or(json());
  }

  std::unique_ptr<testing::ScriptedAgent> agent;
  int requests = 0;
};

TEST_F(AgentEndToEnd, SupervisedActionsLandOnlyWhileControlIsAllowed) {
  ASSERT_NO_FATAL_FAILURE(connect("supervised"));
  EXPECT_FALSE(hostSession->agentFullControl());

  // Observing needs no control; acting does.
  std::string observation = observe();
  ASSERT_EQ(observation.substr(0, 4), "obs-");
  EXPECT_EQ(agent->lastObservation()["captureRect"]["width"], kWidth);
  EXPECT_EQ(agent->lastObservation()["captureRect"]["height"], kHeight);
  const auto before = log->count(ButtonPress);
  json beforeLease = agent->envelope("early", click(0.5, 0.5), observation);
  beforeLease["leaseToken"] = "no-lease-was-given-yet";
  const json early = act(beforeLease);
  EXPECT_EQ(early["executionStatus"], "rejected");
  EXPECT_EQ(early["nativeErrorCode"], "CONTROL_OFF");

  ASSERT_NO_FATAL_FAILURE(allowControl());
  observation = observe();
  const auto clicked = log->mark();
  const json applied = act(agent->envelope("c1", click(0.25, 0.75), observation));
  EXPECT_EQ(applied["executionStatus"], "applied");
  EXPECT_EQ(applied["principal"], kAgentId);
  EXPECT_EQ(applied["delegator"], kDelegatorId);
  EXPECT_EQ(applied["sessionId"], *hostSession->sessionId());
  auto press = log->waitFor(clicked, [](const XEvent &e) { return e.type == ButtonPress; });
  ASSERT_TRUE(press);
  EXPECT_EQ(press->xbutton.button, 1u);
  EXPECT_EQ(press->xbutton.x_root, kWidth / 4);
  EXPECT_EQ(press->xbutton.y_root, kHeight * 3 / 4);
  ASSERT_TRUE(log->waitFor(clicked, [](const XEvent &e) { return e.type == ButtonRelease; }));
  const auto presses = log->count(ButtonPress);
  EXPECT_EQ(presses, before + 1);

  // The same action id: the same receipt, and nothing reaches the display again.
  EXPECT_EQ(act(agent->envelope("c1", click(0.25, 0.75), observation), 1), applied);
  // The same id for another action.
  const json conflict = act(agent->envelope("c1", click(0.5, 0.5), observation), 2);
  EXPECT_EQ(conflict["nativeErrorCode"], "IDEMPOTENCY_CONFLICT");
  EXPECT_FALSE(conflict["retryable"]);

  // Planned too long ago: arrives 2.5 s after its deadline.
  json late = agent->envelope("late", click(0.5, 0.5), observation);
  const std::int64_t now = *parseInstant(late["issuedAt"].get<std::string>());
  late["issuedAt"] = agentInstant(now - 12500);
  late["deadlineAt"] = agentInstant(now - 2500);
  const json deadline = act(late);
  EXPECT_EQ(deadline["nativeErrorCode"], "DEADLINE");
  EXPECT_TRUE(deadline["retryable"]);

  // The host user types a secret: observations pause and actions are refused.
  hostSession->setSecretEntry(true);
  EXPECT_EQ(act(agent->envelope("secret", click(0.5, 0.5), observation))["nativeErrorCode"],
            "SECRET_ENTRY");
  observe();
  EXPECT_EQ(agent->lastObservation()["paused"], "secret_entry");
  hostSession->setSecretEntry(false);

  // Control taken and given again: a new lease epoch makes the old observation stale.
  observation = observe();
  ASSERT_NO_FATAL_FAILURE(takeControl());
  const json off = act(agent->envelope("off", click(0.5, 0.5), observation));
  EXPECT_EQ(off["nativeErrorCode"], "CONTROL_OFF");
  ASSERT_NO_FATAL_FAILURE(allowControl());
  const json stale = act(agent->envelope("stale", click(0.5, 0.5), observation));
  EXPECT_EQ(stale["nativeErrorCode"], "STALE_OBSERVATION");
  EXPECT_TRUE(stale["retryable"]);

  XSync(observer->display(), False);
  EXPECT_EQ(log->count(ButtonPress), presses);
  EXPECT_FALSE(hostSession->error());
}

TEST_F(AgentEndToEnd, RemovingControlMidDragReleasesTheButton) {
  ASSERT_NO_FATAL_FAILURE(connect("supervised"));
  ASSERT_NO_FATAL_FAILURE(allowControl());
  const std::string observation = observe();
  const auto started = log->mark();
  agent->send(agent->envelope(
      "drag", json{{"type", "drag"}, {"from", {{"x", 0.1}, {"y", 0.1}}}, {"to", {{"x", 0.9}, {"y", 0.9}}},
                   {"durationMs", 3000}},
      observation));
  ASSERT_TRUE(log->waitFor(started, [](const XEvent &e) { return e.type == ButtonPress; }));
  ASSERT_NO_THROW(runUntilComplete(hostSession->setControl(false), Millis(10000)));
  std::optional<json> receipt;
  ASSERT_TRUE(waitFor([&] {
    receipt = agent->receipt("drag");
    return receipt.has_value();
  }));
  EXPECT_EQ((*receipt)["executionStatus"], "cancelled");
  EXPECT_EQ((*receipt)["nativeErrorCode"], "CONTROL_OFF");
  EXPECT_TRUE(log->waitFor(started, [](const XEvent &e) { return e.type == ButtonRelease; }));
  // Nothing stays pressed on the display.
  Window root, child;
  int rootX, rootY, x, y;
  unsigned mask = 0;
  XQueryPointer(observer->display(), DefaultRootWindow(observer->display()), &root, &child, &rootX,
                &rootY, &x, &y, &mask);
  EXPECT_EQ(mask & Button1Mask, 0u);
}

TEST_F(AgentEndToEnd, FullControlForOneMinuteEndsByItself) {
  ASSERT_NO_FATAL_FAILURE(connect("full", 1));
  ASSERT_TRUE(waitFor([&] { return hostSession->agentFullControl(); }));
  EXPECT_LE(hostSession->agentFullTimeLeft(), std::chrono::minutes(1));
  EXPECT_GT(hostSession->agentFullTimeLeft(), std::chrono::seconds(30));
  ASSERT_TRUE(waitFor([&] { return !hostSession->agentFullControl(); }, 75000));
  // The ticker, within its second, puts the mode back.
  ASSERT_TRUE(waitFor([&] { return hostSession->agent().agentModeInForce() == "supervised"; }, 3000));
  EXPECT_FALSE(hostSession->agentModeUnconfirmed());
  // The server's word reaches the agent too.
  ASSERT_TRUE(waitFor([&] {
    const auto &modes = agent->heard().modes;
    return !modes.empty() && modes.back()["mode"] == "supervised";
  }));
}

}  // namespace
}  // namespace quvo::app
