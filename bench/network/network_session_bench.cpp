// Sessions between two real programs on the test network, measured on four kinds of link:
// clean, 2 % loss both ways, 4 Mbit/s both ways, and peers kept apart so that everything
// goes through the TURN relay. The host's display shows a counter drawn 30 times a second
// beside a 640×360 block of fresh noise (the sender needs every bit its preset allows); the
// viewer's display is read where its stage draws the counter.
//
// For each link: join to first frame (from the viewer's request to the first picture on its
// screen, the host answering each question the moment it is asked; the host's approval
// countdown is left out), pictures shown per second over 10 s once the session has run for
// 10 s, and input latency (a press through XTest on the viewer's stage to the ButtonPress on
// the host's display) over N presses.
//   network_session_bench [--presses N] [gtest flags, e.g. --gtest_repeat=3
//                          --gtest_filter=*Relay*]
// Runs as root (network namespaces), inside the test session (scripts/test-session.sh).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/tests/two_program/network_session.hpp"

namespace quvo::app::testing {
namespace {

int gPresses = 200;

struct Link {
  const char *name;
  int lossPercent;
  int rateKbit;
  bool relay;
};

double percentile(std::vector<double> samples, double p) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  const auto index = static_cast<std::size_t>(p * double(samples.size() - 1) + 0.5);
  return samples[std::min(index, samples.size() - 1)];
}

double msBetween(std::chrono::steady_clock::time_point from,
                 std::chrono::steady_clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

class NetworkBench : public NetworkSessionTest, public ::testing::WithParamInterface<Link> {
 protected:
  NetworkBench() { withRelay = GetParam().relay; }
};

TEST_P(NetworkBench, Figures) {
  const Link &link = GetParam();
  if (link.relay) {
    ASSERT_TRUE(lab->setPeersApart(true));
  }
  if (link.lossPercent > 0) {
    ASSERT_TRUE(lab->setLoss(Node::Host, link.lossPercent));
  }
  if (link.rateKbit > 0) {
    ASSERT_TRUE(lab->setRate(Node::Host, link.rateKbit));
  }
  ASSERT_TRUE(openWatchedSession(true));
  const double join = msBetween(opening.requested, firstPictureAt) -
                      msBetween(opening.requestShown, opening.approved);
  const double matchedToFrame = msBetween(matchedAt, firstPictureAt);

  // Pictures shown over the first 10 s and, settled (the quality governor included), the
  // next 10 s.
  const double early = watch->framesPerSecond(10s);
  const std::string earlyQuality = hostQuality();
  const double fps = watch->framesPerSecond(10s);
  const std::string quality = hostQuality();

  std::vector<double> presses;
  int lost = 0;
  for (int i = 0; i < gPresses; ++i) {
    if (const auto ms = pressLatencyMs(3s)) {
      presses.push_back(*ms);
    } else {
      ++lost;
    }
    std::this_thread::sleep_for(50ms);
  }
  std::printf(
      "%-10s join to first frame %.0f ms (code matched to first frame %.0f ms); fps shown "
      "%.1f (%s) then %.1f (%s); input p50 %.2f ms, p99 %.2f ms, max %.2f ms (%zu presses, %d "
      "lost)\n",
      link.name, join, matchedToFrame, early, earlyQuality.c_str(), fps, quality.c_str(),
      percentile(presses, 0.5), percentile(presses, 0.99),
      presses.empty() ? 0.0 : *std::max_element(presses.begin(), presses.end()), presses.size(),
      lost);
  std::fflush(stdout);
}

INSTANTIATE_TEST_SUITE_P(Links, NetworkBench,
                         ::testing::Values(Link{"clean", 0, 0, false}, Link{"loss2", 2, 0, false},
                                           Link{"rate4M", 0, 4000, false},
                                           Link{"relay", 0, 0, true}),
                         [](const ::testing::TestParamInfo<Link> &info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace quvo::app::testing

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--presses") == 0) {
      quvo::app::testing::gPresses = std::max(1, std::atoi(argv[i + 1]));
    }
  }
  return RUN_ALL_TESTS();
}
