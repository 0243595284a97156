// E-mailed codes reach a person: over SMTP to a real mail server on loopback, as .eml files
// in the owner-only mail folder without one, and an undeliverable mail is reported as such.
#include "server/tests/server_harness.hpp"

#include <gio/gio.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace quvo::server::testing {
namespace {

namespace fs = std::filesystem;

// Debian's aiosmtpd on a free loopback port, keeping what it receives in a Maildir.
constexpr const char *kSmtpServer = R"(
import asyncio, sys
from aiosmtpd.smtp import SMTP
from aiosmtpd.handlers import Mailbox

async def main():
    loop = asyncio.get_running_loop()
    server = await loop.create_server(lambda: SMTP(Mailbox(sys.argv[1])), '127.0.0.1', 0)
    print(server.sockets[0].getsockname()[1], flush=True)
    await server.serve_forever()

asyncio.run(main())
)";

// Runs the script above as a child process for the lifetime of the object. The script listens on
// port 0, so the kernel picks a free port, and prints the number as its first line; the
// constructor reads it from the pipe. If the start fails, port() stays 0, which the test checks
// before using it.
class MailServer {
public:
  explicit MailServer(const std::string &maildir) {
    // With "-c" the arguments after the script begin at sys.argv[1], so the Maildir path lands
    // where the script looks for it.
    const char *argv[] = {"/usr/bin/python3", "-c", kSmtpServer, maildir.c_str(), nullptr};
    GError *error = nullptr;
    _process = g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error);
    if (!_process) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      return;
    }
    std::string line;
    if (firstLine(_process, line, 15000) && !line.empty()) _port = std::stoi(line);
  }
  ~MailServer() {
    if (!_process) return;
    g_subprocess_force_exit(_process);
    bool done = false;
    // Forcing the exit only sends the signal. The asynchronous wait reports when the process is
    // really gone, and its callback sets done, which the wait below looks for before the reference
    // is dropped.
    g_subprocess_wait_async(
        _process, nullptr, [](GObject *, GAsyncResult *, gpointer d) { *static_cast<bool *>(d) = true; }, &done);
    waitUntil([&] { return done; }, 5000);
    g_object_unref(_process);
  }
  [[nodiscard]] int port() const { return _port; }

private:
  GSubprocess *_process = nullptr;
  int _port = 0;
};

// Gives the bytes as they stand, so CRLF line ends can be checked. A file that cannot be opened
// gives an empty string.
std::string readFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A missing folder gives an empty list instead of an exception, because the error code overload is
// used. The order of the entries is unspecified, so callers assert a size of 1 before taking the
// first.
std::vector<fs::path> filesIn(const fs::path &dir) {
  std::vector<fs::path> out;
  std::error_code ignored;
  for (const auto &entry : fs::directory_iterator(dir, ignored)) {
    if (entry.is_regular_file()) out.push_back(entry.path());
  }
  return out;
}

// Gives each test a scratch folder but no running server: a test calls start with the mail options
// it is about, after preparing what those options point to.
class MailTest : public ::testing::Test {
protected:
  void SetUp() override {
    char *dir = g_dir_make_tmp("quvo-mail-XXXXXX", nullptr);
    ASSERT_NE(dir, nullptr);
    scratch = dir;
    g_free(dir);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
  }

  // Takes the arguments by value so that it can add the test hooks, which go with the /test/mail
  // route that deliveredCode reads.
  void start(std::vector<std::string> args) {
    args.emplace_back("--test-hooks");
    server = std::make_unique<ServerProcess>(args);
    http = std::make_unique<HttpClient>(server->baseUrl());
  }
  Reply registerAnn() {
    return http->call("POST", "/api/auth/register",
                      json{{"email", "ann@example.org"},
                           {"password", "correct horse battery"},
                           {"name", "Ann"},
                           {"locale", "en"}});
  }
  // Gives the code of the first message listed for the address, or an empty string when there is
  // none. The tests tell the two apart by length, 6 against 0.
  std::string deliveredCode() {
    const Reply mail = http->call("GET", "/test/mail?to=ann@example.org");
    if (mail.body["messages"].empty()) return "";
    return mail.body["messages"][0]["code"];
  }

  fs::path scratch;
  // Declared before http, so the client is destroyed first and the server it talks to after it.
  std::unique_ptr<ServerProcess> server;
  std::unique_ptr<HttpClient> http;
};

