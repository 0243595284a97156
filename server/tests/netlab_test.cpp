// The test network itself: built inside namespaces of its own, peers reach the server and
// each other, and loss, cuts and separation act as asked; nothing stays behind.
#include "server/tests/netlab.hpp"
#include "server/tests/turn_relay.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

namespace quvo::server::testing {
namespace {

using Node = NetLab::Node;

std::string command(const std::string &line) {
  std::string out;
  if (FILE *pipe = popen(line.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    pclose(pipe);
  }
  return out;
}

// A socket of the calling thread's namespace on the given address, port chosen by the kernel.
int bound(int type, const std::string &address, int &port) {
  int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, address.c_str(), &a.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) return -1;
  if (type == SOCK_STREAM) listen(fd, 8);
  // Room for every datagram of a burst, read only once the sender is done.
  const int room = 8 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room);
  socklen_t length = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length);
  port = ntohs(a.sin_port);
  return fd;
}

// Whether `from` can open a TCP connection to address:port (bash's /dev/tcp, 2 s at most).
bool reaches(NetLab &lab, Node from, const std::string &address, int port) {
  return lab.run(from, {"timeout", "2", "bash", "-c",
                        "exec 3<>/dev/tcp/" + address + "/" + std::to_string(port)});
}

// Datagrams that arrive out of `count` sent from `from`.
int datagramsThrough(NetLab &lab, Node from, int fd, const std::string &address, int port, int count) {
  lab.run(from, {"bash", "-c",
                 "for i in $(seq 1 " + std::to_string(count) + "); do echo x >/dev/udp/" + address +
                     "/" + std::to_string(port) + "; done"});
  int got = 0;
  char buffer[16];
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, 200) > 0 && recv(fd, buffer, sizeof buffer, 0) > 0) ++got;
  return got;
}

TEST(NetLab, PeersReachTheServerAndEachOtherAndImpairmentsAct) {
  const std::string before = command("ip -o link show");
  std::string skip;
  auto lab = NetLab::create(skip);
  if (!lab) GTEST_SKIP() << skip;
  // The machine's own interfaces are untouched.
  EXPECT_EQ(command("ip -o link show"), before);

  ASSERT_TRUE(lab->enter(Node::Server));
  int tcpPort = 0, udpPort = 0;
  const int listener = bound(SOCK_STREAM, NetLab::address(Node::Server), tcpPort);
  const int udp = bound(SOCK_DGRAM, NetLab::address(Node::Server), udpPort);
  ASSERT_GE(listener, 0);
  ASSERT_GE(udp, 0);

  const std::string server = NetLab::address(Node::Server);
  EXPECT_TRUE(reaches(*lab, Node::Helper, server, tcpPort));
  EXPECT_TRUE(reaches(*lab, Node::Host, server, tcpPort));
  // The peers see each other through the bridge (the ICE host candidates' path).
  EXPECT_TRUE(lab->run(Node::Host, {"ip", "route", "get", NetLab::address(Node::Helper)}));

  // Loss: about the share asked for goes missing (30 % here, so 1000 datagrams tell).
  ASSERT_TRUE(lab->setLoss(Node::Helper, 30));
  const int arrived = datagramsThrough(*lab, Node::Helper, udp, server, udpPort, 1000);
  EXPECT_GT(arrived, 600);
  EXPECT_LT(arrived, 800);
  ASSERT_TRUE(lab->setLoss(Node::Helper, 0));
  EXPECT_EQ(datagramsThrough(*lab, Node::Helper, udp, server, udpPort, 200), 200);

  // A cut drops everything, and lifting it brings the link back.
  ASSERT_TRUE(lab->setCut(Node::Helper, true));
  EXPECT_FALSE(reaches(*lab, Node::Helper, server, tcpPort));
  ASSERT_TRUE(lab->setCut(Node::Helper, false));
  EXPECT_TRUE(reaches(*lab, Node::Helper, server, tcpPort));

  // A narrow link is a token bucket on both ends of the node's link.
  ASSERT_TRUE(lab->setRate(Node::Helper, 4000));
  EXPECT_TRUE(lab->run(Node::Helper, {"sh", "-c", "tc qdisc show dev eth0 | grep -q 'tbf.*rate 4Mbit'"}));
  ASSERT_TRUE(lab->setRate(Node::Helper, 0));

  // Loopback forwarding: a peer's 127.0.0.1:port is the server.
  ASSERT_TRUE(lab->forwardLoopback(Node::Host, tcpPort));
  EXPECT_TRUE(reaches(*lab, Node::Host, "127.0.0.1", tcpPort));
  close(listener);
  close(udp);

  // Gone with the lab: the namespaces' holders end, and with them the namespaces.
  const std::string holderNs = lab->inside(Node::Helper)[1].substr(6);
  lab.reset();
  EXPECT_NE(access(holderNs.c_str(), F_OK), 0);
  EXPECT_EQ(command("ip -o link show"), before);
}

TEST(NetLab, PeersApartReachOnlyTheServer) {
  std::string skip;
  auto lab = NetLab::create(skip);
  if (!lab) GTEST_SKIP() << skip;
  ASSERT_TRUE(lab->enter(Node::Host));
  int port = 0;
  const int listener = bound(SOCK_STREAM, NetLab::address(Node::Host), port);
  ASSERT_GE(listener, 0);
  EXPECT_TRUE(reaches(*lab, Node::Helper, NetLab::address(Node::Host), port));
  // No IPv6 link-local path joins them behind the filters' back.
  for (Node node : {Node::Helper, Node::Host}) {
    EXPECT_TRUE(lab->run(node, {"sh", "-c", "test -z \"$(ip -6 addr show dev eth0)\""}));
  }
  ASSERT_TRUE(lab->setPeersApart(true));
  EXPECT_FALSE(reaches(*lab, Node::Helper, NetLab::address(Node::Host), port));
  // A server cut leaves the peers' own path alone.
  ASSERT_TRUE(lab->setPeersApart(false));
  ASSERT_TRUE(lab->setServerCut(Node::Helper, true));
  EXPECT_TRUE(reaches(*lab, Node::Helper, NetLab::address(Node::Host), port));
  close(listener);
}

TEST(NetLab, TheTurnRelayListensOnTheServerAddressAndEndsWithTheTest) {
  std::string skip;
  auto lab = NetLab::create(skip);
  if (!lab) GTEST_SKIP() << skip;
  if (!lab->run(Node::Server, {"sh", "-c", "command -v turnserver"})) GTEST_SKIP() << "coturn is not installed";
  auto relay = std::make_unique<TurnRelay>(*lab);
  ASSERT_TRUE(relay->running());
  EXPECT_EQ(relay->uri(), "turn:10.231.0.1:3478?transport=udp");
  // Both peers reach it, also while they are kept apart from each other.
  ASSERT_TRUE(lab->setPeersApart(true));
  EXPECT_TRUE(reaches(*lab, Node::Helper, NetLab::address(Node::Server), 3478));
  EXPECT_TRUE(reaches(*lab, Node::Host, NetLab::address(Node::Server), 3478));
  const std::string secret = relay->secretFile();
  relay.reset();
  EXPECT_NE(access(secret.c_str(), F_OK), 0);
  EXPECT_FALSE(reaches(*lab, Node::Helper, NetLab::address(Node::Server), 3478));
}

}  // namespace
}  // namespace quvo::server::testing
