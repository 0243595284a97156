#pragma once
// This computer's side of wake-on-LAN: its own MAC address, read from the adapters the kernel
// lists under "/sys/class/net", and sending magic packets as UDP broadcasts.
//
// Where the packets go and the socket they leave through are injectable, so tests send to a
// receiver on 127.0.0.1 (or to a fake socket) and never broadcast onto a real network.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/async/task.hpp"
#include "platform/async/timers.hpp"

namespace quvo::app {

// A failure of the datagram socket itself (it could not be opened, or a send was refused).
class WakeSocketError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An open UDP socket, closed when destroyed.
class DatagramSocket {
 public:
  virtual ~DatagramSocket() = default;
  // The bytes written, 0 when the datagram could not be queued right now. Throws
  // `WakeSocketError` when the system refuses the send.
  virtual std::size_t sendTo(std::span<const std::uint8_t> data, const std::string &address,
                             std::uint16_t port) = 0;
};

// A UDP socket bound to any IPv4 address and port 0, allowed to broadcast. Throws
// `WakeSocketError` when it cannot be opened.
[[nodiscard]] std::unique_ptr<DatagramSocket> openBroadcastSocket();

// The destination of magic packets: the limited broadcast address, the discard port and then
// the echo port, where network cards listen for them.
struct WakeTarget {
  std::string address = "255.255.255.255";
  std::vector<std::uint16_t> ports = {9, 7};
};

class WakeOnLan {
 public:
  using SocketFactory = std::function<std::unique_ptr<DatagramSocket>()>;

  explicit WakeOnLan(quvo::async::Timers &timers = quvo::async::systemTimers(),
                     WakeTarget target = {}, SocketFactory openSocket = openBroadcastSocket,
                     std::string adaptersRoot = "/sys/class/net");

  // This computer's MAC address to report for waking it: the "address" file of each entry of
  // the adapters folder, chosen by `macFromLinuxAdapters`. Nothing when the folder or any
  // file in it cannot be read.
  [[nodiscard]] std::optional<std::string> localMacAddress() const;

  // Sends the magic packet for `mac` three times to each target port, 100 ms apart; true
  // when at least one send went out whole, false when `mac` is not a usable address. A
  // failure of the socket passes on as `WakeSocketError`.
  [[nodiscard]] quvo::async::Task<bool> sendMagicPacket(std::string mac);
  // The same, with a socket failure given as false.
  [[nodiscard]] quvo::async::Task<bool> sendWakePacket(std::string mac);

 private:
  quvo::async::Timers &timers_;
  WakeTarget target_;
  SocketFactory openSocket_;
  std::string adaptersRoot_;
};

}  // namespace quvo::app
