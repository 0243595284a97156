#pragma once
// A test network of our own: three network namespaces, "server", "helper" and "host", each
// with its own loopback, joined by a bridge in the server namespace (10.231.0.1) with veth
// links to the helper (10.231.0.2) and the host (10.231.0.3). The addresses exist only
// inside these namespaces; nothing is added to, or changed on, the machine's own interfaces.
//
// The namespaces have no names: each is held by a small child process that the kernel kills
// when the test process ends, however it ends, and a namespace goes with the last process in
// it. So parallel runs never meet, and nothing is left behind after a crash. Commands run
// inside a node through `nsenter`; the test's own thread may enter the server namespace to
// start the server and talk to it over that namespace's loopback.
//
// Impairments act inside the namespaces: packet loss with nftables (`numgen random`), a
// narrow link with the `tbf` queueing discipline (queueing is the only delay: the kernel has
// no netem), and cuts that drop everything, or only the traffic between a node and the
// server, or between the two peers.

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace quvo::server::testing {

class NetLab {
 public:
  enum class Node { Server, Helper, Host };

  // Builds the network. On a machine where namespaces cannot be made (not root, no veth or
  // bridge support, no nft or tc), gives none and the reason to skip with.
  static std::unique_ptr<NetLab> create(std::string &skipReason);
  // Takes the calling thread back to its own namespace and ends the holders.
  ~NetLab();
  NetLab(const NetLab &) = delete;
  NetLab &operator=(const NetLab &) = delete;

  [[nodiscard]] static std::string address(Node node);
  // The argument prefix that runs a command inside the node's namespace.
  [[nodiscard]] std::vector<std::string> inside(Node node) const;
  // Moves the calling thread (and the threads it starts from then on) into the node's
  // namespace; sockets it opens belong there. The destructor moves it back.
  bool enter(Node node);
  // Takes the calling thread back to its own namespace (after `enter`).
  bool leave();
  // Runs a command inside the node; true when it exits with 0. Its error output goes to
  // `error` when given.
  bool run(Node node, const std::vector<std::string> &argv, std::string *error = nullptr) const;

  // In a peer node, connections to 127.0.0.1:port go to the server's address (the program
  // speaks plain HTTP only to a loopback server).
  bool forwardLoopback(Node node, int port);

  // Impairments of a peer node's link, in both directions; each call replaces that kind's
  // earlier setting on the node, and 0 (or false) clears it.
  bool setLoss(Node node, int percent);
  bool setRate(Node node, int kbitPerSecond);
  bool setCut(Node node, bool cut);
  // Only the traffic between the node and the server's address is dropped.
  bool setServerCut(Node node, bool cut);
  // The two peers cannot reach each other; each still reaches the server.
  bool setPeersApart(bool apart);

 private:
  NetLab() = default;
  bool build(std::string &error);
  bool applyFilter(Node node);
  pid_t holder(Node node) const { return holders_[static_cast<int>(node)]; }

  pid_t holders_[3] = {-1, -1, -1};
  int home_ = -1;  // the calling thread's own namespace, for the way back
  struct Filter {
    int lossPercent = 0;
    bool cut = false;
    bool serverCut = false;
    bool peersApart = false;
  };
  Filter filters_[3];
};

}  // namespace quvo::server::testing
