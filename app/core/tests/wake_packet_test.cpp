// Wake-on-LAN: MAC address rules, the adapter choice, the magic packet, and sending it to a
// receiver on 127.0.0.1 (never a broadcast onto a real network).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/core/wake_on_lan_native.hpp"
#include "app/core/wake_packet.hpp"
#include "app/core/tests/udp_receiver.hpp"
#include "platform/async/ops.hpp"

namespace quvo::app {
namespace {

// Each row compares a whole optional, so `std::nullopt` demands a refusal, while accepted text has
// to come out in one form: lower case, colons, no surrounding blanks. The last pair of the
// accepted rows is `0f`, so a leading zero that got lost would show.
TEST(NormalizeMac, AcceptsOnlySixPairsOfAUsableAddress) {
  struct Case {
    const char *name;
    std::string text;
    std::optional<std::string> expected;
  } cases[] = {
      {"colons", "aa:bb:cc:dd:ee:0f", "aa:bb:cc:dd:ee:0f"},
      {"upper case with dashes and blanks", "  AA-BB-CC-DD-EE-0F\n", "aa:bb:cc:dd:ee:0f"},
      {"mixed separators", "aa-bb:cc-dd:ee-0f", "aa:bb:cc:dd:ee:0f"},
      {"all zeros", "00:00:00:00:00:00", std::nullopt},
      {"broadcast", "FF:FF:FF:FF:FF:FF", std::nullopt},
      {"five pairs", "aa:bb:cc:dd:ee", std::nullopt},
      {"seven pairs", "aa:bb:cc:dd:ee:ff:00", std::nullopt},
      {"not hex", "aa:bb:cc:dd:ee:gg", std::nullopt},
      {"dots", "aa.bb.cc.dd.ee.ff", std::nullopt},
      {"no separators", "aabbccddeeff", std::nullopt},
      {"single digits", "a:b:c:d:e:f", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(normalizeMac(c.text), c.expected);
  }
}

// The adapters arrive in a `std::map`, which sorts by name, so the order written in a row has no
// effect: `eth1` is listed before `eth0`, yet `eth0` comes first and its address ending in 01 is
// expected. The same sorting puts `enp3s0` ahead of `wlp2s0`, so the row "all-zero wired counts as
// none" is the one that shows an unusable wired address being passed over.
TEST(MacFromLinuxAdapters, PrefersTheFirstWiredAdapterThenWireless) {
  struct Case {
    const char *name;
    std::map<std::string, std::string> adapters;
    std::optional<std::string> expected;
  } cases[] = {
      {"wired beats wireless",
       {{"lo", "00:00:00:00:00:01\n"},
        {"wlp2s0", "11:22:33:44:55:66\n"},
        {"enp3s0", "AA:BB:CC:DD:EE:01\n"}},
       "aa:bb:cc:dd:ee:01"},
      {"wireless alone",
       {{"lo", "00:00:00:00:00:01\n"}, {"wlp2s0", "11:22:33:44:55:66\n"}},
       "11:22:33:44:55:66"},
      {"all-zero wired counts as none",
       {{"eth0", "00:00:00:00:00:00\n"}, {"wlan0", "11:22:33:44:55:66\n"}},
       "11:22:33:44:55:66"},
      {"first wired by name",
       {{"eth1", "aa:aa:aa:aa:aa:02"}, {"eth0", "aa:aa:aa:aa:aa:01"}},
       "aa:aa:aa:aa:aa:01"},
      {"other kinds are never reported",
       {{"docker0", "02:42:ac:11:00:02"}, {"br0", "02:42:ac:11:00:03"}},
       std::nullopt},
      {"loopback alone", {{"lo", "12:34:56:78:9a:bc"}}, std::nullopt},
      {"nothing", {}, std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(macFromLinuxAdapters(c.adapters), c.expected);
  }
}

TEST(MagicPacket, IsSixFFBytesThenTheAddressSixteenTimes) {
  std::optional<std::vector<std::uint8_t>> packet = magicPacket("01-23-45-67-89-AB");
  ASSERT_TRUE(packet);
  // A fatal check, because the loops below index the packet. Six leading bytes and sixteen copies
  // of six address bytes make 6 + 96 = 102.
  ASSERT_EQ(packet->size(), kMagicPacketBytes);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ((*packet)[i], 0xFF);
  }
  const std::uint8_t address[6] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB};
  for (std::size_t i = 6; i < packet->size(); ++i) {
    // Taking off the six leading bytes and wrapping at six maps each position to its address byte:
    // byte 6 gives index 0 (0x01), byte 13 gives 7 % 6 = 1 (0x23), and the last one, byte 101,
    // gives 95 % 6 = 5 (0xAB).
    EXPECT_EQ((*packet)[i], address[(i - 6) % 6]) << "byte " << i;
  }
  // An address that `normalizeMac` refuses yields no packet, even the broadcast address, which is
  // well formed.
  EXPECT_FALSE(magicPacket("ff:ff:ff:ff:ff:ff"));
  EXPECT_FALSE(magicPacket("not a mac"));
}

// Gives each test its own folder laid out like the system's adapter list: one subfolder per
// adapter, with the MAC address in a file named `address`. The process id and the test name in the
// path keep tests that run at the same time apart.
class AdaptersFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    root = std::filesystem::temp_directory_path() /
           ("quvo-net-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so a folder left by an aborted run could carry the same name; its
    // adapters would otherwise mix with those of this test.
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
  }
  void TearDown() override { std::filesystem::remove_all(root); }
  // Passing no address creates the subfolder without the file, which is an entry the reader has to
  // pass over.
  void adapter(const std::string &name, std::optional<std::string> address) {
    std::filesystem::create_directories(root / name);
    if (address) {
      // The stream is a temporary, so it is flushed and closed at the end of this statement and
      // the text is on disk before the code under test reads it.
      std::ofstream(root / name / "address") << *address;
    }
  }
  std::filesystem::path root;
};

TEST_F(AdaptersFolder, LocalMacAddressReadsTheAdapterFiles) {
  adapter("lo", "00:00:00:00:00:00\n");
  adapter("wlan0", "11:22:33:44:55:66\n");
  adapter("enp0s1", "52:54:00:12:34:56\n");
  adapter("bonding_masters", std::nullopt);
  // The target stays at its default because nothing is sent here; the last argument moves the
  // adapter lookup into the test folder.
  WakeOnLan wake(quvo::async::systemTimers(), {}, openBroadcastSocket, root.string());
  EXPECT_EQ(wake.localMacAddress(), "52:54:00:12:34:56");
}

TEST_F(AdaptersFolder, AMissingFolderGivesNoAddress) {
  WakeOnLan wake(quvo::async::systemTimers(), {}, openBroadcastSocket,
                 (root / "absent").string());
  EXPECT_EQ(wake.localMacAddress(), std::nullopt);
}

using Receiver = testing::UdpReceiver;

// Both receivers are bound before the send starts, so the datagrams queue in their sockets until
// `received` drains them afterwards.
TEST(SendMagicPacket, SendsThreePassesToEachPortInOrder) {
  Receiver first;
  Receiver second;
  // Real timers are needed because the test measures the time that passes on the steady clock.
  WakeOnLan wake(quvo::async::systemTimers(), {"127.0.0.1", {first.port(), second.port()}});
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(quvo::async::runUntilComplete(wake.sendMagicPacket("aa:bb:cc:dd:ee:ff")));
  // 100 ms after each of the three passes.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(290));
  const auto expected = *magicPacket("aa:bb:cc:dd:ee:ff");
  for (Receiver *receiver : {&first, &second}) {
    auto packets = receiver->received();
    ASSERT_EQ(packets.size(), 3u);
    for (const auto &packet : packets) {
      EXPECT_EQ(packet, expected);
    }
  }
}

// Stands in for the network: it ignores the bytes and the destination and gives back whatever the
// callback returns. An exception from the callback passes straight through, which is how a refused
// send is played.
class ScriptedSocket final : public DatagramSocket {
 public:
  explicit ScriptedSocket(std::function<std::size_t()> answer) : answer_(std::move(answer)) {}
  std::size_t sendTo(std::span<const std::uint8_t>, const std::string &, std::uint16_t) override {
    return answer_();
  }

