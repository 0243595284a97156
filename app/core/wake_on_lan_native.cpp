/*
 * Reads this computer's MAC address from the adapter folder and broadcasts magic packets over UDP.
 * `sendWakePacket` wraps `sendMagicPacket`, which builds the packet, opens a socket through the
 * factory and repeats the sends with pauses between them. Choosing an adapter and checking
 * addresses is left to the wake packet functions.
 */
#include "app/core/wake_on_lan_native.hpp"

#include <arpa/inet.h>
#include <glib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "app/core/wake_packet.hpp"
#include "platform/async/ops.hpp"

namespace quvo::app {

namespace {

constexpr int kPasses = 3;
constexpr quvo::async::Millis kPassGap{100};

// Owns one descriptor from construction to destruction, hence no copies. It is non-blocking, so a
// send made from a coroutine cannot stall the thread that runs it.
class UdpSocket final : public DatagramSocket {
 public:
  UdpSocket() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0) {
      throw WakeSocketError(std::string("Cannot open a UDP socket: ") + std::strerror(errno));
    }
    int on = 1;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    any.sin_port = 0;
    // Without SO_BROADCAST the kernel refuses to send to a broadcast address.
    if (::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0 ||
        ::bind(fd_, reinterpret_cast<const sockaddr *>(&any), sizeof any) != 0) {
      // `close` may overwrite `errno`, so the cause is saved first. The destructor does not run
      // when a constructor throws, which is why the descriptor is closed by hand here.
      const int error = errno;
      ::close(fd_);
      throw WakeSocketError(std::string("Cannot prepare the UDP socket: ") +
                            std::strerror(error));
    }
  }
  ~UdpSocket() override { ::close(fd_); }
  UdpSocket(const UdpSocket &) = delete;
  UdpSocket &operator=(const UdpSocket &) = delete;

  std::size_t sendTo(std::span<const std::uint8_t> data, const std::string &address,
                     std::uint16_t port) override {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    // Only dotted IPv4 text is accepted; host names are not looked up and end in an error.
    if (::inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1) {
      throw WakeSocketError("Not an IPv4 address: " + address);
    }
    const ssize_t sent = ::sendto(fd_, data.data(), data.size(), 0,
                                  reinterpret_cast<const sockaddr *>(&to), sizeof to);
    if (sent < 0) {
      // A full send queue passes by itself, so it counts as nothing sent and a later pass can
      // still succeed. Other errors throw.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) {
        return 0;
      }
      throw WakeSocketError(std::string("Cannot send the wake packet: ") + std::strerror(errno));
    }
    return static_cast<std::size_t>(sent);
  }

 private:
  int fd_ = -1;
};

}  // namespace

std::unique_ptr<DatagramSocket> openBroadcastSocket() { return std::make_unique<UdpSocket>(); }

WakeOnLan::WakeOnLan(quvo::async::Timers &timers, WakeTarget target, SocketFactory openSocket,
                     std::string adaptersRoot)
    : timers_(timers),
      target_(std::move(target)),
      openSocket_(std::move(openSocket)),
      adaptersRoot_(std::move(adaptersRoot)) {}

// An entry without an "address" file is skipped, but a file that cannot be read gives up the whole
// search: a partial list could make a different adapter win.
std::optional<std::string> WakeOnLan::localMacAddress() const {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> adapters;
  try {
    for (const fs::directory_entry &entry : fs::directory_iterator(adaptersRoot_)) {
      const fs::path path = entry.path();
      std::string name = path.filename().string();
      // A path that ends in a slash has an empty file name, so the name is taken from its parent.
      if (name.empty()) {
        name = path.parent_path().filename().string();
      }
      const fs::path addressFile = path / "address";
      if (!fs::exists(addressFile)) {
        continue;
      }
      std::ifstream in(addressFile);
      std::ostringstream text;
      if (!in.is_open()) {
        return std::nullopt;
      }
      text << in.rdbuf();
      if (in.bad()) {
        return std::nullopt;
      }
      // The text is stored as read, with its line end; `normalizeMac` trims it later.
      adapters[name] = text.str();
    }
  } catch (const std::exception &e) {
    g_debug("network adapters not read: %s", e.what());
    return std::nullopt;
  }
  return macFromLinuxAdapters(adapters);
}

// `mac` is taken by value because the coroutine can outlive the caller's string. The object itself
// must live until the task ends, since the timers and target are read after each pause.
quvo::async::Task<bool> WakeOnLan::sendMagicPacket(std::string mac) {
  std::optional<std::vector<std::uint8_t>> packet = magicPacket(mac);
  if (!packet) {
    co_return false;
  }
  // The socket lives in this frame, so it is closed however the passes end.
  std::unique_ptr<DatagramSocket> socket = openSocket_();
  bool wentOut = false;
  for (int pass = 0; pass < kPasses; ++pass) {
    for (std::uint16_t port : target_.ports) {
      // Only a send of the full packet counts, and one is enough for true. With the default two
      // ports, three passes make six sends.
      if (socket->sendTo(*packet, target_.address, port) == packet->size()) {
        wentOut = true;
      }
    }
    // The pause also follows the last pass, so a full run takes about 300 ms.
    co_await quvo::async::sleep(timers_, kPassGap);
  }
  co_return wentOut;
}

// Only `WakeSocketError` becomes false; other exceptions still reach the caller.
quvo::async::Task<bool> WakeOnLan::sendWakePacket(std::string mac) {
  bool sent = false;
  try {
    sent = co_await sendMagicPacket(std::move(mac));
  } catch (const WakeSocketError &e) {
    g_debug("wake packet not sent: %s", e.what());
    sent = false;
  }
  co_return sent;
}

}  // namespace quvo::app
