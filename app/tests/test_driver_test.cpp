// The program's test driver: its socket is the owner's alone from the moment it exists, and it
// answers one JSON line with one JSON line.

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <glib/gstdio.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "app/test_driver.hpp"
#include "platform/async/gerror_ptr.hpp"
#include "platform/async/ops.hpp"

namespace quvo::app {
namespace {

class TestDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char *made = g_dir_make_tmp("quvo-driver-XXXXXX", nullptr);
    ASSERT_NE(made, nullptr);
    folder = made;
    g_free(made);
    // A folder others may enter, so only the socket's own mode keeps them out.
    ASSERT_EQ(g_chmod(folder.c_str(), 0755), 0);
    path = folder + "/driver.sock";
    g_setenv("QUVO_TEST_DRIVER", path.c_str(), TRUE);
  }
  void TearDown() override {
    g_unsetenv("QUVO_TEST_DRIVER");
    std::filesystem::remove_all(folder);
  }
  std::string folder, path;
};

TEST_F(TestDriverTest, SocketIsTheOwnersAloneAndAnswersALine) {
  // A loose umask of the process must not loosen the socket.
  const mode_t previous = umask(0);
  std::unique_ptr<TestDriver> driver = TestDriver::fromEnvironment();
  umask(previous);
  ASSERT_TRUE(driver);

  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & (S_IRWXG | S_IRWXO), 0u) << std::oct << info.st_mode;

  quvo::GErrorPtr error;
  GSocket *client = g_socket_new(G_SOCKET_FAMILY_UNIX, G_SOCKET_TYPE_STREAM,
                                 G_SOCKET_PROTOCOL_DEFAULT, quvo::out(error));
  ASSERT_NE(client, nullptr) << error->message;
  GSocketAddress *address = g_unix_socket_address_new(path.c_str());
  ASSERT_TRUE(g_socket_connect(client, address, nullptr, quvo::out(error)))
      << (error ? error->message : "");
  g_object_unref(address);
  const std::string line = "{\"op\":\"no-such-op\"}\n";
  ASSERT_EQ(g_socket_send(client, line.data(), line.size(), nullptr, quvo::out(error)),
            gssize(line.size()));

  std::string reply;
  const bool answered = quvo::async::runUntil(
      [&] {
        if (!g_socket_condition_check(client, G_IO_IN)) {
          return false;
        }
        char buffer[512];
        const gssize got = g_socket_receive(client, buffer, sizeof buffer, nullptr, nullptr);
        if (got > 0) {
          reply.append(buffer, std::size_t(got));
        }
        return reply.find('\n') != std::string::npos || got <= 0;
      },
      quvo::async::Millis(5000));
  g_object_unref(client);
  ASSERT_TRUE(answered);
  const auto answer = nlohmann::json::parse(reply.substr(0, reply.find('\n')));
  EXPECT_EQ(answer.value("ok", true), false);
  EXPECT_TRUE(answer.contains("error"));

  driver.reset();
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace quvo::app
