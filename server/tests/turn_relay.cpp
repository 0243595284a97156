/*
 * Runs a TURN server as a child process for the lifetime of one object. The constructor writes a
 * secret and a config into a private folder, forks, starts the program on the lab's server node
 * and blocks until its port answers or the wait is given up. `pid_` carries the outcome: it is
 * positive while a child is owned and -1 otherwise, and both `running()` and the destructor go by
 * it.
 */
#include "server/tests/turn_relay.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace quvo::server::testing {

TurnRelay::TurnRelay(const NetLab &lab, int port) : port_(port) {
  namespace fs = std::filesystem;
  folder_ = (fs::temp_directory_path() / ("quvo-turn-" + std::to_string(getpid()) + "-" +
                                          std::to_string(port)))
                .string();
  // The name holds only the process id and the port, so a folder left by an ended process with the
  // same id is cleared first.
  fs::remove_all(folder_);
  fs::create_directories(folder_);
  // Closed to other users before the secret is written, since the config holds it too.
  fs::permissions(folder_, fs::perms::owner_all);
  secretFile_ = folder_ + "/secret";
  // A test secret of the run's own, never a fixed one.
  std::ifstream random("/dev/urandom", std::ios::binary);
  std::string secret;
  for (int i = 0; i < 24; ++i) secret += "abcdefghijklmnopqrstuvwxyz0123456789"[static_cast<unsigned char>(random.get()) % 36];
  std::ofstream(secretFile_) << secret << "\n";
  const std::string address = NetLab::address(NetLab::Node::Server);
  const std::string config = folder_ + "/turnserver.conf";
  std::ofstream(config) << "listening-ip=" << address << "\n"
                        << "listening-port=" << port << "\n"
                        << "relay-ip=" << address << "\n"
                        << "min-port=49152\nmax-port=65535\n"
                        << "use-auth-secret\nstatic-auth-secret=" << secret << "\n"
                        << "realm=quvo.test\n"
                        << "no-tls\nno-dtls\nno-cli\nfingerprint\nno-multicast-peers\n"
                        << "userdb=" << folder_ << "/turndb\n"
                        << "pidfile=" << folder_ << "/turnserver.pid\n"
                        << "log-file=" << folder_ << "/turnserver.log\nsimple-log\n";
  std::vector<std::string> argv = lab.inside(NetLab::Node::Server);
  argv.insert(argv.end(), {"turnserver", "-c", config});
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal covers only a parent that ends after `prctl`. If it ended between `fork`
    // and that call, the child already has another parent and leaves here.
    if (getppid() != parent) _exit(1);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(devnull, 2);
    std::vector<char *> args;
    for (auto &a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  // Up once it takes connections on its port (bounded).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  const std::string probe = "exec 3<>/dev/tcp/" + address + "/" + std::to_string(port);
  while (!lab.run(NetLab::Node::Server, {"bash", "-c", probe})) {
    int status = 0;
    // `WNOHANG` gives the pid only once the child has ended, so a failed start is noticed without
    // waiting out the ten seconds.
    if (waitpid(pid_, &status, WNOHANG) == pid_ || std::chrono::steady_clock::now() > deadline) {
      pid_ = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TurnRelay::~TurnRelay() {
  // A pid of -1 must not reach `kill`, which would take it as every process it may signal.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    // Waiting first means the relay has stopped writing its log and database before the folder
    // goes.
    waitpid(pid_, nullptr, 0);
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::string TurnRelay::uri() const {
  return "turn:" + NetLab::address(NetLab::Node::Server) + ":" + std::to_string(port_) + "?transport=udp";
}

}  // namespace quvo::server::testing