TEST_F(MailTest, AMailServerOnLoopbackReceivesTheVerificationCode) {
  const fs::path maildir = scratch / "Maildir";
  // Has to run before the Quvo server starts, since its port goes into the --smtp option.
  MailServer smtp(maildir.string());
  ASSERT_GT(smtp.port(), 0) << "aiosmtpd did not start";
  start({"--smtp", "smtp://127.0.0.1:" + std::to_string(smtp.port()), "--mail-from", "codes@quvo.test"});

  const Reply reg = registerAnn();
  ASSERT_EQ(reg.status, 200) << reg.raw;
  const std::string code = deliveredCode();
  ASSERT_EQ(code.size(), 6u);

  // The answer came after the mail server took the message.
  const auto received = filesIn(maildir / "new");
  // There is no waiting or retry here: if registration answered before delivery was done, the
  // folder could still be empty. Maildir keeps newly arrived messages in "new".
  ASSERT_EQ(received.size(), 1u);
  const std::string message = readFile(received[0]);
  EXPECT_NE(message.find("To: <ann@example.org>"), std::string::npos) << message;
  EXPECT_NE(message.find("From: Quvo <codes@quvo.test>"), std::string::npos) << message;
  EXPECT_NE(message.find("Subject: Confirm your email for Quvo"), std::string::npos) << message;
  // The code from the test route must be the one in the mail, or the other tests that use
  // deliveredCode would prove nothing about the message.
  EXPECT_NE(message.find(code), std::string::npos) << message;

  // The mailed code confirms the address.
  const Reply ok = http->call("POST", "/api/auth/email/verify",
                              json{{"challengeId", reg.body["challengeId"]},
                                   {"challengeSecret", reg.body["challengeSecret"]},
                                   {"code", code}});
  EXPECT_EQ(ok.status, 200) << ok.raw;
  EXPECT_TRUE(ok.body["token"].is_string());
}

TEST_F(MailTest, WithoutAMailServerTheMessageIsAnEmlFileInAnOwnerOnlyFolder) {
  start({});
  const Reply reg = registerAnn();
  ASSERT_EQ(reg.status, 200) << reg.raw;
  const std::string code = deliveredCode();
  ASSERT_EQ(code.size(), 6u);

  const fs::path folder = fs::path(server->dir()) / "mail";
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  // The mask keeps the permission bits and drops the file type, which st_mode also holds.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  const auto files = filesIn(folder);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].extension(), ".eml");
  ASSERT_EQ(::stat(files[0].c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  const std::string message = readFile(files[0]);
  // The first empty line divides headers from body. The part cut off before it must hold the
  // required fields; the part after it must hold the code.
  const auto headerEnd = message.find("\r\n\r\n");
  ASSERT_NE(headerEnd, std::string::npos) << "headers end with an empty CRLF line";
  const std::string headers = message.substr(0, headerEnd);
  for (const char *name : {"Date: ", "From: ", "To: <ann@example.org>", "Subject: ", "Message-ID: <",
                           "MIME-Version: 1.0", "Content-Type: text/plain; charset=utf-8"}) {
    EXPECT_NE(headers.find(name), std::string::npos) << name;
  }
  // A bare empty line inside the headers would make a lenient reader end them early and take the
  // remaining fields for body text.
  EXPECT_EQ(headers.find("\n\n"), std::string::npos);
  // Searching from headerEnd means a code found in the subject alone would not count.
  EXPECT_NE(message.find(code, headerEnd), std::string::npos);

  // A second code (the sign-in path of an unconfirmed account) is a second file.
  const Reply login = http->call("POST", "/api/auth/login",
                                 json{{"email", "ann@example.org"}, {"password", "correct horse battery"}});
  ASSERT_EQ(login.status, 200) << login.raw;
  // The folder now holds both messages, so the second did not overwrite the first.
  EXPECT_EQ(filesIn(folder).size(), 2u);
}

TEST_F(MailTest, AnUnreachableMailServerIsReportedAndLeavesNoCode) {
  // A port that was free a moment ago: nothing answers there.
  GSocket *probe = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr);
  GInetAddress *loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress *any = g_inet_socket_address_new(loopback, 0);
  // Port 0 lets the kernel choose a free port. The socket is bound but never listens, and it is
  // closed before the server starts, so connecting to that port is refused.
  ASSERT_TRUE(g_socket_bind(probe, any, FALSE, nullptr));
  GSocketAddress *bound = g_socket_get_local_address(probe, nullptr);
  const int port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
  g_object_unref(bound);
  g_object_unref(any);
  g_object_unref(loopback);
  g_socket_close(probe, nullptr);
  g_object_unref(probe);

  start({"--smtp", "smtp://127.0.0.1:" + std::to_string(port)});
  const Reply reg = registerAnn();
  EXPECT_EQ(reg.status, 503) << reg.raw;
  EXPECT_EQ(reg.error(), "Email delivery is unavailable. Try again later.");
  // The failed registration must not leave a code behind that no one was sent.
  EXPECT_EQ(deliveredCode(), "");
  // Nothing was written in place of the mail either.
  EXPECT_TRUE(filesIn(fs::path(server->dir()) / "mail").empty());
}

}  // namespace
}  // namespace quvo::server::testing
