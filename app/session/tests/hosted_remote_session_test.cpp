// The host shell following a session of the engine.

#include "app/session/hosted_remote_session.hpp"

#include <gtest/gtest.h>

#include "app/core/host_shell.hpp"
#include "app/session/tests/session_live_fixture.hpp"

namespace quvo::app::testing {
namespace {

// Runs a live hosted session through HostedRemoteSession with a HostShell attached, and checks
// that the shell's status map follows it: active and naming the peer while connected, inactive
// once the awaited end has finished.
class HostedRemoteSessionTest : public LiveSessionTest {};

TEST_F(HostedRemoteSessionTest, ShellShowsTheSharedSessionAndEndsIt) {
  host.allowUnscripted();  // the shell's status updates are sent without waiting
  Live live = liveHost(true);
  HostedRemoteSession hosted(live.session);
  HostShell shell;
  shell.attach(&hosted);
  EXPECT_TRUE(hosted.hosting());
  EXPECT_TRUE(hosted.approved());
  EXPECT_TRUE(hosted.hasCaptureStream());
  EXPECT_TRUE(hosted.connected());
  EXPECT_EQ(hosted.peerName(), "Vera");
  EXPECT_FALSE(hosted.agentParticipant());
  auto status = shell.statusMap();
  EXPECT_TRUE(status["active"].asBool());
  EXPECT_NE(status["status"].asString().find("Vera"), std::string::npos)
      << status["status"].asString();

  auto ending = start(hosted.end());
  ASSERT_TRUE(pump([&] { return ending->done; }));
  EXPECT_TRUE(hosted.terminal());
  EXPECT_FALSE(shell.statusMap()["active"].asBool());
  // attach took a raw pointer, so the shell is detached while the session object it points to
  // still exists.
  shell.attach(nullptr);
}

}  // namespace
}  // namespace quvo::app::testing
