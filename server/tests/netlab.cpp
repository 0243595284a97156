/*
 * Builds a small IPv4 network from namespaces on one machine, where the links of a helper and a
 * host to a server can be cut, slowed or made lossy. After create has checked for root and the
 * tools, build starts the holder processes and joins the nodes over a bridge in the server's
 * namespace. Commands reach a node through run, which enters its namespace with nsenter, while
 * enter and leave move the calling thread itself. The loss and cut setters store the wanted state,
 * and applyFilter rewrites a node's rules from it. Destroying the lab kills the holders.
 */
#include "server/tests/netlab.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace quvo::server::testing {
namespace {

// Indexed through indexOf, like kPorts, so the order must follow the values of Node: server,
// helper, host.
constexpr const char *kAddresses[] = {"10.231.0.1", "10.231.0.2", "10.231.0.3"};
constexpr int kPrefix = 24;
// The peer end of each node's link is "eth0" inside the node; the bridge port in the server
// namespace is named after the node.
constexpr const char *kPorts[] = {"", "helper0", "host0"};

int indexOf(NetLab::Node node) { return static_cast<int>(node); }

// A child that only holds a fresh network namespace open; the kernel ends it with its parent.
pid_t startHolder() {
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return -1;
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // The death signal covers a parent that ends later; the getppid check covers one that ended
    // between fork and this call, for which no signal would come. The kernel counts the thread
    // that forked as the parent, so the holder also ends with that thread.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(1);
    char ok = unshare(CLONE_NEWNET) == 0 ? '1' : '0';
    // One byte tells the parent that the namespace exists, or with '0' that it could not be made.
    // Without it the parent could open /proc/<pid>/ns/net too early and get its own namespace.
    if (write(ready[1], &ok, 1) != 1) _exit(1);
    for (;;) pause();
  }
  // With the parent's write end closed, a child that dies early makes the read end at once instead
  // of running into the five-second limit.
  close(ready[1]);
  char ok = '0';
  pollfd p{ready[0], POLLIN, 0};
  if (pid < 0 || poll(&p, 1, 5000) <= 0 || read(ready[0], &ok, 1) != 1 || ok != '1') {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    close(ready[0]);
    return -1;
  }
  close(ready[0]);
  return pid;
}

