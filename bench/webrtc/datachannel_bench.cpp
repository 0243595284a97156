// Data-channel throughput between two peers in one process over loopback: N megabytes in
// binary pieces (64 KiB unless told; webrtcbin refuses messages over 64 KiB), kept under a
// high-water mark, SHA-256 checked at the far end. Also prints the process's CPU time, which
// varies less than wall time on a busy machine, and the datagrams the kernel dropped because a
// UDP receive buffer was full (host-wide counter): each drop halves the SCTP congestion window.

#include <openssl/evp.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "platform/webrtc/tests/peer_pair.hpp"

using namespace quvo;
using namespace quvo::webrtc;

namespace {

// Finalising the digest ends the context's use: no update may follow, so this runs once per
// context, after its last byte has been hashed.
std::string hex(EVP_MD_CTX *ctx) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_DigestFinal_ex(ctx, d, &n);
  std::string out;
  // Room for two hex digits and the terminator snprintf writes; byte 10 becomes "0a", keeping the
  // leading zero.
  char b[3];
  for (unsigned i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", d[i]);
    out += b;
  }
  return out;
}

// User plus system time over all threads, so sending, receiving and hashing by both peers are
// counted together.
double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The "RcvbufErrors" field of the Udp line in /proc/net/snmp; -1 when unreadable.
long long udpReceiveBufferErrors() {
  std::ifstream snmp("/proc/net/snmp");
  std::string header, values;
  // The kernel writes each protocol as a line of names followed by a line of values, so lines are
  // taken in pairs. The colon in the prefix keeps "UdpLite:" from matching.
  while (std::getline(snmp, header) && std::getline(snmp, values)) {
    if (header.rfind("Udp:", 0) != 0) {
      continue;
    }
    std::istringstream names(header), numbers(values);
    std::string name, number;
    // Both lines begin with the protocol label, so walking them in step pairs each name with its
    // own value.
    while (names >> name && numbers >> number) {
      if (name == "RcvbufErrors") {
        return std::stoll(number);
      }
    }
  }
  return -1;
}

async::Task<void> sendAll(DataChannelPtr channel, std::size_t total, std::size_t pieceBytes,
                          std::size_t highWater, EVP_MD_CTX *hash) {
  // The fixed seed makes every run send the same bytes.
  std::mt19937 random(7);
  std::vector<std::uint8_t> piece(pieceBytes);
  std::size_t sent = 0;
  while (sent < total) {
    const std::size_t n = std::min(piece.size(), total - sent);
    for (std::size_t i = 0; i + 4 <= n; i += 4) {
      const auto v = random();
      std::memcpy(piece.data() + i, &v, 4);
    }
    // With the defaults, a 64 KiB piece waits once more than 4032 KiB is buffered, and the wait
    // asks for a drain to 2048 KiB. Stopping at half lets many pieces go out between waits instead
    // of pausing for each one.
    if (channel->bufferedAmount() + n > highWater && !co_await channel->drained(highWater / 2)) {
      throw std::runtime_error("channel closed");
    }
    if (!channel->sendBinary({piece.data(), n})) {
      throw std::runtime_error("send refused");
    }
    // Hashed only after the channel accepted the piece, and before the next round overwrites the
    // buffer.
    EVP_DigestUpdate(hash, piece.data(), n);
    sent += n;
  }
}

}  // namespace

int main(int argc, char **argv) {
  std::size_t megabytes = 100, pieceKiB = 64, highWaterKiB = 4096;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--megabytes") == 0) megabytes = std::strtoul(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--high-water") == 0) highWaterKiB = std::strtoul(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--piece") == 0) pieceKiB = std::strtoul(argv[i + 1], nullptr, 10);
  }
  const std::size_t total = megabytes * 1024 * 1024;
  testing::PeerPair pair;
  // Created before negotiating, so that the first offer already describes a data channel.
  auto local = pair.a->createDataChannel("quvo-file-bench");
  pair.negotiate();
  if (!pair.waitConnected() ||
      !async::runUntil([&] { return !pair.incomingB.empty() &&
                                    local->state() == DataChannelState::Open; })) {
    std::fprintf(stderr, "no connection\n");
    return 1;
  }
  auto remote = pair.incomingB[0];
  EVP_MD_CTX *sendHash = EVP_MD_CTX_new(), *recvHash = EVP_MD_CTX_new();
  EVP_DigestInit_ex(sendHash, EVP_sha256(), nullptr);
  EVP_DigestInit_ex(recvHash, EVP_sha256(), nullptr);
  std::size_t received = 0;
  // Installed before sending starts, so the hash and the count cover the stream from its first
  // piece. It captures locals by reference and relies on main outliving the transfer.
  remote->setOnBinary([&](const std::vector<std::uint8_t> &b) {
    EVP_DigestUpdate(recvHash, b.data(), b.size());
    received += b.size();
  });
  const gint64 start = g_get_monotonic_time();
  const double cpuStart = cpuSeconds();
  const long long dropsStart = udpReceiveBufferErrors();
  async::runUntilComplete(sendAll(local, total, pieceKiB * 1024, highWaterKiB * 1024, sendHash),
                          async::Millis(600000));
  // The sender finishes once its last piece is queued, when up to the high-water mark may still be
  // in flight. The clock therefore runs until the receiver has counted every byte, or the limit
  // passes.
  async::runUntil([&] { return received >= total; }, async::Millis(600000));
  const double seconds = double(g_get_monotonic_time() - start) / G_USEC_PER_SEC;
  const double cpu = cpuSeconds() - cpuStart;
  const long long dropsEnd = udpReceiveBufferErrors();
  const std::string a = hex(sendHash), b = hex(recvHash);
  std::printf(
      "data channel: %zu MB in %.2f s = %.1f MB/s (pieces %zu KiB, high-water %zu KiB), "
      "SHA-256 %s\n",
      megabytes, seconds, double(total) / (1024 * 1024) / seconds, pieceKiB, highWaterKiB,
              a == b && received == total ? "matches" : "MISMATCH");
  std::printf("  CPU %.2f s (%.0f ms per MB), UDP receive-buffer drops on this host: %lld\n", cpu,
              cpu * 1000 / double(megabytes), dropsStart < 0 ? -1LL : dropsEnd - dropsStart);
  // A transfer cut short by the time limit fails here too, through the byte count.
  return a == b && received == total ? 0 : 1;
}