 private:
  std::function<std::size_t()> answer_;
};

TEST(SendWakePacket, GivesFalseForEveryKindOfFailure) {
  // No test row advances this clock, so each failing path has to end without waiting for a timer.
  quvo::async::FakeTimers timers;
  int opened = 0;
  struct Case {
    const char *name;
    std::string mac;
    WakeOnLan::SocketFactory factory;
  } cases[] = {
      {"invalid address opens no socket", "nope",
       [&]() -> std::unique_ptr<DatagramSocket> {
         ++opened;
         return nullptr;
       }},
      {"socket cannot be opened", "aa:bb:cc:dd:ee:ff",
       []() -> std::unique_ptr<DatagramSocket> { throw WakeSocketError("no sockets"); }},
      {"send refused", "aa:bb:cc:dd:ee:ff",
       [] {
         return std::make_unique<ScriptedSocket>([]() -> std::size_t {
           throw WakeSocketError("network unreachable");
         });
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    WakeOnLan wake(timers, {}, c.factory);
    EXPECT_FALSE(quvo::async::runUntilComplete(wake.sendWakePacket(c.mac)));
  }
  // The count goes up in the factory of the first row, so zero shows that the address is checked
  // before a socket is requested.
  EXPECT_EQ(opened, 0);

  // `sendMagicPacket` itself lets a socket failure through.
  WakeOnLan failing(timers, {}, []() -> std::unique_ptr<DatagramSocket> {
    throw WakeSocketError("no sockets");
  });
  // `sendWakePacket` turned this same failure into false above; the lower-level call leaves it to
  // its caller.
  EXPECT_THROW(quvo::async::runUntilComplete(failing.sendMagicPacket("aa:bb:cc:dd:ee:ff")),
               WakeSocketError);
}

TEST(SendMagicPacket, FalseWhenNoSendWentOutWhole) {
  quvo::async::FakeTimers timers;
  int sends = 0;
  WakeOnLan wake(timers, {}, [&] {
    return std::make_unique<ScriptedSocket>([&]() -> std::size_t {
      ++sends;
      // 50 is less than the 102 bytes of a packet, so each send counts as cut short.
      return 50;
    });
  });
  bool done = false;
  // Starts as true so that the false expected at the end has to come from the coroutine.
  bool result = true;
  // The lambda captures nothing on purpose. Its object is gone after this statement while the
  // coroutine is still suspended, so captures would dangle; the reference parameters live in the
  // coroutine frame and point to locals that outlast it.
  quvo::async::spawn([](WakeOnLan &w, bool &d, bool &r) -> quvo::async::Task<void> {
    r = co_await w.sendMagicPacket("aa:bb:cc:dd:ee:ff");
    d = true;
  }(wake, done, result));
  // Each step of 100 ms releases the wait after one pass. The limit of three keeps a send that
  // never finishes from hanging the test; the assertion after the loop then reports it.
  for (int i = 0; i < 3 && !done; ++i) {
    timers.advance(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(done);
  EXPECT_FALSE(result);
  // A short send does not end the job early: three passes with two sends each still give six.
  EXPECT_EQ(sends, 6);
}

}  // namespace
}  // namespace quvo::app