// Runs argv and waits; gives the exit status and the error output.
int spawn(const std::vector<std::string> &argv, std::string &errorText) {
  int err[2];
  if (pipe2(err, O_CLOEXEC) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    // dup2 clears the close-on-exec flag on the copy, so the error pipe survives execvp as
    // descriptor 2 while the original descriptors close.
    dup2(err[1], 2);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    std::vector<char *> args;
    for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // The shell's status for a command that could not be run. _exit leaves the buffers and exit
    // handlers copied from the parent alone.
    _exit(127);
  }
  close(err[1]);
  char buffer[512];
  ssize_t n;
  // Reads to the end before waiting, because a child blocked on a full pipe would never exit. Past
  // 4096 bytes the output is still drained but no longer kept.
  while ((n = read(err[0], buffer, sizeof buffer)) > 0) {
    if (errorText.size() < 4096) errorText.append(buffer, static_cast<std::size_t>(n));
  }
  close(err[0]);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::unique_ptr<NetLab> NetLab::create(std::string &skipReason) {
  if (geteuid() != 0) {
    skipReason = "the test network needs root to make network namespaces";
    return nullptr;
  }
  for (const char *tool : {"nsenter", "ip", "nft", "tc"}) {
    std::string ignored;
    // "command -v" is built into the shell and fails when the tool is not on the path, so nothing
    // is run to find out.
    if (spawn({"sh", "-c", std::string("command -v ") + tool}, ignored) != 0) {
      skipReason = std::string("the test network needs ") + tool;
      return nullptr;
    }
  }
  std::unique_ptr<NetLab> lab(new NetLab());
  std::string error;
  // On failure the lab is destroyed on return, which ends the holders that had already started.
  if (!lab->build(error)) {
    skipReason = "the test network could not be made: " + error;
    return nullptr;
  }
  return lab;
}

bool NetLab::build(std::string &error) {
  for (pid_t &pid : holders_) {
    pid = startHolder();
    if (pid < 0) {
      error = "no new network namespace (unshare failed)";
      return false;
    }
  }
  const std::string helperNs = "/proc/" + std::to_string(holder(Node::Helper)) + "/ns/net";
  const std::string hostNs = "/proc/" + std::to_string(holder(Node::Host)) + "/ns/net";
  const std::string bridge = std::string(kAddresses[0]) + "/" + std::to_string(kPrefix);
  // The order counts: the bridge exists before a port joins it, and a veth pair before its end is
  // attached. Giving "netns" a holder's pid creates the peer directly in that node, already named
  // "eth0".
  struct Step {
    Node node;
    std::vector<std::string> argv;
  } steps[] = {
      {Node::Server, {"ip", "link", "set", "lo", "up"}},
      {Node::Helper, {"ip", "link", "set", "lo", "up"}},
      {Node::Host, {"ip", "link", "set", "lo", "up"}},
      {Node::Server, {"ip", "link", "add", "lab0", "type", "bridge"}},
      {Node::Server,
       {"ip", "link", "add", kPorts[1], "type", "veth", "peer", "name", "eth0", "netns",
        std::to_string(holder(Node::Helper))}},
      {Node::Server,
       {"ip", "link", "add", kPorts[2], "type", "veth", "peer", "name", "eth0", "netns",
        std::to_string(holder(Node::Host))}},
      {Node::Server, {"ip", "link", "set", kPorts[1], "master", "lab0", "up"}},
      {Node::Server, {"ip", "link", "set", kPorts[2], "master", "lab0", "up"}},
      {Node::Server, {"ip", "addr", "add", bridge, "dev", "lab0"}},
      {Node::Server, {"ip", "link", "set", "lab0", "up"}},
  };
  // The network speaks IPv4 only: the links' own IPv6 link-local addresses would join the
  // two peers across the bridge whatever the filters say about their IPv4 addresses.
  for (Node node : {Node::Server, Node::Helper, Node::Host}) {
    // Done before the links are made: "default" is what new interfaces inherit, "all" covers those
    // already there.
    for (const char *key : {"net.ipv6.conf.all.disable_ipv6=1",
                            "net.ipv6.conf.default.disable_ipv6=1"}) {
      if (!run(node, {"sysctl", "-q", "-w", key}, &error)) return false;
    }
  }
  for (const Step &step : steps) {
    if (!run(step.node, step.argv, &error)) return false;
  }
  for (Node node : {Node::Helper, Node::Host}) {
    const std::string address = std::string(kAddresses[indexOf(node)]) + "/" + std::to_string(kPrefix);
    // The empty table made here is needed later, as applyFilter starts by flushing it and that
    // fails on a table that does not exist.
    if (!run(node, {"ip", "addr", "add", address, "dev", "eth0"}, &error) ||
        !run(node, {"ip", "link", "set", "eth0", "up"}, &error) ||
        !run(node, {"nft", "add", "table", "inet", "quvolab"}, &error)) {
      return false;
    }
  }
  return true;
}

NetLab::~NetLab() {
  // Goes back to the first namespace before the holders end, in case enter was called without
  // leave.
  if (home_ >= 0) {
    setns(home_, CLONE_NEWNET);
    close(home_);
  }
  for (pid_t &pid : holders_) {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      pid = -1;
    }
  }
}

std::string NetLab::address(Node node) { return kAddresses[indexOf(node)]; }

std::vector<std::string> NetLab::inside(Node node) const {
  return {"nsenter", "--net=/proc/" + std::to_string(holder(node)) + "/ns/net", "--"};
}

// Gives true for exit status 0. On failure the error text starts with the tool's name, as in "ip:
// ...", and is dropped if the caller passes no string.
bool NetLab::run(Node node, const std::vector<std::string> &argv, std::string *error) const {
  std::vector<std::string> full = inside(node);
  full.insert(full.end(), argv.begin(), argv.end());
  std::string text;
  const int status = spawn(full, text);
  if (status != 0 && error != nullptr) {
    *error = argv.empty() ? text : argv[0] + ": " + text;
  }
  return status == 0;
}

bool NetLab::enter(Node node) {
  // The way home is saved on the first call and kept, so entering the helper, then the host, then
  // leaving still ends where the thread began. setns moves the calling thread alone; threads it
  // starts afterwards inherit the namespace.
  if (home_ < 0) {
    home_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (home_ < 0) return false;
  }
  const std::string path = "/proc/" + std::to_string(holder(node)) + "/ns/net";
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = setns(fd, CLONE_NEWNET) == 0;
  close(fd);
  return ok;
}

// False before the first enter, when there is no saved namespace to return to.
bool NetLab::leave() { return home_ >= 0 && setns(home_, CLONE_NEWNET) == 0; }

// Stops at the first command that fails. Adding a table or chain that exists is accepted, so a
// call for another port appends its rules to the same chains. The rules match TCP only.
bool NetLab::forwardLoopback(Node node, int port) {
  const std::string server = kAddresses[0];
  const std::string p = std::to_string(port);
  // Locally made packets to 127.0.0.1:port are sent to the server instead, from the link's
  // own address; routing a loopback source out of the link needs route_localnet.
  return run(node, {"sysctl", "-q", "-w", "net.ipv4.conf.all.route_localnet=1"}) &&
         run(node, {"nft", "add", "table", "ip", "quvoforward"}) &&
         run(node, {"nft", "add", "chain", "ip", "quvoforward", "out",
                    "{ type nat hook output priority -100 ; }"}) &&
         run(node, {"nft", "add", "chain", "ip", "quvoforward", "post",
                    "{ type nat hook postrouting priority 100 ; }"}) &&
         run(node, {"nft", "add", "rule", "ip", "quvoforward", "out", "ip", "daddr", "127.0.0.1",
                    "tcp", "dport", p, "dnat", "to", server + ":" + p}) &&
         run(node, {"nft", "add", "rule", "ip", "quvoforward", "post", "ip", "daddr", server,
                    "tcp", "dport", p, "masquerade"});
}

// Writes the node's whole rule set from its stored Filter, so switching one setting off leaves the
// others in force. The flush and the new rules go to nft as one command and take effect together,
// with no moment without rules in between.
bool NetLab::applyFilter(Node node) {
  const Filter &f = filters_[indexOf(node)];
  const std::string self = kAddresses[indexOf(node)];
  const std::string server = kAddresses[0];
  const std::string other = kAddresses[indexOf(node == Node::Helper ? Node::Host : Node::Helper)];
  std::string rules = "flush table inet quvolab\n"
                      "table inet quvolab {\n"
                      " chain in { type filter hook input priority 0 ; policy accept ;\n";
  std::string in, out;
  // Matching on eth0 leaves the node's own loopback traffic alone, even when the link is cut.
  if (f.cut) {
    in += "  iifname \"eth0\" drop\n";
    out += "  oifname \"eth0\" drop\n";
  }
  if (f.serverCut) {
    in += "  iifname \"eth0\" ip saddr " + server + " drop\n";
    out += "  oifname \"eth0\" ip daddr " + server + " drop\n";
  }
  if (f.peersApart) {
    in += "  iifname \"eth0\" ip saddr " + other + " drop\n";
    out += "  oifname \"eth0\" ip daddr " + other + " drop\n";
  }
  // The random number runs from 0 to 99, so 10 drops about one packet in ten and 100 drops them
  // all. It applies to each direction separately: with 10 on both nodes, about 81 of 100 packets
  // cross from one to the other.
  if (f.lossPercent > 0) {
    const std::string p = std::to_string(f.lossPercent);
    in += "  iifname \"eth0\" numgen random mod 100 < " + p + " drop\n";
    out += "  oifname \"eth0\" numgen random mod 100 < " + p + " drop\n";
  }
  rules += in + " }\n chain out { type filter hook output priority 0 ; policy accept ;\n" + out +
           " }\n}\n";
  return run(node, {"nft", rules});
}

bool NetLab::setLoss(Node node, int percent) {
  if (node == Node::Server || percent < 0 || percent > 100) return false;
  filters_[indexOf(node)].lossPercent = percent;
  return applyFilter(node);
}

bool NetLab::setCut(Node node, bool cut) {
  if (node == Node::Server) return false;
  filters_[indexOf(node)].cut = cut;
  return applyFilter(node);
}

bool NetLab::setServerCut(Node node, bool cut) {
  if (node == Node::Server) return false;
  filters_[indexOf(node)].serverCut = cut;
  return applyFilter(node);
}

// Both nodes get the rule, and each still reaches the server. If the first update fails, the
// second is not tried.
bool NetLab::setPeersApart(bool apart) {
  filters_[indexOf(Node::Helper)].peersApart = apart;
  filters_[indexOf(Node::Host)].peersApart = apart;
  return applyFilter(Node::Helper) && applyFilter(Node::Host);
}

bool NetLab::setRate(Node node, int kbitPerSecond) {
  if (node == Node::Server || kbitPerSecond < 0) return false;
  // Both directions: the node's own link end shapes what it sends, the bridge port what it
  // receives. The queue holds about 100 ms at that rate, so a full queue delays rather than
  // drops at once.
  const std::string port = kPorts[indexOf(node)];
  auto shape = [&](Node where, const std::string &device) {
    // Clears an earlier limit, since adding a second root qdisc would fail. The result is ignored
    // because there may be none to delete; for a rate of 0 this is all that happens.
    run(where, {"tc", "qdisc", "del", "dev", device, "root"});
    if (kbitPerSecond == 0) return true;
    const std::string rate = std::to_string(kbitPerSecond) + "kbit";
    // A rate of 1000 gives a burst of 125kb; a rate of 64 would give 8, so the lower bound makes
    // it 16kb.
    const std::string burst = std::to_string(std::max(kbitPerSecond / 8, 16)) + "kb";
    return run(where, {"tc", "qdisc", "add", "dev", device, "root", "tbf", "rate", rate, "burst",
                       burst, "latency", "100ms"});
  };
  return shape(node, "eth0") && shape(Node::Server, port);
}

}  // namespace quvo::server::testing
